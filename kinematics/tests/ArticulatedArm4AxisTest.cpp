/*
 * Checks the four-joint articulated arm by playing forward and inverse kinematics against each
 * other. Many tests let SetJoints produce a pose, hand that pose to SetPosition and compare what
 * comes back, so they need no table of expected poses. Others aim DownAt targets at the edges of
 * the reachable space and compare error codes and the number of log lines. The shared arm is
 * initialised from a copy of the fixture and only then given wide joint limits. The last tests do
 * without that prepared arm, since they look at failed reading and at an object before Init.
 */
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"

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

// The targets further down are worked out from this file's geometry: shoulder at 150 + 68 = 218
// mm, links of 200 and 210 mm, flange 50 mm beyond J4. Changing the fixture moves the edges that
// those tests probe.
constexpr char const* kFixture = "ArticulatedArm4Axis.xml";

class ArticulatedArm4Axis : public ::testing::Test {
protected:
    // Init has to come before OpenRobotLimits, because the limits are also read from the ini and
    // would replace the opened ones.
    ArticulatedArm4Axis() {
        std::string const ini = ArmTest::WriteRobotIni(dir, kFixture);
        LogOf([&] { arm.Init("Kelda", "MyRobots/Kelda", ini, 4); });
        ArmTest::OpenRobotLimits(arm);
    }

    // A flange pose pointing straight down with its J4 point at c.
    Matrix44 DownAt(Vector3 const& c) const {
        // Half a turn about X points the tool's z axis down, so the flange lies lz4 below J4. For
        // c.z = 500 the target height is 500 - 50 = 450.
        Matrix44 target;
        target.SetRotationRad(Matrix44::X, 3.14159265358979323846);
        target.SetTranslation(c.x, c.y, c.z - arm.lz4);
        return target;
    }

    Tarvik::Test::TempDir dir;
    // Declared before the arm and therefore reset before the constructor body runs Init; a failure
    // left by an earlier test cannot show up here.
    ArmTest::SystemStateGuard state;
    RobotKinematicArticulatedArm4Axis arm;
};

TEST_F(ArticulatedArm4Axis, ReadsItsSectionsFromTheRobotIni) {
    EXPECT_EQ(arm.kinematicType, "ArticulatedArm4Axis");
    EXPECT_EQ(arm.robotJointCount, 4);
    EXPECT_FLOAT_EQ(arm.lz0, 150.0f);
    EXPECT_FLOAT_EQ(arm.lz1, 68.0f);
    EXPECT_FLOAT_EQ(arm.lz2, 200.0f);
    EXPECT_FLOAT_EQ(arm.lz3, 210.0f);
    EXPECT_FLOAT_EQ(arm.lz4, 50.0f);
    EXPECT_FLOAT_EQ(arm.m_SingularityCenter, 6.0f);
    EXPECT_FLOAT_EQ(arm.m_SingularityEllbow, 25.0f);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[1], 78.0f);
    EXPECT_TRUE(arm.unrefMinMaxIgnore[0]);
    EXPECT_FALSE(arm.unrefMinMaxIgnore[1]);
    EXPECT_TRUE(arm.unrefMinMaxIgnore[3]);
    EXPECT_TRUE(arm.m_Front);
    EXPECT_TRUE(arm.m_ElbowUp);
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
}

