/*
 * Runs operator commands by number against a recording robot master and checks what they set off:
 * calls on the master, jog resets, project writes and shutdown requests. The fixture gives the
 * command object four hooks that only count, so effects outside the master show up as plain
 * integers. A table of codes covers the calls and counts, and separate tests cover what one row
 * can't express, such as replay modes, log lines and sequences of commands. The fixture is built
 * anew for each test, so counts start at zero and add up over the runs within it.
 */
#include "app/OperatorCommands.h"

#include "testsupport/LogCapture.h"
#include "RecordingRobotMaster.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::IPO;
using Tarvik::Test::RecordingRobotMaster;

class OperatorCommandsTest : public ::testing::Test {
protected:
    // The hooks reach the counters through this. The robot and the counters are declared before
    // commands, so they exist when it is built and outlive it.
    OperatorCommandsTest()
        : commands(robot, OperatorCommandHooks{[this] { ++jogResets; }, [this] { ++projectWrites; },
                                               [this] { ++softwareShutdowns; }, [this] { ++systemShutdowns; }}) {}

    // Executes one command on the fixture's own state, so a test that needs certain positions or
    // outputs fills state before calling this.
    void Run(int code, int parameter = 0, float value = 0.0f) {
        commands.Execute(OperatorCommand{code, parameter, value}, state);
    }

    RecordingRobotMaster robot;
    DataTypes::RobotState state;
    int jogResets{0};
    int projectWrites{0};
    int softwareShutdowns{0};
    int systemShutdowns{0};
    OperatorCommands commands;
    Tarvik::Test::LogCapture log;
};

