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

PathFrame const* PathPlayback::FrameAt(PathGenerator const& generator, long k, float const* seed) {
    long const count = static_cast<long>(FrameCount);
    auto const slotOf = [count](long index) { return static_cast<std::size_t>(((index % count) + count) % count); };
    Slot& slot = m_Slots[slotOf(k)];
    if (!slot.held || slot.index != k) {
        Slot const& before = m_Slots[slotOf(k - 1)];
        if (before.held && before.valid && before.index == k - 1) {
            seed = before.frame.joints;
        }
        slot.index = k;
        slot.held = true;
        slot.valid = generator.SampleFrame(static_cast<double>(k) * m_CycleMs, seed, slot.frame);
    }
    return slot.valid ? &slot.frame : nullptr;
}

double PathPlayback::SpeedCap(PathGenerator const& generator, double s, float const* seed, double speedLimit) {
    // A few frames ahead, so that a path that still speeds up is slowed in time.
    constexpr long Ahead = 8;
    long const first = static_cast<long>(std::floor(s));
    double step = 0.0;
    for (long k = first; k < first + Ahead; ++k) {
        PathFrame const* here = FrameAt(generator, k, seed);
        PathFrame const* next = FrameAt(generator, k + 1, seed);
        if (here != nullptr && next != nullptr) {
            step = std::max(step, static_cast<double>((next->tool - here->tool).Length()));
        }
    }
    double const speed = step * 1000.0 / m_CycleMs; // mm/s at the planned rate
    return speed > 1e-9 ? std::max(speedLimit, 0.0) / speed : std::numeric_limits<double>::infinity();
}

double PathPlayback::Next(PathGenerator const& generator, long timeUs, int cycleMs, double target,
                          float const (&joints)[PathFrame::JointCount], double speedLimit) {
    if (!(target > 0.0)) {
        target = 0.0;
    }
    if (cycleMs <= 0) {
        return target;
    }
    if (cycleMs != m_CycleMs) {
        Restart();
        m_CycleMs = cycleMs;
    }
    if (speedLimit >= 0.0) {
        target = std::min(
            target, SpeedCap(generator, static_cast<double>(timeUs) / 1000.0 / cycleMs, joints, speedLimit));
    }
    if (!m_Started) {
        m_Started = true;
        m_Rate.Start(target);
        return target;
    }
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
