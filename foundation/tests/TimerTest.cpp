/*
 * Checks a periodic timer in two ways. One group of tests runs the real worker thread with short
 * periods: set m_Period and m_Precision, call Start, let WaitUntil watch an atomic counter raised
 * by the callback, call Stop, then examine the results. TimerStatisticsTest instead hands made-up
 * clock readings to CalculateCycleStatistics and needs no thread. Data a callback refers to is
 * declared before the timer, so it outlives the worker even when a failed ASSERT leaves the test
 * early and the timer's destruction has to stop it.
 */
#include "foundation/Timer.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;

constexpr int64_t Millisecond = 1'000'000; // ns

// Polls until the condition holds; the limit only guards against a hang.
bool WaitUntil(std::function<bool()> const& condition, std::chrono::seconds limit = 20s) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // limit.
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

void ExpectFilledStatistics(Timer::CycleStatistics const& stats) {
    EXPECT_GT(stats.frequency, 0.0F);
    EXPECT_GT(stats.minCycleTime, 0);
    // Not strict comparisons, since a perfectly even block makes all three values equal. A minimum
    // of 0 would mean that no block has been published.
    EXPECT_LE(stats.minCycleTime, stats.averageCycleTime);
    EXPECT_LE(stats.averageCycleTime, stats.maxCycleTime);
}

class TimerModeTest : public ::testing::TestWithParam<Timer::TimerPrecision> {};

TEST_P(TimerModeTest, RunsTheCallbackOncePerPeriodAndFillsStatistics) {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto timer = Timer::Create([&] {
        // The counter is above 0 only while a callback runs, so a non-zero value on entry means
        // that two callbacks overlap.
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        ++calls;
        inside.fetch_sub(1);
    });
    timer->m_Period = 1 * Millisecond;
    timer->m_Precision = GetParam();

    EXPECT_EQ(timer->GetCycleStatistics().frequency, 0.0F);
    timer->Start();
    // The first block is published at the 51st callback.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 60 && timer->m_Frequency > 0.0F; }));
    timer->Stop();

    EXPECT_GE(calls.load(), 60);
    EXPECT_FALSE(overlapped.load());
    ExpectFilledStatistics(timer->GetCycleStatistics());
    // After Stop no cycle can publish a new block between the two reads, so the single member and
    // the snapshot must agree.
    EXPECT_EQ(timer->m_MaxCycleTime.load(), timer->GetCycleStatistics().maxCycleTime);
}

INSTANTIATE_TEST_SUITE_P(TimerTest, TimerModeTest,
                         ::testing::Values(Timer::Default, Timer::Simulation, Timer::Normal, Timer::BusyWait,
                                           Timer::BusyWaitTimeSlot, static_cast<Timer::TimerPrecision>(7)),
                         [](auto const& info) {
                             // The text becomes part of the test name, which has to be unique in
                             // the suite. The value 7 lies outside the enumeration and tests that
                             // the timer still runs with it; its text "unknown" is replaced by a
                             // clearer name.
                             return std::string(Timer::TimerPrecisionToString(info.param)) == "unknown"
                                        ? std::string("OutOfRange")
                                        : std::string(Timer::TimerPrecisionToString(info.param));
                         });

TEST(TimerTest, PrecisionNames) {
    struct Case {
        int value;
        char const* text;
    };
    Case const cases[] = {{0, "Default"},          {1, "Simulation"}, {2, "Normal"},  {3, "BusyWait"},
                          {4, "BusyWaitTimeSlot"}, {5, "unknown"},    {-1, "unknown"}};
    for (auto const& c : cases) {
        EXPECT_EQ(Timer::TimerPrecisionToString(static_cast<Timer::TimerPrecision>(c.value)), c.text) << c.value;
    }
}