// One command with its whole expected effect. The call list is compared as a whole, so an extra or
// reordered call fails just like a missing one.
struct TableCase {
    int code;
    int parameter;
    float value;
    std::vector<std::string> calls; // on the robot master, in order
    bool jogReset;
    bool projectWrite;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableCase. The value isn't printed, so the three rows for code 33 read the same in a failure.
void PrintTo(TableCase const& c, std::ostream* out) { *out << "code " << c.code << " parameter " << c.parameter; }

class OperatorCommandTable : public OperatorCommandsTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(OperatorCommandTable, CallsTheRobotMaster) {
    TableCase const& c = GetParam();
    Run(c.code, c.parameter, c.value);
    EXPECT_EQ(robot.TakeCalls(), c.calls);
    // Compared with exactly one, so a command that reset the jog values twice would fail too.
    EXPECT_EQ(jogResets, c.jogReset ? 1 : 0);
    EXPECT_EQ(projectWrites, c.projectWrite ? 1 : 0);
    // The counters only go up, so a sum of zero means that neither shutdown hook ran.
    EXPECT_EQ(softwareShutdowns + systemShutdowns, 0);
}

// These names make the last two fields of a row readable. Both fields are plain bool, so the
// compiler won't notice if the jog and the write value are swapped.
constexpr bool Jog = true;
constexpr bool NoJog = false;
constexpr bool Write = true;
constexpr bool NoWrite = false;

INSTANTIATE_TEST_SUITE_P(
    Codes, OperatorCommandTable,
    ::testing::Values(
        TableCase{2, 0, 0, {"StartProgram"}, Jog, NoWrite}, TableCase{3, 0, 0, {"PauseProgram(1)"}, Jog, NoWrite},
        TableCase{4, 0, 0, {"StopProgram(1)"}, Jog, NoWrite}, TableCase{5, 0, 0, {"DeleteProgram"}, Jog, Write},
        TableCase{10, 0, 0, {"Reset"}, Jog, NoWrite}, TableCase{11, 0, 0, {"ResetEnableMotors"}, Jog, NoWrite},
        TableCase{12, 0, 0, {"EnableMotors(0)"}, Jog, NoWrite},
        TableCase{13, 0, 0, {"ResetAllJointsToZero", "Reset"}, Jog, NoWrite},
        TableCase{14, 0, 0, {"ToggleMotionMode"}, Jog, NoWrite},
        // The joint index is passed on unchecked; the robot master judges it.
        TableCase{15, 4, 0, {"ReferenceJoint(4)"}, Jog, NoWrite},
        TableCase{15, 17, 0, {"ReferenceJoint(17)"}, Jog, NoWrite},
        TableCase{16, 0, 0, {"ReferenceAllJoints(1)"}, Jog, NoWrite},
        TableCase{17, 0, 0, {"AlignMotors"}, Jog, NoWrite}, TableCase{21, 0, 0, {"SetMotionMode(0)"}, Jog, NoWrite},
        TableCase{22, 0, 0, {"SetMotionMode(1)"}, Jog, NoWrite},
        TableCase{23, 0, 0, {"SetMotionMode(2)"}, Jog, NoWrite},
        TableCase{24, 0, 0, {"SetMotionMode(3)"}, Jog, NoWrite},
        // Outputs and the override leave running jog values alone.
        TableCase{31, 5, 0, {"SetManualDOut(5,1)"}, NoJog, NoWrite},
        TableCase{32, 70, 0, {"SetManualDOut(70,0)"}, NoJog, NoWrite},
        TableCase{33, 0, 150.0f, {"SetOverride(100)"}, NoJog, Write},
        TableCase{33, 0, -5.0f, {"SetOverride(0)"}, NoJog, Write},
        TableCase{33, 0, 42.5f, {"SetOverride(42.5)"}, NoJog, Write},
        TableCase{41, 0, 0, {"StartMission"}, Jog, NoWrite}, TableCase{42, 0, 0, {}, Jog, NoWrite},
        TableCase{43, 0, 0, {"StopMission(1)"}, Jog, NoWrite}, TableCase{51, 0, 0, {}, Jog, NoWrite},
        TableCase{53, 0, 0, {}, Jog, NoWrite}, TableCase{57, 0, 0, {}, Jog, NoWrite},
        TableCase{83, 0, 0, {}, Jog, NoWrite}, TableCase{61, 0, 0, {"StartProgram"}, Jog, NoWrite},
        TableCase{62, 0, 0, {"StartProgram"}, Jog, NoWrite},
        // Shutdown kinds: an unknown parameter only resets the jog values.
        TableCase{99, 7, 0, {}, Jog, NoWrite}, TableCase{99, 101, 0, {"Reset"}, Jog, NoWrite},
        TableCase{101, 0, 0, {"StartPositionLogging"}, NoJog, NoWrite},
        TableCase{102, 0, 0, {"StopPositionLogging"}, NoJog, NoWrite},
        // Codes without an entry do nothing, not even the jog reset.
        TableCase{0, 0, 0, {}, NoJog, NoWrite}, TableCase{1, 0, 0, {}, NoJog, NoWrite},
        TableCase{-3, 0, 0, {}, NoJog, NoWrite}, TableCase{6, 0, 0, {}, NoJog, NoWrite},
        TableCase{18, 0, 0, {}, NoJog, NoWrite}, TableCase{25, 0, 0, {}, NoJog, NoWrite},
        TableCase{34, 0, 0, {}, NoJog, NoWrite}, TableCase{44, 0, 0, {}, NoJog, NoWrite},
        TableCase{58, 0, 0, {}, NoJog, NoWrite}, TableCase{70, 0, 0, {}, NoJog, NoWrite},
        TableCase{71, 0, 0, {}, NoJog, NoWrite}, TableCase{85, 0, 0, {}, NoJog, NoWrite},
        TableCase{98, 0, 0, {}, NoJog, NoWrite}, TableCase{103, 0, 0, {}, NoJog, NoWrite},
        TableCase{1000, 0, 0, {}, NoJog, NoWrite}));

// Starting from REPEAT makes both changes visible: 61 has to switch to SINGLE and 62 has to switch
// back. Unlike codes 7 to 9, these two leave the project unsaved.
TEST_F(OperatorCommandsTest, StartOnceAndRepeatingSetTheReplayModeFirst) {
    robot.ipo.replayMode = IPO::REPEAT;
    Run(61);
    EXPECT_EQ(robot.ipo.replayMode, IPO::SINGLE);
    Run(62);
    EXPECT_EQ(robot.ipo.replayMode, IPO::REPEAT);
    EXPECT_EQ(projectWrites, 0);
}

TEST_F(OperatorCommandsTest, ReplayModeChangeIsSavedOnlyWhenItChanges) {
    robot.ipo.replayMode = IPO::REPEAT;
    // The mode is REPEAT already, so nothing is saved, yet the jog values are still reset.
    Run(8);
    EXPECT_EQ(robot.ipo.replayMode, IPO::REPEAT);
    EXPECT_EQ(projectWrites, 0);
    EXPECT_EQ(jogResets, 1);

    Run(9);
    EXPECT_EQ(robot.ipo.replayMode, IPO::STEP);
    Run(7);
    EXPECT_EQ(robot.ipo.replayMode, IPO::SINGLE);
    // One write for the change to STEP and one for the change to SINGLE; the first run added none.
    EXPECT_EQ(projectWrites, 2);
}

TEST_F(OperatorCommandsTest, ReplayModeOfAMobilePlatformGoesToTheMission) {
    robot.SetPlatformKinematic(std::make_shared<Tarvik::Test::FakePlatform>());
    // Set to REPEAT so that the SINGLE expected below can only come from the command itself, which
    // puts the robot's own mode back while the platform gets the requested one.
    robot.ipo.replayMode = IPO::REPEAT;
    Run(8);
    EXPECT_EQ(robot.ipoPltf.replayMode, IPO::REPEAT);
    EXPECT_EQ(robot.ipo.replayMode, IPO::SINGLE);
    Run(9);
    EXPECT_EQ(robot.ipoPltf.replayMode, IPO::STEP);
    EXPECT_EQ(projectWrites, 0);
}

TEST_F(OperatorCommandsTest, ReferenceAllFollowsTheFunctionButtonSettingExactly) {
    struct {
        char const* setting;
        char const* call;
    } const cases[] = {{"settozero", "ResetAllJointsToZero"},
                       {"alignmotors", "AlignMotors"},
                       {"refall", "ReferenceAllJoints(1)"},
                       {"SETTOZERO", "ReferenceAllJoints(1)"},
                       {"", "ReferenceAllJoints(1)"}};
    // All cases run on the same command object, so the setting has to be read at each run and not
    // once at construction. The upper-case entry shows that the comparison is case-sensitive: it
    // gets the general referencing.
    for (auto const& c : cases) {
        robot.FunctionButtonRefAll = c.setting;
        Run(16);
        // Comparing with a single call in each pass relies on TakeCalls also emptying the record.
        EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{c.call}) << c.setting;
    }
}

