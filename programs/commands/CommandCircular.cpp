/*
 * Plans the arc of a circular motion and fills in the target at its end. Reading the element fills
 * the fields; GetTargetPosition then either builds a fresh circle from the start, helper and end
 * points or continues an interrupted one, and leaves the result in m_Circle for the path element
 * to share. For a pause, StoreStateForResume has to run before RestoreStateForResume, and the next
 * successful GetTargetPosition uses up what they kept. The orientation and external axes of a
 * resumed arc come from the last fresh planning.
 */
#include "programs/commands/CommandCircular.h"

#include "programs/commands/CommandLinear.h"
#include "programs/ProgramMemory.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Logging::LogLevel;

namespace {

Vector3 ToVector(float const (&v)[3]) { return {v[0], v[1], v[2]}; }

// Taking the array by reference fixes its size at three, so an array of another length does not
// compile.
void Store(Vector3 const& v, float (&out)[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// A point given in the user frame, in base coordinates.
Vector3 PointToBase(DataTypes::UserFrame const& frame, Vector3 const& point) {
    // GetInversePose works on whole poses, so the point goes in as a pure translation and the
    // returned angles are dropped.
    Vector3 position;
    Vector3 abc;
    frame.GetInversePose(Matrix44::CreateTranslation(point), position, abc);
    return position;
}

} // namespace

CommandCircular::CommandCircular(std::string const& userFrame, std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : m_Kinematic(std::move(kinematic)) {
    (void)userFrame;
    m_Name = "CommandCircular";
}

// This shares the circle and does not copy it, so progress recorded on it by the path element
// stays visible through m_ResumeCircle.
void CommandCircular::StoreStateForResume() { m_ResumeCircle = m_Circle; }

std::shared_ptr<CircleParameters> CommandCircular::ResumedCircle(std::shared_ptr<CircleParameters> const& interrupted,
                                                                 Vector3 const& stands) const {
    // Farther than this from the point the arc was left at, the arm is
    // taken as standing off it.
    constexpr float OnArc = 0.05f;
    CircleParameters const& rest = *interrupted;
    // The rest's angle 0 is the point the arc was left at. An arm 0.03 mm away continues on the
    // same circle object; one 0.06 mm away gets a new circle from where it stands.
    if ((stands - rest.CalculatePosition(0.0)).Length() <= OnArc) {
        return interrupted;
    }
    // It stopped in the blend into the arc, coasted or was moved while
    // disabled: the arc starts again where it stands and runs through the
    // middle of what was left to its end, so that the first step is no jump
    // back onto the old arc.
    double const left = rest.m_Angle;
    // Angles on the circle are in radians, measured from the point it was left at and signed by
    // direction. With pi/2 left, the middle lies at pi/4 and the end at pi/2.
    Vector3 const middle = rest.CalculatePosition(left / 2.0);
    Vector3 const end = rest.CalculatePosition(left);
    // Three points on a line, or two that coincide, define no circle, so this is refused before
    // one is built.
    if (!CircleParameters::IsTriangle(stands, middle, end)) {
        throw std::runtime_error("CommandCircular: Can not resume the arc from where the arm stands");
    }
    // Below a full turn the three points alone fix the arc. From a full turn on, the end point no
    // longer tells how far to go, so the angle form is needed; the small margin puts a rounded 2
    // pi on that side too.
    if (std::fabs(left) < 2.0 * M_PI - 1e-6) {
        return std::make_shared<CircleParameters>(stands, middle, end);
    }
    // More than a whole turn is left: as many degrees again from where it
    // stands, in the arc's direction (a quarter turn ahead sets it).
    double const sign = left >= 0.0 ? 1.0 : -1.0;
    // The direction lies in the order of the points, so the angle is passed without its sign and
    // in degrees. With -2.5 pi left, the points are taken at -90 and -180 degrees and the new arc
    // covers 450 degrees.
    return std::make_shared<CircleParameters>(stands, rest.CalculatePosition(sign * M_PI / 2.0),
                                              rest.CalculatePosition(sign * M_PI), std::fabs(left) * 180.0 / M_PI);
}

void CommandCircular::RestoreStateForResume() {
    // The flag alone is not enough: with no stored circle, GetTargetPosition plans a fresh arc.
    m_Resume = true;
    if (m_ResumeCircle) {
        m_ResumeCircle->Resume();
    }
}

// m_Circle is left alone, since GetCircleParameters still hands it out; only the request to
// continue is dropped.
void CommandCircular::ClearStateForResume() {
    m_Resume = false;
    m_ResumeCircle.reset();
}

std::string CommandCircular::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Circular - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

// An exception while reading ends in the catch below and makes the command invalid, though fields
// read before it keep their new values. With quiet set, only the success line is left out; the
// error is still logged.
void CommandCircular::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    try {
        tinyxml2::XMLElement const& e = *element;
        m_AbortCondition = XmlUtils::ReadString(e, "AbortCondition");
        int const nr = XmlUtils::ReadInt(e, "Nr");
        m_Velocity = XmlUtils::ReadFloat(e, "vel");
        m_Acceleration = XmlUtils::ReadFloat(e, "acc");
        m_Smooth = XmlUtils::ReadFloat(e, "smooth");
        m_UserFrame = MotionTargets::ReadUserFrame(e);
        m_UseAngle = XmlUtils::ReadBool(e, "useAngle");
        m_AngleDeg = XmlUtils::ReadFloat(e, "angle");
        // Any source other than the variable one reads the literal coordinates, so just one of the
        // two sets of fields is filled.
        m_UseVariables = StringUtils::ToLower(XmlUtils::ReadString(e, "Source")) == MotionTargets::SourceVariable;
        if (m_UseVariables) {
            m_HelperVariable = XmlUtils::ReadString(e, "VariableHelperName");
            m_EndVariable = XmlUtils::ReadString(e, "VariableEndName");
        } else {
            // The two arrays run in parallel and must be changed together: entry 4, "p2y", goes
            // into m_EndPoint[1]. The p1 values are the helper point, the p2 values the end point.
            char const* const names[12] = {"p1x", "p1y", "p1z", "p2x", "p2y", "p2z", "a", "b", "c", "e1", "e2", "e3"};
            float* const into[12] = {&m_HelperPoint[0], &m_HelperPoint[1],  &m_HelperPoint[2],  &m_EndPoint[0],
                                     &m_EndPoint[1],    &m_EndPoint[2],     &m_Orientation[0],  &m_Orientation[1],
                                     &m_Orientation[2], &m_ExternalAxes[0], &m_ExternalAxes[1], &m_ExternalAxes[2]};
            for (int i = 0; i < 12; ++i) {
                *into[i] = XmlUtils::ReadFloat(e, names[i]);
            }
        }
        m_Valid = true;
        if (quiet) {
            return;
        }
        if (m_UseVariables) {
            if (m_UseAngle) {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "   Nr. %d: Circular var helper=\"%s\", var target=\"%s\", angle %.1lf   "
                                             "with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                             nr, m_HelperVariable, m_EndVariable, m_AngleDeg, m_Velocity,
                                             m_Acceleration, m_Smooth, m_AbortCondition);
            } else {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "   Nr. %d: Circular var helper=\"%s\", var target=\"%s\"   with %.1lf "
                                             "mm/s acc %.1lf%%, smooth %.1lf%%, abortcond %s",
                                             nr, m_HelperVariable, m_EndVariable, m_Velocity, m_Acceleration, m_Smooth,
                                             m_AbortCondition);
            }
            return;
        }
        float const* h = m_HelperPoint;
        float const* p = m_EndPoint;
        float const* o = m_Orientation;
        float const* x = m_ExternalAxes;
        if (m_UseAngle) {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "   Nr. %d: Circular %.1lf %.1lf %.1lf, %.1lf %.1lf %.1lf, Ori %.1lf %.1lf "
                                         "%.1lf Ext %.1lf %.1lf %.1lf, angle %.1lf   with %.1lf mm/s acc %.1lf%%, "
                                         "smooth %.1lf%%, abortcond %s",
                                         nr, h[0], h[1], h[2], p[0], p[1], p[2], o[0], o[1], o[2], x[0], x[1], x[2],
                                         m_AngleDeg, m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        } else {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "   Nr. %d: Circular %.1lf %.1lf %.1lf, %.1lf %.1lf %.1lf, Ori %.1lf %.1lf "
                                         "%.1lf Ext %.1lf %.1lf %.1lf   with %.1lf mm/s acc %.1lf%%, smooth %.1lf%%, "
                                         "abortcond %s",
                                         nr, h[0], h[1], h[2], p[0], p[1], p[2], o[0], o[1], o[2], x[0], x[1], x[2],
                                         m_Velocity, m_Acceleration, m_Smooth, m_AbortCondition);
        }
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "Error: Could not read CommandCircular: %s",
                                     std::string(e.what()));
    }
}

