#pragma once
// Helpers of the tool kinds that drive digital outputs: reading a channel
// number from a tool file and telling whether it addresses an output.

#include "foundation/Log.h"
#include "foundation/RobotState.h"

#include <tinyxml2.h>

#include <string>

namespace Tarvik::Kinematic::Tool::Channels {

// True when the channel is one of the robot state's digital outputs; -1
// (not configured) and any other number outside them are never touched.
inline bool IsOutput(int channel) { return channel >= 0 && channel < DataTypes::RobotState::DigitalIOCount; }

// Tool files count channels from 1, the robot state from 0; 0 and negative
// numbers stay as they are.
inline int FromFileNumber(int channel) { return channel > 0 ? channel - 1 : channel; }

// The integer attribute, or -1 after an ERROR line "<prefix>Could not read
// parameter "<name>"" when it is missing or does not parse.
inline int ReadChannelAttribute(tinyxml2::XMLElement const& element, char const* name, std::string const& prefix) {
    int value = -1;
    if (element.QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS) {
        Log::addError(prefix + "Could not read parameter \"" + name + "\"");
        return -1;
    }
    return value;
}

} // namespace Tarvik::Kinematic::Tool::Channels
