#include "app/MainLoop.h"

#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"
#include "RecordingRobotMaster.h"
#include "state/StateSingleton.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "hardware/tests/FairinoTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Tarvik::Test::RecordingRobotMaster;

class FakeClient : public MainLoopEnvironment::Client {
public:
    // Leaves an empty command behind, so a command set by a test is handed out once.
    OperatorCommand TakeCommand() override { return std::exchange(command, OperatorCommand{}); }
    void GetJogValues(float (&values)[9]) override {
        for (int i = 0; i < 9; ++i) {
            values[i] = jog[i];
        }
    }

    OperatorCommand command;
    float jog[9]{};
};

// Keeps the inputs a pass reads as plain fields and counts or records what the pass does with its
// surroundings.
class FakeEnvironment : public MainLoopEnvironment {
public:
    void ShutdownSoftware() override { ++softwareShutdowns; }
    bool ShutdownRequested() override { return shutdownRequested; }
    void RunRequestedShutdown() override {
        ++requestedShutdownsRun;
        // Without clearing the request, each later pass would run the shutdown again instead of
        // its normal work.
        shutdownRequested = false;
    }

    int SystemMode() override { return mode; }
    std::string SeriousFailReason() override { return reason; }
    void ShowMessage(std::string const& text) override { messages.push_back(text); }

    // Null until a test creates a client, which stands for nobody being connected.
    std::shared_ptr<Client> ActiveClient() override { return client; }
    void PublishToClients(DataTypes::RobotState const& state) override {
        ++publications;
        publishedText = state.hardwareStateText;
    }

    void DisplaySetStatus(std::string const& text) override { displayStatus.push_back(text); }
    void DisplaySetValues(DataTypes::RobotState const&) override { ++displayValues; }
    std::array<float, 9> DisplayJogValues() override { return displayJog; }
    OperatorCommand TakeDisplayCommand() override { return std::exchange(displayCommand, OperatorCommand{}); }

    float ConsoleJog(int axis) override { return consoleJog[axis]; }
    OperatorCommand TakeConsoleCommand() override {
        // Counts takes that find no command too, so a test can tell a pass that asked for commands
        // from one that did not.
        ++consoleTakes;
        return std::exchange(consoleCommand, OperatorCommand{});
    }

    float GamepadJog(int axis) override { return gamepadJog[axis]; }
    bool GamepadRunning() override { return gamepadRunning; }
    bool GamepadConnect() override {
        ++gamepadConnects;
        // A successful attempt also makes the gamepad count as running, so later turns see it as
        // connected.
        gamepadRunning = gamepadPresent;
        return gamepadPresent;
    }

    void SaveVariablesIfDue() override { ++variableSaves; }
    // Called on the main loop's project thread.
    void UpdateProjectConfiguration() override {
        // Counted before the gate, while the end is counted after it: 1 begun and 0 ended means
        // that a write is still at work.
        ++projectUpdates;
        if (projectUpdateGate) {
            projectUpdateGate();
        }
        // Comes before the throw, so a failing update counts as ended as well.
        ++projectUpdatesEnded;
        if (projectUpdateThrows) {
            throw std::runtime_error("project file not writable");
        }
    }
    void PrintStatusReports(DataTypes::RobotState const&) override {
        ++statusReports;
        if (statusReportThrows) {
            throw std::invalid_argument("external axis 1 is not defined");
        }
    }
    std::string CameraStateText() override { return ""; }
    void LogActiveNetworkAddresses() override { ++networkLogs; }

    int softwareShutdowns{0};
    bool shutdownRequested{false};
    int requestedShutdownsRun{0};
    int mode{NORMAL};
    std::string reason;
    std::vector<std::string> messages;
    std::shared_ptr<FakeClient> client;
    int publications{0};
    std::string publishedText;
    std::vector<std::string> displayStatus;
    int displayValues{0};
    std::array<float, 9> displayJog{};
    OperatorCommand displayCommand;
    float consoleJog[9]{};
    OperatorCommand consoleCommand;
    int consoleTakes{0};
    float gamepadJog[9]{};
    // True from the start, so only tests that clear it see connection attempts.
    bool gamepadRunning{true};
    bool gamepadPresent{false};
    int gamepadConnects{0};
    int variableSaves{0};
    // Atomic because the project thread writes these counts while the test thread may read them.
    std::atomic<int> projectUpdates{0};
    std::atomic<int> projectUpdatesEnded{0};
    std::function<void()> projectUpdateGate; // a write that takes long
    int statusReports{0};
    int networkLogs{0};
    bool projectUpdateThrows{false};
    bool statusReportThrows{false};
};

