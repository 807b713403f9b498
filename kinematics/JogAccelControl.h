#pragma once
// Jog acceleration ramps. A jog request can jump from rest to full speed and
// back within one control cycle; these ramps turn the jumps into velocity
// ramps of a limited rate. Both speed up with a normal acceleration and, once
// the operator lets go of every jog input, slow down with a separate (usually
// larger) fast deceleration, so the robot stops quickly.
//
// The ramps do not care about units: velocities in the caller's unit, rates
// in that unit per second. Used on the control-cycle thread only.

namespace Tarvik::Kinematic {

// One step of a ramp: moves `current` toward `target` by at most rate * dt,
// never past it, and returns the new value.
double RampStep(double& current, double target, double rate, double dt);

// Joint jogging: nine axes (A1 to A6, E1 to E3).
class JogAccelControlJoint {
public:
    static constexpr int JointCount = 9;

    JogAccelControlJoint();

    // Stores the settings; the ramped velocities are kept.
    void Init(bool enabled_, int cycleTimeMs, float const (&accelerations)[JointCount],
              float const (&fastDecelerations)[JointCount]);
    // Every ramped velocity becomes 0.
    void Reset();
    // One control cycle: the ramped velocities toward the targets. When every
    // target is released (near 0) all axes slow down with their fast
    // deceleration; otherwise every axis uses its normal acceleration, for
    // speeding up and slowing down alike. Disabled: out = target.
    void SetTargetVel(double const (&target)[JointCount], double (&out)[JointCount]);

    bool enabled{false};
    double acceleration[JointCount];     // per second
    double fastDeceleration[JointCount]; // per second
    double currentVelocity[JointCount];  // ramped velocity of the last cycle
    double cycleTime{0.001};             // s
};

// Cartesian jogging: one translational and one rotational speed (the lengths
// of the jog vectors, 0 or positive).
class JogAccelControlCart {
public:
    // Stores the settings; the ramped speeds are kept.
    void Init(bool enabled_, int cycleTimeMs, double accelerationTrans_, double fastDecelerationTrans_,
              double accelerationRot_, double fastDecelerationRot_);
    // Both ramped speeds become 0.
    void Reset();
    // One control cycle. The rates are chosen for both channels together: the
    // fast decelerations when both targets are released, else the normal
    // accelerations. Disabled: out = target.
    void SetTargetVel(double trans, double rot, double& outTrans, double& outRot);

    // Until Init the ramp is off and passes its targets through.
    bool enabled{false};
    double accelerationTrans{0.0};     // per second
    double fastDecelerationTrans{0.0}; // per second
    double accelerationRot{0.0};       // per second
    double fastDecelerationRot{0.0};   // per second
    double currentTrans{0.0};          // ramped translational speed of the last cycle
    double currentRot{0.0};            // ramped rotational speed of the last cycle
    double cycleTime{0.001};           // s
};

} // namespace Tarvik::Kinematic
