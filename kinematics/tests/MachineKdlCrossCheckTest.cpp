// The forward kinematics of the serial models against KDL's recursive chain
// solver on the same chain, over seeded random joints: the gantry with a
// three-joint wrist, the three SCARA variants with and without their fourth
// axis, and the special four-axis machine. All with a tool that leaves
// every plane.

#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSpecial001.h"
#include "kinematics/tests/MachineTestSupport.h"

#include <gtest/gtest.h>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <random>

namespace Tarvik::Kinematic {
namespace {

using namespace MachineTest;

// The models take rotary joints in degrees and KDL takes them in radians, so joint values are
// multiplied by this on their way into the chain.
constexpr double Rad = 0.017453292519943295;

// KDL::Rotation's nine-number constructor reads row by row, so the elements go in as m(row,
// column), and the translation comes from the fourth column. A transposed order would give the
// inverse rotation.
KDL::Frame ToKdl(Matrix44 const& m) {
    return KDL::Frame(KDL::Rotation(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)),
                      KDL::Vector(m(0, 3), m(1, 3), m(2, 3)));
}

KDL::Frame Move(double x, double y, double z) { return KDL::Frame(KDL::Vector(x, y, z)); }

// A fixed segment adds its frame to the chain but no entry to the joint array, so offsets and
// tools can be inserted without shifting joint indices.
KDL::Segment Fixed(KDL::Frame const& f) { return KDL::Segment(KDL::Joint(KDL::Joint::Fixed), f); }

// The largest position and rotation differences over the random cases.
struct Agreement {
    // The largest error of a single coordinate, not the length of the error vector.
    double position = 0.0;
    // The largest error of a single matrix element, not an angle.
    double rotation = 0.0;
};

// Runs both solvers on the same random joints and returns the worst deviation. `draw` receives q
// filled with numbers in [0, 1) and must overwrite them with KDL's joint values while filling the
// model's array; `model` then turns that array into a pose. The chain has to include the tool,
// because the two end poses are compared directly.
Agreement Compare(KDL::Chain const& chain, std::function<void(KDL::JntArray&, float (&)[9])> const& draw,
                  std::function<Matrix44(float const (&)[9])> const& model) {
    KDL::ChainFkSolverPos_recursive solver(chain);
    std::mt19937 random(ArmTest::RandomSeed());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Agreement worst;
    // Sized by the moving joints alone. The solver reports an error if the array does not match
    // the chain.
    KDL::JntArray q(chain.getNrOfJoints());
    for (int n = 0; n < ArmTest::RandomCaseCount(500); ++n) {
        // Entries the chain has no joint for stay 0, such as those behind the last axis of a
        // SCARA.
        float joints[9]{};
        // Each draw maps uniform numbers to the chain's joints and the model's.
        for (unsigned i = 0; i < q.rows(); ++i) {
            q(i) = unit(random);
        }
        draw(q, joints);
        KDL::Frame reference;
        // The solver signals failure with a negative return value, not an exception.
        EXPECT_GE(solver.JntToCart(q, reference), 0);
        Matrix44 const pose = model(joints);
        for (int r = 0; r < 3; ++r) {
            worst.position = std::max(worst.position, std::fabs(reference.p(r) - pose(r, 3)));
            for (int c = 0; c < 3; ++c) {
                worst.rotation = std::max(worst.rotation, std::fabs(reference.M(r, c) - pose(r, c)));
            }
        }
    }
    return worst;
}

// Linear map of u from [0, 1) to [low, high): Scale(0.25, -400, 400) is -400 + 800 * 0.25 = -200.
double Scale(double u, double low, double high) { return low + (high - low) * u; }

TEST(MachineKdlCrossCheck, GantryWithThreeJointWrist) {
    TempDir dir;
    RobotKinematicCartesian3Axis model;
    Ini ini;
    // The axes are neither orthogonal nor of unit length, so a model that assumed plain X, Y and Z
    // axes would not match.
    ini.kinematic = "dirA1=\"1 0.2 0\" dirA2=\"-0.1 1 0.05\" dirA3=\"0 0.1 -1.2\" xOffset=\"10\" yOffset=\"-20\" "
                    "zOffset=\"300\"";
    ini.kinematicBody = "<SwivelBase xOffset=\"3\" zOffset=\"-30\"/><SwivelJoint zOffset=\"-40\" rotOffset=\"15\"/>"
                        "<SwivelJoint xOffset=\"5\" zOffset=\"-60\" rotOffset=\"-5\"/>"
                        "<SwivelJoint yOffset=\"2\" zOffset=\"-20\" rotOffset=\"30\"/>";
    InitFrom(model, dir, ini);
    model.SetTool(ArmTest::SkewedTool());

    // Read from the initialised model instead of the ini text, so the chain follows the scale the
    // model keeps. This needs InitFrom to have run.
    Vector3 const dirs[3] = {model.dirA1, model.dirA2, model.dirA3};
    KDL::Chain chain;
    for (Vector3 const& d : dirs) {
        // KDL keeps a joint axis as a unit vector, so the length goes in as the joint's scale. A
        // stored direction of (0, 0.1, -1.2) has length 1.204, and joint value 100 then moves the
        // carriage by (0, 10, -120).
        double const length = d.Length();
        chain.addSegment(
            KDL::Segment(KDL::Joint(KDL::Vector(0, 0, 0), KDL::Vector(d.x / length, d.y / length, d.z / length),
                                    KDL::Joint::TransAxis, length)));
    }
    // Carriage offset, the fixed mounting (tool down) and the swivel base.
    chain.addSegment(
        Fixed(KDL::Frame(KDL::Rotation::RPY(180 * Rad, 0, 0), KDL::Vector(10, -20, 300)) * Move(3, 0, -30)));
    // A KDL segment's tip is its pose at joint value 0, so the rotation
    // offsets of the wrist joints are fixed turns in front of them.
    chain.addSegment(Fixed(KDL::Frame(KDL::Rotation::RotZ(15 * Rad))));
    // The ini gives no axes for the wrist; the chain turns its joints about Z, Y and Z. The -5
    // degrees belong to the next joint: placed at the end of this tip, after the move, they share
    // that joint's Y axis and simply add to its angle.
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(0, 0, -40) * KDL::Frame(KDL::Rotation::RotY(-5 * Rad))));
    // The same scheme again: the trailing 30 degrees are the third joint's offset, placed behind
    // the (5, 0, -60) link so that they do not turn it.
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::RotY), Move(5, 0, -60) * KDL::Frame(KDL::Rotation::RotZ(30 * Rad))));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(0, 2, -20)));
    chain.addSegment(Fixed(ToKdl(model.tool->transform)));

    // The first three joints are lengths and go to KDL unchanged, the last three are angles and
    // are converted.
    Agreement const a = Compare(
        chain,
        [](KDL::JntArray& q, float(&j)[9]) {
            for (int i = 0; i < 3; ++i) {
                j[i] = static_cast<float>(Scale(q(i), -400, 400));
                // KDL gets the value back from the float, so both sides work on the same rounded
                // number and the rounding does not count as a deviation.
                q(i) = j[i];
            }
            for (int i = 3; i < 6; ++i) {
                j[i] = static_cast<float>(Scale(q(i), -170, 170));
                q(i) = j[i] * Rad;
            }
        },
        [&](float const(&j)[9]) {
            // Successive random cases lie far apart, so the joints are set with the check argument
            // false.
            model.SetJoints(j, false);
            return model.pose;
        });
    // The bounds leave room for rounding only. Taking the last joint's yOffset of 2 with the wrong
    // sign would already shift the tool by 4.
    EXPECT_LT(a.position, 2e-3);
    EXPECT_LT(a.rotation, 1e-5);
}

