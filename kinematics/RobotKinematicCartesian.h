#pragma once
// The Cartesian gantries: two or three linear axes along fixed directions,
// optionally carrying a tilt and swivel wrist of up to three joints or, on
// the three-axis gantry, a rotary fourth axis about the vertical. The
// carriage keeps a fixed orientation D (the tool pointing down, or the
// identity on the plane gantry).
//
//   RobotKinematicCartesian1Axis   three linear axes computed like the
//                                  three-axis gantry; its joint kinds mark
//                                  slots 2 to 4 rotary; the robot master's
//                                  model before a robot ini file is read
//   RobotKinematicCartesian2AxisLine   axes 1 and 2 in the x-z plane (y = 0)
//   RobotKinematicCartesian2AxisPlane  axes 1 and 2 in the x-y plane (z = 0)
//   RobotKinematicCartesian3Axis   three linear axes, optional fourth axis
//
// Linear joints are in mm along their direction vectors, wrist and fourth
// axis joints in degrees. Joint values inside are internal values.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/TiltSwivelJoints.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicCartesianGantry : public RobotKinematic {
public:
    enum class Variant { OneAxis, Line, Plane, ThreeAxis };

    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;
    void UpdateConfigurationFile(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* robot) override;
    DataTypes::Vector3 GetDefaultOrientation() override;
    void GetMoveDirections(bool& x, bool& y, bool& z) const override;

    void ReadIniFile(std::string const& iniFile);
    // The fixed orientation of the carriage.
    DataTypes::Matrix44 const& Mounting() const { return m_Mounting; }

    float lx{500.0f}; // mm, stroke lengths, logged only
    float ly{500.0f};
    float lz{100.0f};
    DataTypes::Vector3 dirA1{1.0f, 0.0f, 0.0f}; // travel per mm of each linear axis, base frame
    DataTypes::Vector3 dirA2{0.0f, 1.0f, 0.0f};
    DataTypes::Vector3 dirA3{0.0f, 0.0f, -1.0f};
    DataTypes::Matrix44 m_AxisMatrix;        // columns: the axis directions
    DataTypes::Matrix44 m_AxisMatrixInverse; // carriage displacement to joints
    DataTypes::Vector3 carriageOffset;       // mm, carriage position with every linear axis at 0
    bool fourthAxis{false};
    TiltSwivelJoints m_SwivelJoints;
    int m_SwivelJointCount{0};

protected:
    RobotKinematicCartesianGantry(Variant variant, std::string const& className);
    RobotKinematicCartesianGantry(RobotKinematicCartesianGantry const&) = default;

private:
    int LinearAxes() const { return m_Variant == Variant::Line || m_Variant == Variant::Plane ? 2 : 3; }
    // The first wrist slot: right after the linear axes.
    int WristSlot() const { return LinearAxes(); }
    bool ShiftsLinearAxes() const { return m_Variant != Variant::OneAxis; }

    Variant m_Variant;
    std::string m_ClassName;
    DataTypes::Matrix44 m_Mounting;
};

class RobotKinematicCartesian1Axis : public RobotKinematicCartesianGantry {
public:
    static std::string const KIN_TYPE_CONSTANT;
    RobotKinematicCartesian1Axis();
    std::unique_ptr<RobotKinematic> clone() const override;
};

class RobotKinematicCartesian2AxisLine : public RobotKinematicCartesianGantry {
public:
    static std::string const KIN_TYPE_CONSTANT;
    RobotKinematicCartesian2AxisLine();
    std::unique_ptr<RobotKinematic> clone() const override;
};

class RobotKinematicCartesian2AxisPlane : public RobotKinematicCartesianGantry {
public:
    static std::string const KIN_TYPE_CONSTANT;
    RobotKinematicCartesian2AxisPlane();
    std::unique_ptr<RobotKinematic> clone() const override;
};

class RobotKinematicCartesian3Axis : public RobotKinematicCartesianGantry {
public:
    static std::string const KIN_TYPE_CONSTANT;
    RobotKinematicCartesian3Axis();
    std::unique_ptr<RobotKinematic> clone() const override;
};

} // namespace Tarvik::Kinematic
