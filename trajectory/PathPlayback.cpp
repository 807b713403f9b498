/*
 * Chooses how fast a planned path is played back, as a rate in frames per control cycle, where one
 * frame is one cycle of path time and rate 1 is the planned speed. Next lowers the requested rate
 * to what the speed limits ahead permit, then hands the path's bends near the current point to
 * m_Rate, which ramps towards the result. Frames come from the generator through FrameAt, which
 * keeps them in a ring shared by all these steps. Slots are matched by frame index alone, so
 * Restart has to run before another path is played.
 */
#include "trajectory/PathPlayback.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tarvik::Programs {

void PathPlayback::Restart() {
    m_Started = false;
    for (Slot& slot : m_Slots) {
        slot.held = false;
    }
}

// The returned pointer stays good only until a frame whose index differs by a multiple of
// FrameCount takes the same slot. Null means the path could not be sampled there.
PathFrame const* PathPlayback::FrameAt(PathGenerator const& generator, long k, float const* seed) {
    long const count = static_cast<long>(FrameCount);
    // The second modulo keeps the slot in range for negative k, which occurs near the path's
    // start: with 8 slots, -1 gives 7.
    auto const slotOf = [count](long index) { return static_cast<std::size_t>(((index % count) + count) % count); };
    Slot& slot = m_Slots[slotOf(k)];
    if (!slot.held || slot.index != k) {
        Slot const& before = m_Slots[slotOf(k - 1)];
        if (before.held && before.valid && before.index == k - 1) {
            // Continuing from the preceding frame's joints keeps the solution next to its
            // neighbour; the caller's seed serves only when that frame is not held.
            seed = before.frame.joints;
        }
        slot.index = k;
        slot.held = true;
        // A failed sample is held too, so it is not computed again every cycle.
        slot.valid = generator.SampleFrame(static_cast<double>(k) * m_CycleMs, seed, slot.frame);
    }
    return slot.valid ? &slot.frame : nullptr;
}

// Returns the highest rate now that still allows slowing to each coming frame's limit, or infinity
// when nothing limits it. A negative speedLimit means none; zero gives a cap of 0 on frames where
// the tool moves.
double PathPlayback::SpeedCap(PathGenerator const& generator, double s, float const* seed, double speedLimit,
                              double braking) {
    // Far enough ahead to brake from the planned speed to a joint's limit.
    constexpr long Ahead = 32;
    double const dt = m_CycleMs / 1000.0;
    long const first = static_cast<long>(std::floor(s));
    double cap = std::numeric_limits<double>::infinity();
    for (long k = first; k < first + Ahead; ++k) {
        PathFrame const* here = FrameAt(generator, k, seed);
        PathFrame const* next = FrameAt(generator, k + 1, seed);
        if (here == nullptr || next == nullptr) {
            continue;
        }
        double frameCap = std::numeric_limits<double>::infinity();
        if (speedLimit >= 0.0) {
            double const step = (next->tool - here->tool).Length();
            if (step > 1e-9) {
                frameCap = std::max(speedLimit, 0.0) * dt / step;
            }
        }
        for (int j = 0; j < PathFrame::JointCount; ++j) {
            double const limit = std::min(here->jointVelocity[j], next->jointVelocity[j]);
            double const step = std::fabs(static_cast<double>(next->joints[j]) - here->joints[j]);
            if (limit > 0.0 && step > 1e-9) {
                // At rate 1 the joint covers step in one cycle. With a limit of 100 units/s, 10 ms
                // cycles and a step of 2 units, the cap is 100 * 0.01 / 2 = 0.5.
                frameCap = std::min(frameCap, limit * dt / step);
            }
        }
        if (std::isinf(frameCap)) {
            continue;
        }
        // A frame further ahead may be reached faster now: braking covers
        // (r² - c²) / 2b frames on the way down to its cap c.
        double const distance = std::max(static_cast<double>(k) - s, 0.0);
        cap = std::min(cap, std::sqrt(frameCap * frameCap + 2.0 * braking * distance));
    }
    return cap;
}

