/*
 * Checks the forward and inverse kinematics of a three-joint arm that moves in one vertical plane.
 * Most tests set joints to get a pose, or build a pose by hand, pass it to SetPosition with seed
 * joints, and then read the result with GetJoints or catch the error code. Poses that are off the
 * plane, too near the base axis or too far out must give their error, and values right at or just
 * past the limits must still be solved. The arm keeps its last pose, side and error-logged flag
 * between calls, so the order of calls within a test matters.
 */
#include "kinematics/RobotKinematic3AxisPlane.h"

#include "kinematics/tests/ArmTestChecks.h"
#include "kinematics/tests/ArmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

using ArmTest::Contains;
using ArmTest::CountOf;
using ArmTest::KinematicErrorOf;
using ArmTest::LogOf;
using DataTypes::Matrix44;
using DataTypes::Vector3;

// What one float joint value can be trusted to after a pose stored in
// floats: a few units in the last place of angles up to 180 degrees.
constexpr double kRoundTripTolerance = 5e-5; // degrees

constexpr char const* kFixture = "RobotKinematic3AxisPlane.xml";

// Gives each test a freshly initialised arm. Members are built in declaration order, so the
// directory exists before the constructor body writes the ini into it, and the arm is destroyed
// before the guard and the directory.
class Kinematic3AxisPlane : public ::testing::Test {
protected:
    Kinematic3AxisPlane() {
        LogOf([&] { arm.Init("Plane", "MyRobots/Plane", ArmTest::WriteRobotIni(dir, kFixture), 4); });
        ArmTest::OpenRobotLimits(arm);
    }

    // A flange pose pointing straight down with its J3 point at c.
    Matrix44 DownAt(Vector3 const& c) const {
        // Half a turn about y points the tool axis along -z. The J3 point then lies lz4 above the
        // flange, so with lz4 = 50 a point at height 300 needs the flange at 250.
        Matrix44 target;
        target.SetRotationRad(Matrix44::Y, 3.14159265358979323846);
        target.SetTranslation(c.x, c.y, c.z - arm.lz4);
        return target;
    }

    Tarvik::Test::TempDir dir;
    ArmTest::SystemStateGuard state;
    RobotKinematic3AxisPlane arm;
};

TEST_F(Kinematic3AxisPlane, ReadsItsSectionsAndLogsItsData) {
    // The fixture's arm has already been through OpenRobotLimits, so the limits from the ini are
    // checked on a second arm.
    RobotKinematic3AxisPlane other;
    auto const log = LogOf([&] { other.Init("Plane", "MyRobots/Plane", ArmTest::WriteRobotIni(dir, kFixture), 4); });
    EXPECT_EQ(other.kinematicType, "RobotKinematic3AxisPlane");
    EXPECT_EQ(other.robotJointCount, 3);
    EXPECT_FLOAT_EQ(other.lz0, 150.0f);
    EXPECT_FLOAT_EQ(other.lz2, 200.0f);
    EXPECT_FLOAT_EQ(other.lz4, 50.0f);
    EXPECT_FLOAT_EQ(other.m_SingularityCenter, 6.0f);
    EXPECT_FLOAT_EQ(other.m_SingularityEllbow, 25.0f);
    EXPECT_FLOAT_EQ(other.m_PlaneTolerance, 0.01f);
    EXPECT_TRUE(other.unrefMinMaxIgnore[1]);
    EXPECT_FLOAT_EQ(other.jointAccelerationIncs[0], 100.0f);
    EXPECT_FLOAT_EQ(other.jointLimits[1].first, -45.0f);
    EXPECT_TRUE(Contains(log, "INFO:\tRK3AxisPlane Plane / MyRobots/Plane  - Kinematic Data: \n"));
    EXPECT_TRUE(
        Contains(log, "INFO:\t   Joint 2: Min -125.0 Max 145.0 MaxVel 79.0 JointOffset 0.0 JointDirection 1.0\n"));
    EXPECT_TRUE(Contains(log, "INFO:\t   Joint length: lz0 150.0, lz1 68.0, lz2 200.0, lz3 210.0, lz4 50.0\n"));
    EXPECT_FALSE(Contains(log, "Singularities"));
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
}

