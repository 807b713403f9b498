#pragma once
// What a platform drive asks of the sensors around it: how freely the
// platform may move in each direction. The drive owns this interface; the
// robot master hands in an implementation that reads the sensors.

#include <array>

namespace Tarvik::MobilePlatform {

class CollisionOverrideSource {
public:
    virtual ~CollisionOverrideSource() = default;
    // Speed factors for forward (+x), leftward (+y), backward (-x) and
    // rightward (-y) motion, each between 0 (stop) and 1 (free).
    virtual std::array<double, 4> GetCollisionOverrides() const = 0;
};

} // namespace Tarvik::MobilePlatform
