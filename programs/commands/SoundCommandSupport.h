#pragma once
// What the sound commands (Sound, Speak, the audio loops and the noises)
// share: the reading of their element around one required name, and the
// playing of a sound that the program may wait for.

#include "programs/commands/Command.h"

#include "foundation/Log.h"
#include "peripherals/SoundSingleton.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs {

namespace SoundCommands {

// Reads the element of a sound command: the command is valid exactly when
// the attribute nameAttribute is there, which setName takes; without it
// "Could not read <command name>, incomplete arguments" is logged. readRest
// reads the optional attributes in either case. An exception makes the
// command invalid and is logged as "Could not read <command name>: <what>".
template <typename SetName, typename ReadRest>
void ReadNamedElement(Command& command, tinyxml2::XMLElement const& element, char const* nameAttribute, SetName setName,
                      ReadRest readRest) {
    try {
        if (char const* name = element.Attribute(nameAttribute)) {
            setName(name);
            command.m_Valid = true;
        } else {
            command.m_Valid = false;
            Log::addError("Could not read " + command.m_Name + ", incomplete arguments");
        }
        readRest();
    } catch (std::exception const& e) {
        command.m_Valid = false;
        Log::addError("Could not read " + command.m_Name + ": " + e.what());
    }
}

// Starts a loop or a noise through `start` (the sound service's PlayLoop or
// PlayNoise), which throws std::out_of_range for a name its library does not
// hold. Such a name is logged as "<kind> <name> is not defined" and the
// program goes on as if the sound had played and ended.
template <typename Start>
void StartNamed(char const* kind, std::string const& name, Start start) {
    try {
        start();
    } catch (std::out_of_range const&) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "SoundSingleton: Cannot start %s. %s %s is not defined!",
                                     std::string(kind), std::string(kind), name);
    }
}

} // namespace SoundCommands

// A command that starts a sound at its first evaluation and, unless
// asynchronous, holds the program on itself until the sound has finished;
// then it is ready to start the sound again.
class PlayedSoundCommand : public LogicCommand {
public:
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    bool IsAsync() const { return m_IsAsync; }
    void SetAsync(bool async) { m_IsAsync = async; }

    bool m_PlayPending{true}; // the sound starts at the next evaluation
    bool m_IsAsync{false};    // go on without waiting for the end of the sound
    PkgSound::SoundHandle m_Handle;
    float m_Volume{1.0f}; // 1.0 is full volume
    float m_Pan{0.0f};    // -1 left, 0 centre, 1 right

protected:
    PlayedSoundCommand() = default;
    PlayedSoundCommand(float volume, float pan) : m_Volume(volume), m_Pan(pan) {}

    // "Volume", "Pan" and "IsAsync" of the element.
    void ReadPlayback(tinyxml2::XMLElement const& element);
    // Starts the sound at m_Volume and m_Pan.
    virtual PkgSound::SoundHandle Start() = 0;
};

} // namespace Tarvik::Programs
