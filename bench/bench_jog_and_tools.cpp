// Per-cycle cost of the jog ramps and of the tool update, both of which run
// in every control cycle.
#include "foundation/RobotState.h"
#include "kinematics/JogAccelControl.h"
#include "kinematics/ToolBus.h"
#include "kinematics/ToolCobotPump.h"
#include "kinematics/ToolTwoChannelDigital.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>

namespace {

using namespace Tarvik::Kinematic;

// One ramp object runs through all iterations, so each call continues from the velocity the
// previous one left behind.
void BM_JogRampJoint(benchmark::State& state) {
    JogAccelControlJoint ramp;
    float acc[9];
    float fast[9];
    for (int i = 0; i < 9; ++i) {
        acc[i] = 45.0f;
        fast[i] = 180.0f;
    }
    ramp.Init(true, 4, acc, fast);
    double target[9] = {10, -10, 5, 0, 0, 0, 0, 0, 0};
    double out[9];
    int cycle = 0;
    for (auto _ : state) {
        // Alternate jogging and releasing so both rates are exercised.
        target[0] = (++cycle / 100) % 2 == 0 ? 10.0 : 0.0;
        // Joint 0 is asked for 10 in cycles 1 to 99, for 0 in 100 to 199 and for 10 again from
        // 200, while joints 1 and 2 keep their targets of -10 and 5.
        ramp.SetTargetVel(target, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_JogRampJoint);

void BM_JogRampCart(benchmark::State& state) {
    JogAccelControlCart ramp;
    ramp.Init(true, 4, 1000.0, 4000.0, 90.0, 360.0);
    ramp.Reset();
    double trans = 0.0;
    double rot = 0.0;
    int cycle = 0;
    for (auto _ : state) {
        // Switches every 100 cycles between 250 and 0; the rotation target is a tenth of it, 25 or
        // 0, so both ramps change direction together.
        double const target = (++cycle / 100) % 2 == 0 ? 250.0 : 0.0;
        ramp.SetTargetVel(target, target / 10.0, trans, rot);
        benchmark::DoNotOptimize(trans);
        benchmark::DoNotOptimize(rot);
    }
}
BENCHMARK(BM_JogRampCart);

template <typename ToolKind>
void BM_ToolUpdate(benchmark::State& state) {
    ToolKind tool;
    // The branches must be resolved at compile time, because the tool types have different members
    // and a plain if would not compile. A further tool type falls into the last branch and needs a
    // motionScale.
    if constexpr (std::is_same_v<ToolKind, Tool::ToolCobotPump>) {
        tool.channelSuction = 0;
        tool.channelBlowoff = 1;
        tool.blowoffDuration = std::chrono::nanoseconds(0);
    } else if constexpr (std::is_same_v<ToolKind, Tool::ToolTwoChannelDigital>) {
        tool.channelEnable = 0;
        tool.channelOpen = 1;
        tool.channelClose = 2;
    } else {
        tool.motionScale = 0.5f;
    }
    DataTypes::RobotState robot;
    int cycle = 0;
    for (auto _ : state) {
        // The target is 0 in cycles 1 to 49, 100 in 50 to 99, then 0 again, so the updates cover
        // changes of state as well as steady ones. The robot record is kept throughout.
        tool.SetTargetState((++cycle / 50) % 2 == 0 ? 0.0f : 100.0f);
        tool.Update(robot);
        benchmark::DoNotOptimize(robot.digitalOutputs);
    }
}
BENCHMARK_TEMPLATE(BM_ToolUpdate, Tool::ToolTwoChannelDigital);
BENCHMARK_TEMPLATE(BM_ToolUpdate, Tool::ToolCobotPump);
BENCHMARK_TEMPLATE(BM_ToolUpdate, Tool::ToolBus);

} // namespace
