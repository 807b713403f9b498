// Cost of one forward (SetJoints, with the checks of the control cycle) and
// one inverse (SetPosition) solution of each gantry, delta, SCARA,
// separate-joint and special model; and the forward kinematics of the gantry
// with a three-joint wrist and of SCARA-LRRR beside KDL's recursive chain
// solver on the same chains, in the same run.

#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSeparateJoints.h"
#include "kinematics/RobotKinematicSpecial001.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <memory>
#include <string>

namespace {

using DataTypes::Matrix44;
using Tarvik::Kinematic::RobotKinematic;
namespace K = Tarvik::Kinematic;

// Turns degrees into radians: the models take rotary joints in degrees and KDL takes radians, so
// 30 becomes about 0.5236.
constexpr double Rad = 0.017453292519943295;

// The text opens the Kinematic tag and leaves it open, so the first argument must supply any
// attributes and also close the element, either with "/>" or with ">", children and an end tag.
// The second argument lands after that element, as its sibling. The limits of -2000 to 2000 lie
// well outside the start values used below, the largest of which is 300.
std::string Ini(std::string const& kinematic, std::string const& extra = "") {
    return "<Robot>\n  <Kinematic " + kinematic + "\n" + extra +
           R"(  <SoftwareMinMax A1Min="-2000" A1Max="2000" A2Min="-2000" A2Max="2000" A3Min="-2000" A3Max="2000" A4Min="-2000" A4Max="2000" A5Min="-2000" A5Max="2000" A6Min="-2000" A6Max="2000"/>
  <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
  <JointVelocities A1="500" A2="500" A3="500" A4="500" A5="500" A6="500" A7="0" A8="0" A9="0"/>
  <JointAccelerations A1="900" A2="900" A3="900" A4="900" A5="900" A6="900" A7="0" A8="0" A9="0"/>
  <JointAccelerationIncs A1="9000" A2="9000" A3="9000" A4="9000" A5="9000" A6="9000" A7="0" A8="0" A9="0"/>
  <CartVelocities VelTrans="250" VelOri="180"/>
  <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
  <ManufacturerJointConfig zOffset="0" A3Offset="0"/>
  <BusConfiguration><Joints NrOfJoints="4"/></BusConfiguration>
</Robot>)";
}

// Closes the open tag with ">" and brings its own end tag, because the wrist offsets are child
// elements. BM_GantryWristForwardKdl repeats these numbers by hand, so a change here needs the
// same change there.
std::string const Wrist3 = R"(dirA1="1 0 0" dirA2="0 1 0" dirA3="0 0 -1" xOffset="10" yOffset="-20" zOffset="300">
    <SwivelBase zOffset="-30"/><SwivelJoint zOffset="-40"/><SwivelJoint xOffset="5" zOffset="-60"/><SwivelJoint zOffset="-20"/>
  </Kinematic>
)";
// BM_ScaraLRRRForwardKdl repeats these lengths as the offsets of its segments; the two must change
// together.
std::string const ScaraLengths =
    R"(hbase="210" distx1="65" radius1="130" radius2="110" radius3="35" distz1="12" distz2="-7" distz3="4" FourthAxis="true"/>
)";

// Init takes a file path, so the text goes through a temporary file. The array reference fixes the
// length of the start values: an array of any other length than JointCount does not compile.
template <typename T>
std::unique_ptr<T> Make(std::string const& ini, float const (&start)[RobotKinematic::JointCount]) {
    // Kept as a writable string because mkdtemp replaces the six X in place, and the file path is
    // built from the result.
    std::string folder = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::abort();
    }
    std::string const file = folder + "/robot.xml";
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(ini.c_str(), out);
    // Closing flushes the buffered text, so the file is complete before Init opens it.
    std::fclose(out);
    auto model = std::make_unique<T>();
    model->Init("Bench", "Bench", file, 4);
    std::filesystem::remove_all(folder);
    model->cycleTimeForVelocities = 4.0;
    // Leaves the pose of the start joints in the model before any timing begins; Inverse takes its
    // target from there.
    model->SetJoints(start, false);
    return model;
}

