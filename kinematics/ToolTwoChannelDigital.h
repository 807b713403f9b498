#pragma once
// A gripper with separate open and close outputs (protocol "digital2channel")
// and an optional enable output that is held on.
//
// Outputs switched by a program or a client are taken over as a new target.
// When both outputs are equal at the first cycle the gripper's position
// cannot be told, and the tool reports 50 % until a command arrives.

#include "kinematics/Tool.h"

namespace Tarvik::Kinematic::Tool {

class ToolTwoChannelDigital : public Tool {
public:
    // Starts open (target and current state 100).
    ToolTwoChannelDigital();

    void ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) override;
    void UpdateInternal(DataTypes::RobotState& state) override;
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolTwoChannelDigital>(*this); }

    int channelEnable{-1};   // digital output index, -1 not configured
    int channelOpen{-1};     // digital output index, -1 not configured
    int channelClose{-1};    // digital output index, -1 not configured
    float lastTarget{0.0f};  // percent, the target last taken up
    bool openOutput{false};  // what the tool last wrote to the open output
    bool closeOutput{false}; // what the tool last wrote to the close output
    bool firstUpdate{true};
};

} // namespace Tarvik::Kinematic::Tool
