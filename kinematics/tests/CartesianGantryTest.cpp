// The Cartesian gantries: worked values of the defaults, round trips with
// and without a wrist, the fourth axis, the line and the plane gantry, the
// limits written back, and set-up faults that keep the system up.

#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/tests/MachineTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>
#include <random>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {
namespace {

using namespace MachineTest;

// The same worked pair, joints (100, 50, 20) and position (-95, -200, 110), is checked forwards
// and then backwards. An error made alike in both directions therefore shows up here, where a bare
// round trip would hide it.
TEST(CartesianGantry, ThreeAxisDefaultsGiveTheWorkedPoseAndBack) {
    ArmTest::SystemStateGuard state;
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    InitFrom(model, dir, Ini{});
    EXPECT_EQ(state.Mode(), NORMAL);
    EXPECT_EQ(model.robotJointCount, 3);
    EXPECT_FALSE(model.hasOrientation);

    float const q[9] = {100, 50, 20, 0, 0, 0, 0, 0, 0};
    model.SetJoints(q, true);
    EXPECT_LT(PositionDistance(model.pose, Pose(-95, -200, 110)), 1e-4);
    Vector3 const abc = model.pose.GetABCDeg();
    EXPECT_NEAR(abc.x, 0.0, 1e-4);
    EXPECT_NEAR(abc.y, 0.0, 1e-4);
    // A half turn may be reported as 180 or as -180 degrees for the same orientation, so only the
    // magnitude is compared.
    EXPECT_NEAR(std::fabs(abc.z), 180.0, 1e-4);

    // The copy is first moved to all zeros and also gets zeros as its given joints, so 100, 50 and
    // 20 can only come back if the inverse computes them from the pose.
    RobotKinematicCartesian3Axis other = model;
    float const zero[9]{};
    other.SetJoints(zero, false);
    other.SetPosition(Pose(-95, -200, 110, 0, 0, 180), zero);
    float back[9];
    other.GetJoints(back);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back[i], q[i], 1e-3);
    }
}

TEST(CartesianGantry, FourthAxisTurnsTheToolAboutTheVertical) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematic = "FourthAxis=\"true\"";
    InitFrom(model, dir, ini);
    EXPECT_EQ(model.robotJointCount, 4);
    EXPECT_TRUE(model.hasOrientation);

    float const zero[9]{};
    model.SetPosition(Pose(10, 20, 30, 30, 0, 180), zero);
    // With the tool pointing down (C = 180) the joint turns opposite to the A angle: a target of A
    // = 30 needs joint 4 at -30, and the forward check below takes -30 back to A = 30.
    EXPECT_NEAR(model.joints[3], -30.0f, 1e-4);
    EXPECT_NEAR(model.pose.GetABCDeg().x, 30.0f, 1e-3);

    float const q[9] = {1, 2, 3, -30, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    EXPECT_LT(RotationDifference(model.pose, Pose(0, 0, 0, 30, 0, 180)), 1e-5);
}

// A swivel joint wins over the FourthAxis attribute even when both are configured. The count is 4
// from three linear axes and one swivel, not 5, and the fourthAxis flag is cleared so that the
// turn is not applied twice.
TEST(CartesianGantry, SwivelJointsReplaceTheFourthAxis) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematic = "FourthAxis=\"true\"";
    ini.kinematicBody = "<SwivelJoint zOffset=\"-50\"/>";
    InitFrom(model, dir, ini);
    EXPECT_EQ(model.robotJointCount, 4);
    EXPECT_EQ(model.m_SwivelJointCount, 1);
    EXPECT_FALSE(model.fourthAxis);

    float const q[9] = {10, 20, 30, 45, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    Matrix44 const reached = model.pose;
    float const zero[9]{};
    // Zeroing the joints makes sure that the 45 degrees of the swivel are recovered from the pose
    // and not left over from the forward call.
    model.SetJoints(zero, false);
    model.SetPosition(reached, zero);
    float back[9];
    model.GetJoints(back);
    EXPECT_LT(ArmTest::MaxJointDifference(back, q, 4), 1e-3);
}

TEST(CartesianGantry, DirectionTextReadsOnlyTheNumbersGiven) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematic = "dirA3=\"0.5 0.25\" dirA1=\"2 x 7\"";
    InitFrom(model, dir, ini);
    // Two numbers replace x and y only, and z stays at -1. In the text for dirA1 reading ends at
    // the letter, so the 7 behind it never reaches a component.
    EXPECT_EQ(model.dirA3, (Vector3{0.5f, 0.25f, -1.0f}));
    EXPECT_EQ(model.dirA1, (Vector3{2.0f, 0.0f, 0.0f}));
}

