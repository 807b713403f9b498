#pragma once
// "Pause": pauses its running interpreter; a resumed program continues with
// the command after it.

#include "programs/commands/Command.h"

namespace Tarvik::Programs {

class CommandPause : public LogicCommand {
public:
    CommandPause() { m_Name = "CommandPause"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }
};

} // namespace Tarvik::Programs
