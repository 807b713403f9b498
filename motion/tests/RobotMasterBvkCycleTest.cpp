// The robot master's control cycle on a six-axis arm of the axis-module CAN
// protocol, against simulated modules on the in-memory CAN bus: set-up from
// the robot ini file, connection, enabling, referencing a joint, jogging and
// disconnecting, with every tick driven by the test.

#include "motion/RobotMaster.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "motion/tests/BvkDriveSetPoints.h"
#include "motion/tests/ReferencingTestSupport.h"
#include "motion/tests/ResumeArcProgram.h"
#include "motion/tests/RobotMasterCanCycleSupport.h"
#include "programs/tests/IPOTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Hardware::Test::BvkModulePeer;
using Test::Gate;
using Test::ResumeWhere;

// The fixture arm on the axis-module bus: six joints at the IDs 0x10 ... 0x60
// (100 counts per degree), a base module at 0x04, no waits between frames.
// The rest of the robot ini is the simulated arm's.
std::string BvkRobotIni() {
    std::string bus =
        R"(<BusConfiguration Protocol="BvkCANV2" CycleTimeMS="4" TimingMode="0" PreciseTiming="false" GapMS="0">
        <Joints NrOfJoints="6"/>
)";
    for (int i = 0; i < 6; ++i) {
        bus += "        <Joint" + std::to_string(i) + " ID=\"" + std::to_string(16 * (i + 1)) +
               "\" GearScale=\"100\" GearZero=\"0\" GearPlay=\"0\" GearPlayInc=\"0\" CurrentScale=\"1\" "
               "CurrentZero=\"0\"/>\n";
    }
    bus += R"(        <Base ID="4"/>
    </BusConfiguration>
    <Referencing Mandatory="true"/>)";
    return Test::SimulatedSixAxisIniWithBus(bus);
}

constexpr int AxisIds[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
constexpr int BaseId = 0x04;

// Two rounds of settling: the modules answer what the robot sent, then the
// robot receives those answers.
class RobotMasterBvkCycle : public Test::RobotMasterCanCycleTest<BvkModulePeer, Hardware::HardwareProtocolBvkCANV2, 2> {
protected:
    void SetUp() override {
        for (int id : AxisIds) {
            peer.AddAxis(id);
        }
        peer.AddBase(BaseId);
        root.Write("Bvk6Axis.xml", BvkRobotIni());
        ASSERT_NO_FATAL_FAILURE(InitRobot("Bvk6Axis", "Bvk6Axis.xml"));
        // The protocol's polling waits return at once.
        protocol->pollSleep = [](std::chrono::milliseconds) {};
        robot->hardwareBusy = false;
    }
};

TEST_F(RobotMasterBvkCycle, ConnectEnableReferenceJogAndDisconnectASixAxisArm) {
    ASSERT_EQ(protocol->GetRobotAxisCount(), 6u);
    EXPECT_TRUE(protocol->referencingMandatory);

    // Connect: every module is pinged and answers with its start-up message.
    protocol->Connect();
    Settle();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    for (int id : AxisIds) {
        EXPECT_GE(peer.Get(id).pings, 1) << id;
    }
    EXPECT_GE(peer.Get(BaseId).pings, 1);
    Tick(3);
    EXPECT_FALSE(protocol->IsMotorsEnabled());

    // Enable: the axes answer enabled in their cyclic replies.
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    for (int id : AxisIds) {
        EXPECT_TRUE(peer.Get(id).enabled) << id;
    }
    EXPECT_EQ(Published().kinematicState, 0);
    EXPECT_FALSE(protocol->IsReferenced());

    // Reference the first joint through the robot master.
    robot->ReferenceJoint(0);
    Settle();
    EXPECT_TRUE(peer.Get(AxisIds[0]).referenced);
    Tick(3);
    auto const first = protocol->GetRobotAxis(0);
    EXPECT_TRUE(first->referenced);
    EXPECT_FALSE(protocol->IsReferencing());
    EXPECT_FALSE(protocol->GetRobotAxis(1)->referenced);

    // Jog the first joint: each cycle sends its set-point, the module follows
    // it and the published set-point and measurement move with it.
    DataTypes::RobotState const before = Published();
    int const setPointsBefore = peer.Get(AxisIds[0]).setPoints;
    Jog(0, 50.0f); // 50 % of the jog factor 1 times 60 degrees/s
    Tick(5);
    Jog(0, 0.0f);
    Tick(7);
    DataTypes::RobotState const after = Published();
    EXPECT_GE(peer.Get(AxisIds[0]).setPoints - setPointsBefore, 12);
    // Without jog ramps in the ini the jog ramps on A1's own 300 degrees/s2:
    // 5 cycles up, 4 down, steps of 1 to 5 times a·dt².
    float const moved = after.posJointSetPoint[0] - before.posJointSetPoint[0];
    EXPECT_NEAR(moved, 25 * 300.0 * 0.004 * 0.004, 1e-3);
    // 100 counts per degree.
    EXPECT_NEAR(peer.Get(AxisIds[0]).position / 100.0, after.posJointSetPoint[0], 0.011);
    EXPECT_NEAR(after.posJointCurrent[0], after.posJointSetPoint[0], 0.011);
    for (int i = 1; i < 6; ++i) {
        EXPECT_FLOAT_EQ(after.posJointSetPoint[i], before.posJointSetPoint[i]) << i;
    }
    EXPECT_EQ(after.kinematicState, 0);

    // Disable, then disconnect: no frame reaches the modules any more.
    robot->EnableMotors(false);
    Settle();
    Tick(2);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    EXPECT_FALSE(peer.Get(AxisIds[0]).enabled);
    protocol->Disconnect();
    EXPECT_FALSE(protocol->GetConnectionStatus());
    int const setPointsAtDisconnect = peer.Get(AxisIds[0]).setPoints;
    Tick(2);
    EXPECT_EQ(peer.Get(AxisIds[0]).setPoints, setPointsAtDisconnect);
}

// Referencing all joints in the configured order over the bus: the cycle
// starts each joint's referencing on its module and the sequence ends once
// every module reports its axis referenced.
TEST_F(RobotMasterBvkCycle, ReferenceAllSequenceReferencesEveryModule) {
    Tarvik::Test::ProjectSettingsGuard settings;
    StateSingleton& s = StateSingleton::m_Instance;
    int const order[6] = {2, 0, 1, 5, 4, 3};
    for (int i = 0; i < 6; ++i) {
        s.JointToRef[i] = order[i];
        s.RefDelay[i] = 0;
    }
    protocol->Connect();
    Settle();
    Tick(3); // the drives' positions are read before the enable
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    ASSERT_FALSE(protocol->IsReferenced());

    robot->ReferenceAllJoints(false);
    ASSERT_TRUE(robot->referenceAllRunning);
    for (int i = 0; i < 2000 && robot->referenceAllRunning; ++i) {
        Tick();
    }
    ASSERT_FALSE(robot->referenceAllRunning);
    Tick(12); // the referencing state is read back every ten exchanges
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(peer.Get(AxisIds[i]).referenced) << i;
        EXPECT_TRUE(protocol->GetRobotAxis(static_cast<unsigned>(i))->referenced) << i;
    }
    EXPECT_TRUE(protocol->IsReferenced());
    EXPECT_TRUE(Published().isReferenced);
}

