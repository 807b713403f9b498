/*
 * Drives operations of the robot master directly, without running its cycle, and checks the
 * resulting working state, hardware protocol and log lines. The fixtures pair a log capture with a
 * robot whose clock is a plain value that a test moves by hand, so delays pass without waiting.
 * Tests first put the robot into a known state by writing its members, then call one operation and
 * compare. External axis numbers 0 to 2 stand for E1 to E3 and use joint slots 6 to 8 throughout.
 * The zero torque tests swap in a CAN protocol with prepared axis modules.
 */
#include "motion/tests/RobotMasterTestSupport.h"

#include "testsupport/LogCapture.h"
#include "hardware/CanV2Modules.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolSimulation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using namespace std::chrono_literals;

// Gives each axis number its own CAN id, so number 2 gets 42. The acceleration of 123 is a marker
// value that the jog ramp checks look for later.
Hardware::ExternalAxis Axis(int number, Hardware::ExternalAxis::JointMode mode = Hardware::ExternalAxis::Position) {
    Hardware::ExternalAxis axis;
    axis.number = number;
    axis.type = "Linear";
    axis.canId = 40 + number;
    axis.jointMode = mode;
    axis.acceleration = 123.0;
    return axis;
}

int CountLines(Tarvik::Test::LogCapture& logs, std::string const& prefix) {
    int count = 0;
    for (auto const& entry : logs.Fetch()) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test, and the bool adds 0 or 1.
        count += entry.message.rfind(prefix, 0) == 0;
    }
    return count;
}

// --- motors, brake, reset ---

class RobotMotors : public ::testing::Test {
protected:
    // Declared before the robot, so the capture is built first and destroyed last and covers the
    // robot's whole lifetime.
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::ClockedRobot robot{false};
};

// Follows one enable request through refusal, acceptance and cancellation. Enabling the motors
// only records a request for the brake; the output itself stays off when the call returns.
TEST_F(RobotMotors, EnablingWaitsForTheEStopDelayThenReleasesTheBrakeLater) {
    robot->SetExternalAxis(Axis(0)); // an axis whose enabled state the simulated protocol reports
    robot->hardwareProtocol->EnableMotors(false);
    robot->eStopDInChannel = 3;
    robot->eStopDelayMs = 500;
    robot->brakeDOutChannel = 5;
    // A true level means the e-stop is released. With the change 100 ms ago and a delay of 500 ms,
    // the first request must still be refused.
    robot->eStopLastLevel = true;
    robot->eStopChangeTime = robot.now - 100ms;
    robot->jointsMeasured = true; // as a cycle on a connected bus has read them
    robot->jointsEverMeasured = true;

    robot->EnableMotors(true);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: Can not enable motors, e-stop is detected!"));
    EXPECT_FALSE(robot->hardwareProtocol->IsMotorsEnabled());
    EXPECT_FALSE(robot->brakeReleasePending);
    // The refusal path must also give the busy flag back, not just the successful one.
    EXPECT_FALSE(robot->hardwareBusy);

    // 100 ms plus 400 ms is exactly the delay, so this also pins the limit as inclusive: a request
    // at 500 ms is accepted.
    robot.now += 400ms; // 500 ms since the release
    logs.Clear();
    robot->EnableMotors(true);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Releasing brake in 500 ms"));
    EXPECT_TRUE(robot->brakeReleasePending);
    EXPECT_EQ(robot->brakeReleaseRequest, robot.now);
    EXPECT_EQ(robot->enabledTime, robot.now);
    EXPECT_FALSE(robot->workingState.digitalOutputs[5]); // the cycle releases it after the delay

    // Disabled within the delay: the brake stays applied.
    robot->EnableMotors(false);
    // Disabling has to drop the pending request too, otherwise a later cycle could release the
    // brake while the motors are off.
    EXPECT_FALSE(robot->brakeReleasePending);
    EXPECT_FALSE(robot->workingState.digitalOutputs[5]);
}

