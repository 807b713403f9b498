/*
 * Compares two state records member by member and converts between the rotation in posCartRobot
 * and the angles a, b, c. Each conversion runs in one direction, so the caller decides which side
 * is the source: UpdateMatrixFromABC and SetABC start from the angles, UpdateABC from the matrix.
 */
#include "foundation/RobotState.h"

#include <algorithm>
#include <iterator>

namespace DataTypes {

namespace {

// Element-wise ==, so floats compare as numbers (NaN unequal, +0 == -0).
template <typename T, std::size_t N>
bool Same(T const (&x)[N], T const (&y)[N]) {
    // Both parameters share N, so arrays of different length do not compile and the three-iterator
    // equal can not read past y.
    return std::equal(std::begin(x), std::end(x), std::begin(y));
}

} // namespace

// A member added to the class must be added here by hand, or records that differ only in it
// compare equal.
bool RobotState::operator==(RobotState const& o) const {
    return posCartRobot == o.posCartRobot && Same(posJointSetPoint, o.posJointSetPoint) &&
           Same(posJointCurrent, o.posJointCurrent) && Same(jointPosSetPoint, o.jointPosSetPoint) &&
           Same(jointVelSetPoint, o.jointVelSetPoint) && Same(jointAuxValues, o.jointAuxValues) &&
           Same(jointAccSetPoint, o.jointAccSetPoint) && Same(toolSetPoint, o.toolSetPoint) &&
           Same(toolCurrent, o.toolCurrent) && Same(platformJointSetPoint, o.platformJointSetPoint) &&
           Same(platformJointCurrent, o.platformJointCurrent) && Same(platformAuxValues, o.platformAuxValues) &&
           platformPoseNavigation == o.platformPoseNavigation && platformPoseOdometry == o.platformPoseOdometry &&
           platformPoseReconstructed == o.platformPoseReconstructed && Same(platformVelocity, o.platformVelocity) &&
           Same(temperatureBoard, o.temperatureBoard) && Same(temperatureMotor, o.temperatureMotor) &&
           Same(digitalInputs, o.digitalInputs) && Same(digitalOutputs, o.digitalOutputs) &&
           Same(globalSignals, o.globalSignals) && Same(auxDoubles, o.auxDoubles) && cartSpeed == o.cartSpeed &&
           velocityOverride == o.velocityOverride && moduleStates == o.moduleStates &&
           hardwareStateText == o.hardwareStateText && kinematicState == o.kinematicState &&
           supplyVoltage == o.supplyVoltage && currentAll == o.currentAll && Same(currentJoints, o.currentJoints) &&
           eStop == o.eStop && temperatureCpu == o.temperatureCpu && isReferenced == o.isReferenced &&
           Same(auxFlags, o.auxFlags) && Same(auxStatus, o.auxStatus) && auxText == o.auxText && a == o.a && b == o.b &&
           c == o.c;
}

// Needed after a direct write to a, b or c; calling UpdateABC first would overwrite the new angles
// with those of the old matrix.
void RobotState::UpdateMatrixFromABC() { posCartRobot.SetRotationABCDeg(a, b, c); }

void RobotState::UpdateABC() { posCartRobot.GetABCDeg(&a, &b, &c); }

// The angles are kept as given and not read back from the matrix: 370 stays 370 in the record.
void RobotState::SetABC(float a_, float b_, float c_) {
    a = a_;
    b = b_;
    c = c_;
    UpdateMatrixFromABC();
}

} // namespace DataTypes
