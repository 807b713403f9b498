// Referencing all joints in the control cycle: the project's sequence with
// its delays, joints that are not ready, the event-driven mode with its
// conditions, and the state machine that runs the referencing program.

#include "motion/tests/ReferencingTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::IPO;
using State = ReferencingWithProgram::State;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Test::ReferencingRobot;

// Fills all nine slots of the project's sequence: positions past the given lists get joint -1 and
// delay 0, so {1, 0, -1} leaves slots 2 to 8 at -1. Call it after the ReferencingRobot is built,
// because the robot's settings guard clears the sequence on construction; the same guard puts the
// project's values back at the end.
void SetSequence(std::vector<int> const& joints, std::vector<int> const& delays) {
    StateSingleton& s = StateSingleton::m_Instance;
    for (int i = 0; i < 9; ++i) {
        s.JointToRef[i] = i < static_cast<int>(joints.size()) ? joints[i] : -1;
        s.RefDelay[i] = i < static_cast<int>(delays.size()) ? delays[i] : 0;
    }
}

// The fourth slot holds joint -1, which ends the sequence, yet its delay still counts. With 3 s
// the run ends 3 s after joint 2 started; with 0 it ends 4 ms after.
struct SequenceEndCase {
    int fourthDelay;                        // s
    std::chrono::milliseconds endAfterLast; // after joint 2 started
};

class ReferenceAllSequence : public ::testing::TestWithParam<SequenceEndCase> {};

TEST_P(ReferenceAllSequence, StartsTheJointsAfterTheirDelaysAndEnds) {
    ReferencingRobot r;
    SetSequence({0, 1, 2, -1}, {0, 2, 2, GetParam().fourthDelay});
    // The recording protocol completes each joint at once here, so the times measured below come
    // from the delays alone and not from the length of a referencing run.
    r.robot->ReferenceAllJoints(false);
    ASSERT_TRUE(r.robot->referenceAllRunning);
    // The reset happens inside the call, before the first cycle. It clears the referenced flag of
    // every axis, so a joint referenced earlier does not count for this run.
    EXPECT_EQ(r.protocol->referenceResets, 1);

    // TickUntil returns the clock value the successful cycle ran with. The limit of 1 demands that
    // joint 0, with delay 0, starts in the very first cycle.
    auto const t0 = r.TickUntil([&] { return r.protocol->started.size() == 1; }, 1);
    auto const t1 = r.TickUntil([&] { return r.protocol->started.size() == 2; });
    auto const t2 = r.TickUntil([&] { return r.protocol->started.size() == 3; });
    EXPECT_EQ(r.protocol->started, (std::vector<int>{0, 1, 2}));
    // An exact comparison is possible because the clock is the test's own and moves by one cycle
    // time per tick, whatever the real running time.
    EXPECT_EQ(t1 - t0, seconds(2));
    EXPECT_EQ(t2 - t1, seconds(2));
    EXPECT_TRUE(r.robot->referenceAllRunning);

    auto const end = r.TickUntil([&] { return !r.robot->referenceAllRunning; });
    EXPECT_EQ(end - t2, GetParam().endAfterLast);
    // The step is back at the first slot, so another run begins with the first joint again.
    EXPECT_EQ(r.robot->refSequenceStep, 0);
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "Referencing joint 1"));
}

INSTANTIATE_TEST_SUITE_P(Delays, ReferenceAllSequence,
                         ::testing::Values(SequenceEndCase{0, milliseconds(4)}, SequenceEndCase{3, seconds(3)}));

TEST(ReferenceAllSequenceJoints, ANotReadyJointStartsAfterTenMoreTriesAndBrakeHoldsTheSequence) {
    ReferencingRobot r;
    SetSequence({1, 0, -1}, {0, 0, 0});
    r.robot->ReferenceAllJoints(false);
    // Joint 1's module reports its motor not enabled.
    r.protocol->GetAxis(1)->SetState(std::make_shared<Hardware::Status::HardwareStateSimulation>(
        Hardware::HardwareProtocolSimulation::StateMotorNotEnabled));

    // Each of these ten cycles finds the joint not ready and only counts a try. The eleventh cycle
    // starts it in spite of its error code.
    r.Tick(10);
    EXPECT_TRUE(r.protocol->started.empty());
    EXPECT_EQ(r.robot->refRetryCounter, 10);
    r.Tick();
    EXPECT_EQ(r.protocol->started, (std::vector<int>{1}));
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "Referencing joint 1 despite error code 0x4"));
    // The counter is cleared with the start, so the tries spent on joint 1 are not charged to the
    // next joint.
    EXPECT_EQ(r.robot->refRetryCounter, 0);

    // Joint 0 is ready; while the brake is applied the sequence waits.
    r.robot->brakeDOutChannel = 5;
    // A false output on the brake channel means that the brake is applied. Joint 0 has delay 0 and
    // would otherwise start in the first of the next three cycles.
    r.robot->workingState.digitalOutputs[5] = false;
    r.Tick(3);
    EXPECT_EQ(r.protocol->started.size(), 1u);
    r.robot->workingState.digitalOutputs[5] = true;
    r.Tick();
    EXPECT_EQ(r.protocol->started, (std::vector<int>{1, 0}));
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "Referencing joint 0"));
}

