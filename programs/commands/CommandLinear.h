#pragma once
// The linear motion command: the tool centre point moves on a straight line
// to a Cartesian target, given as numbers or as a position variable, in a
// named user frame. Program element "Linear".
//
// The helpers in MotionTargets are the rules every motion command shares:
// the user frame, the source and the abort condition of an element, the
// offsets of the interpreter and the adaptation of a target to what the robot
// can move.

#include "programs/BooleanLogicParser.h"
#include "programs/commands/Command.h"
#include "programs/ProgramOffsets.h"

#include "kinematics/RobotKinematic.h"

#include <array>
#include <memory>
#include <string>

namespace Tarvik::Programs {

namespace MotionTargets {

constexpr char const* SourceNumerical = "numerical";
constexpr char const* SourceVariable = "variable";

// "UserFrame" of the element; "#base" when it is absent or empty.
std::string ReadUserFrame(tinyxml2::XMLElement const& element);
// "Source" of the element in lower case; "numerical" when absent.
std::string ReadSource(tinyxml2::XMLElement const& element);

// Adapts a TCP pose to the robot: a robot that cannot set the tool
// orientation gets the model's default orientation as the diagonal of the
// rotation, and translation components along directions the robot cannot move
// become 0. The stored A, B, C of a state are left alone. Without a model the
// pose stays.
void EliminateNonExistentOrientation(Kinematic::RobotKinematic* kinematic, DataTypes::Matrix44& pose);

// The position, angles and external axes of a Cartesian target moved by the
// interpreter's offsets.
void ApplyCartesianOffsets(OffsetValues const& offsets, DataTypes::Vector3& position, DataTypes::Vector3& abc,
                           float (&joints)[9]);

} // namespace MotionTargets

// The abort condition of a running motion, asked every control cycle: the
// condition is parsed once and evaluated against the current variables and
// robot state at each call. A condition that does not parse fails at every
// call, as the interpreter expects.
class AbortConditionEvaluator {
public:
    // The index of the command after the motion when the condition holds,
    // else -1. Throws the parser's syntax and evaluation errors.
    int Evaluate(std::string const& condition, ProgramMemory* memory, DataTypes::RobotState* state, int successor);

private:
    std::unique_ptr<BooleanLogicParser::BooleanLogicParserFrontend> m_Parser; // null until parsed
};

// A motion command whose target is a Cartesian pose, given as numbers or as a
// position variable, in a named user frame. Its element holds the pose
// ("x".."c", "e1".."e3") or "VariableName", the speed, "acc", "smooth" and the
// "AbortCondition"; the command names itself in its texts by its kind
// ("Linear", "JointToCart").
class CartesianTargetCommand : public MotionCommand {
public:
    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;

    std::string m_AbortCondition{"false"};
    std::string m_Source{MotionTargets::SourceNumerical};
    std::string m_VariableName; // lower case
    std::string m_UserFrame;
    // Translation (mm), stored A, B, C (degrees) with the rotation built from
    // them, E1..E3 in its joint values.
    DataTypes::RobotState m_Target;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    ProgramOffsets m_Offsets;
    AbortConditionEvaluator m_Abort; // control-cycle thread only

protected:
    // The speed of the element: "vel" in mm/s into m_Velocity, or
    // "velPercent" (joint speed) into m_VelocityPercent.
    enum class Speed { MillimetresPerSecond, Percent };

    CartesianTargetCommand(char const* kind, Speed speed, ProgramOffsets const& offsets, std::string const& userFrame,
                           std::unique_ptr<Kinematic::RobotKinematic> kinematic);

    // The position variable m_VariableName with its rotation built from its
    // angles (which may have been changed one by one). Throws when it is not a
    // position.
    DataTypes::RobotState ReadPositionVariable() const;

private:
    std::string m_Kind;
    Speed m_Speed;
};

class CommandLinear : public CartesianTargetCommand {
public:
    // For the program reader: the user frame until "UserFrame" is read, and
    // the command's own copy of the robot's kinematic model.
    CommandLinear(ProgramOffsets const& offsets, std::string const& userFrame,
                  std::unique_ptr<Kinematic::RobotKinematic> kinematic);
    // For the builders: the target position (mm), orientation A, B, C
    // (degrees) and external axes, given in the user frame.
    CommandLinear(ProgramOffsets const& offsets, DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                  std::array<float, 3> const& externalAxes, std::string const& userFrame,
                  std::unique_ptr<Kinematic::RobotKinematic> kinematic);

    int GetMotionType() const override { return MotionTypeCartesian; }
    // The target in base coordinates; previous is not used. Throws for an
    // unknown user frame, a missing variable or one that is not a position.
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override;

    void EliminateNonExistentOrientation(DataTypes::Matrix44& pose) const;
};

} // namespace Tarvik::Programs
