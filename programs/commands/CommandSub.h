#pragma once
// "Sub": calls another program file as a sub-program. The loader loads the
// file (once per name) and stores its index in the interpreter's program list.

#include "programs/commands/Command.h"

#include <cstdint>

namespace Tarvik::Programs {

class CommandSub : public LogicCommand {
public:
    CommandSub() { m_Name = "CommandSub"; }

    std::string ToString() const override;
    // "File"; backslashes become slashes.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The call of program m_ProgramIndex; the interpreter returns to slot 0.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_File;
    int32_t m_ProgramIndex{0};
};

} // namespace Tarvik::Programs