class MainLoopTest : public ::testing::Test {
protected:
    // The first hook of the commands counts jog resets; the other three stay empty. The last
    // argument of the loop, 60 s after the start, is when the network addresses are due.
    explicit MainLoopTest(bool simulation = true)
        : robot(simulation), commands(robot, OperatorCommandHooks{[this] { ++jogResets; }, {}, {}, {}}),
          loop(robot, env, commands, MainLoop::Shared{jogValues, flagStop, receivedSignal}, start + seconds(60)) {
        // A connected bus keeps connection attempts out of the tests that are not about them.
        robot.protocol->connected = true;
        loop.SetClock([this] { return now; });
        // Sleeping returns at once and only moves the test's clock. The slept time is summed
        // because one pause may come in several slices.
        loop.SetSleeper([this](milliseconds duration) {
            slept += duration;
            now += duration;
        });
    }

    // Runs one pass and answers how long it slept.
    milliseconds Pass() {
        // Reset for each pass, so the answer covers this one alone.
        slept = milliseconds(0);
        EXPECT_TRUE(loop.RunPass());
        // The project update of the pass has ended, so that its counts are read whole.
        loop.WaitForProjectUpdate();
        return slept;
    }

    // Passes until the clock reaches `until`.
    void RunUntil(Clock::time_point until) {
        // Whole passes only, so the clock may end up to one pass's sleep beyond the target. Tests
        // therefore aim a little past an interval's end.
        while (now < until) {
            Pass();
        }
    }

    // Members are built in the order declared. Those handed to the loop stand before it, so they
    // exist when it is constructed and outlive it.
    Clock::time_point const start{seconds(1000)};
    Clock::time_point now{start};
    milliseconds slept{0};
    float jogValues[9]{};
    std::atomic<bool> flagStop{false};
    std::atomic<int> receivedSignal{0};
    FakeEnvironment env;
    RecordingRobotMaster robot;
    int jogResets{0};
    OperatorCommands commands;
    MainLoop loop;
    Tarvik::Test::LogCapture log;
};

// Copies the array into a vector, which compares by content and prints its values when a check
// fails.
std::vector<float> Jog(float const (&values)[9]) { return {values, values + 9}; }

TEST_F(MainLoopTest, PassCopiesTheStateAndFeedsDisplayAndClients) {
    robot.published.hardwareStateText = "NoError";
    EXPECT_EQ(Pass(), MainLoop::PassPause);
    // The display gets the text of the previous pass's copy.
    EXPECT_EQ(env.displayStatus, std::vector<std::string>{"n/a"});
    // Clients get the fresh copy in the same pass.
    EXPECT_EQ(env.publishedText, "NoError");
    EXPECT_EQ(env.displayValues, 1);
    EXPECT_EQ(robot.jogHandOvers, 1);

    Pass();
    EXPECT_EQ(env.displayStatus.back(), "NoError");
    EXPECT_EQ(robot.stateCopies, 2);
    EXPECT_EQ(loop.StateCopy().hardwareStateText, "NoError");
}

// Three passes: a console jog of 10 shuts out the client's 30; then the display's -20 and the
// gamepad's 5 add up to -15; and once the local inputs are zero, the client's 30 reaches the
// robot.
TEST_F(MainLoopTest, LocalJogInputsAreSummedAndTheClientsOnlyUsedWhenTheyRest) {
    env.client = std::make_shared<FakeClient>();
    env.client->jog[1] = 30.0f;
    env.consoleJog[0] = 10.0f;
    Pass();
    EXPECT_EQ(Jog(robot.lastJog), (std::vector<float>{10, 0, 0, 0, 0, 0, 0, 0, 0}));

    env.consoleJog[0] = 0.0f;
    env.displayJog[2] = -20.0f;
    env.gamepadJog[2] = 5.0f;
    env.gamepadJog[8] = 1.0f;
    Pass();
    EXPECT_EQ(Jog(robot.lastJog), (std::vector<float>{0, 0, -15, 0, 0, 0, 0, 0, 1}));
    // The array shared with the loop must hold the same sum as the one handed to the robot.
    EXPECT_EQ(Jog(jogValues), Jog(robot.lastJog));

    env.displayJog[2] = 0.0f;
    env.gamepadJog[2] = 0.0f;
    env.gamepadJog[8] = 0.0f;
    Pass();
    EXPECT_EQ(Jog(robot.lastJog), (std::vector<float>{0, 30, 0, 0, 0, 0, 0, 0, 0}));
}

