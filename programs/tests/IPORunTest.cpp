/*
 * Drives an interpreter through start, pause, resume, stop, error and positioned start and
 * compares run state, events and log lines with fixed expectations. Programs go straight into the
 * interpreter's list, so no program file is read. EventRecorder gathers events until Take or
 * Clear, which keeps one step's events apart from the next. The later tests add a second thread
 * that calls GetNextPosition as the control cycle; a command's evaluate function holds that step
 * open while Stop runs, and a replaced sleepFor shows or steers how Stop waits.
 */
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using Test::Event;
using Test::EventRecorder;
using Test::Linked;
using Test::LogicCommands;
using Test::TestInterpreter;
using Test::TestLogic;

class IPORun : public ::testing::Test {
protected:
    // Appends instead of replacing: on a fresh interpreter the program gets index 0, which the
    // tests rely on.
    void Load(IPO& ipo, int count = 10) { ipo.programs.push_back(Linked("main.xml", LogicCommands(count))); }
    Tarvik::Test::LogCapture logs;
};

TEST_F(IPORun, StartPauseResumeAndStopReportTheirEvents) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo);
    int const startsBefore = StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts);

    ASSERT_TRUE(t.ipo.Start());
    EXPECT_EQ(t.ipo.GetRunState(), IPO::RUNNING);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts), startsBefore + 1);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "IPO: Starting program with 10 points and 0 subprograms, first: TestLogic"));
    auto* first = static_cast<TestLogic*>(t.ipo.programs[0].commands[0].get());
    EXPECT_EQ(first->inits, 1);

    // No cycle runs here, so the position is moved by hand. The index counts from 0 and appears as
    // 3 in the events, while the resume's log line says point 4.
    t.ipo.currentCommandIdx = 3;
    t.ipo.Pause(IPO::USER);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(t.ipo.lastStopReason, IPO::USER);

    ASSERT_TRUE(t.ipo.Start()); // resumes at the current command
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO: Resuming program at point 4 of 10"));
    EXPECT_EQ(static_cast<TestLogic*>(t.ipo.programs[0].commands[3].get())->stores, 1);
    EXPECT_TRUE(t.ipo.resumeFlag);
    EXPECT_EQ(first->inits, 1); // a resume does not initialise again

    t.ipo.Stop(IPO::USER, "");
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_FALSE(t.ipo.resumeFlag);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:    Stopping Program by USER"));

    // The whole list is compared, so an extra event fails as much as a missing one. The end event
    // still names command 3, the place where the run was stopped.
    std::vector<Event> const expected{
        {ExecAck, 0, 0, "main.xml", ""},
        {ExecPause, 3, 0, "main.xml", "USER"},
        {ExecAck, 3, 0, "main.xml", ""},
        {ExecEnd, 3, 0, "main.xml", "USER"},
    };
    EXPECT_EQ(EventRecorder::Take(), expected);
}

