#pragma once
// The pose of a mobile platform on the floor: heading about the vertical axis
// and position.

#include "foundation/Vector3.h"

#include <string>

namespace DataTypes {

struct Pose {
    float heading{0.0f}; // radians
    float x{0.0f};       // mm (m for the platform subsystems)
    float y{0.0f};
    float z{0.0f};

    constexpr Pose() = default;
    constexpr Pose(Vector3 const& position, float heading_)
        : heading(heading_), x(position.x), y(position.y), z(position.z) {}
    constexpr Pose(float x_, float y_, float heading_) : heading(heading_), x(x_), y(y_), z(0.0f) {}

    // The angle wrapped into (-pi, pi].
    static float NormalizeAngle(double angle);

    // Exact comparison of all four floats.
    constexpr bool operator==(Pose const& o) const { return heading == o.heading && x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(Pose const& o) const { return !(*this == o); }

    // Component-wise on all four floats; the heading is not wrapped.
    Pose& operator+=(Pose const& o) {
        heading += o.heading;
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    constexpr Pose operator*(float s) const {
        Pose r;
        r.heading = heading * s;
        r.x = x * s;
        r.y = y * s;
        r.z = z * s;
        return r;
    }
    Pose& operator/=(float s) {
        heading /= s;
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    // On a modifiable pose: the planar difference (heading, x, y; z = 0). On a
    // constant pose z is subtracted too. Platform poses keep z at 0, where the
    // two agree.
    Pose operator-(Pose const& o) {
        Pose r;
        r.heading = heading - o.heading;
        r.x = x - o.x;
        r.y = y - o.y;
        r.z = 0.0f;
        return r;
    }
    Pose operator-(Pose const& o) const {
        Pose r;
        r.heading = heading - o.heading;
        r.x = x - o.x;
        r.y = y - o.y;
        r.z = z - o.z;
        return r;
    }

    // Planar distance; heading and z are ignored.
    double Distance(Pose const& o) const;

    // A pose has no text form: always throws std::exception.
    [[noreturn]] std::string ToString() const;
};

} // namespace DataTypes