TEST_F(RobotMotors, PressedEStopRefusesButSimulationIgnoresIt) {
    robot->eStopDInChannel = 0;
    robot->eStopLastLevel = false;
    // The level changed ten seconds ago, so the refusal is meant to come from the pressed level
    // and not from a recent change.
    robot->eStopChangeTime = robot.now - 10s;
    EXPECT_FALSE(robot->IsEnableAllowed());
    robot->simulation = true;
    EXPECT_TRUE(robot->IsEnableAllowed());
}

TEST_F(RobotMotors, BrakeWithoutAChannelDoesNothing) {
    // These are the values just outside the valid output range of 0 to 63. Both count as no brake
    // configured: no output, no log line and no pending release.
    for (int channel : {-1, 64}) {
        robot->brakeDOutChannel = channel;
        logs.Clear();
        robot->SetBrake(true, true);
        robot->SetBrake(false, false);
        EXPECT_TRUE(logs.Fetch().empty());
        EXPECT_FALSE(robot->brakeReleasePending);
    }
    robot->brakeDOutChannel = 2;
    // With the second argument true the output is switched within the call, unlike the request
    // that EnableMotors leaves for the cycle.
    robot->SetBrake(true, true);
    EXPECT_TRUE(robot->workingState.digitalOutputs[2]);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Releasing brake"));
    robot->SetBrake(false, false);
    EXPECT_FALSE(robot->workingState.digitalOutputs[2]);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Applying brake"));
}

// Reset copies measured positions into the set-points, except for axes in velocity mode, whose
// set-point becomes 0. It also applies the configured output targets and the brake.
TEST_F(RobotMotors, ResetTakesTheMeasuredJointsAndAppliesTheOutputTargets) {
    robot->SetExternalAxis(Axis(0));
    robot->SetExternalAxis(Axis(1, Hardware::ExternalAxis::Velocity));
    robot->SetExternalAxis(Axis(2));
    robot->brakeDOutChannel = 10;
    robot->workingState.digitalOutputs[10] = true;
    robot->dOutResetStates[0] = DOutTargetState::True;
    robot->dOutResetStates[1] = DOutTargetState::False;
    robot->dOutResetStates[2] = DOutTargetState::NoChange;
    // Outputs 1 and 2 both start on, so False has to clear the one while NoChange has to leave the
    // other as it is.
    robot->workingState.digitalOutputs[1] = true;
    robot->workingState.digitalOutputs[2] = true;
    for (int i = 0; i < 9; ++i) {
        // Every slot gets its own value, so a mix-up of slots shows: slot 6 must end at 16 and
        // slot 8 at 18. The set-points start at -1, which no expected result uses.
        robot->workingState.posJointCurrent[i] = 10.0f + static_cast<float>(i);
        robot->workingState.posJointSetPoint[i] = -1.0f;
    }
    robot->jointsMeasured = true; // as a cycle on a connected bus has read them
    robot->jointsEverMeasured = true;
    robot->referenceAllRunning = true;

    robot->Reset();

    // The protocol's positions are read afterwards, the set-points stay what the reset took.
    EXPECT_FLOAT_EQ(robot->workingState.posJointSetPoint[0], 10.0f);
    EXPECT_FLOAT_EQ(robot->workingState.posJointSetPoint[6], 16.0f);
    EXPECT_FLOAT_EQ(robot->workingState.posJointSetPoint[7], 0.0f); // E2 runs in velocity mode
    EXPECT_FLOAT_EQ(robot->workingState.posJointSetPoint[8], 18.0f);
    EXPECT_TRUE(robot->workingState.digitalOutputs[0]);
    EXPECT_FALSE(robot->workingState.digitalOutputs[1]);
    EXPECT_TRUE(robot->workingState.digitalOutputs[2]);
    EXPECT_FALSE(robot->workingState.digitalOutputs[10]); // brake applied
    EXPECT_FALSE(robot->referenceAllRunning);
    EXPECT_FALSE(robot->hardwareBusy);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting DOuts on reset"));
}

TEST_F(RobotMotors, ErrorTargetsApplyAndTheBrakeOnlyWhenAsked) {
    robot->brakeDOutChannel = 4;
    robot->workingState.digitalOutputs[4] = true;
    robot->dOutErrorStates[3] = DOutTargetState::True;
    // The error targets are applied either way; the argument only decides whether the brake output
    // is switched off as well.
    robot->DOutResetOnError(false);
    EXPECT_TRUE(robot->workingState.digitalOutputs[3]);
    EXPECT_TRUE(robot->workingState.digitalOutputs[4]);
    robot->DOutResetOnError(true);
    EXPECT_FALSE(robot->workingState.digitalOutputs[4]);
}