TEST(ReferenceAllEvents, JointsStartWhenTheirConditionIsReferenced) {
    ReferencingRobot r;
    // Started axes now stay in referencing until the test completes them, which keeps joint 0
    // unreferenced and so holds back joint 1.
    r.protocol->completeAtOnce = false;
    StateSingleton::m_Instance.UseEvents = true;
    // The index is the joint that waits and the value is the joint it waits for. The settings
    // guard has left the other entries at -1, which is no condition.
    StateSingleton::m_Instance.JointCondition[1] = 0; // joint 1 after joint 0
    StateSingleton::m_Instance.JointCondition[2] = 7; // E2: the robot has none, so met
    r.robot->ReferenceAllJoints(false);

    // Nothing during the first five periods.
    r.Tick(5);
    EXPECT_TRUE(r.protocol->started.empty());
    r.Tick();
    // With events the joints start together in the sixth cycle instead of one after the other.
    // Joint 1 is the one left out, as joint 0 is started but not yet referenced.
    EXPECT_EQ(r.protocol->started, (std::vector<int>{0, 2, 3, 4, 5}));

    r.Tick(3);
    EXPECT_EQ(r.protocol->started.size(), 5u); // started ones are not started again
    r.protocol->Complete(0);
    r.Tick();
    EXPECT_EQ(r.protocol->started, (std::vector<int>{0, 2, 3, 4, 5, 1}));
    EXPECT_TRUE(r.robot->referenceAllRunning);

    // Completes joint 1 along with the rest. The run ends only when the started joints are
    // referenced, not when the last one has been started.
    r.protocol->ReferenceAll();
    r.Tick();
    EXPECT_FALSE(r.robot->referenceAllRunning);
    // Every entry is expected to be 1 once the run has ended, although all six joints were started
    // during it.
    for (int pending : r.robot->refPendingJoints) {
        EXPECT_EQ(pending, 1);
    }
}

TEST(ReferenceAllEvents, ExternalAxesOfAFourAxisRobotAreTheirOwnModules) {
    ReferencingRobot r(4);
    Hardware::ExternalAxis e1;
    e1.canId = 0x70;
    r.protocol->AddExternalJoint(e1, -1);
    r.protocol->AddTool(Hardware::DeviceID(0x80), 1.0f, 0.0f, -1);
    r.protocol->AddTool(Hardware::DeviceID(0x90), 1.0f, 0.0f, -1);
    // The external axis and the tool axes were added after the constructor had enabled the motors,
    // so enabling is repeated to cover them.
    r.protocol->EnableMotors(true);
    ASSERT_EQ(r.protocol->GetAllAxisCount(), 7u); // A1-A4, E1, two tool axes
    r.protocol->completeAtOnce = false;
    StateSingleton::m_Instance.UseEvents = true;
    // Conditions are indexed by joint number, where E1 is 6 even on a robot with four axes. The
    // recorded starts are global axis indices, where E1 follows A1 to A4 and so is 4.
    StateSingleton::m_Instance.JointCondition[6] = 0; // E1 after A1
    r.robot->ReferenceAllJoints(false);

    r.Tick(6);
    EXPECT_EQ(r.protocol->started, (std::vector<int>{0, 1, 2, 3}));
    r.protocol->Complete(0);
    r.Tick();
    // E1 is global axis 4, not the tool axis at index 6.
    EXPECT_EQ(r.protocol->started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "Referencing joint 6"));

    // Completes indices 0 to 4 and leaves out the tool axes at 5 and 6. The run has to end without
    // them.
    for (unsigned i = 0; i < 5; ++i) {
        r.protocol->Complete(i);
    }
    r.Tick();
    EXPECT_FALSE(r.robot->referenceAllRunning);
    // Without completeAtOnce a started axis stays in referencing until it is completed. False here
    // therefore shows that the tool axis was not started at all.
    EXPECT_FALSE(r.protocol->GetAxis(5)->referencing);
    EXPECT_FALSE(r.protocol->GetAxis(6)->referencing);
}

