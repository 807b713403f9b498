#pragma once
// "Gripper": sets the gripper values in the robot state of the current control
// cycle; the robot master hands the first value to the tool as its new target
// in that same cycle.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandGripper : public LogicCommand {
public:
    CommandGripper();
    // The three values as the programs built by calls give them, unchanged.
    CommandGripper(float value1, float value2, float value3);

    // "Position" (0 to 100, clamped; 0 when missing) becomes the first value.
    // The element always reads.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The gripper position.
    bool NeedsNumber(char const* attribute) const override { return IsAmong(attribute, {"Position"}); }
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    float m_GripperValues[3]{0.0f, 0.0f, 0.0f};
};

} // namespace Tarvik::Programs
