#pragma once
// The cloud telemetry's view of the robot master and the camera manager.

#include "peripherals/TelemetrySource.h"

#include <memory>

namespace Tarvik {

class RobotMaster;

std::shared_ptr<Cloud::TelemetrySource> MakeTelemetrySource(std::shared_ptr<RobotMaster> robotMaster);

} // namespace Tarvik
