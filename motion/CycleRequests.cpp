#include "motion/CycleRequests.h"

#include "foundation/Log.h"

#include <exception>
#include <string>
#include <thread>

namespace Tarvik {

namespace {

// The requests whose cycle work the calling thread does now.
thread_local CycleRequests const* t_CycleOwner = nullptr;

class OwnerScope {
public:
    explicit OwnerScope(CycleRequests const* owner) : m_Previous(t_CycleOwner) { t_CycleOwner = owner; }
    ~OwnerScope() { t_CycleOwner = m_Previous; }
    OwnerScope(OwnerScope const&) = delete;
    OwnerScope& operator=(OwnerScope const&) = delete;

private:
    CycleRequests const* m_Previous;
};

void RunGuarded(CycleJob& job) {
    try {
        job();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: A request of the control cycle failed: %s",
                                     std::string(e.what()));
    } catch (...) {
        Log::addError("RobotMaster: A request of the control cycle failed");
    }
}

} // namespace

bool CycleRequests::OnCycle() const { return t_CycleOwner == this; }

bool CycleRequests::TimerDriven() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TimerDriven;
}

std::size_t CycleRequests::Waiting() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Count;
}

CycleRequests::Outcome CycleRequests::Run(CycleJob job) { return Submit(std::move(job), true); }

CycleRequests::Outcome CycleRequests::Post(CycleJob job) { return Submit(std::move(job), false); }

CycleRequests::Outcome CycleRequests::Submit(CycleJob job, bool wait) {
    if (OnCycle()) {
        RunGuarded(job);
        return Outcome::Done;
    }
    for (;;) {
        bool ranOnCycle = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_TimerDriven) {
                if (m_Count == QueueLength) {
                    return Outcome::Refused;
                }
                bool done = false;
                Slot& slot = m_Slots[(m_Head + m_Count) % QueueLength];
                slot.job = std::move(job);
                slot.done = wait ? &done : nullptr;
                ++m_Count;
                if (!wait) {
                    return Outcome::Queued;
                }
                m_Finished.wait(lock, [&done] { return done; });
                ranOnCycle = true;
            }
        }
        if (ranOnCycle) {
            // What the cycle logged while it did the work reaches the log
            // before the caller goes on (the cycle only keeps its lines).
            Log::instance()->Flush();
            return Outcome::Done;
        }
        // No timer drives the cycle: the work is done here, under the cycle
        // lock, unless the timer started while the lock was awaited. A tick
        // by hand lets a waiting caller go first (see TickBegins).
        ++m_InlineWaiting;
        std::unique_lock<std::recursive_mutex> cycle(m_CycleLock);
        --m_InlineWaiting;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_TimerDriven) {
                continue;
            }
        }
        OwnerScope owner(this);
        RunGuarded(job);
        return Outcome::Done;
    }
}

void CycleRequests::RunQueued(bool waitersGoNow) {
    std::size_t pending = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pending = m_Count;
    }
    // Only what was queued when the tick began: a flood of requests cannot
    // keep the cycle from its own work.
    for (; pending > 0; --pending) {
        CycleJob job;
        bool* done = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Count == 0) {
                break;
            }
            Slot& slot = m_Slots[m_Head];
            job = std::move(slot.job);
            done = slot.done;
            slot.done = nullptr;
            m_Head = (m_Head + 1) % QueueLength;
            --m_Count;
        }
        RunGuarded(job);
        job.Reset();
        if (done != nullptr) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (waitersGoNow) {
                *done = true;
            } else {
                m_RanThisTick[m_RanCount++] = done;
            }
        }
    }
    if (waitersGoNow) {
        m_Finished.notify_all();
    }
}

void CycleRequests::TickBegins() {
    bool timerDriven = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        timerDriven = m_TimerDriven;
    }
    m_TickHoldsLock = !timerDriven;
    if (m_TickHoldsLock) {
        // Ticks by hand in a tight loop would otherwise keep a caller that
        // waits for the lock out for long.
        for (int i = 0; i < 1000 && m_InlineWaiting.load() > 0; ++i) {
            std::this_thread::yield();
        }
        m_CycleLock.lock();
    }
    m_PreviousOwner = t_CycleOwner;
    t_CycleOwner = this;
    RunQueued(false);
}

void CycleRequests::TickEnds() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (std::size_t i = 0; i < m_RanCount; ++i) {
            *m_RanThisTick[i] = true;
        }
        m_RanCount = 0;
    }
    m_Finished.notify_all();
    t_CycleOwner = m_PreviousOwner;
    if (m_TickHoldsLock) {
        m_TickHoldsLock = false;
        m_CycleLock.unlock();
    }
}

void CycleRequests::CycleStarts() {
    std::lock_guard<std::recursive_mutex> cycle(m_CycleLock);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TimerDriven = true;
}

void CycleRequests::CycleStopped() {
    std::lock_guard<std::recursive_mutex> cycle(m_CycleLock);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_TimerDriven) {
            return;
        }
        m_TimerDriven = false;
    }
    OwnerScope owner(this);
    RunQueued(true);
}

} // namespace Tarvik
