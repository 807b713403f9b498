#pragma once
// The gamepad's actions carried out on the robot master.

#include "peripherals/GamepadRobot.h"

#include <memory>

namespace Tarvik {

class RobotMaster;

std::shared_ptr<PkgJoystick::GamepadRobot> MakeGamepadRobot(std::shared_ptr<RobotMaster> robotMaster);

} // namespace Tarvik
