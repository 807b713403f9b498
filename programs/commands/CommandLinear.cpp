/*
 * Provides what the Cartesian motion commands share, and the linear motion itself. The helpers in
 * MotionTargets read common attributes, add offsets and fit a pose to what the robot can do;
 * AbortConditionEvaluator keeps a parsed condition between cycles. CartesianTargetCommand reads a
 * target as numbers or as a variable name, and derived commands resolve it in GetTargetPosition.
 * There the pose passes from the user frame to base coordinates, then takes the offsets, and for
 * the linear motion finally loses the parts the robot lacks. Frames, variables and offsets are
 * looked up at that time, not when the program is read.
 */
#include "programs/commands/CommandLinear.h"

#include "programs/ProgramMemory.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Logging::LogLevel;

namespace MotionTargets {

std::string ReadUserFrame(tinyxml2::XMLElement const& element) {
    std::string frame = XmlUtils::QueryString(element, "UserFrame", UserFramesSingleton::BaseFrameName);
    // An attribute that is present but empty is treated like a missing one, so the result always
    // names a frame.
    if (frame.empty()) {
        frame = UserFramesSingleton::BaseFrameName;
    }
    return frame;
}

std::string ReadSource(tinyxml2::XMLElement const& element) {
    char const* source = element.Attribute("Source");
    // Lower case lets the callers compare the result directly with the source constants, whatever
    // case the program uses.
    return source != nullptr ? StringUtils::ToLower(source) : std::string(SourceNumerical);
}

void EliminateNonExistentOrientation(Kinematic::RobotKinematic* kinematic, Matrix44& pose) {
    // Without a model nothing is known about the robot's abilities, and the pose stays as it is.
    if (kinematic == nullptr) {
        return;
    }
    if (!kinematic->hasOrientation) {
        Vector3 const d = kinematic->GetDefaultOrientation();
        // The default orientation holds the three diagonal entries of the rotation matrix, not
        // angles. For instance (1, -1, -1) gives a half turn about x, with all other entries 0.
        float const diagonal[3] = {d.x, d.y, d.z};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                pose(row, column) = row == column ? diagonal[row] : 0.0f;
            }
        }
    }
    bool movable[3] = {true, true, true};
    kinematic->GetMoveDirections(movable[0], movable[1], movable[2]);
    for (int row = 0; row < 3; ++row) {
        if (!movable[row]) {
            // Column 3 holds the translation, so a direction the robot cannot move in gets the
            // base coordinate 0, offsets included.
            pose(row, 3) = 0.0f;
        }
    }
}

// Expects a pose already in base coordinates, so the offsets act along the base axes and not along
// those of the user frame. Position and joints are changed in place, and calling this twice on the
// same values would add the offsets twice.
void ApplyCartesianOffsets(OffsetValues const& offsets, Vector3& position, Vector3& abc, float (&joints)[9]) {
    auto const& c = offsets.cartesian;
    position += Vector3(c[0], c[1], c[2]);
    // The angles are added one by one, not combined as rotations: a third angle of 90 with an
    // offset of 5 becomes 95.
    abc += Vector3(c[3], c[4], c[5]);
    // Only the external axes take joint offsets here; those for A1 to A6 have no meaning for a
    // target given as a pose.
    for (int i = 6; i < 9; ++i) {
        joints[i] += offsets.joint[static_cast<std::size_t>(i)];
    }
}

} // namespace MotionTargets

int AbortConditionEvaluator::Evaluate(std::string const& condition, ProgramMemory* memory, RobotState* state,
                                      int successor) {
    // Parsing happens on the first call and after the condition text has changed; other cycles
    // reuse the parser.
    if (!m_Parser || m_Parser->GetExpression() != condition) {
        // Dropped before the new text is parsed, and replaced only after that succeeds. If
        // SetExpression throws, no parser for the old condition is left, and the next call tries
        // again.
        m_Parser.reset();
        auto parser = std::make_unique<BooleanLogicParser::BooleanLogicParserFrontend>();
        parser->SetExpression(condition);
        m_Parser = std::move(parser);
    }
    return m_Parser->GetCurrentResult(memory, state) ? successor : ResultSameCommand;
}

