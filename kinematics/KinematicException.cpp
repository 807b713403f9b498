#include "kinematics/KinematicException.h"

#include "foundation/StringUtils.h"

namespace Tarvik::Kinematic {

namespace {

// "<user text of the state> in <letter><index + 1>"
std::string AxisMessage(KinematicState state, char axisLetter, int jointIndex) {
    return TranslateKinError(state) + " in " + axisLetter + std::to_string(jointIndex + 1);
}

} // namespace

LinkageLimitedException::LinkageLimitedException(char axisLetter, int jointIndex)
    : KinematicException(AxisMessage(ErrLinkageLimited, axisLetter, jointIndex)), m_JointIndex(jointIndex),
      m_AxisLetter(axisLetter) {}

JointMinException::JointMinException(char axisLetter, int jointIndex, float value, float limit)
    : KinematicException(TranslateKinError(ErrJointLimitMin) +
                         StringUtils::Format(" in %c%d (%.1f < %.1f)", axisLetter, jointIndex + 1,
                                             static_cast<double>(value), static_cast<double>(limit))),
      m_JointIndex(jointIndex), m_AxisLetter(axisLetter), m_Value(value), m_Limit(limit) {}

JointMaxException::JointMaxException(char axisLetter, int jointIndex, float value, float limit)
    : KinematicException(TranslateKinError(ErrJointLimitMax) +
                         StringUtils::Format(" in %c%d (%.1f > %.1f)", axisLetter, jointIndex + 1,
                                             static_cast<double>(value), static_cast<double>(limit))),
      m_JointIndex(jointIndex), m_AxisLetter(axisLetter), m_Value(value), m_Limit(limit) {}

OutOfReachException::OutOfReachException(char axisLetter, int jointIndex)
    : KinematicException(AxisMessage(ErrOutOfReach, axisLetter, jointIndex)), m_JointIndex(jointIndex),
      m_AxisLetter(axisLetter) {}

VariableNotFoundException::VariableNotFoundException(std::string variableName)
    : KinematicException("Variable '" + variableName + "' not found"), m_VariableName(std::move(variableName)) {}

JointNANException::JointNANException(char axisLetter, int jointIndex)
    : KinematicException(AxisMessage(ErrJointNAN, axisLetter, jointIndex)), m_JointIndex(jointIndex),
      m_AxisLetter(axisLetter) {}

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
