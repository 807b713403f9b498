// The numeric inverse of the six-axis arms (FR5 and Quelvane 0103) beside
// KDL's NR_JL and LMA solvers on the same 10,000 targets, and the cost of
// the closed forms beside KDL's forward kinematics and Jacobian.
//
// Targets: the forward kinematics of seeded uniform random joints within the
// software limits, the fifth joint outside the wrist bands. Every solve
// starts cold from the midpoint of the limits. A solve counts when its joints
// lie within the limits (and outside the wrist bands for the cobot) and
// KDL's forward kinematics of them meets the target within 0.01 mm and
// 1e-5 rad. Reported per solver: the solve rate, the median and the 99th
// percentile of the time per solve.

#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicGenericModels.h"

#include <benchmark/benchmark.h>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainiksolverpos_nr_jl.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Tarvik::Kinematic;

constexpr int TargetCount = 10000;
// Radians per degree. Limits and answers are kept in degrees, while KDL takes radians: multiply on
// the way in, divide on the way out.
constexpr double Deg = 0.017453292519943295;
// Both tolerances serve twice, as the model's own stop criterion and as the test in Accept, so
// changing one shifts both.
constexpr double PositionTolerance = 0.01; // mm
constexpr double OrientationTolerance = 1e-5; // rad

// Climbs from this source file's path to the directory above bench, so the source tree must still
// be reachable under the path the compiler was given.
std::string SampleIni() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "Data" / "Robots" / "Fairino_FR5" /
            "Fairino_FR5.xml")
        .string();
}

// `scale` turns millimetres into the chain's length unit.
KDL::Chain FairinoChain(FairinoLinks const& l, double scale = 1.0) {
    KDL::Chain chain;
    double const half = KDL::PI / 2.0;
    double const d[6]{l.d1, 0, 0, l.d4, l.d5, l.d6};
    double const a[6]{0, l.a2, l.a3, 0, 0, 0};
    double const alpha[6]{half, 0, 0, half, -half, 0};
    for (int i = 0; i < 6; ++i) {
        // A KDL segment turns its joint first and then applies the fixed frame. The DH angle is
        // therefore 0 here, as the joint supplies it, and only the lengths are scaled.
        chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ),
                                      KDL::Frame::DH(a[i] * scale, alpha[i], d[i] * scale, 0.0)));
    }
    return chain;
}

KDL::Chain QuelvaneChain(double scale = 1.0) {
    auto fixed = [scale](double x, double y, double z) {
        // Only the translation carries a unit, so only it is scaled. Segments with a None joint
        // add no entry to the joint array, which leaves six joints in this chain.
        return KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(KDL::Vector(x, y, z) * scale));
    };
    auto joint = [](KDL::Joint::JointType type) { return KDL::Segment(KDL::Joint(type)); };
    KDL::Chain c;
    c.addSegment(fixed(4, 0, 0));
    c.addSegment(joint(KDL::Joint::RotZ));
    c.addSegment(fixed(15, 0, 139));
    c.addSegment(joint(KDL::Joint::RotY));
    c.addSegment(fixed(0, 0, 110));
    c.addSegment(joint(KDL::Joint::RotY));
    c.addSegment(fixed(0, 0, 35));
    c.addSegment(joint(KDL::Joint::RotX));
    c.addSegment(fixed(160, 0, 0));
    // The fifth joint turns about the negative Y axis, so it is given as an explicit axis through
    // the origin. Using RotY would flip the sign of its angle.
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Vector(), KDL::Vector(0, -1, 0), KDL::Joint::RotAxis)));
    c.addSegment(fixed(45, 0, 0));
    c.addSegment(joint(KDL::Joint::RotX));
    // A fixed quarter turn about Y lays the z axis of the end frame along the x axis about which
    // the last joint turns.
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(KDL::Rotation::RotY(KDL::PI / 2.0))));
    return c;
}

// Takes degrees and catches angles within 2 degrees of any multiple of 180: -179 becomes 179 and
// 181 becomes 1, both inside, while 90 is outside. Exactly 2 and 178 count as outside.
bool InWristBand(double q5) {
    double const x = std::fmod(std::fabs(q5), 180.0);
    return x < 2.0 || x > 178.0;
}

