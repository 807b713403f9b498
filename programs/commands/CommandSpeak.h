#pragma once
// Speaks a text with the speech synthesiser. Unless asynchronous, the program
// waits on this command until the text has been spoken.

#include "programs/commands/SoundCommandSupport.h"

#include <string>

namespace Tarvik::Programs {

class CommandSpeak : public PlayedSoundCommand {
public:
    CommandSpeak();
    CommandSpeak(std::string const& text, float volume, float pan, unsigned frequency, float speed, float declination,
                 unsigned waveform);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;

    PkgSound::SpeechText m_Speech{"", 1330, 10.0f, 0.5f, 2};

protected:
    // Speaks m_Speech.
    PkgSound::SoundHandle Start() override;
};

} // namespace Tarvik::Programs
