#pragma once
// The single-axis Cartesian gantry: the robot master's model before a robot
// ini file has been read. This build sets up its constructor values only; its
// forward and inverse kinematics are not in place yet (the base's do nothing).

#include "kinematics/RobotKinematic.h"

#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicCartesian1Axis : public RobotKinematic {
public:
    static std::string const KIN_TYPE_CONSTANT;

    RobotKinematicCartesian1Axis();

    std::unique_ptr<RobotKinematic> clone() const override;
};

} // namespace Tarvik::Kinematic