TEST(TimerTest, InitialValues) {
    auto timer = Timer::Create([] {});
    EXPECT_EQ(timer->m_Period.load(), 200 * Millisecond);
    EXPECT_EQ(timer->m_Precision.load(), Timer::Normal);
    auto const stats = timer->GetCycleStatistics();
    EXPECT_EQ(stats.frequency, 0.0F);
    EXPECT_EQ(stats.averageCycleTime, 0);
    EXPECT_EQ(stats.maxCycleTime, 0);
    EXPECT_EQ(stats.minCycleTime, 0);
    EXPECT_EQ(stats.overruns, 0U);
}

// Statistics fed with chosen clock readings, so the arithmetic is checked
// exactly and without waiting.
class TimerStatisticsTest : public ::testing::Test {
protected:
    // Feeds one call per interval, starting from the current reading.
    void Feed(std::vector<int64_t> const& intervals) {
        for (int64_t interval : intervals) {
            m_Now += interval;
            m_Timer->CalculateCycleStatistics(m_Now);
        }
    }
    void Begin() { m_Timer->CalculateCycleStatistics(m_Now); }

    std::shared_ptr<Timer> m_Timer = Timer::Create([] {});
    int64_t m_Now = 123'456'789'000;
};

TEST_F(TimerStatisticsTest, FirstBlockIsPublishedAtTheFiftyFirstCall) {
    // Begin supplies the first reading, which has no interval yet. With 49 intervals that makes 50
    // calls, one short of a full block, so the values below must still be zero.
    Begin();
    Feed(std::vector<int64_t>(49, 4 * Millisecond));
    auto stats = m_Timer->GetCycleStatistics();
    EXPECT_EQ(stats.frequency, 0.0F);
    EXPECT_EQ(stats.averageCycleTime, 0);
    EXPECT_EQ(stats.maxCycleTime, 0);
    EXPECT_EQ(stats.minCycleTime, 0);

    Feed({4 * Millisecond});
    stats = m_Timer->GetCycleStatistics();
    // A mean of 4 ms gives 1000 / 4 = 250 cycles per second.
    EXPECT_FLOAT_EQ(stats.frequency, 250.0F);
    EXPECT_EQ(stats.averageCycleTime, 4 * Millisecond);
    EXPECT_EQ(stats.maxCycleTime, 4 * Millisecond);
    EXPECT_EQ(stats.minCycleTime, 4 * Millisecond);
}

TEST_F(TimerStatisticsTest, LaterBlocksStartAtThePublishingCall) {
    Begin();
    // The 51st call ends the first block and is also the start of the second, so 50 more intervals
    // are enough and no further Begin is needed.
    Feed(std::vector<int64_t>(50, 4 * Millisecond));

    // Alternating 3 ms and 5 ms: the extremes belong to this block only.
    std::vector<int64_t> alternating;
    for (int i = 0; i < 25; ++i) {
        alternating.push_back(3 * Millisecond);
        alternating.push_back(5 * Millisecond);
    }
    // 25 pairs of 3 ms and 5 ms last 200 ms, which over 50 intervals is a mean of 4 ms and again
    // 250 Hz. Only the extremes tell this block from the first.
    Feed(alternating);
    auto stats = m_Timer->GetCycleStatistics();
    EXPECT_FLOAT_EQ(stats.frequency, 250.0F);
    EXPECT_EQ(stats.averageCycleTime, 4 * Millisecond);
    EXPECT_EQ(stats.maxCycleTime, 5 * Millisecond);
    EXPECT_EQ(stats.minCycleTime, 3 * Millisecond);

    // The frequency comes from the mean in whole microseconds; the average
    // keeps nanoseconds.
    Feed(std::vector<int64_t>(50, 4'000'999));
    stats = m_Timer->GetCycleStatistics();
    EXPECT_FLOAT_EQ(stats.frequency, 250.0F);
    EXPECT_EQ(stats.averageCycleTime, 4'000'999);
    EXPECT_EQ(stats.maxCycleTime, 4'000'999);
    EXPECT_EQ(stats.minCycleTime, 4'000'999);

    Feed(std::vector<int64_t>(50, 3'000'000));
    // A mean of 3000 microseconds gives about 333.33 Hz, a value that is not a whole number.
    EXPECT_FLOAT_EQ(m_Timer->m_Frequency.load(), static_cast<float>(1'000'000.0 / 3000.0));
}

