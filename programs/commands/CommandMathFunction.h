#pragma once
// "MathOperator": arithmetic on number variables, on single elements of
// position variables (p1.x, p2.a1) and on whole position variables. The
// result is written back into the first operand.

#include "programs/commands/Command.h"

#include <string>
#include <vector>

namespace Tarvik::Programs {

// The non-empty parts of text between any of the delimiter characters, in
// order: with "." p1.x and p1..x give p1 and x, .x gives x alone.
std::vector<std::string> SplitString(std::string const& text, std::string const& delimiters);

class CommandMathFunction : public LogicCommand {
public:
    CommandMathFunction();

    // "Function", "FirstOperand" and "SecondOperand" are required and kept in
    // lower case; the function is checked only when the command runs. A
    // second operand written as a number must be one a variable can hold
    // (IsStorableNumber). Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Throws std::invalid_argument for an unknown or unsuitable function or
    // operand, std::runtime_error for a division by zero or a result that is
    // not a number a variable can hold, and the variable store's errors for
    // unknown variables; nothing is written then.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    // The function on two numbers, in double: add, subtract, set (gives b),
    // multiply, divide, modulus (remainder with the sign of a).
    double Operation(double a, double b) const;
    // The same.
    double CalculateScalar(double a, double b) const;
    // Position with position: add and subtract work on x, y, z, A, B, C and
    // the joints and keep a's rotation; set takes b's whole pose and joints.
    DataTypes::RobotState CalculateVector(DataTypes::RobotState const& a, DataTypes::RobotState const& b) const;
    // Position with number: multiply, divide and modulus of x, y, z, A, B, C
    // and the joints; the rotation of the TCP matrix stays.
    DataTypes::RobotState CalculateVector(DataTypes::RobotState const& a, double s) const;

    std::string m_Function;
    std::string m_FirstOperand;
    std::string m_SecondOperand;

private:
    // A number, a number variable or a position element; else throws.
    double ScalarOperand(std::string const& operand) const;
};

} // namespace Tarvik::Programs
