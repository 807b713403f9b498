#include "trajectory/PathElementJointSet.h"

#include "trajectory/PathElementTools.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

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

    d = targetJoints - startJoints;
    direction = d;
    length = d.Magnitude();
    for (int k = 0; k < JointCount; ++k) {
        curves[k].length = std::fabs(d[k]);
        direction[k] = d[k] >= 0.0f ? 1.0f : -1.0f;
    }
}

namespace {

// Below this speed along the line (units/s) a blended end comes to rest.
constexpr double kRestSpeed = 1e-3;

void Lower(double& limit, double speed) {
    speed = std::max(0.0, speed);
    limit = limit < 0.0 ? speed : std::min(limit, speed);
}

} // namespace

void PathElementJointSet::LimitStartSpeed(double speed) { Lower(startLimit, speed); }

void PathElementJointSet::LimitEndSpeed(double speed) { Lower(endLimit, speed); }

double PathElementJointSet::NominalPathSpeed() const {
    double v = std::numeric_limits<double>::infinity();
    for (int k = 0; k < JointCount; ++k) {
        double const d = curves[k].length;
        if (d > 0.0) {
            v = std::min(v, static_cast<double>(curves[k].vel) * length / d);
        }
    }
    return v;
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
        if (d > longest) {
            longest = d;
            longestIndex = k;
        }
    }

    // The line's limits: each joint moves with the share d_k / L of the
    // profile along the line, so its own limits, scaled by L / d_k, bound
    // the profile; the smallest of them hold for every joint.
    double vel = NominalPathSpeed();
    double acc = std::numeric_limits<double>::infinity();
    double jerk = std::numeric_limits<double>::infinity();
    for (int k = 0; k < JointCount; ++k) {
        double const d = curves[k].length;
        if (d > 0.0) {
            acc = std::min(acc, static_cast<double>(curves[k].acc) * length / d);
            jerk = std::min(jerk, static_cast<double>(curves[k].accInc) * length / d);
        }
    }
    // A blended end (factor equal to vel) passes on at the cruise speed,
    // unless its blend lets it pass only at rest; the cruise speed keeps to
    // what the blends at both ends allow.
    bool const startMoving = velStart > 0.0f && !(startLimit >= 0.0 && startLimit < kRestSpeed);
    bool const endMoving = velEnd > 0.0f && !(endLimit >= 0.0 && endLimit < kRestSpeed);
    if (startMoving && startLimit >= 0.0) {
        vel = std::min(vel, startLimit);
    }
    if (endMoving && endLimit >= 0.0) {
        vel = std::min(vel, endLimit);
    }
    sync = PathBasicCurve();
    sync.length = static_cast<float>(length);
    sync.vel = std::isfinite(vel) ? static_cast<float>(vel) : 0.0f;
    sync.velStart = startMoving ? sync.vel : 0.0f;
    sync.velEnd = endMoving ? sync.vel : 0.0f;
    sync.acc = std::isfinite(acc) ? static_cast<float>(acc) : 0.0f;
    sync.accInc = std::isfinite(jerk) ? static_cast<float>(jerk) : 0.0f;
    try {
        sync.PrepareAcceleration();
    } catch (std::exception const& e) {
        Detail::Error("PathElementJointSet: Exception while preparing the synchronised profile: %s", e.what());
        throw;
    }
    syncSampled = PathBasicCurvePrecise(sync);
    // The profile is not planned for a line shorter than it plans at all.
    duration = std::max(0.0f, sync.GetDurationInMs());

    if (debugFlag) {
        Detail::DebugEmptyLine();
        Detail::Debug("Joint IPO values, duration %.1f ms", duration);
        for (PathBasicCurve const& curve : curves) {
            Detail::Debug("%s", curve.ToString());
        }
        Detail::Debug("%s", sync.ToString());
        Detail::DebugEmptyLine();
    }
}

bool PathElementJointSet::GetPosition(float tMs, RobotState& out) const {
    if (!IsTimeInRange(tMs)) {
        for (int k = 0; k < jointCount; ++k) {
            out.posJointSetPoint[k] = targetJoints[k];
        }
        return true;
    }
    // The fraction of the line covered, in double precision, so that the
    // set-points carry no more rounding than their own float format.
    double const f = syncSampled.GetValue(tMs) / static_cast<double>(sync.length);
    for (int k = 0; k < jointCount; ++k) {
        double const from = startJoints[k];
        out.posJointSetPoint[k] = static_cast<float>(from + f * (static_cast<double>(targetJoints[k]) - from));
    }
    return false;
}

} // namespace Tarvik::Programs
