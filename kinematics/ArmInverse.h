#pragma once
// Steps shared by the closed-form inverse solutions of the arms: the error
// lines logged once per episode (until the next successful inverse), the
// refused square around the base axis, and the elbow triangle of an arm
// whose upper arm and forearm lie in one plane.

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/ArmFrame.h"

namespace Tarvik::Kinematic {

class JointValuesRef;
class RobotKinematic;

namespace ArmInverse {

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

} // namespace ArmInverse
} // namespace Tarvik::Kinematic
