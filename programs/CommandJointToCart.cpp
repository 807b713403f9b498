/*
 * Drives a robot to a Cartesian target given either as numbers in the program or as the name of a
 * position variable. Reading stores the source, the target or variable name, the speeds and the
 * abort condition, and marks the command valid only when all of that succeeded. When the motion is
 * planned, GetTargetPosition converts the pose through the user frame, adds the program offsets
 * and has the kinematic model solve it for joints, starting from the joints where the previous
 * motion ends. The order matters, because each step works on the result of the one before.
 */
#include "programs/CommandJointToCart.h"

#include "programs/ProgramMemory.h"

#include "app/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;
using Logging::LogLevel;

// Takes ownership of the kinematic model. A null model is accepted here, so reading and printing
// work without one; only GetTargetPosition insists on it.
CommandJointToCart::CommandJointToCart(ProgramOffsets const& offsets, std::string const& userFrame,
                                       std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : m_UserFrame(userFrame), m_Kinematic(std::move(kinematic)), m_Offsets(offsets) {
    m_Name = "CommandJointToCart";
}

std::string CommandJointToCart::ToString() const {
    // Prints the numerical target even when the source is a variable, because m_Target is filled
    // only from the numbers in the XML.
    Vector3 const p = m_Target.posCartRobot.GetTranslation();
    // Entries 6 to 8 of the joint array hold the external axes, behind the six robot joints.
    float const* e = m_Target.posJointSetPoint + 6;
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Command JointToCart Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - "
                  "Succ: %d %d %d",
                  p.x, p.y, p.z, m_Target.a, m_Target.b, m_Target.c, e[0], e[1], e[2], m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

void CommandJointToCart::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        m_UserFrame = MotionTargets::ReadUserFrame(*element);
        m_Source = MotionTargets::ReadSource(*element);
        // Used for the log line only, so a missing number does no harm and shows as 0.
        int const nr = XmlUtils::QueryInt(*element, "Nr", 0);
        if (m_Source == MotionTargets::SourceNumerical) {
            float values[9];
            char const* const names[9] = {"x", "y", "z", "a", "b", "c", "e1", "e2", "e3"};
            for (int i = 0; i < 9; ++i) {
                values[i] = XmlUtils::QueryFloat(*element, names[i], 0.0f);
            }
            float const velPercent = XmlUtils::QueryFloat(*element, "velPercent", 0.0f);
            float const acc = XmlUtils::QueryFloat(*element, "acc", 0.0f);
            float const smooth = XmlUtils::QueryFloat(*element, "smooth", 0.0f);
            // The abort condition is the one attribute here whose absence rejects the command;
            // missing numbers become 0. It is tested before the target and speeds are stored, so a
            // rejected element leaves those fields as they were.
            char const* abort = element->Attribute("AbortCondition");
            if (abort == nullptr) {
                m_Valid = false;
                Log::addError("Could not read CommandJointToCart, incomplete arguments");
                return;
            }
            m_Target.posCartRobot.SetTranslation(values[0], values[1], values[2]);
            m_Target.SetABC(values[3], values[4], values[5]);
            // The bottom right element of a homogeneous matrix must be 1 for the pose to multiply
            // correctly with the frame.
            m_Target.posCartRobot(3, 3) = 1.0f;
            for (int i = 0; i < 3; ++i) {
                m_Target.posJointSetPoint[6 + i] = values[6 + i];
            }
            m_VelocityPercent = velPercent;
            m_Acceleration = acc;
            m_Smooth = smooth;
            m_AbortCondition = abort;
            m_Valid = true;
            if (!quiet) {
                Log::instance()->addInternal(
                    LogLevel::INFO,
                    "   Nr. %d: JointToCart %.1lf %.1lf %.1lf -- %.1lf %.1lf %.1lf  Ext %.1lf %.1lf %.1lf   with vel "
                    "%.1lf%%, acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                    nr, values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                    values[8], m_VelocityPercent, m_Acceleration, m_Smooth, m_AbortCondition);
            }
        } else if (m_Source == MotionTargets::SourceVariable) {
            float const velPercent = XmlUtils::QueryFloat(*element, "velPercent", 0.0f);
            float const acc = XmlUtils::QueryFloat(*element, "acc", 0.0f);
            float const smooth = XmlUtils::QueryFloat(*element, "smooth", 0.0f);
            char const* abort = element->Attribute("AbortCondition");
            if (abort == nullptr) {
                m_Valid = false;
                Log::addError("Could not read CommandJointToCart, incomplete arguments");
                return;
            }
            std::string const condition = abort;
            // Only the name is kept. The variable is looked up when the target is computed, so the
            // motion uses the value it has then, and a wrong name or type shows up only at run
            // time.
            m_VariableName = StringUtils::ToLower(XmlUtils::ReadString(*element, "VariableName"));
            m_VelocityPercent = velPercent;
            m_Acceleration = acc;
            m_Smooth = smooth;
            m_AbortCondition = condition;
            m_Valid = true;
            if (!quiet) {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "   Nr. %d: JointToCart by Variable %s  with vel %.1lf%%, acc %.1lf%%, "
                                             "smooth %.1lf%%, abortcond %s",
                                             nr, m_VariableName, m_VelocityPercent, m_Acceleration, m_Smooth,
                                             m_AbortCondition);
            }
        } else {
            m_Valid = false;
            Log::addError("ERROR: could not read CommandJointToCart, wrong source type!");
        }
    } catch (std::exception const& e) {
        // An exception from the readers ends here: the command stays in the program but is marked
        // invalid.
        m_Valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "Could not read JointToCart command: %s", std::string(e.what()));
    }
}

