/*
 * Computes first operand, function, second operand and writes the result back to the first
 * operand's variable. ReadXMLSpecific keeps the three texts in lower case, and EvaluateLogic picks
 * one of three paths from the form of the first operand: position element, number variable or
 * whole position. The first two go through ScalarOperand and Operation, the third through one of
 * the CalculateVector overloads. Each path checks its result before the store is written, so a
 * failing calculation leaves the variable as it was.
 */
#include "programs/commands/CommandMathFunction.h"

#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

// Shared by the scalar and the position calculations, so a zero divisor reports the same text on
// either path.
char const* const DivisionByZeroText = "Division by zero in MathOperator";
char const* const ModulusByZeroText = "Modulus by zero in MathOperator";
char const* const InvalidOperationText = "Invalid operation in MathOperator";
char const* const UnknownVectorOperationText = "Unknown operation in MathOperator";

// A finite number at the start of the text ("2.5", "3abc"). Texts that only
// spell infinity or not-a-number ("inf", "nanny") are names, not numbers.
bool ReadNumber(std::string const& text, double& number) {
    // The isfinite test is needed because sscanf accepts "inf" and "nan" as numbers; without it a
    // variable whose name starts that way would be taken for a value.
    return std::sscanf(text.c_str(), "%lf", &number) == 1 && std::isfinite(number);
}

// Whether the text is written as a number: a digit first, or a sign or a
// point before one. Such a text is never a name.
bool WrittenAsNumber(std::string const& text) {
    // At most one sign and one point are skipped, in that order: "-.5" counts as a number, while
    // "-x", "." and "p1.x" do not.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
    }
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// A result the variable cannot hold stops the program, as a division by zero
// does, instead of storing an infinity or NaN that a motion could take up.
double Checked(std::string const& function, double value) {
    // The value is tested as a double, before callers narrow it to float: 1e39 is finite in double
    // but beyond the float range of about 3.4e38.
    if (!IsStorableNumber(value)) {
        throw std::runtime_error(StringUtils::Format("MathOperator %s gives %g, not a finite number within +-%g",
                                                     StringUtils::Excerpt(function).c_str(), value,
                                                     static_cast<double>(std::numeric_limits<float>::max())));
    }
    return value;
}

// Covers the fields the calculations change one by one: translation, angles and joint values. They
// are floats already, so an overflow shows up here as an infinity, for example a translation of
// 1e38 multiplied by 10.
void CheckPosition(std::string const& function, DataTypes::RobotState const& state) {
    for (int row = 0; row < 3; ++row) {
        Checked(function, static_cast<double>(state.posCartRobot(row, 3)));
    }
    for (float value : {state.a, state.b, state.c}) {
        Checked(function, static_cast<double>(value));
    }
    for (float value : state.posJointSetPoint) {
        Checked(function, static_cast<double>(value));
    }
}

// Also true for numbers such as "2.5", so for a second operand the number test has to come first.
bool HasDot(std::string const& operand) { return operand.find('.') != std::string::npos; }

// Variable name and element of an operand such as p1.x.
std::vector<std::string> SplitElement(std::string const& operand) {
    std::vector<std::string> parts = SplitString(operand, ".");
    // "p1." gives one part and "a.b.c" three, and both are refused. ".p.x" would split into two
    // parts, hence the separate look at the first character; the size test before it keeps front()
    // away from an empty text.
    if (parts.size() != 2 || operand.front() == '.') {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: wrong element access: %s", operand);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    return parts;
}

} // namespace

std::vector<std::string> SplitString(std::string const& text, std::string const& delimiters) {
    std::vector<std::string> parts;
    // Skipping delimiters before each part is what drops empty parts, and a text that is empty or
    // holds only delimiters gives an empty list. For "p1..x" the parts start at 0 and 4.
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::string::size_type const end = text.find_first_of(delimiters, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return parts;
}

CommandMathFunction::CommandMathFunction() { m_Name = "CommandMathFunction"; }

void CommandMathFunction::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        char const* function = element->Attribute("Function");
        char const* first = element->Attribute("FirstOperand");
        char const* second = element->Attribute("SecondOperand");
        // All three attributes are needed for every function, even for "set", whose result does
        // not depend on the old value.
        if (function == nullptr || first == nullptr || second == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandMathFunction, incomplete arguments");
            return;
        }
        // Operation and CalculateVector compare with lower-case names, so "Add" in the XML matches
        // only because of this conversion.
        m_Function = StringUtils::ToLower(function);
        m_FirstOperand = StringUtils::ToLower(first);
        m_SecondOperand = StringUtils::ToLower(second);
        double number = 0.0;
        // Names skip this test and are resolved when the command runs. A number such as "1e39" is
        // refused here already, before the program starts to use it.
        if (WrittenAsNumber(m_SecondOperand) &&
            (std::sscanf(m_SecondOperand.c_str(), "%lf", &number) != 1 || !IsStorableNumber(number))) {
            throw std::invalid_argument(StringUtils::Format("SecondOperand \"%s\" is not a finite number within +-%g",
                                                            StringUtils::Excerpt(second).c_str(),
                                                            static_cast<double>(std::numeric_limits<float>::max())));
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Math %s FirstOp: %s SecondOp: %s", nr,
                                     m_Function, m_FirstOperand, m_SecondOperand);
        m_Valid = true;
    } catch (std::exception const& e) {
        // The operands may already be filled in at this point, so m_Valid is what marks the
        // command as unusable; m_Refusal keeps the reason.
        m_Valid = false;
        m_Refusal = e.what();
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Math command: %s",
                                     std::string(e.what()));
    }
}

