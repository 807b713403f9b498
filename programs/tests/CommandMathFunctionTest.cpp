/*
 * Exercises SplitString and the arithmetic command CommandMathFunction, both its XML reading and
 * its effect on a real ProgramMemory. A command reads its two operands from the store when
 * evaluated, writes the result back into the first one and returns its successor. Since results
 * stay in the store, tests that loop over cases put the operands back before each run. Failures
 * are expected as exceptions whose kind and text are both checked, with the store left as it was.
 */
#include "programs/commands/CommandMathFunction.h"

#include "programs/ProgramMemory.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// The second argument is a set of separator characters and not one separator string. Empty parts
// vanish, so "p1." and "p1" split alike, and callers that care about a trailing dot cannot tell it
// from the parts.
TEST(SplitString, DropsEmptyPartsAndRunsOfSeparators) {
    struct Case {
        char const* text;
        std::vector<std::string> parts;
    } const cases[] = {
        {"p1.x", {"p1", "x"}},      {"p1..x", {"p1", "x"}}, {".x", {"x"}}, {"p1.", {"p1"}}, {".", {}}, {"", {}},
        {"a.b.c", {"a", "b", "c"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(SplitString(c.text, "."), c.parts) << c.text;
    // Space and comma each separate on their own; the double comma and the trailing space add no
    // empty parts.
    EXPECT_EQ(SplitString("a b,,c ", " ,"), (std::vector<std::string>{"a", "b", "c"}));
}

// Builds a position in which the joints can be told apart: with jointBase 10 the set-points are
// 10, 20 and so on up to 90. The measured joints are all -jointBase, so mixing them up with the
// set-points would show.
DataTypes::RobotState Position(float x, float y, float z, float a, float b, float c, float jointBase) {
    DataTypes::RobotState state;
    state.posCartRobot(0, 3) = x;
    state.posCartRobot(1, 3) = y;
    state.posCartRobot(2, 3) = z;
    state.SetABC(a, b, c);
    for (int i = 0; i < 9; ++i) {
        state.posJointSetPoint[i] = jointBase * static_cast<float>(i + 1);
        state.posJointCurrent[i] = -jointBase;
    }
    return state;
}

// A real store with numbers n = 5, m = 2, info = 3 and positions p1, p2.
class MathOperator : public ::testing::Test {
protected:
    // Runs after all members are initialized, so p1, p2 and store are ready although they are
    // declared further down.
    MathOperator() {
        store.SetVariable(MemoryPosition("n", 5.0, false), StoreContentType::Number, true);
        store.SetVariable(MemoryPosition("m", 2.0, false), StoreContentType::Number, true);
        store.SetVariable(MemoryPosition("info", 3.0, false), StoreContentType::Number, true);
        store.SetVariable(MemoryPosition("p1", p1, false), StoreContentType::JointsAndCartesian, true);
        store.SetVariable(MemoryPosition("p2", p2, false), StoreContentType::JointsAndCartesian, true);
    }

    // Builds a command that is ready to be evaluated. The XML document dies on return, so the
    // command may not depend on it afterwards. Operands that name missing variables still count as
    // valid here, which lets the failure tests use this helper as well.
    std::shared_ptr<CommandMathFunction> Make(std::string const& function, std::string const& first,
                                              std::string const& second) {
        std::string const xml = "<MathOperator Nr=\"6\" Function=\"" + function + "\" FirstOperand=\"" + first +
                                "\" SecondOperand=\"" + second + "\"/>";
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        auto command = std::make_shared<CommandMathFunction>();
        command->ReadXML(doc.RootElement(), true);
        EXPECT_TRUE(command->m_Valid);
        command->m_Memory = &store;
        // EvaluateLogic returns this value once the result is stored; Run checks for it.
        command->m_Successor[0] = 9;
        return command;
    }

    // Expects the command to finish in a single evaluation. The cycle state is a fresh one, so
    // operands can come only from the store or from the XML.
    void Run(std::string const& function, std::string const& first, std::string const& second) {
        DataTypes::RobotState cycle;
        EXPECT_EQ(Make(function, first, second)->EvaluateLogic(10, &cycle), 9);
    }

    DataTypes::RobotState Stored(std::string const& name) const { return store.GetVariable(name).position; }

    // Constant references for the expected results. Commands change the variable "p1" in the store
    // and not this member.
    DataTypes::RobotState const p1 = Position(1, 2, 3, 10, 20, 30, 1);
    DataTypes::RobotState const p2 = Position(10, 20, 30, 1, 2, 3, 10);
    ProgramMemory store;
};

TEST_F(MathOperator, NumberTargets) {
    struct Case {
        char const* function;
        double initial;
        char const* second;
        // The remainder takes the sign of the first operand: 7 by -3 gives 1 and -7 by 3 gives -1.
        // A leading number counts, so "3abc" multiplies by 3. ".5" is a number and not an element
        // access, and "INFO" is the variable holding 3, although it starts like a spelled
        // infinity.
        double expected;
    } const cases[] = {
        {"add", 5, "2.5", 7.5},  {"subtract", 5, "m", 3}, {"set", 5, "p1.z", 3},      {"multiply", 5, "3abc", 15},
        {"divide", 5, "m", 2.5}, {"modulus", 7, "-3", 1}, {"modulus", -7, "3", -1},   {"ADD", 5, "INFO", 8},
        {"add", 5, "p2.A1", 15}, {"Set", 5, "p2.e3", 90}, {"subtract", 5, ".5", 4.5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.second);
        // The previous case left its result in n, so the starting value is set again.
        store.SetVariableSingle("n", c.initial, false, false);
        // The target is written "N" while the store knows "n": operands are matched without regard
        // to case.
        Run(c.function, "N", c.second);
        MemoryPosition const n = store.GetVariable("n");
        // Setting a number from an element such as p1.z must not turn the variable into a
        // position.
        EXPECT_EQ(n.type, VariableType::Number);
        EXPECT_DOUBLE_EQ(n.value, c.expected);
    }
}

TEST_F(MathOperator, ElementTargetsChangeOnlyThatElement) {
    // x of p1 is 1 and y of p2 is 20, which gives 21. The three steps of this test build on each
    // other, and expected is carried along with them.
    Run("add", "p1.x", "p2.y");
    DataTypes::RobotState expected = p1;
    expected.posCartRobot(0, 3) = 21.0f;
    EXPECT_TRUE(Stored("p1") == expected);

    // A stored angle changes alone: the rotation of the matrix stays.
    Run("set", "p1.A", "45");
    expected.a = 45.0f;
    EXPECT_TRUE(Stored("p1") == expected);

    // e3 is the last joint, index 8. It starts at 9, and n is 5, so 45 is stored.
    Run("multiply", "p1.e3", "n");
    expected.posJointSetPoint[8] = 45.0f;
    EXPECT_TRUE(Stored("p1") == expected);
}

TEST_F(MathOperator, PositionTargets) {
    // Scaling touches the translation column, the three angles and the joint set-points. The
    // rotation part of the matrix and the measured joints stay those of p1.
    auto const scaled = [&](float factor) {
        DataTypes::RobotState s = p1;
        for (int row = 0; row < 3; ++row)
            s.posCartRobot(row, 3) *= factor;
        s.a *= factor;
        s.b *= factor;
        s.c *= factor;
        for (float& joint : s.posJointSetPoint)
            joint *= factor;
        return s;
    };
    DataTypes::RobotState sum = p1;
    DataTypes::RobotState difference = p1;
    for (int row = 0; row < 3; ++row) {
        sum.posCartRobot(row, 3) += p2.posCartRobot(row, 3);
        difference.posCartRobot(row, 3) -= p2.posCartRobot(row, 3);
    }
    sum.a += p2.a, sum.b += p2.b, sum.c += p2.c;
    difference.a -= p2.a, difference.b -= p2.b, difference.c -= p2.c;
    // Measured joints are left out on purpose; sum and difference keep those of p1.
    for (int i = 0; i < 9; ++i) {
        sum.posJointSetPoint[i] += p2.posJointSetPoint[i];
        difference.posJointSetPoint[i] -= p2.posJointSetPoint[i];
    }
    // "set" takes pose, angles and joints; the rest stays p1's.
    DataTypes::RobotState copied = p1;
    // Here the whole matrix is taken, rotation included, unlike in the arithmetic operations,
    // which change its translation only.
    copied.posCartRobot = p2.posCartRobot;
    copied.a = p2.a, copied.b = p2.b, copied.c = p2.c;
    std::copy(std::begin(p2.posJointSetPoint), std::end(p2.posJointSetPoint), std::begin(copied.posJointSetPoint));
    // Remainders of (1, 2, 3), (10, 20, 30) and joints 1 to 9 by 4.
    DataTypes::RobotState remainder = p1;
    remainder.posCartRobot(0, 3) = 1, remainder.posCartRobot(1, 3) = 2, remainder.posCartRobot(2, 3) = 3;
    // Angles 10, 20 and 30 leave 2, 0 and 2 when divided by 4.
    remainder.a = 2, remainder.b = 0, remainder.c = 2;
    float const joints[9] = {1, 2, 3, 0, 1, 2, 3, 0, 1};
    std::copy(std::begin(joints), std::end(joints), std::begin(remainder.posJointSetPoint));

    // Multiply, divide and modulus take a number as second operand, which may also be an element
    // such as p2.x with its value 10. Add, subtract and set take a whole position.
    struct Case {
        char const* function;
        char const* second;
        DataTypes::RobotState expected;
    } const cases[] = {
        {"multiply", "2", scaled(2.0f)},     {"divide", "m", scaled(0.5f)},
        {"multiply", "p2.x", scaled(10.0f)}, {"add", "p2", sum},
        {"subtract", "P2", difference},      {"set", "p2", copied},
        {"modulus", "4", remainder},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.second);
        // Every case starts from the untouched p1, because the last one has overwritten it.
        store.SetVariable(MemoryPosition("p1", p1, false), StoreContentType::JointsAndCartesian, true);
        Run(c.function, "p1", c.second);
        EXPECT_TRUE(Stored("p1") == c.expected);
    }
}

// What went wrong, as the interpreter would see it.
std::string Failure(std::function<void()> const& run) {
    // Handlers are tried in order, and the prefix records which one matched, since the text alone
    // would not tell the exception kinds apart. Other exception types pass through and fail the
    // test.
    try {
        run();
    } catch (ProgramMemory::VariableNotDefined const& e) {
        return std::string("not defined: ") + e.what();
    } catch (std::invalid_argument const& e) {
        return std::string("invalid: ") + e.what();
    } catch (std::runtime_error const& e) {
        return std::string("runtime: ") + e.what();
    }
    return "no exception";
}

TEST_F(MathOperator, FailuresStopTheProgramAndWriteNothing) {
    struct Case {
        char const* function;
        char const* first;
        char const* second;
        // A missing variable is reported in two ways: "not defined" when the whole variable is
        // named, and "invalid" when one of its elements is, as with p9.x. An unknown function also
        // has two texts, with an exclamation mark for number targets and without for positions.
        std::string failure;
    } const cases[] = {
        // A zero divisor would turn a variable, and then a motion target,
        // into infinity or NaN.
        {"divide", "n", "0", "runtime: Division by zero in MathOperator"},
        // 1e-50 is not 0 in double: the quotient is beyond what a variable holds.
        {"divide", "n", "1e-50", "runtime: MathOperator divide gives 5e+50, not a finite number within +-3.40282e+38"},
        {"multiply", "n", "1e38",
         "runtime: MathOperator multiply gives 5e+38, not a finite number within +-3.40282e+38"},
        // A of p1 is 10: 1e39 is beyond a float.
        {"multiply", "p1", "1e38",
         "runtime: MathOperator multiply gives inf, not a finite number within +-3.40282e+38"},
        {"divide", "p1.x", "p2.b", "no exception"},
        {"divide", "p1", "0", "runtime: Division by zero in MathOperator"},
        {"modulus", "n", "0.0", "runtime: Modulus by zero in MathOperator"},
        {"modulus", "p1", "0", "runtime: Modulus by zero in MathOperator"},
        {"add", "n", "p1", "invalid: Invalid second operand, must be scalar"},
        {"add", "n", "nothing", "invalid: Invalid second operand, must be scalar"},
        // Words that only spell infinity or NaN are not numbers.
        {"add", "n", "inf", "invalid: Invalid second operand, must be scalar"},
        {"add", "n", "nan", "invalid: Invalid second operand, must be scalar"},
        {"add", "p1", "2", "invalid: Invalid operation in MathOperator"},
        {"multiply", "p1", "p2", "invalid: Invalid operation in MathOperator"},
        {"pow", "p1", "p2", "invalid: Unknown operation in MathOperator"},
        {"pow", "p1", "2", "invalid: Unknown operation in MathOperator"},
        {"pow", "n", "2", "invalid: Unknown operation in MathOperator!"},
        {"add", "missing", "2", "not defined: Variable name \"missing\" not defined!"},
        {"add", "p1", "missing", "not defined: Variable name \"missing\" not defined!"},
        {"add", "n", "p9.x", "invalid: Command: Could not find variable \"p9\"!"},
        {"add", "p9.x", "1", "invalid: Command: Could not find variable \"p9\"!"},
        {"add", "n.x", "1", "invalid: GetFromMemory: wrong variable type"},
        {"add", "n", "m.x", "invalid: GetFromMemory: wrong variable type"},
        {"add", "p1.q", "1", "invalid: GetFromMemory: wrong element access"},
        {"add", "p1.a7", "1", "invalid: GetFromMemory: wrong element access"},
        {"add", ".x", "1", "invalid: GetFromMemory: wrong element access"},
        {"add", "p1.", "1", "invalid: GetFromMemory: wrong element access"},
        {"add", ".", "1", "invalid: GetFromMemory: wrong element access"},
        {"add", "n", "p1.", "invalid: GetFromMemory: wrong element access"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.first + " " + c.second);
        // One case, p1.x divided by p2.b, succeeds and changes p1 (1 / 2 = 0.5), so both targets
        // are restored each time round.
        store.SetVariable(MemoryPosition("p1", p1, false), StoreContentType::JointsAndCartesian, true);
        store.SetVariableSingle("n", 5.0, false, false);
        auto command = Make(c.function, c.first, c.second);
        // Taken after the command is made and before it runs, so whatever differs later was caused
        // by the evaluation.
        std::vector<std::string> const names = store.GetVariableNames();
        std::vector<MemoryPosition> before;
        for (auto const& name : names)
            before.push_back(store.GetVariable(name));

        DataTypes::RobotState cycle;
        EXPECT_EQ(Failure([&] { command->EvaluateLogic(10, &cycle); }), c.failure);

        // The succeeding case is meant to write, so comparing it with the old contents makes no
        // sense.
        if (c.failure == "no exception")
            continue;
        // Catches a variable created by a failing command. It is an ASSERT because the loop below
        // relies on the names being the same.
        ASSERT_EQ(store.GetVariableNames(), names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(store.GetVariable(names[i]) == before[i]) << names[i];
            // Compared separately, so that the check does not depend on what equality of
            // MemoryPosition covers.
            EXPECT_TRUE(store.GetVariable(names[i]).position == before[i].position) << names[i];
        }
    }
}

// Number variables are computed and stored in double.
TEST_F(MathOperator, NumbersAreComputedInDouble) {
    // 16777216 is 2 to the power of 24. A float cannot represent the next integer, so arithmetic
    // in float would return the same number again.
    store.SetVariableSingle("n", 16777216.0, false, false);
    Run("add", "n", "1");
    EXPECT_EQ(store.GetVariable("n").value, 16777217.0);
    store.SetVariableSingle("n", 0.1, false, false);
    Run("multiply", "n", "3");
    // Exact equality is intended: the same double operation is done here and in the command, so
    // both round alike.
    EXPECT_EQ(store.GetVariable("n").value, 0.1 * 3);
    store.SetVariableSingle("m", 1e-20, false, false);
    Run("add", "n", "m");
    // 1e-20 lies far below the spacing of doubles near 0.3, about 5.6e-17, so the sum rounds back
    // to 0.1 * 3.
    EXPECT_EQ(store.GetVariable("n").value, 0.1 * 3 + 1e-20);
}

// A second operand written as a number must be one a variable can hold.
TEST(MathOperatorReading, SecondOperandsWrittenAsNumbersMustBeFinite) {
    Tarvik::Test::LogCapture logs;
    struct Case {
        char const* second;
        // The limit is the largest float, so 3.4e38 just passes and 1e40 does not; 1e400 is too
        // large even for a double. "nan" and "inf" are accepted at this stage because they are
        // taken as names, and they fail on evaluation if no such variable exists.
        bool valid;
    } const cases[] = {
        {"1e40", false}, {"-1e39", false}, {"1e400", false}, {"3.4e38", true}, {"2.5", true},
        {"3abc", true},  {"nan", true},    {"inf", true},    {"p1.x", true},   {".5", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.second);
        tinyxml2::XMLDocument doc;
        std::string const xml =
            std::string(R"(<MathOperator Nr="2" Function="add" FirstOperand="n" SecondOperand=")") + c.second + "\"/>";
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        auto command = std::make_shared<CommandMathFunction>();
        command->ReadXML(doc.RootElement(), true);
        EXPECT_EQ(command->m_Valid, c.valid);
        if (!c.valid) {
            std::string const refusal =
                std::string("SecondOperand \"") + c.second + "\" is not a finite number within +-3.40282e+38";
            EXPECT_EQ(command->m_Refusal, refusal);
            // The log is not cleared between cases. That works because every refusal quotes its
            // own operand.
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not read Math command: " + refusal));
        }
    }
}

TEST(MathOperatorReading, OperandsAreLowerCasedAndAllThreeAttributesAreRequired) {
    Tarvik::Test::LogCapture logs;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(R"(<MathOperator Nr="2" Function="Add" FirstOperand="P1.X" SecondOperand="Offset"/>)"),
              tinyxml2::XML_SUCCESS);
    auto command = std::make_shared<CommandMathFunction>();
    // For this command the INFO line is logged although the second argument is true; CommandLinear
    // stays silent in that case.
    command->ReadXML(doc.RootElement(), true);
    EXPECT_TRUE(command->m_Valid);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 2: Math add FirstOp: p1.x SecondOp: offset"));
    EXPECT_EQ(command->ToString(), "Command Math add FirstOp: p1.x SecondOp: offset - Pre: -42 - Succ: -2 -2 -2");
    EXPECT_TRUE(command->IsCombinable());

    // Each element lacks exactly one of the three attributes.
    char const* const incomplete[] = {
        R"(<MathOperator Function="add" FirstOperand="n"/>)",
        R"(<MathOperator Function="add" SecondOperand="n"/>)",
        R"(<MathOperator FirstOperand="n" SecondOperand="1"/>)",
    };
    for (char const* xml : incomplete) {
        SCOPED_TRACE(xml);
        logs.Clear();
        // Parsing again discards the previous contents of the document, so elements obtained from
        // it earlier must not be used any more.
        ASSERT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS);
        auto bad = std::make_shared<CommandMathFunction>();
        bad->ReadXML(doc.RootElement(), false);
        EXPECT_FALSE(bad->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not read CommandMathFunction, incomplete arguments"));
    }
}

} // namespace
} // namespace Tarvik::Programs
