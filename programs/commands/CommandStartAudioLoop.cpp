/*
 * Starts a named audio loop and lets the program go on in the same cycle. The constructor or the
 * program element fills the name and the play settings, which EvaluateLogic then only uses.
 */
#include "programs/commands/CommandStartAudioLoop.h"

#include "programs/commands/SoundCommandSupport.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandStartAudioLoop::CommandStartAudioLoop() : m_LoopName(PkgSound::SoundSingleton::EmptyLoop()) {
    m_Name = "CommandStartAudioLoop";
}

CommandStartAudioLoop::CommandStartAudioLoop(std::string const& name, float volume, float pan, float speed)
    : m_LoopName(name), m_Volume(volume), m_Pan(pan), m_Speed(speed) {
    m_Name = "CommandStartAudioLoop";
}

std::string CommandStartAudioLoop::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command CommandStartAudioLoop: %s", m_LoopName.c_str());
    return text;
}

void CommandStartAudioLoop::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    SoundCommands::ReadNamedElement(
        *this, *element, "LoopName", [this](char const* name) { m_LoopName = name; },
        [this, element] {
            // Missing attributes overwrite what a constructor set: an element without "Speed"
            // plays at 1.0 even if the command was built with 2.0.
            m_Volume = element->FloatAttribute("Volume", 1.0f);
            m_Pan = element->FloatAttribute("Pan", 0.0f);
            m_Speed = element->FloatAttribute("Speed", 1.0f);
        });
}

int CommandStartAudioLoop::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    // The play call goes over as a function, so it runs when StartNamed calls it, with the members
    // as they are then.
    SoundCommands::StartNamed("AudioLoop", m_LoopName,
                              [this] { PkgSound::SoundSingleton::PlayLoop(m_LoopName, m_Volume, m_Pan, m_Speed); });
    return m_Successor[0];
}

} // namespace Tarvik::Programs
