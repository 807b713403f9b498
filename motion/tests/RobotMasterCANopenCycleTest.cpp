// The robot master's control cycle on a six-axis arm of CiA 402 drives,
// against simulated drives on the in-memory CAN bus: set-up from the robot
// ini file, connection, enabling, jogging, homing a joint and disabling,
// with every tick driven by the test; and the cycle on its own thread while
// a long connection holds the protocol lock.

#include "motion/RobotMaster.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/testpeers/CiA402DrivePeer.h"
#include "motion/tests/ReferencingTestSupport.h"
#include "motion/tests/RobotMasterCanCycleSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik {
namespace {

using Hardware::Test::CiA402DrivePeer;

// The simulated arm on six CSP drives at node ids 1 to 6 (100 counts per
// degree) with PDOs.
std::string CanOpenRobotIni() {
    std::string bus =
        R"(<BusConfiguration Protocol="CANopen_CSP" CycleTimeMS="4" TimingMode="0" PreciseTiming="false" )"
        R"(GapMS="0" SyncGapMS="0" UsePDOs="true">
        <Joints NrOfJoints="6"/>
)";
    for (int i = 0; i < 6; ++i) {
        bus += "        <Joint" + std::to_string(i) + " ID=\"" + std::to_string(i + 1) +
               "\" GearScale=\"100\" GearZero=\"0\"/>\n";
    }
    bus += R"(    </BusConfiguration>
    <Referencing Mandatory="true"/>)";
    return Test::SimulatedSixAxisIniWithBus(bus);
}

class RobotMasterCANopenCycle
    : public Test::RobotMasterCanCycleTest<CiA402DrivePeer, Hardware::HardwareProtocolCANopen, 3> {
protected:
    void SetUp() override {
        for (int id = 1; id <= 6; ++id) {
            peer.AddDrive(id);
        }
        std::filesystem::create_directories(root.RobotsFolder() / "CiA6Axis");
        root.Write("CiA6Axis/CiA6Axis.xml", CanOpenRobotIni());
        root.Write("CiA6Axis/CANopenParameter.xml",
                   R"(<CANopenParameter><Parameter NodeID="1" Name="Homing method" AdressHex="6098" )"
                   R"(SubAdressHex="0" SizeInByte="1" ValueDec="35"/></CANopenParameter>)");
        ASSERT_NO_FATAL_FAILURE(InitRobot("CiA6Axis", "CiA6Axis/CiA6Axis.xml"));
        ASSERT_EQ(protocol->GetProfile(), Hardware::AxisModuleCanOpen::CSP);
        // The protocol's pauses last until the drives have answered.
        protocol->sleep = [this](std::chrono::milliseconds) { Settle(); };
        robot->hardwareBusy = false;
    }
};