TEST(ReferenceAllSequenceJoints, JointNumbersNameTheirModules) {
    ReferencingRobot r(6);
    Hardware::ExternalAxis axis;
    axis.canId = 0x70;
    r.protocol->AddExternalJoint(axis, -1);
    axis.canId = 0x71;
    r.protocol->AddExternalJoint(axis, -1);
    r.protocol->AddTool(Hardware::DeviceID(0x80), 1.0f, 0.0f, -1);
    r.protocol->EnableMotors(true);

    r.robot->ReferenceJoint(7);
    r.robot->ReferenceJoint(8); // no E3: nothing
    r.robot->ReferenceJoint(Kinematic::AxisTool, 0);
    r.robot->ReferenceJoint(Kinematic::AxisTool, 1); // no second tool axis
    r.robot->ReferenceJoint(9);
    // No tick is needed, the call itself starts the axis. These are global indices: A1 to A6 are 0
    // to 5, E1 is 6, E2 is 7 and the tool axis is 8. The 8 therefore comes from the AxisTool call
    // and not from joint number 8, which would be E3.
    EXPECT_EQ(r.protocol->started, (std::vector<int>{7, 8}));
    EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), "Ref Joint E2"), r.messages.end());
    EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), "Ref Joint T1"), r.messages.end());
    EXPECT_TRUE(r.logs.Contains(LogLevel::WARN, "Tried referencing but joint index 9 is out of range"));
}

TEST(ReferenceAllSequenceJoints, HandsOverToTheReferencingProgramOnlyWhenAskedTo) {
    struct Case {
        bool withProgram;
        bool runAfter;
        bool handsOver;
    };
    // The hand-over needs both the request in the call and the setting stored with the program;
    // either one alone leaves the machine idle.
    for (Case const c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        ReferencingRobot r;
        r.robot->SetReferencingProgram("ref.xml", c.runAfter);
        // A sequence that begins with -1 has nothing to reference and ends in the first cycle,
        // which is when the hand-over is decided.
        SetSequence({-1}, {0});
        r.robot->ReferenceAllJoints(c.withProgram);
        r.Tick();
        EXPECT_FALSE(r.robot->referenceAllRunning);
        // The request is used up when the sequence ends, also where nothing was handed over, so it
        // cannot carry over into a later run.
        EXPECT_FALSE(r.robot->programAfterSequence);
        EXPECT_EQ(r.robot->referencingWithProgram.IsRunning(), c.handsOver) << c.withProgram << " " << c.runAfter;
    }
}

