#pragma once
// Takes the latest recognition result of a camera into two program
// variables: the target pose into a position variable and the model class
// into a number variable. Both variables must exist.

#include "programs/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandCamera : public LogicCommand {
public:
    CommandCamera();

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_PosVariable;   // lower case
    std::string m_ClassVariable; // lower case
    std::string m_CameraName;    // as written in the program
};

} // namespace Tarvik::Programs
