#pragma once
// Steps shared by the closed-form arm models: the start state of the
// articulated arms, the steps around the forward chain, the error lines of
// the inverse logged once per episode (until the next successful inverse),
// the refused square around the base axis, and the elbow triangle and plane
// limiting of the arms whose links move in one vertical plane.

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/ArmFrame.h"
#include "kinematics/MachineFrame.h"
#include "kinematics/RobotKinematic.h"

#include <string>

namespace Tarvik::Kinematic::ArmSteps {

// The start state the articulated arms share: `robotJoints` rotary joints,
// joints (0, 30, 40, 0, ...), J3 offset 90 degrees, every other offset 0,
// every direction 1 and no zOffset.
void StartAsArticulatedArm(RobotKinematic& arm, int robotJoints);

// The first steps of Init of an arm: the interface's Init, then the blank
// line and the banner "<tag> <name> / <path>  - Kinematic Data: ".
void BeginInit(RobotKinematic& arm, std::string const& name, std::string const& path, std::string const& iniFile,
               int cycleTime, char const* tag);
// The working defaults of Init that the five-axis arms share: the start pose
// at (400, 50, 300); for all nine joints velocity 20, acceleration 100 and
// limits (-150, 150); AccLin 1000 and AccLinInc 2000.
void FiveAxisDefaults(RobotKinematic& arm);
// The working defaults of Init of the arms whose links move in one vertical
// plane (the four-axis and the planar arm): the start pose at (0, 0, 300),
// the limits of J1 to J3, velocity and acceleration 100 for all nine joints,
// AccLin 1000 and AccLinInc 2000, the lengths lz0 to lz4 and the singularity
// thresholds Center and Ellbow.
void PlaneArmDefaults(RobotKinematic& arm, float* const (&lengths)[5], float& singularityCenter,
                      float& singularityEllbow);
// The steps of Init after the ini file is read: the joint lines in `style`,
// then the limits (user values so far) turned into internal ones.
void LogJointsAndConvertLimits(RobotKinematic& arm, Machine::JointLines style);
// "   Joint length: lz0 ..., lz4 ..." of those arms.
void LogLz0ToLz4(float lz0, float lz1, float lz2, float lz3, float lz4);

// The first steps of a forward computation: the nine user joints as internal
// values in `q`, then CheckJoints of them when `check`.
void InternalJoints(RobotKinematic& arm, float const (&user)[RobotKinematic::JointCount], bool check,
                    float (&q)[RobotKinematic::JointCount]);
// The next steps: the TCP pose of the flange pose of `q` (the tool appended,
// the shift of the linear external axes added), checked against the virtual
// box when `check`. Stores nothing.
DataTypes::Matrix44 CheckedTcpPose(RobotKinematic& arm, ArmFrame const& flange, JointValuesRef q, bool check);

// True when the point of `a13` (the transform from the base to the wrist)
// lies at or ahead of the J1 axis along the heading J1 (degrees): the front
// configuration.
bool InFront(double j1, ArmFrame const& a13);
// J1 (degrees, in (-180, 180]) of the back configuration: turned by 180
// degrees, less a turn when beyond 180.
double TurnedHalfWay(double j1);

// Logs the line at INFO unless one was logged since the last success; sets `logged`.
template <typename... Args>
void LogOnce(bool& logged, char const* format, Args const&... args) {
    if (logged) {
        return;
    }
    logged = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, format, args...);
}

// Throws CenterSingularityException, logged once, when the wrist point
// (cx, cy) lies inside the open square of half width `center` (mm) around
// the base axis.
void CheckCenter(double cx, double cy, float center, bool& logged);

// Throws OutOfReachException, logged once.
[[noreturn]] void OutOfReach(bool& logged);

// Shoulder and elbow angles in degrees, as the front of the arm sees them.
struct ElbowAngles {
    double shoulder;
    double elbow;
};

// The angles that put the wrist point at distance `d` from the shoulder and
// `cz` above it (mm), for the upper arm `upper` and the forearm `fore` (mm)
// and the elbow up or down. Beyond upper + fore - margin (mm) the point is
// out of reach (OutOfReach). Nearer than the folded arm reaches the angles
// are NaN, which the joint check refuses.
ElbowAngles SolveElbow(double cz, double d, float upper, float fore, float margin, bool elbowUp, bool& logged);

// Turns a flange pose into one that an arm moving in the vertical plane
// through its base axis and the flange can reach: the tool axis is projected
// into that plane, the y axis laid horizontal; the position stays.
void LimitToVerticalPlane(ArmFrame& flange);

// The first steps of the inverse of such an arm (the four-axis and the planar
// arm): the virtual box check of the target, the target without the
// linear-axis shift of the `seed` joints (the shift in `shift`), its flange
// orientation limited into the plane; the TCP pose this gives.
ArmFrame PlaneLimitedTcp(RobotKinematic& arm, DataTypes::Matrix44 const& target, JointValuesRef seed,
                         DataTypes::Vector3& shift);

} // namespace Tarvik::Kinematic::ArmSteps