CartesianTargetCommand::CartesianTargetCommand(char const* kind, Speed speed, ProgramOffsets const& offsets,
                                               std::string const& userFrame,
                                               std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : m_UserFrame(userFrame), m_Kinematic(std::move(kinematic)), m_Offsets(offsets), m_Kind(kind), m_Speed(speed) {
    // The kind "Linear" gives the name "CommandLinear"; the same word appears in the log lines.
    m_Name = "Command" + m_Kind;
}

std::string CartesianTargetCommand::ToString() const {
    Vector3 const p = m_Target.posCartRobot.GetTranslation();
    // Skips A1 to A6, so e[0] to e[2] are the external axes E1 to E3.
    float const* e = m_Target.posJointSetPoint + 6;
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Command %s Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: "
                  "%d %d %d",
                  m_Kind.c_str(), p.x, p.y, p.z, m_Target.a, m_Target.b, m_Target.c, e[0], e[1], e[2], m_Predecessor,
                  m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

void CartesianTargetCommand::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        m_UserFrame = MotionTargets::ReadUserFrame(*element);
        m_Source = MotionTargets::ReadSource(*element);
        int const nr = XmlUtils::QueryInt(*element, "Nr", 0);
        bool const numerical = m_Source == MotionTargets::SourceNumerical;
        if (!numerical && m_Source != MotionTargets::SourceVariable) {
            m_Valid = false;
            Log::addError("ERROR: could not read Command" + m_Kind + ", wrong source type!");
            return;
        }
        // Numbers are collected here first, so that an element refused below for its missing abort
        // condition leaves the stored target untouched. The user frame and the source are already
        // replaced by then.
        float values[9] = {};
        if (numerical) {
            char const* const names[9] = {"x", "y", "z", "a", "b", "c", "e1", "e2", "e3"};
            for (int i = 0; i < 9; ++i) {
                // A missing coordinate, angle or external axis counts as 0.
                values[i] = XmlUtils::QueryFloat(*element, names[i], 0.0f);
            }
        }
        // The speed mode fixed at construction decides both which attribute is read and which
        // member receives it. JointToCart with velPercent 50 sets m_VelocityPercent to 50 and
        // leaves m_Velocity alone, while Linear does the reverse with vel.
        bool const percent = m_Speed == Speed::Percent;
        float const speed = XmlUtils::QueryFloat(*element, percent ? "velPercent" : "vel", 0.0f);
        float const acc = XmlUtils::QueryFloat(*element, "acc", 0.0f);
        float const smooth = XmlUtils::QueryFloat(*element, "smooth", 0.0f);
        char const* abort = element->Attribute("AbortCondition");
        if (abort == nullptr) {
            m_Valid = false;
            Log::addError("Could not read Command" + m_Kind + ", incomplete arguments");
            return;
        }
        if (numerical) {
            m_Target.posCartRobot.SetTranslation(values[0], values[1], values[2]);
            m_Target.SetABC(values[3], values[4], values[5]);
            // Keeps the matrix homogeneous; a corner element other than 1 would not describe a
            // rigid pose.
            m_Target.posCartRobot(3, 3) = 1.0f;
            for (int i = 0; i < 3; ++i) {
                m_Target.posJointSetPoint[6 + i] = values[6 + i];
            }
        } else {
            m_VariableName = StringUtils::ToLower(XmlUtils::ReadString(*element, "VariableName"));
        }
        (percent ? m_VelocityPercent : m_Velocity) = speed;
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abort;
        m_Valid = true;
        if (quiet) {
            return;
        }
        // Both endings take speed, acceleration, smoothing and abort condition in this order, so
        // the two log calls below can append either one with the same last arguments.
        std::string const speeds = percent ? "with vel %.1lf%%, acc %.1lf%%, smooth %.1lf%%, abortcond %s"
                                           : "with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s";
        if (numerical) {
            Log::instance()->addInternal(
                LogLevel::INFO,
                "   Nr. %d: %s %.1lf %.1lf %.1lf -- %.1lf %.1lf %.1lf  Ext %.1lf %.1lf %.1lf   " + speeds, nr, m_Kind,
                values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8],
                speed, m_Acceleration, m_Smooth, m_AbortCondition);
        } else {
            Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: %s by Variable %s  " + speeds, nr, m_Kind,
                                         m_VariableName, speed, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "Could not read %s command: %s", m_Kind, std::string(e.what()));
    }
}

