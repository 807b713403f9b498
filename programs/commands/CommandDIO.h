#pragma once
// "Output": sets one digital output or one global signal in the robot state
// of the current control cycle; the robot master applies it in that cycle.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandDIO : public LogicCommand {
public:
    CommandDIO();
    // Zero-based channel index, as the programs built by calls give it. An
    // index outside the outputs or signals leaves the command invalid.
    CommandDIO(int channel, bool state, bool globalSignal);

    // "Channel" is "DOut<n>" or "GSig<n>" (also "gsig<n>") with n counted
    // from 1; "State" is "True" or "true" for on, anything else for off.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    // Whether the channel index lies inside the outputs or the signals.
    bool IsChannelInRange() const;

    int m_Channel{0}; // zero-based output or signal index
    bool m_State{false};
    bool m_GlobalSignal{false}; // true: global signal, false: digital output
};

} // namespace Tarvik::Programs
