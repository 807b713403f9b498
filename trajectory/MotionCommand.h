#pragma once
// What the path generator asks of a motion command it plans: the kind of
// move, the target with the command's speeds and, for an arc, its circle.
// The motion commands of robot programs implement it; the generator knows
// nothing else of them.
//
// Threads: the generator calls GetTargetPosition and GetCircleParameters on
// its planning thread, GetMotionType on the thread that defines the run.

#include "trajectory/CircleParameters.h"

#include "foundation/RobotState.h"

#include <memory>

namespace Tarvik::Programs {

class PlannedMotion {
public:
    static constexpr int MotionTypeJoint = 0;     // joint moves, also to a Cartesian target or relative
    static constexpr int MotionTypeCartesian = 1; // linear and circular moves, relative moves in base or tool

    PlannedMotion() = default;
    virtual ~PlannedMotion() = default;
    PlannedMotion(PlannedMotion const&) = delete;
    PlannedMotion& operator=(PlannedMotion const&) = delete;

    // MotionTypeJoint or MotionTypeCartesian.
    virtual int GetMotionType() const = 0;
    // Writes the command's target (pose with A, B, C, joints and external
    // axes) into target, computed from previous where the command is relative
    // or built on variables, and returns the command's speeds: vel in mm/s,
    // velPercent (joint speed), acc (acceleration) and smooth (blending), each
    // in percent. Throws a std::exception when the target cannot be built.
    virtual void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                                   float& velPercent, float& acc, float& smooth) = 0;
    // The circle of a circular command, which its path element samples; null
    // for every other command.
    virtual std::shared_ptr<CircleParameters> GetCircleParameters() const { return nullptr; }
};

} // namespace Tarvik::Programs
