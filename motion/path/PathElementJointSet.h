#pragma once
// The main element of a joint move: all nine joints (A1 to A6, E1 to E3)
// travel on a straight line in joint space from the start joints to the
// target joints and arrive together. Every joint has its own speed profile
// with its own limits; the joint whose profile takes longest sets the
// element's time and every joint follows that joint's progress, so the move
// stays on the straight line.
//
// Speeds are factors of each joint's largest speed (jointVel). Blending cuts
// at most a third of the move's Euclidean joint-space length off each end,
// measured along the line. The element writes joints only; the caller derives
// the pose from them where it needs one.

#include "motion/path/PathBasicCurve.h"
#include "motion/path/PathElement.h"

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

    int jointCount{JointCount};
    PathBasicCurve curves[JointCount];                               // robot joints, then the external axes
    float duration{1.0f};                                            // ms, set by PrepareAcceleration
    double length{0.0};                                              // Euclidean length of the move in joint space
    DataTypes::VectorN startJoints{DataTypes::VectorN(JointCount)};  // after the start cut
    DataTypes::VectorN targetJoints{DataTypes::VectorN(JointCount)}; // after the end cut
    // While cutting the unit direction of the move, afterwards the travel
    // sign of each joint (+1 or -1).
    DataTypes::VectorN direction{DataTypes::VectorN(JointCount)};
    int longestIndex{0}; // the joint whose profile sets the time
};

} // namespace Tarvik::Programs
