#pragma once
// Jerk-limited speed profiles of one scalar channel (a translation, an
// orientation angle, a joint or an external axis).
//
// A path element fills the inputs of a profile, calls PrepareAcceleration
// once on the planning thread and then samples GetValue(t) in every control
// cycle to learn how far along its distance the channel is at time t.
//
// Units: times in ms at every interface (GetValue, GetDurationInMs), phase
// durations inside a ramp in s; distances in the channel's own unit (mm,
// degrees, joint units); speeds in units/s, accelerations in units/s², jerk
// (accInc) in units/s³.
//
// The classes are plain values without a lock: prepared by one thread, then
// only read. Sampling allocates nothing and never logs unless debugFlag is set.

#include <string>

namespace Tarvik::Programs {

// One jerk-limited ramp from standstill to velSetPoint in three phases: the
// acceleration rises with accInc, stays constant, then falls back to 0 with
// accInc. Mirrored, it is the braking ramp from that speed to standstill over
// the same distance. When maxLength is too short for the whole ramp it ends
// below velSetPoint (velocityReached says where).
class PathBasicCurveAcc {
public:
    // Plans the ramp from velSetPoint, acc, accInc and maxLength, fills every
    // result and returns durationInMs. Throws std::invalid_argument for an
    // acc or a velSetPoint not above 0 or an accInc of 0, before changing
    // anything.
    float PrepareAcceleration();
    // vel1, vel2, velocityReached and pos1 to pos3 from accInc, accReached,
    // duration0 and durationPhase1.
    void ComputeAccValues();
    // Distance covered at tMs, 0 <= tMs <= durationInMs.
    float GetValue(float tMs) const;
    float GetDurationInMs() const { return durationInMs; }
    virtual std::string ToString() const;

    bool debugFlag{false};
    bool mirrored{false}; // run backwards in time and distance: a braking ramp

    // Inputs.
    float velSetPoint{0.5f}; // units/s
    float acc{100.0f};       // largest acceleration, units/s²
    float accInc{300.0f};    // jerk, units/s³
    float maxLength{0.0f};   // largest distance the ramp may use

    // Results.
    float lengthReached{0.0f};   // distance the ramp covers
    float velocityReached{0.0f}; // units/s at the end of the ramp
    float accReached{0.0f};      // units/s² held in the middle phase
    float durationInMs{0.0f};    // ms, end of the third phase
    float t1Ms{0.0f};            // ms, end of the first phase
    float t2Ms{0.0f};            // ms, end of the second phase
    float duration0{0.0f};       // s, length of the first and of the third phase
    float durationPhase1{0.0f};  // s, length of the constant-acceleration phase
    float vel1{0.0f};            // units/s at the end of the first phase
    float vel2{0.0f};            // units/s at the end of the second phase
    float pos1{0.0f};            // distance at the end of the first phase
    float pos2{0.0f};            // distance at the end of the second phase
    float pos3{0.0f};            // distance at the end of the third phase
};

// A section at constant speed.
class PathBasicCurveConst {
public:
    // durationInMs = length / velocity; returns it. Throws
    // std::invalid_argument for a velocity not above 0.
    float PrepareAcceleration();
    // Distance covered at tMs: 0 before the start, length from the end on.
    float GetValue(float tMs) const;
    float GetDurationInMs() const { return durationInMs; }
    virtual std::string ToString() const;

