// The closed forms of the eleven six-axis models against their worked poses,
// against KDL chains built independently from the same geometry, and their
// Jacobians against differentiation of their own forward kinematics.

#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "kinematics/tests/ArmTestSupport.h"

#include <gtest/gtest.h>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

// Angles are kept in degrees in double; Fk, Jac and KdlJoints multiply by this and round to float
// once, so the two sides of a comparison see the same angle.
constexpr double Deg = 0.017453292519943295;

// One entry of the model list. Both members are factories, so each test gets a fresh instance
// whose caches and settings no earlier test has touched.
struct Model {
    std::string name;
    std::function<std::unique_ptr<RobotKinematicGenericSixAxis>()> make;
    std::function<KDL::Chain()> chain;
};

// Standard DH table with lengths in mm. At zero joints the frames add up to the origin (a2 + a3,
// -(d4 + d6), d1 - d5): the first alpha turns z towards -y, so d4 and d6 count along -y, and the
// fourth turns it down, so d5 counts along -z.
KDL::Chain FairinoChain(FairinoLinks const& l) {
    KDL::Chain chain;
    double const half = KDL::PI / 2.0;
    double const d[6]{l.d1, 0, 0, l.d4, l.d5, l.d6};
    double const a[6]{0, l.a2, l.a3, 0, 0, 0};
    double const alpha[6]{half, 0, 0, half, -half, 0};
    for (int i = 0; i < 6; ++i) {
        // KDL applies the joint rotation before the segment's tip frame, so theta stays 0 here and
        // the RotZ joint supplies it. A nonzero theta would act as a constant joint offset.
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::DH(a[i], alpha[i], d[i], 0.0)));
    }
    return chain;
}

// A segment of a fixed transform without a joint.
KDL::Segment Fixed(KDL::Frame const& f) { return KDL::Segment(KDL::Joint(KDL::Joint::None), f); }
// The tip frame is the identity, so a link length has to come from a separate fixed segment placed
// before or after the joint.
KDL::Segment Moving(KDL::Joint::JointType type) { return KDL::Segment(KDL::Joint(type), KDL::Frame::Identity()); }
KDL::Frame Shift(double x, double y, double z) { return KDL::Frame(KDL::Vector(x, y, z)); }

// Fixed offsets in mm alternate with joints, and their order is the geometry. At zero joints x is
// 4 + 15 + 160 + 45 = 224 and z is 139 + 110 + 35 = 284. With the second joint at 90 degrees, the
// lengths after it swap axes: x = 4 + 15 + 110 + 35 = 164 and z = 139 - 160 - 45 = -66.
KDL::Chain QuelvaneChain() {
    KDL::Chain c;
    c.addSegment(Fixed(Shift(4, 0, 0)));
    c.addSegment(Moving(KDL::Joint::RotZ));
    c.addSegment(Fixed(Shift(15, 0, 139)));
    c.addSegment(Moving(KDL::Joint::RotY));
    c.addSegment(Fixed(Shift(0, 0, 110)));
    c.addSegment(Moving(KDL::Joint::RotY));
    c.addSegment(Fixed(Shift(0, 0, 35)));
    c.addSegment(Moving(KDL::Joint::RotX));
    c.addSegment(Fixed(Shift(160, 0, 0)));
    // Ry(-q5): a joint about -y.
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Vector(), KDL::Vector(0, -1, 0), KDL::Joint::RotAxis)));
    c.addSegment(Fixed(Shift(45, 0, 0)));
    c.addSegment(Moving(KDL::Joint::RotX));
    // This last turn moves no origin; it makes the flange z axis point along the arm's x
    // direction, which gives the zero pose the rotation rows 0 0 1, 0 1 0, -1 0 0.
    c.addSegment(Fixed(KDL::Frame(KDL::Rotation::RotY(KDL::PI / 2.0))));
    return c;
}