// One arm: our model, its KDL chain, limits (degrees) and the targets.
struct Arm {
    std::unique_ptr<RobotKinematicGenericSixAxis> model;
    KDL::Chain chain;       // mm
    KDL::Chain chainMetres; // the same in metres, the unit KDL's solvers are tuned for
    // This list, `targets` and `poses` run in parallel: entry n is the same target in metres, in
    // millimetres and as the model's float matrix.
    std::vector<KDL::Frame> targetsMetres;
    double low[6];
    double high[6];
    // Applies to the answers only. MakeTargets keeps the targets of both arms out of the wrist
    // bands whatever this says.
    bool wristTest;
    std::vector<KDL::Frame> targets;
    std::vector<DataTypes::Matrix44> poses;

    // Every cold solve starts from these midpoints, which gives all solvers the same seed.
    double Mid(int j) const { return 0.5 * (low[j] + high[j]); }

    // Within the limits (and outside the wrist bands) and on the target.
    bool Accept(double const (&q)[6], KDL::Frame const& target) const {
        for (int j = 0; j < 6; ++j) {
            // Written as a negated test so that a NaN joint, for which both comparisons are false,
            // is rejected too.
            if (!(q[j] >= low[j] && q[j] <= high[j])) {
                return false;
            }
        }
        if (wristTest && InWristBand(q[4])) {
            return false;
        }
        // Uses the chain in millimetres, because `error.vel` is compared with a tolerance in
        // millimetres. `error.rot` is a rotation vector whose length is the angle in radians.
        KDL::ChainFkSolverPos_recursive fk(chain);
        KDL::JntArray joints(6);
        for (int j = 0; j < 6; ++j) {
            joints(j) = q[j] * Deg;
        }
        KDL::Frame reached;
        fk.JntToCart(joints, reached);
        KDL::Twist const error = KDL::diff(reached, target);
        return error.vel.Norm() <= PositionTolerance && error.rot.Norm() <= OrientationTolerance;
    }
};

// Fills the upper three rows and leaves the last as the constructor made it. Rounding to float
// costs little: near 800 mm the spacing of floats is about 0.00006 mm, far below the position
// tolerance.
DataTypes::Matrix44 ToMatrix(KDL::Frame const& f) {
    DataTypes::Matrix44 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = static_cast<float>(f.M(i, j));
        }
        m(i, 3) = static_cast<float>(f.p(i));
    }
    return m;
}

// The limits and the chain must be set before this runs. Each target comes from joints within the
// limits, so at least one solution exists, and the fixed seed repeats the same targets from run to
// run.
void MakeTargets(Arm& arm, unsigned seed) {
    std::mt19937 random(seed);
    KDL::ChainFkSolverPos_recursive fk(arm.chain);
    while (static_cast<int>(arm.targets.size()) < TargetCount) {
        KDL::JntArray q(6);
        for (int j = 0; j < 6; ++j) {
            q(j) = std::uniform_real_distribution<double>(arm.low[j], arm.high[j])(random) * Deg;
        }
        // A rejected draw adds to none of the lists, so the loop goes on until TargetCount targets
        // are kept.
        if (InWristBand(q(4) / Deg)) {
            continue;
        }
        KDL::Frame f;
        fk.JntToCart(q, f);
        arm.targets.push_back(f);
        arm.poses.push_back(ToMatrix(f));
        KDL::Frame metres = f;
        metres.p = f.p * 0.001;
        arm.targetsMetres.push_back(metres);
    }
}

std::unique_ptr<Arm> MakeArm(bool fairino) {
    auto arm = std::make_unique<Arm>();
    if (fairino) {
        arm->model = std::make_unique<RobotKinematicFairino_FR5>();
        arm->chain = FairinoChain(RobotKinematicFairino_FR5::Links);
        arm->chainMetres = FairinoChain(RobotKinematicFairino_FR5::Links, 0.001);
    } else {
        arm->model = std::make_unique<RobotKinematicGeneric_Quelvane_0103>();
        arm->chain = QuelvaneChain();
        arm->chainMetres = QuelvaneChain(0.001);
    }
    arm->model->Init("Bench", "Bench", SampleIni(), 8);
    // This arm gets its limits here, after Init, at 170 degrees either way for every joint.
    if (!fairino) {
        RobotKinematic::Limit limits[RobotKinematic::JointCount];
        for (auto& l : limits) {
            l = {-170.0f, 170.0f};
        }
        arm->model->SetMinMaxValues(limits);
    }
    // Copied from the model once its limits are final, so that the target generator, the KDL
    // solvers and Accept all work with the same ones.
    for (int j = 0; j < 6; ++j) {
        arm->low[j] = arm->model->jointLimits[j].first;
        arm->high[j] = arm->model->jointLimits[j].second;
    }
    arm->wristTest = fairino;
    arm->model->epsPosition = static_cast<float>(PositionTolerance);
    arm->model->epsOrientation = static_cast<float>(OrientationTolerance);
    // The same cap of 500 iterations is given to both KDL solvers.
    arm->model->maxIterations = 500;
    MakeTargets(*arm, fairino ? 5u : 103u);
    return arm;
}

