/*
 * Stops the noise of the given name and goes on to the first successor at once. The constructor or
 * the program element supplies the name.
 */
#include "programs/commands/CommandStopNoise.h"

#include "programs/commands/SoundCommandSupport.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandStopNoise::CommandStopNoise() : m_NoiseName(PkgSound::SoundSingleton::EmptyNoise()) {
    m_Name = "CommandStopNoise";
}

CommandStopNoise::CommandStopNoise(std::string const& name) : m_NoiseName(name) { m_Name = "CommandStopNoise"; }

std::string CommandStopNoise::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command CommandStopNoise: %s", m_NoiseName.c_str());
    return text;
}

void CommandStopNoise::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    // No attribute besides "NoiseName" is read, hence the empty last function.
    SoundCommands::ReadNamedElement(
        *this, *element, "NoiseName", [this](char const* name) { m_NoiseName = name; }, [] {});
}

int CommandStopNoise::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    // The name has to be the one the noise was started with.
    PkgSound::SoundSingleton::StopNoise(m_NoiseName);
    return m_Successor[0];
}

} // namespace Tarvik::Programs