double PathPlayback::Braking(PathGenerator const& generator, double s, float const* seed) {
    // Half of what the coordinates' accelerations allow of a change of rate
    // at this point of the path: the rest is left for the ramp's jerk.
    long const k = static_cast<long>(std::floor(s));
    PathFrame const* here = FrameAt(generator, k, seed);
    PathFrame const* next = FrameAt(generator, k + 1, seed);
    if (here == nullptr || next == nullptr) {
        return 0.0;
    }
    double const dt = m_CycleMs / 1000.0;
    double braking = std::numeric_limits<double>::infinity();
    double const toolStep = (next->tool - here->tool).Length();
    if (here->toolAcceleration > 0.0f && toolStep > 1e-9) {
        // Changing the rate by b per cycle changes the tool's step by b * toolStep, hence the
        // division.
        braking = std::min(braking, PlaybackRate::Margin * here->toolAcceleration * dt * dt / toolStep);
    }
    for (int j = 0; j < PathFrame::JointCount; ++j) {
        double const step = std::fabs(static_cast<double>(next->joints[j]) - here->joints[j]);
        if (here->jointAcceleration[j] > 0.0f && step > 1e-9) {
            braking = std::min(braking, PlaybackRate::Margin * here->jointAcceleration[j] * dt * dt / step);
        }
    }
    // With no usable limit the result is 0, so SpeedCap then grants no allowance for distance.
    return std::isinf(braking) ? 0.0 : 0.5 * braking;
}

double PathPlayback::Next(PathGenerator const& generator, long timeUs, int cycleMs, double target,
                          float const (&joints)[PathFrame::JointCount], double speedLimit) {
    // Written as a negation so that NaN also becomes 0.
    if (!(target > 0.0)) {
        target = 0.0;
    }
    if (cycleMs <= 0) {
        return target;
    }
    // Held frames were sampled at multiples of the old cycle length, so they are dropped; the rate
    // also starts afresh, without a ramp.
    if (cycleMs != m_CycleMs) {
        Restart();
        m_CycleMs = cycleMs;
    }
    {
        // Path time in frames: 25000 µs at 10 ms cycles gives 2.5, between frames 2 and 3.
        double const s = static_cast<double>(timeUs) / 1000.0 / cycleMs;
        target = std::min(target, SpeedCap(generator, s, joints, speedLimit, Braking(generator, s, joints)));
    }
    if (!m_Started) {
        m_Started = true;
        m_Rate.Start(target);
        return target;
    }
    // Above rate 1 even a steady rate needs more acceleration than planned, so the bends are still
    // checked there.
    if (m_Rate.Rate() == target && m_Rate.Change() == 0.0 && target <= 1.0) {
        // Steady at or below the planned rate: nothing to ramp.
        return target;
    }
    // Frames one cycle of path time apart, around the path time of this
    // cycle: the ones the coming cycle may reach, and their neighbours.
    double const dt = cycleMs / 1000.0;
    double const s = static_cast<double>(timeUs) / 1000.0 / cycleMs;
    double const r = m_Rate.Rate();
    long const from = static_cast<long>(std::floor(s - r - 1.0));
    // The loop also reads from - 1 and to + 1, at most FrameCount frames in all, so none evicts
    // another within this window.
    long const to = std::min(static_cast<long>(std::floor(s + std::max(r, target) + 2.0)),
                             from + static_cast<long>(FrameCount) - 3);
    for (long k = from; k <= to; ++k) {
        PathFrame const* before = FrameAt(generator, k - 1, joints);
        PathFrame const* here = FrameAt(generator, k, joints);
        PathFrame const* after = FrameAt(generator, k + 1, joints);
        if (before == nullptr || here == nullptr || after == nullptr) {
            continue;
        }
        double const tool =
            std::min({before->toolAcceleration, here->toolAcceleration, after->toolAcceleration});
        if (tool > 0.0) {
            // Limits per second become limits per cycle: dt squared for acceleration, dt cubed for
            // jerk. All bends must be passed to Keep before Advance.
            m_Rate.Keep(PlaybackRate::BendOf(before->tool, here->tool, after->tool), tool * dt * dt,
                        static_cast<double>(here->toolJerk) * dt * dt * dt);
        }
        for (int j = 0; j < PathFrame::JointCount; ++j) {
            double const limit = std::min(
                {before->jointAcceleration[j], here->jointAcceleration[j], after->jointAcceleration[j]});
            if (limit > 0.0) {
                m_Rate.Keep(PlaybackRate::BendOf(before->joints[j], here->joints[j], after->joints[j]),
                            limit * dt * dt, static_cast<double>(here->jointJerk[j]) * dt * dt * dt);
            }
        }
    }
    return m_Rate.Advance(target);
}

} // namespace Tarvik::Programs
