// Planning time per path element of a long blended run of lines and arcs, and
// the cost of one control-cycle sample: of a Cartesian run (element lookup,
// evaluation and the inverse kinematics of the six-axis arm), of a blended
// joint run (element lookup, evaluation, the kinematic's lock and what the
// joint run needs of its forward kinematics), and, to compare with, the bare
// samples of six speed profiles and of one joint move.

#include "SixAxisBenchArm.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "trajectory/MotionCommand.h"
#include "trajectory/PathBasicCurve.h"
#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathGenerator_02Linear.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using Tarvik::Kinematic::RobotKinematic;
using Tarvik::Kinematic::RobotKinematicArticulatedArm6Axis;
using Tarvik::Programs::CircleParameters;
using Tarvik::Programs::PathBasicCurve;
using Tarvik::Programs::PathGenerator_02Linear;
using Tarvik::Programs::PlannedMotion;

constexpr float StartJoints[RobotKinematic::JointCount] = {10, -10, 20, 10, 50, 10, 0, 0, 0};

std::unique_ptr<RobotKinematicArticulatedArm6Axis> MakeArm() {
    auto arm = std::make_unique<RobotKinematicArticulatedArm6Axis>();
    Tarvik::Bench::InitSixAxisBenchArm(*arm);
    arm->SetJoints(StartJoints, false);
    return arm;
}

// A line, or an arc through `via` when one is given, to a fixed target.
class Move : public PlannedMotion {
public:
    Move(RobotState target_, bool arc_, Vector3 via_) : target(std::move(target_)), arc(arc_), via(via_) {}
    int GetMotionType() const override { return MotionTypeCartesian; }
    void GetTargetPosition(RobotState const& previous, RobotState& out, float& vel, float& velPercent, float& acc,
                           float& smooth) override {
        if (arc) {
            circle = std::make_shared<CircleParameters>(previous.posCartRobot.GetTranslation(), via,
                                                        target.posCartRobot.GetTranslation());
        }
        out = target;
        vel = 150.0f;
        velPercent = 0.0f;
        acc = 100.0f;
        smooth = 100.0f;
    }
    std::shared_ptr<CircleParameters> GetCircleParameters() const override { return circle; }

    RobotState target;
    bool arc;
    Vector3 via;
    std::shared_ptr<CircleParameters> circle;
};

// A joint move to fixed joints at 50 % speed, blended.
class JointMove : public PlannedMotion {
public:
    explicit JointMove(RobotState target_) : target(std::move(target_)) {}
    int GetMotionType() const override { return MotionTypeJoint; }
    void GetTargetPosition(RobotState const&, RobotState& out, float& vel, float& velPercent, float& acc,
                           float& smooth) override {
        out = target;
        vel = 0.0f;
        velPercent = 50.0f;
        acc = 100.0f;
        smooth = 100.0f;
    }
    RobotState target;
};

struct Setup {
    static constexpr int Commands = 50; // 99 elements: 50 main elements, 49 blends

    Setup() : arm(MakeArm()), generator(20.0f, 5.0f, Commands) {
        arm->GetPosition(start);
        std::copy(StartJoints, StartJoints + RobotKinematic::JointCount, start.posJointSetPoint);
        float jointVel[9]{90, 90, 90, 180, 180, 180, 0, 0, 0};
        float jointAcc[9]{500, 500, 500, 1000, 1000, 1000, 0, 0, 0};
        float jointAccInc[9]{2000, 2000, 2000, 4000, 4000, 4000, 0, 0, 0};
        generator.Init(false, 50, true);
        generator.InitVelAcc(jointVel, jointAcc, jointAccInc, 250, 1000, 2944, 180, 1000, 2944);
        std::unique_ptr<RobotKinematic> copy = arm->clone();
        generator.SetKinematics(copy);
        // Round a rectangle of 60 by 40 mm from the start (a sharper
        // corner would not be blended), every fourth move an arc that
        // bulges sideways.
        Vector3 const p0 = start.posCartRobot.GetTranslation();
        for (int k = 0; k < Commands; ++k) {
            float const x = (k % 4 == 0 || k % 4 == 1) ? 60.0f : 0.0f;
            float const y = (k % 4 == 1 || k % 4 == 2) ? 40.0f : 0.0f;
            RobotState target = start;
            target.posCartRobot.SetTranslation(p0 + Vector3{x, y, 0});
            target.UpdateABC();
            bool const arc = k % 4 == 3;
            commands.push_back(std::make_shared<Move>(target, arc, p0 + Vector3{30.0f, y - 5.0f, 15.0f}));
        }
    }

