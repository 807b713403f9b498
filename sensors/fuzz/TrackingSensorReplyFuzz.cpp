// Arbitrary bytes as the magnetic guide sensor's replies: parsing must never
// crash or read past the given length, and the direction stays a number.

#include "sensors/TrackingSensor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    static Tarvik::Sensors::TrackingSensor sensor;
    // Exactly the given bytes, no terminator behind them.
    std::vector<char> const text(data, data + size);
    int const result = sensor.ParseMessage(text.data(), static_cast<int>(text.size()));
    if (result != 0 && result != -1) {
        __builtin_trap();
    }
    sensor.trackMode = size % 3;
    double const direction = sensor.GetDirection();
    int const strongest = sensor.FindTrack();
    if (std::isnan(direction) || strongest < -1 || strongest > 15) {
        __builtin_trap();
    }
    return 0;
}
