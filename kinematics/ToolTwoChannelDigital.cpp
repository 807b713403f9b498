/*
 * Drives separate open and close outputs from one target and adopts switches made from outside as
 * new targets. The first cycle works out what the outputs found at start mean; later cycles write
 * the pair only on a new command, always as opposites.
 */
#include "kinematics/ToolTwoChannelDigital.h"

#include "kinematics/ToolChannels.h"

#include <cmath>

namespace Tarvik::Kinematic::Tool {

ToolTwoChannelDigital::ToolTwoChannelDigital() {
    targetState = 100.0f;
    currentState = 100.0f;
}

void ToolTwoChannelDigital::ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) {
    if (protocol != "digital2channel") {
        Log::addError("ToolTwoChannelDigital: Wrong protocol type for this type of gripper!");
        throw ToolConfigurationException("wrong gripper protocol");
    }
    std::string const prefix = "ToolTwoChannelDigital: ";
    channelEnable =
        Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelEnable", prefix));
    channelOpen = Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelOpen", prefix));
    channelClose = Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelClose", prefix));
}

void ToolTwoChannelDigital::UpdateInternal(DataTypes::RobotState& state) {
    bool const hasOpen = Channels::IsOutput(channelOpen);
    bool const hasClose = Channels::IsOutput(channelClose);
    bool* const outputs = state.digitalOutputs;

    if (firstUpdate) {
        firstUpdate = false;
        // Setting lastTarget to 50 as well keeps the check below from seeing a new command, so
        // both outputs stay as found. It also replaces a target set before the first cycle.
        // Unequal outputs need no special case: the one that is on differs from its stored false
        // and becomes the command.
        if (hasOpen && hasClose && outputs[channelOpen] == outputs[channelClose]) {
            // Both on or both off: the gripper's position cannot be told.
            targetState = 50.0f;
            SetCurrentState(50.0f);
            openOutput = outputs[channelOpen];
            closeOutput = outputs[channelClose];
            lastTarget = 50.0f;
        }
    }

    bool apply = false;
    if (hasOpen && outputs[channelOpen] != openOutput) {
        targetState = outputs[channelOpen] ? 100.0f : 0.0f;
        apply = true;
    }
    // Checked second, so the close output decides when both changed: both going from off to on
    // gives target 0, and the open output is switched off again below.
    if (hasClose && outputs[channelClose] != closeOutput) {
        targetState = outputs[channelClose] ? 0.0f : 100.0f;
        apply = true;
    }
    // Any target is rounded to an end position: 30 closes and reports 0 %, 50 or more opens and
    // reports 100 %. Storing both output values here keeps the tool's own write from looking like
    // an outside switch in the next cycle.
    if (apply || std::fabs(lastTarget - targetState) > 0.01f) {
        SetCurrentState(targetState >= 50.0f ? 100.0f : 0.0f);
        lastTarget = targetState;
        openOutput = targetState >= 50.0f;
        closeOutput = !openOutput;
        if (hasOpen) {
            outputs[channelOpen] = openOutput;
        }
        if (hasClose) {
            outputs[channelClose] = closeOutput;
        }
    }
    if (Channels::IsOutput(channelEnable)) {
        outputs[channelEnable] = true;
    }
}

} // namespace Tarvik::Kinematic::Tool