// Uses a second arm because the limits of the fixture's arm were opened after its Init. Here
// jointLimits must still hold the values of the ini.
TEST_F(ArticulatedArm4Axis, InitLogsTheKinematicData) {
    RobotKinematicArticulatedArm4Axis other;
    auto const log = LogOf([&] { other.Init("Kelda", "MyRobots/Kelda", ArmTest::WriteRobotIni(dir, kFixture), 4); });
    EXPECT_TRUE(Contains(log, "INFO:\tArticulatedArm4Axis Kelda / MyRobots/Kelda  - Kinematic Data: \n"));
    EXPECT_TRUE(
        Contains(log, "INFO:\t   Joint 1: Min -45.0 Max 65.0 MaxVel 78.0 JointOffset 0.0 JointDirection 1.0\n"));
    EXPECT_TRUE(Contains(log, "INFO:\t   Joint length: lz0 150.0, lz1 68.0, lz2 200.0, lz3 210.0, lz4 50.0\n"));
    EXPECT_TRUE(Contains(log, "INFO:\t   Singularities: Center 6.0, Ellbow 25.0\n"));
    // Without a joint transform the internal limits are the user limits.
    EXPECT_FLOAT_EQ(other.jointLimits[2].first, -125.0f);
    EXPECT_FLOAT_EQ(other.jointLimits[2].second, 145.0f);
}

// The rows cover both sides of the J1 axis and both elbow positions. Which side counts is decided
// by where the J4 point ends up, not by the lean of the upper arm: with A2 at -170 the arm leans
// back, yet the row is a front one.
TEST_F(ArticulatedArm4Axis, InverseReturnsTheJointsOfEveryConfiguration) {
    ArmTest::Configuration const table[] = {
        {"front, elbow up", {30, 20, 80, 40}, true, true},
        {"front, elbow down", {-45, 70, -60, -30}, true, false},
        {"front, elbow down, shoulder back", {20, -170, -90, 60}, true, false},
        {"back, elbow up", {120, -30, -80, 20}, false, true},
        {"back, elbow down", {-150, -70, 60, -60}, false, false},
        {"front, wrist straight", {5, 40, 90, 0}, true, true},
    };
    // The arm has four joints, so the slots of J5 and J6 must come back as exactly zero, without a
    // tolerance.
    ArmTest::ExpectConfigurationRoundTrips(arm, table, 4, kRoundTripTolerance, [](float const(&out)[9]) {
        EXPECT_EQ(out[4], 0.0f);
        EXPECT_EQ(out[5], 0.0f);
    });
}

TEST_F(ArticulatedArm4Axis, InverseReturnsRandomReachableJoints) {
    std::uniform_real_distribution<float> angle(-170.0f, 170.0f);
    auto const draw = [&angle](std::mt19937& random, float(&q)[9]) {
        // A2 is scaled down to -119..119 degrees, while the other three joints use the full
        // -170..170.
        q[0] = angle(random);
        q[1] = angle(random) * 0.7f;
        q[2] = angle(random);
        q[3] = angle(random);
    };
    // Reachable: inside the reach margin, away from the refused square and
    // from the folded arm, with the flange off the J1 axis (which decides the
    // plane of the orientation limiting).
    auto const reachable = [this](float const(&q)[9]) {
        Vector3 const c = arm.m_WristCenter;
        Vector3 const flange = arm.pose.GetTranslation();
        // Distance of the J4 point from the shoulder, the same measure that the out of reach tests
        // use. The filter stops 1 mm early, at 200 + 210 - 25 - 1 = 384 mm, and likewise widens
        // the refused square from 6 to 7 mm, so that rounding cannot push a drawn case over an
        // edge.
        double const reach = std::hypot(std::hypot(c.x, c.y), c.z - (arm.lz0 + arm.lz1));
        return !(reach > arm.lz2 + arm.lz3 - arm.m_SingularityEllbow - 1.0f || std::fabs(q[2]) > 175.0f ||
                 (std::fabs(c.x) < arm.m_SingularityCenter + 1.0f && std::fabs(c.y) < arm.m_SingularityCenter + 1.0f) ||
                 std::hypot(flange.x, flange.y) < 1.0);
    };
    ArmTest::ExpectRandomRoundTrips(arm, ArmTest::RandomCaseCount(3000), 4, kRoundTripTolerance, draw, reachable);
}

