#pragma once
// Helpers of the CAN interface tests: a collector that a receive callback
// feeds from the reading thread, and a guard that restores the system mode.

#include "state/StateSingleton.h"
#include "foundation/CanMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

inline std::vector<unsigned char> Bytes(CanMessage const& frame) {
    return {frame.GetData(), frame.GetData() + frame.GetLength()};
}

} // namespace Tarvik::Hardware::CanTest
