/*
 * Asks the sound library to stop the noise of a given name and goes on to the successor in the
 * same evaluation. It never returns ResultSameCommand, so the program does not wait here.
 */
#include "programs/CommandStopNoise.h"

#include "foundation/Log.h"
#include "peripherals/SoundSingleton.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandStopNoise::CommandStopNoise() : m_NoiseName(PkgSound::SoundSingleton::EmptyNoise()) {
    m_Name = "CommandStopNoise";
}

CommandStopNoise::CommandStopNoise(std::string const& name) : m_NoiseName(name) { m_Name = "CommandStopNoise"; }

std::string CommandStopNoise::ToString() const {
    char text[256];
    // The prefix takes 26 of the 255 usable characters, which leaves 229 for the name.
    std::snprintf(text, sizeof(text), "Command CommandStopNoise: %s", m_NoiseName.c_str());
    return text;
}

void CommandStopNoise::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    try {
        if (char const* name = element->Attribute("NoiseName")) {
            m_NoiseName = name;
            m_Valid = true;
        } else {
            // A missing attribute is no exception, so it is marked and logged here; m_NoiseName
            // keeps its earlier value.
            m_Valid = false;
            Log::addError("Could not read CommandStopNoise, incomplete arguments");
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::addError(std::string("Could not read CommandStopNoise: ") + e.what());
    }
}

int CommandStopNoise::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    PkgSound::SoundSingleton::StopNoise(m_NoiseName);
    return m_Successor[0];
}

} // namespace Tarvik::Programs