// The decision rests on the sum and not on the single inputs: 10 and -10 on joint 0 give zero,
// which counts as rest, so the client's 25 passes.
TEST_F(MainLoopTest, LocalJogInputsThatCancelOutLetTheClientJog) {
    env.client = std::make_shared<FakeClient>();
    env.client->jog[3] = 25.0f;
    env.consoleJog[0] = 10.0f;
    env.displayJog[0] = -10.0f;
    Pass();
    EXPECT_EQ(Jog(robot.lastJog), (std::vector<float>{0, 0, 0, 25, 0, 0, 0, 0, 0}));
}

TEST_F(MainLoopTest, TheDisplayWinsOverTheConsoleWhoseCommandIsGone) {
    // The console's code 3 would pause the program and the display's code 4 stops it. Both are
    // taken in the same pass and the loser is dropped, so the second pass calls nothing.
    env.consoleCommand = {3, 0, 0.0f};
    env.displayCommand = {4, 0, 0.0f};
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"StopProgram(1)"});
    Pass();
    EXPECT_TRUE(robot.TakeCalls().empty());
}

// A client command that loses is kept by the loop, unlike one from the console. Code 16 loses to
// the console's 2 and then to the display's 3, runs in the third pass, and only after that is code
// 7 fetched from the client.
TEST_F(MainLoopTest, ALosingClientCommandRunsInTheNextPass) {
    env.client = std::make_shared<FakeClient>();
    env.client->command = {16, 0, 0.0f};
    env.consoleCommand = {2, 0, 0.0f};
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"StartProgram"});

    // The client's next command waits in the client meanwhile.
    env.client->command = {7, 0, 0.0f};
    env.displayCommand = {3, 0, 0.0f};
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"PauseProgram(1)"});
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"ReferenceAllJoints(1)"});
    // Code 7 makes no recorded robot call. Starting from REPEAT lets the change to SINGLE show
    // that it ran.
    robot.ipo.replayMode = Programs::IPO::REPEAT;
    Pass();
    EXPECT_EQ(robot.ipo.replayMode, Programs::IPO::SINGLE);
    Pass();
    EXPECT_TRUE(robot.TakeCalls().empty());
}

TEST_F(MainLoopTest, TheClientsCommandRunsWhenNobodyElseHasOne) {
    env.client = std::make_shared<FakeClient>();
    env.client->command = {16, 0, 0.0f};
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"ReferenceAllJoints(1)"});
    // Code 16 also runs the jog reset hook, so a motion still requested does not carry on into the
    // referencing.
    EXPECT_EQ(jogResets, 1);
}

TEST_F(MainLoopTest, AThrowingCommandIsLoggedAndTheLoopGoesOn) {
    // Makes the recording robot throw at that call. The throwing call itself is not recorded,
    // which is why only "Reset" is found later.
    robot.throwOn = "StartProgram";
    env.consoleCommand = {2, 0, 0.0f};
    Pass();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Operator command 2 failed: StartProgram failed"));

    env.displayCommand = {10, 0, 0.0f};
    Pass();
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"Reset"});
}

TEST_F(MainLoopTest, SignalStopLogsTheSignalThenRunsTheShutdownOnce) {
    // One normal pass first, so the single state copy checked at the end shows that the stopping
    // pass copied none.
    Pass();
    receivedSignal = SIGTERM;
    flagStop = true;
    // A false answer tells the caller to leave the loop; the shutdown has already run by then.
    EXPECT_FALSE(loop.RunPass());
    EXPECT_EQ(env.softwareShutdowns, 1);

    auto const& entries = log.Fetch();
    auto const signalLine =
        std::find_if(entries.begin(), entries.end(), [](auto const& e) { return e.message == "SIGTERM received."; });
    auto const exitLine =
        std::find_if(entries.begin(), entries.end(), [](auto const& e) { return e.message == "Tarvik: Exiting..."; });
    ASSERT_NE(signalLine, entries.end());
    ASSERT_NE(exitLine, entries.end());
    // Both iterators point into the same entries, so their order is the order of logging.
    EXPECT_LT(signalLine, exitLine);
    EXPECT_EQ(robot.stateCopies, 1);
}

