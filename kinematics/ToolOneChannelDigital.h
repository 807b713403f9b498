#pragma once
// A gripper on one digital output (protocols "digital" and "digital1channel"):
// the output on closes the gripper, off opens it. An optional second output
// enables the gripper and is held on.
//
// A program or a client may switch the open/close output itself; the tool
// takes such a switch over as a new target, so the two never fight.

#include "kinematics/Tool.h"

namespace Tarvik::Kinematic::Tool {

class ToolOneChannelDigital : public Tool {
public:
    // Starts open (target and current state 100).
    ToolOneChannelDigital();

    void ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) override;
    void UpdateInternal(DataTypes::RobotState& state) override;
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolOneChannelDigital>(*this); }

    int channelEnable{-1};    // digital output index, -1 not configured
    int channelOpenClose{-1}; // digital output index, -1 not configured
    float lastTarget{0.0f};   // percent, the target last taken up
    bool closed{false};       // what the tool last wrote to the open/close output
};

} // namespace Tarvik::Kinematic::Tool
