// The numeric inverse of the six-axis base, its rotation logarithm, the
// wrist test of the cobots and the reading of the robot ini file.

#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/LogCapture.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

using Joints = float[RobotKinematic::JointCount];
using Edit = std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement&)>;

// Shared ground for the tests that need a robot ini file: a temporary directory for the file and a
// view of the system state, in which a failed read leaves its reason. Neither Load nor the helpers
// check that state, so a test that depends on a clean read must ask for the reason itself.
class SixAxisInverse : public ::testing::Test {
protected:
    // Every model type reads the same cobot ini file, the generic arms included, so limits and
    // solver settings agree between models while the geometry comes from the class. The edit
    // changes the XML for one test only; without one the fixture is used as it stands. Init runs
    // before the caller sees the model, so a setting that Init reads has to be changed through the
    // edit.
    template <typename T>
    std::unique_ptr<T> Load(Edit const& edit = {}) {
        auto model = std::make_unique<T>();
        model->Init("Robot", "Fairino", ArmTest::WriteRobotIni(dir, "FairinoFR5.xml", edit), 4);
        return model;
    }

    // Joints within the fixture's limits, the fifth outside the wrist bands.
    void RandomJoints(std::mt19937& random, Joints& q) {
        // One unit draw per joint is stretched over that joint's range: 0.5 gives 0 for the first
        // joint, -250 + 330 * 0.5 = -85 for the second and 87.5 for the fifth. The second joint's
        // lower end stays 15 degrees inside the limit of -265 that the ini file gives.
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        float const low[6]{-170, -250, -150, -250, 5, -170};
        float const high[6]{170, 80, 150, 80, 170, 170};
        for (int i = 0; i < 6; ++i) {
            q[i] = low[i] + (high[i] - low[i]) * unit(random);
        }
        // The range of the fifth joint holds positive angles only, from 5 to 170, and the sign is
        // drawn apart. A single range from -170 to 170 would also hit the refused band around
        // zero, where SetPosition throws instead of returning joints.
        if (unit(random) < 0.5f) {
            q[4] = -q[4];
        }
        q[6] = q[7] = q[8] = 0.0f;
    }

    // Joints away from the singular poses, where a few degrees of start
    // offset may already lead to another branch: the smallest singular value
    // of the Jacobian (lengths in units of 500 mm) stays above 0.1.
    void WellConditionedJoints(RobotKinematicGenericSixAxis& model, std::mt19937& random, Joints& q) {
        // Draws until a pose qualifies, so the loop has no bound, and the number of random values
        // it takes varies with the rejections. The Jacobian is left in the model's cache and read
        // from there at once; the caller still has to put the model on the returned joints with
        // SetJoints.
        for (;;) {
            RandomJoints(random, q);
            model.ComputeBodyJacobian(q);
            Eigen::Matrix<double, 6, 6> j;
            for (int r = 0; r < 6; ++r) {
                for (int c = 0; c < 6; ++c) {
                    // The first three rows are rotation and the last three translation in
                    // millimetres. Dividing the latter by 500 brings both to a similar size: 250
                    // mm per unit of joint motion counts as 0.5. Without the scaling the smallest
                    // singular value would mix units and the threshold of 0.1 would mean nothing.
                    j(r, c) = model.jacobianCache[r][c] / (r < 3 ? 1.0 : 500.0);
                }
            }
            // Eigen sorts singular values in decreasing order, so index 5 is the smallest of the
            // six. No singular vectors are requested, as only the distance from a singular pose
            // matters here.
            if (Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>>(j).singularValues()(5) > 0.1) {
                return;
            }
        }
    }

    Tarvik::Test::TempDir dir;
    ArmTest::SystemStateGuard state;
};

// The empty reason comes first because a model is returned even when the read failed; the values
// after it would then be misleading. The expected reach radius is the length of the vector (820,
// 202, 50), about 846 mm, the value on which the reach shell test further down builds.
TEST_F(SixAxisInverse, ReadsTheFixture) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    EXPECT_EQ(state.Reason(), "");
    EXPECT_FLOAT_EQ(fr5->reachRadius, std::sqrt(820.0f * 820.0f + 202.0f * 202.0f + 50.0f * 50.0f));
    EXPECT_FLOAT_EQ(fr5->axisPoints[4][1], -102.0f);
    EXPECT_FLOAT_EQ(fr5->axisDirections[4][2], -1.0f);
    EXPECT_FLOAT_EQ(fr5->epsOrientation, 1e-4f);
    EXPECT_EQ(fr5->maxIterations, 500);
    EXPECT_FLOAT_EQ(fr5->jointLimits[1].first, -265.0f);
    EXPECT_FLOAT_EQ(fr5->maxJointVelocities[0], 180.0f);
    EXPECT_EQ(fr5->robotJointCount, 6);
}

// Forward kinematics supplies the target, so the right answer is known without a second solver.
// Equal joints, not just an equal pose, are asked for, since a six-axis arm can reach one pose on
// several branches; the small start offset and the well-conditioned poses keep the nearby branch
// the expected one.
TEST_F(SixAxisInverse, RoundTripsFromAFewDegreesAwayRecoverTheJoints) {
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<float> offset(-4.0f, 4.0f);
    std::vector<std::unique_ptr<RobotKinematicGenericSixAxis>> models;
    models.push_back(Load<RobotKinematicFairino_FR5>());
    models.push_back(Load<RobotKinematicFairino_FR30>());
    models.push_back(Load<RobotKinematicGeneric_Quelvane_0103>());
    for (auto& model : models) {
        SCOPED_TRACE(typeid(*model).name());
        for (int n = 0; n < ArmTest::RandomCaseCount(100); ++n) {
            Joints q;
            WellConditionedJoints(*model, random, q);
            model->SetJoints(q, false);
            DataTypes::Matrix44 const target = model->pose;
            Joints start;
            for (int i = 0; i < 9; ++i) {
                start[i] = q[i] + (i < 6 ? offset(random) : 0.0f);
            }
            // Moves the model off the solution before solving. Left at q, it would already stand
            // on the target and the iteration would have nothing to do. Only the six arm joints
            // are shifted; the three external ones stay equal.
            model->SetJoints(start, false);
            model->SetPosition(target, start);
            Joints out;
            model->GetJoints(out);
            ASSERT_LT(ArmTest::MaxJointDifference(q, out, 6), 0.05)
                << "case " << n << ": " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << q[4] << " "
                << q[5] << " -> " << out[0] << " " << out[1] << " " << out[2] << " " << out[3] << " " << out[4] << " "
                << out[5];
            // Exact equality, although the joints are only found within a tolerance: after a
            // success the pose reads back as the target that was asked for, not as the forward
            // kinematics of the joints found.
            EXPECT_EQ(model->pose, target);
        }
    }
}

