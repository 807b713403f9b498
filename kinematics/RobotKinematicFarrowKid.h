#pragma once
// Model of a small five-axis arm whose axes alternate between turning about
// the link's own axis and pitching: J1 turns about the vertical base axis,
// J2 pitches, J3 turns about the upper arm, J4 pitches and J5 turns about the
// tool axis. Only the forward kinematics exist: a Cartesian target is refused
// with MotionNotAllowedException, so that a Cartesian motion fails visibly
// instead of standing still as if it had been done.
//
// All joint values inside are internal values (after the joint transform of
// the base; J3 has an offset of 90 degrees).

#include "foundation/Matrix44.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

// A motion the kinematic model cannot carry out (state 99, "Motion not allowed").
class MotionNotAllowedException : public FixedStateException<ErrMotionNotAllowed> {};

class RobotKinematicFarrowKid : public RobotKinematic {
public:
    static std::string const KIN_TYPE_CONSTANT;

    RobotKinematicFarrowKid();
    ~RobotKinematicFarrowKid() override = default;

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    // The arm has no inverse kinematics: throws MotionNotAllowedException and
    // changes nothing.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&seedJoints)[JointCount]) override;

    // The TCP pose of the internal joints.
    void ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44& tcp) const;
    void ReadIniFile(std::string const& iniFile);

    float lz0{122.15f}; // mm, first part of the height of the J2 axis
    float lz1{76.3f};   // mm, second part of the height of the J2 axis
    float lz2{350.0f};  // mm, J2 axis to the point where J3 turns the link
    float lz3{45.0f};   // mm, from there to the J4 axis
    float lz4{0.0f};    // mm, J4 axis to the point where J5 turns the link
    float lz5{80.0f};   // mm, from there to the flange

protected:
    RobotKinematicFarrowKid(RobotKinematicFarrowKid const&) = default;
};

} // namespace Tarvik::Kinematic
