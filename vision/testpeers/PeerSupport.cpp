/*
 * Supplies a clock whose time is a shared nanosecond counter, and a BMP picture written byte by
 * byte. Loop pauses and the test both add to that counter, from different threads, so it is
 * atomic.
 */
#include "vision/testpeers/PeerSupport.h"

#include <cstring>
#include <thread>

namespace Tarvik::Camera::Test {

std::chrono::steady_clock::time_point ManualClock::Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_Nanoseconds.load()));
}

CameraClock ManualClock::Clock() {
    // The callbacks hold the counter itself, not this object, so a CameraClock still works after
    // its ManualClock is gone.
    std::shared_ptr<std::atomic<int64_t>> shared = m_Shared;
    return CameraClock{[shared] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(shared->load())); },
                       [shared](std::chrono::milliseconds time) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           *shared += time.count() * 1000000;
                       }};
}

namespace {

void Put(std::string& b, std::size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Lowest byte first, as BMP wants it: 640 (0x0280) is stored as 80 02.
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

} // namespace

std::string MakeBitmap8(int width, int height, int colours) {
    // Two headers of 14 and 40 bytes, then four bytes per colour: 256 colours put the pixels at
    // 1078.
    std::size_t const offset = 54 + static_cast<std::size_t>(colours) * 4;
    // Rows get no padding, so the width has to be a multiple of four to match the BMP row layout.
    std::size_t const pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::string b(offset + pixels, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<uint32_t>(b.size()), 4);
    Put(b, 10, static_cast<uint32_t>(offset), 4);
    Put(b, 14, 40, 4);
    Put(b, 18, static_cast<uint32_t>(width), 4);
    Put(b, 22, static_cast<uint32_t>(height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, 8, 2);
    Put(b, 46, static_cast<uint32_t>(colours), 4);
    for (int i = 0; i < colours; ++i) {
        std::size_t const at = 54 + static_cast<std::size_t>(i) * 4;
        b[at] = b[at + 1] = b[at + 2] = static_cast<char>(i);
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        b[offset + i] = static_cast<char>(i % static_cast<std::size_t>(colours));
    }
    return b;
}

} // namespace Tarvik::Camera::Test