// The control cycle on a thread of its own, as the timer runs it, while a
// long command holds the protocol lock on another thread and a client
// changes the external axes meanwhile.
class RobotMasterBvkCycleThread : public Test::CanCycleOnThread<RobotMasterBvkCycle> {};

TEST_F(RobotMasterBvkCycleThread, TicksRunAndCountTheirSkippedExchangesWhileACommandHoldsTheProtocolLock) {
    protocol->Connect();
    Settle();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    Gate gate;
    // The alignment holds the protocol lock through its pause after each axis.
    protocol->pollSleep = [&gate](std::chrono::milliseconds) { gate.Wait(); };
    StartCycle();
    ASSERT_TRUE(RunTicks(3));
    EXPECT_EQ(protocol->skippedExchanges.load(), 0u);
    ASSERT_NO_FATAL_FAILURE(Settle());
    int const setPointsBefore = peer.Get(AxisIds[0]).setPoints;

    std::thread command([this] { protocol->AlignMotors(); });
    // Waits until the alignment holds the lock.
    for (int i = 0; i < 10000 && protocol->mutex.try_lock(); ++i) {
        protocol->mutex.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> changed{false};
    std::thread client([this, &changed] {
        Hardware::ExternalAxis axis;
        axis.number = 0;
        axis.canId = 0x70;
        axis.gearScale = 100.0;
        robot->SetExternalAxis(axis);
        changed = true;
    });

    // Every tick runs; each leaves its exchange out and counts it. The
    // request reaches one of them; the protocol's part of it waits for the
    // lock on the hardware worker.
    bool ran = true;
    for (int ticks = 0; ran && ticks < 20; ++ticks) {
        ran = RunTicks(1);
        if (robot->GetExternalAxisCount() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the client hands it over meanwhile
        }
    }
    EXPECT_TRUE(ran);
    if (!ran) {
        gate.Open(); // lets the blocked tick end, so that every thread can be joined
    }
    EXPECT_EQ(TicksDone(), 23);
    EXPECT_EQ(protocol->skippedExchanges.load(), 20u);
    EXPECT_FALSE(changed.load());
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
    EXPECT_EQ(robot->GetExternalAxisCount(), 1);

    gate.Open();
    command.join();
    client.join();
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(protocol->GetExternalAxisCount(), 1u);

    // The exchanges come back: each tick sends the set-points again.
    ASSERT_TRUE(RunTicks(5));
    StopCycle();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(protocol->skippedExchanges.load(), 20u);
    EXPECT_EQ(peer.Get(AxisIds[0]).setPoints - setPointsBefore, 5);
}


// The drives stand away from the project's home when the controller starts,
// and a disabled drive stays where it is (or where it coasts). Whatever the
// user does around enabling, resetting, a drive error or a bus loss, no
// set-point a drive takes steps further than one cycle of its joint's
// velocity limit from where it stands, and the log says what happened.
struct DriveSequence {
    char const* name;
    void (*run)(class RobotMasterBvkDrives& test);
    std::vector<char const*> logged; // lines the robot master logs on the way
    std::vector<char const*> shown{}; // messages the clients are shown on the way
};

class RobotMasterBvkDrives : public RobotMasterBvkCycle, public ::testing::WithParamInterface<DriveSequence> {
public:
    using RobotMasterBvkCycle::Jog;
    using RobotMasterBvkCycle::peer;
    using RobotMasterBvkCycle::Published;
    using RobotMasterBvkCycle::robot;
    using RobotMasterBvkCycle::Settle;

    // Drive positions at the start, counts (100 per degree).
    static constexpr int32_t Start[6] = {1234, -500, 2000, 0, 9000, 0};

    void SetUp() override {
        RobotMasterBvkCycle::SetUp();
        for (int j = 0; j < 6; ++j) {
            peer.Change(AxisIds[j], [j](BvkModulePeer::Module& module) { module.position = Start[j]; });
        }
        StateSingleton::m_Instance.serverMessageHook = [this](std::string const& text) {
            std::lock_guard<std::mutex> lock(shownMutex);
            shown.push_back(text);
        };
    }
    void TearDown() override {
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        RobotMasterBvkCycle::TearDown();
    }
    bool Shown(std::string const& text) {
        std::lock_guard<std::mutex> lock(shownMutex);
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }

    void Connect() {
        protocol->Connect();
        Settle();
    }
    // Ticks, each followed by the judgement of what the drives received.
    void Run(int ticks, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        for (int i = 0; i < ticks; ++i) {
            Tick();
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
            for (auto const& q : drives.TakeCycles()) {
                judge.Add(q);
                history.push_back(q);
            }
        }
    }
    void Enable(bool on) {
        robot->EnableMotors(on);
        Settle();
    }
    // Connected, five cycles later enabled.
    void ConnectAndEnable() {
        Connect();
        Run(5);
        Enable(true);
    }
    // A drive error of one axis: its module drops out of operation.
    void DriveError(int axis) {
        peer.Change(AxisIds[axis], [](BvkModulePeer::Module& module) {
            module.errorBits = 0x01;
            module.enabled = false;
        });
    }
    // Every drive drops its enable (its power cut, or out of operation).
    void DrivesDisabled() {
        for (int id : AxisIds) {
            peer.Change(id, [](BvkModulePeer::Module& module) { module.enabled = false; });
        }
    }
    // The modules fall silent for 40 cycles (10 ms apart), then answer again
    // for 20.
    void SilenceTheBus() {
        Silent(true);
        Run(40, std::chrono::milliseconds(10));
        Silent(false);
        Run(20);
    }
    // The E-stop of the base module opens its circuits: the drives lose their
    // power; ten cycles.
    void OpenTheEStop() {
        peer.SendMainDio(2400, 3300 + 500, false, true);
        DrivesDisabled();
        Settle();
        Run(10);
    }
    // The E-stop released; ten cycles.
    void ReleaseTheEStop() {
        peer.SendMainDio(2400, 3300 + 500, true, true);
        Settle();
        Run(10);
    }
    // The reset-and-enable an operator gives after a loss, with its cycles;
    // with `resetFirst` after a reset of its own.
    void ResetEnable(bool resetFirst) {
        if (resetFirst) {
            robot->Reset();
            Settle();
            Run(3);
        }
        robot->ResetEnableMotors();
        Settle();
        Run(5);
    }
    void JogA1(int ticks) {
        Jog(0, 50.0f);
        Run(ticks);
        Jog(0, 0.0f);
        Run(30); // brakes on A1's acceleration, then the drive follows
    }
    void Coast(int axis, int32_t countsPerTick, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            peer.Change(AxisIds[axis], [&](BvkModulePeer::Module& module) { module.position += countsPerTick; });
            Run(1);
        }
    }
    void Silent(bool silent) {
        for (int id : AxisIds) {
            peer.Change(id, [&](BvkModulePeer::Module& module) { module.silent = silent; });
        }
        peer.Change(BaseId, [&](BvkModulePeer::Module& module) { module.silent = silent; });
    }
    bool AllEnabled() {
        for (int id : AxisIds) {
            if (!peer.Get(id).enabled) {
                return false;
            }
        }
        return true;
    }
    bool NoneEnabled() {
        for (int id : AxisIds) {
            if (peer.Get(id).enabled) {
                return false;
            }
        }
        return true;
    }
    // The interpreters as at the end of the initialisation, every drive
    // referenced, and a program of one joint move to `a1`.
    void ReadyProgram(char const* a1) {
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->ipo.replayMode = Programs::IPO::SINGLE;
        robot->ipo.stopOnError = false; // a hardware error pauses the program
        for (int id : AxisIds) {
            peer.Change(id, [](BvkModulePeer::Module& module) { module.referenced = true; });
        }
        std::filesystem::path const programs = root.RobotsFolder().parent_path() / "Programs";
        std::filesystem::create_directories(programs);
        std::ofstream(programs / "move.xml")
            << "<?xml version=\"1.0\"?>\n<Program>\n  <Joint Nr=\"1\" Source=\"numerical\" a1=\"" << a1
            << "\" a2=\"-5\" a3=\"20\" a4=\"0\" a5=\"90\" a6=\"0\" e1=\"0\" e2=\"0\" e3=\"0\" velPercent=\"50\" "
               "acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n</Program>\n";
    }
    // The same with the program whose second line blends into an arc.
    void ReadyArcProgram() {
        ReadyProgram("0");
        std::ofstream(root.RobotsFolder().parent_path() / "Programs" / "arc.xml")
            << "<?xml version=\"1.0\"?>\n<Program>\n" << Tarvik::Test::ResumeArcProgram << "</Program>\n";
        model = robot->kinematic->clone();
        model->checksSuspended = true;
    }
    // The tool at the joints' set-points.
    DataTypes::Vector3 Tool() {
        model->SetJoints(robot->workingState.posJointSetPoint, false);
        DataTypes::RobotState pose;
        model->GetPosition(pose);
        return pose.posCartRobot.GetTranslation();
    }
    // The arc program started and run until its tool is at `where`.
    void RunArcProgramTo(Tarvik::Test::ResumeWhere where) {
        ASSERT_EQ(robot->LoadProgramAndStart("arc.xml"), Programs::IPO::LoadAccepted);
        for (int i = 0; i < 20000 && !Tarvik::Test::IsAt(where, Tool(), robot->ipo.GetCurrentCommandIdx()); ++i) {
            Run(1);
            std::this_thread::yield();
        }
        ASSERT_TRUE(Tarvik::Test::IsAt(where, Tool(), robot->ipo.GetCurrentCommandIdx()))
            << Tool().x << " " << Tool().y << " " << Tool().z;
    }
    // The paused arc program resumed and run to its end at the arc's end.
    void ResumeArcProgramToItsEnd() {
        ASSERT_EQ(robot->ipo.GetRunState(), Programs::IPO::PAUSED);
        ASSERT_EQ(robot->StartProgram(), "");
        // The cycles the planner's thread takes to plan do not count.
        int moving = 0;
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != Programs::IPO::STOPPED &&
                        robot->ipo.GetRunState() != Programs::IPO::PAUSED;
             ++i) {
            DataTypes::Vector3 const before = Tool();
            Run(1);
            std::this_thread::yield(); // the path is planned on a thread of its own
            moving += (Tool() - before).Length() > 0.001f ? 1 : 0;
        }
        EXPECT_EQ(robot->ipo.GetRunState(), Programs::IPO::STOPPED);
        // What is left (at most the arc and a line's 60 mm, some 380 mm at
        // 150 mm/s) takes under 4 s of motion.
        EXPECT_LT(moving, 1000) << "the rest of the program crawls";
        EXPECT_LT((Tool() - Tarvik::Test::ResumeArcEnd).Length(), 0.05f)
            << Tool().x << " " << Tool().y << " " << Tool().z;
    }
    // The arc program run to `where`, `interrupt`ed there and resumed to its
    // end.
    void InterruptAndResume(ResumeWhere where, void (*interrupt)(RobotMasterBvkDrives&)) {
        ReadyArcProgram();
        ConnectAndEnable();
        Run(15);
        ASSERT_NO_FATAL_FAILURE(RunArcProgramTo(where));
        ASSERT_NO_FATAL_FAILURE(interrupt(*this));
        ResumeArcProgramToItsEnd();
    }
    std::unique_ptr<Kinematic::RobotKinematic> model;

    // Ticks until the program pauses or stops, or A1's set-point passes `a1`.
    void RunProgramWhile(float a1, int limit = 5000) {
        for (int i = 0; i < limit; ++i) {
            Run(1);
            std::this_thread::yield(); // the path is planned on a thread of its own
            int const state = robot->ipo.GetRunState();
            if (state == Programs::IPO::STOPPED || state == Programs::IPO::PAUSED ||
                robot->workingState.posJointSetPoint[0] > a1) {
                return;
            }
        }
    }

    // The axes' referencing runs travel: `frames` set-point frames each,
    // `travel` counts at each frame (per joint).
    void TravellingReferencing(int const (&frames)[6], int const (&travel)[6]) {
        for (int j = 0; j < 6; ++j) {
            peer.Change(AxisIds[j], [&](BvkModulePeer::Module& module) {
                module.referenceFrames = frames[j];
                module.referenceTravel = travel[j];
            });
        }
    }
    // A reference-all whose modules travel on in the runs that the reset
    // before it starts (+3, -4, +5, +8, -3, +6 degrees, each at its own pace),
    // and again in the runs the sequence starts: in the order of the sample
    // projects' sequence (A1 to A6, a second apart; the projects wait 5 s) or
    // event-driven, A3 and A4 at once, A1 after A4, A5 after A3, A6 after A5
    // and A2 after A6. Each joint's set-point follows its module in every
    // run, and the end of each joint's referencing is logged.
    void ReferenceAllThroughTheReset(bool events) {
        Tarvik::Test::ProjectSettingsGuard settings;
        StateSingleton& s = StateSingleton::m_Instance;
        int const conditions[9] = {3, 5, -1, -1, 2, 4, -1, -1, -1};
        for (int i = 0; i < 9; ++i) {
            s.JointToRef[i] = i < 6 ? i : -1;
            s.RefDelay[i] = i < 6 ? 1 : 0;
            s.JointCondition[i] = conditions[i];
        }
        s.UseEvents = events;
        ConnectAndEnable();
        Run(5);
        TravellingReferencing({75, 100, 125, 160, 60, 150}, {4, -4, 4, 5, -5, 4});
        for (int id : AxisIds) {
            peer.Change(id, [](BvkModulePeer::Module& module) { module.referenceThroughReset = true; });
        }
        robot->ReferenceAllJoints(false);
        Settle();
        RunWhileReferencing();
        Run(3);
        for (int j = 0; j < 6; ++j) {
            EXPECT_TRUE(peer.Get(AxisIds[j]).referenced) << "A" << j + 1;
            EXPECT_NE(peer.Get(AxisIds[j]).position, Start[j]) << "A" << j + 1 << " did not travel";
            std::string const ended = "RobotMaster: A" + std::to_string(j + 1) + " ended its referencing at ";
            EXPECT_TRUE(logs.ContainsPrefix(Logging::LogLevel::INFO, ended)) << ended;
        }
        ExpectSetPointsAtTheDrives();
        JogA1(20);
        ExpectSetPointsAtTheDrives();
    }

    bool AnyReferencing() {
        for (int id : AxisIds) {
            if (peer.Get(id).referencing) {
                return true;
            }
        }
        return false;
    }
    // Ticks while a module references or the reference-all runs.
    void RunWhileReferencing(int limit = 3000) {
        for (int i = 0; i < limit && (AnyReferencing() || robot->referenceAllRunning); ++i) {
            Run(1);
        }
        EXPECT_FALSE(AnyReferencing());
        EXPECT_FALSE(robot->referenceAllRunning);
    }

    // The published set-points stand at the drives' positions.
    void ExpectSetPointsAtTheDrives() {
        DataTypes::RobotState const state = Published();
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(state.posJointSetPoint[j], peer.Get(AxisIds[j]).position / 100.0, 0.02) << "A" << j + 1;
        }
    }

    // The arc program stopped half-way along its line into the blend, and
    // `fault` 0.05 s into the stop's braking: the program ends as stopped
    // (EXECEND, no pause); after a reset and an enable the next start runs
    // it from its first line.
    void StopOnTheLineThen(void (*fault)(RobotMasterBvkDrives&)) {
        using Programs::Test::EventRecorder;
        ReadyArcProgram();
        robot->ipo.eventCallback = EventRecorder::Record;
        ConnectAndEnable();
        Run(15);
        ASSERT_NO_FATAL_FAILURE(RunArcProgramTo(Tarvik::Test::ResumeWhere::Line));
        EventRecorder::Clear();
        robot->StopProgram(Programs::IPO::USER);
        Run(12);
        ASSERT_TRUE(robot->ipo.IsBraking()) << "the stop brakes no more 0.05 s after it was asked for";
        fault(*this);
        Run(50);
        EXPECT_EQ(robot->ipo.GetRunState(), Programs::IPO::STOPPED);
        EXPECT_EQ(robot->ipo.GetCurrentCommandIdx(), -1);
        std::vector<Programs::ProgramEvent> types;
        for (auto const& event : EventRecorder::Take()) {
            types.push_back(event.type);
        }
        EXPECT_EQ(types, std::vector<Programs::ProgramEvent>{Programs::ExecEnd});
        ResetEnable(true);
        ASSERT_TRUE(AllEnabled());
        logs.Clear();
        ASSERT_EQ(robot->StartProgram(), "");
        EXPECT_TRUE(logs.ContainsPrefix(Logging::LogLevel::INFO, "IPO: Starting program with 4 points"));
        EXPECT_FALSE(logs.ContainsPrefix(Logging::LogLevel::INFO, "IPO: Resuming program"));
        Run(20);
        robot->StopProgram(Programs::IPO::USER);
        Run(150);
        robot->ipo.eventCallback = nullptr;
    }

    // The drives' positions of every cycle judged so far.
    std::vector<std::vector<double>> history;
    Tarvik::Test::LogCapture logs;
    std::mutex shownMutex;
    std::vector<std::string> shown;
    Tarvik::Test::BvkDriveSetPoints drives{peer, {AxisIds, AxisIds + 6}, 100.0};
    // Velocity only (acceleration limits 0): one cycle of each joint's limit,
    // with the 0.01 degree of the counts as slack.
    Tarvik::Test::SetPointJudge judge{{60, 60, 75, 120, 120, 180}, {0, 0, 0, 0, 0, 0}, 0.004};
};

