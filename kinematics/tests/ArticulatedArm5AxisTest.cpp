/*
 * Checks the five-joint articulated arm in its variants: the tool's x axis pointing backwards or
 * forwards, and two ways of making a target orientation reachable with only five joints. Worked
 * poses pin down the forward kinematics, and the inverse is then judged by whether it returns the
 * joints that produced a pose. Those inverse runs mostly go through InverseOnCopy, which leaves
 * the model as it was for the next case. Where the state kept between calls is the subject, as
 * with m_Type2Motion, SetPosition is called on the model itself and the order of the calls
 * matters.
 */
#include "testsupport/LogCapture.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/tests/ArmTestChecks.h"
#include "kinematics/tests/ArmTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace Tarvik::Kinematic {
namespace {

using Joints = float[RobotKinematic::JointCount];

// As for the six-axis arm, float joints and poses bound the round trip; the
// short forearm (45 mm from J3 to J4) turns the pose's rounding into larger
// joint steps than on the six-axis arm.
constexpr double JointTolerance = 5e-4; // degrees

// Written into the Kinematic element of the ini before Init: tcpXToFront as TCPXDirToFront, type2
// as the choice between Type2 and standard in WristRedundancyHandling.
struct Variant {
    bool tcpXToFront;
    bool type2;
};

class ArticulatedArm5Axis : public ::testing::Test {
protected:
    // Each call overwrites the same robot.xml in the test's folder. An arm keeps its settings
    // because Init reads them at once, so several arms can be set up one after the other.
    void InitArm(RobotKinematicArticulatedArm5Axis& model,
                 std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement&)> const& edit = {}) {
        model.Init("Robot", "MyRobots/Arm5", ArmTest::WriteRobotIni(dir, "ArticulatedArm5Axis.xml", edit), 4);
    }
    void InitArm(RobotKinematicArticulatedArm5Axis& model, Variant v) {
        InitArm(model, [v](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
            tinyxml2::XMLElement* kinematic = robot.FirstChildElement("Kinematic");
            kinematic->SetAttribute("TCPXDirToFront", v.tcpXToFront);
            kinematic->SetAttribute("WristRedundancyHandling", v.type2 ? "Type2" : "standard");
        });
    }
    void SetUp() override { InitArm(arm); }

    Tarvik::Test::TempDir dir;
    RobotKinematicArticulatedArm5Axis arm;
    // Reset during construction of the fixture, before SetUp runs Init, so an empty reason in a
    // test really speaks for that Init.
    ArmTest::SystemStateGuard state;
};

TEST_F(ArticulatedArm5Axis, ReadsTheFixture) {
    EXPECT_EQ(state.Reason(), "");
    EXPECT_EQ(arm.kinematicType, "ArticulatedArm5Axis");
    EXPECT_EQ(arm.robotJointCount, 5);
    EXPECT_EQ(arm.m_WristRedundancyMode, 0);
    EXPECT_FALSE(arm.variantFlag);
    EXPECT_FLOAT_EQ(arm.lz5, 80.0f);
    EXPECT_DOUBLE_EQ(arm.accLinInc, 2000.0);
    // A3 user -150..150 with its offset of 90: internal -60..240.
    EXPECT_FLOAT_EQ(arm.jointLimits[2].first, -60.0f);
    EXPECT_FLOAT_EQ(arm.jointLimits[2].second, 240.0f);
}

// The numbers follow from the shoulder at 198.45 mm, an upper arm of 350 mm, a forearm of 45 mm
// and 80 mm to the flange. At home x is 45 + 80 = 125 and z is 198.45 + 350 = 548.45.
TEST_F(ArticulatedArm5Axis, ForwardKinematicsOfWorkedPoses) {
    // Upright upper arm, level forearm of 45 mm, flange 80 mm further on.
    Joints const home{0, 0, 0, 0, 0, 0, 0, 0, 0};
    arm.SetJoints(home, true);
    EXPECT_NEAR(arm.pose(0, 3), 125.0f, 1e-3);
    EXPECT_NEAR(arm.pose(1, 3), 0.0f, 1e-3);
    EXPECT_NEAR(arm.pose(2, 3), 548.45f, 1e-3);
    EXPECT_NEAR(arm.pose(0, 2), 1.0f, 1e-6);
    // J4 tilts the flange down by 90 degrees.
    Joints const down{90, 0, 0, 90, 0, 0, 0, 0, 0};
    // A1 at 90 swings the forearm to +y, which leaves y = 45. J4 turns the last 80 mm downwards,
    // so they come off the height and no longer count towards the radius.
    arm.SetJoints(down, true);
    EXPECT_NEAR(arm.pose(0, 3), 0.0f, 1e-3);
    EXPECT_NEAR(arm.pose(1, 3), 45.0f, 1e-3);
    EXPECT_NEAR(arm.pose(2, 3), 548.45f - 80.0f, 1e-3);
    EXPECT_NEAR(arm.pose(2, 2), -1.0f, 1e-6);
}

