// Arbitrary bytes as replies of the sensor box and of the display program:
// parsing must never crash or read past the given length.

#include "sensors/SensorClient.h"
#include "sensors/SensorClientDisplay.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    Tarvik::Sensors::SensorClient box;
    // The display client logs when it is destroyed: one for the whole run.
    static Tarvik::Sensors::SensorClientDisplay display;
    std::vector<char> const text(data, data + size);
    box.ParseMessage(text.data(), static_cast<int>(text.size()));
    auto const readings = box.GetReadings();
    // A point takes at least two numbers and a separator.
    if (readings.contour.size() > text.size() / 2) {
        __builtin_trap();
    }
    display.ParseMessage(text.data(), static_cast<int>(text.size()));
    return 0;
}
