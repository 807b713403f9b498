// Cost of the speed profiles: planning one channel (on the planning thread,
// once per channel of every path element) and sampling it (in every control
// cycle, once per moving channel).
#include "trajectory/PathBasicCurve.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using Tarvik::Programs::PathBasicCurve;

// Start and end speeds of the four profile cases.
enum ProfileCase : int64_t { Single = 0, Start = 1, End = 2, Cruise = 3 };

PathBasicCurve MakeProfile(int64_t profileCase, float length) {
    PathBasicCurve curve;
    curve.vel = 250.0f; // mm/s
    curve.acc = 1000.0f;
    curve.accInc = 5000.0f;
    curve.velStart = profileCase == End || profileCase == Cruise ? curve.vel : 0.0f;
    curve.velEnd = profileCase == Start || profileCase == Cruise ? curve.vel : 0.0f;
    curve.length = length;
    return curve;
}

// Arguments: the case, the length in mm. With these limits a full ramp takes
// 56.25 mm: 1000 mm reaches the cruise speed, 100 mm (single motion) and
// 50 mm (start, end) shorten the constant-acceleration phase in 10 ms steps,
// 5 mm even the jerk phases.
void BM_PlanProfile(benchmark::State& state) {
    PathBasicCurve const input = MakeProfile(state.range(0), static_cast<float>(state.range(1)));
    for (auto _ : state) {
        PathBasicCurve curve = input;
        curve.PrepareAcceleration();
        benchmark::DoNotOptimize(curve);
    }
}
BENCHMARK(BM_PlanProfile)
    ->ArgNames({"case", "mm"})
    ->Args({Single, 1000})
    ->Args({Single, 100})
    ->Args({Single, 5})
    ->Args({Start, 1000})
    ->Args({Start, 50})
    ->Args({End, 1000})
    ->Args({End, 50})
    ->Args({Cruise, 1000});

// A long correction: with a slow jerk (1 s jerk phases) the first estimate
// of the constant-acceleration phase is about 0.69 s too long, which takes
// about 69 steps of 10 ms.
void BM_PlanProfileLongCorrection(benchmark::State& state) {
    PathBasicCurve input = MakeProfile(Start, 0.0f);
    input.vel = 3000.0f;
    input.velEnd = input.vel;
    input.acc = 1000.0f;
    input.accInc = 1000.0f;
    input.length = 5500.0f; // the full ramp needs 6000
    for (auto _ : state) {
        PathBasicCurve curve = input;
        curve.PrepareAcceleration();
        benchmark::DoNotOptimize(curve);
    }
}
BENCHMARK(BM_PlanProfileLongCorrection);

// One sample, walking through the whole profile in 4 ms cycles so that every
// section is sampled.
void BM_SampleProfile(benchmark::State& state) {
    PathBasicCurve curve = MakeProfile(state.range(0), 1000.0f);
    curve.PrepareAcceleration();
    float const duration = curve.GetDurationInMs();
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.GetValue(t));
        t += 4.0f;
        if (t > duration) {
            t = 0.0f;
        }
    }
}
BENCHMARK(BM_SampleProfile)->ArgName("case")->Arg(Single)->Arg(Start)->Arg(End)->Arg(Cruise);

// One control cycle of a joint-space element: nine channels sampled.
void BM_SampleNineChannels(benchmark::State& state) {
    PathBasicCurve curves[9];
    for (int k = 0; k < 9; ++k) {
        curves[k] = MakeProfile(Single, 100.0f * static_cast<float>(k + 1));
        curves[k].PrepareAcceleration();
    }
    float const duration = curves[8].GetDurationInMs();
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
BENCHMARK(BM_SampleNineChannels);

} // namespace
