// The robot master's control cycle on a six-axis arm of the axis-module CAN
// protocol, against simulated modules on the in-memory CAN bus: set-up from
// the robot ini file, connection, enabling, referencing a joint, jogging and
// disconnecting, with every tick driven by the test.

#include "motion/RobotMaster.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "motion/tests/ReferencingTestSupport.h"
#include "motion/tests/RobotMasterCanCycleSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik {
namespace {

using Hardware::Test::BvkModulePeer;
using Test::Gate;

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
    Tick(2);
    DataTypes::RobotState const after = Published();
    EXPECT_GE(peer.Get(AxisIds[0]).setPoints - setPointsBefore, 7);
    float const moved = after.posJointSetPoint[0] - before.posJointSetPoint[0];
    EXPECT_NEAR(moved, 5 * 0.5 * 60.0 * 0.004, 1e-3);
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

} // namespace
} // namespace Tarvik