TEST_F(RobotMasterCANopenCycle, ConnectEnableJogHomeAndDisableASixAxisArm) {
    protocol->Connect();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    EXPECT_EQ(peer.Object(1, 0x6098, 0), 35u); // the robot type's parameter file
    Tick(3);
    EXPECT_FALSE(protocol->IsMotorsEnabled());

    // Enable: control words by SDO, the transmit PDOs report operation enabled.
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    for (int id = 1; id <= 6; ++id) {
        EXPECT_EQ(peer.Get(id).state, CiA402DrivePeer::State::OperationEnabled) << id;
        EXPECT_EQ(peer.Get(id).mode, 8) << id;
    }
    // The ready text that lets programs start and the brake open.
    EXPECT_EQ(Published().hardwareStateText, "operation_enabled");
    EXPECT_EQ(Published().kinematicState, 0);

    // Jog the first joint: its counts go out by PDO and the drive's position
    // comes back into the published state.
    DataTypes::RobotState const before = Published();
    Jog(0, 50.0f);
    Tick(5);
    Jog(0, 0.0f);
    Tick(8); // brakes on A1's acceleration, then the drive follows
    DataTypes::RobotState const after = Published();
    EXPECT_GT(after.posJointSetPoint[0] - before.posJointSetPoint[0], 0.1f);
    EXPECT_NEAR(peer.Get(1).position / 100.0, after.posJointSetPoint[0], 0.011);
    EXPECT_NEAR(after.posJointCurrent[0], after.posJointSetPoint[0], 0.011);
    for (int i = 1; i < 6; ++i) {
        EXPECT_FLOAT_EQ(after.posJointSetPoint[i], before.posJointSetPoint[i]) << i;
    }

    // Home the first joint (method 35 of the parameter file).
    robot->ReferenceJoint(0);
    Settle();
    Tick(4);
    EXPECT_TRUE(protocol->GetRobotAxis(0)->referenced);
    EXPECT_FALSE(protocol->IsReferencing());

    // Disable: every drive leaves operation enabled and no set-point goes out.
    robot->EnableMotors(false);
    Settle();
    Tick(3);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    for (int id = 1; id <= 6; ++id) {
        EXPECT_NE(peer.Get(id).state, CiA402DrivePeer::State::OperationEnabled) << id;
    }
    int const rpdos = peer.Get(2).rpdos;
    Tick(3);
    EXPECT_EQ(peer.Get(2).rpdos, rpdos);
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The drives report their positions: once every drive's frames come in, the
// protocol says so and the set-points take the drives' positions, so that
// the enable starts where the drives stand (a drive stays where it is while
// it is not enabled).
TEST_F(RobotMasterCANopenCycle, TheSetPointsTakeTheDrivesPositionsOnceTheyAreReported) {
    peer.Change(3, [](CiA402DrivePeer::Node& node) { node.position = 1234; });
    EXPECT_FALSE(protocol->IsPositionAvailable());
    protocol->Connect();
    Settle();
    Tick(3);
    EXPECT_TRUE(protocol->IsPositionAvailable());
    EXPECT_NEAR(Published().posJointSetPoint[2], 12.34f, 0.011f);
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    EXPECT_NEAR(peer.Get(3).position, 1234, 1); // the set-point is a float, the counts truncate it
    EXPECT_NEAR(Published().posJointSetPoint[2], 12.34f, 0.011f);
}

TEST_F(RobotMasterCANopenCycle, SetJointsToZeroReferencesEveryJointOnceTheDrivesConfirm) {
    peer.Change(3, [](CiA402DrivePeer::Node& node) { node.position = 1234; });
    protocol->Connect();
    Settle();
    Tick(3); // the drives' positions are read before the enable
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    ASSERT_FALSE(protocol->IsReferenced());
    robot->ResetAllJointsToZero();
    Settle();
    Tick(3);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_TRUE(protocol->GetRobotAxis(i)->referenced) << i;
        EXPECT_EQ(peer.Get(static_cast<int>(i) + 1).mode, 8) << i; // back in CSP
    }
    EXPECT_EQ(peer.Get(3).position, 0);
    EXPECT_TRUE(protocol->IsReferenced());
    EXPECT_TRUE(Published().isReferenced);
}

TEST_F(RobotMasterCANopenCycle, ReferenceAllHomesEveryDrive) {
    Tarvik::Test::ProjectSettingsGuard settings;
    StateSingleton& s = StateSingleton::m_Instance;
    for (int i = 0; i < 6; ++i) {
        s.JointToRef[i] = i;
        s.RefDelay[i] = 0;
    }
    protocol->Connect();
    Settle();
    Tick(3); // the drives' positions are read before the enable
    robot->EnableMotors(true);
    Settle();
    Tick(3);
    robot->ReferenceAllJoints(false);
    for (int i = 0; i < 2000 && robot->referenceAllRunning; ++i) {
        Tick();
    }
    EXPECT_FALSE(robot->referenceAllRunning);
    Tick(3);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_TRUE(protocol->GetRobotAxis(i)->referenced) << i;
    }
    EXPECT_TRUE(protocol->IsReferenced());
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The control cycle on a thread of its own, as the timer runs it, while the
// supervisory loop's Connect brings the drives up over the bus. The drives
// answer on their own thread and can hold their answers back; the
// protocol's pauses last until they have answered, so Connect holds the
// protocol lock for as long as the drives hold their answers.
class RobotMasterCANopenCycleThread : public Test::CanCycleOnThread<RobotMasterCANopenCycle> {
protected:
    using Frame = std::pair<int, std::vector<uint8_t>>;