TEST_F(MainLoopTest, StopWithoutASignalLogsOnlyTheExitLine) {
    flagStop = true;
    // Returns at once because the stop flag is already set; without it this call would never end.
    loop.Run();
    EXPECT_EQ(env.softwareShutdowns, 1);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Tarvik: Exiting..."));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "SIGINT received."));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "SIGTERM received."));
}

TEST_F(MainLoopTest, AShutdownRequestedElsewhereRunsOnTheMainThread) {
    env.shutdownRequested = true;
    Pass();
    EXPECT_EQ(env.requestedShutdownsRun, 1);
    // The pass that runs a requested shutdown does nothing else. The next one goes back to normal
    // work and must not run it a second time.
    EXPECT_EQ(robot.stateCopies, 0);
    Pass();
    EXPECT_EQ(env.requestedShutdownsRun, 1);
    EXPECT_EQ(robot.stateCopies, 1);
}

TEST_F(MainLoopTest, AStopEndsALongPauseEarly) {
    env.mode = SERIOUS_FAIL;
    // Replaces the fixture's sleeper, so it has to move the clock and sum the time itself. It
    // raises the stop flag in the middle of the pause, once 100 ms are slept.
    loop.SetSleeper([this](milliseconds duration) {
        slept += duration;
        now += duration;
        if (slept >= milliseconds(100)) {
            flagStop = true;
        }
    });
    loop.RunPass();
    // The long pause is taken in slices with a look at the flag between them, so nothing is slept
    // after the flag is set.
    EXPECT_EQ(slept, milliseconds(100));
    EXPECT_FALSE(loop.RunPass());
    EXPECT_EQ(env.softwareShutdowns, 1);
}

// In this mode a pass shows and logs the reason and pauses for longer, but does not take operator
// commands or hand over jog values.
TEST_F(MainLoopTest, SeriousFailureShowsTheReasonAndLeavesJogAndCommandsAlone) {
    env.mode = SERIOUS_FAIL;
    env.reason = "4 project file not found";
    env.consoleCommand = {2, 0, 0.0f};
    env.consoleJog[0] = 10.0f;

    EXPECT_EQ(Pass(), MainLoop::ModePause);
    EXPECT_EQ(env.messages, std::vector<std::string>{"ERROR: 4 project file not found"});
    EXPECT_TRUE(log.Contains(LogLevel::FATAL, "4 project file not found"));
    EXPECT_EQ(env.projectUpdates, 0); // no client to save for
    EXPECT_EQ(robot.jogHandOvers, 0);
    // Never asked for, so the start command stays in the console and is not lost.
    EXPECT_EQ(env.consoleTakes, 0);
    EXPECT_EQ(env.displayValues, 0);

    // With a client connected, the very next pass updates the project, without waiting for the
    // periodic turn.
    env.client = std::make_shared<FakeClient>();
    Pass();
    EXPECT_EQ(env.messages.size(), 2u);
    EXPECT_EQ(env.projectUpdates, 1);
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"UpdateConfiguration"});

    // The periodic jobs did not run in all that time; the command is still pending.
    EXPECT_EQ(env.variableSaves, 0);
    // Back in normal mode, the command entered during the failure runs in the first pass.
    env.mode = NORMAL;
    Pass();
    EXPECT_EQ(robot.TakeCalls(), (std::vector<std::string>{"StartProgram"}));
}

TEST_F(MainLoopTest, ALongFailureReasonIsCutToTheMessageLength) {
    env.mode = SERIOUS_FAIL;
    env.reason = std::string(600, 'x');
    Pass();
    ASSERT_EQ(env.messages.size(), 1u);
    // The limit of 511 characters includes the 7 of "ERROR: ", so 504 of the 600 remain.
    EXPECT_EQ(env.messages[0].size(), 511u);
    EXPECT_EQ(env.messages[0].rfind("ERROR: xxx", 0), 0u);
}

