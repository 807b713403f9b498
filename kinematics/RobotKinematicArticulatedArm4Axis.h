#pragma once
// Closed-form model of a four-axis articulated arm: a vertical base axis J1,
// two parallel horizontal axes J2 (shoulder) and J3 (elbow) and a wrist pitch
// axis J4 parallel to them, without a roll axis. The arm reaches a pose only
// when its tool axis lies in the vertical plane through the J1 axis and the
// flange, with the flange's y axis horizontal; a Cartesian target is first
// turned into such a pose (its tool axis projected into that plane).
//
// The inverse keeps the configuration of the last forward computation (front
// or back of the J1 axis, elbow up or down). All joint values inside are
// internal values (after the joint transform of the base).

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/ArmFrame.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicArticulatedArm4Axis : public RobotKinematic {
public:
    static std::string const KIN_TYPE_CONSTANT;

    RobotKinematicArticulatedArm4Axis();
    ~RobotKinematicArticulatedArm4Axis() override = default;

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&seedJoints)[JointCount]) override;

    // J1 to J3 (internal, degrees) to the transform from the base to the J4
    // point; stores that point in m_WristCenter.
    ArmFrame ForwardKinJ1toJ3(double j1, double j2, double j3);
    // J4 (internal, degrees) to the transform from the J4 point to the flange.
    ArmFrame ForwardKinJ4toJ6(double j4) const;
    // Turns the flange pose into one the arm can reach: the tool axis is
    // projected into the vertical plane through the J1 axis and the flange
    // position, the y axis laid horizontal; the position stays.
    static void LimitOrientation(ArmFrame& flange);
    // J1 to J4 of a reachable TCP pose into the first four entries of out.
    void InverseKin(ArmFrame const& tcp, float (&out)[JointCount]);
    // J1 to J3 of a flange pose; throws CenterSingularityException or
    // OutOfReachException.
    void ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]);
    void ReadIniFile(std::string const& iniFile);

    float lz0{0.0f};                  // mm, first part of the height of the J2 axis
    float lz1{0.0f};                  // mm, second part of the height of the J2 axis
    float lz2{0.0f};                  // mm, upper arm: J2 axis to J3 axis
    float lz3{0.0f};                  // mm, forearm: J3 axis to J4 axis
    float lz4{0.0f};                  // mm, J4 axis to flange
    float m_SingularityCenter{0.0f};  // mm, half width of the refused square around the J1 axis
    float m_SingularityEllbow{0.0f};  // mm, margin below the stretched arm length
    DataTypes::Vector3 m_WristCenter; // mm, base coordinates, without external-axis shift
    bool m_ElbowUp{true};
    bool m_Front{true};
    bool m_ErrorLogged{false}; // an inverse error was logged since the last success

protected:
    RobotKinematicArticulatedArm4Axis(RobotKinematicArticulatedArm4Axis const&) = default;
};

} // namespace Tarvik::Kinematic