// The joint transform's height offset lies between the user's poses and the
// model's: a pose the model reports, given back as a target, is reached
// with the joints it came from and reported as given (a Cartesian jog or a
// move to the current pose does not climb by the offset).
TEST_F(SixAxisInverse, TheHeightOffsetIsTakenOffThePoseItAddsToTheTarget) {
    std::mt19937 random(ArmTest::RandomSeed());
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    Joints q;
    WellConditionedJoints(*fr5, random, q);
    fr5->SetJoints(q, false);
    DataTypes::Matrix44 const withoutOffset = fr5->pose;
    // Assigning the field alone leaves the stored pose untouched, hence the second SetJoints with
    // the same joints. With a model height of 300 the reported height becomes 250, and SetPosition
    // must add the 50 again to solve for 300.
    fr5->zOffset = 50.0f;
    fr5->SetJoints(q, false);
    DataTypes::Matrix44 const reported = fr5->pose;
    EXPECT_NEAR(reported(2, 3), withoutOffset(2, 3) - 50.0f, 1e-3f);
    fr5->SetPosition(reported, q);
    Joints out;
    fr5->GetJoints(out);
    EXPECT_LT(ArmTest::MaxJointDifference(q, out, 6), 0.05);
    EXPECT_EQ(fr5->pose, reported);
    // Ten steps of standing still: the same pose each time.
    for (int step = 0; step < 10; ++step) {
        // The result of each call is the input of the next, so a one-sided offset would add up to
        // 500 mm after ten steps, and a small drift per call would grow tenfold before the checks
        // below.
        fr5->SetPosition(fr5->pose, out);
        fr5->GetJoints(out);
    }
    EXPECT_NEAR(fr5->pose(2, 3), reported(2, 3), 1e-3f);
    EXPECT_LT(ArmTest::MaxJointDifference(q, out, 6), 0.05);
}

// A caller may keep using the model after an exception, so joints and pose must be those from
// before the call. The comparison is exact and covers all nine slots, external joints included:
// working values of the iteration must not leak into the state.
TEST_F(SixAxisInverse, AFailedCallChangesNothing) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    Joints const q{10, -80, 60, -70, 40, 20, 0, 0, 0};
    fr5->SetJoints(q, false);
    DataTypes::Matrix44 const before = fr5->pose;
    Joints joints;
    fr5->GetJoints(joints);

    DataTypes::Matrix44 far = before;
    // Only the translation is replaced, the rotation stays that of a reachable pose. At 4000 mm
    // the target lies several times beyond the reach radius of about 846 mm, so failure does not
    // depend on the orientation.
    far.SetTranslation(4000.0f, 0.0f, 0.0f);
    try {
        fr5->SetPosition(far, q);
        FAIL() << "unreachable target solved";
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 25);
        EXPECT_STREQ(e.what(), "Singularity");
    }
    EXPECT_EQ(fr5->pose, before);
    Joints after;
    fr5->GetJoints(after);
    EXPECT_EQ(ArmTest::MaxJointDifference(joints, after, 9), 0.0);
    // The budget holds the first attempt and the restarts.
    EXPECT_LE(fr5->lastIterations, 501 + 250);
}

// The limit is compared in such a way that one more update runs than it says: 0 gives 1 here, and
// a limit of 8 gives 9 in the seed test below. Changing that comparison shifts the exact counts
// expected in several tests.
TEST_F(SixAxisInverse, MaxIterationsZeroThrowsAfterOneUpdate) {
    auto fr5 = Load<RobotKinematicFairino_FR5>([](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->FirstChildElement("Optimization")->SetAttribute("MaxIterations", 0);
    });
    Joints const q{10, -80, 60, -70, 40, 20, 0, 0, 0};
    fr5->SetJoints(q, false);
    DataTypes::Matrix44 const target = fr5->pose;
    Joints const start{12, -80, 60, -70, 40, 20, 0, 0, 0};
    fr5->SetJoints(start, false);
    try {
        fr5->SetPosition(target, start);
        FAIL() << "solved without an iteration";
    } catch (GenericSingularity const& e) {
        EXPECT_EQ(e.GetErrorCode(), 25);
    }
    EXPECT_EQ(fr5->lastIterations, 1);
    // A target already met needs no update.
    Joints const withExternal{12, -80, 60, -70, 40, 20, 5, 6, 7};
    // The failed call left the model at its start joints, so its own pose is met before any update
    // and the count is 0: convergence is tested ahead of the first step. The external values 5, 6
    // and 7 come from the joints passed in, as the inverse solves only the first six.
    fr5->SetPosition(fr5->pose, withExternal);
    Joints out;
    fr5->GetJoints(out);
    EXPECT_EQ(fr5->lastIterations, 0);
    EXPECT_FLOAT_EQ(out[0], 12.0f);
    EXPECT_FLOAT_EQ(out[6], 5.0f);
    EXPECT_FLOAT_EQ(out[8], 7.0f);
}