TEST_F(ArticulatedArm5Axis, InverseReturnsTheJointsOfEveryConfiguration) {
    struct Arm {
        char const* what;
        float a1, a2, a3, a4, a5;
        bool front;
        bool elbowUp;
    };
    // The last two values are compared with m_Front and m_ElbowUp, so go by them and not by the
    // words. In these rows m_ElbowUp follows the sign of A3 + 90, wrapped to +-180: positive means
    // true in front and false at the back. Front with A3 = 40 gives 130, so true; back with 20
    // gives 110, so false; back with 120 gives 210, wrapped to -150, so true.
    Arm const arms[] = {
        {"front, elbow up", 10, 20, 40, 30, 50, true, true},
        {"front, elbow up, A3 at its lowest", -20, 60, -25, -40, -100, true, true},
        {"front, elbow down (forearm folded over)", 0, 90, 120, 10, 170, true, false},
        {"back, A2 -145, forearm folded over", 0, -145, 140, 20, 10, false, true},
        {"back, elbow up", 30, -30, 20, 50, 120, false, false},
        {"back, elbow down", -40, -30, 120, -60, -20, false, true},
        {"back, A2 -100", 40, -100, 0, -60, -20, false, false},
    };
    for (Variant const v : {Variant{false, false}, Variant{true, false}, Variant{false, true}, Variant{true, true}}) {
        RobotKinematicArticulatedArm5Axis model;
        InitArm(model, v);
        for (Arm const& a : arms) {
            SCOPED_TRACE(testing::Message() << a.what << ", TCP x forward " << v.tcpXToFront << ", type2 " << v.type2);
            Joints const q{a.a1, a.a2, a.a3, a.a4, a.a5, 0, 0, 0, 0};
            model.SetJoints(q, false);
            EXPECT_EQ(model.m_Front, a.front);
            EXPECT_EQ(model.m_ElbowUp, a.elbowUp);
            Joints out{};
            // A code other than 0 would leave out at zeros, hence the ASSERT before the joints are
            // compared.
            ASSERT_EQ(ArmTest::InverseOnCopy(model, model.pose, q, out), 0);
            EXPECT_LE(ArmTest::MaxJointDifference(q, out, 5), JointTolerance);
        }
    }
}

TEST_F(ArticulatedArm5Axis, RandomJointsRoundTrip) {
    std::uint32_t const seed = ArmTest::RandomSeed();
    int const count = ArmTest::RandomCaseCount(3000);
    std::printf("five-axis random joints: seed %u, %d cases per variant (TARVIK_KINEMATICS_SEED, "
                "TARVIK_KINEMATICS_RANDOM_CASES)\n",
                seed, count);
    for (Variant const v : {Variant{false, false}, Variant{true, false}, Variant{false, true}}) {
        RobotKinematicArticulatedArm5Axis model;
        InitArm(model, v);
        // Seeded anew for each variant, so they all see the same joints and a failing case number
        // can be compared between them.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        int solved = 0;
        for (int n = 0; n < count; ++n) {
            // The limits are not opened in this fixture. A factor of 149 keeps A1 and A3 just
            // inside their -150..150. Values in braces are evaluated from left to right, so the
            // draws always go to the same joints.
            Joints const q{149.0f * unit(random),
                           149.0f * unit(random),
                           149.0f * unit(random),
                           149.0f * unit(random),
                           179.0f * unit(random),
                           0,
                           0,
                           0,
                           0};
            model.SetJoints(q, false);
            // Leave out the refused square, the stretched arm and the folded arm.
            DataTypes::Vector3 const c = model.m_WristCenter;
            double const d = std::hypot(std::hypot(c.x, c.y), c.z - (model.lz0 + model.lz1));
            double const reach = model.lz2 + model.lz3 - model.m_SingularityEllbow;
            // A3 has an offset of 90, so the forearm lies folded on the upper arm near A3 = 90: 85
            // gives 175 and is skipped, 80 gives 170 and is kept. The stretched arm needs no angle
            // test, as the distance from the shoulder covers it.
            if ((std::fabs(c.x) < 101.0 && std::fabs(c.y) < 101.0) || d > reach - 1.0 ||
                std::fabs(WrapDegrees(q[2] + 90.0)) > 172.0) {
                continue;
            }
            Joints out{};
            SCOPED_TRACE(testing::Message()
                         << "case " << n << ": " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << q[4]);
            ASSERT_EQ(ArmTest::InverseOnCopy(model, model.pose, q, out), 0);
            EXPECT_LE(ArmTest::MaxJointDifference(q, out, 5), JointTolerance);
            ++solved;
        }
        // Guards the filter above: if it skipped nearly everything, the loop would pass without
        // having tested much.
        EXPECT_GT(solved, count / 4);
    }
}

