#pragma once
// A four-axis machine in cylindrical coordinates: J1 moves the tool radially
// away from the vertical base axis (mm), J2 lifts it (mm), J3 turns the tool
// about the vertical (degrees) and J4 turns the whole arm about the base
// axis (degrees). The inverse keeps J4 within a quarter turn of where the
// arm stands, counting whole turns.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicSpecial001 : public RobotKinematic {
public:
    RobotKinematicSpecial001();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;

    // The flange position of internal joints J1, J2 and J4.
    void ForwardKin(float const (&q)[JointCount], DataTypes::Vector3* out) const;
    // Internal J1 to J4 of a TCP target into slots 1 to 4; never fails.
    void InverseKin(DataTypes::Matrix44 const& target, float (&q)[JointCount]) const;
    void ReadIniFile(std::string const& iniFile);

    float y0{325.0f}; // mm
    float z0{130.0f};
    float z3{100.0f};
    float x4{100.0f};
    float y4{325.0f};
    float z4{80.0f};
    float z5{160.0f};
    float xOffset{0.0f};
    float yOffset{0.0f};
    float zOFfset{0.0f};

protected:
    RobotKinematicSpecial001(RobotKinematicSpecial001 const&) = default;
};

} // namespace Tarvik::Kinematic