TEST_F(RobotMotors, ResetAllJointsToZeroKeepsTheExternalAxesInTheirSlots) {
    // No robot axes on the bus: E1 to E3 still go to slots 6 to 8.
    for (int k = 0; k < 3; ++k) {
        robot->SetExternalAxis(Axis(k));
    }
    // Enabled beforehand, so that the check after the call proves the reset itself switches the
    // motors off.
    robot->hardwareProtocol->EnableMotors(true);
    // Iterates by reference to overwrite each slot with a non-zero marker; a slot the reset misses
    // would keep its 7.
    for (float& value : robot->workingState.posJointSetPoint) {
        value = 7.0f;
    }
    for (float& value : robot->workingState.platformJointSetPoint) {
        value = 3.0f;
    }
    // The Cartesian values are seeded as well, because zeroed joints must not leave an old pose
    // behind.
    robot->workingState.posCartRobot(0, 3) = 100.0f;
    robot->workingState.a = 30.0f;

    robot->ResetAllJointsToZero();

    EXPECT_FALSE(robot->hardwareProtocol->IsMotorsEnabled());
    for (float value : robot->workingState.posJointSetPoint) {
        EXPECT_FLOAT_EQ(value, 0.0f);
    }
    for (float value : robot->workingState.platformJointSetPoint) {
        EXPECT_FLOAT_EQ(value, 0.0f);
    }
    EXPECT_FLOAT_EQ(robot->workingState.posCartRobot(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(robot->workingState.a, 0.0f);
    EXPECT_FALSE(robot->hardwareBusy);
}

TEST_F(RobotMotors, ResetEnableMotorsResetsOnlyAfterAModuleError) {
    robot->SetExternalAxis(Axis(0));
    robot->hardwareProtocol->Connect();
    robot->hardwareProtocol->EnableMotors(false); // motor not enabled is no error
    // No cycle runs here to refresh the module states, so they are copied from the protocol by
    // hand before each call.
    robot->workingState.moduleStates = robot->hardwareProtocol->GetModuleStates();
    robot->jointsMeasured = true; // as a cycle on a connected bus has read them
    robot->jointsEverMeasured = true;
    robot->ResetEnableMotors();
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));

    robot->hardwareProtocol->Disconnect(); // bus dead is
    robot->workingState.moduleStates = robot->hardwareProtocol->GetModuleStates();
    robot->ResetEnableMotors();
    // The log was not cleared in between, but the line was absent after the first call, so it must
    // come from the second.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
}

// --- set-up ---

class RobotSetup : public ::testing::Test {
protected:
    Tarvik::Test::LogCapture logs;
    // Member order matters: the data root is set up before the robot is constructed and outlives
    // it.
    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::ClockedRobot robot{true};
};

TEST_F(RobotSetup, ToolThatCannotBeBuiltLeavesNoGripper) {
    // Starts in a Cartesian mode, so that the fall back to Joint on a tool change is visible.
    robot->SetMotionMode(MotionTypes::CartBase);
    robot->ipo.LoadProgramSynchronous("pick.xml", true);
    robot->SetTool("");
    EXPECT_EQ(robot->GetMotionMode(), MotionTypes::Joint);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Changing motion type to Joint due to tool change"));
    EXPECT_EQ(StateSingleton::m_Instance.robotGripper, "");
    EXPECT_EQ(robot->hardwareProtocol->GetToolAxisCount(), 0u);
}

