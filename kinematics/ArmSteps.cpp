/*
 * Holds the steps that arm models share, from start values to both directions of the kinematics.
 * At start-up the defaults are written into the arm and the caller's lengths, and the joint lines
 * are logged. Forward, InternalJoints turns user angles into model angles and CheckedTcpPose turns
 * the flange frame into the final TCP pose. Backward, PlaneLimitedTcp prepares the target, while
 * CheckCenter and SolveElbow refuse wrist points by exception or give the elbow triangle's angles.
 */
#include "kinematics/ArmSteps.h"

#include "kinematics/KinematicException.h"

#include <cmath>

namespace Tarvik::Kinematic::ArmSteps {

void StartAsArticulatedArm(RobotKinematic& arm, int robotJoints) {
    arm.robotJointCount = robotJoints;
    float const start[RobotKinematic::JointCount] = {0, 30, 40, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        // Entries from robotJoints on keep the type they had.
        arm.jointTypes[i] = i < robotJoints ? 1 : arm.jointTypes[i];
        arm.joints[i] = start[i];
        // The third joint is counted from a right angle: its start value of 40 becomes 130 in
        // InternalJoints.
        arm.brandTrafoJointOffsets[i] = i == 2 ? 90.0f : 0.0f;
        arm.brandTrafoJointDirections[i] = 1.0f;
    }
    arm.zOffset = 0.0f;
}

void BeginInit(RobotKinematic& arm, std::string const& name, std::string const& path, std::string const& iniFile,
               int cycleTime, char const* tag) {
    // The qualified name runs the base class Init itself, even for an arm whose own class
    // overrides it.
    arm.RobotKinematic::Init(name, path, iniFile, cycleTime);
    Machine::LogBanner(arm, tag);
}

void FiveAxisDefaults(RobotKinematic& arm) {
    arm.pose = DataTypes::Matrix44::CreateTranslation(400.0f, 50.0f, 300.0f);
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        arm.maxJointVelocities[i] = 20.0f;
        arm.maxJointAccelerations[i] = 100.0f;
        arm.jointLimits[i] = {-150.0f, 150.0f};
    }
    arm.accLin = 1000.0;
    arm.accLinInc = 2000.0;
}

// Has to run before the ini file is read: a missing attribute keeps the value set here, and a
// later call would overwrite what the file gave. Only the first three joint limits are set.
void PlaneArmDefaults(RobotKinematic& arm, float* const (&lengths)[5], float& singularityCenter,
                      float& singularityEllbow) {
    arm.pose = DataTypes::Matrix44::CreateTranslation(0.0f, 0.0f, 300.0f);
    arm.jointLimits[0] = {-150.0f, 150.0f};
    arm.jointLimits[1] = {-40.0f, 60.0f};
    arm.jointLimits[2] = {-120.0f, 140.0f};
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        arm.maxJointVelocities[i] = 100.0f;
        arm.maxJointAccelerations[i] = 100.0f;
    }
    arm.accLin = 1000.0;
    arm.accLinInc = 2000.0;
    float const defaults[5] = {158.0f, 60.0f, 190.0f, 220.0f, 46.0f};
    for (int i = 0; i < 5; ++i) {
        *lengths[i] = defaults[i];
    }
    singularityCenter = 5.0f;
    singularityEllbow = 30.0f;
}

void LogJointsAndConvertLimits(RobotKinematic& arm, Machine::JointLines style) {
    Machine::LogJointLines(arm, arm.robotJointCount, style);
    arm.SetMinMaxValues(arm.jointLimits);
}

void LogLz0ToLz4(float lz0, float lz1, float lz2, float lz3, float lz4) {
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf", lz0, lz1,
                                 lz2, lz3, lz4);
}

void InternalJoints(RobotKinematic& arm, float const (&user)[RobotKinematic::JointCount], bool check,
                    float (&q)[RobotKinematic::JointCount]) {
    // All JointCount entries are converted, also those beyond the robot joints, and CheckJoints
    // sees the converted values, not the user's.
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        q[i] = user[i] * arm.brandTrafoJointDirections[i] + arm.brandTrafoJointOffsets[i];
    }
    if (check) {
        arm.CheckJoints(q);
    }
}

DataTypes::Matrix44 CheckedTcpPose(RobotKinematic& arm, ArmFrame const& flange, JointValuesRef q, bool check) {
    // The tool is applied in double precision and the result rounded once. The linear-axis offset
    // comes after that, so the box check sees the shifted position.
    DataTypes::Matrix44 tcp = Chain(flange, ArmFrame::FromMatrix(arm.tool->transform)).ToMatrix();
    arm.AddLinearAxisPositionOffset(q, tcp);
    if (check) {
        arm.CheckVirtualBox(tcp.GetTranslation(), arm.pose.GetTranslation());
    }
    return tcp;
}