// Forward kinematics with the checks, the first joint swinging by a small step.
template <typename T>
void Forward(benchmark::State& state, std::string const& ini, float const (&start)[RobotKinematic::JointCount]) {
    auto model = Make<T>(ini, start);
    float joints[RobotKinematic::JointCount];
    std::copy(start, start + RobotKinematic::JointCount, joints);
    float step = 0.001f;
    for (auto _ : state) {
        joints[0] += step;
        // The sign flips each time, so a first joint of 100 alternates between about 100.001 and
        // 100. Successive calls get different joints, yet the model does not drift away from its
        // start however many iterations run.
        step = -step;
        model->SetJoints(joints, true);
        benchmark::DoNotOptimize(model->pose);
    }
}

// Inverse kinematics with the checks, of the pose the start joints reach.
template <typename T>
void Inverse(benchmark::State& state, std::string const& ini, float const (&start)[RobotKinematic::JointCount]) {
    auto model = Make<T>(ini, start);
    // A copy, so the target stays the same even if solving changes the model's own pose.
    Matrix44 const target = model->pose;
    for (auto _ : state) {
        // The start joints are passed anew each time, so every iteration gets the same arguments.
        model->SetPosition(target, start);
        benchmark::DoNotOptimize(model->joints);
    }
}

constexpr float GantryStart[9] = {100, 50, 20, 0, 0, 0, 0, 0, 0};
constexpr float Gantry2Start[9] = {100, 50, 0, 0, 0, 0, 0, 0, 0};
// Three travels followed by three wrist angles in degrees; the KDL counterpart converts only the
// last three.
constexpr float WristStart[9] = {100, 50, 20, 30, 40, -20, 0, 0, 0};
// The lift comes first, then three angles. RrrStart holds the same angles one place earlier,
// without the lift.
constexpr float ScaraStart[9] = {50, 20, -60, 30, 0, 0, 0, 0, 0};
constexpr float RrrStart[9] = {20, -60, 30, 0, 0, 0, 0, 0, 0};
constexpr float DeltaStart[9] = {50, 60, 70, 0, 0, 0, 0, 0, 0};
constexpr float DeltaRotStart[9] = {10, 20, 30, 0, 0, 0, 0, 0, 0};
constexpr float TwoRailStart[9] = {50, 80, 0, 0, 0, 0, 0, 0, 0};
constexpr float SpecialStart[9] = {250, 300, 30, 60, 0, 0, 0, 0, 0};

std::string const Linkage = "  <Linkage MaxAngle=\"60\" MaxReachRemaining=\"20\"/>\n";

