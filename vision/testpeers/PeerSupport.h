#pragma once
// Helpers the camera tests share: a clock that moves only when the loop
// pauses or the test advances it, and an 8-bit BMP file maker.

#include "vision/CameraClock.h"

#include <atomic>
#include <memory>
#include <string>

namespace Tarvik::Camera::Test {

class ManualClock {
public:
    // Pauses advance the time by their length after a short real pause, so
    // the loop does not spin.
    CameraClock Clock();
    void Advance(std::chrono::milliseconds time) { m_Nanoseconds += time.count() * 1000000; }
    std::chrono::steady_clock::time_point Now() const;

private:
    std::shared_ptr<std::atomic<int64_t>> m_Shared = std::make_shared<std::atomic<int64_t>>(1000000000000);
    std::atomic<int64_t>& m_Nanoseconds = *m_Shared;
};

// A bottom-up 8-bit BMP file with a palette of `colours` entries; pixel i
// has the index i modulo the colours.
std::string MakeBitmap8(int width, int height, int colours);

} // namespace Tarvik::Camera::Test