// The event, its text and whether the operator is told, per stop reason.
TEST_F(IPORun, StopAndPauseTextsFollowTheReason) {
    // One row drives a stop and a pause with the same reason. The caller's text goes to Stop
    // alone, which is why the ERROR row expects that text on a stop but the plain word ERROR on a
    // pause.
    struct Case {
        IPO::StopReason reason;
        std::string callerText;
        ProgramEvent stopEvent;
        std::string stopText;
        bool stopShown;
        std::string pauseText;
    };
    std::vector<Case> const cases{
        {IPO::PLAN, "", ExecEnd, "PLAN", true, "ERROR"},
        {IPO::USER, "", ExecEnd, "USER", true, "USER"},
        {IPO::REPLAY_STEP, "", ExecEnd, "REPLAY_STEP", false, ""},
        {IPO::SHUTDOWN, "", ExecEnd, "SHUTDOWN", true, ""},
        {IPO::REFERENCING, "", ExecEnd, "REFERENCING", true, "ERROR"},
        {IPO::ERROR, "Hardware error _MNE", ExecError, "Hardware error _MNE", false, "ERROR"},
        {IPO::PATHGEN_ERROR, "", ExecError, "PATHGEN_ERROR", false, "ERROR"},
        {IPO::EXECUTION_ERROR, "", ExecError, "PATHGEN_ERROR", false, "ERROR"},
        {IPO::APP, "", ExecEnd, "APP", true, "APP"},
        {static_cast<IPO::StopReason>(12), "", ExecEnd, "PROGRAM", true, "ERROR"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.stopText);
        TestInterpreter t(IPO::Main);
        Load(t.ipo);
        ASSERT_TRUE(t.ipo.Start());
        t.ipo.Pause(c.reason);
        ASSERT_TRUE(t.ipo.Start());
        logs.Clear();
        EventRecorder::Clear();
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        std::vector<std::string> shown;
        StateSingleton::m_Instance.serverMessageHook = [&shown](std::string const& text) { shown.push_back(text); };
        t.ipo.Stop(c.reason, c.callerText);
        // The hook holds a reference to shown, which dies at the end of this pass, while the
        // singleton lives on and would call the hook at its next message.
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        std::vector<Event> const events = EventRecorder::Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.stopEvent);
        EXPECT_EQ(events[0].text, c.stopText);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Stopping Program"), c.stopShown ? 1 : 0);

        ASSERT_TRUE(t.ipo.Start());
        EventRecorder::Clear();
        t.ipo.Pause(c.reason);
        std::vector<Event> const paused = EventRecorder::Take();
        ASSERT_EQ(paused.size(), 1u);
        EXPECT_EQ(paused[0].type, ExecPause);
        EXPECT_EQ(paused[0].text, c.pauseText);
        t.ipo.Stop(IPO::USER, "");
    }
}

TEST_F(IPORun, StoppingAStoppedInterpreterReportsNothing) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo);
    int runStates = 0;
    // Counted because it differs from events and log: stopping a stopped interpreter is silent in
    // both, yet still passes on its run state once.
    t.ipo.runStateCallback = [&runStates](bool) { ++runStates; };
    t.ipo.Stop(IPO::USER, "");
    EXPECT_TRUE(EventRecorder::Take().empty());
    EXPECT_EQ(logs.Count(LogLevel::INFO), 0);
    EXPECT_EQ(runStates, 1);
}

TEST_F(IPORun, LogicAndMoveToInterpretersPauseWithoutEvents) {
    for (IPO::IpoType type : {IPO::Logic, IPO::MoveTo}) {
        TestInterpreter t(type);
        Load(t.ipo);
        ASSERT_TRUE(t.ipo.Start());
        EventRecorder::Clear();
        t.ipo.Pause(IPO::USER);
        EXPECT_FALSE(t.ipo.running);
        EXPECT_TRUE(EventRecorder::Take().empty());
        ASSERT_TRUE(t.ipo.Start()); // a plain resume
        EXPECT_TRUE(EventRecorder::Take().empty());
    }
}

TEST_F(IPORun, StartIsRefusedWithoutProgramAndWhenACommandCannotInitialise) {
    TestInterpreter t(IPO::Main);
    EXPECT_FALSE(t.ipo.Start());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "IPO: Cannot start, no program loaded"));

    Load(t.ipo, 3);
    static_cast<TestLogic*>(t.ipo.programs[0].commands[2].get())->initError = "no gripper";
    EXPECT_FALSE(t.ipo.Start());
    EXPECT_TRUE(
        logs.Contains(LogLevel::ERROR, "IPO: could not start program: initializing command failed: no gripper"));
    // Index -1 says that no command was current. The list covers both refused starts, so it also
    // shows that the one without a program reported no event.
    std::vector<Event> const expected{
        {ExecAck, -1, 0, "main.xml", "could not start program: initializing command failed: no gripper"}};
    EXPECT_EQ(EventRecorder::Take(), expected);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IPORun, ErrorStateStopsOrPausesAndTellsTheOwner) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo);
    ASSERT_TRUE(t.ipo.Start());
    // Stopping is the default. With stopOnError off the same reason pauses, and the owner receives
    // true for the stop and false for the pause.
    t.ipo.ErrorState(IPO::ERROR, true, "Hardware error _MNE");
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);

    t.ipo.stopOnError = false;
    ASSERT_TRUE(t.ipo.Start());
    t.ipo.ErrorState(IPO::ERROR, true, "Brake active");
    EXPECT_EQ(t.ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(t.errors.stopped, (std::vector<bool>{true, false}));
}

