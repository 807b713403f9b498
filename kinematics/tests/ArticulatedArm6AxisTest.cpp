#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/tests/ArmTestChecks.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

namespace Tarvik::Kinematic {
namespace {

using Joints = float[RobotKinematic::JointCount];

// Joints and poses are single-precision floats: the joint values alone carry
// up to 1.5e-5 degrees of rounding (a float near 180), so a round trip through
// a float pose cannot come back closer than a few of those steps.
constexpr double JointTolerance = 2e-4; // degrees

class ArticulatedArm6Axis : public ::testing::Test {
protected:
    void InitArm(RobotKinematicArticulatedArm6Axis& model,
                 std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement&)> const& edit = {}) {
        model.Init("Robot", "MyRobots/Arm", ArmTest::WriteRobotIni(dir, "ArticulatedArm6Axis.xml", edit), 4);
    }
    void SetUp() override { InitArm(arm); }

    // A flange pose with the tool axis pointing straight down and the wrist
    // centre at the given point.
    DataTypes::Matrix44 DownwardFlange(float x, float y, float wristZ) const {
        DataTypes::Matrix44 m(DataTypes::Vector3{-1, 0, 0}, DataTypes::Vector3{0, 1, 0}, DataTypes::Vector3{0, 0, -1},
                              DataTypes::Vector3{x, y, wristZ - arm.lx6});
        return m;
    }