    bool debugFlag{false};
    float velocity{0.5f};     // input, units/s
    float length{0.0f};       // input
    float durationInMs{0.0f}; // result, ms
};

// The profile of one channel of a path element: an accelerating ramp, a
// section at constant speed and a braking ramp in sequence. Which of them are
// used follows from the start and end speeds, each either 0 or the cruise
// speed vel:
//   velStart 0,   velEnd 0    single motion: front, middle, back
//   velStart 0,   velEnd vel  motion start:  front, middle
//   velStart vel, velEnd 0    motion end:    middle, back
//   velStart vel, velEnd vel  middle motion: middle only
// A distance too short for the cruise speed gives a lower velReached.
// Any other start and end speeds between 0 and vel (a move entered and left
// through blends slower than itself) ride the ramps on them: the front ramp
// rises from velStart to the cruise speed, the back one falls from it to
// velEnd, each with the acceleration of a ramp from standstill by the
// difference; a distance too short for the cruise speed lowers it, at least
// to the higher of the two end speeds. One too short even to speed up from
// velStart to velEnd rises as far as it can and ends slower than velEnd,
// at velReached; one too short to slow from velStart to velEnd runs at
// velStart throughout.
class PathBasicCurve {
public:
    // Plans the sections of the case; always returns 0 (the duration comes
    // from GetDurationInMs). A length below 0.01 is not planned: the profile
    // keeps its durations (0 when fresh) and GetValue gives length from time 0
    // on. Throws std::invalid_argument for a moving channel whose vel is not
    // above 0 or whose length is negative, std::runtime_error for a pair of
    // start and end speeds outside the four cases, and passes on what a
    // section throws (after logging it).
    float PrepareAcceleration();
    // Distance covered at tMs (stretched by scale), from 0 to length.
    float GetValue(float tMs) const;
    // The same profile evaluated in double precision: every phase's start
    // values are derived in double from the planned phase durations,
    // acceleration and jerk, so that distance, speed and acceleration join
    // without the float steps of the stored values. Ends at length.
    double GetValuePrecise(double tMs) const;
    // Sum of the three sections' durations, without the scale, ms.
    float GetDurationInMs() const;
    // After PrepareAcceleration: the speeds the profile really starts and
    // ends at (units/s, without the scale), which may differ from velStart
    // and velEnd where the distance was too short for them; velStart and
    // velEnd for a profile not planned.
    float StartSpeed() const;
    float EndSpeed() const;
    // The highest speed (at most vel) a profile with this acc and accInc can
    // reach at one end of `distance` from `from` at the other, speeding up
    // or slowing down alike: the jerk-limited ramp between them, and the
    // lower speed it rides on, cover no more than the distance.
    float ReachableSpeed(float from, float distance) const;
    // Stretches the profile so that GetValue runs from 0 to length over
    // durationMs. Throws std::invalid_argument for a duration shorter than
    // the current one, changing nothing.
    void AdaptToDuration(float durationMs);
    void SetDebugFlag(bool flag);
    virtual std::string ToString() const;

    bool debugFlag{false};
    // Inputs, written by the owning element before planning.
    float vel{0.5f};      // cruise speed, units/s
    float velStart{0.0f}; // units/s at the start, 0 to vel
    float velEnd{0.0f};   // units/s at the end, 0 to vel
    float acc{100.0f};    // largest acceleration, units/s²
    float accInc{300.0f}; // jerk, units/s³
    float length{0.0f};   // distance, never negative
    // Result.
    float velReached{0.0f}; // cruise speed actually reached, units/s

    PathBasicCurveAcc curveFront;    // accelerating ramp
    PathBasicCurveConst curveMiddle; // constant-speed section
    PathBasicCurveAcc curveBack;     // braking ramp, mirrored
    float scale{1.0f};               // time scale of GetValue, set by AdaptToDuration
    // The speeds the front and the back ramp ride on: 0, or velStart and
    // velEnd between standstill and the cruise speed.
    float frontBase{0.0f};
    float backBase{0.0f};

private:
    // The distances of the ramps, their base speeds included.
    float FrontLength() const;
    float BackLength() const;
    // Plans the ramps between velStart, the cruise speed and velEnd.
    void PrepareBetween();
    // For a distance too short to speed up from velStart to velEnd: the
    // front ramp alone, rising from velStart as far as the distance
    // allows; returns the speed it reaches.
    float RiseWithin();
};

// A prepared PathBasicCurve in double precision, for sampling it in every
// cycle: the phase values of its ramps are derived once, in double, from
// the planned phase durations, acceleration and jerk, so that distance,
// speed and acceleration join without the float steps of the stored values.
// Its sections are stretched onto the stored duration, so that it ends
// exactly there.
class PathBasicCurvePrecise {
public:
    PathBasicCurvePrecise() = default;
    explicit PathBasicCurvePrecise(PathBasicCurve const& curve);
    // Distance covered at tMs (stretched by the curve's scale), 0 to length.
    double GetValue(double tMs) const;

private:
    // One ramp from standstill: phase lengths in s, values at their ends.
    struct Ramp {
        double t1{0.0};
        double t2{0.0};
        double a{0.0};
        double j{0.0};
        double vel1{0.0};
        double vel2{0.0};
        double pos1{0.0};
        double pos2{0.0};
        double length{0.0};
        double velocity{0.0};
        double durationMs{0.0};
        void From(PathBasicCurveAcc const& ramp);
        double At(double tMs) const;
    };
    Ramp front;
    Ramp back;
    double length{0.0};
    double frontLength{0.0};
    double backLength{0.0};
    double middleLength{0.0};
    double frontMs{0.0};
    double middleMs{0.0};
    double backMs{0.0};
    double cruise{0.0};
    double timeScale{1.0}; // the curve's scale times the stretch onto its stored duration
    bool planned{false};
};

} // namespace Tarvik::Programs
