#include "kinematics/RobotKinematic.h"

namespace Tarvik::Kinematic {

RobotKinematic::RobotKinematic() : tool(std::make_shared<Tool::ToolNone>()) {}

void RobotKinematic::Init(std::string const& name_, std::string const& path_, std::string const&, int cycleTime) {
    name = name_;
    path = path_;
    cycleTimeMs = cycleTime;
}

void RobotKinematic::GetJoints(float (&out)[JointCount]) const {
    for (int i = 0; i < JointCount; ++i) {
        out[i] = (joints[i] - brandTrafoJointOffsets[i]) / brandTrafoJointDirections[i];
    }
}

void RobotKinematic::KinAdaptorToInternalFormat(float (&values)[JointCount], float& z) const {
    for (int i = 0; i < JointCount; ++i) {
        values[i] = values[i] * brandTrafoJointDirections[i] + brandTrafoJointOffsets[i];
    }
    z += zOffset;
}

void RobotKinematic::GetMoveDirections(bool& x, bool& y, bool& z) const {
    x = true;
    y = true;
    z = true;
}

void RobotKinematic::GetPosition(DataTypes::RobotState& state) const {
    state.posCartRobot = pose;
    state.a = poseABC[0];
    state.b = poseABC[1];
    state.c = poseABC[2];
}

void RobotKinematic::SetTool(std::shared_ptr<Tool::Tool> newTool) {
    tool = newTool != nullptr ? std::move(newTool) : std::make_shared<Tool::ToolNone>();
}

void RobotKinematic::CheckVirtualBox(DataTypes::Vector3 const& newPos, DataTypes::Vector3 const& oldPos) const {
    if (!virtualBoxEnabled) {
        return;
    }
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