    Tarvik::Test::TempDir dir;
    RobotKinematicArticulatedArm6Axis arm;
    ArmTest::SystemStateGuard state;
};

TEST_F(ArticulatedArm6Axis, ReadsTheFixtureAndConvertsLimits) {
    EXPECT_EQ(state.Reason(), "");
    EXPECT_EQ(arm.kinematicType, "ArticulatedArm6Axis");
    EXPECT_EQ(arm.robotJointCount, 6);
    EXPECT_FLOAT_EQ(arm.lz3, 45.0f);
    EXPECT_FLOAT_EQ(arm.lx6, 80.0f);
    EXPECT_TRUE(arm.m_WristAngular);
    EXPECT_FALSE(arm.m_WristDifferential);
    EXPECT_FLOAT_EQ(arm.m_SingularityWrist, 5.0f);
    EXPECT_FLOAT_EQ(arm.maxJointVelocities[3], 180.0f);
    // User limits -180..180 of A3 become internal -90..270 with its offset of 90.
    EXPECT_FLOAT_EQ(arm.jointLimits[2].first, -90.0f);
    EXPECT_FLOAT_EQ(arm.jointLimits[2].second, 270.0f);
    EXPECT_FLOAT_EQ(arm.jointLimits[0].second, 120.0f);
    EXPECT_FLOAT_EQ(arm.m_ElbowAngleOffset, std::atan(45.0f / 400.0f));
}

TEST_F(ArticulatedArm6Axis, ForwardKinematicsOfWorkedPoses) {
    struct Case {
        float joints[6];             // user values, degrees
        DataTypes::Vector3 flange;   // mm
        DataTypes::Vector3 toolAxis; // flange z axis
    };
    // Upright upper arm, level forearm (A3 is 0 with the forearm at 90
    // degrees internally): the wrist centre lies 45 mm above the elbow,
    // 400 mm ahead, the wrist pointing forward.
    for (Case const& c : {Case{{0, 0, 0, 0, 0, 0}, {480.0f, 0.0f, 593.45f}, {1, 0, 0}},
                          Case{{90, 0, 0, 0, 0, 0}, {0.0f, 480.0f, 593.45f}, {0, 1, 0}},
                          // Upper arm level backwards, forearm upright: (-355, 0, 667.73).
                          Case{{0, -90, 0, 0, 30, 0}, {-355.0f, 0.0f, 667.7313f}, {0.5f, 0, 0.8660254f}}}) {
        Joints q{c.joints[0], c.joints[1], c.joints[2], c.joints[3], c.joints[4], c.joints[5], 0, 0, 0};
        arm.SetJoints(q, true);
        DataTypes::Vector3 const p = arm.pose.GetTranslation();
        EXPECT_NEAR(p.x, c.flange.x, 1e-3) << c.joints[0] << " " << c.joints[1];
        EXPECT_NEAR(p.y, c.flange.y, 1e-3);
        EXPECT_NEAR(p.z, c.flange.z, 1e-3);
        EXPECT_NEAR(arm.pose(0, 2), c.toolAxis.x, 1e-6);
        EXPECT_NEAR(arm.pose(1, 2), c.toolAxis.y, 1e-6);
        EXPECT_NEAR(arm.pose(2, 2), c.toolAxis.z, 1e-6);
    }
}

// Every configuration: front and back, elbow up and down, J5 positive and
// negative, including the back configurations whose forearm offset used to
// leave J3 off by twice the offset angle, an elbow-down A2 below -141 degrees
// and a forearm folded back over the upper arm (A3 beyond 96.4 degrees).
TEST_F(ArticulatedArm6Axis, InverseReturnsTheJointsOfEveryConfiguration) {
    struct Arm {
        char const* what;
        float a1, a2, a3; // user values, degrees
        bool front;
        bool elbowUp;
    };
    Arm const arms[] = {
        {"front, elbow up", 10, 20, 30, true, true},
        {"front, elbow down", 10, 60, -150, true, false},
        {"front, elbow down, A2 -150", 0, -150, -179, true, false},
        {"front, forearm folded over", 0, 90, 160, true, false},
        {"front, elbow down, A2 -160, folded over", 0, -160, 166, true, false},
        {"back, elbow up", -20, -30, -150, false, true},
        {"back, elbow down", 30, -80, -30, false, false},
        {"back, upper arm level", 0, -90, 0, false, false},
        {"back, A1 at the limit", 120, -60, -120, false, true},
    };
    struct Wrist {
        float a4, a5, a6;
        bool negative;
    };
    Wrist const wrists[] = {{40, 50, 60, false}, {40, -50, 60, true}, {-150, 120, -170, false}, {170, -6, 10, true}};

    for (Arm const& a : arms) {
        for (Wrist const& w : wrists) {
            Joints const q{a.a1, a.a2, a.a3, w.a4, w.a5, w.a6, 0, 0, 0};
            arm.SetJoints(q, false);
            SCOPED_TRACE(testing::Message() << a.what << ", A4..A6 " << w.a4 << " " << w.a5 << " " << w.a6);
            EXPECT_EQ(arm.m_Front, a.front);
            EXPECT_EQ(arm.m_ElbowUp, a.elbowUp);
            EXPECT_EQ(arm.m_WristNegative, w.negative);
            Joints out{};
            ASSERT_EQ(ArmTest::InverseOnCopy(arm, arm.pose, q, out), 0);
            EXPECT_LE(ArmTest::MaxJointDifference(q, out, 6), JointTolerance);
        }
    }
}

// Independent of the inverse: what the forward chain says about a pose.
struct Reachability {
    bool centre;        // wrist centre inside the refused square
    bool beyondReach;   // shoulder to wrist centre longer than the stretched arm less the margin
    bool wristSingular; // |sin J5| below tan of the wrist threshold
    bool nearBoundary;  // within a margin of one of the three, or of the folded forearm
};

Reachability Classify(RobotKinematicArticulatedArm6Axis const& model, Joints const& q) {
    constexpr double margin = 1.0; // mm, and degrees for J3
    DataTypes::Vector3 const c = model.m_WristCenter;
    double const cz = c.z - (static_cast<double>(model.lz0) + model.lz1);
    double const horizontal = std::hypot(c.x, c.y);
    double const r = model.m_Front ? horizontal - model.lx1 : horizontal + model.lx1;
    double const d = std::hypot(r, cz);
    double const reach = static_cast<double>(model.lx2) + model.lx3 + model.lx4 - model.m_SingularityEllbow;
    double const s = std::fabs(std::sin(q[4] * DegToRad));
    double const wristLimit = std::tan(model.m_SingularityWrist * DegToRad);
    double const centre = model.m_SingularityCenter;
    double const elbowTurn = WrapDegrees(q[2] + 90.0 - model.m_ElbowAngleOffset * RadToDeg);

    Reachability result{};
    result.centre = std::fabs(c.x) < centre && std::fabs(c.y) < centre;
    result.beyondReach = d > reach;
    result.wristSingular = s < wristLimit;
    bool const nearCentre = std::fabs(c.x) < centre + margin && std::fabs(c.y) < centre + margin &&
                            !(std::fabs(c.x) < centre - margin && std::fabs(c.y) < centre - margin);
    result.nearBoundary =
        nearCentre || std::fabs(d - reach) < margin || std::fabs(s - wristLimit) < 0.01 || std::fabs(elbowTurn) > 177.0;
    return result;
}

TEST_F(ArticulatedArm6Axis, RandomJointsRoundTripOrRaiseTheirSingularity) {
    std::uint32_t const seed = ArmTest::RandomSeed();
    int const count = ArmTest::RandomCaseCount(3000);
    std::printf("six-axis random joints: seed %u, %d cases (TARVIK_KINEMATICS_SEED, TARVIK_KINEMATICS_RANDOM_CASES)\n",
                seed, count);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);

