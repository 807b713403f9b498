// The collision monitor inside the control cycle: a current that deviates
// from the model stops the robot, and a pushed joint of a force-jogging
// robot moves in force control.

#include "motion/RobotMaster.h"
#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <type_traits>
#include <vector>
#include <fstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Clock = std::chrono::steady_clock;

// Drives a simulated robot through its control cycle by hand, with a clock that moves only when a
// test ticks it. Start brings the robot up from a configuration holding the given dynamic section.
// A test then sets a motor current, ticks some cycles and judges the published state or the
// captured log. A separate table test checks which kinematic model each type string creates during
// Init.
class RobotMasterDynamics : public ::testing::Test {
protected:
    // Has to return void, because ASSERT_EQ leaves the function with a plain return. An empty
    // string gives a robot without a dynamic section.
    void Start(std::string const& dynamic) {
        root.Write("Dyn.xml", Tarvik::Test::SixAxisIni(dynamic));
        robot.sleepFor = [](std::chrono::milliseconds) {};
        // The robot reads the fixture's own time, so elapsed time depends on the ticks and not on
        // the speed of the machine.
        robot.clock = [this] { return now; };
        robot.Init("Dyn", "Dyn", "Dyn.xml");
        ASSERT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL) << StateSingleton::m_Instance.GetSeriousFailReason();
        robot.SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        // Connecting and enabling go straight to the protocol, so the enable time and the busy
        // flag of the robot are set by hand before the first tick.
        robot.hardwareProtocol->Connect();
        robot.hardwareProtocol->EnableMotors(true);
        robot.enabledTime = now;
        robot.hardwareBusy = false;
        Tick();
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot.tick();
            // Time moves on after the cycle, so one whole tick sees a single instant; n ticks span
            // n times cycleTimeMs.
            now += std::chrono::milliseconds(robot.cycleTimeMs);
        }
    }
    DataTypes::RobotState Published() const {
        DataTypes::RobotState state;
        robot.UpdateRobotState(state);
        return state;
    }
    // The axis index counts from zero, as AxisIndex in the configuration does.
    void SetCurrent(unsigned axis, int milliampere) {
        robot.hardwareProtocol->GetAxis(axis)->motorCurrent = milliampere;
    }

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::LogCapture logs;
    Clock::time_point now{std::chrono::hours(1000)};
    // Declared last, so it is destroyed first: its clock reads `now` through the fixture.
    RobotMaster robot{0, true};
};

TEST_F(RobotMasterDynamics, ACurrentDeviationStopsTheRobot) {
    Start("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0.1'><Lagrangian3Axes/>"
          "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='10'/></Dynamic>");
    EXPECT_TRUE(Published().hardwareStateText == "NoError" || Published().hardwareStateText == "operation_enabled")
        << Published().hardwareStateText;
    // Past the start delay the arm holds still with no current worth noting.
    Tick(200);
    // The log is not cleared in between, so this check shows that the later message comes from the
    // raised current.
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));

    SetCurrent(1, 500);
    Tick(5);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Disabling Motors"));
    bool joint1 = false;
    for (auto const& entry : logs.Fetch()) {
        // Position 0 makes rfind a prefix test, as the message goes on after these words. The
        // joint number in it is the zero-based index set above.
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

    // Called between two ticks; the flag and the log message are expected at once, before another
    // cycle runs.
    robot.SetZeroTorqueMode(true);
    EXPECT_TRUE(robot.dynamicControl.forceControlActive);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling force control"));
    Tick(50);
    float const moved = Published().posJointSetPoint[0];
    EXPECT_GT(moved, before + 1.0f);

    // Pushed the other way, it turns back.
    SetCurrent(0, -100);
    Tick(100);
    // Compared with the turning point and not with the start: the joint must have reversed, not
    // come all the way back.
    EXPECT_LT(Published().posJointSetPoint[0], moved);

    robot.SetZeroTorqueMode(false);
    EXPECT_FALSE(robot.dynamicControl.forceControlActive);
}

// The current is ten times the one that stops the monitored robot, and is held for 100 cycles
// instead of 5.
TEST_F(RobotMasterDynamics, ARobotWithoutADynamicSectionIsNeverStopped) {
    Start("");
    EXPECT_FALSE(robot.IsZeroTorqueAllowed());
    SetCurrent(1, 5000);
    Tick(100);
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "DynamicControl: Dynamic stop has been triggered -> Disabling motors."));
}

// The six-axis type strings each create their model (the kinematic sections
// of this file are not theirs, so the reading itself fails afterwards).
TEST(RobotMasterSixAxisTypes, EachTypeStringCreatesItsModel) {
    struct Case {
        char const* type;
        std::function<bool(Kinematic::RobotKinematic const*)> is;
    };
    // The null pointer only carries the type T and is not dereferenced. A missing model fails the
    // check, since dynamic_cast of null gives null; a class derived from T would pass.
    auto const of = [](auto* pointer) {
        using T = std::remove_pointer_t<decltype(pointer)>;
        return [](Kinematic::RobotKinematic const* k) { return dynamic_cast<T const*>(k) != nullptr; };
    };
    std::vector<Case> const cases{
        {"RobotKinematicGeneric_Quelvane_0103", of((Kinematic::RobotKinematicGeneric_Quelvane_0103*)nullptr)},
        {"Fairino_FR3", of((Kinematic::RobotKinematicFairino_FR3*)nullptr)},
        {"Fairino_FR3_WML", of((Kinematic::RobotKinematicFairino_FR3_WML*)nullptr)},
        {"Fairino_FR5", of((Kinematic::RobotKinematicFairino_FR5*)nullptr)},
        {"Fairino_FR5_C", of((Kinematic::RobotKinematicFairino_FR5_C*)nullptr)},
        {"Fairino_FR5_WML", of((Kinematic::RobotKinematicFairino_FR5_WML*)nullptr)},
        {"Fairino_FR10", of((Kinematic::RobotKinematicFairino_FR10*)nullptr)},
        {"Fairino_FR16", of((Kinematic::RobotKinematicFairino_FR16*)nullptr)},
        {"Fairino_FR20", of((Kinematic::RobotKinematicFairino_FR20*)nullptr)},
        {"Fairino_FR30", of((Kinematic::RobotKinematicFairino_FR30*)nullptr)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Tarvik::Test::RobotDataRoot root;
        root.Write("robot.xml", Tarvik::Test::SixAxisIni("", "Simulation", c.type));
        Tarvik::Test::LogCapture logs;
        RobotMaster robot(0, true);
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.Init("Robot", "robot", "robot.xml");
        EXPECT_TRUE(c.is(robot.kinematic.get()));
        EXPECT_NE(StateSingleton::m_Instance.GetSeriousFailReason(), "10 robot type unknown");
        // This message shows that Init got past the choice of the type and into reading the
        // six-axis data.
        EXPECT_TRUE(logs.Contains(LogLevel::FATAL, "RobotKinematicGenericSixAxis: zeroPos missing"));
    }
    // The abstract base's own name creates nothing and keeps the model.
    Tarvik::Test::RobotDataRoot root;
    root.Write("robot.xml", Tarvik::Test::SixAxisIni("", "Simulation", "RobotKinematicGenericSixAxis"));
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, true);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    // Taken before Init, so the comparison afterwards shows that the robot still holds the model
    // it was constructed with.
    auto const before = robot.kinematic;
    robot.Init("Robot", "robot", "robot.xml");
    EXPECT_EQ(robot.kinematic, before);
    // The log names the type without the RobotKinematic prefix that the file gives.
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Robot type GenericSixAxis does not exits"));
}

} // namespace
} // namespace Tarvik