    void Define() {
        generator.SetFirstCmd(commands[0], &start, 0, 1);
        for (int k = 1; k < Commands; ++k) {
            generator.SetNextCmd(commands[static_cast<size_t>(k)], k, k + 1);
        }
    }

    // A run of joint moves instead: the six joints swing back and forth by
    // 10 to 40 degrees each, blended at 5 degrees.
    void DefineJointRun() {
        std::vector<std::shared_ptr<PlannedMotion>> moves;
        for (int k = 0; k < Commands; ++k) {
            RobotState target = start;
            for (int j = 0; j < 6; ++j) {
                float const swing = 10.0f + 5.0f * static_cast<float>((k + j) % 7);
                target.posJointSetPoint[j] = StartJoints[j] + ((k + j) % 2 == 0 ? swing : -swing);
            }
            moves.push_back(std::make_shared<JointMove>(target));
        }
        jointMoves = moves;
        generator.SetFirstCmd(jointMoves[0], &start, 0, 1);
        for (int k = 1; k < Commands; ++k) {
            generator.SetNextCmd(jointMoves[static_cast<size_t>(k)], k, k + 1);
        }
    }

    std::vector<std::shared_ptr<PlannedMotion>> jointMoves;

    std::unique_ptr<RobotKinematicArticulatedArm6Axis> arm;
    PathGenerator_02Linear generator;
    RobotState start;
    std::vector<std::shared_ptr<PlannedMotion>> commands;
};