    int solved = 0;
    int refused[3] = {0, 0, 0};
    for (int n = 0; n < count; ++n) {
        Joints const q{119.0f * unit(random),
                       -40.0f + 139.0f * unit(random),
                       179.0f * unit(random),
                       179.0f * unit(random),
                       179.0f * unit(random),
                       179.0f * unit(random),
                       0,
                       0,
                       0};
        arm.SetJoints(q, false);
        Reachability const reach = Classify(arm, q);
        if (reach.nearBoundary) {
            continue;
        }
        Joints out{};
        int const code = ArmTest::InverseOnCopy(arm, arm.pose, q, out);
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << q[0] << " " << q[1] << " " << q[2] << " " << q[3]
                                        << " " << q[4] << " " << q[5]);
        if (reach.centre) {
            EXPECT_EQ(code, ErrCenterSingularity);
            ++refused[0];
        } else if (reach.beyondReach) {
            EXPECT_EQ(code, ErrOutOfReach);
            ++refused[1];
        } else if (reach.wristSingular) {
            EXPECT_EQ(code, ErrWristSingularity);
            ++refused[2];
        } else {
            ASSERT_EQ(code, 0);
            EXPECT_LE(ArmTest::MaxJointDifference(q, out, 6), JointTolerance);
            ++solved;
        }
    }
    // The sample must mostly consist of solvable poses, and hit every refusal.
    EXPECT_GT(solved, count / 3);
    EXPECT_GT(refused[0], 0);
    EXPECT_GT(refused[1], 0);
    EXPECT_GT(refused[2], 0);
}

// An arm whose shoulder lies 200 mm off the J1 axis can hold the wrist centre
// between the J1 axis and the shoulder; both elbows come back there too.
TEST_F(ArticulatedArm6Axis, WristCentreBetweenBaseAxisAndShoulderRoundTrips) {
    RobotKinematicArticulatedArm6Axis offsetArm;
    InitArm(offsetArm, [](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->SetAttribute("lx1", 200);
        robot.FirstChildElement("SINGULARITIES")->SetAttribute("Center", 20);
    });
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int found[2] = {0, 0};
    for (int n = 0; n < 20000 && (found[0] < 20 || found[1] < 20); ++n) {
        Joints const q{30.0f * unit(random), 179.0f * unit(random), 179.0f * unit(random), 40, 50, 60, 0, 0, 0};
        offsetArm.SetJoints(q, false);
        DataTypes::Vector3 const c = offsetArm.m_WristCenter;
        double const along = std::cos(q[0] * DegToRad) * c.x + std::sin(q[0] * DegToRad) * c.y;
        Reachability const reach = Classify(offsetArm, q);
        if (!(along > 30.0 && along < 190.0) || reach.nearBoundary || reach.centre || reach.beyondReach ||
            reach.wristSingular) {
            continue;
        }
        Joints out{};
        SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2]);
        ASSERT_EQ(ArmTest::InverseOnCopy(offsetArm, offsetArm.pose, q, out), 0);
        EXPECT_LE(ArmTest::MaxJointDifference(q, out, 6), JointTolerance);
        ++found[offsetArm.m_ElbowUp ? 0 : 1];
    }
    EXPECT_GT(found[0], 0);
    EXPECT_GT(found[1], 0);
}