TEST_F(IPORun, StartAtPositionsAPausedProgram) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo);
    // Program 0, command 5. Both events carry index 0 and so do not tell the new position; 5 first
    // appears in the acknowledgement of the next start.
    ASSERT_TRUE(t.ipo.StartAtInternal(0, 5));
    EXPECT_EQ(t.ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 5);
    std::vector<Event> const expected{{ExecAck, 0, 0, "main.xml", ""}, {ExecPause, 0, 0, "main.xml", ""}};
    EXPECT_EQ(EventRecorder::Take(), expected);
    ASSERT_TRUE(t.ipo.Start());
    EXPECT_EQ(EventRecorder::Take(), (std::vector<Event>{{ExecAck, 5, 0, "main.xml", ""}}));

    t.ipo.Stop(IPO::USER, "");
    EventRecorder::Clear();
    // Ten commands have the indices 0 to 9, so 12 lies outside. Other events may precede the
    // error.
    EXPECT_FALSE(t.ipo.StartAtInternal(0, 12));
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              (Event{ExecError, 0, 0, "main.xml", "Could not set start command, command index is not in program"}));
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IPORun, StartAtASubProgramMakesItEndTheRun) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo, 2);
    t.ipo.programs.push_back(Linked("sub.xml", LogicCommands(3)));
    // Index 2 exists among the sub program's three commands but not among the main program's two,
    // so picking the wrong program would fail. With ResultEndOfProgram as return index, the sub
    // program's end is the run's end, not a jump back.
    ASSERT_TRUE(t.ipo.StartAtInternal(1, 2));
    EXPECT_EQ(t.ipo.activeProgramIdx, 1);
    EXPECT_EQ(t.ipo.programs[1].returnCommandIndex, ResultEndOfProgram);
    EXPECT_EQ(t.ipo.programs[1].callerProgramIndex, 0);
}

TEST_F(IPORun, DeleteAllEmptiesTheInterpreter) {
    TestInterpreter t(IPO::Main);
    Load(t.ipo);
    ASSERT_TRUE(t.ipo.Start());
    t.ipo.DeleteAll();
    EXPECT_FALSE(t.ipo.running);
    EXPECT_TRUE(t.ipo.programs.empty());
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:    Deleting All Programs"));
}

TEST_F(IPORun, OffsetsAreSharedWithCommandsAndLogged) {
    TestInterpreter t(IPO::Main);
    std::array<float, 9> const joints{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::array<float, 6> const cart{10, 20, 30, 40, 50, 60};
    // Taken before the offsets change and not fetched again, so new values can reach it only
    // through shared storage. The last elements are checked because a shortened copy would miss
    // them.
    ProgramOffsets const seen = t.ipo.SharedOffsets(); // what a motion command holds
    t.ipo.OffsetSet(joints, cart);
    EXPECT_FLOAT_EQ(seen.Current().joint[8], 9.0f);
    EXPECT_FLOAT_EQ(seen.Current().cartesian[5], 60.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO: Offset defined: joint 1.0 2.0 3.0   4.0 5.0 6.0   7.0 8.0 9.0   "
                                              "cart 10.0 20.0 30.0   40.0 50.0 60.0 "));
    t.ipo.OffsetReset();
    EXPECT_FLOAT_EQ(seen.Current().joint[8], 0.0f);
    EXPECT_FLOAT_EQ(seen.Current().cartesian[5], 0.0f);
}

