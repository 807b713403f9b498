#pragma once
// Starts a named audio loop of the sound library, which keeps playing until
// it is stopped; a running loop only takes the new volume and speed. The
// program goes on at once.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandStartAudioLoop : public LogicCommand {
public:
    CommandStartAudioLoop();
    CommandStartAudioLoop(std::string const& name, float volume, float pan, float speed);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    std::string m_LoopName;
    float m_Volume{1.0f}; // 1.0 is full volume
    float m_Pan{0.0f};    // -1 left, 0 centre, 1 right
    float m_Speed{1.0f};  // relative play speed, 1.0 is normal
};

} // namespace Tarvik::Programs
