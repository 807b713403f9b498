#pragma once
// Waiting in the peripherals' tests for what a device thread, a peer or a
// broker does: the condition is looked at again every millisecond.

#include <chrono>
#include <thread>

namespace Tarvik::Test {

// True once `condition()` holds; false when it still does not after `limit`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Tarvik::Test
