/*
 * Evaluates the commands that start and stop audio loops and noises, and compares the texts
 * recorded by the sound engine behind a service fixture. The commands need no program memory; they
 * reach the service on their own, so the fixture has to exist before they are evaluated. What a
 * loop command does depends on the loops already running, which the service keeps by name.
 */
#include "programs/commands/CommandStartAudioLoop.h"
#include "programs/commands/CommandStartNoise.h"
#include "programs/commands/CommandStopAudioLoop.h"
#include "programs/commands/CommandStopNoise.h"

#include "programs/tests/CommandSoundTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

// Loops and noises are handed to the sound service and never waited for.
TEST(CommandAudioLoopsAndNoises, AreHandedToTheSoundServiceAndGoOnAtOnce) {
    struct Case {
        std::shared_ptr<LogicCommand> command;
        char const* call; // as the engine receives it; empty: nothing
    };
    // The first loop is given speed 1.5, yet the recorded call carries just 0.5 and -0.25.
    Case const cases[] = {
        // a new loop starts at normal speed
        {std::make_shared<CommandStartAudioLoop>("Engine Hum", 0.5f, -0.25f, 1.5f), "PlayLoop hum.wav 0.5 -0.25"},
        {std::make_shared<CommandStopAudioLoop>("Engine Hum"), ""}, // not running: nothing changes
        {std::make_shared<CommandStartNoise>("#pink", 0.2f, 0.0f), "PlayNoise 1.000000 0.2 0"},
        {std::make_shared<CommandStopNoise>("#brown"), ""}, // not running: nothing changes
        {std::make_shared<CommandStartAudioLoop>(), ""},    // "#none" plays nothing
    };
    DataTypes::RobotState state;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command->ToString());
        // A new service per case, so a loop started by one case is not running in the next.
        Tarvik::Test::SoundServiceFixture service;
        c.command->m_Successor[0] = 4;
        EXPECT_EQ(c.command->EvaluateLogic(4, &state), 4);
        EXPECT_FALSE(c.command->IsCombinable());
        auto const calls = service.engine->Calls();
        if (*c.call == '\0') {
            EXPECT_TRUE(calls.empty());
        } else {
            EXPECT_EQ(calls, std::vector<std::string>{c.call});
        }
    }
}

// The second start finds the running loop although its name is in capitals. It therefore changes
// loop 1 to 0.5, 0.5 and speed 2 rather than playing a second one, and the stop addresses the same
// number.
TEST(CommandAudioLoopsAndNoises, ARunningLoopIsChangedAndStoppedByName) {
    Tarvik::Test::SoundServiceFixture service;
    DataTypes::RobotState state;
    CommandStartAudioLoop("hum", 1.0f, 0.0f, 1.0f).EvaluateLogic(4, &state);
    CommandStartAudioLoop("HUM", 0.5f, 0.5f, 2.0f).EvaluateLogic(4, &state);
    CommandStopAudioLoop("hum").EvaluateLogic(4, &state);
    EXPECT_EQ(service.engine->Calls(),
              (std::vector<std::string>{"PlayLoop hum2.wav 1 0", "Options 1 0.5 0.5 2", "Stop 1"}));
}

TEST(CommandAudioLoopsAndNoises, MutedAudioStartsNothing) {
    Tarvik::Test::SoundServiceFixture service;
    PkgSound::SoundSingleton::SetMute(true);
    DataTypes::RobotState state;
    CommandStartAudioLoop("hum", 1.0f, 0.0f, 1.0f).EvaluateLogic(4, &state);
    CommandStartNoise("#pink", 1.0f, 0.0f).EvaluateLogic(4, &state);
    CommandStopAudioLoop("hum").EvaluateLogic(4, &state);
    EXPECT_TRUE(service.engine->Calls().empty());
    // A muted start is not remembered either, so the name does not count as looping.
    EXPECT_FALSE(PkgSound::SoundSingleton::IsLooping("hum"));
}

} // namespace
} // namespace Tarvik::Programs
