#include "kinematics/JogAccelControl.h"

#include <cmath>

namespace Tarvik::Kinematic {

namespace {

// Below this sum of absolute targets every jog input counts as released.
constexpr double ReleasedThreshold = 0.0001;

} // namespace

double RampStep(double& current, double target, double rate, double dt) {
    if (target > current) {
        current += rate * dt;
        if (current > target) {
            current = target;
        }
    } else if (target < current) {
        current -= rate * dt;
        if (current < target) {
            current = target;
        }
    }
    return current;
}

JogAccelControlJoint::JogAccelControlJoint() {
    for (int i = 0; i < JointCount; ++i) {
        acceleration[i] = 45.0;
        fastDeceleration[i] = 180.0;
        currentVelocity[i] = 0.0;
    }
}

void JogAccelControlJoint::Init(bool enabled_, int cycleTimeMs, float const (&accelerations)[JointCount],
                                float const (&fastDecelerations)[JointCount]) {
    enabled = enabled_;
    cycleTime = cycleTimeMs / 1000.0;
    for (int i = 0; i < JointCount; ++i) {
        acceleration[i] = accelerations[i];
        fastDeceleration[i] = fastDecelerations[i];
    }
}

void JogAccelControlJoint::Reset() {
    for (double& v : currentVelocity) {
        v = 0.0;
    }
}

void JogAccelControlJoint::SetTargetVel(double const (&target)[JointCount], double (&out)[JointCount]) {
    if (!enabled) {
        for (int i = 0; i < JointCount; ++i) {
            out[i] = target[i];
        }
        return;
    }
    double sum = 0.0;
    for (double t : target) {
        sum += std::fabs(t);
    }
    double const* rates = sum < ReleasedThreshold ? fastDeceleration : acceleration;
    for (int i = 0; i < JointCount; ++i) {
        out[i] = RampStep(currentVelocity[i], target[i], rates[i], cycleTime);
    }
}

void JogAccelControlCart::Init(bool enabled_, int cycleTimeMs, double accelerationTrans_, double fastDecelerationTrans_,
                               double accelerationRot_, double fastDecelerationRot_) {
    enabled = enabled_;
    cycleTime = cycleTimeMs / 1000.0;
    accelerationTrans = accelerationTrans_;
    fastDecelerationTrans = fastDecelerationTrans_;
    accelerationRot = accelerationRot_;
    fastDecelerationRot = fastDecelerationRot_;
}

void JogAccelControlCart::Reset() {
    currentTrans = 0.0;
    currentRot = 0.0;
}

void JogAccelControlCart::SetTargetVel(double trans, double rot, double& outTrans, double& outRot) {
    if (!enabled) {
        outTrans = trans;
        outRot = rot;
        return;
    }
    bool const released = std::fabs(trans) + std::fabs(rot) < ReleasedThreshold;
    outTrans = RampStep(currentTrans, trans, released ? fastDecelerationTrans : accelerationTrans, cycleTime);
    outRot = RampStep(currentRot, rot, released ? fastDecelerationRot : accelerationRot, cycleTime);
}

} // namespace Tarvik::Kinematic