TEST_F(MainLoopTest, CanBridgeModeReconnectsInEveryPassInSimulationNever) {
    env.mode = CAN_BRIDGE;
    // The bus is down, yet a simulated robot gets no connection attempt in this mode; the mode is
    // shown and logged in each pass all the same.
    robot.protocol->connected = false;
    Pass();
    Pass();
    EXPECT_EQ(env.messages, (std::vector<std::string>{"CAN Bridge Mode", "CAN Bridge Mode"}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "CAN Bridge Mode"));
    EXPECT_EQ(robot.protocol->connectCalls, 0); // simulation
    EXPECT_EQ(robot.jogHandOvers, 0);
}

class MainLoopHardwareTest : public MainLoopTest {
protected:
    // Without simulation the loop announces an attempt first and makes it only after the
    // connection pause.
    MainLoopHardwareTest() : MainLoopTest(false) {}
};

// Each attempt comes a second after its heading; the passes in between take
// only their own pause and go on taking the operator's commands.
TEST_F(MainLoopHardwareTest, AnUnpluggedBusIsTriedFiveTimesThenNoMore) {
    robot.protocol->connected = false;
    for (int i = 0; i < MainLoop::ConnectionAttempts; ++i) {
        SCOPED_TRACE("attempt " + std::to_string(i + 1));
        // Taken just before the pass that announces the attempt, so the times below are measured
        // from the heading.
        Clock::time_point const heading = now;
        int passes = 0;
        // The bound of 1000 passes ends the test with a failure if an attempt never comes.
        while (robot.protocol->connectCalls == i && passes < 1000) {
            int const takes = env.consoleTakes;
            EXPECT_EQ(Pass(), MainLoop::PassPause);
            EXPECT_EQ(env.consoleTakes, takes + 1) << "a pass took no command";
            ++passes;
        }
        EXPECT_EQ(robot.protocol->connectCalls, i + 1);
        // Not earlier than the pause, and at most two passes later, because the loop looks at the
        // clock only once per pass.
        EXPECT_GE(now - heading, MainLoop::ConnectPause);
        EXPECT_LT(now - heading, MainLoop::ConnectPause + 2 * MainLoop::PassPause);
    }
    EXPECT_EQ(robot.protocol->connectCalls, 5);
    // Three more seconds would leave room for further attempts; none may follow the fifth.
    RunUntil(now + seconds(3));
    EXPECT_EQ(robot.protocol->connectCalls, 5);
    EXPECT_EQ(loop.ConnectionAttemptsLeft(), 0);

    auto const& entries = log.Fetch();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](auto const& e) { return e.message.find("Connecting CAN bus...") != std::string::npos; }),
              5);

    // The attempts are used up for good, while CAN-bridge mode still tries.
    env.mode = CAN_BRIDGE;
    Pass();
    EXPECT_EQ(robot.protocol->connectCalls, 6);
}

