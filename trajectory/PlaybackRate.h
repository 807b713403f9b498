#pragma once
// The rate at which the control cycle plays a planned motion back, and how
// it follows a change of override without a jump.
//
// A motion is planned as a sequence of frames, one per planned cycle (the
// recording of a path command, or the path generator's timed path sampled
// at its own cycle). Played at rate r (frames per cycle) with a change of
// rate q per cycle, a coordinate of the motion accelerates, in units per
// cycle², by the recorded change of step (its bend) times r² (times r below
// 1, where a cycle spans less than a frame) plus the recorded step times q.
// The rate keeps both together within the limit of every coordinate it is
// given (the tool in mm, each joint in its own unit), changes q by no more
// than the coordinates' jerk allows and, toward a new target, follows the
// curve that lets q come back to 0 when the target is reached. Slowing down
// to 0 therefore brakes along the planned path, and speeding up again ramps
// up along it; the path itself stays the same.
//
// One cycle's step: Keep for every coordinate at every frame the coming
// cycle may reach, then Advance. Nothing allocates; used on one thread.

#include "foundation/Vector3.h"

namespace Tarvik::Programs {

class PlaybackRate {
public:
    // The share of a coordinate's acceleration limit that a rate other than
    // the planned one uses; the rest covers what the sampling between frames
    // adds.
    static constexpr double Margin = 0.9;

    // The recorded motion of one coordinate around a frame, in its unit per
    // frame: the step to the next frame and the change of step (the second
    // difference) split into its part along the motion, signed (positive
    // while the plan speeds up), and its part across it.
    struct Bend {
        double step{0.0};
        double along{0.0};
        double across{0.0};
        // The part across is a turn of a point in space (the tool): it falls
        // with the square of the rate, so a slower rate eases it, and it
        // bounds only a rate that rises. A single coordinate's part across
        // (at a point where it turns back) bounds both ways.
        bool turn{false};
    };
    // The bend of a point in space (the tool) at `here`, between the frames
    // before and after it.
    static Bend BendOf(DataTypes::Vector3 const& before, DataTypes::Vector3 const& here,
                       DataTypes::Vector3 const& after);
    // The bend of a single coordinate (a joint).
    static Bend BendOf(double before, double here, double after);

    // A motion that starts at `rate` from standstill: the first rate needs no ramp.
    void Start(double rate);
    double Rate() const { return m_Rate; }
    // The change of rate in the last cycle.
    double Change() const { return m_Change; }

    // Bounds the coming change of rate by one coordinate at one frame: its
    // bend, and its acceleration and jerk limits in units per cycle² and
    // per cycle³ (a limit of 0 or less bounds nothing; a jerk of 0 or less
    // leaves the ramp's jerk open).
    void Keep(Bend const& bend, double acceleration, double jerk);
    // The rate of the coming cycle toward `target`, within what was kept
    // since the last step; at or below the planned rate the rate may always
    // stay as it is. Never below 0.
    double Advance(double target);
    // Lowers the rate Advance gave (a cap of the motion ahead).
    void HoldBelow(double rate);

private:
    void Clear();

    double m_Rate{1.0};   // frames per cycle
    double m_Change{0.0}; // change of the rate in the last cycle
    // What the kept coordinates allow of the coming change.
    double m_Low{0.0};
    double m_High{0.0};
    double m_Jerk{0.0}; // largest change of m_Change per cycle
};

} // namespace Tarvik::Programs
