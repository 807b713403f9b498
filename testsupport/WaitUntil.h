#pragma once
// Waiting in tests for something that happens on another thread or in
// another process: the condition is polled until it holds, never a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace Tarvik::Test {

// A generous deadline for anything that should happen "soon".
inline constexpr std::chrono::milliseconds Deadline{10000};

// Waits until the condition holds or the deadline passes; the last result.
inline bool WaitUntil(std::function<bool()> const& condition, std::chrono::milliseconds deadline = Deadline) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Tarvik::Test
