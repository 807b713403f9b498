/*
 * Hands a text and its voice settings to the synthesiser once per pass through the command, then
 * holds the program or lets it go on. The voice settings live in m_Speech, while volume and pan
 * are kept beside it and passed with each request. m_PlayPending separates the first evaluation of
 * a pass from the later ones, which only look at m_Handle.
 */
#include "programs/CommandSpeak.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandSpeak::CommandSpeak() { m_Name = "CommandSpeak"; }

CommandSpeak::CommandSpeak(std::string const& text, float volume, float pan, unsigned frequency, float speed,
                           float declination, unsigned waveform)
    : m_Speech(text, frequency, speed, declination, waveform), m_Volume(volume), m_Pan(pan) {
    m_Name = "CommandSpeak";
}

std::string CommandSpeak::ToString() const {
    char text[256];
    // With 15 characters of prefix in a buffer for 255, a text of 300 bytes shows its first 240.
    std::snprintf(text, sizeof(text), "Command Speak: %s", m_Speech.GetText().c_str());
    return text;
}

void CommandSpeak::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    try {
        if (char const* text = element->Attribute("Text")) {
            m_Speech.SetText(text);
            m_Valid = true;
        } else {
            // The text set before stays in m_Speech; only m_Valid tells that the element had none.
            m_Valid = false;
            Log::addError("Could not read CommandSpeak, incomplete arguments");
        }
        // The voice defaults repeat the initialiser of m_Speech (1330, 10, 0.5, 2), so an element
        // without these attributes sounds like a default-constructed command. Change both
        // together.
        float const volume = element->FloatAttribute("Volume", 1.0f);
        float const pan = element->FloatAttribute("Pan", 0.0f);
        float const speed = element->FloatAttribute("Speed", 10.0f);
        float const declination = element->FloatAttribute("Declination", 0.5f);
        unsigned const frequency = element->UnsignedAttribute("Frequency", 1330);
        unsigned const waveform = element->UnsignedAttribute("WaveForm", 2);
        m_Speech.SetDeclination(declination);
        m_Speech.SetSpeed(speed);
        m_Speech.SetWaveForm(waveform);
        m_Speech.SetFrequency(frequency);
        m_Volume = volume;
        m_Pan = pan;
        m_IsAsync = element->BoolAttribute("IsAsync", false);
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::addError(std::string("Could not read CommandSpeak: ") + e.what());
    }
}

int CommandSpeak::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    if (m_PlayPending) {
        m_Handle = PkgSound::SoundSingleton::Speak(m_Speech, m_Volume, m_Pan);
        m_PlayPending = false;
    }
    if (!m_IsAsync && !m_Handle.HasFinishedPlaying()) {
        return ResultSameCommand;
    }
    // Without this a second pass would skip Speak and move on at once.
    m_PlayPending = true;
    return m_Successor[0];
}

} // namespace Tarvik::Programs
