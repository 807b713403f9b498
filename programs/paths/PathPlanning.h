#pragma once
// Two searches of the path planner, each in a direct form and as the plain
// step search it replaces (kept for comparison):
// - the aim point of a blended corner part: the first point on the line from
//   the corner along the next segment, in steps of 0.001 mm, that lies at
//   least one part's length away from the current position;
// - the two-phase stop: b cycles at deceleration d1, then k cycles at d2
//   down to standstill, covering exactly the remaining distance, with the
//   fewest cycles (ties to the larger d1, then to the smaller b).

#include "foundation/Vector3.h"

namespace Tarvik::Programs::PathPlanning {

DataTypes::Vector3 BlendAimPoint(DataTypes::Vector3 const& corner, DataTypes::Vector3 const& direction,
                                 DataTypes::Vector3 const& current, double step);
DataTypes::Vector3 BlendAimPointScan(DataTypes::Vector3 const& corner, DataTypes::Vector3 const& direction,
                                     DataTypes::Vector3 const& current, double step);

// The fastest velocity v at which a path may turn by `theta` (radians)
// from one cycle to the next when it may change its velocity by at most
// `step` per cycle (acceleration times cycle time) and the next part
// speeds up by half a step: |(v + step/2)·e2 − v·e1| <= step. Infinite for
// a straight line.
double CornerVelocityByAngle(double theta, double step);

struct StopSplit {
    bool found{false};
    int b{0};
    int k{0};
    double d1{0.0};
    double d2{0.0};
};

// From velocity q over distance r with deceleration at most a, cycle dt.
StopSplit FindStopSplit(double q, double r, double a, double dt);
StopSplit FindStopSplitScan(double q, double r, double a, double dt);

} // namespace Tarvik::Programs::PathPlanning