// Here a is the current value of the variable to be changed and b the second operand, so the order
// matters for subtract, divide and modulus.
double CommandMathFunction::Operation(double a, double b) const {
    if (m_Function == "add")
        return a + b;
    if (m_Function == "subtract")
        return a - b;
    if (m_Function == "set")
        return b;
    if (m_Function == "multiply")
        return a * b;
    // A zero divisor would give an infinity or NaN that can end up as a
    // motion target: it stops the program instead.
    if (m_Function == "divide") {
        if (b == 0.0)
            throw std::runtime_error(DivisionByZeroText);
        return a / b;
    }
    if (m_Function == "modulus") {
        if (b == 0.0)
            throw std::runtime_error(ModulusByZeroText);
        // The sign follows a: -7 modulus 3 gives -1, not 2.
        return std::fmod(a, b);
    }
    throw std::invalid_argument("Unknown operation in MathOperator!");
}

double CommandMathFunction::CalculateScalar(double a, double b) const { return Operation(a, b); }

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a,
                                                           DataTypes::RobotState const& b) const {
    // Starting from a copy of a keeps every field that the function does not touch, including the
    // rotation part of the matrix for add and subtract.
    DataTypes::RobotState result = a;
    if (m_Function == "add" || m_Function == "subtract") {
        // One loop serves both functions: x of 100 minus x of 30 is computed as 100 + (-1 * 30) =
        // 70.
        float const sign = m_Function == "add" ? 1.0f : -1.0f;
        for (int row = 0; row < 3; ++row)
            result.posCartRobot(row, 3) += sign * b.posCartRobot(row, 3);
        result.a += sign * b.a;
        result.b += sign * b.b;
        result.c += sign * b.c;
        for (int i = 0; i < DataTypes::RobotState::JointCount; ++i)
            result.posJointSetPoint[i] += sign * b.posJointSetPoint[i];
        return result;
    }
    if (m_Function == "set") {
        // The whole matrix is taken together with the angles, so rotation and A, B, C both come
        // from b. Add and subtract change the angles alone, and the matrix rotation then no longer
        // follows from them.
        result.posCartRobot = b.posCartRobot;
        result.a = b.a;
        result.b = b.b;
        result.c = b.c;
        for (int i = 0; i < DataTypes::RobotState::JointCount; ++i)
            result.posJointSetPoint[i] = b.posJointSetPoint[i];
        return result;
    }
    // Separates a known function that does not fit two positions from a name that is not known at
    // all; the scalar overload does the same with the opposite set of functions.
    if (m_Function == "multiply" || m_Function == "divide" || m_Function == "modulus")
        throw std::invalid_argument(InvalidOperationText);
    throw std::invalid_argument(UnknownVectorOperationText);
}

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a, double s) const {
    DataTypes::RobotState result = a;
    // Pointers into result, so the loops below change the copy and leave a as it is.
    float* const angles[3] = {&result.a, &result.b, &result.c};
    if (m_Function == "multiply" || m_Function == "divide") {
        bool const divide = m_Function == "divide";
        float const factor = static_cast<float>(s);
        // Tests the float value, because the translation is divided in float: a divisor of 1e-50
        // is not zero as a double but becomes 0 here and is refused too.
        if (divide && factor == 0.0f)
            throw std::runtime_error(DivisionByZeroText);
        for (int row = 0; row < 3; ++row) {
            float& value = result.posCartRobot(row, 3);
            value = divide ? value / factor : value * factor;
        }
        // Angles and joints are calculated in double with the unrounded s and narrowed only at the
        // end, unlike the translation above.
        auto const apply = [&](float& value) {
            double const v = static_cast<double>(value);
            value = static_cast<float>(divide ? v / s : v * s);
        };
        for (float* angle : angles)
            apply(*angle);
        for (float& joint : result.posJointSetPoint)
            apply(joint);
        return result;
    }
    if (m_Function == "modulus") {
        // The double itself is tested here, since the whole remainder is calculated in double.
        if (s == 0.0)
            throw std::runtime_error(ModulusByZeroText);
        // Applied to each component alone: with 360, an angle of 370 becomes 10, and an x of 370
        // mm becomes 10 mm as well.
        auto const apply = [&](float& value) { value = static_cast<float>(std::fmod(static_cast<double>(value), s)); };
        for (int row = 0; row < 3; ++row)
            apply(result.posCartRobot(row, 3));
        for (float* angle : angles)
            apply(*angle);
        for (float& joint : result.posJointSetPoint)
            apply(joint);
        return result;
    }
    // These functions need a position as second operand; a single number is refused instead of
    // being spread over all components.
    if (m_Function == "add" || m_Function == "subtract" || m_Function == "set")
        throw std::invalid_argument(InvalidOperationText);
    throw std::invalid_argument(UnknownVectorOperationText);
}

