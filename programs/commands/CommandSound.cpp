/*
 * Plays one named wave: the name comes from the constructor or the program element, and Start
 * hands it to the sound library with the volume and pan kept by the base class.
 */
#include "programs/commands/CommandSound.h"

#include <cstdio>

namespace Tarvik::Programs {

CommandSound::CommandSound() : m_SoundName(PkgSound::SoundSingleton::EmptyWave()) { m_Name = "CommandSound"; }

CommandSound::CommandSound(std::string const& name, float volume, float pan)
    : PlayedSoundCommand(volume, pan), m_SoundName(name) {
    m_Name = "CommandSound";
}

std::string CommandSound::ToString() const {
    char text[256];
    // A long name is cut so that the text and its terminating zero fit the 256 bytes.
    std::snprintf(text, sizeof(text), "Command Sound: %s", m_SoundName.c_str());
    return text;
}

void CommandSound::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet;
    SoundCommands::ReadNamedElement(
        *this, *element, "SoundName", [this](char const* name) { m_SoundName = name; },
        [this, element] { ReadPlayback(*element); });
}

PkgSound::SoundHandle CommandSound::Start() { return PkgSound::SoundSingleton::Play(m_SoundName, m_Volume, m_Pan); }

} // namespace Tarvik::Programs