// A cobot has no CAN bus: the heading names its controller, and while its
// connection is open (the link failing) no attempt is made, since the
// connection re-establishes the link itself.
TEST_F(MainLoopHardwareTest, ACobotsControllerIsConnectedInItsOwnWordsAndALostLinkCostsNoAttempt) {
    Tarvik::Test::TempDir dir;
    std::string const ini = (dir / "cobot.xml").string();
    std::ofstream(ini) << R"(<Robot><BusConfiguration Protocol="Fairino" CycleTimeMS="8">)"
                          R"(<Joints NrOfJoints="6"/></BusConfiguration></Robot>)";
    // The test keeps its own pointer to the simulated controller, so that it can cut the link
    // later.
    auto const controller = std::make_shared<Hardware::Fairino::FRRobotSimulated>();
    auto const cobot =
        std::make_shared<Hardware::HardwareProtocolFairino>(Hardware::FairinoTest::HandleOnto(controller));
    cobot->Init("Cobot", "FR5", ini);
    // From here the loop sees the cobot's protocol in place of the recording one.
    robot.hardwareProtocol = cobot;
    auto const headings = [this](std::string const& text) {
        auto const& entries = log.Fetch();
        return std::count_if(entries.begin(), entries.end(),
                             [&](auto const& e) { return e.message.find(text) != std::string::npos; });
    };

    Pass();
    EXPECT_EQ(headings("Connecting to the cobot controller..."), 1);
    now += MainLoop::ConnectPause; // the attempt comes a second after its heading
    Pass();
    // The attempt runs beside the loop in real time, which the test's clock does not move, so its
    // end has to be awaited before the status is read.
    ASSERT_TRUE(Hardware::FairinoTest::WaitForAttemptEnd(*cobot->GetConnection()));
    ASSERT_TRUE(cobot->GetConnectionStatus());
    EXPECT_EQ(loop.ConnectionAttemptsLeft(), MainLoop::ConnectionAttempts - 1);

    // Cutting the link is noticed when the next joint values are sent, hence the SetJoints call
    // before the status is checked.
    controller->SetLinkDown(true);
    DataTypes::RobotState state;
    cobot->SetJoints(state);
    ASSERT_FALSE(cobot->GetConnectionStatus());
    // As many passes as there are attempts in all. None of them may use one up or announce one,
    // though the status says disconnected.
    for (int i = 0; i < MainLoop::ConnectionAttempts; ++i) {
        EXPECT_EQ(Pass(), MainLoop::PassPause);
    }
    EXPECT_EQ(loop.ConnectionAttemptsLeft(), MainLoop::ConnectionAttempts - 1);
    EXPECT_EQ(headings("Connecting to the cobot controller..."), 1);
    EXPECT_EQ(headings("Connecting CAN bus..."), 0);
    // Puts the recording protocol back before the controller and the folder of this test go away.
    robot.hardwareProtocol = robot.protocol;
}

TEST_F(MainLoopTest, InSimulationTheBusIsConnectedWithoutAPause) {
    robot.protocol->connected = false;
    // Connected in the very pass that finds the bus down, with only the normal pause.
    EXPECT_EQ(Pass(), MainLoop::PassPause);
    EXPECT_EQ(robot.protocol->connectCalls, 1);
}

TEST_F(MainLoopTest, PeriodicJobsRunAfterTheirIntervalsFromTheFirstPass) {
    // Periodic intervals count from the first pass at 5 s and not from the loop's construction, so
    // nothing is due yet at this point.
    now = start + seconds(5); // the loop starts some time after the start-up reports
    Pass();
    EXPECT_EQ(env.variableSaves, 0);

    // Variables are saved every second: 1.05 s after the first pass that makes one save, while the
    // project's 4 s are not over.
    RunUntil(start + seconds(5) + milliseconds(1050));
    EXPECT_EQ(env.variableSaves, 1);
    EXPECT_EQ(env.projectUpdates, 0);

    RunUntil(start + seconds(9) + milliseconds(50));
    EXPECT_EQ(env.projectUpdates, 1);
    // The robot is told to update its configuration in the same turn as the project.
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"UpdateConfiguration"});
    EXPECT_GE(env.variableSaves, 3);
    EXPECT_EQ(env.statusReports, 0);

    // Each interval counts from the pass that ran the job, so the jobs drift by a pass each time.
    RunUntil(start + seconds(25) + milliseconds(200));
    EXPECT_EQ(env.statusReports, 1);
    EXPECT_EQ(env.projectUpdates, 5);
    EXPECT_EQ(env.networkLogs, 0);

    // The network addresses follow 60 s after the start-up reports, once.
    RunUntil(start + seconds(59) + milliseconds(990));
    EXPECT_EQ(env.networkLogs, 0);
    RunUntil(start + seconds(90));
    EXPECT_EQ(env.networkLogs, 1);
}