// The refused bands lie within 2 degrees of each multiple of 180, ends excluded: 178.1 is 1.9 away
// from 180 and refused, 182 is exactly 2 away and accepted, 541 is 1 away from 540 and refused,
// -200 is 20 away from -180 and accepted. The model needs no Init for this check.
TEST_F(SixAxisInverse, WristBandsAreRefused) {
    RobotKinematicFairino_FR5 fr5;
    struct Case {
        float q5;
        bool refused;
    };
    std::vector<Case> const cases{{1.9f, true},    {-1.9f, true}, {178.1f, true}, {180.0f, true}, {-180.0f, true},
                                  {360.0f, true},  {541.0f, true}, {0.0f, true},  {2.0f, false},  {-2.0f, false},
                                  {90.0f, false},  {178.0f, false}, {182.0f, false}, {-200.0f, false},
                                  {std::nanf(""), false}};
    for (Case const& c : cases) {
        Joints solution{0, 0, 0, 0, c.q5, 0, 0, 0, 0};
        if (c.refused) {
            EXPECT_THROW(fr5.CheckSingularities(DataTypes::Matrix44(), solution), WristSingularityException) << c.q5;
        } else {
            EXPECT_NO_THROW(fr5.CheckSingularities(DataTypes::Matrix44(), solution)) << c.q5;
        }
    }
    // The generic arms have no test of their own.
    RobotKinematicGeneric_Quelvane_0103 quelvane;
    Joints straight{0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NO_THROW(quelvane.CheckSingularities(DataTypes::Matrix44(), straight));
}

// The start at 3 degrees is outside the band and the solution at 1 degree inside it, so the
// refusal concerns the solution found and not the start. SetJoints accepts the same wrist angle
// without complaint, which is how the target is made. The fifth joint still reading 3 shows that a
// solution must not be stored before it has been checked.
TEST_F(SixAxisInverse, AWristSolutionLeavesTheStateAlone) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    Joints const wrist{10, -80, 60, -70, 1.0f, 20, 0, 0, 0};
    fr5->SetJoints(wrist, false);
    DataTypes::Matrix44 const target = fr5->pose;
    Joints const start{10, -80, 60, -70, 3.0f, 20, 0, 0, 0};
    fr5->SetJoints(start, false);
    DataTypes::Matrix44 const before = fr5->pose;
    try {
        fr5->SetPosition(target, start);
        FAIL() << "wrist singularity accepted";
    } catch (KinematicException const& e) {
        EXPECT_EQ(e.GetErrorCode(), 23);
        EXPECT_STREQ(e.what(), "Wrist singularity");
    }
    EXPECT_EQ(fr5->pose, before);
    EXPECT_FLOAT_EQ(fr5->joints[4], 3.0f);
}

// Targets whose distance from the origin is within EpsReach of the reach radius are refused on
// both sides: with 10 mm and a radius of about 846, these are 837, 846 and 855. The target is put
// on the x axis so that its x value is the whole distance. Error code 22 sets the refusal apart
// from the 25 of an iteration that failed.
TEST_F(SixAxisInverse, TheReachShellIsRefused) {
    auto fr5 = Load<RobotKinematicFairino_FR5>([](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->FirstChildElement("Optimization")->SetAttribute("EpsReach", 10);
    });
    Joints const q{10, -80, 60, -70, 40, 20, 0, 0, 0};
    fr5->SetJoints(q, false);
    float const radius = fr5->reachRadius;
    for (float distance : {radius - 9.0f, radius, radius + 9.0f}) {
        DataTypes::Matrix44 target = fr5->pose;
        target.SetTranslation(distance, 0.0f, 0.0f);
        try {
            fr5->SetPosition(target, q);
            FAIL() << distance;
        } catch (OutOfReachException const& e) {
            EXPECT_EQ(e.GetErrorCode(), 22);
            EXPECT_STREQ(e.what(), "Out of reach");
        }
    }
}

// The tool adds a lever and a rotation between flange and target, so a Jacobian taken for the
// wrong frame would still creep towards the solution or fall back on restarts. The iteration count
// tells these apart: restarts come only after the first attempt has used up its whole limit, far
// above 20.
TEST_F(SixAxisInverse, ATurnedAndShiftedToolStillConverges) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    fr5->SetTool(ArmTest::SkewedTool());
    std::mt19937 random(ArmTest::RandomSeed() + 5u);
    std::uniform_real_distribution<float> offset(-4.0f, 4.0f);
    for (int n = 0; n < 30; ++n) {
        Joints q;
        WellConditionedJoints(*fr5, random, q);
        fr5->SetJoints(q, false);
        DataTypes::Matrix44 const target = fr5->pose;
        Joints start;
        for (int i = 0; i < 9; ++i) {
            start[i] = q[i] + (i < 6 ? offset(random) : 0.0f);
        }
        fr5->SetJoints(start, false);
        fr5->SetPosition(target, start);
        Joints out;
        fr5->GetJoints(out);
        ASSERT_LT(ArmTest::MaxJointDifference(q, out, 6), 0.05) << "case " << n;
        // Converged in a few steps, not by the restarts.
        EXPECT_LT(fr5->lastIterations, 20);
    }
}

// A rotation of `angle` about a fixed oblique axis.
void AxisRotation(double angle, double (&r)[3][3]) {
    // The axis has unit length, 0.2304 + 0.36 + 0.4096 = 1, as the formula below requires; any
    // other length would give a matrix that is no rotation. No component is zero, so a swapped
    // index or a wrong sign shows up in the result.
    double const a[3]{0.48, -0.6, 0.64};
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = (1 - c) * a[i] * a[j] + (i == j ? c : 0.0);
        }
    }
    // The antisymmetric part, sin(angle) times the cross-product matrix of the axis, goes on top
    // of the symmetric part from the loop. The signs make a positive angle turn counterclockwise:
    // for the axis (0, 0, 1) they give r[1][0] = s and r[0][1] = -s.
    r[0][1] -= s * a[2];
    r[1][0] += s * a[2];
    r[0][2] += s * a[1];
    r[2][0] -= s * a[1];
    r[1][2] -= s * a[0];
    r[2][1] += s * a[0];
}