// Built on the first call, ahead of the caller's timed loop, and then shared by the benchmarks of
// this arm. A setting changed on the model therefore stays for the next one unless it is put back.
Arm& Fr5() {
    static std::unique_ptr<Arm> arm = MakeArm(true);
    return *arm;
}
Arm& Quelvane() {
    static std::unique_ptr<Arm> arm = MakeArm(false);
    return *arm;
}

// Runs `solve` on every target, timing each call; sets the counters.
void Measure(benchmark::State& state, Arm& arm, std::function<bool(int, double (&)[6])> const& solve) {
    std::vector<double> times;
    times.reserve(TargetCount);
    int solved = 0;
    for (auto _ : state) {
        // Each pass starts afresh, so the counters describe the last pass. Failed solves stay in
        // `times` as well.
        times.clear();
        solved = 0;
        for (int n = 0; n < TargetCount; ++n) {
            double q[6];
            auto const start = std::chrono::steady_clock::now();
            bool const ok = solve(n, q);
            auto const stop = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
            // Checked after the clock has stopped, so the forward kinematics in Accept does not
            // count towards the time per solve.
            if (ok && arm.Accept(q, arm.targets[static_cast<std::size_t>(n)])) {
                ++solved;
            }
        }
    }
    // The percentiles are read by position and need sorted times: of 10,000 values, index 5000 is
    // the median and index 9900 the 99th percentile.
    std::sort(times.begin(), times.end());
    state.counters["solve_rate_pct"] = 100.0 * solved / TargetCount;
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
}

void Ours(benchmark::State& state, Arm& arm) {
    RobotKinematicGenericSixAxis& model = *arm.model;
    int iterations = 0;
    Measure(state, arm, [&](int n, double (&q)[6]) {
        for (int j = 0; j < 6; ++j) {
            // Without this reset the solver would start from whatever joints the model held
            // before, and the solve would no longer be cold.
            model.joints[j] = static_cast<float>(arm.Mid(j));
        }
        float out[RobotKinematic::JointCount]{};
        try {
            model.InverseKinNumerical(arm.poses[static_cast<std::size_t>(n)], out);
            // Inside the same try block, so a KinematicException from this check counts as a
            // failed solve just like one from the solver. Its time is measured too.
            model.CheckSingularities(arm.poses[static_cast<std::size_t>(n)], out);
        } catch (KinematicException const&) {
            iterations += model.lastIterations;
            return false;
        }
        iterations += model.lastIterations;
        for (int j = 0; j < 6; ++j) {
            q[j] = out[j];
        }
        return true;
    });
    // Failed solves are included in the sum. Dividing by TargetCount gives a mean only for a
    // single pass, which Iterations(1) ensures.
    state.counters["mean_iterations"] = static_cast<double>(iterations) / TargetCount;
}

void KdlNrJl(benchmark::State& state, Arm& arm) {
    KDL::JntArray qmin(6);
    KDL::JntArray qmax(6);
    KDL::JntArray seed(6);
    for (int j = 0; j < 6; ++j) {
        qmin(j) = arm.low[j] * Deg;
        qmax(j) = arm.high[j] * Deg;
        seed(j) = arm.Mid(j) * Deg;
    }
    // The position solver keeps references to `fk` and `velocity`, so both are declared before it
    // and outlive it.
    KDL::ChainFkSolverPos_recursive fk(arm.chainMetres);
    KDL::ChainIkSolverVel_pinv velocity(arm.chainMetres);
    KDL::ChainIkSolverPos_NR_JL solver(arm.chainMetres, qmin, qmax, fk, velocity, 500, 1e-6);
    Measure(state, arm, [&](int n, double (&q)[6]) {
        // The answer is judged by the same test as ours, whatever code the
        // solver returns (its own stop criterion is stricter).
        KDL::JntArray result(6);
        solver.CartToJnt(seed, arm.targetsMetres[static_cast<std::size_t>(n)], result);
        for (int j = 0; j < 6; ++j) {
            q[j] = result(j) / Deg;
        }
        return true;
    });
}

