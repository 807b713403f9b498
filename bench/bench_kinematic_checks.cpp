// Cost per control cycle of the joint checks and the external-axis shift
// that every kinematic model runs on each accepted set-point.

#include "kinematics/RobotKinematic.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using Tarvik::Kinematic::RobotKinematic;

// Six rotary joints with limits and three dependent linear external axes.
class CheckedModel : public RobotKinematic {
public:
    CheckedModel() {
        robotJointCount = 6;
        cycleTimeForVelocities = 4.0;
        for (int i = 0; i < 6; ++i) {
            jointTypes[i] = 1;
            jointLimits[i] = {-200.0f, 200.0f};
            referenced[i] = true;
        }
        for (int k = 0; k < 3; ++k) {
            Tarvik::Hardware::ExternalAxis axis;
            axis.number = k;
            axis.lz0 = 100.0;
            axis.directionAngleToY = k * 90;
            AddExternalAxis(axis);
        }
    }
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<CheckedModel>(*this); }
};

void BM_CheckJointsPassing(benchmark::State& state) {
    CheckedModel model;
    float next[9] = {10, 20, 30, 40, 50, 60, 100, 200, 300};
    float step = 0.01f;
    for (auto _ : state) {
        for (float& value : next) {
            value += step;
        }
        step = -step;
        model.CheckJoints(next);
        benchmark::DoNotOptimize(model.lastJointVelocities);
    }
}
BENCHMARK(BM_CheckJointsPassing);

void BM_LinearAxisShift(benchmark::State& state) {
    CheckedModel model;
    float const q[9] = {0, 0, 0, 0, 0, 0, 100, 200, 300};
    DataTypes::Matrix44 pose;
    for (auto _ : state) {
        model.AddLinearAxisPositionOffset(q, pose);
        model.SubtractLinearAxisPositionOffset(q, pose);
        benchmark::DoNotOptimize(pose);
    }
}
BENCHMARK(BM_LinearAxisShift);

} // namespace
