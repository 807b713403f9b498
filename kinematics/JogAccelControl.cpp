/*
 * Turns jog targets into ramped velocities, one step per call. Both controllers keep the velocity
 * they reached last time, choose a rate from the targets and step that state by rate times cycle
 * time, so a SetTargetVel belongs in each control cycle exactly once. The joint ramp and the
 * scalar Cartesian ramp step through RampStep, the vector ramp through VectorStep. BrakingSpeed
 * stands apart and holds no state.
 */
#include "kinematics/JogAccelControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tarvik::Kinematic {

namespace {

// Below this sum of absolute targets every jog input counts as released.
constexpr double ReleasedThreshold = 0.0001;

} // namespace

// With rate 45 and dt 0.01 a step is 0.45: from 0 toward 1 the values run 0.45, 0.9, 1. The third
// sum, 1.35, is cut to the target; without the cut the value would swing around it. A target equal
// to `current` changes nothing.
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

double BrakingSpeed(double distance, double deceleration, double dt) {
    // Written as a negation so that a NaN distance also gives 0.
    if (!(distance > 0.0)) {
        return 0.0;
    }
    if (!(deceleration > 0.0)) {
        return std::numeric_limits<double>::infinity();
    }
    // The positive root of v²/(2·deceleration) + v·dt = distance. For distance 1.5, deceleration
    // 100 and dt 0.1 it is 100 · (0.2 - 0.1) = 10: one cycle covers 1.0 and braking from 10 the
    // other 0.5.
    return deceleration * (std::sqrt(dt * dt + 2.0 * distance / deceleration) - dt);
}

// The arrays have no initialisers in the class, so they would be indeterminate before Init without
// this loop. A rate cap of 0 means no cap.
JogAccelControlJoint::JogAccelControlJoint() {
    for (int i = 0; i < JointCount; ++i) {
        acceleration[i] = 45.0;
        fastDeceleration[i] = 180.0;
        currentVelocity[i] = 0.0;
        rateCap[i] = 0.0;
    }
}

void JogAccelControlJoint::Init(bool enabled_, int cycleTimeMs, float const (&accelerations)[JointCount],
                                float const (&fastDecelerations)[JointCount]) {
    enabled = enabled_;
    // The divisor is a double: 10 ms gives 0.01 s, where an integer division would give 0 and
    // freeze the ramps.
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
    // One choice for all nine axes: while a single axis is still jogged, the released ones slow
    // down at their normal rate.
    double const* rates = sum < ReleasedThreshold ? fastDeceleration : acceleration;
    for (int i = 0; i < JointCount; ++i) {
        // A cap of 100 turns a fast deceleration of 180 into 100 but leaves an acceleration of 45
        // alone.
        double const rate = rateCap[i] > 0.0 ? std::min(rates[i], rateCap[i]) : rates[i];
        out[i] = RampStep(currentVelocity[i], target[i], rate, cycleTime);
    }
}

void JogAccelControlJoint::SetRateCaps(double const (&caps)[JointCount]) {
    for (int i = 0; i < JointCount; ++i) {
        rateCap[i] = caps[i];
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

// Clears the scalar speeds and the vectors, because each SetTargetVel overload continues from its
// own pair.
void JogAccelControlCart::Reset() {
    currentTrans = 0.0;
    currentRot = 0.0;
    for (int i = 0; i < 3; ++i) {
        currentTransVector[i] = 0.0;
        currentRotVector[i] = 0.0;
    }
}

void JogAccelControlCart::SetTargetVel(double trans, double rot, double& outTrans, double& outRot) {
    if (!enabled) {
        outTrans = trans;
        outRot = rot;
        return;
    }
    // Absolute values, so that opposite signs cannot cancel out and pass for a release.
    bool const released = std::fabs(trans) + std::fabs(rot) < ReleasedThreshold;
    outTrans = RampStep(currentTrans, trans, released ? fastDecelerationTrans : accelerationTrans, cycleTime);
    outRot = RampStep(currentRot, rot, released ? fastDecelerationRot : accelerationRot, cycleTime);
}

namespace {

double Length(double const (&v)[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Moves `current` towards `target` by at most `step` in length; returns the new length.
double VectorStep(double (&current)[3], double const (&target)[3], double step) {
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = target[i] - current[i];
    }
    double const distance = Length(d);
    // The difference is scaled as a whole, which keeps the step on the straight line to the
    // target. From (0, 0, 0) to (30, 40, 0) with step 5 the distance is 50 and the share 0.1,
    // giving (3, 4, 0). Within one step of the target the share is 1.
    double const share = distance > step && distance > 0.0 ? step / distance : 1.0;
    for (int i = 0; i < 3; ++i) {
        current[i] += d[i] * share;
    }
    return Length(current);
}

} // namespace

void JogAccelControlCart::SetTargetVel(double const (&trans)[3], double const (&rot)[3], double (&outTrans)[3],
                                       double (&outRot)[3]) {
    if (!enabled) {
        for (int i = 0; i < 3; ++i) {
            // The state follows the passed-through targets, so a ramp enabled later starts from
            // the last velocity and not from an old one.
            currentTransVector[i] = outTrans[i] = trans[i];
            currentRotVector[i] = outRot[i] = rot[i];
        }
        currentTrans = Length(trans);
        currentRot = Length(rot);
        return;
    }
    bool const released = Length(trans) + Length(rot) < ReleasedThreshold;
    currentTrans =
        VectorStep(currentTransVector, trans, (released ? fastDecelerationTrans : accelerationTrans) * cycleTime);
    currentRot = VectorStep(currentRotVector, rot, (released ? fastDecelerationRot : accelerationRot) * cycleTime);
    for (int i = 0; i < 3; ++i) {
        outTrans[i] = currentTransVector[i];
        outRot[i] = currentRotVector[i];
    }
}

// Replaces the state the last SetTargetVel left, so the next step starts from these velocities
// even where they differ from the ramped ones. The scalar speeds are set to the vector lengths, as
// the vector overload does.
void JogAccelControlCart::SetCurrent(double const (&trans)[3], double const (&rot)[3]) {
    for (int i = 0; i < 3; ++i) {
        currentTransVector[i] = trans[i];
        currentRotVector[i] = rot[i];
    }
    currentTrans = Length(trans);
    currentRot = Length(rot);
}

} // namespace Tarvik::Kinematic