// Both ends of the range are delicate. For tiny angles the cosine is almost 1 and holds hardly any
// digits of the angle; near half a turn the antisymmetric part fades, with sin(3.14159) about
// 2.7e-6, and dividing by it would spoil the axis. The tolerance grows with the angle, to about
// 3e-3 at half a turn.
TEST(SixAxisLogarithm, IsAccurateFromTinyAnglesToHalfATurn) {
    double const axis[3]{0.48, -0.6, 0.64};
    for (double angle : {1e-7, 1e-6, 2e-5, 2e-4, 1e-3, 0.5, 2.0, 3.0, 3.1410, 3.14159, 3.14159265358979}) {
        double r[3][3];
        AxisRotation(angle, r);
        double phi[3];
        RobotKinematicGenericSixAxis::LogarithmicMap_SO3(r, phi);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(phi[i], angle * axis[i], 1e-6 * std::max(1.0, angle) + 1e-3 * angle) << angle;
        }
    }
    // The error twist of a tiny turn is measured, not read as zero.
    DataTypes::Matrix44 current;
    // In single precision the cosine of this angle, 1 - 1.5e-8, rounds to 1, so an angle read from
    // the diagonal would be zero and only the sine terms carry it. The third argument turns about
    // x, hence the check on twist[0].
    DataTypes::Matrix44 target = DataTypes::Matrix44::CreateRotation(0.0, 0.0, 0.01); // 1.7e-4 rad
    float twist[6];
    auto const error = RobotKinematicGenericSixAxis::DeltaTwist(current, target, twist);
    EXPECT_NEAR(error.orientation, 0.01 * 0.017453292519943295, 1e-6);
    EXPECT_NEAR(twist[0], 0.01 * 0.017453292519943295, 1e-6);
    EXPECT_EQ(error.position, 0.0f);
}

TEST(SixAxisLogarithm, TheInverseLeftJacobianUndoesTheLeftJacobian) {
    // J_l(phi) = I + (1 - cos t)/t² S + (t - sin t)/t³ S²
    for (double angle : {1e-6, 0.3, 2.5}) {
        double const phi[3]{0.48 * angle, -0.6 * angle, 0.64 * angle};
        double s[3][3];
        RobotKinematicGenericSixAxis::Skew(phi, s);
        // Below 1e-4 the limits 1/2 and 1/6 replace the quotients, because 1 - cos t and t - sin t
        // subtract nearly equal numbers there and lose most of their digits. Of the three angles
        // only 1e-6 takes this path.
        double const a = angle < 1e-4 ? 0.5 : (1 - std::cos(angle)) / (angle * angle);
        double const b = angle < 1e-4 ? 1.0 / 6.0 : (angle - std::sin(angle)) / (angle * angle * angle);
        double jl[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double s2 = 0;
                for (int k = 0; k < 3; ++k) {
                    s2 += s[i][k] * s[k][j];
                }
                jl[i][j] = (i == j) + a * s[i][j] + b * s2;
            }
        }
        double inv[3][3];
        RobotKinematicGenericSixAxis::LeftJacobianInv_SO3(phi, inv);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double p = 0;
                for (int k = 0; k < 3; ++k) {
                    p += inv[i][k] * jl[k][j];
                }
                EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-9) << angle;
            }
        }
    }
}

// --- the robot ini file ---

struct IniCase {
    std::string name;
    Edit edit;
    // Holds the log text without the class prefix, which the test puts in front; the reason is the
    // text that the system state keeps.
    std::string line;
    std::string reason;
};

void RemoveKinematicChild(tinyxml2::XMLDocument& document, tinyxml2::XMLElement& robot, char const* parent,
                          char const* child) {
    // With a parent, the element one level deeper goes: "Q" and "Q3" remove Kinematic/Q/Q3, while
    // a null parent removes a direct child of Kinematic. The parent and the child have to exist in
    // the fixture, as the lookups are used unchecked. The document owns its nodes, so the deletion
    // runs through it and not through the element.
    tinyxml2::XMLElement* element = robot.FirstChildElement("Kinematic");
    if (parent != nullptr) {
        element = element->FirstChildElement(parent);
    }
    document.DeleteNode(element->FirstChildElement(child));
}

// Init does not throw on an incomplete file; it logs a fatal line and puts the system into serious
// failure. A missing Q group is reported as its first entry, Q1, with the same number 56 as a
// missing Q3, whereas Axes and a single axis have numbers of their own, 57 and 58.
TEST_F(SixAxisInverse, IniGapsAreSeriousFailuresWithTheirLines) {
    std::string const prefix = "RobotKinematicGenericSixAxis: ";
    std::vector<IniCase> const cases{
        {"no Robot",
         [](tinyxml2::XMLDocument& d, tinyxml2::XMLElement& robot) { robot.SetName("Roboter"); (void)d; },
         "line 'Robot' not found in robot ini file!", "53 Robot Ini not complete"},
        {"no Kinematic", [](auto& d, auto& robot) { ArmTest::RemoveElement(d, robot, "Kinematic"); },
         "line 'Kinematic' not found in robot ini file!", "54 Robot Ini not complete"},
        {"no ZeroPos", [](auto& d, auto& robot) { RemoveKinematicChild(d, robot, nullptr, "ZeroPos"); },
         "zeroPos missing", "55 Robot Ini not complete"},
        {"no Q", [](auto& d, auto& robot) { RemoveKinematicChild(d, robot, nullptr, "Q"); }, "Q1 missing",
         "56 Robot Ini not complete"},
        {"no Q3", [](auto& d, auto& robot) { RemoveKinematicChild(d, robot, "Q", "Q3"); }, "Q3 missing",
         "56 Robot Ini not complete"},
        {"no Axes", [](auto& d, auto& robot) { RemoveKinematicChild(d, robot, nullptr, "Axes"); }, "Axes missing",
         "57 Robot Ini not complete"},
        {"no A6", [](auto& d, auto& robot) { RemoveKinematicChild(d, robot, "Axes", "A6"); }, "A6 missing",
         "58 Robot Ini not complete"},
        {"no SoftwareMinMax", [](auto& d, auto& robot) { ArmTest::RemoveElement(d, robot, "SoftwareMinMax"); },
         "line 'SoftwareMinMax' not found in robot ini file!", "59 Robot Ini not complete"},
    };
    for (IniCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // Log capture and state guard are made anew for each case, so that the line and the reason
        // found belong to this case and not to the one before.
        Tarvik::Test::LogCapture log;
        ArmTest::SystemStateGuard guard;
        auto fr5 = Load<RobotKinematicFairino_FR5>(c.edit);
        EXPECT_TRUE(log.Contains(Logging::LogLevel::FATAL, prefix + c.line));
        EXPECT_EQ(state.Reason(), c.reason);
        EXPECT_EQ(state.Mode(), SERIOUS_FAIL);
        // The start-up lines follow a failed read as well.
        EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO,
                                 "RobotKinematicGenericSixAxis Robot / Fairino - Kinematic Data: "));
    }
}

