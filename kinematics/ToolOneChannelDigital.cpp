/*
 * Maps the target percentage to one on/off output and reports the gripper as fully open or fully
 * closed. Each cycle compares the output with `closed` before writing it, so a switch made from
 * outside is adopted and not overwritten.
 */
#include "kinematics/ToolOneChannelDigital.h"

#include "kinematics/ToolChannels.h"

#include <cmath>

namespace Tarvik::Kinematic::Tool {

ToolOneChannelDigital::ToolOneChannelDigital() {
    targetState = 100.0f;
    currentState = 100.0f;
}

void ToolOneChannelDigital::ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) {
    if (protocol != "digital" && protocol != "digital1channel") {
        Log::addError("ToolOneChannelDigital: Wrong protocol type for this type of gripper!");
        throw ToolConfigurationException("wrong gripper protocol");
    }
    std::string const prefix = "ToolOneChannelDigital: ";
    channelEnable =
        Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelEnable", prefix));
    channelOpenClose =
        Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelOpenClose", prefix));
}

void ToolOneChannelDigital::UpdateInternal(DataTypes::RobotState& state) {
    bool const switchable = Channels::IsOutput(channelOpenClose);
    // This must come before the target check: if both changed since the last cycle, the output
    // wins because it replaces targetState.
    if (switchable && state.digitalOutputs[channelOpenClose] != closed) {
        // Switched from outside: take it over as the new command.
        closed = state.digitalOutputs[channelOpenClose];
        targetState = closed ? 0.0f : 100.0f;
    }
    // Only a changed target sets `closed`. A new tool has lastTarget 0 and target 100, so its
    // first cycle opens; an output already on makes the target 0 instead, and the gripper stays
    // closed.
    if (std::fabs(lastTarget - targetState) > 0.01f) {
        lastTarget = targetState;
        closed = targetState < 50.0f;
    }
    if (switchable) {
        state.digitalOutputs[channelOpenClose] = closed;
    }
    if (Channels::IsOutput(channelEnable)) {
        state.digitalOutputs[channelEnable] = true;
    }
    SetCurrentState(closed ? 0.0f : 100.0f);
}

} // namespace Tarvik::Kinematic::Tool
