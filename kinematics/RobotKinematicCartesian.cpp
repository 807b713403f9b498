/*
 * Converts between joint values and the tool pose of a gantry: linear axes that carry either
 * swivel joints or, in one variant, a rotating fourth axis. The base class does the work and
 * branches on its variant; the four classes at the end fix the variant and the type name and
 * supply the copy. Init has to follow construction, because it reads the directions and offsets
 * and from them builds the inverse matrix that SetPosition solves with. SetJoints works from the
 * directions themselves. Both store pose and joints, and the stored position is handed to the next
 * box check.
 */
#include "kinematics/RobotKinematicCartesian.h"

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Machine::Mul;

// The constructors below read these strings, so no gantry may be built during the static
// initialisation of another source file, where the order of construction is not fixed.
std::string const RobotKinematicCartesian1Axis::KIN_TYPE_CONSTANT = "RobotKinematicCartesian1Axis";
std::string const RobotKinematicCartesian2AxisLine::KIN_TYPE_CONSTANT = "RobotKinematicCartesian2AxisLine";
std::string const RobotKinematicCartesian2AxisPlane::KIN_TYPE_CONSTANT = "RobotKinematicCartesian2AxisPlane";
std::string const RobotKinematicCartesian3Axis::KIN_TYPE_CONSTANT = "RobotKinematicCartesian3Axis";

// Sets defaults that hold until ReadIniFile replaces those the ini file gives. The joint count
// starts with the linear axes alone; wrist joints are added when the file is read.
RobotKinematicCartesianGantry::RobotKinematicCartesianGantry(Variant variant, std::string const& className)
    : m_Variant(variant), m_ClassName(className) {
    kinematicType = className;
    robotJointCount = LinearAxes();
    int const kindsOne[6] = {2, 1, 1, 1, 0, 0};
    int const kindsTwo[6] = {2, 2, 1, 1, 1, 0};
    int const kindsThree[6] = {2, 2, 2, 1, 1, 1};
    int const* const kinds =
        variant == Variant::OneAxis ? kindsOne : (variant == Variant::ThreeAxis ? kindsThree : kindsTwo);
    for (int i = 0; i < 6; ++i) {
        jointTypes[i] = kinds[i];
    }
    skipRolloverWithinLimits = false;
    for (int i = 0; i < JointCount; ++i) {
        maxJointVelocities[i] = 100.0f;
        maxJointAccelerations[i] = 100.0f;
        jointAccelerationIncs[i] = 100.0f;
        joints[i] = 0.0f;
    }
    accLin = 1000.0;
    accLinInc = 2000.0;
    jointLimits[0] = {-5.0f, 500.0f};
    jointLimits[1] = {-5.0f, 500.0f};
    jointLimits[2] = {-5.0f, 300.0f};
    jointLimits[3] = {-179.5f, 179.5f};
    for (int i = 6; i < JointCount; ++i) {
        jointLimits[i] = {-179.5f, 179.5f};
    }
    pose = Matrix44();
    if (variant == Variant::OneAxis || variant == Variant::ThreeAxis) {
        carriageOffset = {-195.0f, -250.0f, 130.0f};
    }
    // The half turn C = 180 hangs the flange upside down. The fourth-axis branches of SetJoints
    // and SetPosition repeat the 180 as a literal, so a change here has to be made there too.
    if (variant != Variant::Plane) {
        m_Mounting.SetRotationABCDeg(0.0, 0.0, 180.0);
    }
}

void RobotKinematicCartesianGantry::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                         int cycleTime) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Machine::LogBanner(*this, m_Variant == Variant::Plane ? "RKCartesianFlat" : "RKCartesian");
    ReadIniFile(iniFile);

    // Line and Plane solve for two axes, yet the matrix needs three independent columns to be
    // invertible. The missing one is filled with the direction the gantry cannot move in: Y for
    // Line, Z for Plane.
    Vector3 third = dirA3;
    if (m_Variant == Variant::Line) {
        third = {0.0f, 1.0f, 0.0f};
    } else if (m_Variant == Variant::Plane) {
        third = {0.0f, 0.0f, 1.0f};
    }
    // The directions are used as read, not normalised, so their length scales the axis value. With
    // dirA1 = (2, 0, 0), a displacement of 100 along X gives 50 for the first axis, and SetJoints
    // turns 50 back into 100.
    m_AxisMatrix = Matrix44(dirA1, dirA2, third, Vector3{0.0f, 0.0f, 0.0f});
    try {
        m_AxisMatrixInverse = m_AxisMatrix.Inverse();
    } catch (std::runtime_error const& e) {
        // Axes that span no space cannot be solved for; the system stays up
        // without moving the robot.
        m_AxisMatrixInverse = Matrix44();
        Machine::ReportSetupFault(m_ClassName, std::string("linear axis directions are singular, ") + e.what());
    }

    Log* const log = Log::instance();
    Vector3 const* const directions[3] = {&dirA1, &dirA2, &dirA3};
    float const lengths[3] = {lx, ly, lz};
    for (int i = 0; i < LinearAxes(); ++i) {
        log->addInternal(Logging::LogLevel::INFO, "   Linear Axis %d:  Dir %.1lf, %.1lf, %.1lf   Length: %.1lf", i + 1,
                         directions[i]->x, directions[i]->y, directions[i]->z, lengths[i]);
    }
    if (LinearAxes() == 3) {
        log->addInternal(Logging::LogLevel::INFO, "   Offset: %.1lf, %.1lf, %.1lf", carriageOffset.x, carriageOffset.y,
                         carriageOffset.z);
    }
    if (m_SwivelJointCount < 1) {
        Log::addInfo("Swivel joints are NOT available");
    } else {
        log->addInternal(Logging::LogLevel::INFO, "%d swivel joints are available", m_SwivelJointCount);
    }
    if (m_Variant == Variant::ThreeAxis) {
        Log::addInfo(fourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    }
    hasOrientation = m_SwivelJointCount >= 1 ? true : fourthAxis;

    Machine::LogJointLines(*this, robotJointCount, Machine::JointLines::Wide);
    SetMinMaxValues(jointLimits);
    Log::addInfo(" ");
}

