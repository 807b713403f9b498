#pragma once
// Segments as the feature extraction gives them, for the navigation tests.

#include "navigation/LineSegment.h"

namespace Tarvik::Test {

// A segment through a and b: the fit of its two end points.
inline Navigation::SLAM::LineSegment Segment(DataTypes::Vector3 a, DataTypes::Vector3 b) {
    Navigation::SLAM::LineSegment s(static_cast<double>(a.x) * a.x + static_cast<double>(b.x) * b.x,
                                    static_cast<double>(a.y) * a.y + static_cast<double>(b.y) * b.y,
                                    static_cast<double>(a.x) * a.y + static_cast<double>(b.x) * b.y, a.x + b.x,
                                    a.y + b.y, 2);
    s.SetStartPoint(a);
    s.SetEndPoint(b);
    return s;
}

} // namespace Tarvik::Test
