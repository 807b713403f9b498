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

#include <gtest/gtest.h>

#include <atomic>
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
