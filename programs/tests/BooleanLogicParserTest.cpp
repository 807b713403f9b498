/*
 * Runs conditions through the parser front end against a fixed variable store and robot state, and
 * checks the result or the exact error text. A condition passes through two steps: SetExpression
 * splits and checks the text, then GetCurrentResult evaluates it with the store and state it is
 * given, and either step may throw. A table covers the grammar one condition per row, with the
 * step at which a bad one fails. The remaining tests cover what a single row can't show: the
 * tokens, repeated evaluation, log lines, a null store and the nesting limit.
 */
#include "programs/BooleanLogicParser.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "programs/ProgramMemory.h"

#include <gtest/gtest.h>

#include <optional>

namespace Tarvik::BooleanLogicParser {
namespace {

using Logging::LogLevel;
using Programs::MemoryPosition;
using Programs::StoreContentType;

// A store with a few numbers and one position, and a robot state with some
// inputs and signals set.
class ConditionTest : public ::testing::Test {
protected:
    // The table relies on these exact values. Numbers in conditions count from 1 and the arrays
    // from 0: digitalInputs[6] is din7, globalSignals[99] is gsig100, joint 5 is p.a6 and joint 7
    // is p.e2. Column 3 of the matrix holds the position, so p.x is 150 and p.z is -20, while p.y
    // was not set and is expected to be 0.
    ConditionTest() {
        memory.SetVariableSingle("x", 1.0, true, false);
        memory.SetVariableSingle("y", 1.5, true, false);
        memory.SetVariableSingle("z", 3.0, true, false);
        memory.SetVariableSingle("m", -5.0, true, false);
        DataTypes::RobotState pose;
        pose.posCartRobot(0, 3) = 150.0f;
        pose.posCartRobot(2, 3) = -20.0f;
        pose.a = 30.0f;
        pose.c = -90.0f;
        pose.posJointSetPoint[0] = 10.0f;
        pose.posJointSetPoint[5] = 60.0f;
        pose.posJointSetPoint[7] = -5.0f;
        memory.SetVariablePos("P", pose, true, StoreContentType::JointsAndCartesian, false);
        state.digitalInputs[0] = true;
        state.digitalInputs[6] = true;
        state.digitalInputs[63] = true;
        state.globalSignals[0] = true;
        state.globalSignals[99] = true;
    }

