/*
 * Moves the joints in proportion along one straight line in joint space, timed by the joint whose
 * profile takes longest. Init, PrepareGeometry, PrepareAcceleration and GetPosition build on each
 * other in that order: limits and target first, then the shortened line with a length for each
 * profile, then the planned profiles and their leader, and finally the leader's progress scaled
 * onto each joint. The shortened end points also go back into the caller's two states.
 */
#include "motion/path/PathElementJointSet.h"

#include "motion/path/PathElementTools.h"

#include <cmath>
#include <exception>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using DataTypes::VectorN;

PathElementJointSet::PathElementJointSet(int cmdIndex_, int nextCmdIndex_)
    : PathElementMainBase(cmdIndex_, nextCmdIndex_) {}

void PathElementJointSet::Init(RobotState const& target, float vel_, float velStart_, float velEnd_, float accFactor,
                               float, float) {
    targetJoints = VectorN(target.posJointSetPoint, JointCount);
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
    for (int k = 0; k < JointCount; ++k) {
        PathBasicCurve& curve = curves[k];
        curve.SetDebugFlag(false);
        curve.vel = jointVel[k] * vel_;
        curve.velStart = jointVel[k] * velStart_;
        curve.velEnd = jointVel[k] * velEnd_;
        curve.acc = jointAcc[k] * accFactor;
        curve.accInc = jointAccInc[k];
    }
}

// Cuts targetJoints in place, so a second call without a fresh Init would shorten the shortened
// line again. On a move of length 90 a third is 30: a distStart of 40 is limited to 30, a distEnd
// of 10 stays, and 50 remain to travel.
void PathElementJointSet::PrepareGeometry(RobotState& start, float distStart, float distEnd, RobotState& end) {
    startJoints = VectorN(start.posJointSetPoint, JointCount);
    VectorN d = targetJoints - startJoints;
    if (debugFlag) {
        Detail::Debug("PathElementJointSet from %s  to %s", startJoints.ToString(2), targetJoints.ToString(2));
    }
    length = d.Magnitude();
    direction = d;
    direction.Normalize();

    // The blend takes at most a third of the move at each end.
    double const third = length / 3.0;
    if (distStart > third) {
        if (debugFlag) {
            Detail::Debug("Limiting JointSplineCut distStart from %.2f to %.2f", distStart, third);
        }
        distStart = static_cast<float>(third);
    }
    if (distEnd > third) {
        if (debugFlag) {
            Detail::Debug("Limiting JointSplineCut distEnd from %.2f to %.2f", distEnd, third);
        }
        distEnd = static_cast<float>(third);
    }
    startJoints += direction * distStart;
    targetJoints -= direction * distEnd;
    if (debugFlag) {
        Detail::Debug("PathElementJointSet from %s  to %s", startJoints.ToString(2), targetJoints.ToString(2));
        Detail::Debug("PathElementJointSet Smoothing: before %.2f, after %.2f", distStart, distEnd);
    }

    for (int k = 0; k < JointCount; ++k) {
        start.posJointSetPoint[k] = startJoints[k];
        end.posJointSetPoint[k] = targetJoints[k];
    }

    // The profiles need the travel left after the cuts, so the difference is taken again. A joint
    // that stands still gets length 0 and sign +1.
    d = targetJoints - startJoints;
    direction = d;
    length = d.Magnitude();
    for (int k = 0; k < JointCount; ++k) {
        curves[k].length = std::fabs(d[k]);
        direction[k] = d[k] >= 0.0f ? 1.0f : -1.0f;
    }
}

void PathElementJointSet::PrepareAcceleration() {
    float longest = 0.0f;
    longestIndex = 0;
    for (int k = 0; k < JointCount; ++k) {
        try {
            curves[k].PrepareAcceleration();
        } catch (std::exception const& e) {
            Detail::Error("PathElementJointSet: Exception while preparing acceleration for joint %d: %s", k + 1,
                          e.what());
            throw;
        }
        float const d = std::fabs(curves[k].GetDurationInMs());
        // Strictly larger, so on a tie the lower joint leads. If no profile takes any time, index
        // 0 stays the leader and the duration becomes 0.
        if (d > longest) {
            longest = d;
            longestIndex = k;
        }
    }
    duration = longest;

    if (debugFlag) {
        Detail::DebugEmptyLine();
        Detail::Debug("Joint IPO values, duration %.1f ms", duration);
        for (PathBasicCurve const& curve : curves) {
            Detail::Debug("%s", curve.ToString());
        }
        Detail::DebugEmptyLine();
    }
}

bool PathElementJointSet::GetPosition(float tMs, RobotState& out) const {
    // A time before 0 also ends here and yields the target.
    if (!IsTimeInRange(tMs)) {
        for (int k = 0; k < jointCount; ++k) {
            out.posJointSetPoint[k] = targetJoints[k];
        }
        return true;
    }
    // With duration 0 no time is in range, so such a move never reaches this division. If the
    // leader has covered 15 of its 60, f is 0.25, and a joint with length 20 and sign -1 stands 5
    // below its start.
    PathBasicCurve const& leader = curves[longestIndex];
    float const f = leader.GetValue(tMs) / leader.length;
    for (int k = 0; k < jointCount; ++k) {
        out.posJointSetPoint[k] = startJoints[k] + f * curves[k].length * direction[k];
    }
    return false;
}

} // namespace Tarvik::Programs
