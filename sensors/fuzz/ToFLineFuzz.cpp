// Arbitrary bytes as the time-of-flight array's output, fed in two reads:
// the line reader must never crash, and the cloud is empty or whole.

#include "sensors/ToFSensor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    Tarvik::Sensors::ToFSensor sensor;
    char const* bytes = reinterpret_cast<char const*>(data);
    std::size_t const split = size == 0 ? 0 : data[0] % (size + 1);
    int const first = sensor.FeedBytes(bytes, split);
    if (first >= 0) {
        sensor.FeedBytes(bytes + split, size - split);
    }
    std::vector<DataTypes::Vector3> cloud;
    sensor.GetData(cloud);
    if (!cloud.empty() && cloud.size() != 384) {
        __builtin_trap();
    }
    return 0;
}
