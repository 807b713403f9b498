#pragma once
// Helpers of the sensor tests: waiting for a condition and searching the log.

#include "testsupport/LogCapture.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace Tarvik::Sensors::Test {

inline bool WaitUntil(std::function<bool()> const& condition,
                      std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Entries at `level` whose text starts with `prefix`.
inline int CountStartingWith(Tarvik::Test::LogCapture& log, Logging::LogLevel level, std::string const& prefix) {
    int count = 0;
    for (auto const& entry : log.Fetch()) {
        if (entry.level == level && entry.message.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

} // namespace Tarvik::Sensors::Test
