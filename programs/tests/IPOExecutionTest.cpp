/*
 * Drives the interpreter cycle by cycle and checks which command it evaluates, when it pauses,
 * repeats or stops, and which events and log lines it emits. The tests put linked programs
 * straight into the interpreter, start it and call GetNextPosition, mostly through Step. Logic
 * commands count their evaluations and can be given a lambda that decides their result, so a test
 * can script waits, calls, stops and failures. EventRecorder gathers the events, and tests that
 * compare exact lists clear it after Start. The last tests add a path generator with a kinematic
 * model to check look-ahead and path time.
 */
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "kinematics/RobotKinematicCartesian.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using Test::Event;
using Test::EventRecorder;
using Test::Linked;
using Test::LogicCommands;
using Test::TestInterpreter;
using Test::TestLogic;

// Milliseconds that one cycle advances; the path time test derives its expected microseconds from
// this value.
constexpr int CycleMs = 10;

class IPOExecution : public ::testing::Test {
protected:
    // Runs one control cycle at 100 percent override and passes on the interpreter's result. The
    // fixture's state is reused, so it carries over from one step to the next.
    int Step(TestInterpreter& t) { return t.ipo.GetNextPosition(CycleMs, 100.0f, &state); }
    // The cast is unchecked: use it only for commands of program 0 that are TestLogic objects.
    static int Evaluations(IPO const& ipo, int index) {
        return static_cast<TestLogic*>(ipo.programs[0].commands[static_cast<std::size_t>(index)].get())->evaluations;
    }

    DataTypes::RobotState state;
    Tarvik::Test::LogCapture logs;
};

TEST_F(IPOExecution, TenCombinableLogicCommandsRunPerCycle) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    // Twelve commands exceed the ten of one cycle: the first step evaluates indices 0 to 9 and
    // stops before 10, the second evaluates 10 and 11 and reaches the end.
    t.ipo.programs.push_back(Linked("main.xml", LogicCommands(12)));
    ASSERT_TRUE(t.ipo.Start());
    EXPECT_EQ(Step(t), 1);
    EXPECT_EQ(Evaluations(t.ipo, 9), 1);
    EXPECT_EQ(Evaluations(t.ipo, 10), 0);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 10);
    Step(t);
    EXPECT_EQ(Evaluations(t.ipo, 11), 1);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);

    std::vector<Event> events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    // The end by plan belongs to no command, hence the index -1.
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "main.xml", "PLAN"}));
    EXPECT_EQ(t.ipo.lastStopReason, IPO::PLAN);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO: Program done"));
    // Each new command is acknowledged once: 0 at the start, then 1 to 11.
    long acks = std::count_if(events.begin(), events.end(), [](Event const& e) { return e.type == ExecAck; });
    EXPECT_EQ(acks, 12);
}

TEST_F(IPOExecution, ANonCombinableCommandEndsTheCycleAndARepeatedCommandWaits) {
    TestInterpreter t(IPO::Main);
    auto commands = LogicCommands(3);
    // Being non-combinable, command 0 ends the first cycle, although the command after it could
    // have been combined.
    commands[0] = std::make_shared<TestLogic>(false);
    auto wait = std::make_shared<TestLogic>(true);
    // Counts down to the moment the command gives way: the first evaluation leaves 1 and asks for
    // the same command, the second leaves 0 and returns the successor. The lambda holds a
    // reference, so the variable must outlive the steps.
    int remaining = 2;
    wait->evaluate = [&remaining](TestLogic& self, DataTypes::RobotState*) {
        return --remaining > 0 ? ResultSameCommand : self.m_Successor[0];
    };
    commands[1] = wait;
    t.ipo.programs.push_back(Linked("main.xml", commands));
    ASSERT_TRUE(t.ipo.Start());
    Step(t);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 1);
    Step(t); // -1 is evaluated again in the same cycle
    EXPECT_EQ(wait->evaluations, 2);
    EXPECT_EQ(Evaluations(t.ipo, 2), 1);
}

TEST_F(IPOExecution, StepModePausesAtEveryNewCommand) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::STEP;
    t.ipo.programs.push_back(Linked("main.xml", LogicCommands(3)));
    ASSERT_TRUE(t.ipo.Start());
    // Drops the events of the start, so that the list below holds just those of the single step.
    EventRecorder::Clear();
    Step(t);
    EXPECT_EQ(Evaluations(t.ipo, 1), 0);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::PAUSED);
    // Command 0 has run and its result already selects command 1, so the pause comes before
    // command 1 is evaluated. The pause event precedes the acknowledgement, and both name the new
    // command.
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 1);
    std::vector<Event> const expected{{ExecPause, 1, 0, "main.xml", ""}, {ExecAck, 1, 0, "main.xml", ""}};
    EXPECT_EQ(EventRecorder::Take(), expected);
}

