/*
 * Starts a named noise and passes control to the first successor without waiting for the noise to
 * end. Name, volume and pan come from the constructor or the program element.
 */
#include "programs/commands/CommandStartNoise.h"

#include "programs/commands/SoundCommandSupport.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandStartNoise::CommandStartNoise() : m_NoiseName(PkgSound::SoundSingleton::EmptyNoise()) {
    m_Name = "CommandStartNoise";
}

CommandStartNoise::CommandStartNoise(std::string const& name, float volume, float pan)
    : m_NoiseName(name), m_Volume(volume), m_Pan(pan) {
    m_Name = "CommandStartNoise";
}

std::string CommandStartNoise::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command CommandStartNoise: %s", m_NoiseName.c_str());
    return text;
}

void CommandStartNoise::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    SoundCommands::ReadNamedElement(
        *this, *element, "NoiseName", [this](char const* name) { m_NoiseName = name; },
        [this, element] {
            // The defaults match the member initialisers in the class; reading an element without
            // these attributes resets both fields to them.
            m_Volume = element->FloatAttribute("Volume", 1.0f);
            m_Pan = element->FloatAttribute("Pan", 0.0f);
        });
}

int CommandStartNoise::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    // The lambda holds only this and reads the members when it is called, so the command has to
    // outlive any call of it.
    SoundCommands::StartNamed("Noise", m_NoiseName,
                              [this] { PkgSound::SoundSingleton::PlayNoise(m_NoiseName, m_Volume, m_Pan); });
    return m_Successor[0];
}

} // namespace Tarvik::Programs