// The referencing program on a referenced robot, with the program "main.xml"
// loaded before in replay mode REPEAT.
struct ProgramRobot : ReferencingRobot {
    // The base constructor leaves every axis unreferenced, and the referencing program refuses to
    // start on such a robot, so all axes are completed here. The six joints without delays are for
    // the sequence that runs after the program. The false keeps a plain ReferenceAllJoints from
    // handing over to the program by itself.
    ProgramRobot() {
        SetSequence({0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0});
        protocol->ReferenceAll();
        robot->SetReferencingProgram("ref.xml", false);
        LoadRunnable("main.xml");
        robot->ipo.replayMode = IPO::REPEAT;
        Tick();
    }
    ReferencingWithProgram& machine() { return robot->referencingWithProgram; }
    // Compares the whole message including its prefix, so the text must be the exact reason and
    // not a part of it.
    bool HasError(std::string const& text) const {
        return std::find(errors.begin(), errors.end(), "Error while referencing with program: " + text) != errors.end();
    }
    // Started, the referencing program runs.
    void StartProgram() {
        // One cycle leads from Start to a running program only because the support class runs the
        // loader in place. A test that queues the loader jobs has to start the machine itself. A
        // failed ASSERT leaves this method but not the calling test.
        robot->ReferenceAllWithProgram();
        ASSERT_EQ(machine().GetState(), State::Start);
        Tick();
        ASSERT_EQ(machine().GetState(), State::RunProgram);
        ASSERT_TRUE(robot->ipo.running);
        ASSERT_EQ(robot->ipo.GetMainProgramFile(), "ref.xml");
        // The run puts its own mode on the interpreter. The operator's REPEAT is kept by the
        // machine until the program is handed back.
        ASSERT_EQ(robot->ipo.replayMode, IPO::SINGLE);
    }
    void ExpectPreviousProgramBack() {
        // The previous program comes back through a load on a thread of its own.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline is on the real clock, since the test clock stands still here. No cycle runs
        // in this loop, so the caller must already have ticked the machine to its end.
        while (robot->ipo.IsProgramLoading() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(machine().GetState(), State::NotStarted);
        EXPECT_EQ(robot->ipo.GetMainProgramFile(), "main.xml");
        EXPECT_EQ(robot->ipo.replayMode, IPO::REPEAT);
        EXPECT_FALSE(robot->ipo.running);
    }
};

TEST(ReferencingProgram, StartIsRefusedWithItsReason) {
    struct Case {
        char const* reason;
        std::function<void(ProgramRobot&)> arrange;
    };
    Case const cases[] = {
        {"not referenced yet", [](ProgramRobot& t) { t.protocol->GetAxis(2)->referenced = false; }},
        {"referencing is in progress", [](ProgramRobot& t) { t.protocol->GetAxis(2)->referencing = true; }},
        {"no referencing program set", [](ProgramRobot& t) { t.robot->SetReferencingProgram("", false); }},
        {"motors not enabled", [](ProgramRobot& t) { t.protocol->EnableMotors(false); }},
    };
    // Each case gets a fresh robot that could start, with a single obstacle added. The refusal
    // comes from the call itself, without a cycle, and the comparison of the whole error list
    // allows exactly one message.
    for (Case const& c : cases) {
        ProgramRobot t;
        c.arrange(t);
        t.robot->ReferenceAllWithProgram();
        EXPECT_FALSE(t.machine().IsRunning()) << c.reason;
        EXPECT_TRUE(t.logs.Contains(LogLevel::ERROR, std::string("Referencing program: Could not start: ") + c.reason));
        EXPECT_EQ(t.errors, std::vector<std::string>{std::string("Could not start referencing program: ") + c.reason});
    }
    ProgramRobot t;
    t.StartProgram();
    // A second start is refused without disturbing the first run, which stays in its state.
    t.robot->ReferenceAllWithProgram();
    EXPECT_TRUE(
        t.logs.Contains(LogLevel::ERROR, "Referencing program: Could not start: the process is already running"));
    EXPECT_EQ(t.machine().GetState(), State::RunProgram);
}

TEST(ReferencingProgram, ProgramEndReferencesAllAndRestoresThePreviousProgram) {
    ProgramRobot r;
    r.StartProgram();
    // The idle command does not end by itself, so the machine stays in this state until the test
    // stops the program.
    r.Tick(20);
    EXPECT_EQ(r.machine().GetState(), State::RunProgram);

    r.robot->ipo.Stop(IPO::PLAN, ""); // the program ends
    r.Tick();
    ASSERT_EQ(r.machine().GetState(), State::ReferenceAll);
    EXPECT_TRUE(r.robot->referenceAllRunning);
    // Tick moves the clock on after the cycle, so the cycle that entered the state ran one cycle
    // time before now.
    auto const enteredAt = r.robot.now - milliseconds(r.robot->cycleTimeMs);
    EXPECT_FALSE(r.protocol->IsReferenced());

    // The sequence references one joint per cycle; the machine waits 0.5 s.
    auto const finished = r.TickUntil([&] { return !r.machine().IsRunning(); });
    // Six joints at one per cycle are done long before 0.5 s, so the wait decides the length. The
    // state is left in the first cycle with more than 500 ms elapsed: with 4 ms cycles, 125 cycles
    // give exactly 500 and are too few, 126 give 504.
    EXPECT_GT(finished - enteredAt, milliseconds(500));
    EXPECT_LE(finished - enteredAt, milliseconds(504));
    EXPECT_TRUE(r.protocol->IsReferenced());
    EXPECT_TRUE(r.logs.Contains(LogLevel::INFO, "Referencing program: finished"));
    r.ExpectPreviousProgramBack();
    EXPECT_TRUE(r.errors.empty());
}

// The run ends only once the operator's program is back on the interpreter;
// until then the program and mode to store are the operator's, not the
// run's. The end asks for a project write, and the saved program is
// forgotten: afterwards the interpreter's own program counts.
TEST(ReferencingProgram, EndsOnlyOnceTheOperatorsProgramIsBack) {
    ProgramRobot r;
    int writes = 0;
    r.machine().projectWriteRequest = [&] { ++writes; };
    EXPECT_EQ(r.machine().GetOperatorProgram().file, std::optional<std::string>("main.xml"));
    r.StartProgram();
    // The interpreter holds ref.xml in SINGLE at this point; the machine answers with what it
    // saved at the start.
    ReferencingWithProgram::OperatorProgram const during = r.machine().GetOperatorProgram();
    EXPECT_EQ(during.file, std::optional<std::string>("main.xml"));
    EXPECT_EQ(during.replayMode, IPO::REPEAT);
    // A mode a client sets meanwhile is the operator's.
    r.robot->ipo.replayMode = IPO::STEP;
    EXPECT_EQ(r.machine().GetOperatorProgram().replayMode, IPO::STEP);

    std::vector<std::function<void()>> jobs;
    // Replaced only after the start, so the referencing program was still loaded in place and the
    // first queued job is the reload of main.xml.
    r.machine().runLoader = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    r.robot->ipo.Stop(IPO::PLAN, ""); // the program ends
    r.TickUntil([&] { return r.logs.Contains(LogLevel::INFO, "Referencing program: finished"); });
    // The reload is held back over several cycles. The machine must keep waiting and must not
    // queue the job again in each of them.
    r.Tick(5);
    EXPECT_TRUE(r.machine().IsRunning()) << "ended before the operator's program was back";
    ASSERT_EQ(jobs.size(), 1u);
    // The referencing program is already gone and main.xml is not yet loaded. Whoever asked the
    // interpreter now would store an empty program.
    EXPECT_TRUE(r.robot->ipo.GetMainProgramFile().empty());
    EXPECT_EQ(r.machine().GetOperatorProgram().file, std::optional<std::string>("main.xml"));
    EXPECT_EQ(writes, 0);

    jobs.front()(); // the reload
    // The job only loads the program; the machine notices it and ends in its next cycle, and only
    // then asks for the project write.
    r.Tick();
    EXPECT_FALSE(r.machine().IsRunning());
    EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "main.xml");
    EXPECT_EQ(r.robot->ipo.replayMode, IPO::STEP);
    EXPECT_FALSE(r.robot->ipo.running);
    EXPECT_EQ(writes, 1);
    r.LoadRunnable("pick.xml");
    r.robot->ipo.replayMode = IPO::SINGLE;
    // Had the machine kept its saved program, this would still answer main.xml and STEP.
    ReferencingWithProgram::OperatorProgram const after = r.machine().GetOperatorProgram();
    EXPECT_EQ(after.file, std::optional<std::string>("pick.xml"));
    EXPECT_EQ(after.replayMode, IPO::SINGLE);
    EXPECT_EQ(jobs.size(), 1u);
}