// At zero joints all offsets stack along z: 252 + 237 + 297 + 126 = 912. With the second joint at
// 90 degrees everything above 252 lies along x, so the origin is (237 + 297 + 126, 0, 252) = (660,
// 0, 252).
KDL::Chain FarrowChain() {
    KDL::Chain c;
    c.addSegment(Moving(KDL::Joint::RotZ));
    c.addSegment(Fixed(Shift(0, 0, 252)));
    c.addSegment(Moving(KDL::Joint::RotY));
    c.addSegment(Fixed(Shift(0, 0, 237)));
    c.addSegment(Moving(KDL::Joint::RotY));
    c.addSegment(Fixed(Shift(0, 0, 297)));
    c.addSegment(Moving(KDL::Joint::RotZ));
    // No offset separates this joint from the one before it, so their axes meet in one point.
    c.addSegment(Moving(KDL::Joint::RotY));
    c.addSegment(Fixed(Shift(0, 0, 126)));
    c.addSegment(Moving(KDL::Joint::RotZ));
    return c;
}

// The chain is built from the type's own Links, so a test on it compares two ways of computing the
// same arm. Wrong link lengths would pass there; the literal values in the worked poses catch
// those.
template <typename T>
Model Fairino(std::string name) {
    return {std::move(name), [] { return std::make_unique<T>(); }, [] { return FairinoChain(T::Links); }};
}

std::vector<Model> const& AllModels() {
    // The order matters to the random tests: they draw from one generator while walking this list,
    // so inserting a model changes the joints that later ones get for the same seed. Make looks up
    // these names by exact match.
    static std::vector<Model> const models{
        {"Quelvane_0103", [] { return std::make_unique<RobotKinematicGeneric_Quelvane_0103>(); }, QuelvaneChain},
        {"Farrow", [] { return std::make_unique<RobotKinematicGeneric_Farrow>(); }, FarrowChain},
        Fairino<RobotKinematicFairino_FR3>("FR3"),
        Fairino<RobotKinematicFairino_FR3_WML>("FR3_WML"),
        Fairino<RobotKinematicFairino_FR5>("FR5"),
        Fairino<RobotKinematicFairino_FR5_C>("FR5_C"),
        Fairino<RobotKinematicFairino_FR5_WML>("FR5_WML"),
        Fairino<RobotKinematicFairino_FR10>("FR10"),
        Fairino<RobotKinematicFairino_FR16>("FR16"),
        Fairino<RobotKinematicFairino_FR20>("FR20"),
        Fairino<RobotKinematicFairino_FR30>("FR30"),
    };
    return models;
}

std::unique_ptr<RobotKinematicGenericSixAxis> Make(std::string const& name) {
    for (Model const& m : AllModels()) {
        if (m.name == name) {
            return m.make();
        }
    }
    // A misspelt name in a case table ends the test with an exception instead of silently skipping
    // the case.
    throw std::runtime_error("no model " + name);
}

// Takes degrees and leaves the result in model.poseCache, a row-major 4x4 matrix with the origin
// in mm in column 3.
void Fk(RobotKinematicGenericSixAxis& model, std::array<double, 6> const& degrees) {
    model.SymbolicFK(static_cast<float>(degrees[0] * Deg), static_cast<float>(degrees[1] * Deg),
                     static_cast<float>(degrees[2] * Deg), static_cast<float>(degrees[3] * Deg),
                     static_cast<float>(degrees[4] * Deg), static_cast<float>(degrees[5] * Deg));
}

// Leaves the result in model.jacobianCache: rows 0 to 2 hold the angular part, rows 3 to 5 the
// linear part in mm per radian, both in flange coordinates, with one column per joint.
void Jac(RobotKinematicGenericSixAxis& model, std::array<double, 6> const& degrees) {
    model.SymbolicJac(static_cast<float>(degrees[0] * Deg), static_cast<float>(degrees[1] * Deg),
                      static_cast<float>(degrees[2] * Deg), static_cast<float>(degrees[3] * Deg),
                      static_cast<float>(degrees[4] * Deg), static_cast<float>(degrees[5] * Deg));
}

struct WorkedPose {
    std::string model;
    std::array<double, 6> joints; // degrees
    std::array<double, 3> origin; // mm
    std::array<double, 9> rotation; // row-major; empty check when all NaN
    double tolerance;               // mm for the origin, /1000 for the rotation
};

