#pragma once
// Speaks a text with the speech synthesiser. Unless asynchronous, the program
// waits on this command until the text has been spoken.

#include "programs/Command.h"

#include "peripherals/SoundSingleton.h"

#include <string>

namespace Tarvik::Programs {

class CommandSpeak : public LogicCommand {
public:
    CommandSpeak();
    CommandSpeak(std::string const& text, float volume, float pan, unsigned frequency, float speed, float declination,
                 unsigned waveform);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    bool IsAsync() const { return m_IsAsync; }
    void SetAsync(bool async) { m_IsAsync = async; }

    bool m_PlayPending{true}; // the text is spoken at the next evaluation
    PkgSound::SpeechText m_Speech{"", 1330, 10.0f, 0.5f, 2};
    bool m_IsAsync{false}; // go on without waiting for the end of the speech
    PkgSound::SoundHandle m_Handle;
    float m_Volume{1.0f}; // 1.0 is full volume
    float m_Pan{0.0f};    // -1 left, 0 centre, 1 right
};

} // namespace Tarvik::Programs