// Calls Init directly, since Load would write a readable file. The two cases need different
// answers: 51 when there is no file at all, 52 when it exists but cannot be parsed. Both log lines
// end with the path that was tried.
TEST_F(SixAxisInverse, AMissingOrBrokenFileIsASeriousFailure) {
    for (bool exists : {false, true}) {
        Tarvik::Test::LogCapture log;
        ArmTest::SystemStateGuard guard;
        std::string const path = ArmTest::UnreadableRobotIni(dir, exists);
        RobotKinematicFairino_FR5 fr5;
        fr5.Init("Robot", "Fairino", path, 4);
        if (exists) {
            EXPECT_TRUE(log.Contains(Logging::LogLevel::FATAL,
                                     "RobotKinematicGenericSixAxis: could not read robot ini file correctly: " + path));
            EXPECT_EQ(state.Reason(), "52 Robot Ini not valid");
        } else {
            EXPECT_TRUE(log.Contains(Logging::LogLevel::FATAL,
                                     "RobotKinematicGenericSixAxis: could not find robot ini file: " + path));
            EXPECT_EQ(state.Reason(), "51 Robot Ini not found");
        }
    }
}

TEST_F(SixAxisInverse, OptionalSectionsOnlyWarn) {
    Tarvik::Test::LogCapture log;
    auto fr5 = Load<RobotKinematicFairino_FR5>([](auto& d, auto& robot) {
        RemoveKinematicChild(d, robot, nullptr, "Optimization");
        ArmTest::RemoveElement(d, robot, "UnrefMinMaxIgnore");
    });
    EXPECT_EQ(state.Reason(), "");
    EXPECT_EQ(state.Mode(), NORMAL);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::WARN, "Optimization Parameters not found. Using default values."));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::WARN,
                             "RobotKinematicGenericSixAxis: line 'UnrefMinMaxIgnore' not found in robot ini file!"));
    // The fallback values differ from those of the fixture: the orientation tolerance becomes
    // 0.001, ten times the 1e-4 read from the file, so a lost section makes solutions coarser
    // without stopping the robot. A reach tolerance of 0 leaves the shell around the reach radius
    // without width.
    EXPECT_FLOAT_EQ(fr5->stepsize, 1.0f);
    EXPECT_EQ(fr5->maxIterations, 500);
    EXPECT_FLOAT_EQ(fr5->epsOrientation, 0.001f);
    EXPECT_FLOAT_EQ(fr5->epsPosition, 0.01f);
    EXPECT_FLOAT_EQ(fr5->epsReach, 0.0f);
}

// Close to a solution an update scaled by s leaves about 1 - s of the error. With 0.5 half remains
// and with 1.9 it shrinks to 0.9 with changing sign, but with 2 it only flips, with 0 it stays and
// beyond that it grows. Both ends of the range from 0 to 2 are therefore excluded.
TEST_F(SixAxisInverse, AStepsizeOutsideTheConvergentRangeFallsBackToOne) {
    struct Case {
        char const* value;
        float expected;
        bool warned;
    };
    for (Case const& c : std::vector<Case>{{"7.5", 1.0f, true}, {"0", 1.0f, true}, {"-1", 1.0f, true},
                                           {"2", 1.0f, true}, {"0.5", 0.5f, false}, {"1.9", 1.9f, false}}) {
        Tarvik::Test::LogCapture log;
        auto fr5 = Load<RobotKinematicFairino_FR5>([&](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
            robot.FirstChildElement("Kinematic")->FirstChildElement("Optimization")->SetAttribute("Stepsize", c.value);
        });
        EXPECT_FLOAT_EQ(fr5->stepsize, c.expected) << c.value;
        EXPECT_EQ(log.Count(Logging::LogLevel::WARN) > 0, c.warned) << c.value;
    }
}

// Here the start has nothing to do with the target, unlike in the round trips, so success means a
// valid pose on some branch and not the joints that were drawn. That is why limits and the
// remaining error are checked instead of q.
TEST_F(SixAxisInverse, AColdStartFromTheMiddleOfTheLimitsSolvesAlmostEveryTarget) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    fr5->epsOrientation = 1e-5f;
    std::mt19937 random(ArmTest::RandomSeed() + 9u);
    int solved = 0;
    int const count = 300;
    for (int n = 0; n < count; ++n) {
        Joints q;
        RandomJoints(random, q);
        fr5->SetJoints(q, false);
        DataTypes::Matrix44 const target = fr5->pose;
        float const middle[6]{0, -90, 0, -90, 0, 0};
        for (int j = 0; j < 6; ++j) {
            // Writing the joints directly sets only the place from which the iteration starts.
            // Elbow and wrist are straight there, a poor start for a Jacobian method and thus a
            // hard case for the restarts.
            fr5->joints[j] = middle[j];
        }
        Joints out{};
        try {
            fr5->InverseKinNumerical(target, out);
        } catch (GenericSingularity const&) {
            continue;
        }
        // Whatever comes back lies within the limits and reaches the target.
        for (int j = 0; j < 6; ++j) {
            ASSERT_GE(out[j], fr5->jointLimits[j].first) << n;
            ASSERT_LE(out[j], fr5->jointLimits[j].second) << n;
        }
        DataTypes::Matrix44 reached;
        fr5->ForwardKin(out, reached);
        float twist[6];
        auto const error = RobotKinematicGenericSixAxis::DeltaTwist(reached, target, twist);
        // The pose is computed again from the returned joints, independently of the solver's own
        // verdict. The orientation bound is a tenth above the tolerance of 1e-5 set at the top, as
        // room for rounding in the second computation.
        ASSERT_LE(error.position, 0.011f) << n;
        ASSERT_LE(error.orientation, 1.1e-5f) << n;
        ++solved;
    }
    // The iteration from the middle alone solves far fewer; the starts
    // spread over the limits bring the rest.
    EXPECT_GE(solved, count * 97 / 100);
}