// Marks a rotation entry as not given; NaN cannot be mistaken for a real matrix element, as 0
// could.
constexpr double N = std::numeric_limits<double>::quiet_NaN();
// A quarter turn about x: the three alphas of 90, 90 and -90 degrees add up to 90 when all joints
// are zero.
constexpr std::array<double, 9> ZeroPoseFairino{1, 0, 0, 0, 0, -1, 0, 1, 0};
constexpr std::array<double, 9> NoRotation{N, N, N, N, N, N, N, N, N};
// For the Fairino arms joints 2 to 4 have parallel axes, so the flange orientation depends on
// their sum alone, here -60 + 90 - 120 = -90 degrees. That is why their expected rotations contain
// exact zeros.
constexpr std::array<double, 6> Mixed{30, -60, 90, -120, -90, 45};

TEST(SixAxisModels, ReachTheWorkedPoses) {
    std::vector<WorkedPose> const cases{
        {"Quelvane_0103", {0, 0, 0, 0, 0, 0}, {224, 0, 284}, {0, 0, 1, 0, 1, 0, -1, 0, 0}, 1e-3},
        {"Quelvane_0103", {90, 0, 0, 0, 0, 0}, {4, 220, 284}, NoRotation, 1e-3},
        {"Quelvane_0103", {180, 0, 0, 0, 0, 0}, {-216, 0, 284}, NoRotation, 1e-3},
        {"Quelvane_0103", {0, 90, 0, 0, 0, 0}, {164, 0, -66}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}, 1e-3},
        {"Quelvane_0103", {0, 0, 0, 0, 90, 0}, {179, 0, 329}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-3},
        {"Quelvane_0103", Mixed, {98.87, 9.78, 163.80},
         {-0.6187, 0.4419, 0.6495, -0.7655, -0.1531, -0.6250, -0.1768, -0.8839, 0.4330}, 0.01},
        {"Farrow", {0, 0, 0, 0, 0, 0}, {0, 0, 912}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-3},
        {"Farrow", {0, 90, 0, 0, 0, 0}, {660, 0, 252}, {0, 0, 1, 0, 1, 0, -1, 0, 0}, 1e-3},
        {"Farrow", {0, 0, 0, 0, 90, 0}, {126, 0, 786}, NoRotation, 1e-3},
        {"Farrow", Mixed, {-56.45, 93.41, 596.21},
         {0.9422, 0.3299, -0.0580, 0.1358, -0.2178, 0.9665, 0.3062, -0.9186, -0.2500}, 0.01},
        {"FR3", {0, 0, 0, 0, 0, 0}, {-520, -202, 38}, ZeroPoseFairino, 1e-3},
        {"FR3_WML", {0, 0, 0, 0, 0, 0}, {-820, -202, 38}, ZeroPoseFairino, 1e-3},
        {"FR5", {0, 0, 0, 0, 0, 0}, {-820, -202, 50}, ZeroPoseFairino, 1e-3},
        {"FR5_C", {0, 0, 0, 0, 0, 0}, {-820, -202, 38}, ZeroPoseFairino, 1e-3},
        {"FR5_WML", {0, 0, 0, 0, 0, 0}, {-1786, -265, 66}, ZeroPoseFairino, 1e-3},
        {"FR10", {0, 0, 0, 0, 0, 0}, {-1286, -265, 66}, ZeroPoseFairino, 1e-3},
        {"FR16", {0, 0, 0, 0, 0, 0}, {-920, -265, 66}, ZeroPoseFairino, 1e-3},
        {"FR20", {0, 0, 0, 0, 0, 0}, {-1716, -286, 77}, ZeroPoseFairino, 1e-3},
        {"FR30", {0, 0, 0, 0, 0, 0}, {-1236, -286, 77}, ZeroPoseFairino, 1e-3},
        {"FR3", {0, -90, 0, -90, 0, 0}, {0, -202, 762}, {-1, 0, 0, 0, 0, -1, 0, -1, 0}, 1e-3},
        {"FR5", Mixed, {-517.61, -416.62, 222.56}, {0.2588, 0.9659, 0, 0.9659, -0.2588, 0, 0, 0, -1}, 0.01},
        {"FR10", Mixed, {-761.84, -623.44, 387.22}, {0.2588, 0.9659, 0, 0.9659, -0.2588, 0, 0, 0, -1}, 0.01},
    };
    for (WorkedPose const& c : cases) {
        SCOPED_TRACE(c.model + " at " + std::to_string(c.joints[0]) + ", " + std::to_string(c.joints[1]) + ", ...");
        auto model = Make(c.model);
        // Stale cache contents must not survive the call.
        model->poseCache[3][0] = 7.0f;
        model->poseCache[3][3] = 7.0f;
        Fk(*model, c.joints);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(model->poseCache[i][3], c.origin[i], c.tolerance) << "origin " << i;
            for (int j = 0; j < 3; ++j) {
                // Skipping is decided entry by entry, so a case may also give just part of a
                // rotation.
                if (!std::isnan(c.rotation[3 * i + j])) {
                    // Rotation entries are held to a tenth of the origin's tolerance: 0.01 mm goes
                    // with 0.001, which leaves room for tables rounded to four decimals.
                    EXPECT_NEAR(model->poseCache[i][j], c.rotation[3 * i + j], c.tolerance / 10.0)
                        << "rotation " << i << j;
                }
            }
        }
        // Exact comparison is intended: the bottom row is constant and must be written by each
        // call, not computed or left as it was.
        EXPECT_EQ(model->poseCache[3][0], 0.0f);
        EXPECT_EQ(model->poseCache[3][1], 0.0f);
        EXPECT_EQ(model->poseCache[3][2], 0.0f);
        EXPECT_EQ(model->poseCache[3][3], 1.0f);
    }
}

