// The robot master's control cycle on a six-axis arm of CiA 402 drives,
// against simulated drives on the in-memory CAN bus: set-up from the robot
// ini file, connection, enabling, jogging, homing a joint and disabling,
// with every tick driven by the test.

#include "motion/RobotMaster.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/testpeers/CiA402DrivePeer.h"
#include "motion/tests/ReferencingTestSupport.h"
#include "motion/tests/RobotMasterCanCycleSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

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
    Tick(3);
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

TEST_F(RobotMasterCANopenCycle, SetJointsToZeroReferencesEveryJointOnceTheDrivesConfirm) {
    peer.Change(3, [](CiA402DrivePeer::Node& node) { node.position = 1234; });
    protocol->Connect();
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