void RobotKinematicCartesianGantry::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(m_ClassName);
    tinyxml2::XMLElement const* const kinematic = ini.OpenKinematic(iniFile);
    if (kinematic == nullptr) {
        return;
    }
    m_SwivelJoints = TiltSwivelJoints::ParseXML(kinematic);
    m_SwivelJointCount = m_SwivelJoints.JointCount();
    robotJointCount += m_SwivelJointCount;
    // Swivel joints take precedence: FourthAxis is looked at when none were parsed, since both
    // would claim the joint slot after the linear axes.
    if (m_Variant == Variant::ThreeAxis && m_SwivelJointCount == 0 && kinematic->Attribute("FourthAxis") != nullptr) {
        Machine::Read(*kinematic, "FourthAxis", fourthAxis);
        if (fourthAxis) {
            robotJointCount = 4;
        }
    }
    Machine::Read(*kinematic, {{"lx", &lx},
                               {"ly", &ly},
                               {"lz", &lz},
                               {"xOffset", &carriageOffset.x},
                               {"yOffset", &carriageOffset.y},
                               {"zOffset", &carriageOffset.z}});
    Machine::ReadTriple(*kinematic, "dirA1", dirA1);
    Machine::ReadTriple(*kinematic, "dirA2", dirA2);
    if (LinearAxes() == 3) {
        Machine::ReadTriple(*kinematic, "dirA3", dirA3);
    }
    // Except for Line, at least three joints are read, so a count of 2 becomes 3.
    // UpdateConfigurationFile uses the same rule and has to stay in step with it.
    int const count = m_Variant == Variant::Line ? robotJointCount : std::max(3, robotJointCount);
    ini.ReadJointSections(*this, count);
}

void RobotKinematicCartesianGantry::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        q[i] = ToInternal(i, newJoints[i]);
    }
    // Both checks come before pose and joints are written, so an exception from either leaves the
    // previous state in place.
    if (check) {
        CheckJoints(q);
    }
    // The axis values weight their direction vectors. With dirA1 = (1, 0, 0), q = (100, 0, 0) and
    // an X offset of -195, the carriage stands at X = -95.
    Vector3 carriage = dirA1 * q[0] + dirA2 * q[1] + carriageOffset;
    if (LinearAxes() == 3) {
        carriage += dirA3 * q[2];
    }
    if (check) {
        CheckVirtualBox(carriage, pose.GetTranslation());
    }
    Matrix44 flange = m_Mounting;
    flange.SetTranslation(carriage);
    if (m_SwivelJointCount > 0) {
        int const w = WristSlot();
        flange = m_SwivelJoints.Transform(flange, q[w], q[w + 1], q[w + 2]);
    } else if (fourthAxis) {
        flange.SetRotationABCDeg(-q[3], 0.0, 180.0);
    }
    pose = Mul(flange, tool->transform);
    Machine::StoreJoints(*this, q, robotJointCount);
    if (ShiftsLinearAxes()) {
        AddLinearAxisPositionOffset(q, pose);
    }
}

