#pragma once
// "Comment": a command without effect that carries a text. The path
// preparation passes over a comment between two motions.

#include "programs/commands/Command.h"

namespace Tarvik::Programs {

class CommandComment : public LogicCommand {
public:
    CommandComment() { m_Name = "CommandComment"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_Text;
};

} // namespace Tarvik::Programs
