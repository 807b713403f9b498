/*
 * Sets the start values of a model with three robot joints and copies it on request; it adds no
 * motion code of its own.
 */
#include "kinematics/RobotKinematicCartesian1Axis.h"

namespace Tarvik::Kinematic {

std::string const RobotKinematicCartesian1Axis::KIN_TYPE_CONSTANT = "RobotKinematicCartesian1Axis";

RobotKinematicCartesian1Axis::RobotKinematicCartesian1Axis() {
    kinematicType = KIN_TYPE_CONSTANT;
    robotJointCount = 3;
    // Kind 1 is the one CheckRollover tests, so of the three counted joints slots 1 and 2 fall
    // under its 90 per cycle rule while rollover checking is on.
    int const kinds[6] = {2, 1, 1, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        jointTypes[i] = kinds[i];
    }
    skipRolloverWithinLimits = false;
    for (int i = 0; i < JointCount; ++i) {
        maxJointVelocities[i] = 100.0f;
        maxJointAccelerations[i] = 100.0f;
        jointAccelerationIncs[i] = 100.0f;
    }
    accLin = 1000.0;
    accLinInc = 2000.0;
    jointLimits[0] = {-5.0f, 500.0f};
    jointLimits[1] = {-5.0f, 500.0f};
    jointLimits[2] = {-5.0f, 300.0f};
    jointLimits[3] = {-179.5f, 179.5f};
    for (int i = 6; i < JointCount; ++i) {
        jointLimits[i] = {-179.5f, 179.5f};
    }
}

std::unique_ptr<RobotKinematic> RobotKinematicCartesian1Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicCartesian1Axis(*this));
}

} // namespace Tarvik::Kinematic
