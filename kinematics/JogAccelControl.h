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

// The highest speed at which an axis `distance` away from a point (a limit,
// a target) can still move one cycle of `dt` and then come to rest there,
// braking with `deceleration`: distance = v·dt + v²/(2·deceleration). Each
// cycle's bound is at most deceleration·dt below the last one's, so following
// it is a braking ramp. 0 for no distance; unbounded without a deceleration.
double BrakingSpeed(double distance, double deceleration, double dt);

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
    // Each axis's own acceleration limit (per second²): no rate of the ramp,
    // normal or fast, exceeds it. 0 or below leaves that axis's rates as set.
    void SetRateCaps(double const (&caps)[JointCount]);

    bool enabled{false};
    double acceleration[JointCount];     // per second
    double fastDeceleration[JointCount]; // per second
    double currentVelocity[JointCount];  // ramped velocity of the last cycle
    double rateCap[JointCount];          // per second²; 0: none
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
    // The same ramps on the velocity vectors themselves (x, y, z and A, B, C):
    // each vector moves towards its target by at most its rate per second,
    // so a reversal or a change of direction passes through the ramp as a
    // speed change does; released targets brake on the fast decelerations
    // along the direction of travel. Disabled: out = target.
    void SetTargetVel(double const (&trans)[3], double const (&rot)[3], double (&outTrans)[3], double (&outRot)[3]);
    // The velocities actually carried out this cycle: the ramps continue from there.
    void SetCurrent(double const (&trans)[3], double const (&rot)[3]);

    // Until Init the ramp is off and passes its targets through.
    bool enabled{false};
    double accelerationTrans{0.0};     // per second
    double fastDecelerationTrans{0.0}; // per second
    double accelerationRot{0.0};       // per second
    double fastDecelerationRot{0.0};   // per second
    double currentTrans{0.0};          // ramped translational speed of the last cycle
    double currentRot{0.0};            // ramped rotational speed of the last cycle
    double currentTransVector[3]{};    // ramped translational velocity of the last cycle
    double currentRotVector[3]{};      // ramped rotational velocity of the last cycle
    double cycleTime{0.001};           // s
};

} // namespace Tarvik::Kinematic
