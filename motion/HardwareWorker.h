#pragma once
// The thread on which the robot master's commands to the hardware run while
// the timer drives the control cycle. A protocol paces its command frames
// (a few milliseconds between modules); on this thread those pauses hold up
// nothing, and the cycle leaves the hardware alone until the command ended.
// Commands run one after the other, in the order they were handed over.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Tarvik {

class HardwareWorker {
public:
    HardwareWorker() = default;
    HardwareWorker(HardwareWorker const&) = delete;
    HardwareWorker& operator=(HardwareWorker const&) = delete;
    // Runs the commands still queued, then ends the thread.
    ~HardwareWorker() { Stop(); }

    // Queues a command; the thread starts with the first one.
    void Run(std::function<void()> command) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Commands.push_back(std::move(command));
        if (!m_Thread.joinable()) {
            m_Thread = std::thread([this] { Loop(); });
        }
        m_Changed.notify_one();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
            m_Changed.notify_one();
        }
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Changed.wait(lock, [this] { return m_Stopping || !m_Commands.empty(); });
            if (m_Commands.empty()) {
                return; // stopping, and nothing is left
            }
            std::function<void()> command = std::move(m_Commands.front());
            m_Commands.pop_front();
            lock.unlock();
            command();
            lock.lock();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Commands;
    bool m_Stopping{false};
    std::thread m_Thread;
};

} // namespace Tarvik
