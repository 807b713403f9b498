#pragma once
// Helpers of the CAN interface tests: a collector that a receive callback
// feeds from the reading thread, a guard that restores the system mode, and
// the scheduling of a thread.

#include "state/StateSingleton.h"
#include "foundation/CanMessage.h"
#include "foundation/Timer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace Tarvik::Hardware::CanTest {

// Gathers the frames handed to a callback, with the thread each came on.
class FrameCollector {
public:
    std::function<bool(CanMessage const&)> Callback(bool answer = true) {
        return [this, answer](CanMessage const& frame) {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Frames.push_back(frame);
                m_Threads.push_back(std::this_thread::get_id());
            }
            m_Changed.notify_all();
            return answer;
        };
    }

    // False when fewer than `count` frames came within the (generous) bound.
    bool WaitFor(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, bound, [&] { return m_Frames.size() >= count; });
    }

    std::vector<CanMessage> Frames() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Threads;
    }

    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CanMessage> m_Frames;
    std::vector<std::thread::id> m_Threads;
};

// Sets the process-wide system mode for one test and restores it after.
class SystemModeGuard {
public:
    explicit SystemModeGuard(operationMode mode) : m_Previous(StateSingleton::m_Instance.opMode.load()) {
        StateSingleton::m_Instance.opMode.store(mode);
    }
    ~SystemModeGuard() { StateSingleton::m_Instance.opMode.store(m_Previous); }
    SystemModeGuard(SystemModeGuard const&) = delete;
    SystemModeGuard& operator=(SystemModeGuard const&) = delete;

private:
    int m_Previous;
};

// The scheduling policy (with its flags) and priority of a thread.
struct Scheduling {
    int policy{-1};
    int priority{-1};
    bool operator==(Scheduling const& other) const { return policy == other.policy && priority == other.priority; }
};

inline Scheduling ThisThreadScheduling() {
    sched_param param{};
    sched_getparam(0, &param);
    return {sched_getscheduler(0), param.sched_priority};
}

// The scheduling that the control cycle's timer takes for its thread (the
// ordinary one where the system refuses the real-time policy).
inline Scheduling CycleScheduling() {
    Scheduling cycle;
    std::thread([&cycle] {
        TakeCyclePriority();
        cycle = ThisThreadScheduling();
    }).join();
    return cycle;
}

inline std::vector<unsigned char> Bytes(CanMessage const& frame) {
    return {frame.GetData(), frame.GetData() + frame.GetLength()};
}

} // namespace Tarvik::Hardware::CanTest
