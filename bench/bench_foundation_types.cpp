// Cost per call of the value-type operations that run in every control cycle.

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"

#include "foundation/tests/TestHardwareState.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using DataTypes::Matrix44;
using DataTypes::RobotState;

// The translation is derived from x alone: 100 gives (100, -200, 50).
Matrix44 SamplePose(float x, double a, double b, double c) {
    Matrix44 m = Matrix44::CreateRotation(a, b, c);
    m.SetTranslation(x, -2.0f * x, 0.5f * x);
    return m;
}

void BM_Matrix44Product(benchmark::State& state) {
    Matrix44 a = SamplePose(100, 10, 20, 30);
    Matrix44 const b = SamplePose(-50, -40, 15, 170);
    for (auto _ : state) {
        // The operand is passed as a non-const object, so the compiler must assume that it changed
        // and cannot move the product out of the loop or fold it to a constant.
        benchmark::DoNotOptimize(a);
        Matrix44 r = a * b;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Matrix44Product);

void BM_Matrix44TransformPoint(benchmark::State& state) {
    Matrix44 m = SamplePose(100, 10, 20, 30);
    DataTypes::Vector3 p(1, 2, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        // Matrix and point are both made opaque; otherwise part of the product could be computed
        // ahead of the loop.
        benchmark::DoNotOptimize(p);
        DataTypes::Vector3 r = m * p;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Matrix44TransformPoint);

void BM_Matrix44Inverse(benchmark::State& state) {
    Matrix44 m = SamplePose(100, 10, 20, 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        // Inverts the same matrix in each pass, so rounding errors do not build up over the
        // iterations.
        Matrix44 r = m.Inverse();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Matrix44Inverse);

void BM_Matrix44GetABCDeg(benchmark::State& state) {
    Matrix44 m = SamplePose(100, 10, 20, 30);
    float a = 0;
    float b = 0;
    float c = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m);
        m.GetABCDeg(&a, &b, &c);
        // The three angles are kept separately, so that the work for none of them can be dropped
        // as unused.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Matrix44GetABCDeg);

// Argument: number of module states in the record (each copy clones them all).
void BM_RobotStateCopy(benchmark::State& state) {
    using Tarvik::Hardware::Status::Test::MakeState;
    RobotState source;
    source.SetABC(10, 20, 30);
    source.hardwareStateText = "NoError";
    auto const modules = state.range(0);
    for (int64_t i = 0; i < modules; ++i) {
        auto entry = MakeState(static_cast<uint64_t>(i));
        // Fills the lists in order: 12 entries become six robot axes, three external axes and
        // three IO modules, 4 become robot axes alone, and 0 leaves the lists empty and shows the
        // cost of the bare record.
        if (i < 6) {
            source.moduleStates.robotAxes.push_back(entry);
        } else if (i < 9) {
            source.moduleStates.externalAxes.push_back(entry);
        } else {
            source.moduleStates.ioModules.push_back(entry);
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        // The copy is destroyed at the end of the pass, so the time includes releasing the cloned
        // states as well as making them.
        RobotState copy(source);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
    }
    // sizeof covers the fixed part of the record; what the lists hold on the heap is not in this
    // number.
    state.SetLabel(std::to_string(sizeof(RobotState)) + " bytes + module states");
}
BENCHMARK(BM_RobotStateCopy)->Arg(0)->Arg(4)->Arg(12);

} // namespace