// A count of -1 means not given. It is filled from the robot's defaults for that CAN id, and if
// there are none, from the protocol: module 20 gets 7 inputs, module 30 gets 3 inputs and 4
// outputs.
TEST_F(RobotSetup, DIOModulesAreOnlyChangedFromTheFirstDifference) {
    robot->dioDefaults[Hardware::CanId(30)] = {Hardware::CanId(30), 3, 4};
    std::vector<RobotMaster::DIOModuleConfiguration> const modules{{Hardware::CanId(20), -1, 2},
                                                                   {Hardware::CanId(30), -1, -1}};
    robot->SetDIOModules(modules);
    auto& protocol = *robot->hardwareProtocol;
    ASSERT_EQ(protocol.GetDigitalIOModuleCount(), 2u);
    EXPECT_EQ(protocol.GetDigitalIOModule(0)->inputCount, 7u); // the protocol's default
    EXPECT_EQ(protocol.GetDigitalIOModule(1)->inputCount, 3u); // the robot ini default
    EXPECT_EQ(protocol.GetDigitalIOModule(1)->outputCount, 4u);
    auto const first = protocol.GetDigitalIOModule(0);
    auto const second = protocol.GetDigitalIOModule(1);

    // An identical list must keep the existing module objects, not rebuild equal ones.
    robot->SetDIOModules(modules);
    EXPECT_EQ(protocol.GetDigitalIOModule(0), first);
    EXPECT_EQ(protocol.GetDigitalIOModule(1), second);

    // Entry 0 still has id 20 and keeps its object although its counts differ. Entry 1 goes from
    // id 30 to 50 and is replaced.
    robot->SetDIOModules({{Hardware::CanId(20), 1, 1}, {Hardware::CanId(50), 1, 1}});
    ASSERT_EQ(protocol.GetDigitalIOModuleCount(), 2u);
    EXPECT_EQ(protocol.GetDigitalIOModule(0), first);
    EXPECT_NE(protocol.GetDigitalIOModule(1), second);
}

TEST_F(RobotSetup, ExternalAxesReachProtocolKinematicAndJogRamp) {
    robot->SetExternalAxis(Axis(0));
    // Setting an unchanged axis again must neither add a second one nor log a second time.
    robot->SetExternalAxis(Axis(0));
    EXPECT_EQ(CountLines(logs, "Adding external axis: "), 1);
    EXPECT_EQ(robot->hardwareProtocol->GetExternalAxisCount(), 1u);
    EXPECT_TRUE(robot->kinematic->externalAxisPresent[0]);
    // Axis number 0 maps to joint slot 6, behind the six robot axes. Its acceleration is used for
    // the fast deceleration too.
    EXPECT_DOUBLE_EQ(robot->jogAccelControlJoint.acceleration[6], 123.0);
    EXPECT_DOUBLE_EQ(robot->jogAccelControlJoint.fastDeceleration[6], 123.0);

    // A number outside 0 to 2 throws, while a valid number without an axis is silently accepted
    // below.
    EXPECT_THROW(robot->RemoveExternalAxis(3), std::out_of_range);
    logs.Clear();
    robot->RemoveExternalAxis(1); // absent: nothing
    EXPECT_TRUE(logs.Fetch().empty());
    robot->RemoveExternalAxis(0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Removing external axis 0"));
    EXPECT_EQ(robot->hardwareProtocol->GetExternalAxisCount(), 0u);
    EXPECT_EQ(robot->GetExternalAxisCount(), 0);

    robot->SetExternalAxis(Axis(0));
    robot->SetExternalAxis(Axis(1));
    robot->ClearExternalAxes();
    EXPECT_EQ(robot->hardwareProtocol->GetExternalAxisCount(), 0u);
    EXPECT_EQ(robot->GetExternalAxisCount(), 0);
}

TEST_F(RobotSetup, FlagsAndLimits) {
    robot->SetIgnoreCollisionFlag(true);
    EXPECT_TRUE(robot->ignoreCollision);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Disabling collision avoidance..."));
    robot->SetVariableJoints(1.0, 2.0, 3.0);
    EXPECT_DOUBLE_EQ(robot->variableJointZ, 3.0);
    int changes = 0;
    // Set only now, so the count covers SetVirtualBox alone. The counter is captured by reference,
    // so the callback is meant for this test body only.
    robot->kinematicsChangedCallback = [&changes] { ++changes; };
    robot->SetVirtualBox(true, DataTypes::Vector3(-1, -2, -3), DataTypes::Vector3(1, 2, 3));
    EXPECT_TRUE(robot->kinematic->virtualBoxEnabled);
    EXPECT_EQ(changes, 1);
}

// --- zero torque ---

class RobotZeroTorque : public ::testing::Test {
protected:
    // Builds three axes with CAN ids 16, 32 and 48, of which the middle one lacks zero torque
    // support.
    void SetUp() override {
        auto protocol = std::make_shared<Hardware::HardwareProtocolBvkCANV2>();
        for (int i = 0; i < 3; ++i) {
            auto axis = std::make_shared<Hardware::AxisModuleCanV2>(Hardware::CanId(16 * (i + 1)));
            protocol->robotAxes.push_back(axis);
        }
        // Axis 1 is an old stepper controller that cannot hold zero torque.
        auto& old = *protocol->robotAxes[1];
        old.startupInfoReceived = 1;
        old.hardwareId = Hardware::AxisModuleCanV2::HardwareIdStepperXC;
        old.firmwareMajor = 7;
        old.firmwareMinor = 12;
        // The fixture and the robot share one protocol object, so the tests read through bvk the
        // motion modes that the robot sets.
        bvk = protocol;
        robot->hardwareProtocol = protocol;
    }

    Tarvik::Test::LogCapture logs;
    Tarvik::Test::ClockedRobot robot{true};
    std::shared_ptr<Hardware::HardwareProtocolBvkCANV2> bvk;
};

TEST_F(RobotZeroTorque, NotAllowedWithoutFlags) {
    EXPECT_FALSE(robot->IsZeroTorqueAllowed());
    EXPECT_FALSE(robot->SetZeroTorqueMode(true));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                              "RobotMaster: Tried to switch zero torque mode but is not allowed for any joint"));
}

