#pragma once
// The wheel axes of a mobile platform as a protocol builds its platform axes
// from them: the plain values of the platform's drive, without the drive.

#include <cstddef>
#include <vector>

namespace Tarvik::Hardware {

struct PlatformAxes {
    // One bus identifier per wheel, in wheel order; none without a platform.
    std::vector<int> canIds;
    // Counts per wheel degree, shared by all wheels.
    float gearScale{0.0f};

    std::size_t Count() const { return canIds.size(); }
    // The wheel's identifier on the bus: the low byte of its entry;
    // std::out_of_range for a wheel that does not exist.
    int CanId(std::size_t wheel) const { return canIds.at(wheel) & 0xFF; }
};

} // namespace Tarvik::Hardware
