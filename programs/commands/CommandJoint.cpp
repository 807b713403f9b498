/*
 * Holds a joint-space target, given as nine numbers or as the name of a position variable, and
 * delivers it when the motion is planned. Reading an element stores only the variable's name; the
 * value is fetched in GetTargetPosition, so what the program has written to it by then counts.
 * Program offsets are also added at that moment, to the delivered copy and not to the stored
 * target. The abort condition is evaluated separately, through the evaluator shared with the
 * Cartesian commands.
 */
#include "programs/commands/CommandJoint.h"

#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using Logging::LogLevel;

CommandJoint::CommandJoint(ProgramOffsets const& offsets) : m_Offsets(offsets) { m_Name = "CommandJoint"; }

// Leaves m_Source empty, which GetTargetPosition treats like a numerical target because it is not
// the variable source.
CommandJoint::CommandJoint(ProgramOffsets const& offsets, std::array<float, 9> const& joints) : CommandJoint(offsets) {
    for (int i = 0; i < 9; ++i) {
        m_Target.posJointSetPoint[i] = joints[static_cast<size_t>(i)];
    }
}

std::string CommandJoint::ToString() const {
    float const* j = m_Target.posJointSetPoint;
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Command Joint %1.1f %1.1f %1.1f %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: %d %d %d",
                  j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_Predecessor, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

void CommandJoint::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        m_Source = MotionTargets::ReadSource(*element);
        int const nr = XmlUtils::QueryInt(*element, "Nr", 0);
        float const velPercent = XmlUtils::QueryFloat(*element, "velPercent", 0.0f);
        // Missing acc and smooth values become 50 and 20 here, while the Cartesian commands use 0
        // for both.
        float const acc = XmlUtils::QueryFloat(*element, "acc", 50.0f);
        float const smooth = XmlUtils::QueryFloat(*element, "smooth", 20.0f);
        char const* abort = element->Attribute("AbortCondition");
        char const* variable = element->Attribute("VariableName");
        // The attribute is required even for a motion that is never to be aborted; such an element
        // carries a condition like "false". Returning here leaves speed, acceleration, smoothing
        // and target as they were, but the source has already been replaced.
        if (abort == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandJoint, incomplete arguments");
            return;
        }
        m_VelocityPercent = velPercent;
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abort;
        if (m_Source == MotionTargets::SourceNumerical) {
            char const* const names[9] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
            // An omitted joint gets the target 0; it does not mean that the joint stays where it
            // is.
            for (int i = 0; i < 9; ++i) {
                m_Target.posJointSetPoint[i] = XmlUtils::QueryFloat(*element, names[i], 0.0f);
            }
            m_Valid = true;
            if (!quiet) {
                float const* j = m_Target.posJointSetPoint;
                Log::instance()->addInternal(LogLevel::INFO,
                                             "   Nr. %d: Joint %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf  ExtJoints %.1lf "
                                             "%.1lf %.1lf  with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                             nr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8],
                                             m_VelocityPercent, m_Acceleration, m_Smooth, m_AbortCondition);
            }
        } else if (m_Source == MotionTargets::SourceVariable) {
            if (variable == nullptr) {
                // The program reader names the element when it refuses the program.
                m_Valid = false;
                return;
            }
            // Whether the variable exists and holds a position is not checked until
            // GetTargetPosition needs it, since the program may define it while running.
            m_VariableName = StringUtils::ToLower(variable);
            m_Valid = true;
            if (!quiet) {
                Log::instance()->addInternal(
                    LogLevel::INFO,
                    "   Nr. %d: JointbyVar %s with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, abortcond %s", nr,
                    m_VariableName, m_VelocityPercent, m_Acceleration, m_Smooth, m_AbortCondition);
            }
        } else {
            m_Valid = false;
            Log::addError("ERROR: could not read Joint cmd, wrong source type!");
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "Could not read Joint command: %s", std::string(e.what()));
    }
}

// Both sources replace the whole target state, so nothing the caller left in it survives. The
// stored command is not changed, and planning the same motion again starts from the same values.
void CommandJoint::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel, float& velPercent,
                                     float& acc, float& smooth) {
    (void)previous;
    if (m_Source == MotionTargets::SourceVariable) {
        MemoryPosition variable;
        GetVariableFromProgramMemory(m_VariableName, &variable);
        if (variable.type != VariableType::Position) {
            throw std::runtime_error("variable must be a position variable");
        }
        // Joints that a failed conversion left behind are not this pose's.
        variable.CheckFormForMotion(StaleForm::Joints);
        target = variable.position;
    } else {
        target = m_Target;
    }
    // Called before the offsets are added, so it sees the programmed external axis values alone.
    RefuseAbsentExternalAxes(target.posJointSetPoint, "to");
    OffsetValues const offsets = m_Offsets.Current();
    for (int i = 0; i < 9; ++i) {
        // A programmed A1 of 30 with a joint offset of 2.5 is delivered as 32.5. As m_Target keeps
        // 30, repeated calls do not add up the offset.
        target.posJointSetPoint[i] += offsets.joint[static_cast<std::size_t>(i)];
    }
    // Has to follow the offsets, which are added to all nine joints whether the robot has them or
    // not.
    EliminateNonexistentJoints(target.posJointSetPoint);
    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;
}

int CommandJoint::EvaluateAbortCondition(int cycleTimeMs, RobotState* state) {
    (void)cycleTimeMs;
    // A condition that holds yields the successor in slot 0; otherwise the result keeps this
    // command current.
    return m_Abort.Evaluate(m_AbortCondition, m_Memory, state, m_Successor[0]);
}

} // namespace Tarvik::Programs
