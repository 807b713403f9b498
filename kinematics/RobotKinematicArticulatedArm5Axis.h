#pragma once
// The closed-form model of a five-axis articulated arm: a vertical base axis
// J1, two parallel horizontal axes J2 (shoulder) and J3 (elbow), a wrist
// pitch axis J4 parallel to them and a roll axis J5 about the tool axis.
//
// Five joints reach only poses whose flange axis lies in the vertical plane
// through the J1 axis, so the inverse first turns the target's orientation
// into a reachable one, in one of two ways chosen by the robot ini file:
// the standard way drops the part of the tool axis that leaves the plane
// through the target, "type2" keeps the tool point and turns the tool about
// the vertical until the flange can reach it.
//
// The lateral wrist offset ly0 enters the forward chain only: the limiting
// and the inverse treat the wrist as if ly0 were 0.
//
// All joint values inside are internal values (degrees); lengths in mm.

#include "kinematics/ArmFrame.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicArticulatedArm5Axis : public RobotKinematic {
public:
    RobotKinematicArticulatedArm5Axis();
    ~RobotKinematicArticulatedArm5Axis() override = default;

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    // Forward kinematics of nine user joints; stores joints, pose and
    // configuration, or throws a KinematicException and stores nothing.
    void SetJoints(float const (&userJoints)[JointCount], bool check) override;
    // Inverse kinematics of a TCP pose whose orientation is first limited to
    // a reachable one; the stored pose is the target itself.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&userJoints)[JointCount]) override;

    // Orientation limiting, then J1 to J5 into the first five entries of
    // `internalJoints` (the others are left as they are).
    void InverseKin(DataTypes::Matrix44 const& target, float (&internalJoints)[JointCount]);
    // The flange pose (tool removed) of the standard limiting.
    DataTypes::Matrix44 LimitOrientationStandard(DataTypes::Matrix44 const& target) const;
    // The flange pose of the type2 limiting; may change m_Type2Motion and
    // throws std::runtime_error from upright into free motion.
    DataTypes::Matrix44 LimitOrientationType2(DataTypes::Matrix44 const& target);
    // The target with its orientation turned about the vertical (radians).
    DataTypes::Matrix44 RotateFlangeZ(double angle, DataTypes::Matrix44 const& target) const;
    // Radians, 0 to pi/2: how far the flange axis of the turned target points
    // past the J1 axis, seen from above.
    double GetErrorForAngle(double angle, DataTypes::Matrix44 const& target) const;

    // The steps the conversions are built from (internal joints, degrees).
    // A13: base to the J4 point; also stores that point.
    ArmFrame ForwardKinJ1toJ3(double j1, double j2, double j3);
    // A45: J4 point to flange.
    ArmFrame ForwardKinJ4toJ6(double j4, double j5) const;
    // J1 to J3 of a flange pose in the current configuration.
    void ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]);
    // The arm's sections of the robot ini file; gaps become serious failures.
    void ReadIniFile(std::string const& iniFile);

    int m_WristRedundancyMode{0}; // 0 standard, 1 type2
    int m_Type2Motion{0};         // 0 none yet, 1 upright motion, 2 free motion
    float lz0{122.15f};           // mm, first part of the J2 height above the base
    float lz1{76.3f};             // mm, second part of the J2 height
    float lz2{350.0f};            // mm, upper arm: J2 axis to J3 axis
    float lz3{45.0f};             // mm, forearm: J3 axis to J4 axis
    float lz4{0.0f};              // mm, J4 axis to flange, first part
    float lz5{80.0f};             // mm, J4 axis to flange, second part
    float ly0{0.0f};              // mm, lateral wrist offset along the J4 axis
    bool m_ErrorLogged{false};
    bool m_Front{true};
    bool m_ElbowUp{true};
    DataTypes::Vector3 m_WristCenter;  // mm, the J4 point, base coordinates, without external-axis shift
    float m_SingularityCenter{100.0f}; // mm, half width of the refused square around J1
    float m_SingularityEllbow{20.0f};  // mm, taken off the stretched arm length
};

} // namespace Tarvik::Kinematic
