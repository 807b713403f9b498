#pragma once
// "Stop": stops its interpreter and ends the program.

#include "programs/commands/Command.h"

namespace Tarvik::Programs {

class CommandStop : public LogicCommand {
public:
    CommandStop() { m_Name = "CommandStop"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }
};

} // namespace Tarvik::Programs
