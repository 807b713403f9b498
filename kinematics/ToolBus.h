#pragma once
// A gripper moved by an axis module on the bus (protocol "bus"). The tool
// ramps its state toward the target by "MotionVel" hardware units per cycle;
// the hardware position follows the state through the motion scale and is
// published with the robot state, from where the protocol's tool axis takes
// it. The robot master configures that tool axis with the bus identifier,
// gear scale and gear zero when it mounts the tool.

#include "kinematics/Tool.h"

namespace Tarvik::Kinematic::Tool {

class ToolBus : public Tool {
public:
    void ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) override;
    void UpdateInternal(DataTypes::RobotState& state) override;
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolBus>(*this); }

    int busId{-1};         // module identifier on the bus, -1 not configured
    float gearScale{0.0f}; // drive counts per hardware unit
    float gearZero{0.0f};  // drive count at hardware position 0
};

} // namespace Tarvik::Kinematic::Tool
