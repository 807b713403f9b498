#pragma once
// "CopyUserFrame": copies one named user frame (the built-in "#base" and
// "#tool" included) to another name; the user frames store saves its file.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandCopyUserFrame : public LogicCommand {
public:
    CommandCopyUserFrame();

    // "Source" and "Destination" are required. Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Passes on the store's UserFrameNotFoundException for an unknown source
    // and CannotOverwriteBuiltInUserFrameException for "#base" or "#tool" as
    // destination.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    std::string m_Source;
    std::string m_Destination;
};

} // namespace Tarvik::Programs