// The interpreter whose pause event changes its replay mode, as a client's
// command arriving while the cycle handles the result does.
IPO* g_ModeChangedOnPause = nullptr;
// Records the event first and then changes the mode from inside the callback, so the change falls
// in the middle of the cycle's handling of the result. The interpreter comes from the global
// because the callback's parameters do not include it.
void ChangeModeOnPause(ProgramEvent type, int command, int program, std::string const& file, std::string const& text) {
    EventRecorder::Record(type, command, program, file, text);
    if (type == ExecPause && g_ModeChangedOnPause != nullptr) {
        g_ModeChangedOnPause->replayMode = IPO::SINGLE;
    }
}

TEST_F(IPOExecution, AModeChangedWhileTheStepPausesCountsFromTheNextResult) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::STEP;
    t.ipo.programs.push_back(Linked("main.xml", LogicCommands(3)));
    t.ipo.eventCallback = ChangeModeOnPause;
    g_ModeChangedOnPause = &t.ipo;
    ASSERT_TRUE(t.ipo.Start());
    Step(t);
    // The pointer refers to a local of this test, so it is cleared once the step that needs it is
    // over.
    g_ModeChangedOnPause = nullptr;
    // Paused at the next command, which the paused program has not evaluated.
    EXPECT_EQ(t.ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 1);
    EXPECT_EQ(Evaluations(t.ipo, 1), 0);
    EXPECT_EQ(Evaluations(t.ipo, 2), 0);
    // Resumed, it runs to its end in the mode set meanwhile.
    ASSERT_TRUE(t.ipo.Start());
    // Commands 1 and 2 are combinable, so one step evaluates both and then ends the program, as
    // SINGLE does not repeat it.
    Step(t);
    EXPECT_EQ(Evaluations(t.ipo, 1), 1);
    EXPECT_EQ(Evaluations(t.ipo, 2), 1);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IPOExecution, RepeatedRunsStartAtLeastHalfASecondApart) {
    struct Case {
        int runMs;
        int delayMs;
    };
    // The delay is what is left of 500 ms after the run: 500 - 120 = 380, and nothing after 600
    // ms.
    for (Case c : {Case{120, 380}, Case{600, 0}}) {
        SCOPED_TRACE(c.runMs);
        TestInterpreter t(IPO::Main);
        t.ipo.programs.push_back(Linked("main.xml", LogicCommands(1, false)));
        ASSERT_TRUE(t.ipo.Start());
        // Moves the test's own clock between start and end of the run, which gives an exact
        // duration without real waiting.
        t.now += std::chrono::milliseconds(c.runMs);
        EXPECT_EQ(Step(t), 1);
        EXPECT_TRUE(t.ipo.running);
        EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 0);
        EXPECT_EQ(t.ipo.restartDelay, c.delayMs);
        EXPECT_EQ(t.ipo.GetLastProgramDuration(), std::chrono::milliseconds(c.runMs));
        if (c.delayMs > 0) {
            // A result of 0 and the unchanged evaluation count show that the restarted program has
            // not yet run its command again.
            EXPECT_EQ(Step(t), 0); // waits out the delay
            EXPECT_EQ(Evaluations(t.ipo, 0), 1);
        }
    }
}