void RobotKinematicCartesianGantry::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    Matrix44 flange = Mul(target, tool->inverseTransform);
    if (ShiftsLinearAxes()) {
        SubtractLinearAxisPositionOffset(given, flange);
    }
    float r[JointCount]{};
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    Matrix44 reached; // the wrist's orientation A, B, C
    if (m_SwivelJointCount > 0) {
        double w1 = 0.0;
        double w2 = 0.0;
        double w3 = 0.0;
        // From here on flange holds the carriage point behind the swivel joints, which the linear
        // axes are solved for, and reached holds the orientation the wrist attains.
        flange = m_SwivelJoints.TransformInverse(flange, m_Mounting, w1, w2, w3, a, b, c, &reached);
        int const w = WristSlot();
        r[w] = static_cast<float>(w1);
        r[w + 1] = static_cast<float>(w2);
        r[w + 2] = static_cast<float>(w3);
    }
    Vector3 displacement = flange.GetTranslation() - carriageOffset;
    // The coordinate the gantry cannot move in is taken as 0 before the offset comes off, so the
    // target's own value there has no influence on the axes. An offset of 10 gives a displacement
    // of -10.
    if (m_Variant == Variant::Line) {
        displacement.y = 0.0f - carriageOffset.y;
    } else if (m_Variant == Variant::Plane) {
        displacement.z = 0.0f - carriageOffset.z;
    }
    Vector3 const axes = m_AxisMatrixInverse * displacement;
    r[0] = axes.x;
    r[1] = axes.y;
    if (LinearAxes() == 3) {
        r[2] = axes.z;
    }
    Machine::TakeExternalAxes(given, r);
    if (fourthAxis && m_SwivelJointCount == 0) {
        // Inverts the -q[3] of SetJoints. With a tool that adds no rotation, a target turned by A
        // = -30 has atan2 = -30, so the joint becomes 30. The result stays within -180 to 180.
        r[3] = static_cast<float>(-std::atan2(target(1, 0), target(0, 0)) * Machine::RadToDeg);
    }
    CheckJoints(r);

    // The stored pose keeps the target's position but takes the orientation the wrist and tool
    // really give, so a target orientation out of reach is replaced, not refused here.
    Matrix44 stored = target;
    Matrix44 wrist = m_Mounting;
    if (m_SwivelJointCount > 0) {
        wrist = reached;
    } else if (fourthAxis) {
        wrist = Machine::RotABC(-r[3], 0.0, 180.0);
    }
    double sa = 0.0;
    double sb = 0.0;
    double sc = 0.0;
    Mul(wrist, tool->transform).GetABCDeg(&sa, &sb, &sc);
    stored.SetRotationABCDeg(sa, sb, sc);
    if (m_Variant == Variant::Line) {
        // Leaves the distance from carriage to tool tip, any external-axis shift included: target
        // Y 30 and carriage Y 25 store 5.
        stored(1, 3) = target(1, 3) - flange(1, 3);
    } else if (m_Variant == Variant::Plane) {
        stored(2, 3) = target(2, 3) - flange(2, 3);
    }
    pose = stored;
    Machine::StoreJoints(*this, r, robotJointCount);
}

// Copies the joint limits into the XML tree in memory; saving it is left to the caller. A null
// robot element is logged like a missing SoftwareMinMax and changes nothing. At most A1 to A6 are
// written.
void RobotKinematicCartesianGantry::UpdateConfigurationFile(tinyxml2::XMLDocument&, tinyxml2::XMLElement* robot) {
    tinyxml2::XMLElement* const minMax = robot != nullptr ? robot->FirstChildElement("SoftwareMinMax") : nullptr;
    if (minMax == nullptr) {
        Log::addError(m_ClassName + ": line SoftwareMinMax not found in robot configuration file!");
        return;
    }
    int const count = std::min(6, m_Variant == Variant::Line ? robotJointCount : std::max(3, robotJointCount));
    for (int i = 0; i < count; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        minMax->SetAttribute((axis + "Min").c_str(), jointLimits[i].first);
        minMax->SetAttribute((axis + "Max").c_str(), jointLimits[i].second);
    }
}

// The signs go with the mounting chosen in the constructor: a half turn about X keeps X and
// reverses Y and Z, while Plane is not turned.
Vector3 RobotKinematicCartesianGantry::GetDefaultOrientation() {
    return m_Variant == Variant::Plane ? Vector3{1.0f, 1.0f, 1.0f} : Vector3{1.0f, -1.0f, -1.0f};
}

void RobotKinematicCartesianGantry::GetMoveDirections(bool& x, bool& y, bool& z) const {
    x = true;
    y = m_Variant != Variant::Line;
    z = m_Variant != Variant::Plane;
}

RobotKinematicCartesian1Axis::RobotKinematicCartesian1Axis()
    : RobotKinematicCartesianGantry(Variant::OneAxis, KIN_TYPE_CONSTANT) {}
// The copy constructor carries over the configured state, so the copy needs no Init of its own.
// The caller owns it.
std::unique_ptr<RobotKinematic> RobotKinematicCartesian1Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian1Axis(*this));
}

RobotKinematicCartesian2AxisLine::RobotKinematicCartesian2AxisLine()
    : RobotKinematicCartesianGantry(Variant::Line, KIN_TYPE_CONSTANT) {}
std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisLine::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisLine(*this));
}

RobotKinematicCartesian2AxisPlane::RobotKinematicCartesian2AxisPlane()
    : RobotKinematicCartesianGantry(Variant::Plane, KIN_TYPE_CONSTANT) {}
std::unique_ptr<RobotKinematic> RobotKinematicCartesian2AxisPlane::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian2AxisPlane(*this));
}

RobotKinematicCartesian3Axis::RobotKinematicCartesian3Axis()
    : RobotKinematicCartesianGantry(Variant::ThreeAxis, KIN_TYPE_CONSTANT) {}
std::unique_ptr<RobotKinematic> RobotKinematicCartesian3Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian3Axis(*this));
}

} // namespace Tarvik::Kinematic
