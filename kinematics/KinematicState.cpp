/*
 * Gives each kinematic state its user text and its log tag from one table, searched by number. A
 * number without a row still yields a text that contains it, so a lookup does not fail.
 */
#include "kinematics/KinematicState.h"

namespace Tarvik::Kinematic {

namespace {

struct StateTexts {
    int value;
    char const* user;
    char const* log;
};

// The order of rows is free, but a number must appear once, since the first match wins. A new
// enumerator needs a row here, or it gets the fallback text. Both joint limits share one log tag,
// so the tag alone does not tell minimum from maximum.
constexpr StateTexts kTexts[] = {
    {KinematicNormal, "No error", "KinOK"},
    {ErrGeneral, "General error", "ERROR-General"},
    {ErrLinkageLimited, "Ball joints limited in linkage", "ERROR-LinkageLimited"},
    {ErrJointLimitMin, "Joint limit min reached", "ERROR-JointLimit"},
    {ErrJointLimitMax, "Joint limit max reached", "ERROR-JointLimit"},
    {ErrJointDiffMin, "Joint difference min reached", "ERROR-ErrJointDiffMin"},
    {ErrJointDiffMax, "Joint difference max reached", "ERROR-ErrJointDiffMax"},
    {ErrJointRollover, "Joint rollover", "ERROR-ErrJointRollover"},
    {ErrCenterSingularity, "Center singularity", "ERROR-KinCenter"},
    {ErrOutOfReach, "Out of reach", "ERROR-KinReach"},
    {ErrWristSingularity, "Wrist singularity", "ERROR-KinWrist"},
    {ErrOutOfWorkingSpace, "Out of working space", "ERROR-KinWorkSpace"},
    {ErrSingularity, "Singularity", "ERROR-Singularity"},
    {ErrTrilateration, "Trilateration error", "ERROR-Trilateration"},
    {ErrVirtualBoxXPos, "Virtual box violated in X+", "ERROR-VBoxX+"},
    {ErrVirtualBoxXNeg, "Virtual box violated in X-", "ERROR-VBoxX-"},
    {ErrVirtualBoxYPos, "Virtual box violated in Y+", "ERROR-VBoxY+"},
    {ErrVirtualBoxYNeg, "Virtual box violated in Y-", "ERROR-VBoxY-"},
    {ErrVirtualBoxZPos, "Virtual box violated in Z+", "ERROR-VBoxZ+"},
    {ErrVirtualBoxZNeg, "Virtual box violated in Z-", "ERROR-VBoxZ-"},
    {ErrJointNAN, "NAN value in joint position", "ERROR-JointNAN"},
    {ErrVelocityLimitExceeded, "Velocity limit exceeded", "ERROR-Velocity"},
    {ErrVariableNotFound, "Variable not found", "ERROR-VariableNotFound"},
    {ErrBrakeActive, "Brake active", "ERROR-BrakeActive"},
    {ErrMotionNotAllowed, "Motion not allowed", "MotionNotAllowed"},
};

// The pointer leads into the constant table and stays valid for the whole run; null means no row
// has this number.
StateTexts const* Find(int state) {
    for (auto const& entry : kTexts) {
        if (entry.value == state) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

std::string TranslateKinError(int state) {
    StateTexts const* entry = Find(state);
    // For 15, which has no row, this gives "Error 15".
    return entry != nullptr ? entry->user : "Error " + std::to_string(state);
}

// The cast selects the int overload; without it the function would call itself endlessly.
std::string TranslateKinError(KinematicState state) { return TranslateKinError(static_cast<int>(state)); }

std::string TranslateKinErrorLog(int state) {
    StateTexts const* entry = Find(state);
    // For 15 this gives "ERROR-15". Tags in the table need not carry that prefix: "KinOK" and
    // "MotionNotAllowed" do not.
    return entry != nullptr ? entry->log : "ERROR-" + std::to_string(state);
}

std::string TranslateKinErrorLog(KinematicState state) { return TranslateKinErrorLog(static_cast<int>(state)); }

} // namespace Tarvik::Kinematic
