#pragma once
// The joint-space blending spline: joins two joint moves across their corner
// with one quadratic Bezier curve over all nine joint values.

#include "motion/path/PathElement.h"

#include "foundation/BezierCasteljau.h"
#include "foundation/RobotState.h"
#include "foundation/VectorN.h"

#include <cstdint>
#include <string>

namespace Tarvik::Programs {

// Euclidean norm of nine floats (a joint vector), summed in double.
float Magnitude(float const* v);

class PathElementSpline6 : public PathElementSplineBase {
public:
    PathElementSpline6(int32_t cmdIndex, int32_t nextCmdIndex);
    ~PathElementSpline6() override;

    // Per-joint entry and exit speeds from velStart, velEnd and jointVel, then
    // the lookup table from scratch. Needs the joint limits (SetMotionParameter).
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
    // factors vel, velStart and velEnd are fractions of jointVel.
    void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1, DataTypes::RobotState const& p2,
                    float vel, float velStart, float velEnd, float, float, float) override;

    // entrySpeed·(1 − u) + exitSpeed·u; exitSpeed for u > 1.
    float GetVelOnSpline(float u) const;
    // Walks the joint curve in steps of 2 ms into lookUpTable.
    void CreateLookUpTable(double& durationOut, double& lengthOut);

    DataTypes::BezierCasteljau jointCurve{9};
    DataTypes::VectorN controlPoints[3]; // P0, P1, P2: nine joint values each
    float entrySpeeds[9]{};              // per joint at the start, units/s
    float exitSpeeds[9]{};               // per joint at the end, units/s
    double entrySpeed{0.0};              // along the joint curve at its start: norm of entrySpeeds
    double exitSpeed{0.0};               // along the joint curve at its end: norm of exitSpeeds
};

} // namespace Tarvik::Programs
