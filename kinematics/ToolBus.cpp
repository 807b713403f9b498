/*
 * Reads the bus settings of a gripper and ramps its state toward the target by a bounded step per
 * cycle. The parser checks `protocol`, so that field has to be set before it runs; a missing
 * attribute is logged and leaves its field unchanged.
 */
#include "kinematics/ToolBus.h"

#include "foundation/Log.h"

#include <tinyxml2.h>

#include <cmath>

namespace Tarvik::Kinematic::Tool {

void ToolBus::ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) {
    if (protocol != "bus") {
        Log::addError("ToolAnalog: Wrong protocol type for this type of gripper!");
        throw ToolConfigurationException("wrong gripper protocol");
    }
    int id = 0;
    if (interfaceElement->QueryIntAttribute("BusID", &id) == tinyxml2::XML_SUCCESS) {
        busId = id;
    } else {
        Log::addError("ToolAnalog: Could not read parameter \"BusID\"");
    }
    float value = 0.0f;
    if (interfaceElement->QueryFloatAttribute("GearScale", &value) == tinyxml2::XML_SUCCESS) {
        gearScale = value;
    } else {
        Log::addError("ToolAnalog: Could not read parametr \"GearScale\"");
    }
    if (interfaceElement->QueryFloatAttribute("GearZero", &value) == tinyxml2::XML_SUCCESS) {
        gearZero = value;
    } else {
        Log::addError("ToolAnalog: Could not read parameter \"GearZero\"");
    }
}

void ToolBus::UpdateInternal(DataTypes::RobotState&) {
    // Without a motion scale no step can be computed (it would divide by zero), so the state jumps
    // to the target.
    if (motionScale == 0.0f) {
        SetCurrentState(targetState);
        return;
    }
    float const step = std::fabs(motionVel / motionScale); // percent per cycle
    float const remaining = targetState - currentState;
    // Snapping to the target when less than one step remains prevents swinging around it. With
    // motionVel 3 and motionScale 0.5 the step is 6 %: a move from 0 to 10 goes to 6, then
    // straight to 10.
    if (step > std::fabs(remaining)) {
        SetCurrentState(targetState);
    } else if (remaining > 0.0f) {
        SetCurrentState(currentState + step);
    } else if (remaining < 0.0f) {
        SetCurrentState(currentState - step);
    }
}

} // namespace Tarvik::Kinematic::Tool
