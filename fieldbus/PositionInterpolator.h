#pragma once
// Turns the targets a client streams into one joint set-point per control
// cycle: playback delayed by twice the mean arrival interval, moving on a
// straight joint (or Cartesian) segment towards the next target.

#include "foundation/FilterAverage.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Tarvik::Network::PositionInterface {

struct TargetPosition {
    float joints[6]{};
    bool isJoint{false};
    float external[3]{};
    bool hasExternal{false};
    std::optional<DataTypes::Vector3> position;    // mm, robot base
    std::optional<DataTypes::Vector3> orientation; // A, B, C in degrees
    std::chrono::steady_clock::time_point timestamp{};

    bool IsCartesian() const { return position.has_value() && orientation.has_value(); }
};

class Interpolator {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    static constexpr std::size_t MaxTargets = 10;
    static constexpr int FilterSize = 20;
    // A gap between two targets longer than this is a pause, not an interval.
    static constexpr std::chrono::seconds LongestInterval{1};

    // The model may be empty: the set-points are then held until one arrives.
    explicit Interpolator(std::unique_ptr<Kinematic::RobotKinematic> model, Clock clock = {});

    // Swaps in the given model; the caller destroys the old one it receives.
    void SetKinematics(std::unique_ptr<Kinematic::RobotKinematic>& model);
    // Forgets the arrival intervals and the queued targets (a client connects).
    void Restart();
    void Push(TargetPosition const& target);

    // Overwrites the axes the target gives, exactly at the target.
    void GetTargetPosition(DataTypes::RobotState const& state, TargetPosition const& target, float (&joints)[9]);
    // The joints of the newest target; older ones are dropped.
    std::array<float, 9> InterpolateLatest(DataTypes::RobotState const& state);
    // The joints of the next cycle by delayed linear playback.
    std::array<float, 9> InterpolateLinear(DataTypes::RobotState const& state);
    // InterpolateLinear, then the model's velocity check (throws).
    std::array<float, 9> GetJoints(DataTypes::RobotState const& state);

    TimePoint Now() const { return m_Clock(); }
    std::size_t QueuedTargets() const;
    float MeanInterval() const { return m_MeanInterval.load(std::memory_order_relaxed); } // ms

private:
    double CycleTimeLocked() const; // ms; 0 without a model
    void PopFront();
    void SeedLocked(DataTypes::RobotState const& state);

    Clock m_Clock;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    mutable std::mutex m_KinematicMutex;

    std::array<TargetPosition, MaxTargets> m_Targets{};
    std::size_t m_Front{0};
    std::size_t m_Count{0};
    mutable std::mutex m_TargetsMutex;

    // Written by Push only.
    DataTypes::FilterAverage m_IntervalFilter{FilterSize};
    std::optional<TimePoint> m_LastTargetTime;
    std::atomic<float> m_MeanInterval{0.0f};
};

} // namespace Tarvik::Network::PositionInterface
