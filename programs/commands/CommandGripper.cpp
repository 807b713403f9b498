/*
 * Writes three gripper values into the tool set point of the cycle's robot state and goes on to
 * the next command at once. Reading a program element fills only the first value, limited to 0 to
 * 100, while the three-value constructor stores its arguments as given. Evaluation copies what is
 * stored without limiting it again.
 */
#include "programs/commands/CommandGripper.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

CommandGripper::CommandGripper() { m_Name = "CommandGripper"; }

CommandGripper::CommandGripper(float value1, float value2, float value3) : m_GripperValues{value1, value2, value3} {
    m_Name = "CommandGripper";
}

void CommandGripper::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        float position = 0.0f;
        // A missing attribute and one that is not a number both count as 0, and the command still
        // becomes valid.
        if (element->QueryFloatAttribute("Position", &position) != tinyxml2::XML_SUCCESS)
            position = 0.0f;
        // A position of 130 becomes 100 and one of -5 becomes 0.
        if (position > 100.0f)
            position = 100.0f;
        if (position < 0.0f)
            position = 0.0f;
        // The second and third values keep what the constructor gave them.
        m_GripperValues[0] = position;
        m_Valid = true;
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Gripper Position %.1lf", nr,
                                     m_GripperValues[0]);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read gripper command: %s",
                                     std::string(e.what()));
    }
}

int CommandGripper::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    for (int i = 0; i < 3; ++i)
        state->toolSetPoint[i] = m_GripperValues[i];
    return m_Successor[0];
}

std::string CommandGripper::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Gripper position: %f %f %f - Pre: %d - Succ: %d %d %d",
                  static_cast<double>(m_GripperValues[0]), static_cast<double>(m_GripperValues[1]),
                  static_cast<double>(m_GripperValues[2]), m_Predecessor, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
