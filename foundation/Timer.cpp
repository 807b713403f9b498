#include "foundation/Timer.h"

#include "foundation/Log.h"
#include "foundation/MemoryLock.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace Tarvik {

namespace {

// The steady clock in nanoseconds; on Linux it is CLOCK_MONOTONIC, which the
// absolute sleep below relies on.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps until an absolute reading of the steady clock. A signal does not
// shorten the sleep: it is resumed towards the same deadline. Any other
// failure ends the sleep early and the cycle runs.
void SleepUntil(int64_t deadline) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    until.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// How long before its deadline a polling cycle stops sleeping and polls the
// clock: more than a real-time thread's wake-up takes.
constexpr int64_t PollWindow = 300'000; // ns

// The stack the control cycle may use.
constexpr std::size_t CycleStackBytes = 512 * 1024;

bool YieldsWhilePolling(Timer::TimerPrecision precision) {
    return precision != Timer::BusyWait && precision != Timer::BusyWaitTimeSlot;
}

void SpinFor(int64_t wait) {
    auto const start = std::chrono::steady_clock::now();
    if (wait <= 0) {
        return;
    }
    while (std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() <
           wait) {
    }
}

// The timer whose loop runs on this thread, so that Stop and Start called from
// inside the callback neither join nor wait for their own thread.
thread_local TimerLinux const* t_RunningTimer = nullptr;

} // namespace

std::shared_ptr<Timer> Timer::Create(std::function<void()> callback) {
    return std::make_shared<TimerLinux>(std::move(callback));
}

std::string_view Timer::TimerPrecisionToString(TimerPrecision precision) {
    switch (precision) {
    case Default:
        return "Default";
    case Simulation:
        return "Simulation";
    case Normal:
        return "Normal";
    case BusyWait:
        return "BusyWait";
    case BusyWaitTimeSlot:
        return "BusyWaitTimeSlot";
    }
    return "unknown";
}

Timer::Timer(std::function<void()> callback) : m_Callback(std::move(callback)) {}

Timer::~Timer() = default;

void Timer::CalculateCycleStatistics() { CalculateCycleStatistics(Now()); }

void Timer::CalculateCycleStatistics(int64_t now) {
    if (!m_MeasurementStarted) {
        // The first call only marks the beginning; it measures no interval.
        m_MeasurementStarted = true;
        m_PreviousCycle = now;
        m_BlockStart = now;
        m_BlockMax = 0;
        m_BlockMin = std::numeric_limits<int64_t>::max();
        return;
    }

    int64_t const interval = now - m_PreviousCycle;
    m_PreviousCycle = now;
    if (interval > m_BlockMax) {
        m_BlockMax = interval;
    }
    if (interval < m_BlockMin) {
        m_BlockMin = interval;
    }

    ++m_BlockCount;
    if (m_BlockCount < CyclesPerBlock) {
        return;
    }

    int64_t const elapsed = now - m_BlockStart;
    int64_t const meanMicros = elapsed / (CyclesPerBlock * 1000);

    // Published like a sequence lock: the count is odd while the values change,
    // and each value is stored with release so that a reader that sees a new
    // value also sees the odd count afterwards.
    uint32_t const sequence = m_StatisticsSequence.load(std::memory_order_relaxed);
    m_StatisticsSequence.store(sequence + 1, std::memory_order_relaxed);
    m_AverageCycleTime.store(elapsed / CyclesPerBlock, std::memory_order_release);
    m_Frequency.store(static_cast<float>(1'000'000.0 / static_cast<double>(meanMicros)), std::memory_order_release);
    m_MaxCycleTime.store(m_BlockMax, std::memory_order_release);
    m_MinCycleTime.store(m_BlockMin, std::memory_order_release);
    m_StatisticsSequence.store(sequence + 2, std::memory_order_release);

    m_BlockStart = now;
    m_BlockCount = 0;
    m_BlockMax = 0;
    m_BlockMin = std::numeric_limits<int64_t>::max();
}

Timer::CycleStatistics Timer::GetCycleStatistics() const {
    CycleStatistics result;
    for (;;) {
        uint32_t const before = m_StatisticsSequence.load(std::memory_order_acquire);
        if ((before & 1U) != 0) {
            std::this_thread::yield();
            continue;
        }
        result.averageCycleTime = m_AverageCycleTime.load(std::memory_order_acquire);
        result.frequency = m_Frequency.load(std::memory_order_acquire);
        result.maxCycleTime = m_MaxCycleTime.load(std::memory_order_acquire);
        result.minCycleTime = m_MinCycleTime.load(std::memory_order_acquire);
        if (m_StatisticsSequence.load(std::memory_order_relaxed) == before) {
            break;
        }
    }
    result.overruns = m_Overruns.load(std::memory_order_relaxed);
    result.longestStartInterval = m_LongestStartInterval.load(std::memory_order_relaxed);
    return result;
}

TimerLinux::TimerLinux(std::function<void()> callback) : Timer(std::move(callback)) {}

TimerLinux::~TimerLinux() { Stop(); }

