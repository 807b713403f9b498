#include "foundation/RobotState.h"

#include "foundation/tests/TestHardwareState.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace DataTypes {
namespace {

using Tarvik::Hardware::Status::Test::MakeState;

template <typename T, std::size_t N>
bool AllZero(T const (&values)[N]) {
    for (T const& v : values) {
        if (v != T{}) {
            return false;
        }
    }
    return true;
}

RobotState Populated() {
    RobotState s;
    s.SetABC(10, 20, 30);
    s.posCartRobot.SetTranslation(100, 200, 300);
    s.posJointSetPoint[0] = 1;
    s.posJointCurrent[8] = 2;
    s.digitalInputs[3] = true;
    s.globalSignals[50] = true;
    s.hardwareStateText = "NoError";
    s.moduleStates.robotAxes = {MakeState(0), MakeState(0x4)};
    s.moduleStates.baseModule = MakeState(0x100);
    s.auxText = "main.prg";
    return s;
}

TEST(RobotState, DefaultRecord) {
    RobotState const s;
    EXPECT_EQ(s.posCartRobot, Matrix44());
    EXPECT_TRUE(AllZero(s.posJointSetPoint));
    EXPECT_TRUE(AllZero(s.posJointCurrent));
    EXPECT_TRUE(AllZero(s.jointPosSetPoint));
    EXPECT_TRUE(AllZero(s.jointVelSetPoint));
    EXPECT_TRUE(AllZero(s.jointAuxValues));
    EXPECT_TRUE(AllZero(s.jointAccSetPoint));
    EXPECT_TRUE(AllZero(s.toolSetPoint));
    EXPECT_TRUE(AllZero(s.toolCurrent));
    EXPECT_TRUE(AllZero(s.platformJointSetPoint));
    EXPECT_TRUE(AllZero(s.platformJointCurrent));
    EXPECT_TRUE(AllZero(s.platformAuxValues));
    EXPECT_EQ(s.platformPoseNavigation, Pose());
    EXPECT_EQ(s.platformPoseOdometry, Pose());
    EXPECT_EQ(s.platformPoseReconstructed, Pose());
    EXPECT_TRUE(AllZero(s.platformVelocity));
    EXPECT_TRUE(AllZero(s.temperatureBoard));
    EXPECT_TRUE(AllZero(s.temperatureMotor));
    EXPECT_TRUE(AllZero(s.digitalInputs));
    EXPECT_TRUE(AllZero(s.digitalOutputs));
    EXPECT_TRUE(AllZero(s.globalSignals));
    EXPECT_TRUE(AllZero(s.auxDoubles));
    EXPECT_EQ(s.cartSpeed, 0.0f);
    EXPECT_EQ(s.velocityOverride, 0.0f);
    EXPECT_TRUE(s.moduleStates == Tarvik::Hardware::Status::ModuleStates());
    EXPECT_EQ(s.hardwareStateText, "n/a");
    EXPECT_EQ(s.kinematicState, 0);
    EXPECT_EQ(s.supplyVoltage, 0);
    EXPECT_EQ(s.currentAll, 0);
    EXPECT_TRUE(AllZero(s.currentJoints));
    EXPECT_EQ(s.eStop, 0);
    EXPECT_EQ(s.temperatureCpu, 0.0f);
    EXPECT_FALSE(s.isReferenced);
    EXPECT_TRUE(AllZero(s.auxFlags));
    EXPECT_TRUE(AllZero(s.auxStatus));
    EXPECT_EQ(s.auxText, "");
    EXPECT_EQ(s.a, 0.0f);
    EXPECT_EQ(s.b, 0.0f);
    EXPECT_EQ(s.c, 0.0f);
    EXPECT_TRUE(s == RobotState());
    EXPECT_FALSE(s != RobotState());
}

// One change per member: equality must look at every one of them.
TEST(RobotState, EveryMemberTakesPartInEquality) {
    struct Case {
        char const* member;
        std::function<void(RobotState&)> change;
    };
    Case const cases[] = {
        {"posCartRobot", [](RobotState& s) { s.posCartRobot(2, 3) += 1; }},
        {"posJointSetPoint", [](RobotState& s) { s.posJointSetPoint[8] = 1; }},
        {"posJointCurrent", [](RobotState& s) { s.posJointCurrent[0] = -1; }},
        {"jointPosSetPoint", [](RobotState& s) { s.jointPosSetPoint[4] = 1; }},
        {"jointVelSetPoint", [](RobotState& s) { s.jointVelSetPoint[8] = 1; }},
        {"jointAuxValues", [](RobotState& s) { s.jointAuxValues[1] = 1; }},
        {"jointAccSetPoint", [](RobotState& s) { s.jointAccSetPoint[8] = 1; }},
        {"toolSetPoint", [](RobotState& s) { s.toolSetPoint[2] = 1; }},
        {"toolCurrent", [](RobotState& s) { s.toolCurrent[0] = 1; }},
        {"platformJointSetPoint", [](RobotState& s) { s.platformJointSetPoint[3] = 1; }},
        {"platformJointCurrent", [](RobotState& s) { s.platformJointCurrent[3] = 1; }},
        {"platformAuxValues", [](RobotState& s) { s.platformAuxValues[3] = 1; }},
        {"platformPoseNavigation", [](RobotState& s) { s.platformPoseNavigation.heading = 1; }},
        {"platformPoseOdometry", [](RobotState& s) { s.platformPoseOdometry.z = 1; }},
        {"platformPoseReconstructed", [](RobotState& s) { s.platformPoseReconstructed.x = 1; }},
        {"platformVelocity", [](RobotState& s) { s.platformVelocity[2] = 1; }},
        {"temperatureBoard", [](RobotState& s) { s.temperatureBoard[15] = 1; }},
        {"temperatureMotor", [](RobotState& s) { s.temperatureMotor[15] = 1; }},
        {"digitalInputs", [](RobotState& s) { s.digitalInputs[63] = true; }},
        {"digitalOutputs", [](RobotState& s) { s.digitalOutputs[63] = true; }},
        {"globalSignals", [](RobotState& s) { s.globalSignals[99] = true; }},
        {"auxDoubles", [](RobotState& s) { s.auxDoubles[3] = 1e-300; }},
        {"cartSpeed", [](RobotState& s) { s.cartSpeed = 1; }},
        {"velocityOverride", [](RobotState& s) { s.velocityOverride = 50; }},
        {"moduleStates entry", [](RobotState& s) { s.moduleStates.robotAxes[1] = MakeState(0x8); }},
        {"moduleStates length", [](RobotState& s) { s.moduleStates.ioModules.push_back(MakeState(0)); }},
        {"moduleStates base", [](RobotState& s) { s.moduleStates.baseModule.reset(); }},
        {"hardwareStateText", [](RobotState& s) { s.hardwareStateText = "MNE"; }},
        {"kinematicState", [](RobotState& s) { s.kinematicState = 23; }},
        {"supplyVoltage", [](RobotState& s) { s.supplyVoltage = 24000; }},
        {"currentAll", [](RobotState& s) { s.currentAll = 1; }},
        {"currentJoints", [](RobotState& s) { s.currentJoints[15] = 1; }},
        {"eStop", [](RobotState& s) { s.eStop = 4; }},
        {"temperatureCpu", [](RobotState& s) { s.temperatureCpu = 40; }},
        {"isReferenced", [](RobotState& s) { s.isReferenced = true; }},
        {"auxFlags", [](RobotState& s) { s.auxFlags[15] = true; }},
        {"auxStatus", [](RobotState& s) { s.auxStatus[3] = -1; }},
        {"auxText", [](RobotState& s) { s.auxText += "x"; }},
        {"a", [](RobotState& s) { s.a += 1; }},
        {"b", [](RobotState& s) { s.b += 1; }},
        {"c", [](RobotState& s) { s.c += 1; }},
    };
    RobotState const base = Populated();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.member);
        RobotState changed = base;
        ASSERT_TRUE(changed == base);
        c.change(changed);
        EXPECT_FALSE(changed == base);
        EXPECT_FALSE(base == changed);
        EXPECT_TRUE(changed != base);
    }
}