TEST_F(IPORun, AStopWaitsOnlyForACycleStepInProgress) {
    TestInterpreter t(IPO::Main);
    std::vector<std::chrono::milliseconds> waits;
    // Records each wait instead of sleeping, so an empty list means that Stop did not wait.
    t.ipo.sleepFor = [&waits](std::chrono::milliseconds time) { waits.push_back(time); };
    Load(t.ipo);

    // From another thread, while the cycle is between its steps.
    ASSERT_TRUE(t.ipo.Start());
    t.ipo.MarkCycleThread(); // this thread runs the control cycle now
    EventRecorder::Clear();
    std::thread([&t] { t.ipo.Stop(IPO::USER, ""); }).join();
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(EventRecorder::Take(), (std::vector<Event>{{ExecEnd, 0, 0, "main.xml", "USER"}}));

    // On the cycle, as after an error in a cycle step, a stop returns at once
    // and the program may be started again right away.
    ASSERT_TRUE(t.ipo.Start());
    t.ipo.Stop(IPO::ERROR, "Kinematic error");
    EXPECT_TRUE(waits.empty());
    bool started = false;
    std::thread([&] { started = t.ipo.Start(); }).join();
    EXPECT_TRUE(started);
}

// A flag one thread sets and another waits for, at most five seconds.
class Signal {
public:
    // The flag changes under the mutex, so a waiter that has just checked it and is about to sleep
    // cannot miss the notification. Nothing resets it: later waits return at once.
    void Set() {
        std::lock_guard lock(m_Mutex);
        m_Set = true;
        m_Changed.notify_all();
    }
    // Returns false when the five seconds run out; callers that ignore the result go on then, so a
    // missing Set does not block for ever.
    bool Wait() {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_Set; });
    }
    bool IsSet() {
        std::lock_guard lock(m_Mutex);
        return m_Set;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Set{false};
};

// A stop from another thread while the control cycle is inside a step of the
// program. The program's first command holds the step until the stop waits.
class IPOStopConcurrency : public IPORun {
protected:
    IPOStopConcurrency() {
        commands = LogicCommands(3, false);
        first = static_cast<TestLogic*>(commands[0].get());
        t.ipo.programs.push_back(Linked("main.xml", commands));
    }
    // A failed ASSERT leaves a test before its own join, and destroying a joinable thread ends the
    // process. The thread also uses t, so it must end first.
    ~IPOStopConcurrency() override {
        if (cycle.joinable()) {
            cycle.join();
        }
    }
    // Runs one cycle step on a thread of its own.
    void StartCycleStep() {
        cycle = std::thread([this] {
            DataTypes::RobotState state;
            t.ipo.GetNextPosition(10, 100.0f, &state);
        });
    }

    TestInterpreter t{IPO::Main};
    std::vector<std::shared_ptr<Command>> commands;
    TestLogic* first{nullptr};
    std::thread cycle;
};

TEST_F(IPOStopConcurrency, TheCyclesStepPausesWhileTheStopWaitsForIt) {
    // Order of the handshake: the step enters evaluate and sets inStep, Stop begins to wait and
    // calls sleepFor, which tries a start and sets stopWaits, the step pauses and sets
    // pausedInStep, sleepFor returns, and Stop finishes after the step.
    Signal inStep;
    Signal stopWaits;
    Signal pausedInStep;
    first->evaluate = [&](TestLogic& self, DataTypes::RobotState*) {
        inStep.Set();
        stopWaits.Wait();
        // The step pauses of its own, as a step-by-step run or an error does.
        t.ipo.Pause(IPO::PROGRAM);
        pausedInStep.Set();
        // Moving on to the successor would overwrite a position that Stop had reset too early; the
        // index of -1 expected below depends on this.
        return self.m_Successor[0];
    };
    bool pauseSeen = false;
    bool startedMeanwhile = true;
    t.ipo.sleepFor = [&](std::chrono::milliseconds) {
        if (!stopWaits.IsSet()) {
            // A start while the stop is under way is refused.
            std::thread([&] { startedMeanwhile = t.ipo.Start(); }).join();
            stopWaits.Set();
        }
        // Blocks inside Stop. If Stop kept a lock that Pause needs while it waits, the pause could
        // not end, this wait would time out and pauseSeen would stay false.
        pauseSeen = pausedInStep.Wait();
    };
    ASSERT_TRUE(t.ipo.Start());
    EventRecorder::Clear();
    StartCycleStep();
    ASSERT_TRUE(inStep.Wait());

    t.ipo.Stop(IPO::USER, "");
    cycle.join();
    // The step could pause while the stop waited, and the stop reset the
    // position only after the step had moved on.
    EXPECT_TRUE(pauseSeen);
    EXPECT_FALSE(startedMeanwhile);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), -1);
    // The stop's event comes first; the program counted as stopped, so the
    // step's pause reported nothing.
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Event{ExecEnd, 0, 0, "main.xml", "USER"}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](Event const& e) { return e.type == ExecPause; }), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "IPO: Cannot start while stopping!"));
}