TEST_F(IPOExecution, SubProgramsAreEnteredAndLeft) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    // Non-combinable commands end their cycle, so each step below moves on by exactly one command.
    auto main = LogicCommands(3, false);
    auto call = std::make_shared<TestLogic>(false);
    // The argument is the index of the program to enter, here "sub.xml" at position 1.
    call->evaluate = [](TestLogic&, DataTypes::RobotState*) { return ResultCallSubProgram(1); };
    main[1] = call;
    t.ipo.programs.push_back(Linked("main.xml", main));
    t.ipo.programs.push_back(Linked("sub.xml", LogicCommands(2, false)));
    ASSERT_TRUE(t.ipo.Start());
    Step(t); // 0 -> 1
    Step(t); // the call
    EXPECT_EQ(t.ipo.activeProgramIdx, 1);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 0);
    Step(t); // sub 0 -> 1
    Step(t); // sub ends: back after the call
    EXPECT_EQ(t.ipo.activeProgramIdx, 0);
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 2);
    std::vector<Event> const events = EventRecorder::Take();
    // Acknowledgements carry the program index and its file, so entering the subprogram and
    // returning to command 2 of the caller can be told apart.
    EXPECT_NE(std::find(events.begin(), events.end(), Event{ExecAck, 0, 1, "sub.xml", ""}), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), Event{ExecAck, 2, 0, "main.xml", ""}), events.end());

    // A call as the last command of its program ends the caller too.
    TestInterpreter last(IPO::Main);
    last.ipo.replayMode = IPO::SINGLE;
    // The only command of the caller is the call, so there is no command to return to: the second
    // step ends the subprogram and the main program together.
    auto tail = LogicCommands(1, false);
    static_cast<TestLogic*>(tail[0].get())->evaluate = [](TestLogic&, DataTypes::RobotState*) {
        return ResultCallSubProgram(1);
    };
    last.ipo.programs.push_back(Linked("main.xml", tail));
    last.ipo.programs.push_back(Linked("sub.xml", LogicCommands(1, false)));
    ASSERT_TRUE(last.ipo.Start());
    Step(last);
    Step(last);
    EXPECT_EQ(last.ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IPOExecution, AStopCommandEndsTheMainProgramTwiceAndTheLogicProgramQuietly) {
    for (IPO::IpoType type : {IPO::Main, IPO::Logic}) {
        TestInterpreter t(type);
        auto commands = LogicCommands(2, false);
        IPO* ipo = &t.ipo;
        // Stops the interpreter from inside its own evaluation and then returns the end of the
        // program, so the cycle still has a result to handle after the stop. For the main type
        // this adds a second end event with index -1 and leaves PLAN as the last reason; the logic
        // type reports just the stop at command 0.
        static_cast<TestLogic*>(commands[0].get())->evaluate = [ipo](TestLogic&, DataTypes::RobotState*) {
            ipo->Stop(IPO::PROGRAM, "");
            return ResultEndOfProgram;
        };
        t.ipo.programs.push_back(Linked("main.xml", commands));
        ASSERT_TRUE(t.ipo.Start());
        EventRecorder::Clear();
        Step(t);
        EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
        std::vector<Event> const events = EventRecorder::Take();
        if (type == IPO::Main) {
            std::vector<Event> const expected{{ExecEnd, 0, 0, "main.xml", "PROGRAM"},
                                              {ExecEnd, -1, 0, "main.xml", "PLAN"}};
            EXPECT_EQ(events, expected);
            EXPECT_EQ(t.ipo.lastStopReason, IPO::PLAN);
        } else {
            EXPECT_EQ(events, (std::vector<Event>{{ExecEnd, 0, 0, "main.xml", "PROGRAM"}}));
            EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Logic-IPO: Program stopped by command"));
        }
    }
}

TEST_F(IPOExecution, AFailingCommandStopsTheProgramWithItsErrorReport) {
    TestInterpreter t(IPO::Main);
    auto commands = LogicCommands(3, false);
    // The explicit return type is needed because the body has no return statement, and the lambda
    // would otherwise be deduced as void.
    static_cast<TestLogic*>(commands[1].get())->evaluate = [](TestLogic&, DataTypes::RobotState*) -> int {
        throw std::runtime_error("variable p1 not defined");
    };
    t.ipo.programs.push_back(Linked("main.xml", commands));
    ASSERT_TRUE(t.ipo.Start());
    // Passes command 0, so that the failure happens in the second step and its events stand alone
    // after the clearing.
    Step(t);
    EventRecorder::Clear();
    Step(t);
    // The text counts commands from one, so index 1 appears as "command 2", while the events carry
    // the index itself.
    std::string const text = "IPO Error in program 'main.xml', command 2 of its 3 commands: variable p1 not defined";
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, text));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "\tFailed in: TestLogic - Pre: 0 - Succ: 2 -2 -2"));
    // One failure gives two error events, first the full report and then the bare exception
    // message.
    std::vector<Event> const expected{{ExecError, 1, 0, "main.xml", text},
                                      {ExecError, 1, 0, "main.xml", "variable p1 not defined"}};
    EXPECT_EQ(EventRecorder::Take(), expected);
    EXPECT_EQ(t.ipo.lastStopReason, IPO::EXECUTION_ERROR);
    EXPECT_EQ(t.errors.stopped, std::vector<bool>{true});
}

TEST_F(IPOExecution, PathFileCommandsOfJointTypeDoNotAdvance) {
    TestInterpreter t(IPO::Main);
    // The constructor argument selects the path type: 0 gives the joint case here, 1 the cartesian
    // case in the next test.
    t.ipo.programs.push_back(Linked("main.xml", {std::make_shared<Programs::Test::TestExternal>(0)}));
    ASSERT_TRUE(t.ipo.Start());
    Step(t);
    Step(t);
    // Two steps leave the index at 0 with the program still running: the unsupported type logs an
    // error but does not stop the interpreter.
    EXPECT_EQ(t.ipo.GetCurrentCommandIdx(), 0);
    EXPECT_TRUE(t.ipo.running);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Command Type External Path Joint not implemented"));
}

