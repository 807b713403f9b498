/*
 * Speaks a text through the sound library. The constructor or the program element fills m_Speech
 * with the text and its voice settings, and Start passes that object on with the volume and pan of
 * the base class.
 */
#include "programs/commands/CommandSpeak.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandSpeak::CommandSpeak() { m_Name = "CommandSpeak"; }

CommandSpeak::CommandSpeak(std::string const& text, float volume, float pan, unsigned frequency, float speed,
                           float declination, unsigned waveform)
    : PlayedSoundCommand(volume, pan), m_Speech(text, frequency, speed, declination, waveform) {
    m_Name = "CommandSpeak";
}

std::string CommandSpeak::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Speak: %s", m_Speech.GetText().c_str());
    return text;
}

void CommandSpeak::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    SoundCommands::ReadNamedElement(
        *this, *element, "Text", [this](char const* text) { m_Speech.SetText(text); },
        [this, element] {
            // An attribute that is absent or cannot be converted takes the default given here. The
            // four defaults equal those m_Speech starts with in the class, so both places have to
            // change together.
            m_Speech.SetDeclination(element->FloatAttribute("Declination", 0.5f));
            m_Speech.SetSpeed(element->FloatAttribute("Speed", 10.0f));
            m_Speech.SetWaveForm(element->UnsignedAttribute("WaveForm", 2));
            m_Speech.SetFrequency(element->UnsignedAttribute("Frequency", 1330));
            ReadPlayback(*element);
        });
}

PkgSound::SoundHandle CommandSpeak::Start() { return PkgSound::SoundSingleton::Speak(m_Speech, m_Volume, m_Pan); }

} // namespace Tarvik::Programs
