#pragma once
// The closed-form model of a six-axis articulated arm: a vertical base axis
// J1, two parallel horizontal axes J2 (shoulder) and J3 (elbow), and a
// spherical wrist J4, J5, J6 whose axes meet in the wrist centre.
//
// The model keeps the arm's configuration (front or back, elbow up or down,
// sign of J5) from the last forward computation, and the inverse always
// returns the solution of that configuration, so that a Cartesian motion
// continues the way the arm stands.
//
// All joint values inside are internal values (degrees); lengths in mm.

#include "kinematics/ArmFrame.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicArticulatedArm6Axis : public RobotKinematic {
public:
    RobotKinematicArticulatedArm6Axis();
    ~RobotKinematicArticulatedArm6Axis() override = default;

    std::unique_ptr<RobotKinematic> clone() const override;
    // Base Init, the defaults, the robot ini file, then the start-up log lines.
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    // Forward kinematics of nine user joints; stores joints, pose and
    // configuration, or throws a KinematicException and stores nothing.
    void SetJoints(float const (&userJoints)[JointCount], bool check) override;
    // Inverse kinematics of a TCP pose in base coordinates (with the shift of
    // dependent external axes); the external axes come from `userJoints`.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&userJoints)[JointCount]) override;

    // The steps the two conversions are built from (internal joints, degrees).
    // A13: base to wrist centre; also stores the wrist centre.
    ArmFrame ForwardKinJ1toJ3(double j1, double j2, double j3);
    // A46: wrist centre to flange.
    ArmFrame ForwardKinJ4toJ6(double j4, double j5, double j6) const;
    // J1 to J3 of a flange pose in the current configuration.
    void ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]);
    // J4 to J6 of a flange pose, given A13 of the solved J1 to J3.
    void ComputeA4toA6(ArmFrame const& flange, ArmFrame const& a13, double (&j46)[3]);
    // The arm's sections of the robot ini file; gaps become serious failures.
    void ReadIniFile(std::string const& iniFile);

    float lz0{122.15f}; // mm, first part of the J2 height above the base
    float lx1{0.0f};    // mm, J2 axis from the J1 axis along the arm
    float lz1{76.3f};   // mm, second part of the J2 height
    float lx2{350.0f};  // mm, upper arm: J2 axis to J3 axis
    float lx3{400.0f};  // mm, forearm: J3 axis to the wrist centre
    float lz3{45.0f};   // mm, forearm offset from the J3 axis, across the forearm
    float lx4{0.0f};    // mm, forearm, second part
    float lx6{80.0f};   // mm, wrist centre to flange
    bool m_ErrorLogged{false};
    bool m_Front{true};
    bool m_ElbowUp{true};
    bool m_WristNegative{false};
    bool m_WristAngular{false};
    bool m_WristDifferential{false};
    DataTypes::Vector3 m_WristCenter;  // mm, base coordinates, without external-axis shift
    float m_SingularityCenter{100.0f}; // mm, half width of the refused square around J1
    float m_SingularityEllbow{20.0f};  // mm, taken off the stretched arm length
    float m_SingularityWrist{5.0f};    // degrees, least |J5|
    float m_ElbowAngleOffset{0.0f};    // radians, atan(lz3 / (lx3 + lx4))
};

} // namespace Tarvik::Kinematic