void KdlLma(benchmark::State& state, Arm& arm) {
    KDL::JntArray seed(6);
    for (int j = 0; j < 6; ++j) {
        seed(j) = arm.Mid(j) * Deg;
    }
    // The 1e-6 applies to a chain in metres, where it means 0.001 mm, ten times finer than the
    // position tolerance.
    KDL::ChainIkSolverPos_LMA solver(arm.chainMetres, 1e-6, 500);
    Measure(state, arm, [&](int n, double (&q)[6]) {
        KDL::JntArray result(6);
        solver.CartToJnt(seed, arm.targetsMetres[static_cast<std::size_t>(n)], result);
        // LMA knows no limits: a turn of 360 degrees that brings a joint
        // inside them is granted.
        for (int j = 0; j < 6; ++j) {
            double v = result(j) / Deg;
            // With limits of 170 either way, 200 becomes -160 and passes. 175 becomes -185, is
            // raised back to 175 by the second loop and is then refused by Accept.
            while (v > arm.high[j]) {
                v -= 360.0;
            }
            while (v < arm.low[j]) {
                v += 360.0;
            }
            q[j] = v;
        }
        return true;
    });
}

void BM_Cold_FR5_Ours(benchmark::State& state) { Ours(state, Fr5()); }
void BM_Cold_FR5_KdlNrJl(benchmark::State& state) { KdlNrJl(state, Fr5()); }
void BM_Cold_FR5_KdlLma(benchmark::State& state) { KdlLma(state, Fr5()); }
void BM_Cold_Quelvane_Ours(benchmark::State& state) { Ours(state, Quelvane()); }
void BM_Cold_Quelvane_KdlNrJl(benchmark::State& state) { KdlNrJl(state, Quelvane()); }
void BM_Cold_Quelvane_KdlLma(benchmark::State& state) { KdlLma(state, Quelvane()); }
// One iteration is already a full pass over 10,000 targets, so the library is kept from choosing a
// count of its own.
BENCHMARK(BM_Cold_FR5_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_FR5_KdlNrJl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_FR5_KdlLma)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_Quelvane_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_Quelvane_KdlNrJl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold_Quelvane_KdlLma)->Iterations(1)->Unit(benchmark::kMillisecond);

// A cycle of a Cartesian move: the target 1 degree per joint away from the
// current joints, solved by SetPosition.
void BM_Warm_SetPosition_FR5(benchmark::State& state) {
    Arm& arm = Fr5();
    RobotKinematicGenericSixAxis& model = *arm.model;
    // Looser than in the cold runs. The model is shared, so the tolerance is set back after the
    // loop.
    model.epsOrientation = 1e-4f;
    float const start[RobotKinematic::JointCount]{20, -100, 80, -70, -60, 30, 0, 0, 0};
    float ahead[RobotKinematic::JointCount]{21, -99, 81, -69, -59, 31, 0, 0, 0};
    model.SetJoints(ahead, false);
    // SetJoints has moved the model to the joints in `ahead`, and the pose is copied before the
    // loop puts the model back to `start`.
    DataTypes::Matrix44 const target = model.pose;
    for (auto _ : state) {
        for (int j = 0; j < 6; ++j) {
            // Each iteration must begin one degree away again; otherwise the second one would
            // start on the solution.
            model.joints[j] = start[j];
        }
        model.SetPosition(target, start);
        benchmark::DoNotOptimize(model.joints);
    }
    model.epsOrientation = static_cast<float>(OrientationTolerance);
    state.counters["iterations"] = model.lastIterations;
}
BENCHMARK(BM_Warm_SetPosition_FR5)->Repetitions(5)->ReportAggregatesOnly(true);