void TimerLinux::Start() {
    if (t_RunningTimer == this) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Timer: Start requested from its own callback, ignored");
        return;
    }
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    if (m_Thread.joinable()) {
        if (!m_Stop.load(std::memory_order_acquire)) {
            Log::instance()->addInternal(Logging::LogLevel::WARN, "Timer: Start requested but already running");
            return;
        }
        // Stopped from its own callback: the loop is ending, collect it.
        m_Thread.join();
    }

    Log::instance()->addInternal(Logging::LogLevel::INFO, "Starting timer with precision mode \"%s\"",
                                 TimerPrecisionToString(m_Precision.load()));
    m_Stop.store(false, std::memory_order_release);
    // The control cycle itself gets the real-time policy; the thread that
    // called Start (and every thread it creates later) keeps its own. The
    // worker sets it on itself and reports back before it starts timing.
    std::promise<bool> priority;
    std::future<bool> prioritySet = priority.get_future();
    m_Thread = std::thread(&TimerLinux::Loop, this, std::move(priority));
    if (prioritySet.get()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Real time priority set");
    } else {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Could not set real time priority");
    }
}

void TimerLinux::Stop() {
    if (t_RunningTimer == this) {
        // Called from the callback: the loop ends after this cycle and a
        // later Stop, Start or the destructor joins it.
        m_Stop.store(true, std::memory_order_release);
        return;
    }
    // The flag is set under the lock so that a Start on another thread
    // cannot clear it between here and the join.
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    m_Stop.store(true, std::memory_order_release);
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

bool TakeCyclePriority() {
    // The real-time policy is reset in every thread this one creates: work
    // the cycle hands to a thread of its own (path planning, hardware
    // commands) must not compete with the cycle at the cycle's priority.
    sched_param param{};
    param.sched_priority = 1;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

void TimerLinux::Loop(std::promise<bool> prioritySet) {
    t_RunningTimer = this;
    prioritySet.set_value(TakeCyclePriority());
    // The cycle's stack is touched once here: in a locked process it never
    // takes a page fault there.
    PrefaultStack(CycleStackBytes);

    // The start of the previous cycle: the first callback comes one period
    // after the thread starts (at the first slot boundary in BusyWaitTimeSlot).
    int64_t previousStart = Now();
    bool firstCycle = true;

    while (!m_Stop.load(std::memory_order_acquire)) {
        int64_t const now = Now();
        TimerPrecision const precision = m_Precision.load(std::memory_order_relaxed);
        int64_t const period = m_Period.load(std::memory_order_relaxed);

        int64_t deadline = 0;
        bool overrun = false;
        if (precision == BusyWaitTimeSlot) {
            // The next instant whose microsecond count is a whole multiple of
            // the period's. It always lies ahead, so a late cycle skips to the
            // following boundary instead of running at once. A period below one
            // microsecond would divide by zero; it aligns to microseconds.
            int64_t const nowMicros = now / 1000;
            int64_t periodMicros = period / 1000;
            if (periodMicros < 1) {
                periodMicros = 1;
            }
            deadline = now + period - (nowMicros % periodMicros) * 1000;
            overrun = !firstCycle && nowMicros / periodMicros != (previousStart / 1000) / periodMicros;
        } else {
            // Measured from the end of the previous wait, not from the previous
            // deadline: lateness is never made up, and after an overrun the
            // next cycle starts at once and the schedule continues from there.
            deadline = previousStart + period;
            overrun = now >= deadline;
        }
        int64_t start = now;
        if (precision == Simulation) {
            if (Now() < deadline) {
                SleepUntil(deadline);
            }
            start = Now();
        } else if (now < deadline) {
            // The thread runs at the real-time policy: polling for the whole
            // period would keep every ordinary thread off its core, and the
            // kernel's real-time throttling (by default 50 ms of every
            // second) would then stop the cycle itself. It sleeps until
            // shortly before the deadline and polls only the rest.
            if (deadline - now > PollWindow) {
                SleepUntil(deadline - PollWindow);
            }
            do {
                if (YieldsWhilePolling(m_Precision.load(std::memory_order_relaxed))) {
                    sched_yield();
                }
                start = Now();
            } while (start < deadline);
        }
        if (!firstCycle) {
            // A cycle that starts more than one period after its deadline
            // (the thread was held off while it waited) counts as an overrun
            // too: a cycle whose callback overran is counted once.
            overrun = overrun || start - deadline > period;
            int64_t const interval = start - previousStart;
            if (interval > m_LongestStartInterval.load(std::memory_order_relaxed)) {
                m_LongestStartInterval.store(interval, std::memory_order_relaxed);
            }
        }
        if (overrun) {
            m_Overruns.fetch_add(1, std::memory_order_relaxed);
        }
        previousStart = start;
        firstCycle = false;

        m_Callback();
        CalculateCycleStatistics();
    }

    Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Stopping the timing loop...");
    t_RunningTimer = nullptr;
}

void waitMillisBusy(uint32_t milliseconds) { SpinFor(static_cast<int64_t>(milliseconds) * 1'000'000); }

void waitMicrosBusy(uint32_t microseconds) { SpinFor(static_cast<int64_t>(microseconds) * 1'000); }

} // namespace Tarvik
