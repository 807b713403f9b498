#pragma once
// The joint motion to a Cartesian target: the target pose (numbers or a
// position variable, in a named user frame) is turned into joint values by
// the inverse kinematics when the motion is planned, and the robot moves there
// in joint space. Program element "JointToCart".
//
// The inverse kinematics runs on the command's own copy of the kinematic
// model, taken when the command was made, never on the model that the control
// cycle writes. It starts from the joints at which the motion starts.

#include "programs/commands/CommandLinear.h"

#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandJointToCart : public CartesianTargetCommand {
public:
    // For the program reader: the user frame until "UserFrame" is read and
    // the command's own copy of the robot's kinematic model.
    CommandJointToCart(ProgramOffsets const& offsets, std::string const& userFrame,
                       std::unique_ptr<Kinematic::RobotKinematic> kinematic);

    int GetMotionType() const override { return MotionTypeJoint; }
    // The target pose in base coordinates and its joints A1..A6, solved from
    // previous's joints; E1..E3 are the target's own. Throws for an unknown
    // user frame, a missing or non-position variable and an unreachable pose
    // (the model's KinematicException).
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override;
};

} // namespace Tarvik::Programs
