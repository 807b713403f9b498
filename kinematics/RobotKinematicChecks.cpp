// The checks that guard every joint set-point a kinematic model accepts.
// They are written so that a robot that already stands outside a limit can
// always move back inside: a limit or box violation only fails when the
// motion goes further out. They allocate only when they log or throw.

#include "kinematics/RobotKinematic.h"

#include "foundation/Log.h"

#include <cmath>
#include <string>

namespace Tarvik::Kinematic {

namespace {

// Below this speed (units per second) a joint counts as standing still.
constexpr double MovingDeadBand = 0.001;

// A limit pair of two (near) zeros means the joint has no limits.
bool IsConfigured(RobotKinematic::Limit const& limit) {
    // One value away from zero is enough to switch the limits on: {0, 90} is a limit pair, {0,
    // 0.0005} is none.
    return std::fabs(limit.first) > 0.001f || std::fabs(limit.second) > 0.001f;
}

} // namespace

// Must run before the new values are stored, because the speeds and the rollover test compare them
// with the joints still held in the model. NaN is tested first, since a NaN makes the later
// comparisons false and would pass them unnoticed. The speeds come next because both limit checks
// read the direction of motion from them. Suspending the checks skips the limits and the rollover
// test, but not the NaN test or the speeds.
void RobotKinematic::CheckJoints(JointValuesRef newJoints) {
    CheckNAN(newJoints);
    CalculateLastJointVel(newJoints, joints);
    if (checksSuspended) {
        return;
    }
    CheckJointLimitsRobot(newJoints, jointLimits);
    CheckRollover(newJoints, joints);
    CheckJointLimitsExternal(newJoints);
}

void RobotKinematic::CheckNAN(JointValuesRef values) const {
    for (int i = 0; i < JointCount; ++i) {
        if (!std::isnan(values[i])) {
            continue;
        }
        // Slots from 6 up are external axes with their own numbering: slot 7 is logged as E2. The
        // exception carries the index counted from 0, here 1.
        bool const external = i >= 6;
        char const letter = external ? 'E' : 'A';
        int const index = external ? i - 6 : i;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error in computation, NAN in %c%d: %lf", letter,
                                     index + 1, values[i]);
        throw JointNANException(letter, index);
    }
}

void RobotKinematic::CalculateLastJointVel(JointValuesRef newJoints, JointValuesRef oldJoints) {
    // Without a cycle time no speed can be told; a division by it would give
    // infinite or undefined velocities.
    if (cycleTimeForVelocities <= 0.0) {
        // The limit checks need a speed beyond the dead band before they fail, so with zeros here
        // they see no motion and do not throw.
        for (float& v : lastJointVelocities) {
            v = 0.0f;
        }
        return;
    }
    for (int i = 0; i < JointCount; ++i) {
        float const difference = newJoints[i] - oldJoints[i];
        // The cycle time is in ms, so the factor 1000 gives units per second: a step of 1 in a 10
        // ms cycle is a speed of 100. The sign is kept, as the limit checks need it.
        lastJointVelocities[i] = static_cast<float>(difference / cycleTimeForVelocities * 1000.0);
    }
}

