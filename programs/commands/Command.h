#pragma once
// The commands of robot programs. A program is a list of command objects, one
// per element of its program file or per call of the interpreter's builders,
// each held by shared pointer. Logic commands are evaluated by the
// interpreter in the control cycle and say which command comes next; motion
// commands hand the path generator their target; external-motion commands
// interpolate their own path every cycle.
//
// Threads: ReadXMLSpecific runs on the loader's thread (or a client's reader
// thread for the builders), Init when a program is started afresh,
// EvaluateLogic and EvaluateAbortCondition on the control-cycle thread, and
// GetTargetPosition on the path generator's planning thread. Commands hold no
// locks; the variable store locks each single access.

#include "trajectory/MotionCommand.h"

#include "foundation/RobotState.h"

#include <tinyxml2.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>

namespace Tarvik::Kinematic {
class RobotKinematic;
}

namespace Tarvik::Programs {

class IPO;
class ProgramMemory;
class MemoryPosition;

// Result codes of EvaluateLogic, EvaluateAbortCondition and
// InterpolateExternalPath: 0 or more is the index of the next command.
constexpr int ResultSameCommand = -1;  // evaluate this command again
constexpr int ResultEndOfProgram = -2; // the (sub-)program ends
// A result below -10 calls sub-program -(result + 10).
constexpr int ResultCallSubProgram(int programIndex) { return -(programIndex + 10); }
constexpr bool IsSubProgramCall(int result) { return result < -10; }
constexpr int SubProgramOfResult(int result) { return -(result + 10); }

// A number a number variable can hold: finite, and within the range of a
// float (±3.40282e+38), which every reader of a variable carries (the
// condition language, the elements of position variables, the Ovix values).
// Within that range a variable keeps the whole double.
bool IsStorableNumber(double value);
// The text as such a number: the whole text (blanks around it aside) must be
// one. False, and `value` untouched, otherwise.
bool ReadStorableNumber(char const* text, double& value);

class Command {
public:
    Command() = default;
    virtual ~Command() = default;
    Command(Command const&) = delete;
    Command& operator=(Command const&) = delete;

    // Prepares the command for a fresh start of its program.
    virtual void Init() { m_FirstCall = true; }
    // Keep, reuse and drop what the command needs to continue after a pause.
    virtual void StoreStateForResume() {}
    virtual void RestoreStateForResume() {}
    virtual void ClearStateForResume() {}
    // One line describing the command, for the logs.
    virtual std::string ToString() const = 0;
    // Called on an open SwitchCase for each "Case" (defaultCase false) and
    // "DefaultCase" (true) element; false refuses the case.
    virtual bool ReadXMLforCase(tinyxml2::XMLElement* element, bool quiet, bool defaultCase) {
        (void)element;
        (void)quiet;
        (void)defaultCase;
        return true;
    }
    // Reads the class's own attributes; sets m_Valid. Unless quiet, logs one
    // line describing what was read.
    virtual void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) = 0;

    // Whether the attribute of the command's element holds a number the
    // command needs (a target, a speed, a value; never the name of a
    // variable). None by default.
    virtual bool NeedsNumber(char const* attribute) const {
        (void)attribute;
        return false;
    }

    // Reads "Disabled", then the class's attributes, then refuses the
    // command when a number it needs is not one (RefuseNumbersNotFinite). A
    // disabled command is not valid.
    void ReadXML(tinyxml2::XMLElement* element, bool quiet);
    // Each attribute of `element` the command needs as a number must hold
    // one a number variable can hold (ReadStorableNumber: "nan", "inf",
    // "1e40", "abc" and "" do not). For the first that does not: m_Valid
    // false, m_Refusal (unless a reason is given already) and an error line
    // "<attribute> \"<text>\" is not a finite number", and false.
    bool RefuseNumbersNotFinite(tinyxml2::XMLElement const& element);
    // Whether the attribute is one of the names.
    static bool IsAmong(char const* attribute, std::initializer_list<char const*> names);
    // Takes the joint maximum velocities A1..A6, E1..E3.
    void InitJointMaxVelocities(double const* jointMaxVelocities);
    // Zeroes the values of the joints the robot does not have.
    void EliminateNonexistentJoints(float (&joints)[9]) const;
    // Throws std::runtime_error naming the axis when `joints` moves an
    // external axis the robot does not have (a value other than 0 at its
    // slot): such a motion is refused, not carried out without it. `what`
    // says what the values are ("to" a target, "by" a displacement).
    void RefuseAbsentExternalAxes(float const (&joints)[9], char const* what) const;

