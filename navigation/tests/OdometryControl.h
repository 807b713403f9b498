#pragma once
// The filter input of one step of a simulated drive, as the navigation
// master builds it: the odometry motion since the previous step's pose.

#include "navigation/MotionModel.h"

namespace Tarvik::Test {

// The motion from `previous` to `odometry` (no height); `previous` becomes `odometry`.
inline Navigation::SLAM::ControlPosition ControlSince(DataTypes::Pose& previous, DataTypes::Pose const& odometry) {
    Navigation::SLAM::ControlPosition control;
    control.translation = DataTypes::Vector3(odometry.x - previous.x, odometry.y - previous.y, 0.0f);
    control.rotation = static_cast<double>(odometry.heading) - previous.heading;
    control.odometryPose = odometry;
    previous = odometry;
    return control;
}

} // namespace Tarvik::Test