// An abort while the referencing program is still being loaded: the hand-back
// waits for the load-and-start, so that the referencing program is neither
// loaded nor started after the operator's program is back.
TEST(ReferencingProgram, AnAbortDuringTheLoadHandsBackAfterIt) {
    ProgramRobot r;
    std::vector<std::function<void()>> jobs;
    // Set before the start, so the load of the referencing program is queued too. The machine
    // reaches RunProgram with that job still pending, which is why StartProgram of the fixture
    // does not fit here.
    r.machine().runLoader = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    r.robot->ReferenceAllWithProgram();
    r.Tick();
    ASSERT_EQ(r.machine().GetState(), State::RunProgram);
    ASSERT_EQ(jobs.size(), 1u);
    r.machine().Abort();
    r.Tick(3);
    EXPECT_TRUE(r.HasError("aborted"));
    EXPECT_TRUE(r.machine().IsRunning());
    // The abort is reported at once, but the hand-back is not queued yet. Run before the pending
    // load, it would have its program replaced by ref.xml afterwards.
    EXPECT_EQ(jobs.size(), 1u);

    jobs[0](); // the referencing program is loaded and started now
    // This cycle sees that the load has finished and queues the hand-back as the second job.
    r.Tick();
    ASSERT_EQ(jobs.size(), 2u);
    jobs[1]();
    r.Tick();
    EXPECT_FALSE(r.machine().IsRunning());
    EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "main.xml");
    EXPECT_EQ(r.robot->ipo.replayMode, IPO::REPEAT);
    EXPECT_FALSE(r.robot->ipo.running);
}