    Programs::ProgramMemory memory;
    DataTypes::RobotState state;
    Tarvik::Test::LogCapture logs;
};

// The failures are told apart by the call that throws: SetFails by SetExpression, EvaluationFails
// by GetCurrentResult after SetExpression has accepted the text.
enum class Outcome { True, False, SetFails, EvaluationFails };

// `error` is read only for the two failing outcomes, so rows with a result carry nullptr.
struct Case {
    char const* condition;
    Outcome outcome;
    char const* error; // the exception's text when it fails
};

// GoogleTest prints the parameter with this when a row fails; the quotes make blanks at the ends
// visible.
std::ostream& operator<<(std::ostream& out, Case const& c) { return out << "'" << c.condition << "'"; }

constexpr Outcome T = Outcome::True;
constexpr Outcome F = Outcome::False;
constexpr Outcome Set = Outcome::SetFails;
constexpr Outcome Eval = Outcome::EvaluationFails;

// Compared character by character with what(), so a changed mark or blank in the parser's messages
// fails the rows that use them.
char const* const kSyntax = "BooleanParser: Syntax Error!";
char const* const kNotSolved = "BooleanParser: Invalid Condition, Comparison not solved!";
char const* const kEmpty = "BooleanLogicParser: empty expression!";

// Some rows pin down less obvious rules. A minus inside a name belongs to it, so "x-5" is one
// variable. Both sides of an operator are evaluated, so "true or nosuchvar = 1" fails although its
// left side is true. In "1 < x < 3" the first comparison leaves a truth value, which the second
// can't compare. An input number too large for an int is capped at 2147483647 and then refused by
// the range check. "dinx" has no number and is looked up as a variable.
Case const kCases[] = {
    // literals, operators and their folding
    {"true", T, nullptr},
    {"FALSE", F, nullptr},
    {"!!true", T, nullptr},
    {"not not not true", F, nullptr},
    {"true && false", F, nullptr},
    {"false || true", T, nullptr},
    {"true or true and false", F, nullptr},     // (true or true) and false
    {"true or not true and false", T, nullptr}, // true or ((not true) and false)
    {"not true and false or true", T, nullptr}, // ((not true) and false) or true
    {"false and (false or true)", F, nullptr},
    {"(true)", T, nullptr},
    // comparisons are solved first
    {"X>=1 AND y<2", T, nullptr},
    {"x = 1 and y > 2 or z < 4", T, nullptr},
    {"not x = 1", F, nullptr},
    {"x = 1.0 and x <= 1. and x < 1.01", T, nullptr},
    {"m = -5", T, nullptr},
    {"x\t=\t1", T, nullptr},
    {"(x = 1) and (p.z = -20)", T, nullptr},
    {"1 > 2", F, nullptr},
    {"#parts-good = 0 and #path_index = -1", T, nullptr},
    // position elements
    {"p.x > 100", T, nullptr},
    {"P.A = 30 and p.c = -90 and p.y = 0", T, nullptr},
    {"p.a1 = 10 and p.A6 = 60 and p.e2 = -5 and p.e3 = 0", T, nullptr},
    {"p.q > 1", Eval, "GetFromMemory: wrong element access"},
    {"p.a7 > 1", Eval, "GetFromMemory: wrong element access"},
    {"p.e0 > 1", Eval, "GetFromMemory: wrong element access"},
    {"x.x > 1", Eval, "GetFromMemory: wrong var type"},
    {"p > 1", Eval, "GetFromMemory: wrong var type"},
    // inputs and signals
    {"din1", T, nullptr},
    {"din2", F, nullptr},
    {"din007 and din64", T, nullptr},
    {"gsig1 and gsig100 and not gsig2", T, nullptr},
    {"din65", Eval, "invalid DIn number in condition (65 > 64)"},
    {"din0", Eval, "invalid DIn number in condition (0 > 64)"},
    {"din99999999999999", Eval, "invalid DIn number in condition (2147483647 > 64)"},
    {"gsig101", Eval, "invalid GSig number in condition (101 > 100)"},
    {"gsig0", Eval, "invalid GSig number in condition (0 > 100)"},
    {"dinx = 1", Eval, "BooleanParser: Could not find variable \"dinx\"!"},
    {"gsig = 1", Eval, "BooleanParser: Could not find variable \"gsig\"!"},
    // names
    {"x-5 > 0", Eval, "BooleanParser: Could not find variable \"x-5\"!"},
    {"1e5 > 1", Eval, "BooleanParser: Could not find variable \"1e5\"!"},
    {"true or nosuchvar = 1", Eval, "BooleanParser: Could not find variable \"nosuchvar\"!"},
    // unsolved comparisons
    {"1 < x < 3", Eval, kNotSolved},
    {"gsig1 = true", Eval, kNotSolved},
    {"x", Eval, kNotSolved},
    {"x =", Eval, kNotSolved},
    // order and parentheses
    {"x = (1)", Set, kSyntax},
    {"true (false)", Set, kSyntax},
    {"and true", Set, kSyntax},
    {"true and or false", Set, kSyntax},
    {"x = = 1", Set, kSyntax},
    {"(and true)", Set, kSyntax},
    {")(", Set, kSyntax},
    {"true)", Set, "BooleanParser: Missing (!"},
    {"((true)", Set, "BooleanParser: Missing )!"},
    {"true and", Eval, "BooleanParser: Missing expression after operand!"},
    {"()", Eval, "BooleanParser: Unexpected closing parenthesis!"},
    {"", Eval, kEmpty},
    {"not", Eval, kEmpty},
    // a condition must be read completely
    {"true false", Set, kSyntax},
    {"x = 1 y = 2", Set, kSyntax},
    {"(true false)", Set, kSyntax},
    {"true not false", Set, kSyntax},
    {"(true) false", Set, kSyntax},
    {"true & false", Set, kSyntax},
    {"true | false", Set, kSyntax},
    {"x = .5", Set, kSyntax},
    {"x = 5-3", Set, kSyntax},
    {"x = 1.2.3", Set, kSyntax},
    {"x = -", Set, kSyntax},
};

// Takes WithParamInterface because ConditionTest already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class ConditionTable : public ConditionTest, public ::testing::WithParamInterface<Case> {};

// Each outcome has its own path: a refused text is tried twice, a failing evaluation once, and the
// rest compare the result.
TEST_P(ConditionTable, EvaluatesOrFailsWithItsMessage) {
    Case const& c = GetParam();
    BooleanLogicParserFrontend condition;
    if (c.outcome == Outcome::SetFails) {
        try {
            condition.SetExpression(c.condition);
            // FAIL returns from the test body, so reaching it can't run on into the checks below.
            FAIL() << "accepted";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 0); // syntax errors are the caller's to report
        // Evaluating the refused expression anyway never evaluates a part of it.
        try {
            // The front end has to remember the refusal: this call must throw the same message as
            // SetExpression, not evaluate the tokens read before the error.
            condition.GetCurrentResult(&memory, &state);
            FAIL() << "evaluated after a syntax error";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    ASSERT_NO_THROW(condition.SetExpression(c.condition));
    if (c.outcome == Outcome::EvaluationFails) {
        try {
            condition.GetCurrentResult(&memory, &state);
            FAIL() << "evaluated";
        } catch (std::exception const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    EXPECT_EQ(condition.GetCurrentResult(&memory, &state), c.outcome == Outcome::True);
}

// Makes one test per row, numbered by its position, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Conditions, ConditionTable, ::testing::ValuesIn(kCases));

// Splitting needs no store, so the unknown Pos1 does no harm. The seven tokens are x, >=, 10, and,
// pos1.x, < and 2: operators need no blanks around them, and a position with its element stays one
// VARIABLE.
TEST_F(ConditionTest, TokensOfAConditionInLowerCase) {
    Parser parser;
    EXPECT_EQ(parser.SetExpression("X>=10 AND Pos1.X<2"), 7);
    std::vector<TokenTypes> types;
    for (Token const& token : parser.Tokens()) {
        types.push_back(token.type);
    }
    EXPECT_EQ(types, (std::vector<TokenTypes>{VARIABLE, BiggerEqual, NUMBER, AND, VARIABLE, Smaller, NUMBER}));
    EXPECT_EQ(parser.Tokens()[4].name, "pos1.x");
    EXPECT_FLOAT_EQ(parser.Tokens()[2].value, 10.0f);
    EXPECT_EQ(parser.Tokens()[2].toString(), "Token NUMBER   Value: 10.0");
    EXPECT_EQ(parser.Tokens()[0].toString(), "Token VARIABLE   Name: x");
    EXPECT_EQ(parser.Tokens()[3].toString(), "Token AND   ");
}

TEST_F(ConditionTest, EachEvaluationReadsTheVariablesAndInputsAfresh) {
    BooleanLogicParserFrontend condition;
    condition.SetExpression("x > 2 or din5");
    EXPECT_EQ(condition.GetExpression(), "x > 2 or din5");
    // x is 1 and din5 is off, so both sides are false. Next x = 2.5 makes the left side true, and
    // then x = 0 with digitalInputs[4] set leaves only the right side true.
    EXPECT_FALSE(condition.GetCurrentResult(&memory, &state));
    memory.SetVariableSingle("x", 2.5, false, false);
    EXPECT_TRUE(condition.GetCurrentResult(&memory, &state));
    memory.SetVariableSingle("x", 0.0, false, false);
    state.digitalInputs[4] = true;
    EXPECT_TRUE(condition.GetCurrentResult(&memory, &state));

    // A failed evaluation leaves the front end usable.
    memory.SetVariable(MemoryPosition("x", DataTypes::RobotState(), false), StoreContentType::JointsAndCartesian, true);
    // din5 is still on here, yet the evaluation throws because x now holds a position: a true
    // right side doesn't hide an error on the left.
    EXPECT_THROW(condition.GetCurrentResult(&memory, &state), std::invalid_argument);
    memory.SetVariable(MemoryPosition("x", 3.0, false), StoreContentType::Number, true);
    EXPECT_TRUE(condition.GetCurrentResult(&memory, &state));
    condition.SetExpression("false");
    EXPECT_FALSE(condition.GetCurrentResult(&memory, &state));
}

// The logged line is checked apart from the exception because the two can differ: "p = 1" throws
// "GetFromMemory: wrong var type" but logs which variable is not a number.
TEST_F(ConditionTest, EvaluationErrorsAreLogged) {
    struct Logged {
        char const* condition;
        char const* line;
    };
    Logged const cases[] = {
        {"nosuch = 1", "BooleanParser: Could not find variable \"nosuch\"!"},
        {"p = 1", "Memory: Variable p is not a number variable!"},
        {"x.y = 1", "Memory: Variable x is not a position variable!"},
        {"p.w = 1", "Memory: wrong element access: w"},
        {"1 < x < 3", "ERROR: BooleanParser - Invalid Condition, Comparison not solved!"},
        {"din70", "invalid DIn number in condition (70 > 64)"},
    };
    for (Logged const& c : cases) {
        SCOPED_TRACE(c.condition);
        // Without this, a line logged by an earlier case could satisfy the check of a later one.
        logs.Clear();
        BooleanLogicParserFrontend condition;
        condition.SetExpression(c.condition);
        EXPECT_ANY_THROW(condition.GetCurrentResult(&memory, &state));
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.line));
    }
}

// The store may be null as long as no variable is read: "din1 and true" needs only the robot
// state. The exception text has no exclamation mark, the logged line has one.
TEST_F(ConditionTest, AMissingStoreFailsOnlyWhenAVariableIsNeeded) {
    BooleanLogicParserFrontend condition;
    condition.SetExpression("din1 and true");
    EXPECT_TRUE(condition.GetCurrentResult(nullptr, &state));
    condition.SetExpression("x = 1");
    try {
        condition.GetCurrentResult(nullptr, &state);
        FAIL() << "evaluated";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "BooleanParser: Memory not initialized");
    }
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BooleanParser: Memory not initialized!"));
}

// Depth 200 must still work and 20000 must throw; the limit itself lies somewhere between and is
// not fixed here. SetExpression accepts even the deep text, so the refusal comes from the
// evaluation.
TEST_F(ConditionTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
    auto nested = [](int depth) { return std::string(depth, '(') + "true" + std::string(depth, ')'); };
    BooleanLogicParserFrontend condition;
    condition.SetExpression(nested(200));
    EXPECT_TRUE(condition.GetCurrentResult(&memory, &state));
    condition.SetExpression(nested(20000));
    EXPECT_THROW(condition.GetCurrentResult(&memory, &state), std::invalid_argument);

    // A chain without any parentheses, so a limit that counted only those would not be enough. It
    // has 1 + 3 * 20000 = 60001 tokens, and each "not" opens a further level.
    std::string chain = "true";
    for (int i = 0; i < 20000; ++i) {
        chain += " and not true";
    }
    condition.SetExpression(chain);
    EXPECT_THROW(condition.GetCurrentResult(&memory, &state), std::invalid_argument);
}

} // namespace
} // namespace Tarvik::BooleanLogicParser