// A SCARA chain: lift (when `lift`), the arm links and the flange rotation.
struct ScaraCase {
    char const* name;
    // Builds and initialises the model of this case, with its ini file in the given folder.
    std::function<std::unique_ptr<RobotKinematic>(TempDir const&)> make;
    // Casts the base reference down to the concrete type to reach its ForwardKin, so it may only
    // be given the model that this case's `make` returned.
    std::function<Matrix44(RobotKinematic&, float const (&)[9])> forward;
    KDL::Chain chain;
    // When true, joint 0 is a length and the rotary joints start at index 1; otherwise they start
    // at 0.
    bool lift;
    // Together with the lift this must equal the chain's number of moving joints, since the draw
    // fills exactly that many.
    int rotary;
};

// T is the concrete model; the result is handed back through the base class so that the different
// variants fit into one list. The tool is set after Init, and the poses compared include it.
template <typename T>
std::unique_ptr<RobotKinematic> MakeScara(TempDir const& dir, std::string const& kinematic) {
    auto model = std::make_unique<T>();
    Ini ini;
    ini.kinematic = kinematic;
    InitFrom(*model, dir, ini);
    model->SetTool(ArmTest::SkewedTool());
    return model;
}

TEST(MachineKdlCrossCheck, EveryScaraVariantWithAndWithoutItsFourthAxis) {
    auto const tool = ToKdl(ArmTest::SkewedTool()->transform);
    // For the fourth-axis LRRR flange, RotY(180) * RotZ(180) is diag(1, -1, -1), a half turn about
    // X: the tool points down and keeps its X axis.
    KDL::Rotation const ry180 = KDL::Rotation::RotY(M_PI);
    KDL::Rotation const rz180 = KDL::Rotation::RotZ(M_PI);
    KDL::Rotation const ry90 = KDL::Rotation::RotY(M_PI / 2);

    // Link lengths and height steps of the robot ini files below.
    double const hbase = 210, distx1 = 65, r1 = 130, r2 = 110, r3 = 35, dz1 = 12, dz2 = -7, dz3 = 4;
    // radius3 is given to the variants without a fourth axis too. Their chains leave it out, so
    // the models must ignore it there.
    std::string const lengths = "hbase=\"210\" distx1=\"65\" radius1=\"130\" radius2=\"110\" radius3=\"35\" ";

    // The `make` lambdas capture by reference but run in the loop below, after the blocks have
    // closed. They may use `lengths`, which is still alive then, but nothing declared inside a
    // block.
    std::vector<ScaraCase> cases;
    {
        KDL::Chain c;
        // The lift comes first and carries the whole arm. With zero joints the flange sits at x =
        // 65 + 130 + 110 + 35 = 340 and z = 210 + 12 - 7 + 4 = 219.
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ), Move(distx1, 0, hbase)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r1, 0, dz1)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r2, 0, dz2)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r3, 0, dz3) * KDL::Frame(ry180 * rz180)));
        c.addSegment(Fixed(tool));
        cases.push_back({"LRRR with fourth axis",
                         [&](TempDir const& d) {
                             return MakeScara<RobotKinematicSCARALRRR>(
                                 d, lengths + "distz1=\"12\" distz2=\"-7\" distz3=\"4\" FourthAxis=\"true\"");
                         },
                         [](RobotKinematic& m, float const(&q)[9]) {
                             return static_cast<RobotKinematicSCARALRRR&>(m).ForwardKin(q);
                         },
                         c, true, 3});
    }
    {
        KDL::Chain c;
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ), Move(distx1, 0, hbase)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r1, 0, dz1)));
        // Turning by 90 about Y, 180 about Z and back about Y is a half turn about X, so this
        // flange has the same orientation as the one with the fourth axis. Only the third link is
        // gone.
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ),
                                  Move(r2, 0, dz2) * KDL::Frame(ry90 * rz180 * KDL::Rotation::RotY(-M_PI / 2))));
        c.addSegment(Fixed(tool));
        cases.push_back({"LRRR",
                         [&](TempDir const& d) {
                             return MakeScara<RobotKinematicSCARALRRR>(d, lengths + "distz1=\"12\" distz2=\"-7\"");
                         },
                         [](RobotKinematic& m, float const(&q)[9]) {
                             return static_cast<RobotKinematicSCARALRRR&>(m).ForwardKin(q);
                         },
                         c, true, 2});
    }
    {
        KDL::Chain c;
        // The lift is again joint 0. This variant has no height steps, so the zero pose stays at z
        // = 210.
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ), Move(distx1, 0, hbase)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r1, 0, 0)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r2, 0, 0)));
        // RotY(90) lays the flange's Z axis along the last link and points its X axis down.
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r3, 0, 0) * KDL::Frame(ry90)));
        c.addSegment(Fixed(tool));
        cases.push_back(
            {"RRLR with fourth axis",
             [&](TempDir const& d) { return MakeScara<RobotKinematicSCARARRLR>(d, lengths + "FourthAxis=\"true\""); },
             [](RobotKinematic& m, float const(&q)[9]) {
                 return static_cast<RobotKinematicSCARARRLR&>(m).ForwardKin(q);
             },
             c, true, 3});
    }
    {
        KDL::Chain c;
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ), Move(distx1, 0, hbase)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r1, 0, 0)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r2, 0, 0) * KDL::Frame(ry90)));
        c.addSegment(Fixed(tool));
        cases.push_back({"RRLR", [&](TempDir const& d) { return MakeScara<RobotKinematicSCARARRLR>(d, lengths); },
                         [](RobotKinematic& m, float const(&q)[9]) {
                             return static_cast<RobotKinematicSCARARRLR&>(m).ForwardKin(q);
                         },
                         c, true, 2});
    }
    {
        double const h1 = 10, h2 = 5, h3 = -3;
        KDL::Chain c;
        // Without a lift the column is a fixed segment, so q(0) is already the first rotary joint.
        // The zero pose has z = 210 + 10 + 5 - 3 = 222.
        c.addSegment(Fixed(Move(distx1, 0, hbase)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r1, 0, h1)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r2, 0, h2)));
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(r3, 0, h3) * KDL::Frame(ry90)));
        c.addSegment(Fixed(tool));
        cases.push_back({"RRR",
                         [&](TempDir const& d) {
                             return MakeScara<RobotKinematicSCARARRR>(d, lengths + "h1=\"10\" h2=\"5\" h3=\"-3\"");
                         },
                         [](RobotKinematic& m, float const(&q)[9]) {
                             return static_cast<RobotKinematicSCARARRR&>(m).ForwardKin(q);
                         },
                         c, false, 3});
    }

    for (ScaraCase const& c : cases) {
        // A folder for each case, because the ini files share one name. Declared before the model,
        // it also outlives it.
        TempDir dir;
        std::unique_ptr<RobotKinematic> model = c.make(dir);
        Agreement const a = Compare(
            c.chain,
            [&](KDL::JntArray& q, float(&j)[9]) {
                // One index serves both arrays, as the chain's joints are in the model's order.
                // With a lift and three rotary joints it runs from 0 to 3.
                int k = 0;
                if (c.lift) {
                    j[0] = static_cast<float>(Scale(q(0), -150, 150));
                    q(0) = j[0];
                    k = 1;
                }
                for (int i = 0; i < c.rotary; ++i, ++k) {
                    j[k] = static_cast<float>(Scale(q(k), -179, 179));
                    q(k) = j[k] * Rad;
                }
            },
            [&](float const(&j)[9]) { return c.forward(*model, j); });
        EXPECT_LT(a.position, 2e-3) << c.name;
        EXPECT_LT(a.rotation, 1e-5) << c.name;
    }
}