TEST(ReferencingProgram, FailuresDisableTheMotorsAndRestoreThePreviousProgram) {
    struct Case {
        char const* error;
        std::function<void(ProgramRobot&)> act;
    };
    // Each action disturbs a running program in its own way, and the error must name that way.
    // Clearing the interpreter counts as a failed load, because the machine then finds no program
    // in it.
    Case const cases[] = {
        {"program was stopped by user", [](ProgramRobot& t) { t.robot->StopProgram(IPO::USER); }},
        {"error during program execution", [](ProgramRobot& t) { t.robot->ipo.Stop(IPO::ERROR, ""); }},
        {"replay mode was changed", [](ProgramRobot& t) { t.robot->ipo.replayMode = IPO::REPEAT; }},
        {"aborted", [](ProgramRobot& t) { t.machine().Abort(); }},
        {"failed to load referencing program", [](ProgramRobot& t) { t.robot->ipo.DeleteAll(); }},
    };
    for (Case const& c : cases) {
        ProgramRobot r;
        r.StartProgram();
        c.act(r);
        r.Tick();
        EXPECT_TRUE(r.HasError(c.error)) << c.error;
        EXPECT_FALSE(r.protocol->IsMotorsEnabled()) << c.error;
        // The machine may still be in Error after the first cycle and then needs one more to leave
        // it; ExpectPreviousProgramBack does not tick.
        if (r.machine().GetState() == State::Error) {
            r.Tick();
        }
        r.ExpectPreviousProgramBack();
    }
}

TEST(ReferencingProgram, StepOrFastReplayDoesNotStopIt) {
    ProgramRobot r;
    r.StartProgram();
    r.robot->ipo.replayMode = IPO::STEP;
    r.Tick(3);
    r.robot->ipo.replayMode = IPO::FAST;
    r.Tick(3);
    EXPECT_EQ(r.machine().GetState(), State::RunProgram);
    EXPECT_TRUE(r.errors.empty());
}

TEST(ReferencingProgram, AReplayModeSetWhileTheProgramRunsStaysAfterIt) {
    struct Case {
        IPO::ReplayMode before; // the main program's mode when the referencing starts
        IPO::ReplayMode set;    // set by a client while the referencing program runs
        bool fails;             // REPEAT ends the referencing with an error
    };
    // The failing case starts from SINGLE on purpose. Starting from REPEAT, the mode set and the
    // mode saved would be equal, and the check at the end could not tell which one was handed
    // back.
    for (Case const c : {Case{IPO::REPEAT, IPO::STEP, false}, Case{IPO::REPEAT, IPO::FAST, false},
                         Case{IPO::SINGLE, IPO::REPEAT, true}}) {
        SCOPED_TRACE(static_cast<int>(c.set));
        ProgramRobot r;
        r.robot->ipo.replayMode = c.before;
        r.StartProgram();
        r.Tick(3);
        r.robot->ipo.replayMode = c.set;
        r.Tick();
        if (c.fails) {
            EXPECT_TRUE(r.HasError("replay mode was changed"));
        } else {
            r.robot->ipo.Stop(IPO::PLAN, ""); // the program ends
        }
        r.TickUntil([&] { return !r.machine().IsRunning(); });
        while (r.robot->ipo.IsProgramLoading()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "main.xml");
        EXPECT_EQ(r.robot->ipo.replayMode, c.set);
    }
}

// A mode the operator chooses while the referencing program runs is the one
// handed back, SINGLE included (the run's own mode); REPEAT ends the run.
TEST(ReferencingProgram, AModeTheOperatorChoosesDuringTheRunIsHandedBack) {
    struct Case {
        IPO::ReplayMode before; // the operator's mode when the referencing starts
        IPO::ReplayMode chosen; // chosen while the referencing program runs
        bool fails;
    };
    for (Case const c : {Case{IPO::REPEAT, IPO::SINGLE, false}, Case{IPO::REPEAT, IPO::STEP, false},
                         Case{IPO::STEP, IPO::SINGLE, false}, Case{IPO::SINGLE, IPO::REPEAT, true}}) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.chosen));
        ProgramRobot r;
        r.robot->ipo.replayMode = c.before;
        r.StartProgram();
        // Returns the operator's mode so far and not the run's SINGLE. The second call then
        // returns the mode just chosen. Going through the machine matters for SINGLE: the
        // interpreter is already in that mode, so a plain write of it would change nothing the
        // machine could notice.
        EXPECT_EQ(r.machine().ChooseReplayMode(c.chosen), c.before);
        EXPECT_EQ(r.machine().ChooseReplayMode(c.chosen), c.chosen);
        EXPECT_EQ(r.machine().GetOperatorProgram().replayMode, c.chosen);
        r.Tick();
        if (c.fails) {
            EXPECT_TRUE(r.HasError("replay mode was changed"));
        } else {
            EXPECT_EQ(r.machine().GetState(), State::RunProgram);
            r.robot->ipo.Stop(IPO::PLAN, ""); // the program ends
        }
        r.TickUntil([&] { return !r.machine().IsRunning(); });
        EXPECT_EQ(r.robot->ipo.GetMainProgramFile(), "main.xml");
        EXPECT_EQ(r.robot->ipo.replayMode, c.chosen);
        // With the run over, the call answers with the mode handed back.
        EXPECT_EQ(r.machine().ChooseReplayMode(c.chosen), c.chosen);
    }
}