// The first joint starts at 200 and must come back as 200 - 360 = -160. The iteration starts from
// the model's own joints, not from the array passed to SetPosition, which is why the field is
// overwritten after the target has been taken.
TEST_F(SixAxisInverse, ASolutionBeyondTheLimitsIsTurnedIntoThem) {
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    Joints const inside{-160, -80, 60, -70, 40, 20, 0, 0, 0};
    fr5->SetJoints(inside, false);
    DataTypes::Matrix44 const target = fr5->pose;
    // The same pose with the first joint a turn further: the iteration
    // starts on the solution, which lies beyond the limit of 175 degrees.
    fr5->joints[0] = 200.0f;
    fr5->SetPosition(target, inside);
    EXPECT_NEAR(fr5->joints[0], -160.0f, 1e-3);
    EXPECT_NEAR(fr5->joints[4], 40.0f, 1e-3);
}

// Zero is a valid limit and must not be mistaken for a missing one, and 5000 is still taken as it
// stands. A value out of range is replaced by 500 as a whole, not clipped to the nearer end:
// 100000 does not become the largest limit allowed.
TEST_F(SixAxisInverse, AnIterationLimitOutsideItsRangeFallsBackTo500) {
    struct Case {
        char const* value;
        int expected;
        bool warned;
    };
    for (Case const& c : std::vector<Case>{{"-5", 500, true}, {"100000", 500, true}, {"0", 0, false},
                                           {"5000", 5000, false}, {"40", 40, false}}) {
        Tarvik::Test::LogCapture log;
        auto fr5 = Load<RobotKinematicFairino_FR5>([&](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
            robot.FirstChildElement("Kinematic")
                ->FirstChildElement("Optimization")
                ->SetAttribute("MaxIterations", c.value);
        });
        EXPECT_EQ(fr5->maxIterations, c.expected) << c.value;
        EXPECT_EQ(log.Count(Logging::LogLevel::WARN) > 0, c.warned) << c.value;
    }
}

// --- restarts after a failed first attempt ---

// The cobot with its first attempt alone: no seeds of its own and, with an
// iteration limit below 60, no starts spread over the limits either.
class FirstAttemptOnly : public RobotKinematicFairino_FR5 {
public:
    // A negative count says that the model has no seeds to offer, which is different from the 0
    // that ChainSeeds gives when it finds that the pose has no branch.
    int RestartSeeds(DataTypes::Matrix44 const&, float (&)[MaxRestartSeeds][6]) const override { return -1; }
};

TEST_F(SixAxisInverse, TheClosedFormSeedsReachTheirPoseOnEveryBranch) {
    RobotKinematicFairino_FR5 fr5;
    RobotKinematic::Limit limits[RobotKinematic::JointCount];
    fr5.GetMinMaxValues(limits);
    for (auto& l : limits) {
        // Limits of a full turn both ways keep branches from being dropped for their joint range,
        // so the test sees the geometry alone.
        l = {-360.0f, 360.0f};
    }
    struct Case {
        char const* name;
        float q[6];
    };
    std::vector<Case> const cases{
        {"general", {10, -80, 60, -70, 40, 20}},
        {"other shoulder and wrist", {-120, -150, -100, 30, -130, -160}},
        {"elbow almost straight", {35, -60, 0.8f, -100, 70, 10}},
        {"elbow straight the other way", {-20, -110, -2.5f, -50, -45, 100}},
        {"wrist a few degrees from straight", {50, -70, 90, -80, 3, 40}},
        {"wrist a few degrees from a half turn", {-70, -95, 45, -30, -176, -20}},
    };
    for (Case const& c : cases) {
        Joints q{c.q[0], c.q[1], c.q[2], c.q[3], c.q[4], c.q[5], 0, 0, 0};
        DataTypes::Matrix44 flange;
        fr5.ForwardKin(q, flange);
        float seeds[RobotKinematicGenericSixAxis::MaxRestartSeeds][6];
        float const current[6]{0, -90, 0, -90, 0, 0};
        int const count = RobotKinematicFairino::ChainSeeds(RobotKinematicFairino_FR5::Links, flange, current,
                                                            limits, seeds);
        // One seed would not show that the branches are enumerated, so two are the least. Every
        // seed must reach the flange pose, but only one has to match the joints the pose was made
        // from.
        ASSERT_GE(count, 2) << c.name;
        double nearest = 1e9;
        for (int n = 0; n < count; ++n) {
            Joints seed{seeds[n][0], seeds[n][1], seeds[n][2], seeds[n][3], seeds[n][4], seeds[n][5], 0, 0, 0};
            DataTypes::Matrix44 reached;
            fr5.ForwardKin(seed, reached);
            float twist[6];
            auto const error = RobotKinematicGenericSixAxis::DeltaTwist(reached, flange, twist);
            EXPECT_LE(error.position, 0.05f) << c.name << " seed " << n;
            EXPECT_LE(error.orientation, 1e-4f) << c.name << " seed " << n;
            double difference = 0.0;
            for (int j = 0; j < 6; ++j) {
                // The remainder compares angles regardless of whole turns: a seed of 240 against
                // -120 differs by 360 and counts as 0. Taking the largest difference over the
                // joints, and then the smallest over the seeds, demands that a single seed matches
                // in all six joints.
                difference = std::max(difference, std::fabs(std::remainder(double(seed[j]) - c.q[j], 360.0)));
            }
            nearest = std::min(nearest, difference);
        }
        // The joints the pose came from are among the branches.
        EXPECT_LT(nearest, 0.05) << c.name;
    }
    // A wrist centre beyond the reach of the arm, or on the first axis
    // inside the shoulder offset, has no branch.
    DataTypes::Matrix44 far;
    far.SetTranslation(4000.0f, 0.0f, 0.0f);
    float seeds[RobotKinematicGenericSixAxis::MaxRestartSeeds][6];
    float const current[6]{};
    EXPECT_EQ(RobotKinematicFairino::ChainSeeds(RobotKinematicFairino_FR5::Links, far, current, limits, seeds), 0);
    DataTypes::Matrix44 onAxis;
    onAxis.SetTranslation(0.0f, 0.0f, 400.0f);
    EXPECT_EQ(RobotKinematicFairino::ChainSeeds(RobotKinematicFairino_FR5::Links, onAxis, current, limits, seeds), 0);
}