// The rows follow the layout of jacobianCache, angular before linear, and the joints are in
// degrees.
struct WorkedJacobian {
    std::string model;
    std::array<double, 6> joints;
    std::array<std::array<double, 6>, 6> rows;
    double tolerance;
};

// A column can be checked by hand. For FR5 at zero, joint 1 turns about base z, which is y in the
// flange frame, giving 0 1 0. The origin (-820, -202) then moves with base velocity (202, -820,
// 0), which reads 202 0 820 in flange axes. For Farrow at zero, joints 1, 4 and 6 share one line,
// so their columns are equal.
TEST(SixAxisModels, BodyJacobiansMatchTheWorkedTables) {
    std::vector<WorkedJacobian> const cases{
        {"FR5",
         {0, 0, 0, 0, 0, 0},
         {{{0, 0, 0, 0, 0, 0},
           {1, 0, 0, 0, -1, 0},
           {0, 1, 1, 1, 0, 1},
           {202, 102, 102, 102, -100, 0},
           {0, -820, -395, 0, 0, 0},
           {820, 0, 0, 0, 0, 0}}},
         1e-3},
        {"FR5",
         Mixed,
         {{{0, -0.707, -0.707, -0.707, -0.707, 0},
           {0, 0.707, 0.707, 0.707, -0.707, 0},
           {-1, 0, 0, 0, 0, 1},
           {-392.147, -49.894, 210.364, 70.711, -70.711, 0},
           {536.397, -49.894, 210.364, 70.711, 70.711, 0},
           {0, 656.580, 444.080, 102, 0, 0}}},
         2e-3},
        {"Quelvane_0103",
         {0, 0, 0, 0, 0, 0},
         {{{-1, 0, 0, 0, 0, 0},
           {0, 1, 1, 0, -1, 0},
           {0, 0, 0, 1, 0, 1},
           {0, 205, 205, 0, -45, 0},
           {220, 0, 0, 0, 0, 0},
           {0, 145, 35, 0, 0, 0}}},
         1e-3},
        {"Farrow",
         {0, 0, 0, 0, 0, 0},
         {{{0, 0, 0, 0, 0, 0},
           {0, 1, 1, 0, 1, 0},
           {1, 0, 0, 1, 0, 1},
           {0, 660, 423, 0, 126, 0},
           {0, 0, 0, 0, 0, 0},
           {0, 0, 0, 0, 0, 0}}},
         1e-3},
    };
    for (WorkedJacobian const& c : cases) {
        SCOPED_TRACE(c.model);
        auto model = Make(c.model);
        Jac(*model, c.joints);
        // The 1e-3 floor for the linear rows takes effect just for a case whose own tolerance is
        // smaller than that.
        for (int r = 0; r < 6; ++r) {
            for (int col = 0; col < 6; ++col) {
                // The table rounds to three decimals.
                double const tolerance = r < 3 ? c.tolerance : std::max(c.tolerance, 1e-3);
                EXPECT_NEAR(model->jacobianCache[r][col], c.rows[r][col], tolerance) << "row " << r << " col " << col;
            }
        }
    }
}

