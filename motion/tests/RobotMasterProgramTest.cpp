/*
 * Checks how the robot master starts, pauses, stops and ends programs, judged by message texts,
 * interpreter events, log entries and the set-points and outputs in the working state. Messages
 * reach the tests through a hook in the static StateSingleton instance, which the fixture sets
 * before the robot starts and removes at the end. Tests that need motion write an XML program and
 * tick until the interpreter stops or a real-time deadline passes; several others hold the program
 * in one waiting command and look at the state straight after a call. The last test appends moves
 * from a second thread while the cycle runs.
 */
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

// The six-axis arm on the simulated bus, enabled and referenced, its
// interpreters set up as at the end of the initialisation, driven by tick()
// with a clock the test advances.
class RobotMasterPrograms : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterPrograms() {
        // Messages shown from the initialisation on.
        StateSingleton::m_Instance.serverMessageHook = [this](std::string const& text) { messages.push_back(text); };
        StartArm();
        // Drops what the start-up showed, so Shown() finds only messages of the test itself.
        messages.clear();
    }
    // The hook captures this fixture, but the singleton outlives it. The base class destroys the
    // robot only after `messages` is gone, so a message shown during that teardown would otherwise
    // be written into a dead vector.
    ~RobotMasterPrograms() override { StateSingleton::m_Instance.serverMessageHook = nullptr; }

    // A main program that waits in its only command until `release` is set.
    void LoadWaitingProgram() {
        auto waiting = std::make_shared<Programs::Test::TestLogic>(false);
        waiting->evaluate = [this](Programs::Test::TestLogic& self, DataTypes::RobotState*) {
            // ResultSameCommand keeps the interpreter on this command, so the program stays
            // running for as long as a test needs it; once released, it goes on to the first
            // successor.
            return release ? self.m_Successor[0] : Programs::ResultSameCommand;
        };
        robot->ipo.AppendCommand(waiting);
    }
    // Compares whole messages, so a text that is only part of a longer message does not count.
    bool Shown(std::string const& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    std::vector<std::string> messages;
    bool release{false};
};

TEST_F(RobotMasterPrograms, ALoadedProgramMovesTheRobotToItsEnd) {
    WriteProgram("move.xml",
                 "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" "
                 "smooth=\"0\" AbortCondition=\"false\"/>\n"
                 "  <Wait Nr=\"2\" Type=\"Time\" Seconds=\"0.008\"/>\n"
                 "  <Joint Nr=\"3\" a1=\"-10\" a2=\"40\" a3=\"50\" a5=\"45\" velPercent=\"100\" acc=\"100\" "
                 "smooth=\"0\" AbortCondition=\"false\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("move.xml"), IPO::LoadAccepted);
    ASSERT_TRUE(robot->ipo.running) << "the program did not start";
    EXPECT_TRUE(Shown("Starting Program"));

    // Planning runs on its own thread: tick until the end, within a generous deadline.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline is real time, not the test's own clock, because the planning thread runs in
    // real time. The loop also ends when the deadline passes, so the run state has to be checked
    // again afterwards.
    while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
        Tick();
        std::this_thread::yield();
    }
    ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "move.xml", "PLAN"}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](Event const& e) { return e.type == ExecError; }), 0);
    EXPECT_TRUE(Shown("Program done"));
    Tick();
    // The joints of the last command. Its a4 and a6 are left out in the XML and are expected at 0,
    // which is also where the arm started.
    float const expected[6] = {-10, 40, 50, 0, 45, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(robot->workingState.posJointSetPoint[i], expected[i], 0.01) << "A" << i + 1;
    }
}