TEST_F(ArticulatedArm5Axis, RefusesTargetsAtTheCentreAndBeyondReach) {
    // The refusals below are expected even with this flag set, the one for joints without a
    // solution included.
    arm.checksSuspended = true;
    Joints const seed{0, 30, 40, 0, 0, 0, 0, 0, 0};
    Joints out{};
    // A tool pointing down: the J4 point lies 80 mm above the flange.
    auto downward = [](float x, float y, float z) {
        return DataTypes::Matrix44(DataTypes::Vector3{-1, 0, 0}, DataTypes::Vector3{0, 1, 0},
                                   DataTypes::Vector3{0, 0, -1}, DataTypes::Vector3{x, y, z});
    };
    // The J4 point 340 mm from the shoulder: in the middle of the reachable ring.
    float const height = 198.45f + std::sqrt(340.0f * 340.0f - 180.0f * 180.0f) - 80.0f;
    // x alone is inside the central square, y is not, and that is enough to be accepted. With both
    // at 99.9 the next target is refused, although J4 is still about 321 mm from the shoulder and
    // within reach.
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, downward(99.9f, 150.0f, height), seed, out), 0);
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, downward(99.9f, 99.9f, height), seed, out), ErrCenterSingularity);
    // Nearer to the shoulder than the folded arm reaches: no solution, the joints are refused.
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, downward(150.0f, 0.0f, 150.0f), seed, out), ErrJointNAN);
    // J4 is at x = 370 and z = 360, about 404 mm from the shoulder. That is more than the 395 mm
    // of both links, so it fails whatever the elbow margin is.
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, downward(370.0f, 0.0f, 280.0f), seed, out), ErrOutOfReach);
}

TEST_F(ArticulatedArm5Axis, StandardLimitingTurnsTheToolAxisIntoThePlaneThroughTheTarget) {
    // A reachable orientation stays as it is.
    Joints const q{0, 20, 10, 30, 50, 0, 0, 0, 0};
    arm.SetJoints(q, false);
    EXPECT_TRUE(arm.LimitOrientationStandard(arm.pose).Equals(arm.pose, 1e-6f));

    // A tool axis leaning 10 degrees out of the plane through the target loses that part.
    DataTypes::Matrix44 target = arm.pose;
    // With A1 = 0 the plane through the target is y = 0. Turning about x gives the tool axis a y
    // part, which is what the limiting must remove.
    target.RotateAxisAngle({1, 0, 0}, 10.0f);
    DataTypes::Matrix44 const limited = arm.LimitOrientationStandard(target);
    EXPECT_NEAR(limited(1, 2), 0.0f, 1e-6); // in the plane y = 0
    double const length = std::hypot(limited(0, 2), limited(2, 2));
    // Dropping the y part shortens the axis, so it has to be brought back to length 1.
    EXPECT_NEAR(length, 1.0, 1e-6);
    EXPECT_EQ(limited.GetTranslation(), target.GetTranslation());
    // x = y_target × z_new, y = z_new × x
    DataTypes::Vector3 const o{target(0, 1), target(1, 1), target(2, 1)};
    DataTypes::Vector3 const n{limited(0, 2), limited(1, 2), limited(2, 2)};
    DataTypes::Vector3 const x = DataTypes::Vector3::Cross(o, n);
    EXPECT_NEAR(limited(0, 0), x.x, 1e-6);
    EXPECT_NEAR(limited(2, 0), x.z, 1e-6);

    // The inverse then reaches the limited orientation.
    arm.checksSuspended = true;
    arm.SetPosition(target, q);
    // The pose kept after SetPosition is the requested one, not the limited one. What the arm
    // really reaches only shows after the joints are put through SetJoints again, as below.
    EXPECT_TRUE(arm.pose == target);
    Joints out{};
    arm.GetJoints(out);
    arm.SetJoints(out, false);
    EXPECT_NEAR(arm.pose(1, 2), 0.0f, 1e-5);
    EXPECT_NEAR(arm.pose(0, 2), limited(0, 2), 1e-5);
    EXPECT_NEAR(arm.pose(0, 3), target(0, 3), 1e-3);
    EXPECT_NEAR(arm.pose(2, 3), target(2, 3), 1e-3);
}