// The interruptions of the arc program, each with what lets it go on.
// A disable, the drives coast (A1 1 degree), an enable.
void DisableCoastEnable(RobotMasterBvkDrives& t) {
    t.Enable(false);
    t.Run(3);
    t.Coast(0, 1, 100);
    t.Enable(true);
    t.Run(10);
}
// A drive error of A3, every drive out of operation, A3 coasts 1 degree; a
// reset and an enable.
void DriveErrorResetEnable(RobotMasterBvkDrives& t) {
    t.DriveError(2);
    t.Run(5);
    t.DrivesDisabled();
    t.Coast(2, -2, 50);
    t.ResetEnable(true);
    ASSERT_TRUE(t.AllEnabled());
}
// The bus silent and back; a reset and an enable.
void BusSilentResetEnable(RobotMasterBvkDrives& t) {
    t.SilenceTheBus();
    t.ResetEnable(false);
    ASSERT_TRUE(t.AllEnabled());
}
// A3 drops its enable on its own and coasts 0.6 degrees; the operator's
// enable (with its reset of the drives).
void OwnEnableLossResetEnable(RobotMasterBvkDrives& t) {
    t.peer.Change(AxisIds[2], [](BvkModulePeer::Module& module) { module.enabled = false; });
    t.Run(5);
    t.Coast(2, -2, 30);
    t.ResetEnable(false);
    ASSERT_TRUE(t.AllEnabled());
}
// The E-stop of the base module opened (the drives lose their power, A1
// coasts 1 degree), released, a reset and an enable.
void EStopResetEnable(RobotMasterBvkDrives& t) {
    t.OpenTheEStop();
    t.Coast(0, 1, 100);
    t.ReleaseTheEStop();
    t.ResetEnable(true);
    ASSERT_TRUE(t.AllEnabled());
}

