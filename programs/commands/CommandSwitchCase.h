#pragma once
// "SwitchCase" with its markers "Case", "DefaultCase" and "EndSwitchCase":
// selects a case body by the value of a number variable (or one element of
// a position variable, "p1.x"). The element itself describes the first case;
// the loader hands each "Case" and "DefaultCase" to ReadXMLforCase and fills
// the case-entry list.

#include "programs/commands/Command.h"

#include <cstdint>
#include <vector>

namespace Tarvik::Programs {

class CommandSwitchCase : public LogicCommand {
public:
    struct caseElement {
        double minValue{0.0};
        double maxValue{0.0};
        bool isDefault{false};
    };

    CommandSwitchCase() { m_Name = "CommandSwitchCase"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The range of the switch and of each case.
    bool NeedsNumber(char const* attribute) const override { return IsAmong(attribute, {"ValueMin", "ValueMax"}); }
    // Adds a case range ("ValueMin", "ValueMax") or, with isDefault, the
    // default case; false (and invalid) when the range is incomplete or not a
    // number, or a default case exists already.
    bool ReadXMLforCase(tinyxml2::XMLElement* element, bool quiet, bool isDefault) override;
    // Entering: the first command of the matching case body (or of the
    // default); coming back from a body: the command after the block.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    // Per case, in order, the index of the command after which its body
    // begins; the first is the SwitchCase's own index, the last -1 when the
    // default body is empty. Filled by the loader.
    std::vector<int32_t> m_CaseStarts;
    std::string m_Variable;
    std::vector<caseElement> m_Cases;
};

} // namespace Tarvik::Programs
