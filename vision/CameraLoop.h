#pragma once
// Starting and ending the loop thread of a camera kind.

#include <atomic>
#include <thread>
#include <utility>

namespace Tarvik::Camera {

// Starts `loop` on `thread` unless `running`: a loop that ended on its own is
// joined first, and `running` is set before the thread starts.
template <typename Loop>
void StartCameraLoop(std::thread& thread, std::atomic<bool>& running, Loop&& loop) {
    if (running) {
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
    running = true;
    thread = std::thread(std::forward<Loop>(loop));
}

// Clears `running` and waits for the thread.
inline void StopCameraLoop(std::thread& thread, std::atomic<bool>& running) {
    running = false;
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace Tarvik::Camera
