/*
 * Checks the joint motion command from its XML element to the joint target it gives a planner. The
 * fixture reads elements into commands that share its program memory, offsets and log capture, and
 * the tests then look at the stored fields, the log, the target state or the abort result. Errors
 * are expected at two stages: malformed elements are refused while reading, whereas missing axes
 * and unusable variables show up when the target is computed.
 */
#include "programs/commands/CommandJoint.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using namespace MotionTest;

// Owns what the commands refer to. A command holds a plain pointer to the memory and a reference
// obtained from the offsets, so it must not be used beyond the test that read it.
class CommandJointTest : public ::testing::Test {
protected:
    // Gives the command its memory before reading and returns it whether or not the read
    // succeeded, so callers check m_Valid themselves. The element is gone on return; the tests see
    // what the command kept from it.
    std::shared_ptr<CommandJoint> Read(std::string const& xml, bool quiet = true) {
        auto command = std::make_shared<CommandJoint>(offsets.Ref());
        command->m_Memory = &memory;
        Element element(xml);
        command->ReadXML(element.get(), quiet);
        return command;
    }

    ProgramMemory memory;
    Offsets offsets;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandJointTest, ReadsElementsAndRefusesBrokenOnes) {
    struct Case {
        char const* xml;
        bool valid;
        float velPercent, acc, smooth;
        char const* error; // logged at ERROR, or null for none
    };
    // The numbers of the refused rows show how far reading got. Without an AbortCondition the
    // speeds keep the 30 they have in a newly built command; with a missing VariableName or a
    // wrong Source they have already become 0, 50 and 20.
    Case const cases[] = {
        {R"(<Joint a1="1" a6="6" e3="9" velPercent="40" acc="60" smooth="5" AbortCondition="false"/>)", true, 40, 60, 5,
         nullptr},
        // Missing acc and smooth are 50 and 20, a missing velPercent 0.
        {R"(<Joint a1="1" AbortCondition="false"/>)", true, 0, 50, 20, nullptr},
        {R"(<Joint Source="VARIABLE" VariableName="Home" AbortCondition="false"/>)", true, 0, 50, 20, nullptr},
        // No VariableName: invalid without a line of its own.
        {R"(<Joint Source="variable" AbortCondition="false"/>)", false, 0, 50, 20, nullptr},
        {R"(<Joint a1="1"/>)", false, 30, 30, 30, "Could not read CommandJoint, incomplete arguments"},
        {R"(<Joint Source="variable" VariableName="home"/>)", false, 30, 30, 30,
         "Could not read CommandJoint, incomplete arguments"},
        {R"(<Joint Source="joints" AbortCondition="false"/>)", false, 0, 50, 20,
         "ERROR: could not read Joint cmd, wrong source type!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        // The fixture's capture lives for the whole test, so it is emptied per row; otherwise an
        // error from an earlier row would count for this one.
        logs.Clear();
        auto const command = Read(c.xml);
        EXPECT_EQ(command->m_Valid, c.valid);
        EXPECT_FLOAT_EQ(command->m_VelocityPercent, c.velPercent);
        EXPECT_FLOAT_EQ(command->m_Acceleration, c.acc);
        EXPECT_FLOAT_EQ(command->m_Smooth, c.smooth);
        ExpectReadError(logs, c.error);
    }

    logs.Clear();
    auto const numbers = Read(
        R"(<Joint Nr="2" a1="1" a2="2" a3="3" a4="4" a5="5" a6="6" e1="7" e2="8" e3="9" velPercent="40" AbortCondition="false"/>)",
        false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "   Nr. 2: Joint 1.0 2.0 3.0 4.0 5.0 6.0  ExtJoints 7.0 8.0 9.0  with vel "
                              "40.0%, acc 50.0%, smooth 20.0%, abortcond false"));
    EXPECT_EQ(numbers->ToString(), "Command Joint 1.0 2.0 3.0 4.0 5.0 6.0 Ext 7.0 8.0 9.0 - Pre: -42 - Succ: -2 -2 -2");
    // The variable name is stored in lower case, and Source is accepted in mixed case too. The
    // lookup of "HOME" further down relies on this.
    auto const variable = Read(R"(<Joint Nr="3" Source="Variable" VariableName="Home" AbortCondition="din2"/>)", false);
    EXPECT_EQ(variable->m_VariableName, "home");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 3: JointbyVar home with vel 0.0%, acc 50.0%, smooth 20.0%, "
                                              "abortcond din2"));
}

// A target or speed that is not a finite number, or no number at all, is
// refused with the attribute and its text; the name of a variable target is
// not a number the command needs.
TEST_F(CommandJointTest, NumbersThatAreNotFiniteAreRefused) {
    // The limits are those of float, whose largest value is about 3.4e38: 3e38 is read, while 1e39
    // and 1e40 overflow and are refused like a written infinity.
    struct Case {
        char const* xml;
        char const* refusal; // nullptr: read
    } const cases[] = {
        {R"(<Joint a2="nan" AbortCondition="false"/>)", "a2 \"nan\" is not a finite number"},
        {R"(<Joint e1="-inf" AbortCondition="false"/>)", "e1 \"-inf\" is not a finite number"},
        {R"(<Joint a6="1e40" AbortCondition="false"/>)", "a6 \"1e40\" is not a finite number"},
        {R"(<Joint a1="5" velPercent="nan" AbortCondition="false"/>)", "velPercent \"nan\" is not a finite number"},
        {R"(<Joint a1="5" acc="1e39" AbortCondition="false"/>)", "acc \"1e39\" is not a finite number"},
        {R"(<Joint a1="5" a4="abc" AbortCondition="false"/>)", "a4 \"abc\" is not a finite number"},
        {R"(<Joint a1="3e38" smooth="10" AbortCondition="false"/>)", nullptr},
        {R"(<Joint Source="variable" VariableName="nan" AbortCondition="false"/>)", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        logs.Clear();
        auto const command = Read(c.xml);
        EXPECT_EQ(command->m_Valid, c.refusal == nullptr);
        // The command keeps the bare reason; the log line carries the same text with the command's
        // name in front.
        EXPECT_EQ(command->m_Refusal, c.refusal != nullptr ? c.refusal : "");
        if (c.refusal != nullptr) {
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("CommandJoint: ") + c.refusal));
        }
    }
}