TEST_F(ArticulatedArm4Axis, LimitingKeepsAReachablePoseAndTurnsItBehindTheAxis) {
    float const front[9] = {30, 20, 80, 40};
    arm.SetJoints(front, false);
    Matrix44 const reached = arm.pose;
    arm.SetPosition(reached, front);
    EXPECT_TRUE(arm.pose.Equals(reached, 1e-4f)) << arm.pose.ToString();

    // The flange behind the J1 axis: same point and tool axis, x and y
    // turned by 180 degrees about the tool axis.
    float const behind[9] = {0, -10, -60, -110};
    arm.SetJoints(behind, false);
    Matrix44 const reachedBehind = arm.pose;
    // Without a flange at negative x the sign changes expected below would not apply, so the test
    // stops here instead of reporting misleading differences.
    ASSERT_LT(reachedBehind(0, 3), 0.0f);
    arm.SetPosition(reachedBehind, behind);
    // Columns 0 to 2 are the x, y and z axes and column 3 is the position. Negating x and y while
    // keeping z is exactly half a turn about z.
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(arm.pose(row, 0), -reachedBehind(row, 0), 1e-5) << row;
        EXPECT_NEAR(arm.pose(row, 1), -reachedBehind(row, 1), 1e-5) << row;
        EXPECT_NEAR(arm.pose(row, 2), reachedBehind(row, 2), 1e-5) << row;
        EXPECT_NEAR(arm.pose(row, 3), reachedBehind(row, 3), 1e-3) << row;
    }
}

// Four joints cannot lean the tool sideways, so SetPosition replaces such an orientation by one
// the arm can take and keeps the position.
TEST_F(ArticulatedArm4Axis, ToolAxisLeaningOutOfThePlaneIsTurnedBackIntoIt) {
    float const q[9] = {40, 30, 70, 20};
    arm.SetJoints(q, false);
    Matrix44 target = arm.pose;
    // Lean the tool 25 degrees sideways: about the radial direction.
    Vector3 const radial(std::cos(40.0f / 57.29578f), std::sin(40.0f / 57.29578f), 0.0f);
    // With A1 at 40 degrees the arm's plane contains this horizontal direction (57.29578 is
    // degrees per radian). Turning about it tips the tool axis straight out of the plane; turning
    // about the plane's normal would only be a J4 move.
    target.RotateAxisAngle(radial, 25.0f);
    arm.SetPosition(target, q);

    Matrix44 const limited = arm.pose;
    Vector3 const normal(-radial.y, radial.x, 0.0f); // normal of the arm's plane
    Vector3 const z(limited(0, 2), limited(1, 2), limited(2, 2));
    Vector3 const y(limited(0, 1), limited(1, 1), limited(2, 1));
    // The product of two vectors is their dot product here: zero means that the tool axis has no
    // part across the plane. A horizontal y axis then fixes the remaining turn about the tool
    // axis.
    EXPECT_NEAR(z * normal, 0.0f, 1e-6);
    EXPECT_NEAR(y.z, 0.0f, 1e-6);
    EXPECT_TRUE((limited.GetTranslation() - target.GetTranslation()).Length() < 1e-3);
    // The limited pose is the one the joints reach.
    float out[9];
    arm.GetJoints(out);
    arm.SetJoints(out, false);
    EXPECT_TRUE(arm.pose.Equals(limited, 1e-3f)) << arm.pose.ToString() << limited.ToString();
}

TEST_F(ArticulatedArm4Axis, WristPointNearTheJ1AxisIsACenterSingularity) {
    float const seed[9] = {};
    int codes[3] = {};
    auto const log = LogOf([&] {
        codes[0] = KinematicErrorOf([&] { arm.SetPosition(DownAt({3.0f, 2.0f, 500.0f}), seed); });
        // About 7.8 mm from the axis, yet refused: the test is on |x| and |y| separately, both
        // below 6, and not on the radius.
        codes[1] = KinematicErrorOf([&] { arm.SetPosition(DownAt({-5.5f, 5.5f, 500.0f}), seed); });
        // The square is open: its edge is accepted.
        codes[2] = KinematicErrorOf([&] { arm.SetPosition(DownAt({6.0f, 0.0f, 500.0f}), seed); });
    });
    EXPECT_EQ(codes[0], ErrCenterSingularity);
    EXPECT_EQ(codes[1], ErrCenterSingularity);
    EXPECT_EQ(codes[2], 0);
    // Two refusals but one line: the second follows without a success in between and stays silent.
    // The numbers are those of the first target.
    EXPECT_EQ(CountOf(log, "INFO:\tKinematic Error: too close to center axis! 3.0 2 6\n"), 1);
    EXPECT_EQ(CountOf(log, "too close to center axis"), 1);
}

