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

// Ball joints of a linkage beyond their angle.
class LinkageLimitedException : public KinematicException {
public:
    // Message "Ball joints limited in linkage in <letter><index + 1>".
    LinkageLimitedException(char axisLetter, int jointIndex);
    int GetErrorCode() const override { return ErrLinkageLimited; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
};

// A joint below its minimum and moving further down.
class JointMinException : public KinematicException {
public:
    // Message "Joint limit min reached in A3 (-171.2 < -170.0)" for 'A', index 2.
    JointMinException(char axisLetter, int jointIndex, float value, float limit);
    int GetErrorCode() const override { return ErrJointLimitMin; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }
    float GetValue() const { return m_Value; } // degrees or mm
    float GetLimit() const { return m_Limit; } // degrees or mm

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
    float m_Value{0.0f};
    float m_Limit{0.0f};
};

// A joint above its maximum and moving further up.
class JointMaxException : public KinematicException {
public:
    // Message "Joint limit max reached in A3 (171.3 > 170.0)" for 'A', index 2.
    JointMaxException(char axisLetter, int jointIndex, float value, float limit);
    int GetErrorCode() const override { return ErrJointLimitMax; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }
    float GetValue() const { return m_Value; } // degrees or mm
    float GetLimit() const { return m_Limit; } // degrees or mm

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
    float m_Value{0.0f};
    float m_Limit{0.0f};
};

// A target the arm cannot reach.
class OutOfReachException : public KinematicException {
public:
    // Message "Out of reach", axis 'a', index -1.
    OutOfReachException() : KinematicException(ErrOutOfReach) {}
    // Message "Out of reach in <letter><index + 1>".
    OutOfReachException(char axisLetter, int jointIndex);
    int GetErrorCode() const override { return ErrOutOfReach; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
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
class JointNANException : public KinematicException {
public:
    // Message "NAN value in joint position in <letter><index + 1>".
    JointNANException(char axisLetter, int jointIndex);
    int GetErrorCode() const override { return ErrJointNAN; }

    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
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
class JointRolloverException : public FixedStateException<ErrJointRollover> {
public:
    int GetJointIndex() const { return m_JointIndex; }
    char GetAxisLetter() const { return m_AxisLetter; }
    float GetValue() const { return m_Value; }
    float GetLimit() const { return m_Limit; }

private:
    int m_JointIndex{-1};
    char m_AxisLetter{'a'};
    float m_Value{0.0f};
    float m_Limit{0.0f};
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

} // namespace Tarvik::Kinematic
