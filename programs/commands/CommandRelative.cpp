/*
 * Moves the robot by a displacement relative to where it stands, given either as nine joint values
 * or as a Cartesian shift with angles and three external axes. The displacement comes from a
 * constructor or from the program's XML and is kept in m_Relative, with m_MoType selecting which
 * parts of it count. GetTargetPosition turns it into an absolute target by adding it to a start
 * state, in joint space, in a user frame or in the tool's coordinates. It also records that start,
 * so that a resumed move can be computed from the same place again. The abort condition is kept as
 * text and evaluated separately while the command runs.
 */
#include "programs/commands/CommandRelative.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Logging::LogLevel;

// The two public-data constructors below delegate here, so the name, the user frame and the
// ownership of the kinematic model are set in one place. The offsets are accepted but not used.
CommandRelative::CommandRelative(ProgramOffsets const& offsets, std::string const& userFrame,
                                 std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : m_UserFrame(userFrame), m_Kinematic(std::move(kinematic)) {
    (void)offsets;
    m_Name = "CommandRelative";
}

// Builds a joint displacement. The base frame name is only a filler for the delegated constructor,
// since the joint branch of GetTargetPosition never looks up a frame.
CommandRelative::CommandRelative(ProgramOffsets const& offsets, std::array<float, 9> const& joints,
                                 std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : CommandRelative(offsets, UserFramesSingleton::BaseFrameName, std::move(kinematic)) {
    m_MoType = joint;
    // Entries 0 to 5 are the robot joints and 6 to 8 the external axes, the same layout that
    // ReadXMLSpecific fills and GetTargetPosition reads.
    for (int i = 0; i < 9; ++i) {
        m_Relative.posJointSetPoint[i] = joints[static_cast<size_t>(i)];
    }
}

// Builds a Cartesian displacement, in which only slots 6 to 8 of the joint array carry values, for
// the external axes.
CommandRelative::CommandRelative(ProgramOffsets const& offsets, Vector3 const& translation, Vector3 const& abc,
                                 std::array<float, 3> const& externalAxes, RelMoType type, std::string const& userFrame,
                                 std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : CommandRelative(offsets, userFrame, std::move(kinematic)) {
    // A joint type would make GetTargetPosition read the robot joint slots, which this constructor
    // never fills. The delegated constructor has already completed when this throws, so the
    // destructor runs and the kinematic model is released.
    if (type == joint) {
        throw std::logic_error("called constructor for relative cart motion command but given RelMoType joint");
    }
    m_MoType = type;
    m_Relative.posCartRobot.SetTranslation(translation);
    m_Relative.SetABC(abc.x, abc.y, abc.z);
    // The corner element of a homogeneous matrix must be 1, or the matrix product of the tool case
    // would scale the translation.
    m_Relative.posCartRobot(3, 3) = 1.0f;
    for (int i = 0; i < 3; ++i) {
        m_Relative.posJointSetPoint[6 + i] = externalAxes[static_cast<size_t>(i)];
    }
}

std::string CommandRelative::ToString() const {
    // snprintf cuts off text that does not fit and still terminates it, so large values shorten
    // the output instead of overrunning the buffer.
    char text[256];
    float const* j = m_Relative.posJointSetPoint;
    if (m_MoType == joint) {
        std::snprintf(text, sizeof(text),
                      "Command Joint %1.1f %1.1f %1.1f %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f - Pre: %d - Succ: %d "
                      "%d %d",
                      j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8], m_Predecessor, m_Successor[0],
                      m_Successor[1], m_Successor[2]);
    } else {
        Vector3 const p = m_Relative.posCartRobot.GetTranslation();
        std::snprintf(text, sizeof(text),
                      "Command Relative Pos %1.1f %1.1f %1.1f Ori %1.1f %1.1f %1.1f Ext %1.1f %1.1f %1.1f- Pre: %d - "
                      "Succ: %d %d %d",
                      p.x, p.y, p.z, m_Relative.a, m_Relative.b, m_Relative.c, j[6], j[7], j[8], m_Predecessor,
                      m_Successor[0], m_Successor[1], m_Successor[2]);
    }
    return text;
}

// Reads the displacement and motion settings. AbortCondition and MoType are mandatory; the numeric
// attributes have defaults, so an axis left out means no movement of that axis. m_Valid becomes
// true only at the end of a branch, and `quiet` silences the summary but not the errors.
void CommandRelative::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        int const nr = XmlUtils::QueryInt(*element, "Nr", 0);
        float const acc = XmlUtils::QueryFloat(*element, "acc", 50.0f);
        float const smooth = XmlUtils::QueryFloat(*element, "smooth", 20.0f);
        char const* abort = element->Attribute("AbortCondition");
        if (abort == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandRelative, incomplete arguments");
            return;
        }
        m_Acceleration = acc;
        m_Smooth = smooth;
        m_AbortCondition = abort;
        char const* moType = element->Attribute("MoType");
        if (moType == nullptr) {
            Log::addError("Command Relative: Attribute \"MoType\" not found! Cannot read command!");
            m_Valid = false;
            return;
        }
        // Lower-casing makes the comparison independent of case, so "CartBase" and "cartbase"
        // select the same motion.
        std::string const type = StringUtils::ToLower(moType);
        m_UserFrame = MotionTargets::ReadUserFrame(*element);
        if (type == "joint") {
            m_MoType = joint;
            char const* const names[9] = {"a1", "a2", "a3", "a4", "a5", "a6", "e1", "e2", "e3"};
            for (int i = 0; i < 9; ++i) {
                m_Relative.posJointSetPoint[i] = XmlUtils::QueryFloat(*element, names[i], 0.0f);
            }
            // Joint moves take their speed as a percentage, Cartesian ones in mm/s from "vel";
            // each branch sets only its own field.
            m_VelocityPercent = XmlUtils::QueryFloat(*element, "velPercent", 0.0f);
            m_Valid = true;
            if (!quiet) {
                float const* j = m_Relative.posJointSetPoint;
                Log::instance()->addInternal(LogLevel::INFO,
                                             "   Nr. %d: Relative Joint %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf  "
                                             "ExtJoints %.1lf %.1lf %.1lf  with vel %.1lf%%, acc %.1lf%%, smooth "
                                             "%.1lf%%, abortcond %s",
                                             nr, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8],
                                             m_VelocityPercent, m_Acceleration, m_Smooth, m_AbortCondition);
            }
            return;
        }
        // Cartesian: the angle attributes are upper-case.
        float values[6];
        char const* const names[6] = {"x", "y", "z", "A", "B", "C"};
        for (int i = 0; i < 6; ++i) {
            values[i] = XmlUtils::QueryFloat(*element, names[i], 0.0f);
        }
        m_Velocity = XmlUtils::QueryFloat(*element, "vel", 0.0f);
        char const* const externals[3] = {"e1", "e2", "e3"};
        for (int i = 0; i < 3; ++i) {
            m_Relative.posJointSetPoint[6 + i] = XmlUtils::QueryFloat(*element, externals[i], 0.0f);
        }
        // Only the stored angles: the rotation is built from them when needed.
        m_Relative.posCartRobot.SetTranslation(values[0], values[1], values[2]);
        m_Relative.a = values[3];
        m_Relative.b = values[4];
        m_Relative.c = values[5];
        // Any value other than "joint" or "cartbase" ends up as a tool-relative move.
        m_MoType = type == "cartbase" ? cartbase : carttool;
        m_Valid = true;
        if (!quiet) {
            char const* format = m_MoType == cartbase
                                     ? "   Nr. %d: Relative CartBase %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf with %.1lf "
                                       "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s"
                                     : "   Nr. %d: Relative CartTool %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf with %.1lf "
                                       "mm/s, acc %.1lf%%, smooth %.1lf%%, abortcond %s";
            Log::instance()->addInternal(LogLevel::INFO, format, nr, values[0], values[1], values[2], values[3],
                                         values[4], values[5], m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "Could not read Relative command: %s", std::string(e.what()));
    }
}

