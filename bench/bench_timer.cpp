// Wake-up jitter of the control-cycle timer in each precision mode, and the
// overshoot of the busy waits. Counters are in microseconds.
#include "foundation/Timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t PeriodNs = 1'000'000; // 1 ms
constexpr int Cycles = 300;

// Each run collects 300 callback start times and judges the 299 intervals between them against the
// period, so the time to the first tick doesn't count.
void BM_TimerJitter(benchmark::State& state) {
    auto const precision = static_cast<Tarvik::Timer::TimerPrecision>(state.range(0));
    double sumDeviation = 0.0;
    double worstDeviation = 0.0;
    double meanInterval = 0.0;
    for (auto _ : state) {
        std::vector<int64_t> starts;
        // Reserved up front so that push_back does not allocate inside the callback being timed.
        starts.reserve(Cycles);
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        auto timer = Tarvik::Timer::Create([&] {
            // Ticks that arrive between the last sample and Stop fall through here, so the vector
            // stays at 300 entries while the main thread evaluates it.
            if (starts.size() < Cycles) {
                starts.push_back(Clock::now().time_since_epoch().count());
                if (starts.size() == Cycles) {
                    // Setting the flag under the mutex keeps the waiter from missing the
                    // notification between its check and its sleep.
                    std::lock_guard<std::mutex> lock(mutex);
                    finished = true;
                    done.notify_one();
                }
            }
        });
        timer->m_Period = PeriodNs;
        timer->m_Precision = precision;
        timer->Start();
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return finished; });
        }
        timer->Stop();

        // Reset in each iteration, so the counters describe the last one; the registration asks
        // for a single iteration.
        sumDeviation = 0.0;
        worstDeviation = 0.0;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            // Raw clock ticks are compared with PeriodNs, so the steady clock has to count in
            // nanoseconds. An interval of 1,050,000 ns deviates by 50,000 ns, as does one of
            // 950,000 ns.
            double const deviation = std::abs(static_cast<double>(starts[i] - starts[i - 1] - PeriodNs));
            sumDeviation += deviation;
            worstDeviation = std::max(worstDeviation, deviation);
        }
        // The inner start times cancel out, so this shows drift of the period, while the
        // deviations above show jitter.
        meanInterval = static_cast<double>(starts.back() - starts.front()) / (Cycles - 1);
    }
    state.counters["mean_interval_us"] = meanInterval / 1000.0;
    state.counters["mean_jitter_us"] = sumDeviation / (Cycles - 1) / 1000.0;
    state.counters["max_jitter_us"] = worstDeviation / 1000.0;
}
BENCHMARK(BM_TimerJitter)
    ->ArgName("precision")
    ->Arg(Tarvik::Timer::Simulation)
    ->Arg(Tarvik::Timer::Normal)
    ->Arg(Tarvik::Timer::BusyWait)
    ->Arg(Tarvik::Timer::BusyWaitTimeSlot)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WaitMicrosBusyOvershoot(benchmark::State& state) {
    auto const micros = static_cast<uint32_t>(state.range(0));
    double overshoot = 0.0;
    for (auto _ : state) {
        auto const start = Clock::now();
        Tarvik::waitMicrosBusy(micros);
        // The cost of reading the clock is included; the 0 µs case shows roughly that overhead
        // plus the call itself.
        overshoot += std::chrono::duration<double, std::micro>(Clock::now() - start).count() - micros;
    }
    state.counters["overshoot_us"] = benchmark::Counter(overshoot, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaitMicrosBusyOvershoot)->Arg(0)->Arg(10)->Arg(100);

} // namespace