TEST_F(Kinematic3AxisPlane, InverseReturnsTheJointsOfEveryConfiguration) {
    // The two flags are the expected front and elbow-up states. Joint 1 alone does not tell the
    // side: -20 is behind in this table, while -170 with joint 2 at -90 is in front. The elbow
    // counts as up where joint 2 is positive in front or negative behind.
    ArmTest::Configuration const table[] = {
        {"front, elbow up", {20, 80, 30}, true, true},
        {"front, elbow down", {70, -60, -20}, true, false},
        {"back, elbow up", {-20, -80, -30}, false, true},
        {"back, elbow down", {-70, 60, 20}, false, false},
        {"front, elbow down, shoulder back", {-170, -90, 60}, true, false},
        {"front, wrist straight", {10, 90, 0}, true, true},
    };
    // With the tool, which leaves the plane, its offsets are removed before the wrist is found.
    ArmTest::ExpectConfigurationRoundTrips(arm, table, 3, kRoundTripTolerance, [](float const(&)[9]) {});
}

TEST_F(Kinematic3AxisPlane, InverseReturnsRandomReachableJoints) {
    std::uniform_real_distribution<float> angle(-170.0f, 170.0f);
    auto const draw = [&angle](std::mt19937& random, float(&q)[9]) {
        q[0] = angle(random);
        q[1] = angle(random);
        q[2] = angle(random);
    };
    // Reachable: inside the reach margin, away from the refused band around
    // the base axis and from the folded arm, with the flange off the base
    // axis (which decides the plane of the orientation limiting).
    auto const reachable = [this](float const(&q)[9]) {
        // The wrist centre and the pose come from the arm, not from q, so the arm must already
        // stand at q when this is called.
        Vector3 const c = arm.m_WristCenter;
        double const reach = std::hypot(c.x, c.z - (arm.lz0 + arm.lz1));
        // The extra 1 keeps samples clear of the limits themselves, where rounding could tip a
        // pose either way. With the fixture's lengths the reach may be at most 200 + 210 - 25 - 1
        // = 384, and the wrist must be at least 7 from the base axis.
        return !(reach > arm.lz2 + arm.lz3 - arm.m_SingularityEllbow - 1.0f || std::fabs(q[1]) > 175.0f ||
                 std::fabs(c.x) < arm.m_SingularityCenter + 1.0f || std::fabs(arm.pose(0, 3)) < 1.0f);
    };
    ArmTest::ExpectRandomRoundTrips(arm, ArmTest::RandomCaseCount(3000), 3, kRoundTripTolerance, draw, reachable);
}

TEST_F(Kinematic3AxisPlane, TargetOnTheOtherSideIsSolvedOnItsOwnSide) {
    // The last forward computation was in front, the target lies behind:
    // the joints must reach the target, not its mirror image.
    float const front[9] = {20, 80, 30};
    float const behind[9] = {-30, -70, -40};
    // A clone computes the target pose, so the arm under test keeps the side of its own last
    // forward computation.
    std::unique_ptr<RobotKinematic> reference = arm.clone();
    reference->SetJoints(behind, false);
    arm.SetJoints(front, false);
    // Precondition of the test: if the arm were not in front here, solving a target behind it
    // would prove nothing about switching sides.
    ASSERT_TRUE(arm.m_Front);
    arm.SetPosition(reference->pose, front);
    float out[9];
    arm.GetJoints(out);
    EXPECT_LE(ArmTest::MaxJointDifference(behind, out, 3), kRoundTripTolerance) << ArmTest::JointText(out, 3);
    // Feeding the result forward again checks the pose itself, so a mirrored solution could not
    // pass.
    arm.SetJoints(out, false);
    EXPECT_TRUE(arm.pose.Equals(reference->pose, 1e-3f));
}

