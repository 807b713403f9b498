// Cost of starting children and of the cached program lookup that every
// start makes.
#include "foundation/Subprocess.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FindProgramCached(benchmark::State& state) {
    subprocess::find_program("sh");
    for (auto _ : state) {
        benchmark::DoNotOptimize(subprocess::find_program("sh"));
    }
}
BENCHMARK(BM_FindProgramCached);

void BM_FindProgramUncached(benchmark::State& state) {
    for (auto _ : state) {
        subprocess::find_program_clear_cache();
        benchmark::DoNotOptimize(subprocess::find_program("sh"));
    }
}
BENCHMARK(BM_FindProgramUncached);

// Start, wait without limit, reap.
void BM_RunTrue(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(subprocess::run({"true"}).returncode);
    }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond);

// With piped output and a limit: two reader threads and the polling wait.
void BM_RunEchoCapturedWithLimit(benchmark::State& state) {
    subprocess::RunOptions options;
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    options.timeout = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(subprocess::run({"echo", "hello"}, options).cout);
    }
}
BENCHMARK(BM_RunEchoCapturedWithLimit)->Unit(benchmark::kMicrosecond);

} // namespace