std::shared_ptr<CircleParameters> CommandCircular::CalculateCircleParameters(Vector3 const& p1, Vector3 const& p2,
                                                                             Vector3 const& p3) const {
    if (m_UseAngle) {
        // The angle goes in as degrees here, while m_Angle of the finished circle is read as
        // radians elsewhere in this class.
        return std::make_shared<CircleParameters>(p1, p2, p3, m_AngleDeg);
    }
    return std::make_shared<CircleParameters>(p1, p2, p3);
}

// Without a kinematic model the orientation is kept as given.
void CommandCircular::EliminateNonExistentOrientation(Vector3& abc) const {
    if (m_Kinematic && !m_Kinematic->hasOrientation) {
        abc = m_Kinematic->GetDefaultOrientation();
    }
}

// The frame is looked up first, so an unknown one stops a resumed arc as well as a fresh one.
// Whatever throws before the circle is assigned leaves m_Circle as it was.
void CommandCircular::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel, float& velPercent,
                                        float& acc, float& smooth) {
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);

    bool resume = false;
    // The first call has no earlier planning whose orientation and axes could be reused, so a
    // resume request is dropped and a fresh arc is built.
    if (m_FirstCall) {
        m_FirstCall = false;
        m_Resume = false;
    } else if (m_Resume && m_ResumeCircle) {
        resume = true;
    }

    Vector3 orientation;
    if (resume) {
        // Continue on the remaining arc of the interrupted circle, from where
        // the arm stands.
        m_Circle = ResumedCircle(m_ResumeCircle, previous.posCartRobot.GetTranslation());
        for (int i = 0; i < 3; ++i) {
            // Entries 6 to 8 of the joints are the external axes. They are taken from the last
            // fresh planning, so a variable changed during the pause does not alter the
            // interrupted motion.
            target.posJointSetPoint[6 + i] = m_ResumeJoints[6 + i];
        }
        // This was saved after the conversion to base coordinates; applying the user frame again
        // would turn it twice.
        orientation = ToVector(m_ResumeOrientation);
    } else {
        Vector3 helper;
        Vector3 end;
        if (m_UseVariables) {
            // A command without a program memory is treated like one whose variable is missing.
            if (m_Memory == nullptr || !m_Memory->HasVariable(m_HelperVariable) ||
                !m_Memory->HasVariable(m_EndVariable)) {
                throw std::runtime_error("CommandCircular: Variable is not defined");
            }
            MemoryPosition const helperVariable = m_Memory->GetVariable(m_HelperVariable);
            MemoryPosition const endVariable = m_Memory->GetVariable(m_EndVariable);
            // The arc is built from Cartesian poses, so it is the pose form of both variables that
            // is checked. Of the helper only the position is used; orientation and external axes
            // come from the end variable.
            helperVariable.CheckFormForMotion(StaleForm::Pose);
            endVariable.CheckFormForMotion(StaleForm::Pose);
            helper = helperVariable.position.posCartRobot.GetTranslation();
            end = endVariable.position.posCartRobot.GetTranslation();
            orientation = Vector3(endVariable.position.a, endVariable.position.b, endVariable.position.c);
            for (int i = 6; i < 9; ++i) {
                target.posJointSetPoint[i] = endVariable.position.posJointSetPoint[i];
            }
        } else {
            helper = ToVector(m_HelperPoint);
            end = ToVector(m_EndPoint);
            orientation = ToVector(m_Orientation);
            for (int i = 0; i < 3; ++i) {
                target.posJointSetPoint[6 + i] = m_ExternalAxes[i];
            }
        }
        RefuseAbsentExternalAxes(target.posJointSetPoint, "to");
        for (int i = 0; i < 9; ++i) {
            m_ResumeJoints[i] = target.posJointSetPoint[i];
        }

        Vector3 start = previous.posCartRobot.GetTranslation();
        // A direction the robot cannot move in is set to 0 in all three points: without y, a
        // helper at (100, 5, 50) becomes (100, 0, 50). Without a model the points stay as they
        // are.
        for (Vector3* point : {&start, &helper, &end}) {
            bool x = true;
            bool y = true;
            bool z = true;
            if (m_Kinematic) {
                m_Kinematic->GetMoveDirections(x, y, z);
            }
            if (!x) {
                point->x = 0.0f;
            }
            if (!y) {
                point->y = 0.0f;
            }
            if (!z) {
                point->z = 0.0f;
            }
        }
        EliminateNonExistentOrientation(orientation);

        // Helper, end and orientation are given in the user frame; the start is
        // where the robot is, already in base coordinates.
        helper = PointToBase(frame, helper);
        end = PointToBase(frame, end);
        Vector3 position;
        // The rotation matrix is built before the call begins, so orientation can serve as both
        // input and output. The position is not used.
        frame.GetInversePose(Matrix44::CreateRotation(orientation), position, orientation);
        Store(orientation, m_ResumeOrientation);
        // On failure the previous circle stays; a path element may still hold it.
        m_Circle = CalculateCircleParameters(start, helper, end);
    }

    // Both paths end here, so a resume counts for one planning only. If resuming threw, this is
    // not reached and the next call tries the same interrupted circle again.
    m_Resume = false;
    m_ResumeCircle.reset();
    target.posCartRobot.SetRotationABCDeg(orientation.x, orientation.y, orientation.z);
    target.UpdateABC();
    // The position comes from the circle and not from the end point, because in the angle form the
    // two differ. With start (0, 0, 0), helper (100, 100, 0), end (200, 0, 0) and 90 degrees, the
    // target is (100, 100, 0); the three-point form would give (200, 0, 0).
    target.posCartRobot.SetTranslation(m_Circle->CalculatePosition(m_Circle->m_Angle));
    target.posCartRobot(3, 3) = 1.0f;

    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;
    EliminateNonexistentJoints(target.posJointSetPoint);
}

int CommandCircular::EvaluateAbortCondition(int cycleTimeMs, RobotState* state) {
    (void)cycleTimeMs;
    return m_Abort.Evaluate(m_AbortCondition, m_Memory, state, m_Successor[0]);
}

} // namespace Tarvik::Programs