// The limit of 8 serves two ends: it makes the first attempt fail after 9 updates, and it is below
// 60, so no starts spread over the limits can help. What solves the target must then be a
// closed-form seed. The second model proves the first half on the same target, from the same start
// and with the same tool.
TEST_F(SixAxisInverse, TheSeedsSolveATargetTheFirstAttemptMisses) {
    Edit const shortLimit = [](tinyxml2::XMLDocument&, tinyxml2::XMLElement& robot) {
        robot.FirstChildElement("Kinematic")->FirstChildElement("Optimization")->SetAttribute("MaxIterations", 8);
    };
    // Without a tool, and with a turned and shifted one that the seeds must
    // take off the target.
    for (bool withTool : {false, true}) {
        auto fr5 = Load<RobotKinematicFairino_FR5>(shortLimit);
        auto alone = Load<FirstAttemptOnly>(shortLimit);
        if (withTool) {
            fr5->SetTool(ArmTest::SkewedTool());
            alone->SetTool(ArmTest::SkewedTool());
        }
        Joints const q{-120, -150, -100, 30, -130, -160, 0, 0, 0};
        fr5->SetJoints(q, false);
        DataTypes::Matrix44 const target = fr5->pose;
        // From the middle of the limits, elbow and wrist straight.
        Joints const middle{0, -90, 0, -90, 0, 0, 0, 0, 0};
        fr5->SetJoints(middle, false);
        alone->SetJoints(middle, false);

        Joints out{};
        EXPECT_THROW(alone->InverseKinNumerical(target, out), GenericSingularity) << withTool;
        EXPECT_EQ(alone->lastIterations, 9) << withTool;

        ASSERT_NO_THROW(fr5->InverseKinNumerical(target, out)) << withTool;
        // The first attempt's updates; a closed-form seed lies on the
        // solution already and needs an update at most.
        EXPECT_GE(fr5->lastIterations, 9) << withTool;
        // At most 10 updates in all. Seeds computed without taking off the tool would start
        // displaced by its shift and rotation, and a single update would not make up for that.
        EXPECT_LE(fr5->lastIterations, 9 + 1) << withTool;
        for (int j = 0; j < 6; ++j) {
            EXPECT_GE(out[j], fr5->jointLimits[j].first) << withTool;
            EXPECT_LE(out[j], fr5->jointLimits[j].second) << withTool;
        }
        DataTypes::Matrix44 reached;
        fr5->ForwardKin(out, reached);
        float twist[6];
        auto const error = RobotKinematicGenericSixAxis::DeltaTwist(reached, target, twist);
        EXPECT_LE(error.position, fr5->epsPosition) << withTool;
        EXPECT_LE(error.orientation, fr5->epsOrientation) << withTool;
    }
}

TEST_F(SixAxisInverse, AnUnreachableTargetEndsWithTheFirstAttempt) {
    // The cobot's closed forms, and the generic arms' reach, tell that no
    // start reaches the target, so no restart follows the first attempt.
    std::vector<std::unique_ptr<RobotKinematicGenericSixAxis>> models;
    models.push_back(Load<RobotKinematicFairino_FR5>());
    models.push_back(Load<RobotKinematicGeneric_Quelvane_0103>());
    models.push_back(Load<RobotKinematicGeneric_Farrow>());
    Joints const start{20, -100, 80, -70, -60, 30, 0, 0, 0};
    for (auto& model : models) {
        for (float x : {3000.0f, 1200.0f}) {
            model->SetJoints(start, false);
            DataTypes::Matrix44 target;
            target.SetTranslation(x, 500.0f, 200.0f);
            EXPECT_THROW(model->SetPosition(target, start), GenericSingularity) << model->name << " " << x;
            // The exact count is the point: an update more would mean that a restart was tried in
            // vain. The nearer target, at about 1315 mm from the origin, tests the reach more
            // sharply than the one beyond 3000 mm. SetJoints at the top of the loop gives each
            // attempt the same start.
            EXPECT_EQ(model->lastIterations, model->maxIterations + 1) << model->name << " " << x;
        }
    }
}