TEST_F(CommandJointTest, TargetsFromNumbersVariablesAndOffsetsOnRobotsWithFewerAxes) {
    std::array<float, 9> const joints{10, 20, 30, 40, 50, 60, 70, 80, 90};
    auto const built = std::make_shared<CommandJoint>(offsets.Ref(), joints);
    EXPECT_TRUE(built->m_Source.empty());
    RobotState previous;
    // A value that differs from the target's 10, so a joint merely carried over from the previous
    // state would fail the loop below.
    previous.posJointSetPoint[0] = -99.0f;
    Speeds speeds;
    RobotState target = TargetOf(*built, previous, &speeds);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], joints[static_cast<size_t>(i)]) << i;
    }
    EXPECT_FLOAT_EQ(speeds.velPercent, 30.0f);
    EXPECT_FLOAT_EQ(speeds.acc, 30.0f);

    // Five joints and one external axis: a move of E2 and E3, which the
    // robot lacks, is refused; A6 is 0 whatever the target says.
    built->m_NrRobotJoints = 5;
    built->m_NrExternalJoints = 1;
    // Both E2 (80) and E3 (90) ask for a missing axis; the error names the first of them.
    EXPECT_EQ(ErrorOf([&] { TargetOf(*built); }), "no external axis E2: the command moves it to 80");
    std::array<float, 9> const withoutE2E3{10, 20, 30, 40, 50, 60, 70, 0, 0};
    // A second command, because the first one is used again below with all its axes.
    auto const fewerAxes = std::make_shared<CommandJoint>(offsets.Ref(), withoutE2E3);
    fewerAxes->m_NrRobotJoints = 5;
    fewerAxes->m_NrExternalJoints = 1;
    target = TargetOf(*fewerAxes);
    // Index 5 is A6, which becomes 0 although the command says 60; E1 keeps its place at index 6
    // and is not moved up behind the fifth joint.
    float const fewer[9] = {10, 20, 30, 40, 50, 0, 70, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], fewer[i]) << i;
    }
    // E3 alone on a robot with E1 and E2.
    auto const toE3 =
        std::make_shared<CommandJoint>(offsets.Ref(), std::array<float, 9>{0, 0, 0, 0, 0, 0, 0, 0, -2.5f});
    // E2 is missing from the message because it exists here, and the sign and fraction of the
    // target must survive into the text.
    toE3->m_NrExternalJoints = 2;
    EXPECT_EQ(ErrorOf([&] { TargetOf(*toE3); }), "no external axis E3: the command moves it to -2.5");

    // Joint offsets add to every joint; a change reaches the loaded command.
    built->m_NrRobotJoints = 6;
    built->m_NrExternalJoints = 3;
    std::array<float, 9> shifted{};
    for (int i = 0; i < 9; ++i) {
        // A different offset for each joint, 0 up to 4.0, so that mixed-up indices are noticed: E3
        // must come out as 90 + 4 = 94.
        shifted[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i);
    }
    offsets.Set(shifted);
    target = TargetOf(*built);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], joints[static_cast<size_t>(i)] + 0.5f * static_cast<float>(i));
    }
    // Back to zero, since every command made from this fixture refers to the same offsets.
    offsets.Set({});

    RobotState home = StateAt({1, 2, 3});
    for (int i = 0; i < 9; ++i) {
        home.posJointSetPoint[i] = -static_cast<float>(i);
    }
    memory.SetVariable(MemoryPosition("home", home, false), StoreContentType::JointsAndCartesian, true);
    memory.SetVariableSingle("speed", 3.0, true, false);
    auto const variable = Read(R"(<Joint Source="variable" VariableName="HOME" AbortCondition="false"/>)");
    target = TargetOf(*variable);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], -static_cast<float>(i));
    }
    // Reading does not look the variable up, so a wrong kind or an unknown name is reported only
    // when the target is computed.
    auto const number = Read(R"(<Joint Source="variable" VariableName="speed" AbortCondition="false"/>)");
    EXPECT_EQ(ErrorOf([&] { TargetOf(*number); }), "variable must be a position variable");
    auto const absent = Read(R"(<Joint Source="variable" VariableName="nothing" AbortCondition="false"/>)");
    EXPECT_EQ(ErrorOf([&] { TargetOf(*absent); }), "Command: Could not find variable \"nothing\"!");
}

TEST_F(CommandJointTest, AbortConditionEndsTheMotionAtTheFirstSuccessor) {
    auto const command = Read(R"(<Joint a1="1" AbortCondition="gsig4"/>)");
    // Differs from the 4 passed in below, so the result can only come from the successor.
    command->m_Successor[0] = 12;
    RobotState state;
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), -1);
    // Signal names count from 1 and the array from 0, so gsig4 is index 3. Before it is set the
    // result is -1, which means the motion goes on.
    state.globalSignals[3] = true;
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), 12);
}

} // namespace
} // namespace Tarvik::Programs