TEST(TimerTest, StopIsIdempotentAndTheTimerRestarts) {
    std::atomic<int> calls{0};
    auto timer = Timer::Create([&] { ++calls; });
    timer->m_Period = 1 * Millisecond;

    timer->Stop(); // never started
    timer->Stop();

    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls >= 3; }));
    timer->Stop();
    int const afterStop = calls;
    timer->Stop();
    // Five periods long, enough for a worker that was still running to raise the counter.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), afterStop) << "no callback after Stop returned";

    timer->Start();
    // The counter is not reset by a restart, so progress is measured from the value at the stop.
    ASSERT_TRUE(WaitUntil([&] { return calls >= afterStop + 3; }));
    timer->Start(); // already running: ignored
    // One Stop has to be enough after two calls of Start; a second worker would otherwise be left
    // running.
    timer->Stop();
}

TEST(TimerTest, DestroyingARunningTimerStopsIt) {
    // The callback holds its own share of the counter, so the count of owners shows whether the
    // callback still exists: two while the timer lives, one after it is gone.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto timer = Timer::Create([calls] { ++*calls; });
    timer->m_Period = 1 * Millisecond;
    timer->m_Precision = Timer::BusyWait;
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return *calls >= 3; }));
    timer.reset();
    int const afterDestruction = *calls;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls->load(), afterDestruction);
    EXPECT_EQ(calls.use_count(), 1) << "the callback is destroyed with the timer";
}

class TimerOverrunTest : public ::testing::TestWithParam<Timer::TimerPrecision> {};

TEST_P(TimerOverrunTest, ALongCallbackIsCountedAsOverrunAndTheTimerRunsOn) {
    std::atomic<int> calls{0};
    auto timer = Timer::Create([&] {
        // Only the third cycle is long: 7 ms against a period of 2 ms runs past several due times.
        // Reaching 10 calls then shows that the timer recovered.
        if (++calls == 3) {
            std::this_thread::sleep_for(7ms);
        }
    });
    timer->m_Period = 2 * Millisecond;
    timer->m_Precision = GetParam();
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls >= 10; }));
    timer->Stop();
    EXPECT_GE(timer->GetCycleStatistics().overruns, 1U);
    EXPECT_GE(timer->m_Overruns.load(), 1U);
}

INSTANTIATE_TEST_SUITE_P(TimerTest, TimerOverrunTest,
                         ::testing::Values(Timer::Simulation, Timer::Normal, Timer::BusyWait, Timer::BusyWaitTimeSlot),
                         [](auto const& info) { return std::string(Timer::TimerPrecisionToString(info.param)); });

TEST(TimerTest, PeriodBelowAMicrosecondRunsInEveryMode) {
    for (auto precision : {Timer::Normal, Timer::BusyWait, Timer::BusyWaitTimeSlot}) {
        SCOPED_TRACE(Timer::TimerPrecisionToString(precision));
        std::atomic<int> calls{0};
        auto timer = Timer::Create([&] { ++calls; });
        // A period of 0 leaves nothing to wait for; each mode must still reach 100 callbacks and
        // obey Stop.
        timer->m_Period = 0;
        timer->m_Precision = precision;
        timer->Start();
        EXPECT_TRUE(WaitUntil([&] { return calls >= 100; }));
        timer->Stop();
    }
}

TEST(TimerTest, BusyWaitsLastAtLeastTheirTime) {
    waitMicrosBusy(0);
    waitMillisBusy(0);

    auto start = std::chrono::steady_clock::now();
    waitMicrosBusy(300);
    // Only the lower bound is checked, because the scheduler may suspend the thread and make a
    // wait longer by any amount.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300us);

    start = std::chrono::steady_clock::now();
    waitMillisBusy(2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);
}