std::array<double, 6> RandomJoints(std::mt19937& random) {
    // Whole turns are covered without regard to joint limits, singular poses included; the forward
    // formulas need no inverse, so these are valid inputs.
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    std::array<double, 6> q{};
    for (double& v : q) {
        v = angle(random);
    }
    return q;
}

// The joints as the closed forms see them: rounded to float radians.
KDL::JntArray KdlJoints(std::array<double, 6> const& degrees) {
    KDL::JntArray q(6);
    for (int i = 0; i < 6; ++i) {
        q(i) = static_cast<double>(static_cast<float>(degrees[i] * Deg));
    }
    return q;
}

TEST(SixAxisModels, ForwardKinematicsAndJacobianMatchKdlOverRandomJoints) {
    // One generator serves all models in turn, so a failing case is reproduced by running the
    // whole test with the same seed, not by starting at the failing model.
    std::mt19937 random(ArmTest::RandomSeed());
    int const count = ArmTest::RandomCaseCount(200);
    for (Model const& m : AllModels()) {
        SCOPED_TRACE(m.name);
        KDL::Chain const chain = m.chain();
        // Fixed segments do not count as joints: the Quelvane chain has thirteen segments but six
        // joints. The solvers need joint arrays of exactly this size.
        ASSERT_EQ(chain.getNrOfJoints(), 6u);
        KDL::ChainFkSolverPos_recursive fk(chain);
        KDL::ChainJntToJacSolver jacobianSolver(chain);
        auto model = m.make();
        for (int n = 0; n < count; ++n) {
            std::array<double, 6> const q = RandomJoints(random);
            KDL::JntArray const kq = KdlJoints(q);
            KDL::Frame frame;
            ASSERT_GE(fk.JntToCart(kq, frame), 0);
            // The base change below only rotates each column's two halves; the reference point
            // stays at the flange origin. frame.M maps flange to base coordinates, hence its
            // inverse, and the frame must come from the same joints.
            KDL::Jacobian jacobian(6);
            ASSERT_GE(jacobianSolver.JntToJac(kq, jacobian), 0);
            // KDL gives the twist in base coordinates at the flange origin;
            // the body Jacobian is the same twist in flange coordinates.
            jacobian.changeBase(frame.M.Inverse());

            Fk(*model, q);
            // The pose is read after this call, so the comparison also requires that computing the
            // Jacobian leaves a correct pose in the cache.
            Jac(*model, q);
            for (int i = 0; i < 3; ++i) {
                // The limits reflect float resolution: near 1800 mm neighbouring floats are about
                // 1.2e-4 apart, near 1 about 6e-8 to 1.2e-7, so 2e-3 and 1e-6 allow a modest
                // number of rounding errors.
                ASSERT_NEAR(model->poseCache[i][3], frame.p(i), 2e-3) << "joints " << q[0] << " " << q[1] << " ...";
                for (int j = 0; j < 3; ++j) {
                    ASSERT_NEAR(model->poseCache[i][j], frame.M(i, j), 1e-6);
                }
            }
            for (int col = 0; col < 6; ++col) {
                for (int i = 0; i < 3; ++i) {
                    // KDL's rows: linear velocity first, then angular.
                    ASSERT_NEAR(model->jacobianCache[i][col], jacobian(3 + i, col), 1e-6);
                    ASSERT_NEAR(model->jacobianCache[3 + i][col], jacobian(i, col), 2e-3);
                }
            }
        }
    }
}

