// The collision monitor inside the control cycle: a current that deviates
// from the model stops the robot, and a pushed joint of a force-jogging
// robot moves in force control.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "app/state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Clock = std::chrono::steady_clock;

class RobotMasterDynamics : public ::testing::Test {
protected:
    void Start(std::string const& dynamic) {
        root.Write("Dyn.xml", Tarvik::Test::SixAxisIni(dynamic));
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.clock = [this] { return now; };
        robot.Init("Dyn", "Dyn", "Dyn.xml");
        ASSERT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL) << StateSingleton::m_Instance.GetSeriousFailReason();
        robot.SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot.hardwareProtocol->Connect();
        robot.hardwareProtocol->EnableMotors(true);
        robot.enabledTime = now;
        robot.hardwareBusy = false;
        Tick();
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot.tick();
            now += std::chrono::milliseconds(robot.cycleTimeMs);
        }
    }
    DataTypes::RobotState Published() const {
        DataTypes::RobotState state;
        robot.UpdateRobotState(state);
        return state;
    }
    void SetCurrent(unsigned axis, int milliampere) {
        robot.hardwareProtocol->GetAxis(axis)->motorCurrent = milliampere;
    }

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::LogCapture logs;
    Clock::time_point now{std::chrono::hours(1000)};
    RobotMaster robot{0, true};
};

TEST_F(RobotMasterDynamics, ACurrentDeviationStopsTheRobot) {
    Start("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0.1'><Lagrangian3Axes/>"
          "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='10'/></Dynamic>");
    EXPECT_TRUE(Published().hardwareStateText == "NoError" || Published().hardwareStateText == "operation_enabled")
        << Published().hardwareStateText;
    // Past the start delay the arm holds still with no current worth noting.
    Tick(200);
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));

    SetCurrent(1, 500);
    Tick(5);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Disabling Motors"));
    bool joint1 = false;
    for (auto const& entry : logs.Fetch()) {
        joint1 = joint1 || entry.message.rfind("DynamicControl: Joint 1 exceeded allowed torque deviation", 0) == 0;
    }
    EXPECT_TRUE(joint1);
}

TEST_F(RobotMasterDynamics, ForceControlMovesAPushedJoint) {
    Start("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0'><Lagrangian3Axes/>"
          "<DynamicAxis AxisIndex='0' JogEnabled='true' MinJogForce='2' JogScale='5' MaxJog='50' "
          "ScaleCurrToForce='-0.1'/></Dynamic>");
    EXPECT_TRUE(robot.IsZeroTorqueAllowed());
    Tick(10);
    float const before = Published().posJointSetPoint[0];
    // Pushed, but force control is off: the joint stays.
    SetCurrent(0, 100);
    Tick(50);
    EXPECT_FLOAT_EQ(Published().posJointSetPoint[0], before);

    robot.SetZeroTorqueMode(true);
    EXPECT_TRUE(robot.dynamicControl.forceControlActive);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling force control"));
    Tick(50);
    float const moved = Published().posJointSetPoint[0];
    EXPECT_GT(moved, before + 1.0f);

    // Pushed the other way, it turns back.
    SetCurrent(0, -100);
    Tick(100);
    EXPECT_LT(Published().posJointSetPoint[0], moved);

    robot.SetZeroTorqueMode(false);
    EXPECT_FALSE(robot.dynamicControl.forceControlActive);
}

TEST_F(RobotMasterDynamics, ARobotWithoutADynamicSectionIsNeverStopped) {
    Start("");
    EXPECT_FALSE(robot.IsZeroTorqueAllowed());
    SetCurrent(1, 5000);
    Tick(100);
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));
}

} // namespace
} // namespace Tarvik
