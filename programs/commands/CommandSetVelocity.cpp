#include "programs/commands/CommandSetVelocity.h"

#include "foundation/Log.h"
#include "programs/IPO.h"

#include <cstdio>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

constexpr int ExternalAxisCount = 3;
constexpr int FirstExternalAxis = 6; // index of E1 in the joint arrays

} // namespace

CommandSetVelocity::CommandSetVelocity() { m_Name = "CommandSetVelocity"; }

void CommandSetVelocity::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    m_Valid = true;
    int nr = 0;
    // Each attribute is required; reading goes on after a missing one so the
    // line below shows what was read.
    if (element->QueryIntAttribute("Nr", &nr) != tinyxml2::XML_SUCCESS)
        m_Valid = false;
    if (element->QueryIntAttribute("Joint", &m_Axis) != tinyxml2::XML_SUCCESS)
        m_Valid = false;
    if (element->QueryFloatAttribute("Vel", &m_AxisVelocity) != tinyxml2::XML_SUCCESS)
        m_Valid = false;
    if (element->QueryFloatAttribute("Acc", &m_Acceleration) != tinyxml2::XML_SUCCESS)
        m_Valid = false;
    try {
        if (m_Axis < 0 || m_Axis >= ExternalAxisCount)
            throw std::out_of_range("invalid joint number");
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: SetVelocity joint %d vel %0.1f acc %0.1f",
                                         nr, m_Axis, m_AxisVelocity, m_Acceleration);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not read SetVelocity command: %s",
                                     std::string(e.what()));
    }
}

int CommandSetVelocity::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    if (m_Axis < 0 || m_Axis >= ExternalAxisCount)
        throw std::out_of_range("CommandSetVelocity: invalid joint number");
    int const joint = FirstExternalAxis + m_Axis;
    // The interpreter's limits as they are now (both are the cycle's): an
    // axis configured after the program was read has its own maximum.
    float const max = m_Ipo != nullptr ? static_cast<float>(m_Ipo->jointMaxVelocities[joint]) : m_JointMaxVelocity[joint];
    float velocity = m_AxisVelocity;
    if (velocity > max)
        velocity = max;
    if (velocity < -max)
        velocity = -max;
    state->jointVelSetPoint[joint] = velocity;
    return m_Successor[0];
}

std::string CommandSetVelocity::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command SetVelocity: E%d to %0.1f units/s, accel %f - Pre: %d - Succ: %d %d %d",
                  m_Axis + 1, static_cast<double>(m_AxisVelocity), static_cast<double>(m_Acceleration), m_Predecessor,
                  m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
