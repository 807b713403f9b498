/*
 * Solves crossings and closest points with the parameter form point1 + s·direction, where 0 is
 * point1 and 1 is point2.
 */
#include "foundation/Line.h"

#include <algorithm>
#include <stdexcept>

namespace DataTypes {

bool Line::Intersection(Line const& other, Vector3& point) const {
    float const x1 = point1.x;
    float const y1 = point1.y;
    float const x2 = point2.x;
    float const y2 = point2.y;
    float const x3 = other.point1.x;
    float const y3 = other.point1.y;
    float const x4 = other.point2.x;
    float const y4 = other.point2.y;

    // Example: (0,0)-(2,2) against (0,2)-(2,0) gives d = -8, t = -4 / -8 = 0.5 and u = 0.5, so the
    // point is (1,1).
    float const d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (d == 0.0f) {
        return true;
    }
    float const t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / d;
    // Written as a negated range so that a NaN, which fails both comparisons, counts as no
    // crossing.
    if (!(t >= 0.0f && t <= 1.0f)) {
        return true;
    }
    float const u = ((y1 - y2) * (x1 - x3) - (x1 - x2) * (y1 - y3)) / d;
    if (!(u >= 0.0f && u <= 1.0f)) {
        return true;
    }
    point = Vector3(x1 + t * (x2 - x1), y1 + t * (y2 - y1), 0.0f);
    return false;
}

float Line::ClosestPoint(Line const& other) const {
    Vector3 const& d1 = direction;
    Vector3 const& d2 = other.direction;
    Vector3 const w = point1 - other.point1;
    float const a = d1 * d1;
    float const b = d1 * d2;
    float const c = d2 * d2;
    float const e1 = d1 * w;
    float const e2 = d2 * w;
    // Equals |d1|²·|d2|²·sin² of the angle between the lines, so it shrinks to 0 as they become
    // parallel and must not divide.
    float const den = a * c - b * b;
    if (den < 1e-6) {
        throw std::runtime_error("Lines Parallel");
    }
    return (b * e2 - c * e1) / den;
}

void Line::ClosestPointToSegment(Vector3 const& p, float& t, Vector3& closest) const {
    // The projection of p on the direction, in units of the segment's length.
    float const s = ((p - point1) * direction) / (direction * direction);
    t = std::clamp(s, 0.0f, 1.0f);
    closest = point1 + direction * t;
}

void Line::ClosestPointToLine(Vector3 const& p, float& t, Vector3& closest) const {
    t = ((p - point1) * direction) / (direction * direction);
    closest = point1 + direction * t;
}

} // namespace DataTypes