TEST_F(ArticulatedArm6Axis, RefusesTargetsAtTheCentreBeyondReachOrAtTheWristSingularity) {
    // Only the refusals of the inverse itself are looked at here, not the
    // rollover from the stored joints to a far target.
    arm.checksSuspended = true;
    Joints const seed{0, 30, 40, 0, 30, 0, 0, 0, 0};
    Joints out{};
    // The refused square around the J1 axis (strict on both sides).
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, DownwardFlange(99.9f, 150.0f, 400.0f), seed, out), 0);
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, DownwardFlange(99.9f, 99.9f, 400.0f), seed, out), ErrCenterSingularity);
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, DownwardFlange(-99.9f, -99.9f, 400.0f), seed, out), ErrCenterSingularity);

    // Beyond the stretched arm: a shoulder at a height that floats hold exactly.
    RobotKinematicArticulatedArm6Axis exact;
    InitArm(exact, [](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->SetAttribute("lz0", 100);
        robot.FirstChildElement("Kinematic")->SetAttribute("lz1", 100);
    });
    exact.checksSuspended = true;
    float const reach = 350.0f + 400.0f - 20.0f;
    DataTypes::Matrix44 atReach = DownwardFlange(reach, 0.0f, 200.0f);
    EXPECT_EQ(ArmTest::InverseOnCopy(exact, atReach, seed, out), 0);
    DataTypes::Matrix44 beyond = DownwardFlange(reach + 0.01f, 0.0f, 200.0f);
    EXPECT_EQ(ArmTest::InverseOnCopy(exact, beyond, seed, out), ErrOutOfReach);

    // J5 within 5 degrees of 0.
    Joints const straightWrist{10, 20, 30, 40, 2, 60, 0, 0, 0};
    arm.SetJoints(straightWrist, false);
    EXPECT_EQ(ArmTest::InverseOnCopy(arm, arm.pose, straightWrist, out), ErrWristSingularity);

    // Nearer to the shoulder than the folded arm allows: the arc cosines
    // fail and the check of the joints refuses the result.
    RobotKinematicArticulatedArm6Axis offsetArm;
    InitArm(offsetArm, [](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->SetAttribute("lx1", 200);
    });
    EXPECT_EQ(ArmTest::InverseOnCopy(offsetArm, DownwardFlange(200.0f, 0.0f, 208.45f), seed, out), ErrJointNAN);
}

TEST_F(ArticulatedArm6Axis, FailedInverseStoresNothingAndLogsOncePerEpisode) {
    Joints const q{10, 20, 30, 40, 50, 60, 1, 2, 3};
    arm.SetJoints(q, false);
    DataTypes::Matrix44 const before = arm.pose;
    DataTypes::Matrix44 far = arm.pose;
    far(0, 3) = 2000.0f;

    Tarvik::Test::LogCapture log;
    auto countReachLines = [&log] {
        int lines = 0;
        for (auto const& e : log.Fetch()) {
            lines += e.message == "InvKin: OutofReach" ? 1 : 0;
        }
        return lines;
    };
    EXPECT_THROW(arm.SetPosition(far, q), OutOfReachException);
    EXPECT_THROW(arm.SetPosition(far, q), OutOfReachException);
    EXPECT_EQ(countReachLines(), 1);
    EXPECT_TRUE(arm.pose == before);
    Joints now{};
    arm.GetJoints(now);
    EXPECT_EQ(ArmTest::MaxJointDifference(q, now, 9), 0.0);

    // A success re-arms the line.
    arm.SetPosition(before, q);
    EXPECT_FALSE(arm.m_ErrorLogged);
    EXPECT_THROW(arm.SetPosition(far, q), OutOfReachException);
    EXPECT_EQ(countReachLines(), 2);
}

TEST_F(ArticulatedArm6Axis, InverseChecksTheVirtualBoxFirst) {
    Joints const q{10, 20, 30, 40, 50, 60, 0, 0, 0};
    arm.SetJoints(q, false);
    arm.virtualBoxEnabled = true;
    arm.virtualBoxMin = {-3000, -3000, -3000};
    arm.virtualBoxMax = {1000, 3000, 3000};
    DataTypes::Matrix44 far = arm.pose;
    far(0, 3) = 2000.0f; // beyond reach as well, but the box comes first
    EXPECT_THROW(arm.SetPosition(far, q), VirtualBoxExceptionXPos);
}

TEST_F(ArticulatedArm6Axis, WristKeepsTheSignOfTheLastForwardJ5) {
    // J5 = 0 counts as negative: the inverse of a pose with J5 = 30 then
    // gives the flipped wrist with J5 = -30.
    Joints const straight{10, 20, 30, 40, 0, 60, 0, 0, 0};
    arm.SetJoints(straight, false);
    EXPECT_TRUE(arm.m_WristNegative);
    arm.checksSuspended = true; // the flipped wrist is far from the stored one
    RobotKinematicArticulatedArm6Axis other(arm);
    Joints const bent{10, 20, 30, 40, 30, 60, 0, 0, 0};
    other.SetJoints(bent, false);
    Joints out{};
    ASSERT_EQ(ArmTest::InverseOnCopy(arm, other.pose, straight, out), 0);
    EXPECT_NEAR(out[3], 40 - 180, JointTolerance);
    EXPECT_NEAR(out[4], -30, JointTolerance);
    EXPECT_NEAR(out[5], 60 - 180, JointTolerance);
}

