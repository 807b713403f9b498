// Feeds arbitrary bytes to the contour and point-cloud reply parsers, as one
// reply and, from the same state, as two replies cut at a byte chosen by the
// input. Nothing a sensor sends may crash them, make them read outside the
// reply, or leave more than the point-cloud limit of points stored.

#include "sensors/SensorClientContour.h"
#include "sensors/SensorClientPointcloud.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    using Tarvik::Sensors::SensorClientContour;
    using Tarvik::Sensors::SensorClientPointcloud;
    // A copy without a terminator, so a read past the end is seen by the sanitizer.
    std::vector<char> const reply(data, data + size);
    std::size_t const cut = size == 0 ? 0 : data[0] % (size + 1);

    SensorClientContour::PointList contour;
    DataTypes::Vector3 closest;
    int closestMM = 0;
    std::string debugDepth;
    SensorClientContour::ParseReply(reply.data(), reply.size(), contour, closest, closestMM, debugDepth);
    SensorClientContour::ParseReply(reply.data(), cut, contour, closest, closestMM, debugDepth);
    SensorClientContour::ParseReply(reply.data() + cut, size - cut, contour, closest, closestMM, debugDepth);
    if (closestMM < 0 || contour.size() > size) {
        std::abort();
    }

    SensorClientPointcloud::PointList cloud;
    for (int i = 0; i < 3; ++i) {
        SensorClientPointcloud::ParseReply(reply.data(), reply.size(), cloud, closest, closestMM);
    }
    SensorClientPointcloud::ParseReply(reply.data() + cut, size - cut, cloud, closest, closestMM);
    if (cloud.size() > SensorClientPointcloud::MaxPoints) {
        std::abort();
    }
    return 0;
}