TEST_F(ArticulatedArm5Axis, Type2KeepsTheToolPointAndTurnsTheToolAboutTheVertical) {
    RobotKinematicArticulatedArm5Axis model;
    InitArm(model, Variant{false, true});
    EXPECT_EQ(model.m_WristRedundancyMode, 1);

    // Tilted 30 degrees, heading 50 degrees off the line to the J1 axis.
    DataTypes::Matrix44 target;
    target.SetRotationABCDeg(50, 150, 0);
    target.SetTranslation(300.0f, 0.0f, 200.0f);
    // The error is in radians, so the start is more than 28 degrees off; the search has to bring
    // it down to 0.005 degrees.
    EXPECT_GT(model.GetErrorForAngle(0.0, target), 0.5);
    DataTypes::Matrix44 const flange = model.LimitOrientationType2(target);
    EXPECT_EQ(model.m_Type2Motion, 2);
    EXPECT_EQ(flange.GetTranslation(), target.GetTranslation());
    // The target has y = 0, so its plane is again y = 0. At a tilt of 30 degrees a heading error
    // of 0.005 degrees leaves about 0.00004 here, well below the tolerance.
    EXPECT_NEAR(flange(1, 2), 0.0f, 1e-3);                            // turned into the plane through the target
    EXPECT_NEAR(flange(2, 2), target(2, 2), 1e-6);                    // tilt kept
    EXPECT_LE(model.GetErrorForAngle(0.0, flange) * RadToDeg, 0.005); // within the search's stop

    // A target on the J1 axis gives no direction: the search runs out and keeps the heading.
    DataTypes::Matrix44 onAxis = target;
    onAxis.SetTranslation(0.0f, 0.0f, 300.0f);
    // Equal to a turn by zero, so a search without a result changes nothing and does not end at
    // some arbitrary angle.
    EXPECT_TRUE(model.LimitOrientationType2(onAxis).Equals(model.RotateFlangeZ(0.0, onAxis), 1e-6f));
}

TEST_F(ArticulatedArm5Axis, Type2RefusesFreeMotionAfterAnUprightOneUntilAJointUpdate) {
    RobotKinematicArticulatedArm5Axis model;
    InitArm(model, Variant{false, true});
    model.checksSuspended = true;
    Joints const seed{0, 30, 40, 0, 0, 0, 0, 0, 0};
    model.SetJoints(seed, false);

    // The J4 point 340 mm from the shoulder, 250 mm out from the J1 axis.
    float const height = 198.45f + std::sqrt(340.0f * 340.0f - 250.0f * 250.0f);
    DataTypes::Matrix44 upright(DataTypes::Vector3{-1, 0, 0}, DataTypes::Vector3{0, 1, 0}, DataTypes::Vector3{0, 0, -1},
                                DataTypes::Vector3{250, 0, height - 80.0f});
    model.SetPosition(upright, seed);
    // A tool pointing straight down counts as upright motion, 1; free motion is 2. The model
    // remembers this between calls.
    EXPECT_EQ(model.m_Type2Motion, 1);

    DataTypes::Matrix44 tilted = upright;
    // Three degrees are enough to leave upright motion, so the same position is now refused
    // because of the remembered state.
    tilted.RotateAxisAngle({0, 1, 0}, 3.0f);
    try {
        model.SetPosition(tilted, seed);
        FAIL() << "no refusal";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "ToolComp type2: cannot change from upright motion to free motion. Please use joint "
                               "motion inbetween!");
    }
    Joints now{};
    model.GetJoints(now);
    // Sets the joints the arm already has. Nothing moves, but the joint update switches the
    // remembered motion to free, and the target refused before is accepted.
    model.SetJoints(now, false);
    EXPECT_EQ(model.m_Type2Motion, 2);
    EXPECT_NO_THROW(model.SetPosition(tilted, seed));
}