// The tolerance from the ini is 0.01 and the limit itself still counts as in the plane, on both
// sides: 0.01 and -0.01 are solved, 0.02 and -0.02 are refused.
TEST_F(Kinematic3AxisPlane, WristPointOffThePlaneIsOutOfReach) {
    float const seed[9] = {};
    int codes[4] = {};
    auto const log = LogOf([&] {
        codes[0] = KinematicErrorOf([&] { arm.SetPosition(DownAt({250.0f, 0.02f, 300.0f}), seed); });
        codes[1] = KinematicErrorOf([&] { arm.SetPosition(DownAt({250.0f, -0.02f, 300.0f}), seed); });
        codes[2] = KinematicErrorOf([&] { arm.SetPosition(DownAt({250.0f, 0.01f, 300.0f}), seed); });
        codes[3] = KinematicErrorOf([&] { arm.SetPosition(DownAt({250.0f, -0.01f, 300.0f}), seed); });
    });
    EXPECT_EQ(codes[0], ErrOutOfReach);
    EXPECT_EQ(codes[1], ErrOutOfReach);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], 0);
    // Two failures in a row give one log line, so a target that stays out of reach does not fill
    // the log at each call.
    EXPECT_EQ(CountOf(log, "INFO:\tInvKin: OutofReach\n"), 1);
}

// The refused band is 6 to each side of the base axis: x = -4 lies inside it and 6.01 just
// outside. The height of 500 keeps the point within reach, so the distance from the axis decides.
TEST_F(Kinematic3AxisPlane, WristPointAboveTheBaseIsACenterSingularity) {
    float const seed[9] = {};
    int codes[2] = {};
    auto const log = LogOf([&] {
        codes[0] = KinematicErrorOf([&] { arm.SetPosition(DownAt({-4.0f, 0.0f, 500.0f}), seed); });
        codes[1] = KinematicErrorOf([&] { arm.SetPosition(DownAt({6.01f, 0.0f, 500.0f}), seed); });
    });
    EXPECT_EQ(codes[0], ErrCenterSingularity);
    EXPECT_EQ(codes[1], 0);
    EXPECT_TRUE(Contains(log, "INFO:\tKinematic Error: too close to center axis! -4.0 0 6\n")) << ArmTest::Text(log);
}

TEST_F(Kinematic3AxisPlane, TargetBeyondTheReachMarginIsOutOfReach) {
    float const seed[9] = {};
    // At shoulder height, 150 + 68 = 218, the reach equals the distance in x. The margin is 200 +
    // 210 - 25 = 385, which is still accepted, while 385.01 on the other side is refused.
    float const shoulder = arm.lz0 + arm.lz1;
    float const margin = arm.lz2 + arm.lz3 - arm.m_SingularityEllbow;
    int codes[2] = {};
    auto const log = LogOf([&] {
        codes[0] = KinematicErrorOf([&] { arm.SetPosition(DownAt({margin, 0.0f, shoulder}), seed); });
        codes[1] = KinematicErrorOf([&] { arm.SetPosition(DownAt({-margin - 0.01f, 0.0f, shoulder}), seed); });
    });
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], ErrOutOfReach);
    // The flag stays set after the failed call.
    EXPECT_TRUE(arm.m_ErrorLogged);
    EXPECT_EQ(CountOf(log, "InvKin: OutofReach"), 1);
}

TEST_F(Kinematic3AxisPlane, StoresTheTargetAndOnlyItsOwnJoints) {
    // Indices 0 to 2 are the arm's joints and 6 to 8 the external axes. The values 7, 8 and 9 in
    // between belong to neither and must not reach the stored joints.
    float const q[9] = {20, 80, 30, 7, 8, 9, 1, 2, 3};
    arm.SetJoints(q, false);
    float out[9];
    arm.GetJoints(out);
    EXPECT_EQ(out[3], 10.0f); // not a joint of this arm: left as it was
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[6], 1.0f);
    // A target whose tool axis leaves the plane is reached with the axis in
    // the plane, but the target itself is stored.
    Matrix44 target = arm.pose;
    // Tilting about x turns the tool axis out of the x-z plane, which three joints in that plane
    // cannot follow.
    target.RotateAxisAngle({1.0f, 0.0f, 0.0f}, 20.0f);
    float const seed[9] = {0, 0, 0, 0, 0, 0, 4, 5, 6};
    arm.SetPosition(target, seed);
    // Compared exactly: the stored pose is the requested one, not one recomputed from the joints
    // found.
    EXPECT_TRUE(arm.pose == target);
    arm.GetJoints(out);
    EXPECT_EQ(out[3], 10.0f);
    // External axes are not solved for; SetPosition takes them from the seed, here 6 from its last
    // entry.
    EXPECT_EQ(out[8], 6.0f);
}