// Computes the absolute target from `previous`, or from the stored start when a resume was
// requested. Both speeds are handed out whatever the motion type.
void CommandRelative::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel, float& velPercent,
                                        float& acc, float& smooth) {
    // An external axis the robot lacks cannot be moved; displacements of
    // robot joints and directions the robot lacks are dropped.
    RefuseAbsentExternalAxes(m_Relative.posJointSetPoint, "by");
    EliminateNonexistentJoints(m_Relative.posJointSetPoint);
    EliminateNonExistentOrientation(m_Relative.posCartRobot);

    RobotState start = previous;
    // A resumed move must reach its original target, not travel the full displacement again. With
    // a start of 10, a displacement of 30 and an interruption at 25, the stored start gives 40,
    // where the current position would give 55.
    if (m_ResumeRequested && m_StartStored) {
        std::copy(std::begin(m_StartJoints), std::end(m_StartJoints), std::begin(start.posJointSetPoint));
        start.posCartRobot = m_StartMatrix;
    } else {
        // The start has to be saved before the displacement is added below, otherwise a resume
        // would add it twice.
        std::copy(std::begin(start.posJointSetPoint), std::end(start.posJointSetPoint), std::begin(m_StartJoints));
        m_StartMatrix = start.posCartRobot;
        m_StartStored = true;
    }
    // The request counts for one call; the next call without a new request takes a fresh start
    // from `previous`.
    m_ResumeRequested = false;

    float const* relativeJoints = m_Relative.posJointSetPoint;
    switch (m_MoType) {
    case joint:
        for (int i = 0; i < 9; ++i) {
            start.posJointSetPoint[i] += relativeJoints[i];
        }
        break;
    case cartbase: {
        // The frame is looked up by name each time a target is computed, so the definition valid
        // at that moment applies, not the one from when the program was read.
        DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
        Vector3 position;
        Vector3 abc;
        frame.GetPose(start.posCartRobot, position, abc);
        Matrix44 moved;
        // The angles are added one by one in the user frame rather than composed as rotations: an
        // A of 30 with a relative A of 15 becomes 45. Likewise x 100 shifted by 20 becomes 120
        // along the frame's axis.
        moved.SetRotationABCDeg(static_cast<double>(abc.x) + m_Relative.a, static_cast<double>(abc.y) + m_Relative.b,
                                static_cast<double>(abc.z) + m_Relative.c);
        moved.SetTranslation(position + m_Relative.posCartRobot.GetTranslation());
        // Converts the moved pose back out of the user frame; `position` and `abc` are reused and
        // now hold the result.
        frame.GetInversePose(moved, position, abc);
        start.posCartRobot.SetRotationABCDeg(abc.x, abc.y, abc.z);
        start.posCartRobot.SetTranslation(position);
        // Brings the separately stored angles back in line with the new matrix.
        start.UpdateABC();
        // Only the external axes are displaced in joint space here; slots 0 to 5 keep the start's
        // joint values, and the robot's own target is the Cartesian pose.
        for (int i = 6; i < 9; ++i) {
            start.posJointSetPoint[i] += relativeJoints[i];
        }
        break;
    }
    case carttool:
        // ReadXMLSpecific stores angles without building the rotation, so the matrix has to be
        // brought up to date before it is multiplied.
        m_Relative.UpdateMatrixFromABC();
        // The displacement in the tool's own coordinates: start · relative.
        start.posCartRobot = m_Relative.posCartRobot * start.posCartRobot;
        start.UpdateABC();
        for (int i = 6; i < 9; ++i) {
            start.posJointSetPoint[i] += relativeJoints[i];
        }
        break;
    }

    target = start;
    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;
}

// Passes the condition text, the program memory, the robot state and the first successor to the
// evaluator and returns its result unchanged.
int CommandRelative::EvaluateAbortCondition(int cycleTimeMs, RobotState* state) {
    (void)cycleTimeMs;
    return m_Abort.Evaluate(m_AbortCondition, m_Memory, state, m_Successor[0]);
}

// Supplies this command's kinematic model to the shared helper, which edits `pose` in place; the
// command keeps ownership of the model.
void CommandRelative::EliminateNonExistentOrientation(Matrix44& pose) const {
    MotionTargets::EliminateNonExistentOrientation(m_Kinematic.get(), pose);
}

} // namespace Tarvik::Programs