TEST_F(ArticulatedArm4Axis, TargetBeyondTheReachMarginIsOutOfReach) {
    float const seed[9] = {};
    float const shoulder = arm.lz0 + arm.lz1;
    float const margin = arm.lz2 + arm.lz3 - arm.m_SingularityEllbow; // 385
    int codes[3] = {};
    auto const log = LogOf([&] {
        // At shoulder height the whole distance is horizontal, so 385 mm is hit exactly and the
        // limit itself proves to be allowed; 0.01 mm more is refused.
        codes[0] = KinematicErrorOf([&] { arm.SetPosition(DownAt({margin, 0.0f, shoulder}), seed); });
        codes[1] = KinematicErrorOf([&] { arm.SetPosition(DownAt({margin + 0.01f, 0.0f, shoulder}), seed); });
        // Each part is 300 mm and within the margin, but the distance is about 424 mm. This shows
        // that height and radius are combined.
        codes[2] = KinematicErrorOf([&] { arm.SetPosition(DownAt({0.0f, 300.0f, shoulder + 300.0f}), seed); });
    });
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], ErrOutOfReach);
    EXPECT_EQ(codes[2], ErrOutOfReach);
    EXPECT_EQ(CountOf(log, "INFO:\tInvKin: OutofReach\n"), 1);
}

TEST_F(ArticulatedArm4Axis, WristPointInsideTheFoldedArmGivesNoJoints) {
    // Nearer to the shoulder than the two links can fold: no triangle.
    float const seed[9] = {};
    int code = 0;
    // The links differ by 210 - 200 = 10 mm, the closest J4 can come to the shoulder, and the
    // target is 8 mm away. An x of 8 also clears the 6 mm square, so neither the centre check nor
    // the reach check answers first.
    LogOf([&] { code = KinematicErrorOf([&] { arm.SetPosition(DownAt({8.0f, 0.0f, arm.lz0 + arm.lz1}), seed); }); });
    EXPECT_EQ(code, ErrJointNAN);
}

// An episode runs from the first failure to the next success. Three failures, a success and a
// fourth failure give two log lines, with m_ErrorLogged set in between and cleared by the success.
TEST_F(ArticulatedArm4Axis, InverseErrorIsLoggedOncePerEpisode) {
    float const seed[9] = {};
    Matrix44 const far = DownAt({500.0f, 0.0f, 300.0f});
    int codes[5] = {};
    bool logged[2] = {};
    auto const log = LogOf([&] {
        for (int i = 0; i < 3; ++i) {
            codes[i] = KinematicErrorOf([&] { arm.SetPosition(far, seed); });
        }
        logged[0] = arm.m_ErrorLogged;
        codes[3] = KinematicErrorOf([&] { arm.SetPosition(DownAt({300.0f, 0.0f, 300.0f}), seed); });
        logged[1] = arm.m_ErrorLogged;
        codes[4] = KinematicErrorOf([&] { arm.SetPosition(far, seed); });
    });
    EXPECT_EQ(codes[0], ErrOutOfReach);
    EXPECT_EQ(codes[2], ErrOutOfReach);
    EXPECT_TRUE(logged[0]);
    EXPECT_EQ(codes[3], 0);
    EXPECT_FALSE(logged[1]);
    EXPECT_EQ(codes[4], ErrOutOfReach);
    EXPECT_EQ(CountOf(log, "InvKin: OutofReach"), 2);
}

