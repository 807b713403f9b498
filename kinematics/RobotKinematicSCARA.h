#pragma once
// SCARA robots: two horizontal arm links turning about vertical axes, a lift
// and a wrist rotation.
//
//   RobotKinematicSCARALRRR  slot 1 lift (mm), 2 shoulder, 3 elbow, 4 wrist
//                            (degrees, with "FourthAxis"); the tool points down
//   RobotKinematicSCARARRLR  the same joints; the tool z axis lies horizontal
//                            along the last link, its x axis points down
//   RobotKinematicSCARARRR   slot 1 shoulder, 2 elbow, 3 wrist; no lift, the
//                            flange height is fixed; tool as SCARA-RRLR
//
// The inverse solves the two links by the law of cosines and keeps the elbow
// side the robot had at its last joint set-point; shoulder and wrist come
// back in the whole turn nearest the current joints that their software
// limits allow. Joint values inside are
// internal values (user × direction + offset).

#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

namespace Machine {
class IniReader;
}

// The angle reduced to [-180, 180).
float LimitTo180(float angle);

// What the three SCARA models share: the lengths of the two arm links and of
// the wrist, the elbow side kept from the last joint set-point, the
// out-of-reach line logged once until the next successful inverse, and the
// steps of Init, SetJoints and SetPosition around each model's own ini
// keys, kinematics and joint check.
class ScaraKinematic : public RobotKinematic {
public:
    float hbase{200.0f}; // mm
    float distx1{70.0f};
    float radius1{120.0f};
    float radius2{100.0f};
    float radius3{30.0f};
    bool m_ElbowNegative{true};
    bool m_OutOfReachLogged{false};

protected:
    ScaraKinematic() = default;
    ScaraKinematic(ScaraKinematic const&) = default;

    // The start of Init: the interface's Init, the banner with `tag`, the
    // start pose and the joint settings that the ini file may replace.
    void BeginInit(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime,
                   char const* tag);
    // The first steps of ReadIniFile: opens the file with `ini` and reads the
    // lengths every SCARA has ("hbase", "distx1", "radius1" to "radius3").
    // The "Kinematic" element, or nullptr after the failure that stopped it.
    tinyxml2::XMLElement const* ReadLinks(Machine::IniReader& ini, std::string const& iniFile);
    // The end of Init, after the ini file is read: the joint lines, the
    // limits in internal values, the link lengths.
    void EndInit();
    // The nine user joints as internal values.
    void ToInternalJoints(float const (&user)[JointCount], float (&q)[JointCount]) const;
    // The rest of SetJoints once the joints are checked: the linear-axis shift
    // added to the pose of `q`, the virtual box checked when `check`, then the
    // joints and the pose stored.
    void StoreForward(float const (&q)[JointCount], DataTypes::Matrix44 newPose, bool check);
    // The start of SetPosition: the virtual box check of the target, then the
    // target without the linear-axis shift of the given joints.
    DataTypes::Matrix44 UnshiftedTarget(DataTypes::Matrix44 const& target, float const (&given)[JointCount]);
    // The end of SetPosition: the joints and the pose stored, the
    // out-of-reach line armed again.
    void StoreSolution(float const (&q)[JointCount], DataTypes::Matrix44 const& reached);
};

class RobotKinematicSCARALRRR : public ScaraKinematic {
public:
    RobotKinematicSCARALRRR();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;

    // The TCP pose of internal joints, without the linear-axis shift.
    DataTypes::Matrix44 ForwardKin(float const (&q)[JointCount]) const;
    // Slots 1 to 4 for a flange target (tool removed).
    void InverseKin(DataTypes::Matrix44 const& flange, float (&q)[JointCount]);
    void ReadIniFile(std::string const& iniFile);
    // The joint check with the wrist slots 3 and 4 compared in user values.
    void CheckJointsSCARALRRR(float const (&q)[JointCount], bool rollover);

    float distz1{0.0f}; // mm
    float distz2{0.0f};
    float distz3{0.0f};
    float distA2A4Singularity{25.0f};
    bool fourthAxis{false};

protected:
    RobotKinematicSCARALRRR(RobotKinematicSCARALRRR const&) = default;
};

class RobotKinematicSCARARRLR : public ScaraKinematic {
public:
    RobotKinematicSCARARRLR();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;

    DataTypes::Matrix44 ForwardKin(float const (&q)[JointCount]) const;
    // Slots 1 to 4 for a TCP target (the tool is removed here).
    void InverseKin(DataTypes::Matrix44 const& target, float (&q)[JointCount]);
    void ReadIniFile(std::string const& iniFile);

    bool fourthAxis{false};

protected:
    RobotKinematicSCARARRLR(RobotKinematicSCARARRLR const&) = default;
};

class RobotKinematicSCARARRR : public ScaraKinematic {
public:
    RobotKinematicSCARARRR();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;

    DataTypes::Matrix44 ForwardKin(float const (&q)[JointCount]) const;
    // Slots 1 to 3 for a flange target (tool removed).
    void InverseKin(DataTypes::Matrix44 const& flange, float (&q)[JointCount]);
    void ReadIniFile(std::string const& iniFile);

    float h1{0.0f}; // mm
    float h2{0.0f};
    float h3{0.0f};

protected:
    RobotKinematicSCARARRR(RobotKinematicSCARARRR const&) = default;
};

} // namespace Tarvik::Kinematic