double CommandMathFunction::ScalarOperand(std::string const& operand) const {
    double number = 0.0;
    // The order of the tests decides the meaning: "2.5" must be read as a number before its point
    // could be taken for element access. A text that merely starts with a number, such as "3abc",
    // gives 3 and is not looked up as a variable.
    if (ReadNumber(operand, number))
        return number;
    if (m_Memory->GetVariableType(operand) == VariableType::Number)
        return GetVariableNumberValue(operand);
    if (HasDot(operand)) {
        std::vector<std::string> const parts = SplitElement(operand);
        return GetVariablePositionElement(parts[0], parts[1]);
    }
    // A whole position variable ends up here, because it is neither a number nor names one
    // element.
    throw std::invalid_argument("Invalid second operand, must be scalar");
}

int CommandMathFunction::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    // Must come first, since ScalarOperand and the branches below use m_Memory without a test of
    // their own.
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    std::string const& first = m_FirstOperand;
    std::string const& second = m_SecondOperand;

    if (HasDot(first)) {
        // One element of a position variable.
        std::vector<std::string> const parts = SplitElement(first);
        double const u = GetVariablePositionElement(parts[0], parts[1]);
        double const v = Checked(m_Function, Operation(u, ScalarOperand(second)));
        // The narrowing to float comes after Checked, so a value outside the float range has
        // already thrown and is not written.
        SetVariablePositionElement(parts[0], parts[1], static_cast<float>(v));
    } else if (m_Memory->GetVariableType(first) == VariableType::Number) {
        // In double, as the store keeps numbers.
        double const u = GetVariableNumberValue(first);
        double const v = Checked(m_Function, Operation(u, ScalarOperand(second)));
        m_Memory->SetVariable(MemoryPosition(first, v, false), StoreContentType::Number, true);
    } else {
        // A whole position variable, with a number or another position.
        DataTypes::RobotState result;
        double s = 0.0;
        // Selects the overload by the second operand: "2", a number variable or "p2.x" scales the
        // position, while a plain position name such as "p2" combines two positions.
        if (ReadNumber(second, s) || m_Memory->GetVariableType(second) == VariableType::Number || HasDot(second)) {
            s = ScalarOperand(second);
            result = CalculateVector(m_Memory->GetVariable(first).position, s);
        } else {
            // Both are local copies, so the same variable may stand on both sides: p1 add p1 turns
            // an x of 10 into 20.
            MemoryPosition const target = m_Memory->GetVariable(first);
            MemoryPosition const operand = m_Memory->GetVariable(second);
            result = CalculateVector(target.position, operand.position);
        }
        // Has to stay before SetVariable, otherwise a position with one overflowing component
        // would be stored before the error stops the command.
        CheckPosition(m_Function, result);
        m_Memory->SetVariable(MemoryPosition(first, result, false), StoreContentType::JointsAndCartesian, true);
    }
    // There is no branching: slot 0 follows every successful calculation, and failures leave by
    // exception.
    return m_Successor[0];
}

std::string CommandMathFunction::ToString() const {
    char text[1024];
    // snprintf cuts long operand texts to the buffer and still terminates them, so only the
    // description is shortened.
    std::snprintf(text, sizeof(text), "Command Math %s FirstOp: %s SecondOp: %s - Pre: %d - Succ: %d %d %d",
                  m_Function.c_str(), m_FirstOperand.c_str(), m_SecondOperand.c_str(), m_Predecessor, m_Successor[0],
                  m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