    void SetUp() override {
        RobotMasterCANopenCycle::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        protocol->sleep = [this](std::chrono::milliseconds) { AwaitAnswers(); };
    }

    // Every frame on the way reaches its reader, however long the drives
    // hold their answers.
    void AwaitAnswers() {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(peer.WaitUntilIdle(std::chrono::seconds(60)));
            EXPECT_TRUE(can->WaitUntilIdle(std::chrono::seconds(5)));
        }
    }

    // The frames the robot wrote since the last clear, with the identifiers
    // `accept` takes.
    template <typename Accept>
    std::vector<Frame> RobotFrames(Accept&& accept) const {
        std::vector<Frame> frames;
        for (auto const& written : bus->GetWrittenFrames()) {
            int const id = written.frame.GetId().GetValue();
            if (written.sender == can.get() && accept(id)) {
                unsigned char const* const d = written.frame.GetData();
                frames.push_back({id, std::vector<uint8_t>(d, d + written.frame.GetLength())});
            }
        }
        return frames;
    }

    static std::vector<uint8_t> Int32Bytes(int32_t value) {
        uint32_t const v = static_cast<uint32_t>(value);
        return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 24) & 0xFF)};
    }
};

TEST_F(RobotMasterCANopenCycleThread, TicksRunAndCountTheirSkippedExchangesWhileConnectHoldsTheProtocolLock) {
    StartCycle();
    // Before the bus is up there is nothing to exchange and nothing to skip.
    ASSERT_TRUE(RunTicks(3));
    EXPECT_FALSE(protocol->GetConnectionStatus());
    EXPECT_EQ(protocol->skippedExchanges.load(), 0u);

    // The supervisory loop connects; the drives hold their answers from the
    // first frame on, so Connect waits in its first pause with the lock held.
    peer.HoldAnswers();
    bus->ClearWrittenFrames();
    std::thread connect([this] { protocol->Connect(); });
    bool const holding = peer.WaitUntilHolding(std::chrono::seconds(10));
    EXPECT_TRUE(holding);
    EXPECT_TRUE(protocol->GetConnectionStatus());
    bool const lockFree = protocol->mutex.try_lock();
    if (lockFree) {
        protocol->mutex.unlock();
    }
    EXPECT_FALSE(lockFree);

    // Every tick runs; each leaves its exchange out and counts it.
    bool ran = true;
    for (int ticks = 0; ran && ticks < 20; ++ticks) {
        ran = RunTicks(1);
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(TicksDone(), 23);
    EXPECT_EQ(protocol->skippedExchanges.load(), 20u);
    // The bus carries Connect's first frames only, the heartbeat time of
    // every drive: no SYNC and no set-point of the cycle.
    EXPECT_TRUE(bus->WaitForWrittenFrames(6, std::chrono::seconds(10)));
    std::vector<Frame> heartbeatTimes;
    for (int id = 1; id <= 6; ++id) {
        heartbeatTimes.push_back({0x600 + id, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0x00, 0x00}});
    }
    EXPECT_EQ(RobotFrames([](int) { return true; }), heartbeatTimes);

    // The drives answer; Connect ends (a blocked tick, too, once it does).
    peer.ReleaseAnswers();
    connect.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(protocol->GetConnectionStatus());
    EXPECT_EQ(peer.Object(1, 0x6098, 0), 35u); // the parameter file reached the drive
    for (int id = 1; id <= 6; ++id) {
        EXPECT_EQ(static_cast<int>(peer.Get(id).nmt), 5) << id;  // operational
        EXPECT_EQ(static_cast<int>(peer.Get(id).mode), 8) << id; // cyclic synchronous position
    }
    ASSERT_TRUE(RunTicks(3));
    EXPECT_EQ(protocol->skippedExchanges.load(), 20u);

    // The drives' positions are read before the enable.
    for (int i = 0; i < 1000 && !robot->jointsMeasured; ++i) {
        ASSERT_TRUE(RunTicks(1));
        ASSERT_NO_FATAL_FAILURE(Settle());
    }
    ASSERT_TRUE(robot->jointsMeasured.load());

    // A client enables the motors: the cycle hands the drive commands to the
    // hardware worker.
    std::atomic<bool> enabled{false};
    std::thread client([this, &enabled] {
        robot->EnableMotors(true);
        enabled = true;
    });
    for (int i = 0; i < 10000 && ran && !enabled; ++i) {
        ran = RunTicks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!enabled) {
        StopCycle(); // the cycle takes no more requests: the client's call returns
    }
    client.join();
    ASSERT_TRUE(enabled.load());
    for (int i = 0; i < 10000 && robot->m_HardwareCommands.load() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(robot->m_HardwareCommands.load(), 0);
    ASSERT_TRUE(RunTicks(3));
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_TRUE(protocol->IsMotorsEnabled());

    // Each tick sends the set-points of the cycle before it to every drive by
    // PDO, then the SYNC; the joints jog, each at its own speed, so their
    // counts move on.
    auto const setPointOrSync = [](int id) { return id == 0x080 || (id >= 0x201 && id <= 0x206); };
    float jog[9]{10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f};
    robot->SetJogValues(jog);
    // The jog ramps up on the joints' accelerations: a few cycles until every
    // joint moves by more than a count per cycle.
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(RunTicks(1));
        ASSERT_NO_FATAL_FAILURE(Settle());
    }
    std::vector<std::vector<int32_t>> sent(6);
    for (int k = 0; k < 5; ++k) {
        DataTypes::RobotState const before = Published();
        bus->ClearWrittenFrames();
        ASSERT_TRUE(RunTicks(1));
        ASSERT_NO_FATAL_FAILURE(Settle());
        std::vector<Frame> expected;
        for (int id = 1; id <= 6; ++id) {
            // 100 counts per degree.
            int32_t const counts = static_cast<int32_t>(static_cast<double>(before.posJointSetPoint[id - 1]) * 100.0);
            expected.push_back({0x200 + id, Int32Bytes(counts)});
            sent[static_cast<std::size_t>(id - 1)].push_back(counts);
        }
        expected.push_back({0x080, {}});
        EXPECT_EQ(RobotFrames(setPointOrSync), expected) << "tick " << k;
    }
    Jog(0, 0.0f);
    for (int id = 1; id <= 6; ++id) {
        auto const& counts = sent[static_cast<std::size_t>(id - 1)];
        for (std::size_t k = 1; k < counts.size(); ++k) {
            EXPECT_GT(counts[k], counts[k - 1]) << id << " tick " << k;
        }
        EXPECT_EQ(peer.Get(id).position, counts.back()) << id; // the drive follows on SYNC
    }
    EXPECT_EQ(protocol->skippedExchanges.load(), 20u);
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The drives stand away from zero when the controller starts, home
// themselves (method 35: the position becomes the home offset, 0), fall
// silent and come back. Whatever the user does meanwhile, no drive enabled in
// CSP is sent further than one cycle of its joint's velocity limit from
// where it stands, judged at every SYNC from the targets the drives took.
struct CanOpenSequence {
    char const* name;
    void (*run)(class RobotMasterCANopenDrives& test);
    std::vector<char const*> logged; // beginnings of lines logged on the way
};

class RobotMasterCANopenDrives : public RobotMasterCANopenCycle,
                                 public ::testing::WithParamInterface<CanOpenSequence> {
public:
    using RobotMasterCANopenCycle::Jog;
    using RobotMasterCANopenCycle::peer;
    using RobotMasterCANopenCycle::protocol;
    using RobotMasterCANopenCycle::Published;
    using RobotMasterCANopenCycle::robot;
    using RobotMasterCANopenCycle::Settle;

    // One cycle of each joint's velocity limit in counts (100 per degree),
    // with a count of slack.
    static constexpr double Reach[6] = {24 + 1, 24 + 1, 30 + 1, 48 + 1, 48 + 1, 72 + 1};

    void SetUp() override {
        RobotMasterCANopenCycle::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        peer.Change(1, [](CiA402DrivePeer::Node& node) { node.position = 2000; });
        peer.Change(3, [](CiA402DrivePeer::Node& node) { node.position = -1234; });
    }

    void Run(int ticks, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        for (int i = 0; i < ticks; ++i) {
            Tick();
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        }
    }
    void ConnectAndEnable() {
        protocol->Connect();
        Settle();
        Run(3);
        robot->EnableMotors(true);
        Settle();
        Run(3);
        ASSERT_TRUE(AllEnabled());
    }
    bool AllEnabled() {
        for (int id = 1; id <= 6; ++id) {
            if (peer.Get(id).state != CiA402DrivePeer::State::OperationEnabled) {
                return false;
            }
        }
        return true;
    }
    void JogA1(int ticks) {
        Jog(0, 50.0f);
        Run(ticks);
        Jog(0, 0.0f);
        Run(40); // brakes on A1's acceleration, then the drive follows
    }
    // The published set-points stand at the drives' positions.
    void ExpectSetPointsAtTheDrives() {
        DataTypes::RobotState const state = Published();
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(state.posJointSetPoint[j], peer.Get(j + 1).position / 100.0, 0.011) << "A" << j + 1;
        }
    }

    Tarvik::Test::LogCapture logs;
};

