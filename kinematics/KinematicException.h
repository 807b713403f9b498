#pragma once
// The exceptions by which a kinematic model reports a failed conversion or a
// failed check. Each carries its kinematic state number (GetErrorCode) and a
// readable message (what). Callers catch KinematicException by reference and
// publish GetErrorCode(); the base itself is never thrown.

#include "kinematics/KinematicState.h"

#include <exception>
#include <string>
#include <utility>

namespace Tarvik::Kinematic {

class KinematicException : public std::exception {
public:
    // The message is the user text of the state.
    explicit KinematicException(KinematicState state) : m_Message(TranslateKinError(state)) {}
    ~KinematicException() override = default;

    char const* what() const noexcept override { return m_Message.c_str(); }
    // -1 for the base; every concrete class answers its own number.
    virtual int GetErrorCode() const { return ErrGeneral; }

protected:
    // For the classes whose message is built from their values.
    explicit KinematicException(std::string message) : m_Message(std::move(message)) {}

    std::string m_Message;
};

namespace Detail {
// The message "<user text of the state> in <letter><index + 1>", and the
// same followed by " (<value> <comparison> <limit>)".
std::string JointMessage(KinematicState state, char axisLetter, int jointIndex);
std::string JointMessage(KinematicState state, char axisLetter, int jointIndex, char comparison, float value,
                         float limit);
} // namespace Detail

// An exception about one joint: the letter of its name ('A' robot joint, 'E'
// external axis) and its index from 0; 'a' and -1 when none is named.
template <KinematicState State>
class JointStateException : public KinematicException {
public:
    int GetErrorCode() const override { return State; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }

protected:
    // The state's user text, no joint named.
    JointStateException() : KinematicException(State) {}
    JointStateException(std::string message, char axisLetter, int jointIndex)
        : KinematicException(std::move(message)), m_JointIndex(jointIndex), m_AxisLetter(axisLetter) {}
    // "<user text of the state> in <letter><index + 1>"
    JointStateException(char axisLetter, int jointIndex)
        : JointStateException(Detail::JointMessage(State, axisLetter, jointIndex), axisLetter, jointIndex) {}

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
};

// A joint exception that also carries the joint's value and the limit it passed.
template <KinematicState State>
class JointValueException : public JointStateException<State> {
public:
    float GetValue() const { return m_Value; } // degrees or mm
    float GetLimit() const { return m_Limit; } // degrees or mm

protected:
    JointValueException() = default;
    // "<user text of the state> in <letter><index + 1> (<value> <comparison> <limit>)"
    JointValueException(char comparison, char axisLetter, int jointIndex, float value, float limit)
        : JointStateException<State>(Detail::JointMessage(State, axisLetter, jointIndex, comparison, value, limit),
                                     axisLetter, jointIndex),
          m_Value(value), m_Limit(limit) {}

private:
    float m_Value{0.0f};
    float m_Limit{0.0f};
};

// Ball joints of a linkage beyond their angle.
class LinkageLimitedException : public JointStateException<ErrLinkageLimited> {
public:
    // Message "Ball joints limited in linkage in <letter><index + 1>".
    LinkageLimitedException(char axisLetter, int jointIndex) : JointStateException(axisLetter, jointIndex) {}
};

// A joint below its minimum and moving further down.
class JointMinException : public JointValueException<ErrJointLimitMin> {
public:
    // Message "Joint limit min reached in A3 (-171.2 < -170.0)" for 'A', index 2.
    JointMinException(char axisLetter, int jointIndex, float value, float limit)
        : JointValueException('<', axisLetter, jointIndex, value, limit) {}
};

// A joint above its maximum and moving further up.
class JointMaxException : public JointValueException<ErrJointLimitMax> {
public:
    // Message "Joint limit max reached in A3 (171.3 > 170.0)" for 'A', index 2.
    JointMaxException(char axisLetter, int jointIndex, float value, float limit)
        : JointValueException('>', axisLetter, jointIndex, value, limit) {}
};

// A target the arm cannot reach.
class OutOfReachException : public JointStateException<ErrOutOfReach> {
public:
    // Message "Out of reach", axis 'a', index -1.
    OutOfReachException() = default;
    // Message "Out of reach in <letter><index + 1>".
    OutOfReachException(char axisLetter, int jointIndex) : JointStateException(axisLetter, jointIndex) {}
};

// A program variable that a position refers to does not exist.
class VariableNotFoundException : public KinematicException {
public:
    // Message "Variable '<name>' not found".
    explicit VariableNotFoundException(std::string variableName);
    int GetErrorCode() const override { return ErrVariableNotFound; }