// A periodic job that throws is logged; the loop, the job's next turns and
// the other jobs go on.
TEST_F(MainLoopTest, APeriodicJobThatThrowsIsLoggedAndTheLoopGoesOn) {
    env.statusReportThrows = true;
    env.projectUpdateThrows = true;
    // In 45 s the status reports come at about 20 s and 40 s, and the project has ten turns or
    // more, each of which throws.
    RunUntil(start + seconds(45) + milliseconds(100));
    EXPECT_EQ(env.statusReports, 2);
    EXPECT_GE(env.projectUpdates, 10);
    EXPECT_GE(env.variableSaves, 40);
    // One robot update per project update, so a failing write does not keep the robot from
    // updating its configuration.
    EXPECT_EQ(robot.TakeCalls().size(), static_cast<std::size_t>(env.projectUpdates.load())) << "UpdateConfiguration";
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                             "Main loop: the status reports failed: external axis 1 is not defined"));
    // This exception arises on the project thread. It has to be caught there, since one that
    // leaves a thread's function ends the whole program.
    EXPECT_TRUE(
        log.Contains(Logging::LogLevel::ERROR, "Main loop: updating the project failed: project file not writable"));

    env.statusReportThrows = false;
    env.projectUpdateThrows = false;
    // The third report falls at about 60 s, so a job that failed twice keeps its interval.
    RunUntil(start + seconds(70));
    EXPECT_EQ(env.statusReports, 3);
    EXPECT_EQ(env.networkLogs, 1);
}

// A project write that takes long (a busy disk) holds up neither the
// clients' status nor the jog input: the passes go on meanwhile, and the
// turns that come during it do not start a second write.
TEST_F(MainLoopTest, ASlowProjectWriteHoldsUpNeitherTheClientsNorTheJogInput) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    env.projectUpdateGate = [&] {
        // Bounded, so that a loop that waits for the write shows as a failure, not a hang.
        std::unique_lock lock(gate);
        opened.wait_for(lock, std::chrono::seconds(3), [&] { return open; });
    };
    auto const release = [&] {
        {
            // The flag is set under the mutex, so the waiting write cannot miss it between its
            // check and its sleep.
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
        // The gate uses variables of this test by reference; waiting here makes sure that the
        // write has left them before they go.
        loop.WaitForProjectUpdate();
    };
    // The write ends however the test ends.
    std::unique_ptr<void, std::function<void(void*)>> const releaseAtEnd(&gate, [&](void*) { release(); });
    // The fixture's Pass would wait for the project update and so block on the closed gate; this
    // one leaves the wait out.
    auto const pass = [&] {
        slept = milliseconds(0);
        EXPECT_TRUE(loop.RunPass());
    };
    // Past the first project turn (4 s); its thread then begins the write.
    while (now < start + seconds(5)) {
        pass();
    }
    // The thread starts in real time, whatever the test's clock says, so its beginning is waited
    // for.
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return env.projectUpdates.load() == 1; })) << "the project turn came";
    EXPECT_EQ(env.projectUpdatesEnded.load(), 0) << "the pass waited for the write";
    int const publications = env.publications;
    int const handOvers = robot.jogHandOvers;
    env.consoleJog[2] = 30.0f;
    // Ten seconds of passes while the write hangs: two more project turns.
    Clock::time_point const until = now + seconds(10);
    // The turns at about 8 s and 12 s fall into this stretch and must be skipped.
    while (now < until) {
        pass();
    }
    EXPECT_GT(env.publications, publications + 300);
    EXPECT_GT(robot.jogHandOvers, handOvers + 300);
    // The console jog set after the write began has arrived in the shared values.
    EXPECT_EQ(jogValues[2], 30.0f);
    EXPECT_EQ(env.projectUpdates.load(), 1) << "no second write while the first is at work";
    release();
    RunUntil(now + seconds(5));
    // Skipped turns are not made up for: once the first write has ended, the next regular turn
    // starts exactly one more.
    EXPECT_EQ(env.projectUpdates.load(), 2);
}

TEST_F(MainLoopTest, ANewGamepadConnectionDisablesTheMotors) {
    env.gamepadRunning = false;
    env.gamepadPresent = true;
    // The gamepad is looked for in the 4 s turn, after the configuration update, and the motors
    // are disabled only once the attempt has succeeded.
    RunUntil(start + seconds(4) + milliseconds(50));
    EXPECT_EQ(env.gamepadConnects, 1);
    EXPECT_EQ(robot.TakeCalls(), (std::vector<std::string>{"UpdateConfiguration", "EnableMotors(0)"}));
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "New joystick connection detected: disabling motors as a safety precaution."));

    // Still connected: no new attempt, the motors stay as they are.
    RunUntil(start + seconds(8) + milliseconds(100));
    EXPECT_EQ(env.gamepadConnects, 1);
    EXPECT_EQ(robot.TakeCalls(), std::vector<std::string>{"UpdateConfiguration"});
}