TEST_F(ArticulatedArm5Axis, ForwardTcpXAxisTurnsJ5By180Degrees) {
    RobotKinematicArticulatedArm5Axis forward;
    InitArm(forward, Variant{true, false});
    EXPECT_TRUE(forward.variantFlag);
    Joints const legacyJoints{10, 20, 40, 30, 10, 0, 0, 0, 0};
    // Only J5 differs, 10 - 180 = -170, and both arms then reach the same pose. The inverse must
    // apply the same half turn, or it would return 10.
    Joints const forwardJoints{10, 20, 40, 30, -170, 0, 0, 0, 0};
    arm.SetJoints(legacyJoints, false);
    forward.SetJoints(forwardJoints, false);
    EXPECT_TRUE(forward.pose.Equals(arm.pose, 1e-4f));
    Joints out{};
    ASSERT_EQ(ArmTest::InverseOnCopy(forward, forward.pose, forwardJoints, out), 0);
    EXPECT_NEAR(out[4], -170.0f, JointTolerance);
}

TEST_F(ArticulatedArm5Axis, RobotIniGapsBecomeSeriousFailures) {
    ArmTest::IniGap const gaps[] = {
        {"Kinematic", "54 Robot Ini not complete",
         "FATAL:\tArticulatedArm5Axis: line Kinematic not found in robot ini file!\n"},
        {"SoftwareMinMax", "55 Robot Ini not complete",
         "FATAL:\tArticulatedArm5Axis: line SoftwareMinMax not found in robot ini file!\n"},
        {"SINGULARITIES", "59 Robot Ini not complete",
         "FATAL:\tArticulatedArm5Axis: line \"SINGULARITIES\" not found in robot ini file!\n"},
    };
    for (ArmTest::IniGap const& gap : gaps) {
        // One guard per row clears the failure of the row before, which would otherwise still be
        // the stored reason.
        ArmTest::SystemStateGuard guard;
        RobotKinematicArticulatedArm5Axis model;
        auto const log = ArmTest::LogOf([&] { InitArm(model, ArmTest::Without(gap.skip)); });
        ArmTest::ExpectGapFailure(gap, log);
    }

    ArmTest::FileFailure const files[] = {
        {true, "52 Robot Ini not correct", "FATAL:\tArticulatedArm5Axis: could not read robot ini file correctly: "},
        {false, "51 Robot Ini not found", "FATAL:\tArticulatedArm5Axis: could not find robot ini file: "},
    };
    // An existing file holds XML that does not parse and gives 52, an absent one gives 51. The
    // messages end before the path, which is handed to the check separately.
    for (ArmTest::FileFailure const& row : files) {
        ArmTest::SystemStateGuard guard;
        std::string const file = ArmTest::UnreadableRobotIni(dir, row.exists);
        RobotKinematicArticulatedArm5Axis model;
        auto const log = ArmTest::LogOf([&] { model.Init("Robot", "MyRobots/Arm5", file, 4); });
        ArmTest::ExpectFileFailure(row, file, log);
    }
}

TEST_F(ArticulatedArm5Axis, InitLogsTheSettings) {
    Tarvik::Test::LogCapture log;
    RobotKinematicArticulatedArm5Axis model;
    InitArm(model, Variant{true, true});
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "ArticulatedArm5Axis: Wrist redundancy handling: type2"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO,
                             "TCP X-Direction points forwards (not compatible with old programs) - Change in robot ini "
                             "file, line \"Kinematic\", tag \"TCPXDirToFront\""));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO,
                             "   Joint 0: Min -150.0 Max 150.0 MaxVel 90.0 JointOffset 0.0 JointDirection 1.0"));
    // Without clearing, lines of the first Init would still be in the capture. The second Init
    // runs on the same model, so both settings must be taken anew from the ini.
    log.Clear();
    InitArm(model, Variant{false, false});
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "ArticulatedArm5Axis: Wrist redundancy handling: standard"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "TCP X-Direction points backwards (legacy setting) - Change in "
                                                      "robot ini file, line \"Kinematic\", tag \"TCPXDirToFront\""));
}

} // namespace
} // namespace Tarvik::Kinematic