// The body twist of a small step of joint j, from the forward kinematics
// alone: vee(T⁻¹·(T(q + h) - T(q - h)) / 2h), with the angles the closed
// forms actually see.
TEST(SixAxisModels, JacobiansAreTheDerivativesOfTheirForwardKinematics) {
    std::mt19937 random(ArmTest::RandomSeed() + 1u);
    // A power of two, exact in float. The size balances two errors: truncation grows with H²/6,
    // about 0.005 mm per radian at 1800 mm, while dividing by 2H multiplies rounding by 128,
    // turning 1.2e-4 mm into about 0.016. Both stay below the 0.05 allowed for the linear part.
    constexpr float H = 1.0f / 256.0f; // rad
    // Copies the pose out because the next call overwrites the same cache; the plus, minus and
    // centre poses are needed together.
    auto fk = [](RobotKinematicGenericSixAxis& model, float const (&q)[6], float (&out)[4][4]) {
        model.SymbolicFK(q[0], q[1], q[2], q[3], q[4], q[5]);
        std::copy(&model.poseCache[0][0], &model.poseCache[0][0] + 16, &out[0][0]);
    };
    for (Model const& m : AllModels()) {
        SCOPED_TRACE(m.name);
        auto model = m.make();
        for (int n = 0; n < 25; ++n) {
            std::array<double, 6> const degrees = RandomJoints(random);
            float q[6];
            for (int i = 0; i < 6; ++i) {
                q[i] = static_cast<float>(degrees[i] * Deg);
            }
            // Computed once at the centre pose and read after many forward calls, so SymbolicFK
            // must leave jacobianCache untouched.
            model->SymbolicJac(q[0], q[1], q[2], q[3], q[4], q[5]);
            float t[4][4];
            fk(*model, q, t);
            for (int j = 0; j < 6; ++j) {
                float qp[6];
                float qm[6];
                std::copy(q, q + 6, qp);
                std::copy(q, q + 6, qm);
                qp[j] += H;
                qm[j] -= H;
                float plus[4][4];
                float minus[4][4];
                fk(*model, qp, plus);
                fk(*model, qm, minus);
                // The divisor is the step really taken. Adding H to an angle near 3 rounds to a
                // float grid of about 2.4e-7, so the distance between the two angles can differ
                // slightly from 2H.
                double const step = static_cast<double>(qp[j]) - qm[j];
                double d[3][4];
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        d[r][c] = (static_cast<double>(plus[r][c]) - minus[r][c]) / step;
                    }
                }
                // Rᵀ·dR is the skew matrix of the body rate, Rᵀ·dp the body velocity.
                auto rtd = [&](int r, int c) {
                    // Entry (r, c) of Rᵀ times the derivative; column 3 of d is the origin's
                    // derivative, so c = 3 gives the linear velocity in flange axes.
                    return t[0][r] * d[0][c] + t[1][r] * d[1][c] + t[2][r] * d[2][c];
                };
                // In the skew matrix of w, entry (2, 1) is wx, (0, 2) is wy and (1, 0) is wz.
                double const w[3]{rtd(2, 1), rtd(0, 2), rtd(1, 0)};
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(model->jacobianCache[i][j], w[i], 2e-4) << "w" << i << " joint " << j;
                    EXPECT_NEAR(model->jacobianCache[3 + i][j], rtd(i, 3), 0.05) << "v" << i << " joint " << j;
                }
            }
        }
    }
}

TEST(SixAxisModels, TwinFairinoArmsAgreeAndTheFirstJointLeavesTheJacobianAlone) {
    std::mt19937 random(ArmTest::RandomSeed() + 2u);
    // Two separate types that are expected to describe the same geometry; a change to the links of
    // one alone makes this test fail.
    RobotKinematicFairino_FR3_WML wml;
    RobotKinematicFairino_FR5_C c;
    for (int n = 0; n < 50; ++n) {
        std::array<double, 6> const q = RandomJoints(random);
        Fk(wml, q);
        Fk(c, q);
        Jac(wml, q);
        Jac(c, q);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Equality is exact, without a tolerance: the same float inputs must give the same
                // results down to the last bit.
                ASSERT_EQ(wml.poseCache[i][j], c.poseCache[i][j]);
            }
        }
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                ASSERT_EQ(wml.jacobianCache[i][j], c.jacobianCache[i][j]);
            }
        }
    }
    // Turning the first joint rotates the whole arm about that joint's own axis, so nothing
    // changes as seen from the flange. This holds for a body Jacobian; one in base coordinates
    // would turn with the joint.
    for (Model const& m : AllModels()) {
        SCOPED_TRACE(m.name);
        auto model = m.make();
        std::array<double, 6> q = RandomJoints(random);
        Jac(*model, q);
        float before[6][6];
        std::copy(&model->jacobianCache[0][0], &model->jacobianCache[0][0] + 36, &before[0][0]);
        // The angle may now exceed 180 degrees, up to 257, which the periodic sines and cosines
        // accept.
        q[0] += 77.0;
        Jac(*model, q);
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                // Near, not equal, so that rounding which depends on the first angle is tolerated;
                // the wider limit is for the rows in mm per radian.
                EXPECT_NEAR(model->jacobianCache[i][j], before[i][j], i < 3 ? 1e-6 : 1e-3);
            }
        }
    }
}

