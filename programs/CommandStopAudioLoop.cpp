/*
 * Asks the sound library to stop the loop of a given name and moves straight on to the successor.
 * The name comes from the constructor or from the XML element and is all the state EvaluateLogic
 * uses, so repeated passes need no reset.
 */
#include "programs/CommandStopAudioLoop.h"

#include "foundation/Log.h"
#include "peripherals/SoundSingleton.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandStopAudioLoop::CommandStopAudioLoop() : m_LoopName(PkgSound::SoundSingleton::EmptyLoop()) {
    m_Name = "CommandStopAudioLoop";
}

CommandStopAudioLoop::CommandStopAudioLoop(std::string const& name) : m_LoopName(name) {
    m_Name = "CommandStopAudioLoop";
}

std::string CommandStopAudioLoop::ToString() const {
    char text[256];
    // The prefix takes 30 of the 255 usable characters, which leaves 225 for the name.
    std::snprintf(text, sizeof(text), "Command CommandStopAudioLoop: %s", m_LoopName.c_str());
    return text;
}

void CommandStopAudioLoop::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    try {
        if (char const* name = element->Attribute("LoopName")) {
            m_LoopName = name;
            m_Valid = true;
        } else {
            // The earlier m_LoopName is kept, so m_Valid has to be checked before the command is
            // used.
            m_Valid = false;
            Log::addError("Could not read CommandStopAudioLoop, incomplete arguments");
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::addError(std::string("Could not read CommandStopAudioLoop: ") + e.what());
    }
}

int CommandStopAudioLoop::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    PkgSound::SoundSingleton::StopLoop(m_LoopName);
    return m_Successor[0];
}

} // namespace Tarvik::Programs
