#pragma once
// The periodic timer that clocks the control cycle, and the busy waits that
// space CAN frames.
//
// A timer runs its callback on a thread of its own, once per period, and keeps
// statistics of the real cycle intervals in blocks of 50 cycles. Every member
// that the owner or a status reader touches while the worker runs is atomic, so
// single values never tear (64-bit values on the 32-bit board included);
// `GetCycleStatistics` answers the four statistics of one and the same block.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace Tarvik {

class Timer {
public:
    enum TimerPrecision : int32_t {
        Default = 0,    // waits as Normal; the owner normally replaces it before Start
        Simulation = 1, // sleeps until the deadline
        // The polling modes sleep until 0.3 ms before the deadline, then:
        Normal = 2,           // poll the clock, yielding the processor between polls
        BusyWait = 3,         // poll the clock without yielding
        BusyWaitTimeSlot = 4, // poll without yielding until the next multiple of the period
    };

    // One consistent set of the statistics of the last completed block.
    struct CycleStatistics {
        float frequency{0.0F};       // Hz
        int64_t averageCycleTime{0}; // ns
        int64_t maxCycleTime{0};     // ns
        int64_t minCycleTime{0};     // ns
        // Cycles since construction whose callback outlasted the period, or
        // that started more than one period after their deadline (a stalled
        // thread, a machine under load).
        uint64_t overruns{0};
        int64_t longestStartInterval{0}; // ns since construction, between two cycle starts
    };

    static constexpr int32_t CyclesPerBlock = 50;

    // A timer that is not started yet.
    static std::shared_ptr<Timer> Create(std::function<void()> callback);

    static std::string_view TimerPrecisionToString(TimerPrecision precision);

    virtual ~Timer();
    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

    // Starts the worker thread; the owner sets period and precision first.
    virtual void Start() = 0;
    // Ends and joins the worker thread. Safe to call on a timer that never
    // started, more than once and from any thread.
    virtual void Stop() = 0;

    // Called by the worker after every callback.
    void CalculateCycleStatistics();
    // The same with the steady-clock reading given by the caller (ns); lets a
    // test feed intervals without waiting for them.
    void CalculateCycleStatistics(int64_t now);

    CycleStatistics GetCycleStatistics() const;

    std::function<void()> m_Callback;
    std::atomic<int64_t> m_Period{200'000'000}; // ns; read afresh at every cycle
    std::atomic<TimerPrecision> m_Precision{Normal};
    std::atomic<float> m_Frequency{0.0F};       // Hz, last completed block
    std::atomic<int64_t> m_AverageCycleTime{0}; // ns, last completed block
    std::atomic<int64_t> m_MaxCycleTime{0};     // ns, last completed block
    std::atomic<int64_t> m_MinCycleTime{0};     // ns, last completed block
    std::atomic<uint64_t> m_Overruns{0};        // cycles that overran or started more than a period late
    std::atomic<int64_t> m_LongestStartInterval{0}; // ns, the longest time between two cycle starts

protected:
    explicit Timer(std::function<void()> callback);

private:
    // Worker-only state of the block being measured.
    bool m_MeasurementStarted{false};
    int64_t m_PreviousCycle{0}; // ns, steady clock
    int64_t m_BlockStart{0};    // ns, steady clock
    int64_t m_BlockMax{0};      // ns
    int64_t m_BlockMin{0};      // ns
    int32_t m_BlockCount{0};

    // Even while the published statistics are consistent, odd while the
    // worker rewrites them.
    std::atomic<uint32_t> m_StatisticsSequence{0};
};

class TimerLinux : public Timer {
public:
    explicit TimerLinux(std::function<void()> callback);
    ~TimerLinux() override;

    void Start() override;
    void Stop() override;

private:
    void Loop(std::promise<bool> prioritySet);

    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_ThreadMutex; // serialises Start and Stop of different callers
};

// Gives the calling thread the scheduling of the control cycle: the real-time
// FIFO policy at priority 1, which the threads it creates do not inherit.
// The timer's worker takes it, and so do the threads that read the bus for
// the cycle, so that a machine busy with other work delays neither the cycle
// nor the replies it evaluates. False when the system refuses it (the
// process lacks the privilege): the thread keeps its ordinary policy.
bool TakeCyclePriority();

// Spin on the steady clock, neither sleeping nor yielding, until at least the
// given time has passed since the call.
void waitMillisBusy(uint32_t milliseconds);
void waitMicrosBusy(uint32_t microseconds);

} // namespace Tarvik