// An axis takes part only if its flag is set and its module supports the mode. Axis 1 is flagged
// but unsupported, so it stays in position mode without failing the whole request.
TEST_F(RobotZeroTorque, SupportedAxesSwitchAndUnsupportedOnesHoldPosition) {
    robot->zeroTorqueAxes[0] = true;
    robot->zeroTorqueAxes[1] = true;
    robot->zeroTorqueAxes[9] = true; // beyond the protocol's axes: ignored
    std::vector<bool> axes;
    robot->GetZeroTorqueableAxes(axes);
    // The list has a fixed 16 entries, whatever the number of axes on the bus. Index 9 has no
    // module behind it and simply keeps its flag.
    ASSERT_EQ(axes.size(), 16u);
    EXPECT_TRUE(axes[0]);
    EXPECT_FALSE(axes[1]);
    EXPECT_TRUE(axes[9]);

    EXPECT_TRUE(robot->SetZeroTorqueMode(true));
    EXPECT_EQ(bvk->robotAxes[0]->motionMode, RobotMaster::MotionModeZeroTorque);
    EXPECT_EQ(bvk->robotAxes[1]->motionMode, Hardware::AxisModule::MotionModePosition);
    logs.Clear();
    EXPECT_TRUE(robot->SetZeroTorqueMode(true)); // already on: nothing touched
    EXPECT_TRUE(logs.Fetch().empty());

    // The return value tells whether zero torque is on afterwards, not whether the call worked, so
    // switching off returns false.
    EXPECT_FALSE(robot->SetZeroTorqueMode(false));
    EXPECT_EQ(bvk->robotAxes[0]->motionMode, Hardware::AxisModule::MotionModePosition);
}

// One flag is set, so the request gets past the permission check and ends at the support check,
// which has its own warning.
TEST_F(RobotZeroTorque, OnlyUnsupportedAxesWarn) {
    robot->zeroTorqueAxes[1] = true;
    EXPECT_FALSE(robot->SetZeroTorqueMode(true));
    EXPECT_TRUE(
        logs.Contains(LogLevel::WARN, "RobotMaster: Tried to enable zero torque mode but no axis is supported"));
}

