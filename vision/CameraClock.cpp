/*
 * Supplies real time to camera loops, so each pause blocks the calling thread.
 */
#include "vision/CameraClock.h"

#include <thread>

namespace Tarvik::Camera {

CameraClock CameraClock::Real() {
    return CameraClock{[] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }};
}

} // namespace Tarvik::Camera
