#pragma once
// A stop request that a sensor thread can wait on: its pauses end at once
// when another thread raises the request.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Tarvik::Sensors {

class StopSignal {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Raised = false;
    }
    void Raise() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Raised = true;
        }
        m_Wake.notify_all();
    }
    bool Raised() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Raised;
    }
    // Pauses for `duration`; true when the request was raised before or during the pause.
    template <typename Rep, typename Period>
    bool WaitFor(std::chrono::duration<Rep, Period> duration) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Wake.wait_for(lock, duration, [this] { return m_Raised; });
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Raised{false};
};

} // namespace Tarvik::Sensors