TEST_F(ArticulatedArm6Axis, ToolExternalAxesAndHeightOffset) {
    auto tool = std::make_shared<Tool::ToolNone>();
    tool->transform.SetRotationABCDeg(10, 20, 30);
    tool->transform.SetTranslation(15.0f, -5.0f, 120.0f);
    tool->inverseTransform = tool->transform.Inverse();
    arm.SetTool(tool);

    Joints const q{10, 20, 30, 40, 50, 60, 500, 0, 0};
    arm.SetJoints(q, false);
    // The TCP is the flange moved by the tool.
    ArmFrame const flange = Chain(arm.ForwardKinJ1toJ3(10, 20, 120), arm.ForwardKinJ4toJ6(40, 50, 60));
    DataTypes::Vector3 const expected = (Chain(flange, ArmFrame::FromMatrix(tool->transform))).Position();
    EXPECT_NEAR(arm.pose(0, 3), expected.x, 1e-3);
    EXPECT_NEAR(arm.pose(2, 3), expected.z, 1e-3);

    // Back through the tool; the external axes come from the seed as given.
    Joints const seed{0, 0, 0, 0, 0, 0, 7, 8, 9};
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    copy->SetPosition(arm.pose, seed);
    Joints out{};
    copy->GetJoints(out);
    EXPECT_LE(ArmTest::MaxJointDifference(q, out, 6), JointTolerance);
    EXPECT_EQ(out[6], 7.0f);
    EXPECT_EQ(out[8], 9.0f);
    EXPECT_NE(copy->tool, arm.tool); // a copy of the tool
    EXPECT_EQ(copy->tool->transform, arm.tool->transform);

    // The height offset of the joint transform is added to the target.
    RobotKinematicArticulatedArm6Axis raised(arm);
    raised.zOffset = 10.0f;
    raised.SetPosition(arm.pose, q);
    EXPECT_FLOAT_EQ(raised.pose(2, 3), arm.pose(2, 3) + 10.0f);
}

TEST_F(ArticulatedArm6Axis, CloneIsIndependent) {
    Joints const q{10, 20, 30, 40, 50, 60, 0, 0, 0};
    arm.SetJoints(q, false);
    std::unique_ptr<RobotKinematic> copy = arm.clone();
    auto* six = dynamic_cast<RobotKinematicArticulatedArm6Axis*>(copy.get());
    ASSERT_NE(six, nullptr);
    EXPECT_FLOAT_EQ(six->lz3, arm.lz3);
    EXPECT_EQ(six->m_ElbowAngleOffset, arm.m_ElbowAngleOffset);
    Joints const other{-10, 60, -150, 0, -50, 0, 0, 0, 0};
    copy->SetJoints(other, false);
    EXPECT_TRUE(arm.m_ElbowUp);
    EXPECT_FALSE(six->m_ElbowUp);
    Joints now{};
    arm.GetJoints(now);
    EXPECT_EQ(ArmTest::MaxJointDifference(q, now, 9), 0.0);
}

TEST_F(ArticulatedArm6Axis, ForwardChecksTheJoints) {
    Joints const q{10, 20, 30, 40, 50, 60, 0, 0, 0};
    arm.SetJoints(q, true);
    DataTypes::Matrix44 const before = arm.pose;
    Joints nan{10, 20, 30, 40, std::nanf(""), 60, 0, 0, 0};
    EXPECT_THROW(arm.SetJoints(nan, true), JointNANException);
    arm.cycleTimeForVelocities = 4.0;
    Joints beyond{10, 20, 30, 40, 50, 60, 0, 0, 0};
    beyond[0] = 121.0f; // A1 max 120, moving out
    EXPECT_THROW(arm.SetJoints(beyond, true), JointMaxException);
    EXPECT_TRUE(arm.pose == before);
    // Without the check the same joints are taken.
    arm.SetJoints(beyond, false);
    EXPECT_FALSE(arm.pose == before);
}