void CommandJointToCart::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel,
                                           float& velPercent, float& acc, float& smooth) {
    // Looked up by name on every call, so the frame is the one defined when the motion is planned,
    // not when the program was read.
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
    Vector3 position;
    Vector3 abc;
    if (m_Source == MotionTargets::SourceVariable) {
        MemoryPosition variable;
        GetVariableFromProgramMemory(m_VariableName, &variable);
        // A number variable has no pose. The check comes before anything is written to the target.
        if (variable.type != VariableType::Position) {
            throw std::runtime_error("variable must be a position variable");
        }
        // GetInversePose reads the matrix, so it is first rebuilt from the variable's a, b and c
        // angles.
        variable.position.UpdateMatrixFromABC();
        frame.GetInversePose(variable.position.posCartRobot, position, abc);
        // Copies the whole stored state, which also brings along the variable's external axis
        // values; the pose is replaced further down.
        target = variable.position;
    } else {
        frame.GetInversePose(m_Target.posCartRobot, position, abc);
        target = m_Target;
    }
    // The offsets change the converted pose and the joint array in place. They therefore come
    // after the target is filled and before the pose is written back and solved.
    MotionTargets::ApplyCartesianOffsets(m_Offsets, position, abc, target.posJointSetPoint);
    target.posCartRobot.SetTranslation(position);
    target.SetABC(abc.x, abc.y, abc.z);
    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;

    // The pose and speeds are already written at this point, but the joints are not solved, so the
    // target must not be used after this exception.
    if (!m_Kinematic) {
        throw std::runtime_error("CommandJointToCart: no kinematic model to compute the target joints");
    }
    // The solution (elbow, wrist, side) depends on where the arm starts:
    // put the model at the joints at which this motion begins, unchecked, and
    // solve from there.
    m_Kinematic->SetJoints(previous.posJointSetPoint, false);
    m_Kinematic->TranslateCartBaseToJoints(position, abc, target.posJointSetPoint);
    // Has to follow the solver, which is given the same joint array.
    EliminateNonexistentJoints(target.posJointSetPoint);
}

int CommandJointToCart::EvaluateAbortCondition(int cycleTimeMs, RobotState* state) {
    (void)cycleTimeMs;
    return m_Abort.Evaluate(m_AbortCondition, m_Memory, state, m_Successor[0]);
}

} // namespace Tarvik::Programs
