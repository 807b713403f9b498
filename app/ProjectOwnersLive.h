#pragma once
// The owners of the project settings in the running controller: the robot
// master and the singletons of the other subsystems.

#include "project/ProjectManager.h"
#include "project/ProjectOwners.h"

#include <memory>

namespace Tarvik {

std::unique_ptr<ProjectOwners> MakeLiveProjectOwners(std::shared_ptr<RobotMaster> robotMaster,
                                                     std::shared_ptr<Cloud::MqttClient> cloud);

// Lets the project manager reach the live owners.
void InstallLiveProjectOwners(ProjectManager& projectManager);

} // namespace Tarvik
