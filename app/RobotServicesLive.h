#pragma once
// The robot master's services as the running controller has them: the
// process-wide Modbus server.

#include "motion/RobotServices.h"

#include <memory>

namespace Tarvik {

std::shared_ptr<RobotServices> LiveRobotServices();

} // namespace Tarvik
