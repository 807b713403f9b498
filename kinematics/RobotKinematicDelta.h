#pragma once
// Delta robots: parallel arms that carry an effector of constant orientation.
//
//   RobotKinematicDeltaLinear   three carriages on straight rails at 0, 120
//                               and 240 degrees about the vertical; joints are
//                               carriage travels (mm) from the rail start,
//                               optional tool rotation A4 (degrees)
//   RobotKinematicDeltaRot      three rotary drives in a horizontal mount
//                               plane; joints are upper-arm angles (degrees,
//                               0 horizontal, positive downwards), with a
//                               working space and a linkage-angle check
//   RobotKinematicDelta2Linear  two carriages on rails in the x-z plane; the
//                               tool never leaves y = 0
//
// The forward kinematics of the first two is the lower point at rod length
// from three sphere centres (trilateration). Joint values inside are
// internal values.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

#include <memory>
#include <string>

namespace Tarvik::Kinematic {

// The lower of the two points at the distances r1, r2, r3 from P1, P2, P3.
// TrilaterationException when the spheres have no common point or the
// centres lie on one line.
namespace Trilateration {
DataTypes::Vector3 Solve(DataTypes::Vector3 p1, DataTypes::Vector3 p2, DataTypes::Vector3 p3, float r1, float r2,
                         float r3);
// Three centres at one height.
DataTypes::Vector3 SameZHeight(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b, DataTypes::Vector3 const& c,
                               float ra, float rb, float rc);
// The third centre is the reference, its height differs from the other two.
DataTypes::Vector3 DifferentZHeight(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b,
                                    DataTypes::Vector3 const& c, float ra, float rb, float rc);
} // namespace Trilateration

class RobotKinematicDeltaLinear : public RobotKinematic {
public:
    RobotKinematicDeltaLinear();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;
    DataTypes::Vector3 GetDefaultOrientation() override { return {-1.0f, 1.0f, -1.0f}; }

    void ReadIniFile(std::string const& iniFile);
    // The rails and effector offsets; std::invalid_argument for a rail of length 0.
    void PrepareKinematic();
    // The TCP pose from the stored carriage points (slot 4 turns the tool).
    void ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44* out) const;
    // The travel of one arm for a flange point; stores that arm's carriage point.
    float ComputeOneJoint(int arm, DataTypes::Vector3 const& flangePoint);
    // Slots 1 to 3 for a TCP target.
    void InverseKin(DataTypes::Matrix44 const& target, float (&q)[JointCount]);
    DataTypes::Vector3 Trilateration(DataTypes::Vector3 p1, DataTypes::Vector3 p2, DataTypes::Vector3 p3, float r1,
                                     float r2, float r3) const {
        return Trilateration::Solve(p1, p2, p3, r1, r2, r3);
    }
    // The rod length residual of a flange position against the carriage points.
    float Fitness(float const (&q)[JointCount], DataTypes::Vector3 const& position) const;
    void CheckLinkages(float const (&)[JointCount], DataTypes::Vector3 const&) const {}

    float mountZ{700.0f}; // mm
    float distZ1{100.0f};
    float distZ2{200.0f};
    float radius1{250.0f};
    float radius2{50.0f};
    float lengthJoint{400.0f};
    float distJoint{30.0f};
    float tcpRadius{30.0f};
    float tcpHeight{20.0f};
    bool fourthAxis{false};
    float maxAngle{30.0f}; // degrees, kept
    DataTypes::Vector3 railStart[3];
    DataTypes::Vector3 railEnd[3];
    DataTypes::Vector3 railDirection[3];
    DataTypes::Vector3 effectorOffset[3];
    DataTypes::Vector3 carriage[3];

protected:
    RobotKinematicDeltaLinear(RobotKinematicDeltaLinear const&) = default;
};

class RobotKinematicDeltaRot : public RobotKinematic {
public:
    RobotKinematicDeltaRot();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;
    DataTypes::Vector3 GetDefaultOrientation() override { return {-1.0f, 1.0f, -1.0f}; }

