#pragma once
// Requests for the control cycle. The control cycle is the only writer of the
// robot master's working state; what other threads want done to it (a client
// command, an operator code, the stop sequence) they hand over as a request,
// which the cycle runs at one fixed point of its tick.
//
// A thread that does cycle work itself runs a request at once: the cycle
// thread inside its tick, and, while no timer drives the cycle (start-up, the
// end, tests that tick by hand), whichever thread holds the cycle lock — a
// tick by hand holds it for the whole tick, a request for its own run.
//
// The hand-over is a fixed ring of slots: taking and running a request
// allocates nothing, and a request's captures live in its slot.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace Tarvik {

// A callable whose captures are stored in place.
class CycleJob {
public:
    static constexpr std::size_t Capacity = 96; // bytes of captures

    CycleJob() = default;
    template <typename Function, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Function>, CycleJob>>>
    CycleJob(Function&& function) { // NOLINT: converts from any callable
        using Stored = std::decay_t<Function>;
        static_assert(sizeof(Stored) <= Capacity, "the request captures too much");
        static_assert(alignof(Stored) <= alignof(std::max_align_t), "the request's captures are over-aligned");
        static_assert(std::is_nothrow_move_constructible_v<Stored>, "the request must move without throwing");
        new (m_Storage) Stored(std::forward<Function>(function));
        m_Invoke = [](void* stored) { (*static_cast<Stored*>(stored))(); };
        m_Relocate = [](void* from, void* to) {
            if (to != nullptr) {
                new (to) Stored(std::move(*static_cast<Stored*>(from)));
            }
            static_cast<Stored*>(from)->~Stored();
        };
    }
    CycleJob(CycleJob&& other) noexcept { TakeFrom(other); }
    CycleJob& operator=(CycleJob&& other) noexcept {
        if (this != &other) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }
    CycleJob(CycleJob const&) = delete;
    CycleJob& operator=(CycleJob const&) = delete;
    ~CycleJob() { Reset(); }

    explicit operator bool() const { return m_Invoke != nullptr; }
    void operator()() { m_Invoke(m_Storage); }
    void Reset() {
        if (m_Relocate != nullptr) {
            m_Relocate(m_Storage, nullptr);
        }
        m_Invoke = nullptr;
        m_Relocate = nullptr;
    }

private:
    void TakeFrom(CycleJob& other) {
        if (other.m_Relocate != nullptr) {
            other.m_Relocate(other.m_Storage, m_Storage);
        }
        m_Invoke = other.m_Invoke;
        m_Relocate = other.m_Relocate;
        other.m_Invoke = nullptr;
        other.m_Relocate = nullptr;
    }

    alignas(std::max_align_t) unsigned char m_Storage[Capacity];
    void (*m_Invoke)(void*){nullptr};
    void (*m_Relocate)(void* from, void* to){nullptr};
};

class CycleRequests {
public:
    static constexpr std::size_t QueueLength = 64;

    // What became of a request.
    enum class Outcome {
        Done,    // it ran (and, when waited for, its tick was published)
        Queued,  // handed to the cycle, not waited for
        Refused, // the hand-over was full: it did not run
    };

    CycleRequests() = default;
    CycleRequests(CycleRequests const&) = delete;
    CycleRequests& operator=(CycleRequests const&) = delete;

    // Runs `job` as cycle work and returns once it ran and the tick it ran in
    // was published (see TickEnded). Refused when the hand-over is full.
    Outcome Run(CycleJob job);
    // As Run, but returns once the job is handed over.
    Outcome Post(CycleJob job);

    // True on a thread that does cycle work now: it may write the working state.
    bool OnCycle() const;
    // True while the timer drives the cycle.
    bool TimerDriven();
    // The requests handed over that no tick has taken yet: the next tick
    // takes them all.
    std::size_t Waiting();

    // A tick's begin and end, on the thread that ticks. A tick while no timer
    // drives the cycle holds the cycle lock from TickBegins to TickEnds.
    // TickBegins runs the requests handed over so far; TickEnds, after the
    // tick's state was published, lets their waiters go.
    void TickBegins();
    void TickEnds();

    // The timer starts driving the cycle: requests are handed over from now
    // on. Waits for cycle work on other threads to end.
    void CycleStarts();
    // The timer no longer drives the cycle (its thread has ended): requests
    // still handed over run here, and later ones run on their callers.
    void CycleStopped();

private:
    struct Slot {
        CycleJob job;
        bool* done{nullptr}; // the waiter's flag, or nullptr
    };

    Outcome Submit(CycleJob job, bool wait);
    // Runs the queued requests on the calling thread, which does cycle work.
    void RunQueued(bool waitersGoNow);

    // Held by a thread that does cycle work while no timer drives the cycle.
    std::recursive_mutex m_CycleLock;
    std::atomic<int> m_InlineWaiting{0}; // callers waiting for the cycle lock
    // Guards everything below.
    std::mutex m_Mutex;
    std::condition_variable m_Finished;
    bool m_TimerDriven{false};
    std::array<Slot, QueueLength> m_Slots{};
    std::size_t m_Head{0}; // next slot to run
    std::size_t m_Count{0};
    // Flags of the requests run in the current tick, set when it ends.
    std::array<bool*, QueueLength> m_RanThisTick{};
    std::size_t m_RanCount{0};
    // Of the ticking thread, between TickBegins and TickEnds.
    bool m_TickHoldsLock{false};
    CycleRequests const* m_PreviousOwner{nullptr};
};

} // namespace Tarvik