// Axes that are not perpendicular couple the linear joints, and the swivel offsets and the tool
// shift the wrist, so a round trip succeeds only if the inverse undoes all of these together with
// the direction of A1 and the offset of A2.
TEST(CartesianGantry, RoundTripsWithSkewedAxesAndThreeJointWrist) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematic = "dirA1=\"1 0.2 0\" dirA2=\"-0.1 1 0.05\" dirA3=\"0 0.1 -1\" xOffset=\"10\"";
    ini.kinematicBody = "<SwivelBase zOffset=\"-30\"/><SwivelJoint zOffset=\"-40\" rotOffset=\"15\"/>"
                        "<SwivelJoint xOffset=\"5\" zOffset=\"-60\"/><SwivelJoint zOffset=\"-20\"/>";
    ini.jointConfig = "A1Dir=\"-1\" A2Offset=\"5\"";
    InitFrom(model, dir, ini);
    model.SetTool(ArmTest::SkewedTool());
    // Three linear axes and three swivels make six joints. The loop below compares six values, so
    // a different count ends the test here.
    ASSERT_EQ(model.robotJointCount, 6);

    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> linear(-300.0f, 300.0f);
    std::uniform_real_distribution<float> swivel(-170.0f, 170.0f);
    // The first swivel turns by its rotation offset of 15 degrees more; the
    // inverse gives joint values whose geometric angle lies within a half turn.
    std::uniform_real_distribution<float> firstSwivel(-190.0f, 160.0f);
    // The middle swivel stays between 10 and 80 degrees, on one side of zero and clear of the
    // straight wrist, which the inverse refuses as singular.
    std::uniform_real_distribution<float> tilt(10.0f, 80.0f);
    for (int n = 0; n < ArmTest::RandomCaseCount(200); ++n) {
        float q[9] = {
            linear(random), linear(random), linear(random), firstSwivel(random), tilt(random), swivel(random), 1, 2, 3};
        float back[9];
        ArmTest::RoundTrip(model, q, back);
        EXPECT_LT(ArmTest::MaxJointDifference(back, q, 6), 2e-2) << n;
        // The three values behind the robot joints are passed through, not solved, so they must
        // match exactly, while the robot joints get a tolerance.
        for (int i = 6; i < 9; ++i) {
            EXPECT_EQ(back[i], q[i]);
        }
    }
}

TEST(CartesianGantry, LineGantryIgnoresYAndStoresYZero) {
    TempDir dir;
    RobotKinematicCartesian2AxisLine model;
    Ini ini;
    // The second axis has to be turned to the vertical here, because the default direction leaves
    // the axis matrix without an inverse.
    ini.kinematic = "dirA2=\"0 0 1\"";
    InitFrom(model, dir, ini);
    float const zero[9]{};
    float first[9];
    float second[9];
    model.SetPosition(Pose(100, 0, 40, 0, 0, 180), zero);
    EXPECT_NEAR(model.pose(1, 3), 0.0f, 1e-5);
    model.GetJoints(first);
    // Only y differs from the first target. The joints must stay at 100 and 40 and the stored pose
    // must have y = 0, the place the gantry really reaches and not the one asked for.
    model.SetPosition(Pose(100, 75, 40, 0, 0, 180), zero);
    EXPECT_NEAR(model.pose(1, 3), 0.0f, 1e-5);
    model.GetJoints(second);
    EXPECT_FLOAT_EQ(first[0], 100.0f);
    EXPECT_FLOAT_EQ(first[1], 40.0f);
    EXPECT_LT(ArmTest::MaxJointDifference(first, second, 2), 1e-5);
    bool x, y, z;
    model.GetMoveDirections(x, y, z);
    EXPECT_TRUE(x && !y && z);
}

