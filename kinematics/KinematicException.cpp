/*
 * Builds the texts of the exceptions that name a joint, a variable or a speed. The joint messages
 * start with the user text of the state, so its wording stays in the state table; the other texts
 * are written out here.
 */
#include "kinematics/KinematicException.h"

#include "foundation/StringUtils.h"

namespace Tarvik::Kinematic {

namespace Detail {

std::string JointMessage(KinematicState state, char axisLetter, int jointIndex) {
    // The left operand is a std::string, so the letter is appended as a character; 'A' with index
    // 0 ends in "A1".
    return TranslateKinError(state) + " in " + axisLetter + std::to_string(jointIndex + 1);
}

std::string JointMessage(KinematicState state, char axisLetter, int jointIndex, char comparison, float value,
                         float limit) {
    // One decimal is kept, so a value of 170.04 over a limit of 170 reads "170.0 > 170.0"; the
    // exact numbers are in GetValue and GetLimit.
    return TranslateKinError(state) + StringUtils::Format(" in %c%d (%.1f %c %.1f)", axisLetter, jointIndex + 1,
                                                          static_cast<double>(value), comparison,
                                                          static_cast<double>(limit));
}

} // namespace Detail

// The base is initialised before the member, so the message copies the name before it is moved
// from.
VariableNotFoundException::VariableNotFoundException(std::string variableName)
    : KinematicException("Variable '" + variableName + "' not found"), m_VariableName(std::move(variableName)) {}

VelocityLimitExceededException::VelocityLimitExceededException(std::string message, double limit, double requested,
                                                               bool cartesian, bool secondFlag)
    : KinematicException(std::move(message)), m_Limit(limit), m_Requested(requested), m_Cartesian(cartesian),
      m_SecondFlag(secondFlag) {}

VelocityLimitExceededException VelocityLimitExceededException::FromJoint(std::string const& axisName, double limit,
                                                                         double requested) {
    return {
        StringUtils::Format("Axis %s exceeded velocity limit %.1f, requested %.1f", axisName.c_str(), limit, requested),
        limit, requested, false, false};
}

// Translation and orientation both set the Cartesian flag; only the unit and wording of the
// message tell them apart.
VelocityLimitExceededException VelocityLimitExceededException::FromTranslation(double limit, double requested) {
    return {StringUtils::Format("Translation exceeded velocity limit %.1f mm/s, requested %.1f mm/s", limit, requested),
            limit, requested, true, false};
}

VelocityLimitExceededException VelocityLimitExceededException::FromOrientation(double limit, double requested) {
    return {StringUtils::Format("Orientation exceeded velocity limit %.1f \u00b0/s, requested %.1f \u00b0/s", limit,
                                requested),
            limit, requested, true, false};
}

} // namespace Tarvik::Kinematic
