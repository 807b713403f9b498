/*
 * Wraps headings into one turn and measures planar distances, both computed in double precision.
 */
#include "foundation/Pose.h"

#include <cmath>
#include <exception>

namespace DataTypes {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
} // namespace

float Pose::NormalizeAngle(double angle) {
    // floor also lifts negative angles into [0, 2 pi): -3 pi / 2 gives floor -1 and becomes pi /
    // 2.
    double wrapped = angle - kTwoPi * std::floor(angle / kTwoPi);
    if (wrapped > kPi) {
        wrapped -= kTwoPi;
    }
    return static_cast<float>(wrapped);
}

double Pose::Distance(Pose const& o) const {
    double const dx = static_cast<double>(x) - o.x;
    double const dy = static_cast<double>(y) - o.y;
    return std::sqrt(dx * dx + dy * dy);
}

std::string Pose::ToString() const { throw std::exception(); }

} // namespace DataTypes
