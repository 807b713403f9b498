#pragma once
// The main element of a joint move: all nine joints (A1 to A6, E1 to E3)
// travel on a straight line in joint space from the start joints to the
// target joints and arrive together. Every joint has its own speed profile
// with its own limits, planned for reference (the longest of them is the
// joint that would take longest on its own). The move itself follows one
// synchronised profile along the line: a joint that covers the share
// d_k / L of the line's length L moves with that share of the profile's
// speed, acceleration and jerk, so the profile's limits are the smallest of
// the joints' limits scaled by L / d_k. No joint leaves its own limits, and
// the move takes the shortest time the jerk-limited profile allows.
//
// Speeds are factors of each joint's largest speed (jointVel). Blending cuts
// at most a third of the move's Euclidean joint-space length off each end,
// measured along the line. The element writes joints only; the caller derives
// the pose from them where it needs one.

#include "trajectory/PathBasicCurve.h"
#include "trajectory/PathElement.h"

#include "foundation/RobotState.h"
#include "foundation/VectorN.h"

#include <string>

namespace Tarvik::Programs {

class PathElementJointSet : public PathElementMainBase {
public:
    PathElementJointSet(int cmdIndex_, int nextCmdIndex_);

    std::string GetType() const override { return "Joint"; }
    // vel, velStart and velEnd are factors of each joint's jointVel; velStart
    // and velEnd are 0 or vel. Only the acceleration is scaled by accFactor,
    // the jerk stays as configured.
    void Init(DataTypes::RobotState const& target, float vel_, float velStart_, float velEnd_, float accFactor, float,
              float) override;
    // Writes joints 0 to 8 of start and end only.
    void PrepareGeometry(DataTypes::RobotState& start, float distStart, float distEnd,
                         DataTypes::RobotState& end) override;
    void PrepareAcceleration() override;
    // Writes joints 0 to 8 of out only.
    bool GetPosition(float tMs, DataTypes::RobotState& out) const override;
    // The speed factor given to Init.
    float GetVel() const override { return vel; }
    float GetDuration() const override { return duration; }
    bool IsTimeInRange(float tMs) const override { return tMs >= 0.0f && tMs < duration; }
    std::string ToString() const override { return "PathElementJointSet"; }
    void SetDebugFlag(bool flag) override { debugFlag = flag; }

    // Lowers the speed along the line (joint-space units/s) at the blended
    // start or end to at most `speed`, for a blend that cannot be entered or
    // left faster; a speed of 0 brings the move to rest at that end. Takes
    // effect at the next PrepareAcceleration.
    void LimitStartSpeed(double speed);
    void LimitEndSpeed(double speed);
    // The speed along the line (joint-space units/s) at the start and at the
    // end as planned: 0 at an end at rest, else the cruise speed reached.
    double GetStartSpeed() const { return sync.velStart > 0.0f ? sync.velReached : 0.0; }
    double GetEndSpeed() const { return sync.velEnd > 0.0f ? sync.velReached : 0.0; }
    // The cruise speed along the line (joint-space units/s) the joints'
    // limits allow at the speed factor vel, before any blend lowers it.
    double NominalPathSpeed() const;

    int jointCount{JointCount};
    PathBasicCurve curves[JointCount];                               // robot joints, then the external axes
    float duration{1.0f};                                            // ms, set by PrepareAcceleration
    double length{0.0};                                              // Euclidean length of the move in joint space
    DataTypes::VectorN startJoints{DataTypes::VectorN(JointCount)};  // after the start cut
    DataTypes::VectorN targetJoints{DataTypes::VectorN(JointCount)}; // after the end cut
    // While cutting the unit direction of the move, afterwards the travel
    // sign of each joint (+1 or -1).
    DataTypes::VectorN direction{DataTypes::VectorN(JointCount)};
    int longestIndex{0}; // the joint whose own profile takes longest
    // The profile of the move along the line, over its Euclidean length.
    PathBasicCurve sync;
    PathBasicCurvePrecise syncSampled; // the same, prepared for sampling
    double startLimit{-1.0};           // joint-space units/s at a blended start; negative: none
    double endLimit{-1.0};             // the same at a blended end
};

} // namespace Tarvik::Programs
