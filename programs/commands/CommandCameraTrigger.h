#pragma once
// Asks a camera to start one image recognition; the program goes on at once.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandCameraTrigger : public LogicCommand {
public:
    CommandCameraTrigger();

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_CameraName; // as written in the program
};

} // namespace Tarvik::Programs
