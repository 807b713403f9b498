// Cost of one forward and one inverse solution of the six-axis arm, as the
// control cycle and the path sampling run them.

#include "SixAxisBenchArm.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using Tarvik::Kinematic::RobotKinematic;
using Tarvik::Kinematic::RobotKinematicArticulatedArm6Axis;

// An initialised arm standing at the given user joints.
RobotKinematicArticulatedArm6Axis MakeArm(float const (&joints)[RobotKinematic::JointCount]) {
    RobotKinematicArticulatedArm6Axis arm;
    Tarvik::Bench::InitSixAxisBenchArm(arm);
    arm.cycleTimeForVelocities = 4.0;
    arm.SetJoints(joints, false);
    return arm;
}

constexpr float Start[RobotKinematic::JointCount] = {10, 20, 30, 40, 50, 60, 0, 0, 0};

// Forward kinematics with the joint checks, as in every control cycle.
void BM_SixAxisForward(benchmark::State& state) {
    RobotKinematicArticulatedArm6Axis arm = MakeArm(Start);
    float joints[RobotKinematic::JointCount] = {10, 20, 30, 40, 50, 60, 0, 0, 0};
    float step = 0.001f;
    for (auto _ : state) {
        joints[0] += step;
        step = -step;
        arm.SetJoints(joints, true);
        benchmark::DoNotOptimize(arm.pose);
    }
}
BENCHMARK(BM_SixAxisForward);

// Inverse kinematics with the joint checks, as the path sampling runs it.
void BM_SixAxisInverse(benchmark::State& state) {
    RobotKinematicArticulatedArm6Axis arm = MakeArm(Start);
    DataTypes::Matrix44 const target = arm.pose;
    for (auto _ : state) {
        arm.SetPosition(target, Start);
        benchmark::DoNotOptimize(arm.joints);
    }
}
BENCHMARK(BM_SixAxisInverse);

// A refused inverse, as a Cartesian jog held against a limit asks for it in
// every cycle: a target out of reach (case 0), beyond the virtual box while
// moving further out (1), beyond a joint limit while moving further out (2),
// or in the wrist singularity (3). The first refusal of an episode writes
// its log line; the following ones only answer.
void BM_SixAxisInverseRefused(benchmark::State& state) {
    RobotKinematicArticulatedArm6Axis arm = MakeArm(Start);
    DataTypes::Matrix44 target = arm.pose;
    float seed[RobotKinematic::JointCount];
    std::copy(std::begin(Start), std::end(Start), std::begin(seed));
    switch (state.range(0)) {
    case 0:
        target.SetTranslation(3000.0f, 0.0f, 500.0f);
        break;
    case 1: {
        DataTypes::Vector3 const at = arm.pose.GetTranslation();
        arm.virtualBoxEnabled = true;
        arm.virtualBoxMin = {at.x - 500.0f, at.y - 500.0f, at.z - 500.0f};
        arm.virtualBoxMax = {at.x - 1.0f, at.y + 500.0f, at.z + 500.0f};
        target.SetTranslation(at.x + 1.0f, at.y, at.z);
        break;
    }
    case 2: {
        // Standing just inside A1's limit of 120 degrees, asked for 125.
        float const inside[RobotKinematic::JointCount] = {119, 20, 30, 40, 50, 60, 0, 0, 0};
        float const beyond[RobotKinematic::JointCount] = {125, 20, 30, 40, 50, 60, 0, 0, 0};
        RobotKinematicArticulatedArm6Axis other = MakeArm(inside);
        other.SetJoints(beyond, false);
        target = other.pose;
        arm.SetJoints(inside, false);
        std::copy(std::begin(inside), std::end(inside), std::begin(seed));
        break;
    }
    default: {
        float const straight[RobotKinematic::JointCount] = {10, 20, 30, 40, 0, 60, 0, 0, 0};
        RobotKinematicArticulatedArm6Axis other = MakeArm(straight);
        target = other.pose;
        break;
    }
    }
    int refused = 0;
    for (auto _ : state) {
        try {
            arm.SetPosition(target, seed);
        } catch (Tarvik::Kinematic::KinematicException const& e) {
            refused += e.GetErrorCode() != 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(arm.joints);
    }
    if (refused != static_cast<int>(state.iterations())) {
        state.SkipWithError("the target was not refused");
    }
}
BENCHMARK(BM_SixAxisInverseRefused)->ArgName("case")->DenseRange(0, 3);

} // namespace