TEST_P(RobotMasterBvkDrives, NoDriveIsSentBeyondOneCyclesReachFromWhereItStands) {
    judge.SetSlack(0.011 / 0.004);
    GetParam().run(*this);
    EXPECT_GT(judge.Cycles(), 50u);
    EXPECT_TRUE(judge.Passed()) << judge.Report();
    for (char const* line : GetParam().logged) {
        EXPECT_TRUE(logs.Contains(Logging::LogLevel::INFO, line) || logs.Contains(Logging::LogLevel::WARN, line) ||
                    logs.Contains(Logging::LogLevel::ERROR, line))
            << line;
    }
    for (char const* text : GetParam().shown) {
        EXPECT_TRUE(Shown(text)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RobotMasterBvkDrives,
    ::testing::Values(
        // Connect, enable without a reset, jog.
        DriveSequence{"EnableWithoutReset",
                      [](RobotMasterBvkDrives& t) {
                          t.Connect();
                          t.Run(5);
                          t.ExpectSetPointsAtTheDrives();
                          t.Enable(true);
                          t.Run(5);
                          EXPECT_TRUE(t.AllEnabled());
                          t.JogA1(30);
                          t.ExpectSetPointsAtTheDrives();
                      },
                      {"RobotMaster: The set-points take the measured joints", "RobotMaster: Enabling Motors"}},
        // Jogging, disable, the drive coasts 1 degree, enable.
        DriveSequence{"DisableCoastEnable",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.JogA1(30);
                          t.Enable(false);
                          t.Coast(0, 1, 100);
                          t.Enable(true);
                          t.Run(10);
                          EXPECT_TRUE(t.AllEnabled());
                          t.ExpectSetPointsAtTheDrives();
                          t.JogA1(20);
                      },
                      {"RobotMaster: Disabling Motors", "RobotMaster: Enabling Motors"}},
        // A drive error while jogging: the drive drops out and coasts; reset,
        // enable, jog again.
        DriveSequence{"ErrorResetEnable",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.Jog(0, 50.0f);
                          t.Run(20);
                          t.DriveError(2);
                          t.Run(3);
                          EXPECT_NE(t.Published().hardwareStateText.find("TEMP"), std::string::npos)
                              << t.Published().hardwareStateText;
                          t.Coast(2, -2, 50);
                          t.Jog(0, 0.0f);
                          t.ResetEnable(true);
                          EXPECT_TRUE(t.AllEnabled());
                          t.ExpectSetPointsAtTheDrives();
                          t.JogA1(20);
                      },
                      {"RobotMaster: Resetting Joints", "RobotMaster: Enabling Motors"}},
        // The modules fall silent while jogging, then answer again: the
        // motion stops at once, the drives are disabled and stay so until a
        // reset and an enable.
        DriveSequence{"BusSilentAndBack",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.Jog(0, 50.0f);
                          t.Run(20);
                          t.SilenceTheBus();
                          EXPECT_TRUE(t.NoneEnabled());
                          t.Run(20);
                          EXPECT_TRUE(t.NoneEnabled());
                          t.ExpectSetPointsAtTheDrives();
                          t.Jog(0, 0.0f);
                          t.Enable(true);
                          t.Run(3);
                          EXPECT_TRUE(t.NoneEnabled()); // an enable alone is refused
                          t.ResetEnable(false);
                          EXPECT_TRUE(t.AllEnabled());
                          t.JogA1(20);
                      },
                      {"RobotMaster: The joints are no longer measured, the motion stops and the motors are disabled",
                       "RobotMaster: Can not enable motors after the joints were lost, reset first",
                       "RobotMaster: Resetting Joints"}},
        // A drive error mid-program: the program pauses, the drives coast;
        // reset, enable, resume: the rest of the move starts where the arm
        // stands.
        DriveSequence{"ErrorResetEnableResume",
                      [](RobotMasterBvkDrives& t) {
                          t.ReadyProgram("40");
                          t.ConnectAndEnable();
                          t.Run(15);
                          ASSERT_EQ(t.robot->LoadProgramAndStart("move.xml"), Programs::IPO::LoadAccepted);
                          t.RunProgramWhile(20.0f);
                          ASSERT_GT(t.robot->workingState.posJointSetPoint[0], 20.0f) << "the move is under way";
                          t.DriveError(2);
                          t.Run(5);
                          EXPECT_EQ(t.robot->ipo.GetRunState(), Programs::IPO::PAUSED);
                          t.DrivesDisabled();
                          t.Coast(0, 2, 50);
                          t.ResetEnable(true);
                          ASSERT_TRUE(t.AllEnabled());
                          t.robot->StartProgram();
                          t.RunProgramWhile(1000.0f);
                          EXPECT_EQ(t.robot->ipo.GetRunState(), Programs::IPO::STOPPED);
                          EXPECT_NEAR(t.Published().posJointSetPoint[0], 40.0f, 0.01f);
                      },
                      {"IPO: Resuming program at point 1 of 1", "RobotMaster: Resetting Joints"}},
        // A disable in the blend from a line into an arc, the drives coast,
        // enable, resume: the rest starts where the arm stands.
        DriveSequence{"DisableInTheBlendCoastEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Blend, DisableCoastEnable); },
                      {"RobotMaster: Disabling Motors", "RobotMaster: Enabling Motors"}},
        // A drive error on the arc, the arm coasts off it; reset, enable,
        // resume.
        DriveSequence{"ErrorOnTheArcResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Arc, DriveErrorResetEnable); },
                      {"RobotMaster: Resetting Joints", "RobotMaster: Enabling Motors"}},
        // The bus falls silent in the blend and comes back; reset, enable,
        // resume.
        DriveSequence{"BusSilentInTheBlendResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Blend, BusSilentResetEnable); },
                      {"RobotMaster: The joints are no longer measured, the motion stops and the motors are disabled",
                       "RobotMaster: Resetting Joints"}},
        // A3 drops its enable on its own on the arc and coasts; the
        // operator's enable (with its reset of the drives), resume.
        DriveSequence{"OwnEnableLossOnTheArcResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Arc, OwnEnableLossResetEnable); },
                      {"RobotMaster: Enabling Motors"}},
        // A disable half-way along the line into the blend, the drives coast,
        // enable, resume.
        DriveSequence{"DisableOnTheLineCoastEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Line, DisableCoastEnable); },
                      {"RobotMaster: Disabling Motors", "RobotMaster: Enabling Motors"}},
        // A drive error on the line, the arm coasts off it; reset, enable,
        // resume.
        DriveSequence{"ErrorOnTheLineResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Line, DriveErrorResetEnable); },
                      {"RobotMaster: Resetting Joints", "RobotMaster: Enabling Motors"}},
        // The bus falls silent on the line and comes back; reset, enable,
        // resume.
        DriveSequence{"BusSilentOnTheLineResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Line, BusSilentResetEnable); },
                      {"RobotMaster: The joints are no longer measured, the motion stops and the motors are disabled",
                       "RobotMaster: Resetting Joints"}},
        // The E-stop of the base module opens in the blend, on the arc or on
        // the line: the drives lose their power and A1 coasts; released,
        // reset, enable, resume.
        DriveSequence{"BaseModuleEStopInTheBlendResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Blend, EStopResetEnable); },
                      {"BvkCANv2: E-stop: the base module reports the E-stop circuits open (2), the motors are off",
                       "RobotMaster: Resetting Joints"}},
        DriveSequence{"BaseModuleEStopOnTheArcResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Arc, EStopResetEnable); },
                      {"BvkCANv2: E-stop: the base module reports the E-stop circuits open (2), the motors are off",
                       "RobotMaster: Resetting Joints"}},
        DriveSequence{"BaseModuleEStopOnTheLineResetEnableResume",
                      [](RobotMasterBvkDrives& t) { t.InterruptAndResume(ResumeWhere::Line, EStopResetEnable); },
                      {"BvkCANv2: E-stop: the base module reports the E-stop circuits open (2), the motors are off",
                       "RobotMaster: Resetting Joints"}},
        // An enable before the bus is up is refused; the drives stay disabled.
        DriveSequence{"EarlyEnable",
                      [](RobotMasterBvkDrives& t) {
                          // Held until the joints are measured, then carried
                          // out from where the drives stand.
                          t.robot->EnableMotors(true);
                          t.Run(3);
                          EXPECT_TRUE(t.NoneEnabled());
                          t.Connect();
                          t.Run(10);
                          EXPECT_TRUE(t.AllEnabled());
                          t.ExpectSetPointsAtTheDrives();
                          t.JogA1(30);
                      },
                      {"RobotMaster: The joints are not measured yet, the enable waits for them",
                       "RobotMaster: The joints are measured, the requests that waited for them are carried out"}},
        // A2 references itself and travels 7.5 degrees on its own meanwhile
        // (0.6 s): its set-point follows, a jog is refused while it runs, and
        // afterwards the set-points start where the module stands.
        DriveSequence{"ReferenceSingleJointTravels",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.Run(5);
                          t.TravellingReferencing({0, 150, 0, 0, 0, 0}, {0, -5, 0, 0, 0, 0});
                          t.robot->ReferenceJoint(1);
                          t.Settle();
                          t.Run(20);
                          t.Jog(1, 50.0f);
                          t.Run(20);
                          t.Jog(1, 0.0f);
                          t.RunWhileReferencing();
                          t.Run(3);
                          EXPECT_TRUE(t.peer.Get(AxisIds[1]).referenced);
                          EXPECT_EQ(t.peer.Get(AxisIds[1]).position, -500 - 750);
                          t.ExpectSetPointsAtTheDrives();
                          t.Jog(1, 50.0f);
                          t.Run(20);
                          t.Jog(1, 0.0f);
                          t.Run(30);
                          t.ExpectSetPointsAtTheDrives();
                      },
                      {"BvkCANv2: Starting to reference joint with ID 0x20",
                       "RobotMaster: A2 ended its referencing at -12.50, the set-point takes it"},
                      {"Ref Joint A2", "Cannot jog while a joint is referencing"}},
        // A stop on the line, and a fault while it brakes: a drive error, a
        // disable, the bus falling silent, a reset.
        DriveSequence{"StopOnTheLineThenADriveError",
                      [](RobotMasterBvkDrives& t) {
                          t.StopOnTheLineThen([](RobotMasterBvkDrives& f) {
                              f.DriveError(2);
                              f.Run(5);
                              f.DrivesDisabled();
                          });
                      },
                      {"IPO:    Stopping Program by USER"}},
        DriveSequence{"StopOnTheLineThenADisable",
                      [](RobotMasterBvkDrives& t) { t.StopOnTheLineThen([](RobotMasterBvkDrives& f) { f.Enable(false); }); },
                      {"IPO:    Stopping Program by USER"}},
        DriveSequence{"StopOnTheLineThenTheBusSilent",
                      [](RobotMasterBvkDrives& t) {
                          t.StopOnTheLineThen([](RobotMasterBvkDrives& f) { f.SilenceTheBus(); });
                      },
                      {"IPO:    Stopping Program by USER"}},
        DriveSequence{"StopOnTheLineThenAReset",
                      [](RobotMasterBvkDrives& t) {
                          t.StopOnTheLineThen([](RobotMasterBvkDrives& f) {
                              f.robot->Reset();
                              f.Settle();
                          });
                      },
                      {"IPO:    Stopping Program by USER"}},
        // A1 jogs at 20 % (12 degrees/s) when A2 starts its referencing: the
        // jog is refused from then on and A1 brakes as from a released jog,
        // on its acceleration (300 degrees/s2, 0.24 degrees), not in a frame.
        DriveSequence{"JogBesideAReferencing",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.Run(5);
                          t.TravellingReferencing({0, 150, 0, 0, 0, 0}, {0, -5, 0, 0, 0, 0});
                          t.Jog(0, 20.0f);
                          t.Run(40);
                          std::size_t const start = t.history.size();
                          t.robot->ReferenceJoint(1);
                          t.Settle();
                          t.Run(30);
                          t.Jog(0, 0.0f);
                          t.RunWhileReferencing();
                          t.Run(3);
                          ASSERT_GT(t.history.size(), start + 30);
                          // A1's speed every third frame (12 ms, so that a count
                          // of rounding moves it by under 1 degree/s): it falls
                          // by at most 300 degrees/s2 with a count's slack.
                          std::vector<double> speeds;
                          for (std::size_t k = start - 3; k + 3 < t.history.size(); k += 3) {
                              speeds.push_back((t.history[k + 3][0] - t.history[k][0]) / 0.012);
                          }
                          for (std::size_t k = 1; k < speeds.size(); ++k) {
                              EXPECT_LE(std::fabs(speeds[k] - speeds[k - 1]), 300.0 * 0.012 * 1.05 + 2 * 0.011 / 0.012)
                                  << "A1 from " << speeds[k - 1] << " to " << speeds[k] << " degrees/s in 12 ms";
                          }
                          double const braked = t.history.back()[0] - t.history[start][0];
                          EXPECT_NEAR(braked, 12.0 * 12.0 / (2 * 300.0), 0.06) << "A1's way after the referencing began";
                          t.ExpectSetPointsAtTheDrives();
                      },
                      {"BvkCANv2: Starting to reference joint with ID 0x20"},
                      {"Cannot jog while a joint is referencing"}},
        // Every module travels 3 to 8 degrees in its run; one of them has a
        // drive error on the way, is reset and enabled, and the sequence is
        // given again.
        DriveSequence{"ReferenceAllTravels",
                      [](RobotMasterBvkDrives& t) {
                          Tarvik::Test::ProjectSettingsGuard settings;
                          StateSingleton& s = StateSingleton::m_Instance;
                          for (int i = 0; i < 6; ++i) {
                              s.JointToRef[i] = i;
                              s.RefDelay[i] = 0;
                          }
                          t.ConnectAndEnable();
                          t.Run(5);
                          t.TravellingReferencing({60, 75, 90, 100, 110, 120}, {5, -4, 6, -8, 7, 5});
                          t.robot->ReferenceAllJoints(false);
                          t.Settle();
                          t.RunWhileReferencing();
                          t.Run(3);
                          for (int id : AxisIds) {
                              EXPECT_TRUE(t.peer.Get(id).referenced) << id;
                          }
                          t.ExpectSetPointsAtTheDrives();
                          // Again, with a drive error in A4's run.
                          t.robot->ReferenceAllJoints(false);
                          t.Settle();
                          for (int i = 0; i < 3000 && !t.peer.Get(AxisIds[3]).referencing; ++i) {
                              t.Run(1);
                          }
                          t.Run(20);
                          t.DriveError(3);
                          t.Run(10);
                          t.ResetEnable(true);
                          EXPECT_TRUE(t.AllEnabled());
                          t.RunWhileReferencing();
                          t.Run(3);
                          t.ExpectSetPointsAtTheDrives();
                          t.JogA1(20);
                      },
                      {"Referencing joint 0", "Referencing joint 5"},
                      {"Ref Joint A1", "Ref Joint A4", "Ref Joint A6"}},
        // The modules' runs go on through the reset before a reference-all.
        DriveSequence{"ReferenceAllTravelsThroughTheReset",
                      [](RobotMasterBvkDrives& t) { t.ReferenceAllThroughTheReset(false); },
                      {"Referencing joint 0", "Referencing joint 5", "BvkCANv2: robot is referenced now"},
                      {"Ref All Joints", "Ref Joint A6"}},
        DriveSequence{
            "ReferenceAllByEventsTravelsThroughTheReset",
            [](RobotMasterBvkDrives& t) { t.ReferenceAllThroughTheReset(true); },
            {"Referencing joint 2", "Referencing joint 3", "Referencing joint 1", "BvkCANv2: robot is referenced now"},
            {"Ref All Joints"}},
        // The E-stop of the base module opens its circuits while A1 jogs: the
        // power of the drives is cut; the clients are told, and again when
        // it is released; reset and enable, and the jog runs.
        DriveSequence{"BaseModuleEStop",
                      [](RobotMasterBvkDrives& t) {
                          t.ConnectAndEnable();
                          t.Jog(0, 50.0f);
                          t.Run(20);
                          t.OpenTheEStop();
                          t.Jog(0, 0.0f);
                          t.Run(10);
                          t.ReleaseTheEStop();
                          t.ResetEnable(true);
                          EXPECT_TRUE(t.AllEnabled());
                          t.ExpectSetPointsAtTheDrives();
                          t.JogA1(20);
                      },
                      {"BvkCANv2: E-stop: the base module reports the E-stop circuits open (2), the motors are off",
                       "BvkCANv2: E-stop released: the base module reports the E-stop circuits closed"},
                      {"E-stop: the base module reports the E-stop circuits open (2), the motors are off",
                       "E-stop released: the base module reports the E-stop circuits closed"}},
        // A reset in the first connected cycle, before any reply was read.
        DriveSequence{"ResetInTheFirstConnectedCycle",
                      [](RobotMasterBvkDrives& t) {
                          t.Connect();
                          t.robot->Reset();
                          t.Settle();
                          t.Run(5);
                          t.ExpectSetPointsAtTheDrives();
                          t.Enable(true);
                          t.Run(5);
                          t.JogA1(30);
                      },
                      {"RobotMaster: The joints are not measured yet, the reset waits for them",
                       "RobotMaster: The joints are measured, the requests that waited for them are carried out"}}),
    [](::testing::TestParamInfo<DriveSequence> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tarvik