// The distance is measured from each arm's own reach centre, not from the origin. The random
// angles cover a full turn of every joint and ignore the limits, so the bound has to hold for the
// bare geometry.
TEST(SixAxisReach, EveryFlangePositionOfTheGenericArmsLiesWithinTheirReach) {
    // A reach that is too short would deny the restarts to targets the arm
    // can reach.
    RobotKinematicGeneric_Quelvane_0103 quelvane;
    RobotKinematicGeneric_Farrow farrow;
    struct Case {
        RobotKinematicGenericSixAxis* model;
        double const* centre;
        double reach;
    };
    std::mt19937 random(ArmTest::RandomSeed() + 23u);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    for (Case const& c : {Case{&quelvane, RobotKinematicGeneric_Quelvane_0103::ReachCentre,
                               RobotKinematicGeneric_Quelvane_0103::Reach},
                          Case{&farrow, RobotKinematicGeneric_Farrow::ReachCentre, RobotKinematicGeneric_Farrow::Reach}}) {
        double farthest = 0.0;
        for (int n = 0; n < 3000; ++n) {
            Joints q{angle(random), angle(random), angle(random), angle(random), angle(random), angle(random), 0, 0, 0};
            if (n == 0) {
                // The first sample is always the zero pose, so one fixed pose is tested whatever
                // the seed.
                std::fill(std::begin(q), std::end(q), 0.0f);
            }
            DataTypes::Matrix44 flange;
            c.model->ForwardKin(q, flange);
            double const d = std::sqrt(std::pow(flange(0, 3) - c.centre[0], 2) + std::pow(flange(1, 3) - c.centre[1], 2) +
                                       std::pow(flange(2, 3) - c.centre[2], 2));
            ASSERT_LE(d, c.reach + 1e-3) << c.model->name << " " << n;
            farthest = std::max(farthest, d);
        }
        // And it is not much longer than what the arm reaches.
        EXPECT_GT(farthest, 0.9 * c.reach) << c.model->name;
    }
}

TEST_F(SixAxisInverse, ATargetTheFirstAttemptSolvesKeepsItsAnswer) {
    // Near the start the first attempt finds the nearby branch; the seeds,
    // which would give the same pose on other branches, are not consulted.
    auto fr5 = Load<RobotKinematicFairino_FR5>();
    auto alone = Load<FirstAttemptOnly>();
    std::mt19937 random(ArmTest::RandomSeed() + 17u);
    for (int n = 0; n < 20; ++n) {
        Joints q;
        WellConditionedJoints(*fr5, random, q);
        fr5->SetJoints(q, false);
        DataTypes::Matrix44 const target = fr5->pose;
        Joints start{q[0] + 4, q[1] - 3, q[2] + 2, q[3] - 4, q[4] + 3, q[5] - 2, 0, 0, 0};
        fr5->SetJoints(start, false);
        alone->SetJoints(start, false);
        fr5->SetPosition(target, start);
        alone->SetPosition(target, start);
        Joints a;
        Joints b;
        fr5->GetJoints(a);
        alone->GetJoints(b);
        // Exact equality is meant: both models run the same arithmetic from the same start, so any
        // difference shows that the seeds had a say. Equal update counts rule out that a restart
        // ran and happened to end on the same joints.
        EXPECT_EQ(ArmTest::MaxJointDifference(a, b, 6), 0.0) << n;
        EXPECT_EQ(fr5->lastIterations, alone->lastIterations) << n;
    }
}

// DampedLLT takes only the twist and reads the Jacobian from the cache, so ComputeBodyJacobian has
// to run first with the joints in question. An elbow of 0.5 degrees is almost straight and makes
// the matrix nearly singular.
TEST(SixAxisStep, TheDampedStepSolvesTheNormalEquation) {
    // The step of (JᵀJ + λI) x = Jᵀe undoes the twist, for a
    // well-conditioned and a nearly singular Jacobian.
    RobotKinematicFairino_FR5 fr5;
    for (float q3 : {60.0f, 0.5f}) {
        Joints const q{10, -80, q3, -70, 40, 20, 0, 0, 0};
        fr5.ComputeBodyJacobian(q);
        float const twist[6]{0.01f, -0.02f, 0.015f, 1.5f, -0.7f, 2.0f};
        float step[6];
        fr5.DampedLLT(twist, step);
        Eigen::Matrix<double, 6, 6> j;
        Eigen::Matrix<double, 6, 1> e;
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c) {
                j(r, c) = fr5.jacobianCache[r][c];
            }
            e(r) = twist[r];
        }
        Eigen::Matrix<double, 6, 1> x;
        for (int i = 0; i < 6; ++i) {
            x(i) = step[i];
        }
        // Checks J * step against the twist itself, which also bounds the damping: along a
        // direction with singular value s the step keeps only s² / (s² + λ) of the twist. The
        // twist has a norm of about 2.6, so the residual may be about 0.0027.
        EXPECT_LT((j * x - e).norm(), 1e-3 * e.norm() + 1e-4) << q3;
    }
}

TEST(SixAxisLogarithm, TheErrorTwistCarriesTheInverseLeftJacobian) {
    // v of the error twist is J_l⁻¹(w) applied to the relative translation,
    // from tiny turns to almost half a turn.
    for (double angle : {1e-5, 0.02, 1.0, 2.5, 3.1}) {
        double r[3][3];
        AxisRotation(angle, r);
        DataTypes::Matrix44 target;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                target(i, j) = static_cast<float>(r[i][j]);
            }
        }
        target.SetTranslation(120.0f, -40.0f, 75.0f);
        float twist[6];
        // The current pose is the identity, so the relative pose equals the target and its
        // translation can be written down directly as t below.
        RobotKinematicGenericSixAxis::DeltaTwist(DataTypes::Matrix44(), target, twist);
        // The rotation part is taken from the computed twist and not from the known angle and
        // axis. Errors of the logarithm thus enter both sides alike, and the comparison tests only
        // how the translation is coupled to the rotation.
        double const w[3]{twist[0], twist[1], twist[2]};
        double inv[3][3];
        RobotKinematicGenericSixAxis::LeftJacobianInv_SO3(w, inv);
        double const t[3]{120.0, -40.0, 75.0};
        for (int i = 0; i < 3; ++i) {
            double const v = inv[i][0] * t[0] + inv[i][1] * t[1] + inv[i][2] * t[2];
            EXPECT_NEAR(twist[3 + i], v, 1e-4 * std::fabs(v) + 1e-4) << angle;
        }
    }
}

} // namespace
} // namespace Tarvik::Kinematic