TEST(ReferencingProgram, AFailureBeforeTheProgramLeavesTheReplayModeAlone) {
    ReferencingRobot r;
    r.robot->ipo.replayMode = IPO::REPEAT;
    r.robot->SetReferencingProgram("ref.xml", true);
    SetSequence({-1}, {0});
    // Both the stored setting and this argument are true, so the machine takes over when the empty
    // sequence ends. The axes are completed only after this call, because its reset would clear
    // their flags again.
    r.robot->ReferenceAllJoints(true);
    // The motors do not come back after the hardware's referencing.
    r.protocol->ReferenceAll();
    r.protocol->SetAxisFlags(ReferencingWithProgram::MotorNotEnabledFlag | ReferencingWithProgram::PositionLagFlag);
    // The protocol now ignores requests to enable the motors but still carries out a disable.
    r.protocol->enableWorks = false;
    ReferencingWithProgram& machine = r.robot->referencingWithProgram;
    r.TickUntil([&] { return machine.GetState() == State::Error; });
    EXPECT_TRUE(r.logs.Contains(LogLevel::ERROR, "Referencing program (state ResetLag): could not enable motors"));
    r.TickUntil([&] { return !machine.IsRunning(); });
    // The run switches the mode only when it starts its program, so a failure in ResetLag leaves
    // nothing to restore.
    EXPECT_EQ(r.robot->ipo.replayMode, IPO::REPEAT);
}

