/*
 * Starts a named sound once per pass through the command and tells the caller whether to stay here
 * or go on. ReadXMLSpecific or the second constructor fills the fields that EvaluateLogic plays
 * from. m_PlayPending and m_Handle carry the state between evaluations of one pass.
 */
#include "programs/CommandSound.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandSound::CommandSound() : m_SoundName(PkgSound::SoundSingleton::EmptyWave()) { m_Name = "CommandSound"; }

CommandSound::CommandSound(std::string const& name, float volume, float pan)
    : m_SoundName(name), m_Volume(volume), m_Pan(pan) {
    m_Name = "CommandSound";
}

std::string CommandSound::ToString() const {
    char text[256];
    // The buffer holds 255 characters and the prefix takes 15, so a name is cut after 240.
    std::snprintf(text, sizeof(text), "Command Sound: %s", m_SoundName.c_str());
    return text;
}

void CommandSound::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    try {
        if (char const* name = element->Attribute("SoundName")) {
            m_SoundName = name;
            m_Valid = true;
        } else {
            m_Valid = false;
            Log::addError("Could not read CommandSound, incomplete arguments");
        }
        m_Volume = element->FloatAttribute("Volume", 1.0f);
        m_Pan = element->FloatAttribute("Pan", 0.0f);
        m_IsAsync = element->BoolAttribute("IsAsync", false);
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::addError(std::string("Could not read CommandSound: ") + e.what());
    }
}

int CommandSound::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    if (m_PlayPending) {
        m_Handle = PkgSound::SoundSingleton::Play(m_SoundName, m_Volume, m_Pan);
        m_PlayPending = false;
    }
    if (!m_IsAsync && !m_Handle.HasFinishedPlaying()) {
        return ResultSameCommand;
    }
    // Armed again on leaving, so that a program loop coming back here plays the sound anew instead
    // of finding the old handle finished.
    m_PlayPending = true;
    return m_Successor[0];
}

} // namespace Tarvik::Programs
