#pragma once
// The numbered kinematic states. The numbers travel to clients, apps, Modbus
// registers and the log, so they are fixed and must not be renumbered.

#include <string>

namespace Tarvik::Kinematic {

enum KinematicState : int {
    KinematicNormal = 0,
    ErrGeneral = -1,
    ErrLinkageLimited = 12,
    ErrJointLimitMin = 13,
    ErrJointLimitMax = 14,
    ErrJointDiffMin = 17,
    ErrJointDiffMax = 18,
    ErrJointRollover = 19,
    ErrCenterSingularity = 21,
    ErrOutOfReach = 22,
    ErrWristSingularity = 23,
    ErrOutOfWorkingSpace = 24,
    ErrSingularity = 25,
    ErrTrilateration = 28,
    ErrVirtualBoxXPos = 30,
    ErrVirtualBoxXNeg = 31,
    ErrVirtualBoxYPos = 32,
    ErrVirtualBoxYNeg = 33,
    ErrVirtualBoxZPos = 34,
    ErrVirtualBoxZNeg = 35,
    ErrJointNAN = 50,
    ErrVelocityLimitExceeded = 51,
    ErrVariableNotFound = 61,
    ErrBrakeActive = 98,
    ErrMotionNotAllowed = 99,
};

// The text for users ("No error", "Joint limit min reached", ...); a number
// without an enumerator gives "Error " and the number.
std::string TranslateKinError(KinematicState state);
std::string TranslateKinError(int state);

// The short tag for log lines ("KinOK", "ERROR-JointLimit", ...); a number
// without an enumerator gives "ERROR-" and the number.
std::string TranslateKinErrorLog(KinematicState state);
std::string TranslateKinErrorLog(int state);

} // namespace Tarvik::Kinematic
