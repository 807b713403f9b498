#pragma once
// "SetVel": sets the velocity of one external axis in the robot state of the
// current control cycle, limited to the axis's maximum velocity in both
// directions.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandSetVelocity : public LogicCommand {
public:
    CommandSetVelocity();

    // "Nr", "Joint" (0 to 2 for E1 to E3), "Vel" (units/s) and "Acc" are all
    // required; the acceleration is shown but not applied.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The axis velocity and acceleration.
    bool NeedsNumber(char const* attribute) const override { return IsAmong(attribute, {"Vel", "Acc"}); }
    // Uses m_AxisVelocity and m_JointMaxVelocity of the base.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    int m_Axis{0}; // zero-based external axis, 0 is E1
};

} // namespace Tarvik::Programs