TEST_F(RobotMasterPrograms, StartIsRefusedInTheOrderOfItsChecks) {
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> arrange;
        // The one refusal expected, word for word.
        char const* shown; // nullptr: the program starts
    };
    std::vector<Case> const cases{
        {"brake and referencing",
         [](RobotMaster& r) {
             // Two reasons to refuse hold at once here, the closed brake and the running
             // referencing. Only the brake's message may appear, which fixes the order of the two
             // checks.
             r.brakeDOutChannel = 3;
             r.workingState.digitalOutputs[3] = false;
             r.referenceAllRunning = true;
         },
         "Cannot start, brake not released!"},
        {"referencing", [](RobotMaster& r) { r.referenceAllRunning = true; }, "Cannot start, referencing!"},
        {"not enabled", [](RobotMaster& r) { r.workingState.hardwareStateText = "_MNE"; },
         "Cannot start, not enabled!"},
        {"not enabled in debug mode",
         [](RobotMaster& r) {
             r.workingState.hardwareStateText = "_MNE";
             // The same state text as in the case before, so only debug mode makes the difference
             // between refusal and start.
             r.debugMode = true;
         },
         nullptr},
        {"not referenced",
         [](RobotMaster& r) {
             r.workingState.hardwareStateText = "NoError";
             r.hardwareProtocol->GetRobotAxis(0)->referenced = false;
         },
         "Cannot start, not referenced!"},
        {"not referenced but disconnected",
         [](RobotMaster& r) {
             r.workingState.hardwareStateText = "_MNE";
             r.hardwareProtocol->GetRobotAxis(0)->referenced = false;
             // Neither the state text nor the unreferenced axis may block the start once the
             // hardware is disconnected.
             r.hardwareProtocol->Disconnect();
         },
         nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new robot for each case, so flags such as referenceAllRunning or debugMode do not
        // carry over into the next. It reads the ini file that StartArm() wrote, and its messages
        // arrive through the same hook.
        Tarvik::Test::ClockedRobot fresh;
        RobotMaster& r = *fresh;
        r.Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        r.hardwareProtocol->Connect();
        // Set by hand, as no cycle runs in this test. It is the enabled state from which a case
        // departs, so `arrange` has to come later.
        r.workingState.hardwareStateText = "NoError";
        auto command = std::make_shared<Programs::Test::TestLogic>(false);
        command->evaluate = [](Programs::Test::TestLogic&, DataTypes::RobotState*) {
            return Programs::ResultSameCommand;
        };
        r.ipo.AppendCommand(command);
        r.ipo.sleepFor = [](std::chrono::milliseconds) {};
        c.arrange(r);
        messages.clear();
        r.StartProgram();
        if (c.shown == nullptr) {
            EXPECT_TRUE(r.ipo.running);
            EXPECT_TRUE(Shown("Starting Program"));
        } else {
            EXPECT_FALSE(r.ipo.running);
            EXPECT_TRUE(Shown(c.shown));
            EXPECT_FALSE(Shown("Starting Program"));
            // rfind with position 0 tests for the prefix. Exactly one refusal may be shown, even
            // where several reasons apply.
            int const refusals = static_cast<int>(std::count_if(
                messages.begin(), messages.end(), [](auto const& m) { return m.rfind("Cannot start", 0) == 0; }));
            EXPECT_EQ(refusals, 1);
        }
        r.StopProgram(IPO::USER);
    }
}

TEST_F(RobotMasterPrograms, APausedProgramGetsItsExternalVelocitiesBackAStoppedOneDoesNot) {
    LoadWaitingProgram();
    robot->StartProgram();
    ASSERT_TRUE(robot->ipo.running);
    float const velocities[3] = {1.5f, -2.0f, 3.0f};
    // Indices 6 to 8 are the external axes, which follow the arm's six joints. No cycle runs in
    // this test, so changes to these values come from the start, pause and stop calls.
    std::copy(std::begin(velocities), std::end(velocities), robot->workingState.jointVelSetPoint + 6);

    robot->PauseProgram(IPO::USER);
    EXPECT_EQ(robot->ipo.GetRunState(), IPO::PAUSED);
    EXPECT_FLOAT_EQ(robot->workingState.jointVelSetPoint[6], 0.0f);
    robot->StartProgram();
    ASSERT_TRUE(robot->ipo.running);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(robot->workingState.jointVelSetPoint[6 + i], velocities[i]);
    }

    // Unlike the pause, a stop must also forget the stored velocities: index 8 held 3.0 before it
    // and has to stay 0 after the next start.
    robot->StopProgram(IPO::USER);
    EXPECT_FLOAT_EQ(robot->workingState.jointVelSetPoint[8], 0.0f);
    robot->StartProgram();
    ASSERT_TRUE(robot->ipo.running);
    EXPECT_FLOAT_EQ(robot->workingState.jointVelSetPoint[8], 0.0f);
}

TEST_F(RobotMasterPrograms, AnErrorStopAppliesTheOutputsOnErrorTargetsAPauseDoesNot) {
    robot->dOutErrorStates[0] = DOutTargetState::True;
    robot->dOutErrorStates[1] = DOutTargetState::False;
    robot->dOutErrorStates[2] = DOutTargetState::NoChange;
    // The order matters: nothing clears the log between the passes, so the pass that expects no
    // reset entry has to come before the one that writes it.
    for (bool stopOnError : {false, true}) {
        SCOPED_TRACE(stopOnError);
        // Outputs 0 and 1 start opposite to their error targets, so applying the targets shows:
        // false, true, true becomes true, false, true. In the pausing pass all three stay as they
        // are.
        robot->workingState.digitalOutputs[0] = false;
        robot->workingState.digitalOutputs[1] = true;
        robot->workingState.digitalOutputs[2] = true;
        robot->ipo.stopOnError = stopOnError;
        if (robot->ipo.programs.empty()) {
            LoadWaitingProgram();
        }
        robot->StartProgram();
        ASSERT_TRUE(robot->ipo.running);
        robot->ErrorStateProgram(IPO::ERROR, true, "Hardware error _MNE");
        EXPECT_EQ(robot->workingState.digitalOutputs[0], stopOnError);
        EXPECT_EQ(robot->workingState.digitalOutputs[1], !stopOnError);
        EXPECT_TRUE(robot->workingState.digitalOutputs[2]);
        EXPECT_EQ(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting DOuts on error (IPOError)"), stopOnError);
    }
}

TEST_F(RobotMasterPrograms, LoadAndStartReportsLoadsThatFail) {
    EXPECT_EQ(robot->LoadProgramAndStart("../outside.xml"), IPO::LoadOutsideDirectory);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "RobotMaster: Failed to load and start program"));
    // Accepted means only that the request was taken. A path outside the folder is refused by the
    // return value, whereas a missing file shows up only in the log and in the program not
    // running.
    EXPECT_EQ(robot->LoadProgramAndStart("missing.xml"), IPO::LoadAccepted);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "RobotMaster: Could not load program 'missing.xml'"));
    EXPECT_FALSE(robot->ipo.running);
}