    // Variable access; each throws (std::logic_error without a store,
    // std::invalid_argument for an unknown name, a wrong type or element) and
    // never creates a variable.
    bool GetVariableFromProgramMemory(std::string const& name, MemoryPosition* out) const;
    // Numbers are read and written as the doubles the store keeps.
    double GetVariableNumberValue(std::string const& name) const;
    void SetVariableNumberValue(std::string const& name, double value) const;
    // Element x, y, z, a, b, c, a1..a6 or e1..e3 (any case).
    float GetVariablePositionElement(std::string const& name, std::string const& element) const;
    // "name.element", for example p1.x.
    float GetVariablePositionElement(std::string const& nameDotElement) const;
    // A position element when the name holds a '.', else a number.
    double GetVariableNumberValueAny(std::string const& name) const;
    void SetVariablePositionElement(std::string const& name, std::string const& element, float value) const;

    // Where the command stands in its file, " Nr 7 (line 10)", " on line 10"
    // without a Nr, or "" for a command built by calls.
    std::string Location() const;
    // The " - Pre: %d - Succ: %d %d %d" tail most ToString lines end with.
    std::string LinkText() const;
    // Evaluates a condition text against the variable store, the global
    // signals and the digital inputs of the state, with a fresh parser each
    // time. Throws for a malformed condition.
    bool EvaluateCondition(std::string const& condition, DataTypes::RobotState* state) const;

    IPO* m_Ipo{nullptr};
    ProgramMemory* m_Memory{nullptr};
    std::string m_Name;
    bool m_Valid{true};
    int m_Predecessor{-42};
    int m_Successor[3]{-2, -2, -2};
    bool m_FirstCall{true};
    int m_NrRobotJoints{6};
    int m_NrExternalJoints{3};
    float m_JointMaxVelocity[9]{45, 45, 45, 45, 45, 45, 45, 45, 45};
    float m_VelocityPercent{30.0f};
    float m_Velocity{10.0f};
    float m_AxisVelocity{90.0f};
    float m_Acceleration{30.0f};
    float m_Smooth{30.0f};
    bool m_Disabled{false};
    // Where the command stands in its program file, for the messages that
    // name it: the element's "Nr" (-1 without one) and its line (0 for
    // commands built by calls). Set by ReadXML.
    int m_Nr{-1};
    int m_Line{0};
    // Why reading the element failed, when the class says so ("" otherwise);
    // the program reader passes it on with its refusal.
    std::string m_Refusal;

private:
    // Which of A1..A6, E1..E3 the robot has when the motion is planned.
    std::array<bool, 9> ExistingJoints() const;
};

class LogicCommand : public Command {
public:
    // Runs the command for one control cycle on the cycle's state; returns
    // the next command index or one of the result codes above.
    virtual int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) = 0;
    // Whether the next command may be evaluated in the same cycle.
    virtual bool IsCombinable() const = 0;
};

// A command the path generator plans: its target, speeds and circle are
// the generator's planning interface (PlannedMotion).
class MotionCommand : public Command, public PlannedMotion {
public:
    // The targets, displacements, circle points, angle and speeds.
    bool NeedsNumber(char const* attribute) const override;
    // -1 while the motion goes on; the next command index when its abort
    // condition holds.
    virtual int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) {
        (void)cycleTimeMs;
        (void)state;
        return ResultSameCommand;
    }
};

class ExternalMotionCommand : public Command {
public:
    // 0 joint, 1 Cartesian.
    virtual int GetMotionType() const = 0;
    // Writes the next target into the state (Cartesian: the TCP pose) and
    // returns a result code.
    virtual int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) = 0;
    virtual int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) {
        (void)cycleTimeMs;
        (void)state;
        return ResultSameCommand;
    }

    // The model on which the command solves inverse kinematics while it
    // plans: a copy of the interpreter's model, handed over by the
    // interpreter for each cycle's call (null when it has none).
    Kinematic::RobotKinematic* m_PlannerKinematic{nullptr};
    // Set by the interpreter for each cycle's call while a pause or stop
    // waits for the arm to come to rest: the command slows down to rest
    // along its way, within its accelerations, and holds there; it goes on
    // from there once the flag is off again.
    bool m_BrakeToRest{false};
};

} // namespace Tarvik::Programs
