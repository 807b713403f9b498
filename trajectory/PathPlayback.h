#pragma once
// The playback rate of the path generator's timed path: how fast the
// interpreter advances the path time, in path time per cycle time. An
// override change does not make the path time jump to the new speed: the
// rate ramps toward it (the shared playback rate, trajectory/PlaybackRate.h)
// with the limits the path was planned with, judged from frames of the path
// one cycle of path time apart: the tool within the command's Cartesian
// acceleration and every joint within its own limit in a Cartesian run,
// every joint within the command's share of its limit in a joint run. A path
// starts from standstill, so its first rate is the override itself.
//
// Runs on the control cycle; the frames live in a fixed ring and nothing
// allocates.

#include "trajectory/PathGenerator.h"
#include "trajectory/PlaybackRate.h"

#include <array>
#include <cstddef>

namespace Tarvik::Programs {

class PathPlayback {
public:
    // The next path starts from standstill.
    void Restart();
    // The rate of the coming cycle at path time `timeUs` (µs) toward
    // `target` (the override as a fraction; 1 plays the path as planned);
    // `joints`: the set-points of the cycle, near the path at that time.
    // The frames ahead are sampled every cycle (each one new frame once the
    // ring holds the ones before it) for the caps below.
    // `speedLimit` (mm/s, below 0 none): the tool's speed the rate is to
    // keep below, as the velocity-limited operation mode asks. Every joint
    // is kept within its velocity limit the same way: where the planned
    // path would run a joint faster (a Cartesian path near a singularity or
    // along a slow axis), the rate ramps down to what the joint allows,
    // looking ahead far enough to brake in time, like to a lower override.
    double Next(PathGenerator const& generator, long timeUs, int cycleMs, double target,
                float const (&joints)[PathFrame::JointCount], double speedLimit = -1.0);
    double Rate() const { return m_Rate.Rate(); }

private:
    static constexpr std::size_t FrameCount = 64;
    struct Slot {
        PathFrame frame;
        long index{0};
        bool held{false};  // the slot holds frame `index`
        bool valid{false}; // the path could be sampled there
    };
    // Frame k, k cycles of path time after the start; null where the path
    // cannot be sampled. Its joints are solved from those of frame k - 1,
    // or from `seed` without it.
    PathFrame const* FrameAt(PathGenerator const& generator, long k, float const* seed);
    // The rate at which, over the frames ahead, the tool's planned speed
    // stays within `speedLimit` (below 0: not limited) and every joint's
    // within its velocity limit; infinite where nothing limits it. Each
    // frame's cap counts from its distance: a rate above it may still brake
    // down to it in time within `braking` (rate per cycle).
    double SpeedCap(PathGenerator const& generator, double s, float const* seed, double speedLimit, double braking);
    // How fast (rate per cycle) the rate may come down at path frame `s`
    // within the path's accelerations, with room for the ramp's jerk.
    double Braking(PathGenerator const& generator, double s, float const* seed);

    PlaybackRate m_Rate;
    std::array<Slot, FrameCount> m_Slots{};
    bool m_Started{false};
    int m_CycleMs{0};
};

} // namespace Tarvik::Programs
