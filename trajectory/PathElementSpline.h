#pragma once
// The Cartesian blending spline: joins two Cartesian main elements (lines and
// circles) across their corner. Bezier curves of the tool position, of the
// tool's X and Z axes and of the three external axes are evaluated at one
// common curve parameter; the orientation is rebuilt from the interpolated
// axes.
//
// The speed along the position curve changes linearly with the curve
// parameter from velStart to velEnd, except where the tool turns or an
// external axis travels faster than its own largest speed allows: each step
// of the lookup table takes the longest of the times its position, its turn
// (at velOri) and its external axes (at jointVel) need. A short blend between
// two moves that mostly turn the tool is therefore slowed down instead of
// passing its whole turn within one control cycle.

#include "trajectory/PathElement.h"
#include "trajectory/SplinePolynomial.h"

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <string>

namespace Tarvik::Programs {

class PathElementSpline : public PathElementSplineBase {
public:
    PathElementSpline(int32_t cmdIndex, int32_t nextCmdIndex);
    ~PathElementSpline() override;

    // Rebuilds the lookup table from scratch and with it length and duration.
    // Throws std::invalid_argument (after logging it) when a start or end speed
    // is negative or not finite, when the position moves but both speeds are
    // 0, or when the orientation or an external axis moves but its largest
    // speed (velOri, jointVel[6 + i]) is not positive.
    void PrepareAcceleration() override;
    // Pose, A, B, C and external axes (joint values 6 to 8) at tMs; outside
    // [0, duration) the end of the spline, and true.
    bool GetPosition(float tMs, DataTypes::RobotState& out) const override;
    // The larger of velStart and velEnd.
    float GetVel() const override;
    std::string ToString() const override;

    // Quadratic curves through the control states p0 (where the previous
    // element hands over), p1 (the corner) and p2 (where the next one begins).
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    float vel, float velStart, float velEnd, float, float, float) override;
    // Next to a circular element: cubic curves over p0, p1, p2, p3 for the
    // position, the orientation and the external axes alike, so that all of
    // them follow the same curve parameter (see TangentControlStates).
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    DataTypes::RobotState const& p3, float vel, float velStart, float velEnd, float, float, float);

    // The inner control states of the cubic form. Positions: `from` +
    // 0.3·c·dirFrom and `to` − 0.3·c·dirTo, c being the straight distance
    // between the positions of `from` and `to`; dirFrom is the previous
    // element's dirEnd, dirTo the next one's dirStart. The orientation and
    // the external axes take handles of the same shape: travelFrom is the
    // tool's travel along the previous element from `from` to `corner`,
    // travelTo along the next one from `corner` to `to` (what each gave up
    // to the blend), and the handles lie 0.3·c of that travel's change per
    // mm on from `from` and back from `to` (the orientation of `from` turned
    // on towards the corner's by 0.3·c / travelFrom of the turn between
    // them, and so on). So the blend leaves and enters with the turn and the
    // external axes' travel per mm of the tool's travel that its neighbours
    // have there, however unequal the two sides are. A side without travel
    // keeps the orientation and external axes of its end.
    static void TangentControlStates(DataTypes::RobotState const& from, DataTypes::RobotState const& corner,
                                     DataTypes::RobotState const& to, DataTypes::Vector3 const& dirFrom,
                                     DataTypes::Vector3 const& dirTo, float travelFrom, float travelTo,
                                     DataTypes::RobotState& inner1, DataTypes::RobotState& inner2);

    // Pose, A, B, C and external axes (joint values 6 to 8) at curve
    // parameter u (0 to 1).
    void PoseAt(float u, DataTypes::RobotState& out) const;

    // velStart·(1 − u) + velEnd·u; velEnd for u > 1.
    float GetVelOnSpline(float u) const;
    // Walks the position curve in steps of 1 ms into lookUpTable, each step
    // timed by the largest of its length over the speed, its turn over velOri
    // and each external axis's travel over its jointVel. A step ends on the
    // first multiple of 0.00002 of the curve parameter (counted from the
    // step's start) at which one of them is used up; where that is comes
    // from the arc length of the polynomial curve and a root search, so the
    // cost grows with the number of steps, not with a fixed count of curve
    // evaluations.
    void CreateLookUpTable(double& durationOut, double& lengthOut);

    DataTypes::BezierCasteljau positionCurve{3}; // tool position, mm
    DataTypes::BezierCasteljau xAxisCurve{3};    // first rotation column (the tool's X axis)
    DataTypes::BezierCasteljau zAxisCurve{3};    // third rotation column (the tool's Z axis)
    DataTypes::BezierCasteljau extCurve{3};      // external axes 1 to 3 (joint values 6 to 8)
    // [curve][point]: curves in the order position, X axis, Z axis, external
    // axes; points P0 to P3 as taken from the control states (the three-state
    // form repeats its end state as P3).
    DataTypes::Vector3 controlPoints[4][4];
    // The same four curves in power form, evaluated when planning and sampling.
    SplinePolynomial<3> positionPolynomial;
    SplinePolynomial<3> xAxisPolynomial;
    SplinePolynomial<3> zAxisPolynomial;
    SplinePolynomial<3> extPolynomial;
    bool hasCurves{false}; // InitSpline gave the curves their control points

private:
    // The three rotation columns, as AxesAt gives them, in double precision.
    struct Frame {
        double axis[3][3];
    };
    Frame FrameAt(double u) const;
    // Turn in degrees from frame a to frame b.
    static double TurnBetween(Frame const& a, Frame const& b);
    // The orthonormal rotation columns at curve parameter u, rebuilt from
    // the interpolated axes: Z keeps its direction, X is made perpendicular.
    void AxesAt(float u, DataTypes::Vector3& x, DataTypes::Vector3& y, DataTypes::Vector3& z) const;
    void TakeControlState(int index, DataTypes::RobotState const& state);
    // Whether the orientation, or external axis 0 to 2, changes over the blend.
    bool Turns() const;
    bool ExtMoves(int axis) const;
};

} // namespace Tarvik::Programs