TEST(CartesianGantry, PlaneGantryWorkedValues) {
    TempDir dir;
    RobotKinematicCartesian2AxisPlane model;
    Ini ini;
    ini.kinematic = "xOffset=\"10\" yOffset=\"20\"";
    InitFrom(model, dir, ini);
    float const zero[9]{};
    model.SetPosition(Pose(110, 220, 0), zero);
    // The offsets are taken off the target: 110 - 10 = 100 and 220 - 20 = 200.
    EXPECT_NEAR(model.joints[0], 100.0f, 1e-4);
    EXPECT_NEAR(model.joints[1], 200.0f, 1e-4);
    // A height of 55 is out of the plane; it changes no joint and is stored as 0.
    model.SetPosition(Pose(110, 220, 55), zero);
    EXPECT_NEAR(model.joints[0], 100.0f, 1e-4);
    EXPECT_NEAR(model.pose(2, 3), 0.0f, 1e-5);
    float const q[9] = {100, 200, 0, 0, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    EXPECT_LT(PositionDistance(model.pose, Pose(110, 220, 0)), 1e-4);
    EXPECT_EQ(model.GetDefaultOrientation(), (Vector3{1, 1, 1}));
}

TEST(CartesianGantry, OneAxisGantryTestsItsRotarySlotsForRollover) {
    TempDir dir;
    RobotKinematicCartesian1Axis model;
    InitFrom(model, dir, Ini{});
    float const start[9]{};
    model.SetJoints(start, true);
    // The same jump of 100 is refused in the second slot and accepted in the first, so the outcome
    // depends on whether the slot counts as rotary or linear, not on the size of the step alone.
    float const step[9] = {0, 100, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetJointsCode(model, step, true), ErrJointRollover);
    float const linearStep[9] = {100, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetJointsCode(model, linearStep, true), 0);
}

TEST(CartesianGantry, VirtualBoxRefusesBeforeTheWristIsAsked) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematicBody = "<SwivelJoint/><SwivelJoint/><SwivelJoint/>";
    InitFrom(model, dir, ini);
    // The middle swivel starts at 30 degrees so that the stored state is a regular one, which the
    // two refusals below must leave untouched.
    float const q[9] = {0, 0, 0, 0, 30, 0, 0, 0, 0};
    model.SetJoints(q, false);
    model.virtualBoxEnabled = true;
    model.virtualBoxMin = {-1000, -1000, -1000};
    model.virtualBoxMax = {1000, 1000, 1000};
    float before[9];
    model.GetJoints(before);
    Matrix44 const poseBefore = model.pose;
    // Outside the box and singular for the wrist: the box speaks first.
    EXPECT_EQ(SetPositionCode(model, Pose(1500, 0, 0, 0, 0, 180), q), ErrVirtualBoxXPos);
    // This target has the same orientation but lies inside the box, so the wrist is reached and
    // reports its singularity. It shows that the first target would have failed there too.
    EXPECT_EQ(SetPositionCode(model, Pose(0, 0, 0, 0, 0, 180), q), ErrWristSingularity);
    float after[9];
    model.GetJoints(after);
    EXPECT_EQ(ArmTest::MaxJointDifference(before, after, 9), 0.0);
    EXPECT_EQ(model.pose, poseBefore);
}

TEST(CartesianGantry, SingularAxesAreASeriousFailureNotACrash) {
    ArmTest::SystemStateGuard state;
    TempDir dir;
    RobotKinematicCartesian2AxisLine model; // the default dirA2 lies along the fixed third column
    EXPECT_NO_THROW(InitFrom(model, dir, Ini{}));
    // Init catches the failed matrix inversion and turns it into a system state whose reason names
    // both the model and the cause.
    EXPECT_EQ(state.Mode(), SERIOUS_FAIL);
    EXPECT_NE(state.Reason().find("RobotKinematicCartesian2AxisLine"), std::string::npos);
    EXPECT_NE(state.Reason().find("Matrix inversion: determinant is zero"), std::string::npos);
    float const zero[9]{};
    // A model whose set-up failed can still be asked for a position without an exception escaping
    // to the caller.
    EXPECT_NO_THROW(model.SetPosition(Pose(10, 0, 10, 0, 0, 180), zero));
}

TEST(CartesianGantry, LimitsAreWrittenBackInKinematicValues) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    ini.kinematic = "FourthAxis=\"true\"";
    ini.minMax = "A1Min=\"-10\" A1Max=\"400\" A4Min=\"-90\" A4Max=\"90\"";
    ini.jointConfig = "A1Dir=\"-1\" A1Offset=\"5\"";
    InitFrom(model, dir, ini);

    tinyxml2::XMLDocument document;
    document.Parse("<Robot><SoftwareMinMax A2Min=\"1\"/></Robot>");
    tinyxml2::XMLElement* robot = document.FirstChildElement("Robot");
    model.UpdateConfigurationFile(document, robot);
    tinyxml2::XMLElement const* minMax = robot->FirstChildElement("SoftwareMinMax");
    // Direction -1 mirrors the range and swaps its ends before the offset is added: the user
    // maximum 400 becomes -400 + 5 = -395, the new minimum, and the user minimum -10 becomes 10 +
    // 5 = 15, the new maximum.
    EXPECT_FLOAT_EQ(minMax->FloatAttribute("A1Min"), -395.0f);
    EXPECT_FLOAT_EQ(minMax->FloatAttribute("A1Max"), 15.0f);
    EXPECT_FLOAT_EQ(minMax->FloatAttribute("A4Max"), 90.0f);
    // Limits are written for the four robot joints only, so no attribute appears for a fifth.
    EXPECT_EQ(minMax->Attribute("A5Min"), nullptr);

    Tarvik::Test::LogCapture log;
    // Parsing again discards the old tree, so robot and minMax must not be used from here on; the
    // root element is fetched anew.
    document.Parse("<Robot/>");
    model.UpdateConfigurationFile(document, document.FirstChildElement("Robot"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                             "RobotKinematicCartesian3Axis: line SoftwareMinMax not found in robot configuration "
                             "file!"));
}

} // namespace
} // namespace Tarvik::Kinematic