    void ReadIniFile(std::string const& iniFile);
    void PrepareKinematic();
    // The TCP pose of internal joints; stores the elbow points.
    void ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44& out);
    // Slots 1 to 3 for a TCP target.
    void InverseKin(DataTypes::Matrix44 const& target, float (&q)[JointCount]) const;
    // The angle of one arm for a point in that arm's frame (x outwards, z
    // down from the mount plane).
    float ComputeOneJoint(int arm, DataTypes::Vector3 const& point) const;
    // 0 inside the working space, positive outside (grows outwards).
    float GetWorkingSpaceDistance(DataTypes::Vector3 const& point) const;
    // LinkageLimitedException for the first arm whose rods leave their plane
    // by more than MaxAngle, for the joints and the flange point (base
    // coordinates, tool removed); it is taken into each arm's frame as the
    // inverse does.
    void CheckLinkages(float const (&q)[JointCount], DataTypes::Vector3 const& flangePoint) const;
    DataTypes::Vector3 Trilateration(DataTypes::Vector3 p1, DataTypes::Vector3 p2, DataTypes::Vector3 p3, float r1,
                                     float r2, float r3) const {
        return Trilateration::Solve(p1, p2, p3, r1, r2, r3);
    }

    float mountZ{1200.0f}; // mm
    float lz0{97.0f};
    float lx1{153.0f};
    float lx2{280.0f};
    float ly1{55.0f};
    float lx3{750.0f};
    float lx4{50.0f};
    float lz5{6.5f};
    bool fourthAxis{false};
    float maxAngle{30.0f};          // degrees
    float maxReachRemaining{20.0f}; // mm
    bool ignoreInJointMode{false};
    float sphereOffsetZ{0.0f};
    float sphereRadius{0.0f};
    float cylinderRadius{0.0f};
    float cylinderZMax{0.0f};
    DataTypes::Vector3 effectorOffset[3];
    DataTypes::Vector3 driveAxis;
    DataTypes::Vector3 upperArm;
    DataTypes::Vector3 elbow[3];

protected:
    RobotKinematicDeltaRot(RobotKinematicDeltaRot const&) = default;

private:
    // The flange point (base coordinates) of a TCP pose.
    DataTypes::Vector3 FlangePoint(DataTypes::Matrix44 const& tcp) const;
    DataTypes::Vector3 ToolOffset() const;
};

class RobotKinematicDelta2Linear : public RobotKinematic {
public:
    RobotKinematicDelta2Linear();

    std::unique_ptr<RobotKinematic> clone() const override;
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    void SetJoints(float const (&newJoints)[JointCount], bool check) override;
    void SetPosition(DataTypes::Matrix44 const& target, float const (&given)[JointCount]) override;
    DataTypes::Vector3 GetDefaultOrientation() override { return {-1.0f, 1.0f, -1.0f}; }
    void GetMoveDirections(bool& x, bool& y, bool& z) const override;

    void ReadIniFile(std::string const& iniFile);
    // std::invalid_argument for a rail of length 0.
    void PrepareKinematic();
    // Intersections in the x-z plane; the number found (0, 1 or 2).
    int FindCircleCircleIntersections(DataTypes::Vector3 const& c0, float r0, DataTypes::Vector3 const& c1, float r1,
                                      DataTypes::Vector3& out1, DataTypes::Vector3& out2) const;
    // The line through a and b; out2 is the one nearer a.
    int FindLineCircleIntersections(DataTypes::Vector3 const& centre, float radius, DataTypes::Vector3 const& a,
                                    DataTypes::Vector3 const& b, DataTypes::Vector3& out1,
                                    DataTypes::Vector3& out2) const;
    void ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44* out) const;
    void InverseKin(DataTypes::Matrix44 const& target, float (&q)[JointCount]) const;

    float mountZ{760.0f}; // mm
    // Each rail runs from its upper outer end down and inwards, as the
    // inverse expects of a rail start.
    float railLUX{250.0f};
    float railLUZ{50.0f};
    float railLDX{100.0f};
    float railLDZ{200.0f};
    float railRUX{250.0f};
    float railRUZ{50.0f};
    float railRDX{100.0f};
    float railRDZ{200.0f};
    float distStab{30.0f};
    float connDepth{10.0f};
    float lengthJoint{400.0f};
    float tcpLeft{10.0f};
    float tcpRight{10.0f};
    float tcpHeight{20.0f};
    bool fourthAxis{false};
    DataTypes::Vector3 startLeft;
    DataTypes::Vector3 endLeft;
    DataTypes::Vector3 startRight;
    DataTypes::Vector3 endRight;
    DataTypes::Vector3 directionLeft;
    DataTypes::Vector3 directionRight;
    DataTypes::Vector3 carriageLeft;
    DataTypes::Vector3 carriageRight;

protected:
    RobotKinematicDelta2Linear(RobotKinematicDelta2Linear const&) = default;
};

} // namespace Tarvik::Kinematic
