/*
 * Runs a vacuum gripper as a small state machine over two digital outputs. Each cycle first turns
 * outputs switched from outside into a target, then lets the current phase react to that target,
 * and writes the outputs only if a phase changed. The flags suctionOutput and blowoffOutput
 * remember the last known output values, which is how a switch from outside is noticed.
 */
#include "kinematics/ToolCobotPump.h"

#include "kinematics/ToolChannels.h"

#include <algorithm>

namespace Tarvik::Kinematic::Tool {

ToolCobotPump::ToolCobotPump() {
    targetState = 100.0f;
    currentState = 100.0f;
}

void ToolCobotPump::ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) {
    if (protocol != "cobotpump") {
        Log::addError("ToolCobotPump: Wrong protocol type for this type of gripper!");
        throw ToolConfigurationException("wrong gripper protocol");
    }
    std::string const prefix = "ToolCobotPump: ";
    channelSuction =
        Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelSuction", prefix));
    channelBlowoff =
        Channels::FromFileNumber(Channels::ReadChannelAttribute(*interfaceElement, "ChannelBlowoff", prefix));
    // An absent or unreadable duration keeps the default, without a log line; a negative one
    // becomes 0.
    int milliseconds = 0;
    if (interfaceElement->QueryIntAttribute("BlowoffDurationMS", &milliseconds) == tinyxml2::XML_SUCCESS) {
        blowoffDuration = std::chrono::milliseconds(std::max(milliseconds, 0));
    }
}

void ToolCobotPump::UpdateInternal(DataTypes::RobotState& state) {
    std::chrono::steady_clock::time_point const now = clock();
    bool const hasSuction = Channels::IsOutput(channelSuction);
    bool const hasBlowoff = Channels::IsOutput(channelBlowoff);
    bool* const outputs = state.digitalOutputs;
    bool write = false;
    bool phaseStep = true;

    // Outputs switched from outside become commands.
    if (firstUpdate && hasSuction && hasBlowoff) {
        // On the first cycle the outputs may already be on from before. Suction alone is taken
        // over as a grip command, so a held part is not dropped when the tool starts.
        bool const suction = outputs[channelSuction];
        bool const blowoff = outputs[channelBlowoff];
        if (!suction) {
            if (suctionOutput) {
                suctionOutput = false;
                targetState = 100.0f;
            }
        } else if (blowoff) {
            // Suction and blow-off together make no sense: release, both off.
            targetState = 100.0f;
            pumpPhase = 0;
            suctionOutput = false;
            blowoffOutput = false;
            SetCurrentState(100.0f);
            write = true;
            // Skips the phase logic for this cycle, which would otherwise take the blow-off
            // output, still on here, for a new command.
            phaseStep = false;
        } else if (!suctionOutput) {
            suctionOutput = true;
            targetState = 0.0f;
        }
    } else if (hasSuction && outputs[channelSuction] != suctionOutput) {
        // The new target acts in the same cycle: suction switched off while holding gives target
        // 100, and phase 1 below starts the blow-off at once.
        suctionOutput = outputs[channelSuction];
        targetState = suctionOutput ? 0.0f : 100.0f;
    }
    firstUpdate = false;

    if (phaseStep) {
        if (hasBlowoff && !blowoffOutput && outputs[channelBlowoff]) {
            blowoffOutput = true;
            targetState = 100.0f;
        }
        switch (pumpPhase) {
        case 0:
            // The target is read as a two-way command split at 50: 49 grips, 50 releases.
            if (targetState < 50.0f) {
                pumpPhase = 1;
                suctionOutput = true;
                blowoffOutput = false;
                SetCurrentState(0.0f);
                write = true;
            }
            break;
        case 1:
            if (targetState >= 50.0f) {
                blowoffStart = now;
                pumpPhase = 2;
                suctionOutput = false;
                blowoffOutput = true;
                SetCurrentState(50.0f);
                write = true;
            }
            break;
        case 2:
            // A target below 50 set meanwhile stays stored. When the time is over, this cycle
            // switches both outputs off, and phase 0 starts gripping in the next one. The
            // comparison is strict and first made a cycle after the start, so even a duration of 0
            // keeps blow-off on until a later cycle.
            if (now - blowoffStart > blowoffDuration) {
                pumpPhase = 0;
                suctionOutput = false;
                blowoffOutput = false;
                SetCurrentState(100.0f);
                write = true;
            }
            break;
        default:
            break;
        }
    }

    // Unchanged phases leave the outputs alone, so a switch from outside is
    // seen in the next cycle.
    if (write) {
        if (hasSuction) {
            outputs[channelSuction] = suctionOutput;
        }
        if (hasBlowoff) {
            outputs[channelBlowoff] = blowoffOutput;
        }
    }
}

} // namespace Tarvik::Kinematic::Tool
