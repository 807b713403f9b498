/*
 * Stops the audio loop of the given name and goes on to the first successor at once. The name,
 * from the constructor or the program element, is the command's only setting.
 */
#include "programs/commands/CommandStopAudioLoop.h"

#include "programs/commands/SoundCommandSupport.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandStopAudioLoop::CommandStopAudioLoop() : m_LoopName(PkgSound::SoundSingleton::EmptyLoop()) {
    m_Name = "CommandStopAudioLoop";
}

CommandStopAudioLoop::CommandStopAudioLoop(std::string const& name) : m_LoopName(name) {
    m_Name = "CommandStopAudioLoop";
}

std::string CommandStopAudioLoop::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command CommandStopAudioLoop: %s", m_LoopName.c_str());
    return text;
}

void CommandStopAudioLoop::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    // The last function is empty because there is nothing to read besides "LoopName"; the start
    // command reads its play settings there.
    SoundCommands::ReadNamedElement(
        *this, *element, "LoopName", [this](char const* name) { m_LoopName = name; }, [] {});
}

int CommandStopAudioLoop::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    PkgSound::SoundSingleton::StopLoop(m_LoopName);
    return m_Successor[0];
}

} // namespace Tarvik::Programs
