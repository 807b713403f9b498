#pragma once
// The joint-space blending spline: joins two joint moves across their corner
// with one quadratic Bezier curve over all nine joint values.
//
// Its speed along the curve changes linearly with the curve parameter from
// the entry to the exit speed, except where a joint would leave its own
// largest speed or acceleration: there the timing is stretched, the curve
// kept. The timing is found on a grid over the curve parameter: the largest
// squared parameter rate each point allows (from the joints' speeds and from
// whether any rate change keeps every joint's acceleration), a backward pass
// from the exit and a forward pass from the entry that change the rate no
// faster than the accelerations allow. Between grid points the rate changes
// at a constant pace; sampling follows that timing exactly, and the lookup
// table lists it every 2 ms.

#include "trajectory/PathElement.h"
#include "trajectory/SplinePolynomial.h"

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/VectorN.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Programs {

// Euclidean norm of nine floats (a joint vector), summed in double.
float Magnitude(float const* v);

class PathElementSpline6 : public PathElementSplineBase {
public:
    PathElementSpline6(int32_t cmdIndex, int32_t nextCmdIndex);
    ~PathElementSpline6() override;

    // Per-joint entry and exit speeds from velStart, velEnd and jointVel (or
    // from SetPathSpeeds), then the lookup table from scratch. Needs the
    // joint limits (SetMotionParameter).
    // Throws std::out_of_range "vector component out of range" before
    // InitSpline, and std::invalid_argument (after logging it) when the joints
    // move but neither end of the blend has a positive, finite speed.
    void PrepareAcceleration() override;
    // Joint values 0 to 8 at tMs; outside [0, duration) those of the end, and true.
    bool GetPosition(float tMs, DataTypes::RobotState& out) const override;
    // The speed factor vel.
    float GetVel() const override;
    std::string ToString() const override;

    // The joint curve over joint values 0 to 8 of p0 (where the previous move
    // hands over), p1 (the corner) and p2 (where the next move begins); the
    // factors vel, velStart and velEnd are fractions of jointVel, accFactor
    // scales the joints' accelerations as it does those of the joint moves.
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    float vel, float velStart, float velEnd, float accFactor, float, float) override;

    // The speeds along the curve (joint-space units/s) at its start and end,
    // those the neighbouring joint moves really have there; they replace the
    // speeds from the factors at the next PrepareAcceleration.
    void SetPathSpeeds(double entry, double exit);
    // The largest speed along the curve (joint-space units/s) with which the
    // blend can be entered, to leave it at no more than exitSpeed; and the
    // largest exit speed, up to exitSpeed, reachable from entrySpeed. Both
    // keep every joint's speed and acceleration. A blend that does not move
    // (no blending distance) lets its neighbours pass its corner only at
    // rest: 0.
    double LargestEntrySpeed(double exitSpeed) const;
    double ReachableExitSpeed(double entrySpeed, double exitSpeed) const;
    // Joint values 0 to 8 at tMs, in double precision (what GetPosition
    // writes as floats).
    void PositionPrecise(double tMs, double (&joints)[9]) const;

    // entrySpeed·(1 − u) + exitSpeed·u; exitSpeed for u > 1.
    float GetVelOnSpline(float u) const;
    // Times the joint curve (see above) into knots and lookUpTable, one
    // table entry per 2 ms; a curve that does not move is walked in steps
    // of 2 ms at no time cost.
    void CreateLookUpTable(double& durationOut, double& lengthOut);

    DataTypes::BezierCasteljau jointCurve{9};
    SplinePolynomial<9> jointPolynomial; // the joint curve in power form
    DataTypes::VectorN controlPoints[3]; // P0, P1, P2: nine joint values each
    float entrySpeeds[9]{};              // per joint at the start, units/s
    float exitSpeeds[9]{};               // per joint at the end, units/s
    double entrySpeed{0.0};              // along the joint curve at its start: norm of entrySpeeds
    double exitSpeed{0.0};               // along the joint curve at its end: norm of exitSpeeds
    float accFactor{1.0f};               // scales jointAcc
    bool hasCurve{false};                // InitSpline gave the curve its control points
    bool pathSpeedsSet{false};           // SetPathSpeeds gave entry and exit
    double pathEntry{0.0};               // units/s along the curve
    double pathExit{0.0};
    // The speeds along the curve the blend is planned for, linear in the
    // curve parameter between them (units/s).
    double plannedEntry{0.0};
    double plannedExit{0.0};
    // The timing in double precision at the grid points it was found on:
    // time in ms, curve parameter, its rate du/dt in 1/ms and the rate's
    // constant change up to the next point in 1/ms². Sampling follows it
    // exactly; lookUpTable holds the same timing every 2 ms. Empty when the
    // table was walked for a blend that does not move.
    struct Knot {
        double time;
        double u;
        double rate;
        double change;
    };
    std::vector<Knot> knots;

private:
    // The factors' per-joint speeds and their norms, as the speeds along
    // the curve when SetPathSpeeds gave none.
    void SpeedsFromFactors();
    // The table walk of a blend whose control points coincide.
    void WalkStandstill(double& durationOut, double& lengthOut);
    bool Moves() const;
    // Curve parameter at tMs within the blend's time, from the knots.
    double ParameterAt(double tMs) const;
    // The largest squared parameter rate at every grid point, for the
    // present limits.
    std::vector<double> const& GridBounds() const;
    mutable std::vector<double> bounds;   // kept by GridBounds
    mutable std::vector<float> boundsFor; // the limits and factor they were found for
};

} // namespace Tarvik::Programs
