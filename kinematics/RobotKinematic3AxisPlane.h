#pragma once
// Closed-form model of a planar arm with three parallel horizontal axes, J1
// (shoulder), J2 (elbow) and J3 (wrist pitch), all turning about the base y
// axis: the arm moves in the vertical x-z plane of its base and has no base
// rotation. A Cartesian target is reachable when its wrist point lies in that
// plane; its tool axis is first projected into the plane the way the
// four-axis arm does it.
//
// The inverse keeps the elbow configuration of the last forward computation;
// the side of the base (x >= 0 or x < 0) is the target's own. All joint
// values inside are internal values (after the joint transform of the base).

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/ArmFrame.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematic3AxisPlane : public RobotKinematic {
public:
    static std::string const KIN_TYPE_CONSTANT;

    RobotKinematic3AxisPlane();
    ~RobotKinematic3AxisPlane() override = default;

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&seedJoints)[JointCount]) override;

    // J1 and J2 (internal, degrees) to the transform from the base to the J3
    // point; stores that point in m_WristCenter.
    ArmFrame ForwardKinJ1toJ3(double j1, double j2);
    // J3 (internal, degrees) to the transform from the J3 point to the flange.
    ArmFrame ForwardKinJ4toJ6(double j3) const;
    // The four-axis arm's limiting: the tool axis projected into the vertical
    // plane through the base z axis and the flange position.
    void LimitOrientation(ArmFrame& flange) const;
    // J1 to J3 of a TCP pose into the first three entries of out.
    void InverseKin(ArmFrame const& tcp, float (&out)[JointCount]);
    // J1 and J2 of a flange pose; throws OutOfReachException (wrist point off
    // the plane or out of reach) or CenterSingularityException.
    void ComputeA1toA3(ArmFrame const& flange, double (&j12)[2]);
    void ReadIniFile(std::string const& iniFile);

    float lz0{0.0f};                  // mm, first part of the height of the J1 axis
    float lz1{0.0f};                  // mm, second part of the height of the J1 axis
    float lz2{0.0f};                  // mm, upper arm: J1 axis to J2 axis
    float lz3{0.0f};                  // mm, forearm: J2 axis to J3 axis
    float lz4{0.0f};                  // mm, J3 axis to flange
    float m_SingularityCenter{0.0f};  // mm, half width of the refused square around the base z axis
    float m_SingularityEllbow{0.0f};  // mm, margin below the stretched arm length
    float m_PlaneTolerance{0.01f};    // mm, largest |y| of the wrist point
    DataTypes::Vector3 m_WristCenter; // mm, base coordinates, without external-axis shift
    bool m_ElbowUp{true};
    bool m_Front{true};        // the J3 point lies at x >= 0
    bool m_ErrorLogged{false}; // an inverse error was logged since the last success

protected:
    RobotKinematic3AxisPlane(RobotKinematic3AxisPlane const&) = default;
};

} // namespace Tarvik::Kinematic