TEST_F(IPOStopConcurrency, AStopWaitsAtMostFiftyMillisecondsOfTheClockForAStepThatDoesNotEnd) {
    Signal inStep;
    Signal release;
    first->evaluate = [&](TestLogic&, DataTypes::RobotState*) {
        inStep.Set();
        release.Wait();
        return ResultSameCommand;
    };
    std::chrono::milliseconds slept{0};
    t.ipo.sleepFor = [&](std::chrono::milliseconds time) {
        // Sleeping costs no real time: the test's clock moves on by the amount asked for, so the
        // limit is reached after 50 milliseconds of requested sleep, however divided.
        slept += time;
        t.now += time;
    };
    ASSERT_TRUE(t.ipo.Start());
    StartCycleStep();
    ASSERT_TRUE(inStep.Wait());

    t.ipo.Stop(IPO::USER, "");
    EXPECT_EQ(slept, std::chrono::milliseconds(50));
    // The step is still held here, so the stop went through without it. The repeated check after
    // the join shows that its late end changes nothing.
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "IPO: Stopping while a control cycle step still runs"));
    release.Set();
    cycle.join();
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

TEST(IPOStopConcurrencyStep, AStepThatBeginsDuringAStopLeavesTheProgramAlone) {
    // The logic interpreter walks its program without looking at the run
    // state; the main interpreter looks.
    for (IPO::IpoType type : {IPO::Main, IPO::Logic}) {
        SCOPED_TRACE(type);
        TestInterpreter t(type);
        auto commands = LogicCommands(3, false);
        auto* first = static_cast<TestLogic*>(commands[0].get());
        t.ipo.programs.push_back(Linked("main.xml", commands));
        Signal inStep;
        Signal release;
        Signal twoSteps;
        first->evaluate = [&](TestLogic& self, DataTypes::RobotState*) {
            inStep.Set();
            release.Wait();
            return self.m_Successor[0];
        };
        // Lets the first step finish, then holds the stop until the cycle has made its second
        // step, which therefore begins while the stop is under way.
        t.ipo.sleepFor = [&](std::chrono::milliseconds) {
            release.Set();
            twoSteps.Wait();
        };
        ASSERT_TRUE(t.ipo.Start());
        int secondResult = -1;
        // The robot master saw the program running before the stop ended the
        // run, and steps it once more.
        std::thread cycle([&] {
            DataTypes::RobotState state;
            t.ipo.GetNextPosition(10, 100.0f, &state);
            secondResult = t.ipo.GetNextPosition(10, 100.0f, &state);
            twoSteps.Set();
        });
        // EXPECT instead of ASSERT, as returning here would destroy a joinable thread and end the
        // process.
        EXPECT_TRUE(inStep.Wait());

        t.ipo.Stop(IPO::USER, "");
        cycle.join();
        // The start value -1 matches neither type, so a step that never ran is noticed. The first
        // step moved on to the second command; the later step must not evaluate it, whichever of
        // the two results it returns.
        EXPECT_EQ(secondResult, type == IPO::Logic ? 0 : 1);
        EXPECT_EQ(first->evaluations, 1);
        EXPECT_EQ(static_cast<TestLogic*>(commands[1].get())->evaluations, 0);
        EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    }
}

} // namespace
} // namespace Tarvik::Programs