TEST(RobotState, FloatsCompareAsNumbers) {
    RobotState s = Populated();
    RobotState copy = s;
    s.cartSpeed = std::numeric_limits<float>::quiet_NaN();
    copy = s;
    EXPECT_FALSE(copy == s);
    EXPECT_FALSE(s == s);

    RobotState positive = Populated();
    RobotState negative = Populated();
    positive.jointVelSetPoint[2] = 0.0f;
    negative.jointVelSetPoint[2] = -0.0f;
    EXPECT_TRUE(positive == negative);
}

TEST(RobotState, CopiesCloneTheModuleStates) {
    RobotState const source = Populated();
    RobotState copy(source);
    EXPECT_TRUE(copy == source);
    EXPECT_NE(copy.moduleStates.robotAxes[0].get(), source.moduleStates.robotAxes[0].get());
    EXPECT_NE(copy.moduleStates.baseModule->get(), source.moduleStates.baseModule->get());

    RobotState assigned;
    assigned = source;
    EXPECT_TRUE(assigned == source);
    EXPECT_NE(assigned.moduleStates.robotAxes[1].get(), source.moduleStates.robotAxes[1].get());
}

TEST(RobotState, OrientationAnglesAndPoseMatrix) {
    RobotState s;
    s.posCartRobot.SetTranslation(1, 2, 3);
    s.SetABC(30, 90, 10);
    EXPECT_EQ(s.a, 30.0f);
    EXPECT_EQ(s.b, 90.0f);
    EXPECT_EQ(s.c, 10.0f);
    Matrix44 const rotation = s.posCartRobot;
    EXPECT_TRUE(rotation.Equals(Matrix44::CreateRotation(30, 90, 10) * Matrix44::CreateTranslation(1, 2, 3), 1e-6f));

    s.UpdateABC();
    EXPECT_NEAR(s.a, 0.0f, 1e-3f);
    EXPECT_NEAR(s.b, 90.0f, 1e-3f);
    EXPECT_NEAR(s.c, -20.0f, 1e-3f);
    EXPECT_EQ(s.posCartRobot, rotation);

    // Rebuilding the matrix from the read-back angles gives the same rotation.
    s.UpdateMatrixFromABC();
    EXPECT_TRUE(s.posCartRobot.Equals(rotation, 1e-5f));
    EXPECT_EQ(s.posCartRobot.GetTranslation(), Vector3(1, 2, 3));
}

} // namespace
} // namespace DataTypes
