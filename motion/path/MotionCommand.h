#pragma once
// What the path generator needs of a motion command of a robot program. The
// program commands (joint, linear, circular and relative moves) implement it;
// the path generator holds the commands of a run as shared pointers and asks
// each for its target while it plans.

#include "motion/path/CircleParameters.h"

#include "foundation/RobotState.h"

#include <memory>

namespace Tarvik::Programs {

class MotionCommand {
public:
    static constexpr int MotionTypeJoint = 0;     // joint moves, also to a Cartesian target or relative
    static constexpr int MotionTypeCartesian = 1; // linear and circular moves, relative moves in base or tool

    virtual ~MotionCommand() = default;

    // MotionTypeJoint or MotionTypeCartesian.
    virtual int GetMotionType() const = 0;
    // Writes the command's target (pose with A, B, C, joints and external
    // axes) into target, computed from previous where the command is relative
    // or built on variables, and returns the command's speeds: vel in mm/s,
    // velPercent (joint speed), acc (acceleration) and smooth (blending), each
    // in percent. May throw a std::exception when the target cannot be built.
    virtual void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                                   float& velPercent, float& acc, float& smooth) = 0;
    // The circle of a circular command, which its path element samples; null
    // for every other command.
    virtual std::shared_ptr<CircleParameters> GetCircleParameters() const { return nullptr; }
};

} // namespace Tarvik::Programs
