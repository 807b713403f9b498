/*
 * Refuses wrist points too near the base axis or too far out by logging once and throwing each
 * time, and solves shoulder and elbow with the law of cosines.
 */
#include "kinematics/ArmInverse.h"

#include "kinematics/ArmFrame.h"
#include "kinematics/KinematicException.h"

#include <cmath>

namespace Tarvik::Kinematic::ArmInverse {

void CheckCenter(double cx, double cy, float center, bool& logged) {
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
    double const alpha = std::asin(cz / d);
    double const beta = std::acos((u * u + d * d - f * f) / (2.0 * d * u));
    double const gamma = std::acos((f * f - d * d + u * u) / (2.0 * f * u));
    // With upper and fore 100, d 100 and cz 0, alpha is 0 and beta and gamma are 60 degrees: elbow
    // up gives shoulder 30 and elbow 120, elbow down 150 and -120.
    if (elbowUp) {
        return {90.0 - (alpha + beta) * RadToDeg, 180.0 - gamma * RadToDeg};
    }
    return {90.0 + (beta - alpha) * RadToDeg, -180.0 + gamma * RadToDeg};
}

} // namespace Tarvik::Kinematic::ArmInverse
