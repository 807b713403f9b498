#pragma once
// A passive tool (protocol "none"): it has offsets only and drives nothing.

#include "kinematics/Tool.h"

namespace Tarvik::Kinematic::Tool {

class ToolStatic : public Tool {
public:
    void ParseInterfaceConfig(tinyxml2::XMLElement const*) override {}
    void UpdateInternal(DataTypes::RobotState&) override {}
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolStatic>(*this); }
};

} // namespace Tarvik::Kinematic::Tool