TEST(SixAxisModels, AnglesThatAreNotNumbersGiveNoNumbers) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    for (Model const& m : AllModels()) {
        SCOPED_TRACE(m.name);
        auto model = m.make();
        // Bad angles must show up in the output rather than turn into a plausible pose. Nothing is
        // expected to throw.
        model->SymbolicJac(nan, nan, nan, nan, nan, nan);
        model->SymbolicFK(nan, nan, nan, nan, nan, nan);
        // The entries checked must depend on the angles; the constant bottom row of the pose would
        // stay a number whatever is passed in.
        EXPECT_TRUE(std::isnan(model->poseCache[0][3]));
        EXPECT_TRUE(std::isnan(model->jacobianCache[3][1]));
        // A number again afterwards.
        model->SymbolicFK(0, 0, 0, 0, 0, 0);
        // Shows that NaN does not linger in the pose cache: one call with valid angles is enough
        // to recover.
        EXPECT_FALSE(std::isnan(model->poseCache[0][3]));
    }
}

TEST(SixAxisModels, ClonesCopyTheWholeStateAndTheTool) {
    for (Model const& m : AllModels()) {
        auto model = m.make();
        // Values set by the test itself, so a clone that was merely default-constructed would be
        // noticed.
        model->joints[2] = 12.5f;
        model->stepsize = 0.5f;
        std::unique_ptr<RobotKinematic> copy = model->clone();
        // clone returns the base type, so the cast is needed to reach the six-axis members; the
        // assertion stops before a null pointer is used.
        auto* six = dynamic_cast<RobotKinematicGenericSixAxis*>(copy.get());
        ASSERT_NE(six, nullptr) << m.name;
        // The cast alone would accept any six-axis model; comparing the dynamic types catches a
        // class that inherits its parent's clone and returns the wrong type.
        EXPECT_EQ(typeid(*six), typeid(*model)) << m.name;
        EXPECT_EQ(six->joints[2], 12.5f);
        EXPECT_EQ(six->stepsize, 0.5f);
        EXPECT_NE(six->tool, model->tool); // a copy of the tool
        EXPECT_EQ(six->tool->transform, model->tool->transform);
    }
}

TEST(SixAxisModels, TheFactoryKnowsTheNineFairinoTypes) {
    for (char const* type : {"Fairino_FR3", "Fairino_FR3_WML", "Fairino_FR5", "Fairino_FR5_C", "Fairino_FR5_WML",
                             "Fairino_FR10", "Fairino_FR16", "Fairino_FR20", "Fairino_FR30"}) {
        // This loop proves just that each name yields some object; the concrete type is checked
        // for FR10 alone, at the end.
        EXPECT_NE(MakeFairinoKinematic(type), nullptr) << type;
    }
    // Names must match exactly, in case and without trailing blanks, and a bare prefix is not
    // enough. An unknown name gives null, not an exception, so callers have to test the result.
    EXPECT_EQ(MakeFairinoKinematic("Fairino_fr5"), nullptr);
    EXPECT_EQ(MakeFairinoKinematic("Fairino_FR5 "), nullptr);
    EXPECT_EQ(MakeFairinoKinematic("Fairino"), nullptr);
    auto fr10 = MakeFairinoKinematic("Fairino_FR10");
    EXPECT_NE(dynamic_cast<RobotKinematicFairino_FR10*>(fr10.get()), nullptr);
}

} // namespace
} // namespace Tarvik::Kinematic