// Pastes the name into two functions and registers both, so DeltaRot gives BM_DeltaRotForward and
// BM_DeltaRotInverse. The last line has no semicolon because the use supplies it. The description
// is an expression evaluated inside each function, before the timed loop.
#define MODEL_BENCH(Name, Type, IniText, Start)                                                                        \
    void BM_##Name##Forward(benchmark::State& state) { Forward<K::Type>(state, IniText, Start); }                      \
    BENCHMARK(BM_##Name##Forward);                                                                                     \
    void BM_##Name##Inverse(benchmark::State& state) { Inverse<K::Type>(state, IniText, Start); }                      \
    BENCHMARK(BM_##Name##Inverse)

MODEL_BENCH(Cartesian1Axis, RobotKinematicCartesian1Axis, Ini("/>"), GantryStart);
MODEL_BENCH(Cartesian2AxisLine, RobotKinematicCartesian2AxisLine, Ini("dirA2=\"0 0 1\"/>"), Gantry2Start);
MODEL_BENCH(Cartesian2AxisPlane, RobotKinematicCartesian2AxisPlane, Ini("/>"), Gantry2Start);
MODEL_BENCH(Cartesian3Axis, RobotKinematicCartesian3Axis, Ini("FourthAxis=\"true\"/>"), GantryStart);
MODEL_BENCH(Cartesian3AxisWrist, RobotKinematicCartesian3Axis, Ini(Wrist3), WristStart);
MODEL_BENCH(DeltaRot, RobotKinematicDeltaRot, Ini("/>", Linkage), DeltaRotStart);
MODEL_BENCH(DeltaLinear, RobotKinematicDeltaLinear, Ini("FourthAxis=\"true\"/>", Linkage), DeltaStart);
MODEL_BENCH(Delta2Linear, RobotKinematicDelta2Linear, Ini("/>"), TwoRailStart);
MODEL_BENCH(ScaraLRRR, RobotKinematicSCARALRRR, Ini(ScaraLengths), ScaraStart);
MODEL_BENCH(ScaraRRLR, RobotKinematicSCARARRLR, Ini("FourthAxis=\"true\"/>"), ScaraStart);
MODEL_BENCH(ScaraRRR, RobotKinematicSCARARRR, Ini("/>"), RrrStart);
MODEL_BENCH(SeparateJointsLinear, RobotKinematicSeparateJointsLinear, Ini("/>"), GantryStart);
MODEL_BENCH(SeparateJointsRotational, RobotKinematicSeparateJointsRotational, Ini("/>"), GantryStart);
MODEL_BENCH(Special001, RobotKinematicSpecial001, Ini("/>"), SpecialStart);

// ------------------------------------------------- beside KDL, same chains

KDL::Frame Move(double x, double y, double z) { return KDL::Frame(KDL::Vector(x, y, z)); }

// Runs without the checks, unlike Forward, so that only the forward solution stands beside KDL's.
// The swinging joint is the first of the wrist, index 3, as in the KDL run.
void BM_GantryWristForwardModel(benchmark::State& state) {
    auto model = Make<K::RobotKinematicCartesian3Axis>(Ini(Wrist3), WristStart);
    float joints[9] = {100, 50, 20, 30, 40, -20, 0, 0, 0};
    float step = 0.001f;
    for (auto _ : state) {
        joints[3] += step;
        step = -step;
        model->SetJoints(joints, false);
        benchmark::DoNotOptimize(model->pose);
    }
}
BENCHMARK(BM_GantryWristForwardModel);

void BM_GantryWristForwardKdl(benchmark::State& state) {
    KDL::Chain chain;
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransX)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransY)));
    // The scale of -1 matches dirA3="0 0 -1": a joint value of 20 moves the tool by -20 along Z.
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ, -1)));
    // A fixed segment adds no joint, so the chain has seven segments but six joint values. The
    // half turn about X comes before the swivel base offset, so its -30 raises the wrist from 300
    // to 330.
    chain.addSegment(
        KDL::Segment(KDL::Joint(KDL::Joint::Fixed),
                     KDL::Frame(KDL::Rotation::RPY(M_PI, 0, 0), KDL::Vector(10, -20, 300)) * Move(0, 0, -30)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(0, 0, -40)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotY), Move(5, 0, -60)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(0, 0, -20)));
    KDL::ChainFkSolverPos_recursive solver(chain);
    // The size must equal the chain's number of moving joints; otherwise JntToCart returns an
    // error without solving.
    KDL::JntArray q(6);
    double const start[6] = {100, 50, 20, 30 * Rad, 40 * Rad, -20 * Rad};
    for (int i = 0; i < 6; ++i) {
        q(i) = start[i];
    }
    double step = 0.001 * Rad;
    KDL::Frame f;
    for (auto _ : state) {
        q(3) += step;
        step = -step;
        solver.JntToCart(q, f);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_GantryWristForwardKdl);

void BM_ScaraLRRRForwardModel(benchmark::State& state) {
    auto model = Make<K::RobotKinematicSCARALRRR>(Ini(ScaraLengths), ScaraStart);
    float joints[9] = {50, 20, -60, 30, 0, 0, 0, 0, 0};
    float step = 0.001f;
    for (auto _ : state) {
        // Index 1 is the first rotary joint; index 0 is the lift.
        joints[1] += step;
        step = -step;
        model->SetJoints(joints, false);
        benchmark::DoNotOptimize(model->pose);
    }
}
BENCHMARK(BM_ScaraLRRRForwardModel);

void BM_ScaraLRRRForwardKdl(benchmark::State& state) {
    KDL::Chain chain;
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::TransZ), Move(65, 0, 210)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(130, 0, 12)));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), Move(110, 0, -7)));
    // The two half turns together equal one about X, so the tool's Z axis points down while X
    // keeps its direction.
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ),
                                  Move(35, 0, 4) * KDL::Frame(KDL::Rotation::RotY(M_PI) * KDL::Rotation::RotZ(M_PI))));
    KDL::ChainFkSolverPos_recursive solver(chain);
    KDL::JntArray q(4);
    // The lift is a length and stays unconverted; only the three angles below are turned into
    // radians.
    q(0) = 50;
    q(1) = 20 * Rad;
    q(2) = -60 * Rad;
    q(3) = 30 * Rad;
    double step = 0.001 * Rad;
    KDL::Frame f;
    for (auto _ : state) {
        q(1) += step;
        step = -step;
        solver.JntToCart(q, f);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ScaraLRRRForwardKdl);

} // namespace
