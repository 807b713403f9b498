#pragma once
// Plays a named wave file of the sound library. Unless asynchronous, the
// program waits on this command until the sound has finished.

#include "programs/commands/SoundCommandSupport.h"

#include <string>

namespace Tarvik::Programs {

class CommandSound : public PlayedSoundCommand {
public:
    CommandSound();
    CommandSound(std::string const& name, float volume, float pan);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;

    std::string m_SoundName;

protected:
    PkgSound::SoundHandle Start() override;
};

} // namespace Tarvik::Programs