TEST_F(RobotMasterPrograms, TheLogicProgramAlwaysRepeats) {
    WriteProgram("logic.xml", "  <Comment Nr=\"1\" Descr=\"idle\"/>\n");
    // Set to the other mode first, so the check after the load proves that loading switches it to
    // repeat.
    robot->ipoLogic.replayMode = IPO::SINGLE;
    EXPECT_EQ(robot->LoadLogicProgramAndStart("logic.xml"), IPO::LoadAccepted);
    EXPECT_EQ(robot->ipoLogic.replayMode, IPO::REPEAT);
    EXPECT_TRUE(robot->ipoLogic.running);
    Tick(3);
    EXPECT_TRUE(robot->ipoLogic.running);
    robot->StopLogicProgram(IPO::USER);
    EXPECT_FALSE(robot->ipoLogic.running);
}

TEST_F(RobotMasterPrograms, BackgroundLoadAndStartStopsFirstAndStartsAfterTheLoad) {
    WriteProgram("next.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1000\"/>\n");
    LoadWaitingProgram();
    robot->StartProgram();
    ASSERT_TRUE(robot->ipo.running);
    robot->LoadProgramAndStartAsync("next.xml", IPO::PLC);
    // Read before waiting for the load thread: the old program has to be stopped, with the
    // caller's reason, by the time the call returns.
    EXPECT_EQ(robot->ipo.lastStopReason, IPO::PLC);
    // Without this wait the two checks below would race with the load in the background.
    robot->WaitForLoadThreads();
    EXPECT_EQ(robot->ipo.GetMainProgramFile(), "next.xml");
    EXPECT_TRUE(robot->ipo.running);
}

// Motion commands built by a client clone the path generator's kinematic
// model while the control cycle plans with it.
class ProgramPlanningConcurrency : public RobotMasterPrograms {};

TEST_F(ProgramPlanningConcurrency, MovesAddedByAClientWhileTheCyclePlansRunToTheEnd) {
    std::ofstream(ProgramsFolder() / "move.xml")
        << "<?xml version=\"1.0\"?>\n<Program>\n"
           "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" "
           "smooth=\"0\" AbortCondition=\"false\"/>\n"
           "</Program>\n";
    ASSERT_EQ(robot->LoadProgramAndStart("move.xml"), IPO::LoadAccepted);
    ASSERT_TRUE(robot->ipo.running);

    constexpr int Added = 8;
    // Atomic, because the client thread counts up while the test thread reads it in the loop
    // condition.
    std::atomic<int> added{0};
    std::thread client([&] {
        std::array<float, 9> deltas{};
        deltas[0] = 1.0f;
        for (int i = 0; i < Added; ++i) {
            robot->ipo.AddCommandRelativeJoint(0, 6, deltas, 100.0f, 100.0f, 0.0f);
            ++added;
            std::this_thread::yield();
        }
    });
    // The cycle keeps planning and moving while the client builds its commands.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (added < Added && std::chrono::steady_clock::now() < deadline) {
        Tick();
    }
    // Joined before the next ASSERT, which may leave the test: destroying a thread that is still
    // joinable ends the process, and the client uses locals of this function.
    client.join();
    while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
        Tick();
        std::this_thread::yield();
    }
    ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, ExecEnd);
    EXPECT_EQ(events.back().text, "PLAN");
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](Event const& e) { return e.type == ExecError; }), 0);
    // Each appended move that the program reached turned the first joint one
    // more whole degree; a move planned from a torn model would not.
    Tick();
    // The program may end before the client has appended all its moves, so the end is a range: 20
    // degrees with none reached, 28 with all eight. Within it only whole degrees pass: 23.0 does,
    // while 23.4 is 0.4 away from the nearest and fails.
    float const a1 = robot->workingState.posJointSetPoint[0];
    EXPECT_GE(a1, 19.99f);
    EXPECT_LE(a1, 20.01f + Added);
    EXPECT_NEAR(a1, std::round(a1), 0.01f);
}

} // namespace
} // namespace Tarvik
