#pragma once
// Stops a running noise; a noise that does not run changes nothing.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandStopNoise : public LogicCommand {
public:
    CommandStopNoise();
    explicit CommandStopNoise(std::string const& name);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    std::string m_NoiseName;
};

} // namespace Tarvik::Programs