// Projects the horizontal position of a13 onto the direction J1 points to; zero counts as in
// front. With j1 at 90, a position of (0, 200) gives 200 and is in front, (0, -50) is not.
bool InFront(double j1, ArmFrame const& a13) {
    double const heading = j1 * DegToRad;
    return std::cos(heading) * a13.t[0] + std::sin(heading) * a13.t[1] >= 0.0;
}

// For j1 within [-180, 180] the result lies in (-180, 180]: 30 becomes 210 and then -150, while 0
// becomes 180 and stays.
double TurnedHalfWay(double j1) {
    j1 += 180.0;
    if (j1 > 180.0) {
        j1 -= 360.0;
    }
    return j1;
}

void CheckCenter(double cx, double cy, float center, bool& logged) {
    // Both coordinates must be inside: with center 5, (3, -4) throws and (3, 10) passes.
    if (std::fabs(cx) < center && std::fabs(cy) < center) {
        LogOnce(logged, "Kinematic Error: too close to center axis! %.1lf %1.lf %1.lf", cx, cy,
                static_cast<double>(center));
        throw CenterSingularityException();
    }
}

void OutOfReach(bool& logged) {
    LogOnce(logged, "InvKin: OutofReach");
    throw OutOfReachException();
}

ElbowAngles SolveElbow(double cz, double d, float upper, float fore, float margin, bool elbowUp, bool& logged) {
    // The margin is taken off in single precision, as the lengths are stored.
    if (d > upper + fore - margin) {
        OutOfReach(logged);
    }
    double const u = upper;
    double const f = fore;
    // alpha is the elevation of the line from shoulder to wrist, beta the angle between that line
    // and the upper arm, gamma the inner angle at the elbow, 180 degrees for a stretched arm.
    double const alpha = std::asin(cz / d);
    double const beta = std::acos((u * u + d * d - f * f) / (2.0 * d * u));
    double const gamma = std::acos((f * f - d * d + u * u) / (2.0 * f * u));
    if (elbowUp) {
        // With upper 300, fore 400, d 500 and cz 0, beta is about 53.1 and gamma 90 degrees:
        // shoulder 36.9 and elbow 90 here, 143.1 and -90 with the elbow down.
        return {90.0 - (alpha + beta) * RadToDeg, 180.0 - gamma * RadToDeg};
    }
    return {90.0 + (beta - alpha) * RadToDeg, -180.0 + gamma * RadToDeg};
}

void LimitToVerticalPlane(ArmFrame& flange) {
    // The vertical plane through the J1 axis and the flange position.
    double const theta = std::atan2(flange.t[1], flange.t[0]);
    double const c = std::cos(theta);
    double const s = std::sin(theta);
    // The tool axis in that plane's own frame, its sideways part dropped.
    double vx = c * flange.r[0][2] + s * flange.r[1][2];
    double vz = flange.r[2][2];
    double const length = std::sqrt(vx * vx + vz * vz);
    // Avoids dividing by a length near zero when the tool axis stands almost square to the plane.
    // For theta 0, a tool axis of (0.6, 0.8, 0) leaves vx 0.6 and vz 0, which become 1 and 0.
    if (length > 1e-4) {
        vx /= length;
        vz /= length;
    }
    // x' = y × v and y' = v × x' = (0, |v|², 0), turned back into the base frame.
    double const xx = vz;
    double const xz = -vx;
    double const yy = vx * vx + vz * vz;
    flange.r[0][0] = c * xx;
    flange.r[1][0] = s * xx;
    flange.r[2][0] = xz;
    flange.r[0][1] = -s * yy;
    flange.r[1][1] = c * yy;
    flange.r[2][1] = 0.0;
    flange.r[0][2] = c * vx;
    flange.r[1][2] = s * vx;
    flange.r[2][2] = vz;
}

ArmFrame PlaneLimitedTcp(RobotKinematic& arm, DataTypes::Matrix44 const& target, JointValuesRef seed,
                         DataTypes::Vector3& shift) {
    // The box is checked on the target as given, before the linear-axis shift is taken out of the
    // copy.
    arm.CheckVirtualBox(target.GetTranslation(), arm.pose.GetTranslation());
    DataTypes::Matrix44 robotTarget = target;
    shift = arm.SubtractLinearAxisPositionOffset(seed, robotTarget);
    // The limit applies to the flange, so the tool is taken off first and put back afterwards. The
    // flange position stays, but with an offset tool the TCP can move away from the target.
    ArmFrame flange = Chain(ArmFrame::FromMatrix(robotTarget), ArmFrame::FromMatrix(arm.tool->inverseTransform));
    LimitToVerticalPlane(flange);
    return Chain(flange, ArmFrame::FromMatrix(arm.tool->transform));
}

} // namespace Tarvik::Kinematic::ArmSteps
