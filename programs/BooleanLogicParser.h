#pragma once
// The condition language of robot programs: the conditions of If blocks,
// conditional loops and waits and the abort conditions of motions. A
// condition combines "true" and "false", numbers, number variables, elements
// of position variables ("p.x", "p.a1", "p.e2"), digital inputs ("din1" to
// "din64") and global signals ("gsig1" to "gsig100") with the comparators
// =, >, <, >=, <=, the operators and, or, not (also &&, ||, !) and
// parentheses. Text is case-insensitive.
//
// A command sets the expression once and asks for the current result; each
// evaluation reads the variables and the robot state afresh. Every failure
// is an exception with a message: syntax errors from SetExpression
// (std::invalid_argument), evaluation errors from GetCurrentResult
// (std::invalid_argument, std::runtime_error for input and signal numbers
// and a missing store). A condition must be read completely: leftover
// values, a single '&' or '|' and words that are only partly numbers are
// syntax errors.
//
// Comparisons are solved before the operators; and/or have equal precedence
// and fold from left to right; a "not" in operand position takes the rest of
// its parenthesis level ('a or not b and c' is a or ((not b) and c)). Both
// operands are always evaluated.
//
// One front end is used by one thread at a time and holds no lock.

#include "foundation/RobotState.h"

#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Programs {
class ProgramMemory;
class MemoryPosition;
} // namespace Tarvik::Programs

namespace Tarvik::BooleanLogicParser {

enum TokenTypes : int {
    UNDEFINED = 0,
    TRUE = 1,
    FALSE = 2,
    NEGATION = 3,
    AND = 4,
    OR = 5,
    OpenParenthesis = 6,
    ClosedParenthesis = 7,
    NUMBER = 8,
    VARIABLE = 9,
    Equal = 10,
    Bigger = 11,
    Smaller = 12,
    BiggerEqual = 13,
    SmallerEqual = 14,
};

bool IsOperatorToken(TokenTypes type);
bool IsComparaterToken(TokenTypes type);
bool IsBooleanValueToken(TokenTypes type);

class Token {
public:
    Token() = default;
    explicit Token(TokenTypes type_) : type(type_) {}

    // "Token NUMBER   Value: 5.0" and the like, for debug output.
    std::string toString() const;

    TokenTypes type{UNDEFINED};
    std::string name{"na"}; // of a VARIABLE: the word as written, lower case
    float value{0.0f};      // of a NUMBER
};

class Parser {
public:
    // Tokenizes and checks the order of the tokens; returns the token count.
    // After a syntax error the expression is empty and Evaluate throws that
    // error again.
    int SetExpression(std::string const& text);
    bool Evaluate(Programs::ProgramMemory* memory_, DataTypes::RobotState const& state);

    int Tokenize();
    Token ParseKeyword(std::istringstream& stream);
    void EvaluateVariables(Programs::ProgramMemory* memory_, DataTypes::RobotState const& state);
    void EvaluateComparisons();
    bool Parse();
    bool ParseBoolean();

    bool GetVariableFromProgramMemory(std::string const& name, Programs::MemoryPosition* out) const;
    float GetVariableNumberValue(std::string const& name) const;
    float GetVariablePositionElement(std::string const& name, std::string const& element) const;

    static void PrintTokenVector(std::vector<Token> const& tokenVector);
    static void PrintTokenList(std::list<Token> const& tokenList);

    static bool IsLetter(char c);
    static bool IsDigit(char c);
    static bool IsDigitOrLetter(char c);
    static bool IsNumber(std::string const& text);
    static std::string ToLowerCase(std::string const& text);

    std::vector<Token> const& Tokens() const { return tokens; }

private:
    void CheckOrder() const;
    void CheckParentheses() const;
    bool SolvedEmpty() const { return solvedFront >= solved.size(); }
    Token const& SolvedFront() const { return solved[solvedFront]; }
    void PopSolved() { ++solvedFront; }
    void ClearSolved() {
        solved.clear();
        solvedFront = 0;
    }

    int depth{0}; // nesting of Parse, informational
    std::string expression;
    std::vector<Token> tokens;
    // Both keep their capacity from one evaluation to the next; `solved` is
    // read from its front at `solvedFront`.
    std::vector<Token> resolved;
    std::vector<Token> solved;
    std::size_t solvedFront{0};
    Programs::ProgramMemory* memory{nullptr};
    std::string syntaxError; // of the last SetExpression; evaluating then repeats it
};

class BooleanLogicParserFrontend {
public:
    BooleanLogicParserFrontend() = default;

    // Returns the number of tokens; throws the syntax errors.
    int SetExpression(std::string const& text);
    // Evaluates the expression against the store and the state's digital
    // inputs and global signals; throws the evaluation errors.
    bool GetCurrentResult(Programs::ProgramMemory* memory, DataTypes::RobotState* state);

    std::string const& GetExpression() const { return expression; }

private:
    std::string expression;
    Parser parser;
};

} // namespace Tarvik::BooleanLogicParser