// One gap per row: the reason the system state receives, and what is kept.
TEST_F(ArticulatedArm6Axis, RobotIniGapsBecomeSeriousFailures) {
    ArmTest::IniGap const gaps[] = {
        {"Robot", "53 Robot Ini not complete",
         "FATAL:\tArticulatedArm6Axis: line Robot not found in robot ini file!\n"},
        {"Kinematic", "54 Robot Ini not complete",
         "FATAL:\tArticulatedArm6Axis: line Kinematic not found in robot ini file!\n"},
        {"SoftwareMinMax", "54 Robot Ini not complete",
         "FATAL:\tArticulatedArm6Axis: line SoftwareMinMax not found in robot ini file!\n"},
        {"SINGULARITIES", "55 Robot Ini not complete",
         "FATAL:\tArticulatedArm6Axis: line SINGULARITIES not found in robot ini file!\n"},
    };
    for (ArmTest::IniGap const& gap : gaps) {
        ArmTest::SystemStateGuard guard;
        RobotKinematicArticulatedArm6Axis model;
        auto const log = ArmTest::LogOf([&] { InitArm(model, ArmTest::Without(gap.skip)); });
        ArmTest::ExpectGapFailure(gap, log);
        // Init goes on: the limits are converted whatever was read.
        EXPECT_FLOAT_EQ(model.jointLimits[2].second, 270.0f) << gap.skip;
    }

    // Missing file and unreadable file quote the path.
    ArmTest::FileFailure const files[] = {
        {false, "51 Robot Ini not found", "FATAL:\tArticulatedArm6Axis: could not find robot ini file: "},
        {true, "52 Robot Ini not valid", "FATAL:\tArticulatedArm6Axis: could not read robot ini file correctly: "},
    };
    for (ArmTest::FileFailure const& row : files) {
        ArmTest::SystemStateGuard guard;
        std::string const file = ArmTest::UnreadableRobotIni(dir, row.exists);
        RobotKinematicArticulatedArm6Axis model;
        auto const log = ArmTest::LogOf([&] { model.Init("Robot", "MyRobots/Arm", file, 4); });
        ArmTest::ExpectFileFailure(row, file, log);
        EXPECT_FLOAT_EQ(model.jointLimits[2].second, 270.0f) << file;
    }
}

TEST_F(ArticulatedArm6Axis, RobotIniWithoutSingularitiesKeepsWhatWasRead) {
    RobotKinematicArticulatedArm6Axis model;
    InitArm(model, [](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement& robot) {
        ArmTest::RemoveElement(doc, robot, "SINGULARITIES");
        robot.FirstChildElement("Kinematic")->SetAttribute("lx2", 360);
        robot.FirstChildElement("SoftwareMinMax")->SetAttribute("A1Max", 100);
        robot.FirstChildElement("JointVelocities")->SetAttribute("A1", 77);
        robot.FirstChildElement("ManufacturerJointConfig")->SetAttribute("A1Dir", -1);
    });
    EXPECT_EQ(state.Reason(), "55 Robot Ini not complete");
    EXPECT_FLOAT_EQ(model.lx2, 360.0f);
    EXPECT_FLOAT_EQ(model.maxJointVelocities[0], 77.0f);
    EXPECT_FLOAT_EQ(model.brandTrafoJointDirections[0], -1.0f);
    // User A1 -120..100 with direction -1: internal -100..120.
    EXPECT_FLOAT_EQ(model.jointLimits[0].first, -100.0f);
    EXPECT_FLOAT_EQ(model.jointLimits[0].second, 120.0f);
    EXPECT_FLOAT_EQ(model.m_SingularityCenter, 100.0f);
}

TEST_F(ArticulatedArm6Axis, RobotIniWithoutUnrefMinMaxIgnoreOnlyWarns) {
    Tarvik::Test::LogCapture log;
    RobotKinematicArticulatedArm6Axis model;
    InitArm(model, [](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement& robot) {
        ArmTest::RemoveElement(doc, robot, "UnrefMinMaxIgnore");
        robot.FirstChildElement("Kinematic")->SetAttribute("Wrist", "DIFFERENTIAL");
    });
    EXPECT_EQ(state.Reason(), "");
    EXPECT_EQ(state.Mode(), NORMAL);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::WARN,
                             "ArticulatedArm6Axis: line 'UnrefMinMaxIgnore' not found in robot ini file!"));
    EXPECT_TRUE(model.m_WristDifferential);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "ArticulatedArm6Axis Robot / MyRobots/Arm  - Kinematic Data: "));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "   Singularities: Center 100.0, Ellbow 20.0 Wrist 5.0"));
}

} // namespace
} // namespace Tarvik::Kinematic