// A run that fails before its program starts leaves the program and mode
// the operator has loaded as they are: nothing is deleted or loaded again,
// also after an earlier run that reached its program and handed back another.
TEST(ReferencingProgram, AFailureBeforeTheProgramStartsLeavesTheLoadedProgramAlone) {
    struct Case {
        State state;       // where the run fails
        char const* error; // the run's error
        // Brings the referenced robot's run into the state, then fails it there.
        std::function<void(ProgramRobot&)> enter;
        std::function<void(ProgramRobot&)> fail;
    };
    // The sequence with program (no joint to reference) until the state, and two cycles in it.
    auto sequenceUntil = [](State state, std::function<void(ProgramRobot&)> arrange) {
        return [state, arrange](ProgramRobot& t) {
            t.robot->SetReferencingProgram("ref.xml", true);
            SetSequence({-1}, {0});
            t.robot->ReferenceAllJoints(true);
            if (arrange) {
                arrange(t);
            }
            t.TickUntil([&] { return t.machine().GetState() == state; }, 10);
            t.Tick(2);
        };
    };
    // Each state is held by what it waits for: axis 2 still referencing, axes not yet referenced,
    // or motors that do not come back. Start needs no holding, as the call enters it and no cycle
    // runs before the failure.
    Case const cases[] = {
        {State::WaitReferencingDone, "aborted",
         sequenceUntil(State::WaitReferencingDone,
                       [](ProgramRobot& t) { t.protocol->GetAxis(2)->referencing = true; }),
         [](ProgramRobot& t) { t.machine().Abort(); }},
        {State::WaitReferenced, "motors not enabled", sequenceUntil(State::WaitReferenced, nullptr),
         [](ProgramRobot& t) { t.protocol->SetAxisFlags(1); }},
        {State::ResetLag, "could not enable motors",
         sequenceUntil(State::ResetLag,
                       [](ProgramRobot& t) {
                           t.protocol->ReferenceAll();
                           t.protocol->SetAxisFlags(ReferencingWithProgram::MotorNotEnabledFlag |
                                                    ReferencingWithProgram::PositionLagFlag);
                           t.protocol->enableWorks = false;
                       }),
         [](ProgramRobot&) {}}, // the motors do not come within 5 s
        {State::Start, "motors not enabled", [](ProgramRobot& t) { t.robot->ReferenceAllWithProgram(); },
         [](ProgramRobot& t) { t.protocol->EnableMotors(false); }},
    };
    for (bool const earlierRun : {false, true}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(ReferencingWithProgram::StateToString(static_cast<int>(c.state)) +
                         (earlierRun ? " after an earlier run" : ""));
            ProgramRobot t;
            if (earlierRun) {
                // main.xml was handed back after the run's program.
                t.StartProgram();
                t.robot->ipo.Stop(IPO::PLAN, "");
                t.TickUntil([&] { return !t.machine().IsRunning(); });
                t.ExpectPreviousProgramBack();
            }
            // Differs from the main.xml of the earlier run, so a program still saved from that run
            // would show up as the wrong file.
            t.LoadRunnable("pick.xml");
            t.robot->ipo.replayMode = IPO::STEP;
            // The file name alone would not reveal a reload of the same program. A reload builds
            // new command objects, so the address of the first one identifies the loaded instance.
            Programs::Command const* const loaded = t.robot->ipo.programs.front().commands.front().get();
            auto deletions = [&] {
                auto const& entries = t.logs.Fetch();
                return std::count_if(entries.begin(), entries.end(), [](Tarvik::Test::LogCapture::Entry const& e) {
                    return e.message == "IPO:    Deleting All Programs";
                });
            };
            // Only the difference counts, since programs loaded before the run may have left the
            // same log line.
            auto const deletionsBefore = deletions();
            c.enter(t);
            ASSERT_EQ(t.machine().GetState(), c.state);
            c.fail(t);
            t.TickUntil([&] { return !t.machine().IsRunning(); });
            // Gives a late deletion or load the chance to happen before the checks.
            t.Tick(3);
            EXPECT_TRUE(t.HasError(c.error));
            EXPECT_FALSE(t.protocol->IsMotorsEnabled());
            EXPECT_EQ(t.robot->ipo.GetMainProgramFile(), "pick.xml");
            EXPECT_EQ(t.robot->ipo.replayMode, IPO::STEP);
            ASSERT_FALSE(t.robot->ipo.programs.empty());
            EXPECT_EQ(t.robot->ipo.programs.front().commands.front().get(), loaded) << "pick.xml was loaded again";
            EXPECT_EQ(deletions(), deletionsBefore);
        }
    }
}

// The parameter says whether the protocol carries out the machine's request to enable the motors.
class ReferencingProgramLag : public ::testing::TestWithParam<bool> {};

TEST_P(ReferencingProgramLag, ResetsAndEnablesThenWaitsBeforeTheProgram) {
    bool const enableWorks = GetParam();
    ReferencingRobot r;
    r.robot->SetReferencingProgram("ref.xml", true);
    SetSequence({-1}, {0});
    r.robot->ReferenceAllJoints(true);
    // After the hardware's referencing the motors are off with a position lag.
    r.protocol->ReferenceAll();
    r.protocol->SetAxisFlags(ReferencingWithProgram::MotorNotEnabledFlag | ReferencingWithProgram::PositionLagFlag);
    r.protocol->enableWorks = enableWorks;
    ReferencingWithProgram& machine = r.robot->referencingWithProgram;
    // The empty sequence and the states before ResetLag may take three cycles at most; the axes
    // are already referenced, so none of them has anything to wait for.
    auto const entered = r.TickUntil([&] { return machine.GetState() == State::ResetLag; }, 3);
    auto const left = r.TickUntil([&] { return machine.GetState() != State::ResetLag; });
    if (enableWorks) {
        EXPECT_EQ(machine.GetState(), State::RunProgram);
        // Even when enabling works, the program starts only after more than 2.5 s in the state.
        // With 4 ms cycles, 625 cycles give exactly 2500 ms and are too few, 626 give 2504.
        EXPECT_EQ(left - entered, milliseconds(2504));
        EXPECT_TRUE(r.robot->ipo.running);
    } else {
        EXPECT_EQ(machine.GetState(), State::Error);
        // The same rule at the limit of 5 s: the first cycle past it, at 5004 ms, gives up.
        EXPECT_EQ(left - entered, milliseconds(5004));
        EXPECT_TRUE(r.logs.Contains(LogLevel::ERROR, "Referencing program (state ResetLag): could not enable motors"));
    }
}

INSTANTIATE_TEST_SUITE_P(Enable, ReferencingProgramLag, ::testing::Bool());

} // namespace
} // namespace Tarvik