// The kernel's policy of the calling thread (the C library's copy may be
// stale), without the reset-on-fork flag.
int PolicyOfThisThread() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

TEST(TimerConcurrency, RealTimePriorityGoesToTheWorkerThreadOnly) {
    // Whether this process may use the FIFO policy at all (root in CI, often
    // refused elsewhere); a refusal must not stop the timer.
    bool fifoAllowed = false;
    // The attempt is made in a thread of its own, so that a granted FIFO policy ends with that
    // thread and does not change the caller's policy recorded below.
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        fifoAllowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();

    int const callerPolicy = PolicyOfThisThread();
    std::atomic<int> calls{0};
    std::atomic<int> workerPolicy{-1};
    std::atomic<int> childPolicy{-1};
    auto timer = Timer::Create([&] {
        if (++calls == 10) {
            workerPolicy = PolicyOfThisThread();
            // Background work the cycle starts (a planner, a hardware worker)
            // runs at the normal policy, never beside the cycle at its own.
            std::thread child([&] { childPolicy = PolicyOfThisThread(); });
            child.join();
        }
    });
    timer->m_Period = 1 * Millisecond;
    timer->Start();
    EXPECT_EQ(PolicyOfThisThread(), callerPolicy);
    ASSERT_TRUE(WaitUntil([&] { return calls >= 10; }));
    // The counter reaches 10 before the callback has stored the two policies. Stop waits for the
    // running callback, so both values are in place for the checks that follow.
    timer->Stop();

    EXPECT_EQ(workerPolicy.load(), fifoAllowed ? SCHED_FIFO : callerPolicy);
    EXPECT_EQ(childPolicy.load(), callerPolicy) << "a thread started by the cycle inherits its real-time policy";
    // A new thread takes over the policy of the thread that creates it, so this also shows that
    // the test thread itself was left unchanged.
    std::thread later([&] { EXPECT_EQ(PolicyOfThisThread(), callerPolicy) << "threads made later inherit nothing"; });
    later.join();
}

// The processor time of the calling thread, ns.
int64_t ThreadCpuTime() {
    timespec now{};
    // This clock counts the calling thread only, so the function has to be called from inside the
    // callback to measure the worker.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The worker runs at the real-time policy where allowed: a wait that polled
// the clock for the whole period would keep every ordinary thread off its
// core, and the kernel's real-time throttling would stop the cycle for 50 ms
// of every second. Each polling mode sleeps most of its wait: the worker's
// processor time over 20 cycles of 10 ms with a callback that does nothing
// is a small part of the time they took.
TEST(TimerConcurrency, APollingWaitLeavesTheProcessorToOtherThreads) {
    for (Timer::TimerPrecision const precision :
         {Timer::Default, Timer::Normal, Timer::BusyWait, Timer::BusyWaitTimeSlot}) {
        SCOPED_TRACE(Timer::TimerPrecisionToString(precision));
        std::atomic<int> calls{0};
        std::atomic<int64_t> cpuStart{0};
        std::atomic<int64_t> cpuEnd{0};
        std::atomic<int64_t> wallStart{0};
        std::atomic<int64_t> wallEnd{0};
        auto const wall = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        auto timer = Timer::Create([&] {
            int const call = ++calls;
            // Measuring from call 5 to call 25 covers 20 whole periods, about 200 ms, and leaves
            // out the first cycles after the start.
            if (call == 5) {
                cpuStart = ThreadCpuTime();
                wallStart = wall();
            } else if (call == 25) {
                cpuEnd = ThreadCpuTime();
                wallEnd = wall();
            }
        });
        timer->m_Period = 10 * Millisecond;
        timer->m_Precision = precision;
        timer->Start();
        ASSERT_TRUE(WaitUntil([&] { return calls >= 25; }));
        timer->Stop();
        // The share of processor time in the elapsed time: 10 ms of work in 200 ms would be 0.05,
        // and the limit of 0.25 corresponds to 50 ms. Stop has returned before this line, so the
        // end values stored by call 25 are complete.
        double const busy = static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(wallEnd - wallStart);
        EXPECT_LT(busy, 0.25) << "the timer thread was busy " << busy * 100.0 << " % of its waits";
    }
}

TEST(TimerConcurrency, StopFromSeveralThreadsAtOnce) {
    std::atomic<int> calls{0};
    auto timer = Timer::Create([&] { ++calls; });
    timer->m_Period = 1 * Millisecond;
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls >= 3; }));

    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) {
        // Each of the concurrent calls has to return, and once all are joined the worker must have
        // ended.
        stoppers.emplace_back([&] { timer->Stop(); });
    }
    for (auto& t : stoppers) {
        t.join();
    }
    int const afterStop = calls;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), afterStop);
}