int CartesianTargetCommand::EvaluateAbortCondition(int cycleTimeMs, RobotState* state) {
    (void)cycleTimeMs;
    return m_Abort.Evaluate(m_AbortCondition, m_Memory, state, m_Successor[0]);
}

// Returns a state by value, with the matrix brought in line with the angles, for the derived
// commands to convert from the user frame. Throws when the variable is not a position, so the
// callers need no check of their own.
RobotState CartesianTargetCommand::ReadPositionVariable() const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(m_VariableName, &variable);
    if (variable.type != VariableType::Position) {
        throw std::runtime_error("variable must be a position variable");
    }
    variable.CheckFormForMotion(StaleForm::Pose);
    // The angles may have been changed one by one: they count, not the matrix.
    variable.position.UpdateMatrixFromABC();
    return variable.position;
}

CommandLinear::CommandLinear(ProgramOffsets const& offsets, std::string const& userFrame,
                             std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : CartesianTargetCommand("Linear", Speed::MillimetresPerSecond, offsets, userFrame, std::move(kinematic)) {}

// Builds the command for program code instead of a file. m_Source stays empty, which
// GetTargetPosition takes as a numerical target.
CommandLinear::CommandLinear(ProgramOffsets const& offsets, Vector3 const& position, Vector3 const& abc,
                             std::array<float, 3> const& externalAxes, std::string const& userFrame,
                             std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : CommandLinear(offsets, userFrame, std::move(kinematic)) {
    m_Target.posCartRobot.SetTranslation(position);
    m_Target.SetABC(abc.x, abc.y, abc.z);
    m_Target.posCartRobot(3, 3) = 1.0f;
    for (int i = 0; i < 3; ++i) {
        m_Target.posJointSetPoint[6 + i] = externalAxes[static_cast<size_t>(i)];
    }
}

// With a numerical target only the pose and E1 to E3 are filled in, and A1 to A6 in target keep
// what the caller put there; with a variable the whole state is copied first.
void CommandLinear::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel, float& velPercent,
                                      float& acc, float& smooth) {
    (void)previous;
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
    Vector3 position;
    Vector3 abc;
    if (m_Source == MotionTargets::SourceVariable) {
        RobotState const variable = ReadPositionVariable();
        // The pose is given in the user frame, and this yields its position and angles in base
        // coordinates.
        frame.GetInversePose(variable.posCartRobot, position, abc);
        target = variable;
    } else {
        frame.GetInversePose(m_Target.posCartRobot, position, abc);
        for (int i = 6; i < 9; ++i) {
            target.posJointSetPoint[i] = m_Target.posJointSetPoint[i];
        }
    }
    // Has to see the external axes before the offsets are added to them in the next step.
    RefuseAbsentExternalAxes(target.posJointSetPoint, "to");
    MotionTargets::ApplyCartesianOffsets(m_Offsets.Current(), position, abc, target.posJointSetPoint);
    target.posCartRobot.SetTranslation(position);
    target.SetABC(abc.x, abc.y, abc.z);
    EliminateNonexistentJoints(target.posJointSetPoint);
    // Has to come after SetTranslation and the offsets, which would otherwise put a value back
    // into a direction the robot cannot move in.
    EliminateNonExistentOrientation(target.posCartRobot);
    // Both speeds are handed over; reading an element sets just the one in mm/s for this command.
    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;
}

void CommandLinear::EliminateNonExistentOrientation(Matrix44& pose) const {
    MotionTargets::EliminateNonExistentOrientation(m_Kinematic.get(), pose);
}

} // namespace Tarvik::Programs