// A joint fails when it is past a limit and still moving outwards. With a maximum of 500 and a 10
// ms cycle, a step from 508 to 510 has speed +200 and throws, while a step from 512 to 510 has
// speed -200 and passes. CalculateLastJointVel must have run for the same values.
void RobotKinematic::CheckJointLimitsRobot(JointValuesRef newJoints, Limit const (&limits)[JointCount]) {
    for (int i = 0; i < robotJointCount && i < JointCount; ++i) {
        // A joint that is not referenced and is marked to ignore its limits in that state is
        // passed over.
        if (!referenced[i] && unrefMinMaxIgnore[i]) {
            continue;
        }
        if (!IsConfigured(limits[i])) {
            continue;
        }
        double const velocity = lastJointVelocities[i];
        if (limits[i].first > newJoints[i] && velocity < -MovingDeadBand) {
            // The message is logged once per series of failures, though every failing call throws.
            // Without the flag, a joint held against its limit would fill the log in each cycle.
            if (robotLimitLogArmed) {
                Log::instance()->addInternal(
                    Logging::LogLevel::ERROR,
                    "Joint limit min exceeded: A%d requested %.1lf\u00b0 allowed %.1lf\u00b0, joint vel %.2lf", i + 1,
                    newJoints[i], limits[i].first, velocity);
                robotLimitLogArmed = false;
            }
            throw JointMinException('A', i, newJoints[i], limits[i].first);
        }
        if (newJoints[i] > limits[i].second && velocity > MovingDeadBand) {
            if (robotLimitLogArmed) {
                Log::instance()->addInternal(
                    Logging::LogLevel::ERROR,
                    "Joint limit max exceeded: A%d requested %.1lf\u00b0 allowed %.1lf\u00b0, joint vel %.2lf", i + 1,
                    newJoints[i], limits[i].second, velocity);
                robotLimitLogArmed = false;
            }
            throw JointMaxException('A', i, newJoints[i], limits[i].second);
        }
    }
    // Reached when no joint has thrown, so one accepted set-point arms the message again.
    robotLimitLogArmed = true;
}

void RobotKinematic::CheckJointLimitsRobot(JointValuesRef newJoints,
                                           std::array<std::array<float, 2>, JointCount> const& limits) {
    // Converts the limits to pairs so that both overloads follow the same rules and share the log
    // flag.
    Limit pairs[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        pairs[i] = {limits[i][0], limits[i][1]};
    }
    CheckJointLimitsRobot(newJoints, pairs);
}

void RobotKinematic::CheckJointLimitsRobot(JointValuesRef newJoints) { CheckJointLimitsRobot(newJoints, jointLimits); }

// Refuses a step of more than 90 in one cycle on a rotary joint. A jump from 179 to -179 is nearly
// the same place on the circle, but the difference is 358 and the joint would have to turn all the
// way back. Exactly 90 still passes.
void RobotKinematic::CheckRollover(JointValuesRef newJoints, JointValuesRef oldJoints) {
    if (!rolloverChecked) {
        return;
    }
    for (int i = 0; i < robotJointCount && i < JointCount; ++i) {
        if (jointTypes[i] != 1) {
            continue;
        }
        // Limits inside (-180, 180) already keep the joint from turning over.
        Limit const& limit = jointLimits[i];
        // Both ends must lie strictly inside: {-179.5, 179.5} is skipped when the flag is set,
        // {-180, 180} is still tested.
        if (skipRolloverWithinLimits && IsConfigured(limit) && limit.first > -180.0f && limit.second < 180.0f) {
            continue;
        }
        if (std::fabs(newJoints[i] - oldJoints[i]) > 90.0f) {
            if (rolloverLogArmed) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "Joint rollover: A%d tried to move from %.1lf to %.1lf (>90) within 1 "
                                             "cycle (%d ms)",
                                             i + 1, oldJoints[i], newJoints[i],
                                             static_cast<int>(cycleTimeForVelocities));
                rolloverLogArmed = false;
            }
            throw JointRolloverException();
        }
    }
    rolloverLogArmed = true;
}

// Follows the rule of the robot joints for the slots from 6 up, but with its own log flag, and the
// referenced state plays no part here.
void RobotKinematic::CheckJointLimitsExternal(JointValuesRef newJoints) {
    for (int k = 0; k < ExternalAxisSlots; ++k) {
        int const j = 6 + k;
        Limit const& limit = jointLimits[j];
        if (!IsConfigured(limit)) {
            continue;
        }
        double const velocity = lastJointVelocities[j];
        if (limit.first > newJoints[j] && velocity < -MovingDeadBand) {
            if (externalLimitLogArmed) {
                Log::instance()->addInternal(
                    Logging::LogLevel::ERROR,
                    "External joint limit Min exceeded: E%d requested %.1lf allowed %.1lf, joint vel %.2lf", k + 1,
                    newJoints[j], limit.first, velocity);
                externalLimitLogArmed = false;
            }
            throw JointMinException('E', k, newJoints[j], limit.first);
        }
        if (newJoints[j] > limit.second && velocity > MovingDeadBand) {
            if (externalLimitLogArmed) {
                Log::instance()->addInternal(
                    Logging::LogLevel::ERROR,
                    "External joint limit Max exceeded: E%d requested %.1lf allowed %.1lf, joint vel %.2lf", k + 1,
                    newJoints[j], limit.second, velocity);
                externalLimitLogArmed = false;
            }
            throw JointMaxException('E', k, newJoints[j], limit.second);
        }
    }
    externalLimitLogArmed = true;
}