// Planning of the whole run on the calling thread; the counter gives the
// time per element.
// The argument "check" 0 plans without the walk that checks the planned
// path's limits, to show what the check costs beside the planning.
// Measured in a Release build, one core (taskset): since a Cartesian run's
// speeds are planned to rest at its end and a blend's table is walked with
// fewer evaluations of its curve, 32.1 µs per element without the check and
// 34.9 µs with it, against 34.6 and 37.1 µs before on the same loaded
// machine (the least of three rounds of nine runs each; 6 % fewer
// instructions, 15.7 and 17.6 million per run against 16.7 and 18.7 by
// callgrind). Medians of five runs on a quieter machine before that:
// 31.8 µs per element without the check, 34.6 µs with it (5 % more
// instructions than 30.1 and 33.0 µs before a blend beside an arc turned the
// tool's orientation on the same curve as its position, and its joint speed
// was sampled on the blend itself); before the joint bounds of a run's
// later moves were solved from the arm's configuration along the run and a
// blend slowed only the ends of its moves, 32.8 and 35.8 µs on the same
// machine.
void BM_PlanBlendedPath(benchmark::State& state) {
    Setup setup;
    setup.generator.planningCheck = state.range(0) != 0;
    size_t elements = 0;
    for (auto _ : state) {
        setup.Define();
        setup.generator.ComputePath();
        elements = setup.generator.elements.size();
        benchmark::DoNotOptimize(setup.generator.elementEndTimes.data());
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["time_per_element"] = benchmark::Counter(
        static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlanBlendedPath)->Unit(benchmark::kMillisecond)->ArgName("check")->Arg(0)->Arg(1);

// Planning of the blended joint run (50 moves, 49 joint-space blends).
void BM_PlanJointRun(benchmark::State& state) {
    Setup setup;
    setup.generator.planningCheck = state.range(0) != 0;
    size_t elements = 0;
    for (auto _ : state) {
        setup.DefineJointRun();
        setup.generator.ComputePath();
        elements = setup.generator.elements.size();
        benchmark::DoNotOptimize(setup.generator.elementEndTimes.data());
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["time_per_element"] = benchmark::Counter(
        static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlanJointRun)->Unit(benchmark::kMillisecond)->ArgName("check")->Arg(0)->Arg(1);

// The check's walk alone over the planned path, of the blended run (0) or
// the joint run (1): what "check" 1 adds to the planning above, measured
// without the planning's own spread.
void BM_CheckPlannedPath(benchmark::State& state) {
    Setup setup;
    setup.generator.planningCheck = false;
    if (state.range(0) == 0) {
        setup.Define();
    } else {
        setup.DefineJointRun();
    }
    setup.generator.ComputePath();
    for (auto _ : state) {
        setup.generator.CheckPlannedPath();
    }
    size_t const elements = setup.generator.elements.size();
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["time_per_element"] = benchmark::Counter(
        static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckPlannedPath)->Unit(benchmark::kMillisecond)->ArgName("jointRun")->Arg(0)->Arg(1);

// One control-cycle sample at a 4 ms cycle, starting over at the path's end.
void BM_SampleCycle(benchmark::State& state) {
    Setup setup;
    setup.Define();
    setup.generator.ComputePath();
    float joints[RobotKinematic::JointCount]{};
    long t = 0;
    for (auto _ : state) {
        int cmdIndex = 0;
        long advanced = 0;
        int const result =
            setup.generator.GetJointPosition(t, t + 4000, 4, setup.start, -1.0, joints, cmdIndex, advanced);
        t += advanced;
        if (result != -1) {
            t = 0;
            setup.generator.currentElement = 0;
        }
        benchmark::DoNotOptimize(joints);
    }
}
BENCHMARK(BM_SampleCycle);

// One control-cycle sample of the blended joint run at a 4 ms cycle, without
// and with a Cartesian speed limit (which needs the pose of every sample).
void BM_SampleJointCycle(benchmark::State& state) {
    Setup setup;
    setup.DefineJointRun();
    setup.generator.ComputePath();
    double const velMax = state.range(0) == 0 ? -1.0 : 1e6;
    float joints[RobotKinematic::JointCount]{};
    long t = 0;
    for (auto _ : state) {
        int cmdIndex = 0;
        long advanced = 0;
        int const result =
            setup.generator.GetJointPosition(t, t + 4000, 4, setup.start, velMax, joints, cmdIndex, advanced);
        t += advanced;
        if (result != -1) {
            t = 0;
            setup.generator.currentElement = 0;
        }
        benchmark::DoNotOptimize(joints);
    }
}
BENCHMARK(BM_SampleJointCycle)->ArgName("speedLimit")->Arg(0)->Arg(1);

// The bare sample of a six-axis joint move: six speed profiles, the cruise
// case of a long move, each sampled once per 4 ms cycle.
void BM_SampleSixProfiles(benchmark::State& state) {
    PathBasicCurve curves[6];
    for (int k = 0; k < 6; ++k) {
        curves[k].vel = 45.0f;
        curves[k].acc = 500.0f;
        curves[k].accInc = 2000.0f;
        curves[k].length = 10.0f + 5.0f * static_cast<float>(k);
        curves[k].PrepareAcceleration();
    }
    float const duration = curves[5].GetDurationInMs();
    float t = 0.0f;
    for (auto _ : state) {
        for (PathBasicCurve const& curve : curves) {
            benchmark::DoNotOptimize(curve.GetValue(t));
        }
        t += 4.0f;
        if (t > duration) {
            t = 0.0f;
        }
    }
}
BENCHMARK(BM_SampleSixProfiles);

// The bare sample of one joint move's element, as the joint run's cycle
// evaluates it.
void BM_SampleJointElement(benchmark::State& state) {
    Setup setup;
    setup.DefineJointRun();
    setup.generator.ComputePath();
    auto const& element = *setup.generator.elements[2];
    RobotState out;
    float const duration = element.GetDuration();
    float t = 0.0f;
    for (auto _ : state) {
        element.GetPosition(t, out);
        benchmark::DoNotOptimize(out.posJointSetPoint);
        t += 4.0f;
        if (t > duration) {
            t = 0.0f;
        }
    }
}
BENCHMARK(BM_SampleJointElement);

} // namespace