TEST_F(MainLoopTest, NoGamepadMeansAnAttemptEveryFourSecondsAndNothingElse) {
    env.gamepadRunning = false;
    RunUntil(start + seconds(8) + milliseconds(100));
    EXPECT_EQ(env.gamepadConnects, 2);
    // Two turns with a failed attempt each: the motors are left as they are.
    EXPECT_EQ(robot.TakeCalls(), (std::vector<std::string>{"UpdateConfiguration", "UpdateConfiguration"}));
}

TEST(StatusLine, ShowsPositionJointsStatusAndPrograms) {
    DataTypes::RobotState state;
    // -50.25 lies exactly between two values of one decimal and is expected as -50.2, the one with
    // the even digit.
    state.posCartRobot.SetTranslation(400.0f, -50.25f, 300.0f);
    state.a = 90.0f;
    state.b = -45.5f;
    state.c = 180.0f;
    for (int i = 0; i < 6; ++i) {
        state.posJointSetPoint[i] = static_cast<float>(i) * 10.0f;
    }
    state.hardwareStateText = "NoError";
    // The three numbers are the counts of robot joints, external axes and gripper axes; a group
    // with count 0 is left out of the text.
    EXPECT_EQ(FormatStatusLine(state, StatusLineAxes{6, 0, 0}, "Run", "None", ""),
              "Pos:   400.0   -50.2   300.0   90.0  -45.5  180.0     Joints:     0.0    10.0    20.0    30.0    40.0"
              "    50.0   Status: NoError, KinOK   Prog: Run, None");
}

TEST(StatusLine, ShowsAtMostThreeExternalAxesTheGripperAndTheCameras) {
    DataTypes::RobotState state;
    // External axes are read from index 6 on, even when the count of robot joints is 0 as here.
    state.posJointSetPoint[6] = 1.0f;
    state.posJointSetPoint[7] = 2.0f;
    state.posJointSetPoint[8] = 3.0f;
    state.jointVelSetPoint[6] = 4.0f;
    state.toolSetPoint[0] = 12.5f;

    std::string const one = FormatStatusLine(state, StatusLineAxes{0, 1, 0}, "Stp", "Pau", "");
    EXPECT_NE(one.find("   ExtJ:     1.0   Vel:    4.0   Status:"), std::string::npos) << one;

    // Four axes are asked for but three positions and three velocities appear; the gripper's 12.5
    // follows them.
    std::string const four = FormatStatusLine(state, StatusLineAxes{0, 4, 1}, "Stp", "Pau", "   Cam: CONNECTED");
    EXPECT_NE(four.find("   ExtJ:     1.0     2.0     3.0   Vel:    4.0    0.0    0.0   Grp: 12.5   Status:"),
              std::string::npos)
        << four;
    std::string const tail = "   Prog: Stp, Pau   Cam: CONNECTED";
    // The camera text is appended unchanged, so it brings its own leading spaces.
    EXPECT_EQ(four.substr(four.size() - tail.size()), tail);
}

TEST(StatusLine, PlatformLineInDegreesAndMillimetres) {
    DataTypes::RobotState state;
    // A pose takes x, y and an angle in radians, while the line puts the angle first and in
    // degrees: 1.5707963 becomes 90.0 and -3.1415926 becomes -180.0.
    state.platformPoseOdometry = DataTypes::Pose(1.5f, -2.0f, 1.5707963f);
    state.platformPoseReconstructed = DataTypes::Pose(1234.5f, 3.0f, -3.1415926f);
    state.platformJointCurrent[0] = 1.0f;
    state.platformJointCurrent[3] = -4.0f;
    EXPECT_EQ(FormatPlatformLine(state), "Pltf:  90.0   1.5  -2.0   PltfOdo: -180.0 1234.5   3.0  Axes:      1.0"
                                         "      0.0      0.0     -4.0");
}

TEST(ProgramRunState, NamesTheInterpretersState) {
    // An interpreter that has been given no program yet.
    Programs::IPO interpreter(Programs::IPO::Main);
    EXPECT_EQ(ProgramRunStateText(interpreter), "None");
}

} // namespace
} // namespace Tarvik