TEST_F(ArticulatedArm4Axis, FailedInverseStoresNothing) {
    // The external axes hold distinct values too, so that the exact comparison over all nine slots
    // would notice a partial write.
    float const q[9] = {30, 20, 80, 40, 0, 0, 1, 2, 3};
    arm.SetJoints(q, false);
    Matrix44 const before = arm.pose;
    float const seed[9] = {};
    int code = 0;
    LogOf([&] { code = KinematicErrorOf([&] { arm.SetPosition(DownAt({900.0f, 0.0f, 300.0f}), seed); }); });
    EXPECT_EQ(code, ErrOutOfReach);
    float out[9];
    arm.GetJoints(out);
    EXPECT_EQ(ArmTest::MaxJointDifference(q, out, 9), 0.0);
    EXPECT_TRUE(arm.pose == before);
}

TEST_F(ArticulatedArm4Axis, VirtualBoxIsCheckedBeforeTheInverse) {
    float const q[9] = {0, 20, 80, 0};
    arm.SetJoints(q, false);
    arm.virtualBoxEnabled = true;
    arm.virtualBoxMin = {-1000.0f, -1000.0f, -1000.0f};
    arm.virtualBoxMax = {1000.0f, 1000.0f, 1000.0f};
    // The upper x side is put 1 mm inside the present pose, while the other sides stay far away,
    // so only the x+ code can be the answer.
    arm.virtualBoxMax.x = arm.pose(0, 3) - 1.0f;
    // Further out in x+ and out of reach as well: the box answers first.
    Matrix44 target = arm.pose;
    target(0, 3) += 5000.0f;
    EXPECT_EQ(KinematicErrorOf([&] { arm.SetPosition(target, q); }), ErrVirtualBoxXPos);
    // Forward kinematics moving further out of the box are refused too.
    float const further[9] = {0, 25, 80, 0};
    // The refused target above left the joints at q, so this step from A2 = 20 to 25 is judged
    // from there.
    EXPECT_EQ(KinematicErrorOf([&] { arm.SetJoints(further, true); }), ErrVirtualBoxXPos);
}

TEST_F(ArticulatedArm4Axis, ExternalAxesPassThroughTheInverse) {
    float const q[9] = {30, 20, 80, 40, 0, 0, 11, 22, 33};
    float out[9];
    ArmTest::RoundTrip(arm, q, out);
    EXPECT_EQ(out[6], 11.0f);
    EXPECT_EQ(out[7], 22.0f);
    EXPECT_EQ(out[8], 33.0f);
}

TEST_F(ArticulatedArm4Axis, DependentLinearAxisShiftsThePoseBothWays) {
    float const q[9] = {30, 20, 80, 40, 0, 0, 500, 0, 0};
    arm.SetJoints(q, false);
    // Taken with E1 already at 500 but no axis added, so it serves as the pose without any shift.
    Matrix44 const unshifted = arm.pose;
    LogOf([&] { arm.AddExternalAxis(ArmTest::DependentAxis(180, 50.0)); });
    float out[9];
    ArmTest::RoundTrip(arm, q, out);
    EXPECT_LE(ArmTest::MaxJointDifference(q, out, 9), kRoundTripTolerance) << ArmTest::JointText(out, 9);
    // The stored pose is the reached one, shift included.
    Vector3 const moved = arm.pose.GetTranslation() - unshifted.GetTranslation();
    // An angle of 180 degrees to y turns the E1 travel of 500 mm into -500 along y, and the 50 mm
    // mounting height adds to z.
    EXPECT_LT((moved - Vector3(0.0f, -500.0f, 50.0f)).Length(), 1e-3) << moved.ToString();
}