// An unreachable target: the first attempt runs out; for the cobot the
// closed forms tell that no restart can help, the generic arm tries its
// starts spread over the limits.
void Unreachable(benchmark::State& state, RobotKinematicGenericSixAxis& model) {
    float const start[RobotKinematic::JointCount]{20, -100, 80, -70, -60, 30, 0, 0, 0};
    DataTypes::Matrix44 target;
    // About 3.05 m from the base. For comparison, the offsets in QuelvaneChain add up to less than
    // 0.5 m.
    target.SetTranslation(3000.0f, 500.0f, 200.0f);
    for (auto _ : state) {
        for (int j = 0; j < 6; ++j) {
            model.joints[j] = start[j];
        }
        // The exception is the expected outcome here, so throwing and catching it is part of the
        // measured time.
        try {
            model.SetPosition(target, start);
        } catch (GenericSingularity const&) {
        }
    }
    state.counters["iterations"] = model.lastIterations;
}
void BM_Unreachable_FR5(benchmark::State& state) { Unreachable(state, *Fr5().model); }
void BM_Unreachable_Quelvane(benchmark::State& state) { Unreachable(state, *Quelvane().model); }
BENCHMARK(BM_Unreachable_FR5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unreachable_Quelvane)->Unit(benchmark::kMicrosecond);

// The closed forms against KDL's recursive forward kinematics and Jacobian.
void BM_ClosedForms_FR5(benchmark::State& state) {
    RobotKinematicFairino_FR5 model;
    float q[6]{0.3f, -1.6f, 1.2f, -1.1f, -0.9f, 0.5f};
    for (auto _ : state) {
        // A slightly different angle each time keeps the compiler from computing the result once
        // and reusing it. Near 0.3 the step of 1e-6 is well above the spacing of floats and is not
        // lost.
        q[0] += 1e-6f;
        model.SymbolicFK(q[0], q[1], q[2], q[3], q[4], q[5]);
        model.SymbolicJac(q[0], q[1], q[2], q[3], q[4], q[5]);
        // The results are left in the model's caches, so these are what must be marked as used.
        benchmark::DoNotOptimize(model.poseCache);
        benchmark::DoNotOptimize(model.jacobianCache);
    }
}
BENCHMARK(BM_ClosedForms_FR5);

void BM_ClosedForms_Quelvane(benchmark::State& state) {
    RobotKinematicGeneric_Quelvane_0103 model;
    float q[6]{0.3f, -1.0f, 1.2f, -1.1f, -0.9f, 0.5f};
    for (auto _ : state) {
        q[0] += 1e-6f;
        model.SymbolicFK(q[0], q[1], q[2], q[3], q[4], q[5]);
        model.SymbolicJac(q[0], q[1], q[2], q[3], q[4], q[5]);
        benchmark::DoNotOptimize(model.poseCache);
        benchmark::DoNotOptimize(model.jacobianCache);
    }
}
BENCHMARK(BM_ClosedForms_Quelvane);

void KdlForms(benchmark::State& state, KDL::Chain const& chain) {
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::ChainJntToJacSolver jacobianSolver(chain);
    KDL::JntArray q(6);
    // In radians, and the same angles as in BM_ClosedForms_FR5. The solvers are built before the
    // loop, so only their evaluation is timed.
    double const values[6]{0.3, -1.6, 1.2, -1.1, -0.9, 0.5};
    for (int j = 0; j < 6; ++j) {
        q(j) = values[j];
    }
    KDL::Frame frame;
    KDL::Jacobian jacobian(6);
    for (auto _ : state) {
        q(0) += 1e-6;
        fk.JntToCart(q, frame);
        jacobianSolver.JntToJac(q, jacobian);
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(jacobian.data);
    }
}
// The temporary chain lives until KdlForms returns, which the solvers need because they refer to
// it rather than own a copy.
void BM_Kdl_FkAndJacobian_FR5(benchmark::State& state) { KdlForms(state, FairinoChain(RobotKinematicFairino_FR5::Links)); }
void BM_Kdl_FkAndJacobian_Quelvane(benchmark::State& state) { KdlForms(state, QuelvaneChain()); }
BENCHMARK(BM_Kdl_FkAndJacobian_FR5);
BENCHMARK(BM_Kdl_FkAndJacobian_Quelvane);

} // namespace
