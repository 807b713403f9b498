#pragma once
// Machines whose joints are not coupled into a tool pose: the joints carry
// values, limits and dynamics only and are moved one by one. There is no
// forward and no inverse kinematics; the pose stays as constructed.
//
//   RobotKinematicSeparateJointsLinear      every robot joint linear
//   RobotKinematicSeparateJointsRotational  every robot joint rotary
//
// The robot axis count comes from "NrOfJoints" and is at most six.

#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicSeparateJoints : public RobotKinematic {
public:
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    // Nothing to solve: changes nothing and never fails.
    void SetPosition(DataTypes::Matrix44 const&, float const (&)[JointCount]) override {}

    void ReadIniFile(std::string const& iniFile);

protected:
    RobotKinematicSeparateJoints(char const* className, char const* tag, int kind, bool sixJointLines);
    RobotKinematicSeparateJoints(RobotKinematicSeparateJoints const&) = default;

private:
    char const* m_Tag;
    bool m_SixJointLines;
};

class RobotKinematicSeparateJointsLinear : public RobotKinematicSeparateJoints {
public:
    RobotKinematicSeparateJointsLinear();
    std::unique_ptr<RobotKinematic> clone() const override;
};

class RobotKinematicSeparateJointsRotational : public RobotKinematicSeparateJoints {
public:
    RobotKinematicSeparateJointsRotational();
    std::unique_ptr<RobotKinematic> clone() const override;
};

} // namespace Tarvik::Kinematic