TEST_F(IPOExecution, AFailingPathFileCommandIsReported) {
    TestInterpreter t(IPO::Main);
    auto external = std::make_shared<Programs::Test::TestExternal>(1);
    external->error = "point list empty";
    // The model goes into the path generator, so the generator is set up first.
    t.ipo.InitPathGen(1, 100.0f, 10.0f, 3);
    std::unique_ptr<Kinematic::RobotKinematic> kinematic = std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
    t.ipo.pathGenerator->SetKinematics(kinematic);
    t.ipo.programs.push_back(Linked("main.xml", {external}));
    ASSERT_TRUE(t.ipo.Start());
    EventRecorder::Clear();
    Step(t);
    std::string const text = "ExternalPathCartesian IPO ERROR: point list empty";
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, text));
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    // Only the first event is fixed here; the stop that follows may add others.
    EXPECT_EQ(events.front(), (Event{ExecError, 0, 0, "main.xml", text}));
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

TEST_F(IPOExecution, LookAheadFeedsBlendedMotionsAndSkipsComments) {
    struct Case {
        char const* name;
        float firstSmooth;
        int fed;
    };
    // In the blended case the motions at 0, 1 and 3 are fed and the comment at 2 is passed over,
    // so the third set point refers to command 3; the motion at 4 is not fed. Without smoothing on
    // the first motion, look-ahead ends after that one.
    for (Case c : {Case{"blended", 50.0f, 3}, Case{"first motion not blended", 0.0f, 1}}) {
        SCOPED_TRACE(c.name);
        TestInterpreter t(IPO::Main);
        t.ipo.InitPathGen(1, 100.0f, 10.0f, 3);
        std::unique_ptr<Kinematic::RobotKinematic> kinematic =
            std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
        t.ipo.pathGenerator->SetKinematics(kinematic);
        std::vector<std::shared_ptr<Command>> commands{
            std::make_shared<Programs::Test::TestJointMove>(std::array<float, 9>{10}, c.firstSmooth),
            std::make_shared<Programs::Test::TestJointMove>(std::array<float, 9>{20}, 50.0f),
            std::make_shared<Programs::Test::TestComment>(),
            std::make_shared<Programs::Test::TestJointMove>(std::array<float, 9>{30}, 50.0f),
            std::make_shared<Programs::Test::TestJointMove>(std::array<float, 9>{40}, 50.0f),
        };
        t.ipo.programs.push_back(Linked("main.xml", commands));
        ASSERT_TRUE(t.ipo.Start());
        t.ipo.PreparePath(&state);
        EXPECT_EQ(t.ipo.pathGenerator->nrOfSetPoints, c.fed);
        if (c.fed == 3) {
            EXPECT_EQ(t.ipo.pathGenerator->setPointCmdIndex[2], 3);
        }
        t.ipo.Stop(IPO::USER, "");
    }
}

TEST_F(IPOExecution, PathTimeAdvancesWithTheOverride) {
    // 10 ms at 50 % is 5000 µs of path time, at 100 % 10000.
    for (float override : {50.0f, 100.0f}) {
        TestInterpreter t(IPO::Main);
        t.ipo.InitPathGen(1, 100.0f, 10.0f, 3);
        std::unique_ptr<Kinematic::RobotKinematic> kinematic =
            std::make_unique<Kinematic::RobotKinematicCartesian1Axis>();
        t.ipo.pathGenerator->SetKinematics(kinematic);
        // Joint limits for the planner, which must be set before the move can be planned.
        float const vel[9]{90, 90, 90, 90, 90, 90, 90, 90, 90};
        float const acc[9]{500, 500, 500, 500, 500, 500, 500, 500, 500};
        float const accInc[9]{2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000};
        t.ipo.InitJointMaxValues(vel, acc, accInc, 250.0f, 1000.0f, 2944.0f, 180.0, 1000.0, 2944.0);
        auto move = std::make_shared<Programs::Test::TestJointMove>(std::array<float, 9>{100}, 0.0f);
        t.ipo.programs.push_back(Linked("main.xml", {move}));
        ASSERT_TRUE(t.ipo.Start());
        t.ipo.GetNextPosition(CycleMs, override, &state); // starts the planning
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Planning finishes outside this thread, so the test polls. The loop also ends on a
        // planning error or after 20 seconds, and the assertion below then shows the generator's
        // error text instead of hanging.
        while (!t.ipo.pathGenerator->IsPathAvailable() && !t.ipo.pathGenerator->HasPathError() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(t.ipo.pathGenerator->IsPathAvailable()) << t.ipo.pathGenerator->GetErrorText();
        t.ipo.GetNextPosition(CycleMs, override, &state);
        // The difference is the advance of this one cycle: 10 ms are 10000 µs, scaled by override
        // / 100, which equals override * 100.
        EXPECT_EQ(t.ipo.pathTime - t.ipo.pathTimePrev, static_cast<long>(override * 100.0f));
        t.ipo.Stop(IPO::USER, "");
    }
}

} // namespace
} // namespace Tarvik::Programs
