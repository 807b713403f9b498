#pragma once
// "If" with its markers "Else" and "EndIf": the loader links slot 1 to the
// then-branch, slot 2 to the else-branch (the If itself when empty or
// absent) and slot 0 to the command after the block; each branch ends with
// a link back to the If.

#include "programs/commands/Command.h"

namespace Tarvik::Programs {

class CommandIf : public LogicCommand {
public:
    CommandIf() { m_Name = "CommandIf"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Entering: the branch the condition selects. Coming back from a branch:
    // the command after the block.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_Condition;
};

} // namespace Tarvik::Programs
