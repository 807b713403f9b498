#pragma once
// A straight line or segment through two points, with a segment crossing test
// in the floor plane and closest-point queries.

#include "foundation/Vector3.h"

namespace DataTypes {

struct Line {
    Vector3 point1;
    Vector3 point2;
    Vector3 direction; // point2 - point1

    Line(Vector3 const& p1, Vector3 const& p2) : point1(p1), point2(p2), direction(p2 - p1) {}
    // The segment from (x1, y1, 0) to (x2, y2, 0).
    Line(float x1, float y1, float x2, float y2) : Line(Vector3(x1, y1, 0.0f), Vector3(x2, y2, 0.0f)) {}

    // Crossing test of the two segments in the x-y plane (z ignored). Note the
    // sense of the result: false when they cross (end points included), with
    // the crossing point (z = 0) written to `point`; true when they do not
    // cross or are parallel, with `point` untouched.
    bool Intersection(Line const& other, Vector3& point) const;

    // Parameter s of the point point1 + s·direction closest to the other
    // (infinite) line; std::runtime_error "Lines Parallel" for parallel lines.
    float ClosestPoint(Line const& other) const;

    // Closest point to p on the segment (t limited to [0, 1]) or on the line.
    void ClosestPointToSegment(Vector3 const& p, float& t, Vector3& closest) const;
    void ClosestPointToLine(Vector3 const& p, float& t, Vector3& closest) const;
};

} // namespace DataTypes