TEST_F(OperatorCommandsTest, ShutdownKindsByParameter) {
    Run(99, 99);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Shutdown requested"));
    EXPECT_EQ(softwareShutdowns, 1);
    EXPECT_EQ(systemShutdowns, 0);

    Run(99, 100);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "System shutdown requested"));
    EXPECT_EQ(systemShutdowns, 1);

    Run(99, 101);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Module restart requested"));
    EXPECT_EQ(robot.protocol->restartCalls, 1);
    // Still one from the first run, so neither the system shutdown nor the module restart went
    // through the software hook.
    EXPECT_EQ(softwareShutdowns, 1);
    EXPECT_EQ(jogResets, 3);
}

TEST_F(OperatorCommandsTest, CanDumpIsPreparedByTheFirstRequestAndWrittenByLaterOnes) {
    Run(100);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "CAN dump requested: initializing. Please call again!"));
    EXPECT_EQ(robot.protocol->bus->dumpSize, 50u);
    EXPECT_EQ(robot.protocol->bus->dumpsWritten, 0);

    // Without this the first request's message would still be in the log and the negative check
    // below would fail.
    log.Clear();
    Run(100);
    Run(100);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "CAN dump requested:"));
    // The text checked just before is also the beginning of the preparing message, so this check
    // is what tells the two apart.
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "CAN dump requested: initializing. Please call again!"));
    EXPECT_EQ(robot.protocol->bus->dumpsWritten, 2);
    EXPECT_EQ(jogResets, 0);
}

TEST_F(OperatorCommandsTest, TeachingAppendsCommandsFromTheStateCopy) {
    state.posCartRobot.SetTranslation(400.0f, 50.0f, 300.0f);
    state.SetABC(30.0f, 20.0f, 10.0f);
    // Index 6 is the first external axis, printed after "ext" in the joint motion. The loop fills
    // the six robot joints with 10 to 60.
    state.posJointSetPoint[6] = 12.0f;
    for (int i = 0; i < 6; ++i) {
        state.posJointSetPoint[i] = static_cast<float>(10 * (i + 1));
    }
    state.toolSetPoint[0] = 1.0f;
    state.toolSetPoint[1] = 2.0f;
    state.toolSetPoint[2] = 3.0f;
    state.digitalOutputs[0] = true;

    Run(50);
    Run(52);
    Run(54);
    Run(55);
    Run(56);

    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "IPO:     Added Command Linear: 400.0 50.0 300.0 --  30.0 20.0 10.0  with 75.0 mm/s"));
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "IPO:     Added joint motion 10.0 20.0 30.0 40.0 50.0 60.0 ext 12.0 0.0 0.0"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPO:     Added CommandWait 1000 ms"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPO:     Added CommandGripper 1.0 2.0 3.0"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPO:     Added CommandDIO ch: 0 state: 1"));
    EXPECT_EQ(jogResets, 5);
    // Teaching shows up in the log and the jog resets only; the robot master gets no call.
    EXPECT_TRUE(robot.TakeCalls().empty());
}

TEST_F(OperatorCommandsTest, OpeningABrowsedProgramStopsTheOldOneAndSavesTheProject) {
    // The command runs in an empty working directory of its own. cwd is declared after folder and
    // so is destroyed before it.
    Tarvik::Test::TempDir folder;
    Tarvik::Test::ScopedCwd cwd(folder.Path());
    Run(82); // the browser shows its default entry, a program file
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"StopProgram(1)"});
    EXPECT_EQ(projectWrites, 1);
}

} // namespace
} // namespace Tarvik