TEST_F(Kinematic3AxisPlane, DependentLinearAxisShiftsThePoseBothWays) {
    // Along the base y axis: the shifted target lies off the arm's plane,
    // but the plane test sees the robot's own frame.
    float const q[9] = {20, 80, 30, 0, 0, 0, 300, 0, 0};
    arm.SetJoints(q, false);
    // Taken before the axis is added, so the 300 in q[6] does not move this pose yet and it can
    // serve as the baseline.
    Matrix44 const unshifted = arm.pose;
    LogOf([&] { arm.AddExternalAxis(ArmTest::DependentAxis(0, 25.0)); });
    float out[9];
    ArmTest::RoundTrip(arm, q, out);
    EXPECT_LE(ArmTest::MaxJointDifference(q, out, 3), kRoundTripTolerance) << ArmTest::JointText(out, 3);
    EXPECT_EQ(out[6], 300.0f);
    // The shift combines the axis position, 300 along y, with the 25 passed to DependentAxis,
    // along z. Without removing it first, the inverse would see a wrist 300 off a plane whose
    // tolerance is 0.01.
    Vector3 const moved = arm.pose.GetTranslation() - unshifted.GetTranslation();
    EXPECT_LT((moved - Vector3(0.0f, 300.0f, 25.0f)).Length(), 1e-3) << moved.ToString();
}

TEST_F(Kinematic3AxisPlane, CloneIsIndependent) {
    float const q[9] = {20, 80, 30};
    arm.SetJoints(q, false);
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    ASSERT_NE(dynamic_cast<RobotKinematic3AxisPlane*>(copy.get()), nullptr);
    // Different pointers with equal transforms: each arm has its own tool, so a change to one does
    // not reach the other.
    EXPECT_NE(copy->tool, arm.tool); // a copy of the tool
    EXPECT_EQ(copy->tool->transform, arm.tool->transform);
    float const other[9] = {-20, -80, -30};
    copy->SetJoints(other, false);
    float out[9];
    arm.GetJoints(out);
    // Moving the copy behind the base must leave the original's joints bit for bit the same and
    // its side in front, which would fail if the two shared state.
    EXPECT_EQ(ArmTest::MaxJointDifference(q, out, 3), 0.0);
    EXPECT_TRUE(arm.m_Front);
}

// Holds no arm, because these tests need Init to fail and a ready arm would be of no use to them;
// the helpers get the arm type as a template argument instead.
class Kinematic3AxisPlaneIni : public ::testing::Test {
protected:
    Tarvik::Test::TempDir dir;
    ArmTest::SystemStateGuard state;
};

TEST_F(Kinematic3AxisPlaneIni, EachMissingPartGivesItsFailure) {
    ArmTest::ExpectLz0ToLz4ArmGaps<RobotKinematic3AxisPlane>(dir, kFixture, "RobotKinematic3AxisPlane", "Plane",
                                                             "MyRobots/Plane");
}

TEST_F(Kinematic3AxisPlaneIni, MissingOrBrokenFileGivesItsFailure) {
    ArmTest::ExpectLz0ToLz4ArmFileFailures<RobotKinematic3AxisPlane>(dir, "RobotKinematic3AxisPlane", "Plane",
                                                                     "MyRobots/Plane");
}

} // namespace
} // namespace Tarvik::Kinematic
