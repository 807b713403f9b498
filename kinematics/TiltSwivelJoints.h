#pragma once
// A wrist of one to three rotary joints on the last carriage of a gantry: a
// swivel about the carriage's z axis, a tilt about the new y axis, a second
// swivel about the new z axis, with fixed offsets before, between and after
// them. A value type: the gantry owns it and copies it with itself.
//
// Geometric angle = joint value + rotation offset. The inverse solves in
// closed form, refuses singular poses and orientations the wrist cannot
// reach, and keeps the sign of the tilt the wrist had at its last forward
// computation.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace tinyxml2 {
class XMLElement;
}

namespace Tarvik::Kinematic {

class TiltSwivelJoints {
public:
    TiltSwivelJoints() = default;
    // count is limited to 0..3; offsets in mm, angles and margins in degrees.
    TiltSwivelJoints(int count, DataTypes::Vector3 const& base, DataTypes::Vector3 const& joint1,
                     DataTypes::Vector3 const& joint2, DataTypes::Vector3 const& joint3, double rot1, double rot2,
                     double rot3, double outOfReachMargin, double wristSingularityMargin);

    // The "SwivelBase" and up to three "SwivelJoint" children of the
    // "Kinematic" element; without them a wrist without joints.
    static TiltSwivelJoints ParseXML(tinyxml2::XMLElement const* kinematic);

    // The wrist end for the carriage pose and the joint values (degrees);
    // remembers whether the tilt was positive.
    DataTypes::Matrix44 Transform(DataTypes::Matrix44 const& carriage, double j1, double j2, double j3);

    // The carriage pose for a wrist-end target, given the carriage's fixed
    // orientation; writes the joint values and the reached orientation A, B, C
    // (degrees, without rotation offsets). Throws OutOfReachException,
    // WristSingularityException or GenericSingularity; std::logic_error for a
    // wrist without joints.
    // With `reached`, also the orientation A, B, C as a rotation.
    DataTypes::Matrix44 TransformInverse(DataTypes::Matrix44 const& target, DataTypes::Matrix44 const& mounting,
                                         double& j1, double& j2, double& j3, double& a, double& b, double& c,
                                         DataTypes::Matrix44* reached = nullptr) const;
    DataTypes::Matrix44 TransformInverse1Axis(DataTypes::Matrix44 const& target, DataTypes::Matrix44 const& mounting,
                                              double& g1, double& a, double& b, double& c) const;
    DataTypes::Matrix44 TransformInverse2Axis(DataTypes::Matrix44 const& target, DataTypes::Matrix44 const& mounting,
                                              double& g1, double& g2, double& a, double& b, double& c) const;
    DataTypes::Matrix44 TransformInverse3Axis(DataTypes::Matrix44 const& target, DataTypes::Matrix44 const& mounting,
                                              double& g1, double& g2, double& g3, double& a, double& b,
                                              double& c) const;
    // Throws OutOfReachException when the two orientations differ by more
    // than margin degrees (sum over A, B, C, each the shorter way); a margin
    // of 0 or less accepts everything.
    void IsOrientationReachable(DataTypes::Matrix44 const& mounting, DataTypes::Matrix44 const& carriage,
                                double margin) const;

    int JointCount() const { return m_JointCount; }
    bool TiltNotPositive() const { return m_TiltNotPositive; }
    double OutOfReachMargin() const { return m_OutOfReachMargin; }
    double WristSingularityMargin() const { return m_WristSingularityMargin; }

private:
    // The carriage pose F = P·(chain of the three joints)⁻¹ and the checks
    // and angles every solver ends with.
    DataTypes::Matrix44 Finish(DataTypes::Matrix44 const& target, DataTypes::Matrix44 const& mounting, double g1,
                               double g2, double g3, double& a, double& b, double& c) const;
    // A, B, C of the mounting, kept for the mounting last asked for.
    void MountingABC(DataTypes::Matrix44 const& mounting, double (&abc)[3]) const;

    DataTypes::Matrix44 m_BaseOffset;
    DataTypes::Matrix44 m_JointOffset[3];
    DataTypes::Matrix44 m_BaseOffsetInverse;
    DataTypes::Matrix44 m_JointOffsetInverse[3];
    double m_RotOffset[3]{};
    int m_JointCount{0};
    double m_WristSingularityMargin{5.0}; // degrees
    double m_OutOfReachMargin{0.5};       // degrees
    bool m_TiltNotPositive{false};
    mutable bool m_SingularityReported{false};
    mutable bool m_OutOfReachReported{false};
    mutable DataTypes::Matrix44 m_Reached; // the orientation the last solution reaches
    mutable DataTypes::Matrix44 m_KnownMounting;
    mutable double m_KnownMountingABC[3]{};
    mutable bool m_MountingKnown{false};
};

} // namespace Tarvik::Kinematic
