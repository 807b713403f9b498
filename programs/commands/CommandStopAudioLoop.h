#pragma once
// Stops a running audio loop; a loop that does not run changes nothing.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandStopAudioLoop : public LogicCommand {
public:
    CommandStopAudioLoop();
    explicit CommandStopAudioLoop(std::string const& name);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    std::string m_LoopName;
};

} // namespace Tarvik::Programs
