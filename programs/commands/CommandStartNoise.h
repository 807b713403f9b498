#pragma once
// Starts a noise ("#white", "#pink", "#brown", "#blue" or one of the sound
// library), which keeps playing until it is stopped. The program goes on at
// once.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandStartNoise : public LogicCommand {
public:
    CommandStartNoise();
    CommandStartNoise(std::string const& name, float volume, float pan);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    std::string m_NoiseName;
    float m_Volume{1.0f}; // 1.0 is full volume
    float m_Pan{0.0f};    // -1 left, 0 centre, 1 right
};

} // namespace Tarvik::Programs