TEST(MachineKdlCrossCheck, SpecialFourAxisMachine) {
    TempDir dir;
    RobotKinematicSpecial001 model;
    Ini ini;
    ini.kinematic = "y0=\"300\" z0=\"140\" z3=\"90\" x4=\"110\" y4=\"320\" z4=\"70\" z5=\"150\" xOffset=\"4\" "
                    "yOffset=\"-6\" zOFfset=\"8\"";
    InitFrom(model, dir, ini);
    model.SetTool(ArmTest::SkewedTool());
    // Rz(-J4)·T(J1 + xOffset - x4, y4 + yOffset - y0, J2 + zOFfset + z0 - z3 - z4 - z5)·Rz(J3 + 180).
    KDL::Chain chain;
    // The scale of -1 makes a positive J4 turn the chain in the negative direction.
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ, -1)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransX)));
    // The constant offsets of both slides can stand behind the second one, because translations
    // commute. They add up to (-106, 14, -162), and the half turn behind them is the 180 degrees
    // added to J3.
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::TransZ),
                     Move(4 - 110, 320 - 6 - 300, 8 + 140 - 90 - 70 - 150) * KDL::Frame(KDL::Rotation::RotZ(M_PI))));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ)));
    chain.addSegment(Fixed(ToKdl(model.tool->transform)));
    Agreement const a = Compare(
        chain,
        [](KDL::JntArray& q, float(&j)[9]) {
            // The chain runs J4, J1, J2, J3, so q and j have different indices here. The uniform
            // numbers are read out of q before the lines below overwrite them.
            j[3] = static_cast<float>(Scale(q(0), -350, 350));
            j[0] = static_cast<float>(Scale(q(1), 0, 600));
            j[1] = static_cast<float>(Scale(q(2), -300, 300));
            j[2] = static_cast<float>(Scale(q(3), -350, 350));
            q(0) = j[3] * Rad;
            q(1) = j[0];
            q(2) = j[1];
            q(3) = j[2] * Rad;
        },
        [&](float const(&j)[9]) {
            model.SetJoints(j, false);
            return model.pose;
        });
    EXPECT_LT(a.position, 2e-3);
    EXPECT_LT(a.rotation, 1e-5);
}

} // namespace
} // namespace Tarvik::Kinematic