    std::string const& GetVariableName() const { return m_VariableName; }

private:
    std::string m_VariableName;
};

// A computed joint value is not a number.
class JointNANException : public JointStateException<ErrJointNAN> {
public:
    // Message "NAN value in joint position in <letter><index + 1>".
    JointNANException(char axisLetter, int jointIndex) : JointStateException(axisLetter, jointIndex) {}
};

// A joint or Cartesian speed above its limit.
class VelocityLimitExceededException : public KinematicException {
public:
    VelocityLimitExceededException(std::string message, double limit, double requested, bool cartesian,
                                   bool secondFlag);

    // "Axis A2 exceeded velocity limit 90.0, requested 120.5"; axis names A1..A6, E1..E3.
    static VelocityLimitExceededException FromJoint(std::string const& axisName, double limit, double requested);
    // mm/s
    static VelocityLimitExceededException FromTranslation(double limit, double requested);
    // degrees/s
    static VelocityLimitExceededException FromOrientation(double limit, double requested);

    int GetErrorCode() const override { return ErrVelocityLimitExceeded; }

    double GetLimit() const { return m_Limit; }         // per second
    double GetRequested() const { return m_Requested; } // per second
    bool IsCartesian() const { return m_Cartesian; }
    // Carried for the catcher; none of the factories sets it.
    bool GetSecondFlag() const { return m_SecondFlag; }

private:
    double m_Limit;
    double m_Requested;
    bool m_Cartesian;
    bool m_SecondFlag;
};

// The exception of one fixed state: its message is the state's user text and
// its code the state's number. The named classes below derive from it, so
// that each keeps its own type for callers that catch it by name.
template <KinematicState State, typename Base = KinematicException>
class FixedStateException : public Base {
public:
    FixedStateException() : Base(State) {}
    int GetErrorCode() const override { return State; }
};

// A rotary joint that would turn more than 90 degrees within one cycle.
class JointRolloverException : public JointValueException<ErrJointRollover> {
public:
    JointRolloverException() = default;
};

// A position outside the active virtual box, moving further out.
class VirtualBoxException : public KinematicException {
protected:
    using KinematicException::KinematicException;
};

class VirtualBoxExceptionXPos : public FixedStateException<ErrVirtualBoxXPos, VirtualBoxException> {};
class VirtualBoxExceptionXNeg : public FixedStateException<ErrVirtualBoxXNeg, VirtualBoxException> {};
class VirtualBoxExceptionYPos : public FixedStateException<ErrVirtualBoxYPos, VirtualBoxException> {};
class VirtualBoxExceptionYNeg : public FixedStateException<ErrVirtualBoxYNeg, VirtualBoxException> {};
class VirtualBoxExceptionZPos : public FixedStateException<ErrVirtualBoxZPos, VirtualBoxException> {};
class VirtualBoxExceptionZNeg : public FixedStateException<ErrVirtualBoxZNeg, VirtualBoxException> {};

// The arm's centre line: the wrist stands on the axis of the first joint.
class CenterSingularityException : public FixedStateException<ErrCenterSingularity> {};

// Wrist axes in line: the wrist angles are not determined.
class WristSingularityException : public FixedStateException<ErrWristSingularity> {};

// The target lies outside the configured working space and moves further out.
class OutOfWorkingSpace : public FixedStateException<ErrOutOfWorkingSpace> {};

// A pose at which the joints are not determined (folded arm, wrist axes in line).
class GenericSingularity : public FixedStateException<ErrSingularity> {};

// Three spheres without a common point: no pose for these joints.
class TrilaterationException : public FixedStateException<ErrTrilateration> {};

} // namespace Tarvik::Kinematic
