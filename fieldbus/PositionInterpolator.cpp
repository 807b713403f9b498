/*
 * Queues timestamped targets in a ring and turns them into nine axis values per control cycle.
 * Push stores a target and updates the mean arrival interval; InterpolateLinear uses that mean to
 * place the playback time, drops targets the cycle has passed and blends from the state's
 * set-points towards the front one. GetJoints adds the velocity check. The queue and the model
 * have separate mutexes; where both are held, the queue's is taken first, and new code has to keep
 * that order to avoid a deadlock.
 */
#include "fieldbus/PositionInterpolator.h"

#include <cmath>

namespace Tarvik::Network::PositionInterface {

namespace {

// The difference wrapped into (-180, 180], so a blend takes the shorter way.
double WrapDegrees(double difference) {
    // fmod leaves a value between -360 and 360, so one correction is enough: from 170 to -170 the
    // difference -340 becomes 20, and -180 becomes 180.
    double wrapped = std::fmod(difference, 360.0);
    if (wrapped > 180.0) {
        wrapped -= 360.0;
    } else if (wrapped <= -180.0) {
        wrapped += 360.0;
    }
    return wrapped;
}

void CopySetPoints(DataTypes::RobotState const& state, float (&out)[9]) {
    for (int i = 0; i < 9; ++i) {
        out[i] = state.posJointSetPoint[i];
    }
}

std::array<float, 9> ToArray(float const (&values)[9]) {
    std::array<float, 9> result{};
    for (int i = 0; i < 9; ++i) {
        result[static_cast<std::size_t>(i)] = values[i];
    }
    return result;
}

} // namespace

// An empty clock is replaced by the steady clock, because calling an empty std::function throws.
Interpolator::Interpolator(std::unique_ptr<Kinematic::RobotKinematic> model, Clock clock)
    : m_Clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_Kinematic(std::move(model)) {}

void Interpolator::SetKinematics(std::unique_ptr<Kinematic::RobotKinematic>& model) {
    std::lock_guard lock(m_KinematicMutex);
    // The swap hands the old model to the caller, so its destructor does not run under the mutex.
    m_Kinematic.swap(model);
}

void Interpolator::Restart() {
    {
        std::lock_guard lock(m_TargetsMutex);
        m_Front = 0;
        m_Count = 0;
    }
    // The filter and the last target time have no lock, so Restart and Push must not run at the
    // same time. With the time cleared, the first target afterwards yields no interval.
    m_IntervalFilter.ResetFilter();
    m_LastTargetTime.reset();
    m_MeanInterval.store(0.0f, std::memory_order_relaxed);
}

void Interpolator::Push(TargetPosition const& target) {
    {
        std::lock_guard lock(m_TargetsMutex);
        // A full ring gives up its oldest target. With m_Front 8 and m_Count 3, the new one goes
        // to slot (8 + 3) % 10 = 1.
        if (m_Count == MaxTargets) {
            PopFront();
        }
        m_Targets[(m_Front + m_Count) % MaxTargets] = target;
        ++m_Count;
    }
    if (m_LastTargetTime) {
        auto const gap = target.timestamp - *m_LastTargetTime;
        // Backward gaps and pauses stay out of the mean, but the timestamp is still taken over
        // below, so the next gap counts from this target.
        if (gap >= std::chrono::nanoseconds(0) && gap <= LongestInterval) {
            auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(gap).count();
            float const mean = m_IntervalFilter.GetNewAverage(static_cast<float>(static_cast<double>(micros) / 1000.0));
            m_MeanInterval.store(mean, std::memory_order_relaxed);
        }
    }
    m_LastTargetTime = target.timestamp;
}

// Needs m_TargetsMutex held and a non-empty queue: m_Count is unsigned and would wrap below zero.
void Interpolator::PopFront() {
    m_Front = (m_Front + 1) % MaxTargets;
    --m_Count;
}

std::size_t Interpolator::QueuedTargets() const {
    std::lock_guard lock(m_TargetsMutex);
    return m_Count;
}

double Interpolator::CycleTimeLocked() const {
    if (m_Kinematic == nullptr) {
        return 0.0;
    }
    if (m_Kinematic->cycleTimeForVelocities > 0.0) {
        return m_Kinematic->cycleTimeForVelocities;
    }
    return m_Kinematic->cycleTimeMs > 0 ? static_cast<double>(m_Kinematic->cycleTimeMs) : 0.0;
}

void Interpolator::SeedLocked(DataTypes::RobotState const& state) {
    // The inverse kinematics starts from the state's joints; only the joint
    // values are needed for that, not the model's forward solution.
    m_Kinematic->ResetLastJoints(state.posJointSetPoint);
}

void Interpolator::GetTargetPosition(DataTypes::RobotState const& state, TargetPosition const& target,
                                     float (&joints)[9]) {
    if (target.isJoint) {
        for (int i = 0; i < 6; ++i) {
            joints[i] = target.joints[i];
        }
    } else if (target.IsCartesian()) {
        // The model is locked here, so a caller must not hold m_KinematicMutex already; std::mutex
        // is not recursive.
        std::lock_guard lock(m_KinematicMutex);
        if (m_Kinematic != nullptr) {
            SeedLocked(state);
            m_Kinematic->TranslateCartBaseToJoints(*target.position, *target.orientation, joints);
        }
    }
    if (target.hasExternal) {
        for (int i = 0; i < 3; ++i) {
            joints[6 + i] = target.external[i];
        }
    }
}

std::array<float, 9> Interpolator::InterpolateLatest(DataTypes::RobotState const& state) {
    float result[9];
    CopySetPoints(state, result);
    std::lock_guard lock(m_TargetsMutex);
    // The newest target stays queued, so later calls keep returning it until another arrives.
    while (m_Count > 1) {
        PopFront();
    }
    if (m_Count == 1) {
        GetTargetPosition(state, m_Targets[m_Front], result);
    }
    return ToArray(result);
}

std::array<float, 9> Interpolator::InterpolateLinear(DataTypes::RobotState const& state) {
    double const mean = m_MeanInterval.load(std::memory_order_relaxed);
    TimePoint const now = m_Clock();
    float result[9];
    CopySetPoints(state, result);

    std::lock_guard lock(m_TargetsMutex);
    if (m_Count == 0) {
        return ToArray(result);
    }
    double cycle = 0.0;
    {
        std::lock_guard kinematicLock(m_KinematicMutex);
        cycle = CycleTimeLocked();
    }
    if (cycle <= 0.0) {
        // No model yet: the robot holds its set-points.
        return ToArray(result);
    }
    using std::chrono::nanoseconds;
    // Twice the mean, in nanoseconds: a mean of 20 ms gives 20000 * 2000, which is 40 ms behind
    // now.
    TimePoint const render = now - nanoseconds(static_cast<int64_t>(std::trunc(mean * 1000.0)) * 2000);
    TimePoint const horizon = render + nanoseconds(static_cast<int64_t>(std::trunc(cycle * 1000.0)) * 1000);
    // Ends with a return or with a front target at or beyond the horizon, so the queue is not
    // empty after the loop.
    while (m_Targets[m_Front].timestamp < horizon) {
        if (m_Count > 1) {
            PopFront();
            continue;
        }
        // The only target is already behind the next cycle: reach it exactly.
        TargetPosition const last = m_Targets[m_Front];
        PopFront();
        GetTargetPosition(state, last, result);
        return ToArray(result);
    }
    TargetPosition const& front = m_Targets[m_Front];
    int64_t const remainingMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(front.timestamp - render).count();
    // The share of the remaining way covered in this cycle. With a 10 ms cycle and 40 ms left, v
    // is 0.25 and an axis going from 0 to 8 moves to 2; next cycle 30 ms are left and a third of 6
    // is again 2, so the speed stays even.
    double const v = remainingMicros > 0 ? std::min(1.0, cycle / (static_cast<double>(remainingMicros) * 0.001)) : 1.0;
    double const w = 1.0 - v;
    if (front.isJoint) {
        for (int i = 0; i < 6; ++i) {
            result[i] = static_cast<float>(result[i] * w + front.joints[i] * v);
        }
    } else if (front.IsCartesian()) {
        std::lock_guard kinematicLock(m_KinematicMutex);
        if (m_Kinematic != nullptr) {
            DataTypes::Vector3 const& tp = *front.position;
            DataTypes::Vector3 const& to = *front.orientation;
            DataTypes::Vector3 const p(static_cast<float>(state.posCartRobot(0, 3) * w + tp.x * v),
                                       static_cast<float>(state.posCartRobot(1, 3) * w + tp.y * v),
                                       static_cast<float>(state.posCartRobot(2, 3) * w + tp.z * v));
            DataTypes::Vector3 const o(static_cast<float>(state.a + WrapDegrees(to.x - state.a) * v),
                                       static_cast<float>(state.b + WrapDegrees(to.y - state.b) * v),
                                       static_cast<float>(state.c + WrapDegrees(to.z - state.c) * v));
            SeedLocked(state);
            m_Kinematic->TranslateCartBaseToJoints(p, o, result);
        }
    }
    if (front.hasExternal) {
        for (int i = 0; i < 3; ++i) {
            result[6 + i] = static_cast<float>(result[6 + i] * w + front.external[i] * v);
        }
    }
    return ToArray(result);
}

std::array<float, 9> Interpolator::GetJoints(DataTypes::RobotState const& state) {
    // Runs before the lock below because it takes m_KinematicMutex itself. Targets it dropped stay
    // dropped when the velocity check throws.
    std::array<float, 9> const result = InterpolateLinear(state);
    std::lock_guard lock(m_KinematicMutex);
    if (m_Kinematic != nullptr) {
        m_Kinematic->CheckJointsVelocity(state.posJointSetPoint, result, CycleTimeLocked());
    }
    return result;
}

} // namespace Tarvik::Network::PositionInterface
