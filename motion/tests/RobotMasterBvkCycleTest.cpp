// The robot master's control cycle on a six-axis arm of the axis-module CAN
// protocol, against simulated modules on the in-memory CAN bus: set-up from
// the robot ini file, connection, enabling, referencing a joint, jogging and
// disconnecting, with every tick driven by the test.

#include "motion/RobotMaster.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace Tarvik {
namespace {

using Hardware::Test::BvkModulePeer;

// The fixture arm on the axis-module bus: six joints at the IDs 0x10 ... 0x60
// (100 counts per degree), a base module at 0x04, no waits between frames.
constexpr char const* BvkRobotIni = R"(<?xml version="1.0" encoding="utf-8"?>
<Robot>
    <BusConfiguration Protocol="BvkCANV2" CycleTimeMS="4" TimingMode="0" PreciseTiming="false" GapMS="0">
        <Joints NrOfJoints="6"/>
        <Joint0 ID="16" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint1 ID="32" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint2 ID="48" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint3 ID="64" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint4 ID="80" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint5 ID="96" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Base ID="4"/>
    </BusConfiguration>
    <Referencing Mandatory="true"/>
    <Kinematic Type="ArticulatedArm6Axis" lz0="122.15" lx1="0" lz1="76.3" lx2="350" lx3="400" lz3="45" lx4="0" lx6="80" Wrist="angular"/>
    <Brake Active="false" DelayMS="500" DOutChannel="-1"/>
    <EStopMonitoring DInChannel="-1" Delay="0"/>
    <Tarvik DebugMode="false" DisplayPort="/dev/ttyO1" JogBias="30" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="false"/>
    <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="100" SmoothDistJoint="10"/>
    <Velocities JogCart="200" JogOri="45" JogJoint="1"/>
    <AccelerationJog Active="false" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="360" AccelJogCartMMPerSec2="500" FastDecelJogCartMMPerSec2="1500" AccelJogCartDegPerSec2="45" FastDecelJogCartDegPerSec2="180"/>
    <ZeroTorque A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <SoftwareMinMax A1Min="-170" A1Max="170" A2Min="-90" A2Max="110" A3Min="-130" A3Max="140" A4Min="-180" A4Max="180" A5Min="-120" A5Max="120" A6Min="-350" A6Max="350"/>
    <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <JointVelocities A1="60" A2="60" A3="75" A4="120" A5="120" A6="180"/>
    <JointAccelerations A1="300" A2="300" A3="400" A4="600" A5="600" A6="900"/>
    <JointAccelerationIncs A1="3000" A2="3000" A3="4000" A4="6000" A5="6000" A6="9000"/>
    <CartVelocities VelTrans="250" VelOri="90"/>
    <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
    <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="90" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
    <SINGULARITIES Wrist="5" Center="100" Ellbow="20"/>
</Robot>
)";

constexpr int AxisIds[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
constexpr int BaseId = 0x04;

class RobotMasterBvkCycle : public ::testing::Test {
protected:
    void SetUp() override {
        for (int id : AxisIds) {
            peer.AddAxis(id);
        }
        peer.AddBase(BaseId);
        root.Write("Bvk6Axis.xml", BvkRobotIni);
        robot->canInterfaceFactory = [this] { return can; };
        robot->Init("Bvk6Axis", "Bvk6Axis", "Bvk6Axis.xml");
        ASSERT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
        protocol = std::dynamic_pointer_cast<Hardware::HardwareProtocolBvkCANV2>(robot->hardwareProtocol);
        ASSERT_NE(protocol, nullptr);
        // The protocol's polling waits return at once.
        protocol->pollSleep = [](std::chrono::milliseconds) {};
        robot->hardwareBusy = false;
    }

    void TearDown() override {
        if (protocol != nullptr) {
            protocol->Disconnect();
        }
    }

    // Lets every frame on the way reach its reader: the modules' answers to
    // what the robot sent, then the robot's reception of those answers.
    void Settle() {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(peer.WaitUntilIdle());
            ASSERT_TRUE(can->WaitUntilIdle(std::chrono::seconds(5)));
        }
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            Settle();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    void Jog(int axis, float value) {
        float values[9]{};
        values[axis] = value;
        robot->SetJogValues(values);
    }

    DataTypes::RobotState Published() {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        return state;
    }

    Tarvik::Test::RobotDataRoot root;
    std::shared_ptr<Hardware::CanBusMemory> bus = std::make_shared<Hardware::CanBusMemory>();
    BvkModulePeer peer{bus};
    std::shared_ptr<Hardware::CANInterfaceMemory> can = std::make_shared<Hardware::CANInterfaceMemory>(bus);
    Tarvik::Test::ClockedRobot robot{false};
    std::shared_ptr<Hardware::HardwareProtocolBvkCANV2> protocol;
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

} // namespace
} // namespace Tarvik