// Allowing force control is enough to permit the request. Force control then comes on although no
// axis can take zero torque, so the result is still false.
TEST_F(RobotZeroTorque, ForceJoggingSwitchesForceControlToo) {
    robot->dynamicControl.forceControlAllowed = true;
    EXPECT_TRUE(robot->IsZeroTorqueAllowed());
    EXPECT_FALSE(robot->SetZeroTorqueMode(true));
    EXPECT_TRUE(robot->dynamicControl.forceControlActive);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling force control"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling zero torque mode"));
    EXPECT_TRUE(
        logs.Contains(LogLevel::WARN, "RobotMaster: Tried to enable zero torque mode but no axis is supported"));
}

// --- IO, global signals, override, position interface ---

class RobotIO : public ::testing::Test {
protected:
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::ClockedRobot robot{false};
};

TEST_F(RobotIO, OutputsInputsAndSignalsHonourTheirRanges) {
    robot->SetManualDOut(63, true);
    EXPECT_TRUE(robot->GetDOut(63));
    // Writes outside the range are dropped and reads there return false: 0 to 63 for outputs, 0 to
    // 99 for global signals.
    robot->SetManualDOut(64, true);
    robot->SetManualDOut(-1, true);
    EXPECT_FALSE(robot->GetDOut(64));
    EXPECT_FALSE(robot->GetDOut(-1));

    robot->SetGlobalSignal(99, true);
    EXPECT_TRUE(robot->GetGlobalSignal(99));
    robot->SetGlobalSignal(100, true);
    EXPECT_FALSE(robot->GetGlobalSignal(100));

    // Outside simulation the request changes nothing and only warns, since the inputs then belong
    // to the hardware.
    robot->SetSimulatedDIn(3, true);
    EXPECT_FALSE(robot->workingState.digitalInputs[3]);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Tried to set digital input. This is only allowed in simulation mode."));
    robot->simulation = true;
    robot->SetSimulatedDIn(3, true);
    EXPECT_TRUE(robot->workingState.digitalInputs[3]);
}

TEST_F(RobotIO, OverrideAndExternalVelocitiesAreBounded) {
    robot->SetOverride(150.0f);
    EXPECT_FLOAT_EQ(robot->velocityOverride, 100.0f);
    robot->SetOverride(-5.0f);
    EXPECT_FLOAT_EQ(robot->velocityOverride, 0.0f);

    robot->SetExternalAxis(Axis(0));
    robot->hardwareProtocol->EnableMotors(false);
    // The limit for E1 sits in joint slot 6 and bounds both directions, so 500 becomes 100 and
    // -500 becomes -100.
    robot->jointVelocityLimits[6] = 100.0;
    robot->SetVelocityE1(500.0f);
    EXPECT_FLOAT_EQ(robot->GetVelocityE1(), 0.0f); // motors disabled
    robot->hardwareProtocol->EnableMotors(true);
    // Stops the test here if enabling failed, since the clamping checks below depend on enabled
    // motors.
    ASSERT_TRUE(robot->hardwareProtocol->IsMotorsEnabled());
    robot->SetVelocityE1(500.0f);
    EXPECT_FLOAT_EQ(robot->GetVelocityE1(), 100.0f);
    robot->SetVelocityE1(-500.0f);
    EXPECT_FLOAT_EQ(robot->GetVelocityE1(), -100.0f);
    robot->ipo.running = true;
    // 5 lies within the limit, so only the running program can be why the old value of -100 stays.
    robot->SetVelocityE1(5.0f);
    EXPECT_FLOAT_EQ(robot->GetVelocityE1(), -100.0f);
}

TEST_F(RobotIO, PositionInterfaceUseIsSwitchedOnce) {
    // Starts from a known off state; clearing the log afterwards lets the count below cover the
    // two enable calls only.
    robot->UsePositionInterface(false);
    EXPECT_FALSE(robot->IsPositionInterfaceInUse());
    logs.Clear();
    robot->UsePositionInterface(true);
    robot->UsePositionInterface(true);
    EXPECT_EQ(CountLines(logs, "RobotMaster: Enabling position interface"), 1);
    EXPECT_TRUE(robot->IsPositionInterfaceInUse());
    // Stopping must also end the use of the interface, so both queries return false.
    robot->StopPositionInterface();
    EXPECT_FALSE(robot->IsPositionInterfaceInUse());
    EXPECT_FALSE(robot->IsPositionInterfaceStarted());
}

} // namespace
} // namespace Tarvik
