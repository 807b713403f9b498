/*
 * Alternates between two states held in m_PlayPending: true calls Start() and stores the handle,
 * false just polls it. The flag is set again on the way out, so an asynchronous command starts a
 * new sound at each evaluation.
 */
#include "programs/commands/SoundCommandSupport.h"

namespace Tarvik::Programs {

int PlayedSoundCommand::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    if (m_PlayPending) {
        m_Handle = Start();
        m_PlayPending = false;
    }
    if (!m_IsAsync && !m_Handle.HasFinishedPlaying()) {
        return ResultSameCommand;
    }
    m_PlayPending = true;
    return m_Successor[0];
}

void PlayedSoundCommand::ReadPlayback(tinyxml2::XMLElement const& element) {
    m_Volume = element.FloatAttribute("Volume", 1.0f);
    m_Pan = element.FloatAttribute("Pan", 0.0f);
    m_IsAsync = element.BoolAttribute("IsAsync", false);
}

} // namespace Tarvik::Programs
