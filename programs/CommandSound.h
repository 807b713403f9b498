#pragma once
// Plays a named wave file of the sound library. Unless asynchronous, the
// program waits on this command until the sound has finished.

#include "programs/Command.h"

#include "peripherals/SoundSingleton.h"

#include <string>

namespace Tarvik::Programs {

class CommandSound : public LogicCommand {
public:
    CommandSound();
    CommandSound(std::string const& name, float volume, float pan);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    bool IsAsync() const { return m_IsAsync; }
    void SetAsync(bool async) { m_IsAsync = async; }

    bool m_PlayPending{true}; // the sound starts at the next evaluation
    std::string m_SoundName;
    bool m_IsAsync{false}; // go on without waiting for the end of the sound
    PkgSound::SoundHandle m_Handle;
    float m_Volume{1.0f}; // 1.0 is full volume
    float m_Pan{0.0f};    // -1 left, 0 centre, 1 right
};

} // namespace Tarvik::Programs
