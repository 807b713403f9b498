#pragma once
// The time source and the pause of a camera's loop. Cameras take it at
// construction, so tests can run a loop on a clock of their own.

#include <chrono>
#include <functional>

namespace Tarvik::Camera {

struct CameraClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;

    // The steady clock and a plain thread sleep.
    static CameraClock Real();
};

} // namespace Tarvik::Camera