TEST_P(RobotMasterCANopenDrives, NoDriveIsSentBeyondOneCyclesReachFromWhereItStands) {
    GetParam().run(*this);
    for (int id = 1; id <= 6; ++id) {
        std::vector<int32_t> const steps = peer.Get(id).cspSteps;
        EXPECT_GT(steps.size(), 50u) << id;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            ASSERT_LE(std::abs(steps[k]), Reach[id - 1]) << "drive " << id << ", SYNC " << k << " of " << steps.size();
        }
    }
    for (char const* line : GetParam().logged) {
        EXPECT_TRUE(logs.ContainsPrefix(Logging::LogLevel::INFO, line) ||
                    logs.ContainsPrefix(Logging::LogLevel::WARN, line) ||
                    logs.ContainsPrefix(Logging::LogLevel::ERROR, line))
            << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RobotMasterCANopenDrives,
    ::testing::Values(
        // A1 stands at 20 degrees and homes itself to 0 over 50 SYNCs; a jog
        // meanwhile is refused. Afterwards the drive is in CSP again, enabled,
        // and the set-point is where it stands; a jog moves it.
        CanOpenSequence{"HomeA1Method35",
                        [](RobotMasterCANopenDrives& t) {
                            t.peer.Change(1, [](CiA402DrivePeer::Node& node) { node.homingSyncs = 50; });
                            t.ConnectAndEnable();
                            t.Run(20);
                            t.robot->ReferenceJoint(0);
                            t.Settle();
                            t.Run(10);
                            t.Jog(0, 50.0f);
                            t.Run(20);
                            t.Jog(0, 0.0f);
                            t.Run(40);
                            EXPECT_TRUE(t.protocol->GetRobotAxis(0)->referenced);
                            EXPECT_EQ(t.peer.Get(1).mode, 8);
                            EXPECT_TRUE(t.AllEnabled());
                            EXPECT_EQ(t.peer.Get(1).position, 0);
                            t.ExpectSetPointsAtTheDrives();
                            t.JogA1(20);
                            EXPECT_GT(t.peer.Get(1).position, 10);
                            t.ExpectSetPointsAtTheDrives();
                        },
                        {"CANopen: Joint 0x01 referenced at 0.00, back in its run profile"}},
        // Drive 3 falls silent while A1 jogs: the motion stops and the drives
        // are disabled within a few hundred milliseconds; it answers again,
        // and after a reset and an enable the jog runs.
        CanOpenSequence{"SilentNodeMidJog",
                        [](RobotMasterCANopenDrives& t) {
                            t.ConnectAndEnable();
                            t.Jog(0, 50.0f);
                            t.Run(20);
                            t.peer.Change(3, [](CiA402DrivePeer::Node& node) { node.silent = true; });
                            t.Run(40, std::chrono::milliseconds(10));
                            EXPECT_FALSE(t.robot->jointsMeasured.load());
                            t.Jog(0, 0.0f);
                            t.peer.Change(3, [](CiA402DrivePeer::Node& node) { node.silent = false; });
                            t.Run(20);
                            t.robot->ResetEnableMotors();
                            t.Settle();
                            t.Run(10);
                            EXPECT_TRUE(t.AllEnabled());
                            t.ExpectSetPointsAtTheDrives();
                            t.JogA1(20);
                            t.ExpectSetPointsAtTheDrives();
                        },
                        {"CANopen: Node 0x03 is silent, no frame for",
                         "RobotMaster: The joints are no longer measured, the motion stops and the motors are disabled"}}),
    [](::testing::TestParamInfo<CanOpenSequence> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The CiA6AxisCSP sample robot as shipped (10 ms, CSP, homing method 35, the
// drive parameters of its file) on the simulated CiA 402 drives.
class RobotMasterCANopenSample
    : public Test::RobotMasterCanCycleTest<CiA402DrivePeer, Hardware::HardwareProtocolCANopen, 3> {
protected:
    // Counts per degree of the sample's A1, and one cycle of its 60 degrees/s.
    static constexpr double A1Scale = 277.778;
    static constexpr double A1Reach = 60.0 * 0.010 * A1Scale;

    void SetUp() override {
        for (int id = 1; id <= 6; ++id) {
            peer.AddDrive(id);
        }
        namespace fs = std::filesystem;
        fs::path const sample = fs::path(TARVIK_SOURCE_DIR) / "Data" / "Robots" / "CiA6AxisCSP";
        fs::create_directories(root.RobotsFolder() / "CiA6AxisCSP");
        for (char const* file : {"CiA6AxisCSP.xml", "CANopenParameter.xml"}) {
            fs::copy_file(sample / file, root.RobotsFolder() / "CiA6AxisCSP" / file);
        }
        ASSERT_NO_FATAL_FAILURE(InitRobot("CiA6AxisCSP", "CiA6AxisCSP/CiA6AxisCSP.xml"));
        ASSERT_EQ(protocol->GetProfile(), Hardware::AxisModuleCanOpen::CSP);
        protocol->sleep = [this](std::chrono::milliseconds) { Settle(); };
        robot->hardwareBusy = false;
    }
    void ExpectA1AtItsDrive() {
        EXPECT_NEAR(Published().posJointSetPoint[0], peer.Get(1).position / A1Scale, 0.01);
    }

    Tarvik::Test::LogCapture logs;
};

// A1 stands at 20 degrees when it homes itself by method 35, which takes its
// position as home at once, within the command that starts it: afterwards
// the drive is in CSP again at its measured position, the set-point stands
// there, and a jog moves the drive; no target it takes in CSP is more than
// one cycle's reach from where it stood.
TEST_F(RobotMasterCANopenSample, AJointHomedFromTwentyDegreesRunsAgainInCspAtItsMeasuredPosition) {
    peer.Change(1, [](CiA402DrivePeer::Node& node) {
        node.position = static_cast<int32_t>(20.0 * A1Scale);
        node.homingSyncs = 0; // done at once
    });
    protocol->Connect();
    Settle();
    Tick(3);
    robot->EnableMotors(true);
    Settle();
    Tick(5);
    ASSERT_EQ(peer.Get(1).state, CiA402DrivePeer::State::OperationEnabled);
    ExpectA1AtItsDrive();
    robot->ReferenceJoint(0);
    Settle();
    Tick(100); // 1 s
    EXPECT_TRUE(protocol->GetRobotAxis(0)->referenced);
    EXPECT_FALSE(protocol->IsReferencing());
    EXPECT_EQ(peer.Get(1).mode, 8);
    EXPECT_EQ(peer.Get(1).state, CiA402DrivePeer::State::OperationEnabled);
    EXPECT_EQ(peer.Get(1).position, 0);
    ExpectA1AtItsDrive();
    EXPECT_TRUE(logs.ContainsPrefix(Logging::LogLevel::INFO, "CANopen: Joint 0x01 referenced at 0.00, back in its run profile"));
    Jog(0, 50.0f);
    Tick(60);
    Jog(0, 0.0f);
    Tick(30);
    EXPECT_GT(peer.Get(1).position / A1Scale, 3.0) << "the jog did not move the drive";
    ExpectA1AtItsDrive();
    std::vector<int32_t> const steps = peer.Get(1).cspSteps;
    ASSERT_GT(steps.size(), 50u);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        ASSERT_LE(std::abs(steps[k]), 1.2 * A1Reach) << "SYNC " << k << " of " << steps.size();
    }
}

} // namespace
} // namespace Tarvik