TEST(TimerConcurrency, StartAndStopRacingFromSeveralThreadsEndStopped) {
    std::atomic<int> calls{0};
    auto timer = Timer::Create([&] { ++calls; });
    timer->m_Period = 1 * Millisecond;
    timer->m_Precision = Timer::Simulation;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                // Every thread follows its Start with a Stop, so whichever Start comes last
                // overall still has a Stop after it. That is why the timer must be stopped at the
                // end in any interleaving.
                timer->Start();
                timer->Stop();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    int const afterStop = calls;
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), afterStop);
}

TEST(TimerConcurrency, StopFromTheCallbackEndsAfterThatCycle) {
    std::atomic<int> calls{0};
    // The callback is created before the timer exists, so it reaches it through a pointer filled
    // in before Start. A shared_ptr captured by the callback would keep the timer alive through
    // itself.
    Timer* self = nullptr;
    auto timer = Timer::Create([&] {
        if (++calls == 5) {
            self->Stop();
        }
    });
    self = timer.get();
    timer->m_Period = 1 * Millisecond;
    timer->Start();
    ASSERT_TRUE(WaitUntil([&] { return calls >= 5; }));
    timer->Stop(); // joins the ended loop
    // Exactly 5: the cycle that called Stop is the last one, although the worker could not join
    // itself at that point.
    EXPECT_EQ(calls.load(), 5);

    // A timer stopped from inside can be started again.
    timer->Start();
    // The count goes on from 5, so the callback's own stop condition is not met again.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 8; }));
    timer->Stop();
}

TEST(TimerConcurrency, StatisticsAndSettingsAreSharedWithoutTearing) {
    std::atomic<int> calls{0};
    auto timer = Timer::Create([&] { ++calls; });
    timer->m_Period = 1 * Millisecond;
    timer->m_Precision = Timer::BusyWait;
    timer->Start();

    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::thread reader([&] {
        while (!done) {
            // The order of minimum, average and maximum is checked within one snapshot. Values
            // read one by one could come from different blocks, so the single reads below are not
            // compared.
            auto const stats = timer->GetCycleStatistics();
            bool const published = stats.frequency > 0.0F;
            if (published && !(stats.minCycleTime <= stats.averageCycleTime &&
                               stats.averageCycleTime <= stats.maxCycleTime && stats.minCycleTime > 0)) {
                ++inconsistent;
            }
            // Direct reads of single members, as the status reports do.
            (void)timer->m_MaxCycleTime.load();
            (void)timer->m_MinCycleTime.load();
            (void)timer->m_Frequency.load();
        }
    });

    // The owner changes period and precision while the timer runs.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 60; }));
    timer->m_Precision = Timer::Normal;
    timer->m_Period = 2 * Millisecond;
    // Blocks end at calls 51, 101 and 151, so waiting for 170 also takes in statistics published
    // after the settings changed.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 170; }));
    // Has to come before join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    timer->Stop();

    EXPECT_EQ(inconsistent.load(), 0);
    ExpectFilledStatistics(timer->GetCycleStatistics());
}

} // namespace
} // namespace Tarvik