// Tests the end of a planned move without touching the model's state. The direction comes from
// comparing end with start, so neither a cycle time nor the stored speeds are needed. Nothing is
// logged; the exception alone carries the result.
void RobotKinematic::CheckLimitsOfMove(JointValuesRef from, JointValuesRef to) const {
    for (int i = 0; i < JointCount; ++i) {
        bool const external = i >= 6;
        if (!external && (i >= robotJointCount || (!referenced[i] && unrefMinMaxIgnore[i]))) {
            continue;
        }
        Limit const& limit = jointLimits[i];
        if (!IsConfigured(limit)) {
            continue;
        }
        // The arguments are user values, while the limits hold for internal ones. With direction
        // -1 and offset 10, a user value of 30 is tested as -20. The exception reports the
        // internal value too.
        float const start = from[i] * brandTrafoJointDirections[i] + brandTrafoJointOffsets[i];
        float const end = to[i] * brandTrafoJointDirections[i] + brandTrafoJointOffsets[i];
        char const letter = external ? 'E' : 'A';
        int const index = external ? i - 6 : i;
        if (limit.first > end && end < start) {
            throw JointMinException(letter, index, end, limit.first);
        }
        if (end > limit.second && end > start) {
            throw JointMaxException(letter, index, end, limit.second);
        }
    }
}

void RobotKinematic::CheckJointsVelocity(JointValuesRef a, JointValuesRef b, double stepMs) const {
    // No step time, no speed to test.
    if (!(stepMs > 0.0)) {
        return;
    }
    double const dt = stepMs * 0.001;
    for (int i = 0; i < JointCount; ++i) {
        // The sign is dropped, as the speed limit is the same both ways. A step of 1 in 5 ms is
        // 200 per second and fails a limit of 100. Slots beyond the robot's joint count are tested
        // as well.
        double const v = std::fabs(b[i] - a[i]) / dt;
        if (v > maxJointVelocities[i]) {
            std::string const axis = i < 6 ? "A" + std::to_string(i + 1) : "E" + std::to_string(i - 5);
            throw VelocityLimitExceededException::FromJoint(axis, maxJointVelocities[i], v);
        }
    }
}

void RobotKinematic::CheckVirtualBox(DataTypes::Vector3 const& newPos, DataTypes::Vector3 const& oldPos) const {
    if (!virtualBoxEnabled) {
        return;
    }
    // The difference is old minus new, so a negative component means motion in the positive
    // direction. With a maximum x of 100, going from 120 to 130 gives -10 and throws, while going
    // from 120 to 110 gives +10 and passes. Standing still outside the box passes too.
    DataTypes::Vector3 const d = oldPos - newPos;
    if (newPos.x > virtualBoxMax.x && d.x < 0) {
        throw VirtualBoxExceptionXPos();
    }
    if (newPos.x < virtualBoxMin.x && d.x > 0) {
        throw VirtualBoxExceptionXNeg();
    }
    if (newPos.y > virtualBoxMax.y && d.y < 0) {
        throw VirtualBoxExceptionYPos();
    }
    if (newPos.y < virtualBoxMin.y && d.y > 0) {
        throw VirtualBoxExceptionYNeg();
    }
    if (newPos.z > virtualBoxMax.z && d.z < 0) {
        throw VirtualBoxExceptionZPos();
    }
    if (newPos.z < virtualBoxMin.z && d.z > 0) {
        throw VirtualBoxExceptionZNeg();
    }
}

} // namespace Tarvik::Kinematic