TEST_F(ArticulatedArm4Axis, JointTransformOfTheRobotIniAppliesBothWays) {
    auto const withTransform = [](tinyxml2::XMLDocument& document, tinyxml2::XMLElement& robot) {
        tinyxml2::XMLElement* const transform = document.NewElement("ManufacturerJointConfig");
        transform->SetAttribute("A2Dir", "-1");
        transform->SetAttribute("A2Offset", "10");
        transform->SetAttribute("A4Offset", "-5");
        robot.InsertEndChild(transform);
    };
    RobotKinematicArticulatedArm4Axis other;
    LogOf([&] { other.Init("Kelda", "MyRobots/Kelda", ArmTest::WriteRobotIni(dir, kFixture, withTransform), 4); });
    ArmTest::OpenRobotLimits(other);
    float const user[9] = {30, -10, 80, 45};
    other.SetJoints(user, false);
    // The inverse has to undo this in the opposite order: (20 - 10) / -1 = -10. J4 has an offset
    // only, 45 - 5 = 40.
    EXPECT_FLOAT_EQ(other.joints[1], 20.0f); // -10 · -1 + 10
    EXPECT_FLOAT_EQ(other.joints[3], 40.0f);
    other.SetPosition(other.pose, user);
    float out[9];
    other.GetJoints(out);
    EXPECT_LE(ArmTest::MaxJointDifference(user, out, 4), kRoundTripTolerance) << ArmTest::JointText(out, 4);
}

TEST_F(ArticulatedArm4Axis, CloneKeepsTheConfigurationAndCopiesTheTool) {
    float const back[9] = {120, -30, -80, 20};
    arm.SetJoints(back, false);
    Matrix44 const reached = arm.pose;
    // The copy is made while the arm is in its back configuration; the arm then moves to the
    // front. The copy must still solve for the back joints, and its inverse must not change the
    // arm's own m_Front.
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    auto* const copied = dynamic_cast<RobotKinematicArticulatedArm4Axis*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->m_Front);
    EXPECT_NE(copied->tool, arm.tool); // a copy of the tool
    EXPECT_EQ(copied->tool->transform, arm.tool->transform);
    float const front[9] = {30, 20, 80, 40};
    arm.SetJoints(front, false);
    copy->SetPosition(reached, back);
    float out[9];
    copy->GetJoints(out);
    EXPECT_LE(ArmTest::MaxJointDifference(back, out, 4), kRoundTripTolerance);
    EXPECT_TRUE(arm.m_Front);
}

// Holds no arm, because these tests run Init themselves on incomplete, broken or absent files.
class ArticulatedArm4AxisIni : public ::testing::Test {
protected:
    Tarvik::Test::TempDir dir;
    ArmTest::SystemStateGuard state;
};

// One gap per row: the failure it gives and where reading stopped.
TEST_F(ArticulatedArm4AxisIni, EachMissingPartGivesItsFailure) {
    ArmTest::ExpectLz0ToLz4ArmGaps<RobotKinematicArticulatedArm4Axis>(dir, kFixture, "ArticulatedArm4Axis", "Kelda",
                                                                      "MyRobots/Kelda");
}

TEST_F(ArticulatedArm4AxisIni, MissingOrBrokenFileGivesItsFailure) {
    ArmTest::ExpectLz0ToLz4ArmFileFailures<RobotKinematicArticulatedArm4Axis>(dir, "ArticulatedArm4Axis", "Kelda",
                                                                              "MyRobots/Kelda");
}

// No Init here, so these are the values of the constructor alone. Index 3 is the last robot joint
// and index 4 the first unused one, which is why start value and type are compared on both sides
// of that step.
TEST(ArticulatedArm4AxisConstruction, StartsWithoutGeometry) {
    RobotKinematicArticulatedArm4Axis arm;
    EXPECT_EQ(arm.lz2, 0.0f);
    EXPECT_EQ(arm.m_SingularityCenter, 0.0f);
    float out[9];
    arm.GetJoints(out);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[3], 10.0f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(arm.jointTypes[3], 1);
    EXPECT_EQ(arm.jointTypes[4], 0);
}

} // namespace
} // namespace Tarvik::Kinematic
