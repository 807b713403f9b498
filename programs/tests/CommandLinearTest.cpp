/*
 * Exercises CommandLinear from XML reading through target computation to its abort condition. A
 * command is built against the fixture's program memory and offsets, parsed once, and then asked
 * for targets or abort results. Frames, variables and offsets are looked up at the time of those
 * later calls, so the tests change memory or offsets between calls and expect the same command
 * object to follow. Refused elements show up in m_Valid and the log, while planning errors arrive
 * as exceptions.
 */
#include "programs/commands/CommandLinear.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using namespace MotionTest;

// The fixture owns what its commands point to. A command keeps the address of memory and a
// reference into offsets, so it must not be used after the test body that created it.
class CommandLinearTest : public ::testing::Test {
protected:
    // Reading has to come last here: the command needs its offsets and kinematic at construction
    // and gets its memory before ReadXML runs. With quiet left at false a successful read logs one
    // descriptive INFO line; errors are logged in either mode.
    std::shared_ptr<CommandLinear> Read(std::string const& xml, bool quiet = false,
                                        std::unique_ptr<Kinematic::RobotKinematic> kinematic = FullKinematic()) {
        auto command = std::make_shared<CommandLinear>(offsets.Ref(), "#base", std::move(kinematic));
        command->m_Memory = &memory;
        Element element(xml);
        command->ReadXML(element.get(), quiet);
        return command;
    }

    UserFramesFixture frames;
    ProgramMemory memory;
    // Commands hold what Ref() returned and not a snapshot, so an offset set after construction
    // shifts the next target that is computed.
    Offsets offsets;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandLinearTest, ReadsElementsAndRefusesBrokenOnes) {
    struct Case {
        char const* xml;
        bool valid;
        char const* source;
        char const* frame;
        // For refused elements these are 10, 30 and 30, the values a command has before reading.
        // The fourth case gives vel="50" and still expects 10, so a refusal must not leave half of
        // the speeds taken over.
        float vel, acc, smooth;
        char const* error; // logged at ERROR, or null
    };
    // The source type is lower-cased and stored even when the element is then refused, which is
    // why "var" is expected back. A missing AbortCondition is enough to refuse an otherwise
    // complete element.
    Case const cases[] = {
        {R"(<Linear Nr="3" x="1" y="2" z="3" vel="50" acc="40" smooth="10" AbortCondition="false" UserFrame="turned"/>)",
         true, "numerical", "turned", 50, 40, 10, nullptr},
        // Missing speeds are 0, not the base defaults; an empty frame is "#base".
        {R"(<Linear Nr="3" x="1" AbortCondition="false" UserFrame=""/>)", true, "numerical", "#base", 0, 0, 0, nullptr},
        {R"(<Linear Source="VARIABLE" VariableName="P1" vel="20" AbortCondition="din1"/>)", true, "variable", "#base",
         20, 0, 0, nullptr},
        {R"(<Linear x="1" vel="50"/>)", false, "numerical", "#base", 10, 30, 30,
         "Could not read CommandLinear, incomplete arguments"},
        {R"(<Linear Source="variable" VariableName="p1"/>)", false, "variable", "#base", 10, 30, 30,
         "Could not read CommandLinear, incomplete arguments"},
        {R"(<Linear Source="var" VariableName="p1" AbortCondition="false"/>)", false, "var", "#base", 10, 30, 30,
         "ERROR: could not read CommandLinear, wrong source type!"},
        {R"(<Linear Source="Variable" AbortCondition="false"/>)", false, "variable", "#base", 10, 30, 30,
         "Could not read Linear command: Could not find attribute 'VariableName'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        // Without this an error from the previous case could satisfy, or break, the check of the
        // current one.
        logs.Clear();
        auto const command = Read(c.xml, true);
        EXPECT_EQ(command->m_Valid, c.valid);
        EXPECT_EQ(command->m_Source, c.source);
        EXPECT_EQ(command->m_UserFrame, c.frame);
        EXPECT_FLOAT_EQ(command->m_Velocity, c.vel);
        EXPECT_FLOAT_EQ(command->m_Acceleration, c.acc);
        EXPECT_FLOAT_EQ(command->m_Smooth, c.smooth);
        ExpectReadError(logs, c.error);
    }

    logs.Clear();
    auto const variable =
        Read(R"(<Linear Nr="7" Source="Variable" VariableName="Pick" vel="20" AbortCondition="false"/>)");
    // Names are lower-cased on reading, so "Pick" in the XML and "pick" in memory mean the same
    // variable.
    EXPECT_EQ(variable->m_VariableName, "pick");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 7: Linear by Variable pick  with 20.0 mm/s acc 0.0%, smooth "
                                              "0.0%, abortcond false"));
    auto const numbers = Read(
        R"(<Linear Nr="4" x="1" y="2" z="3" a="4" b="5" c="6" e1="7" e2="8" e3="9" vel="50" acc="40" smooth="10" AbortCondition="false"/>)");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 4: Linear 1.0 2.0 3.0 -- 4.0 5.0 6.0  Ext 7.0 8.0 9.0   with "
                                              "50.0 mm/s acc 40.0%, smooth 10.0%, abortcond false"));
    // Nobody has linked this command, so -42 and -2 are simply the predecessor and successors it
    // starts with.
    EXPECT_EQ(numbers->ToString(),
              "Command Linear Pos 1.0 2.0 3.0 Ori 4.0 5.0 6.0 Ext 7.0 8.0 9.0 - Pre: -42 - Succ: -2 -2 -2");
    logs.Clear();
    Read(R"(<Linear x="1" AbortCondition="false"/>)", true);
    EXPECT_EQ(logs.Count(LogLevel::INFO), 0);
}

// Targets are converted from their user frame into base coordinates; the
// external axes travel with them and the speeds are the command's.
TEST_F(CommandLinearTest, TargetsInUserFramesAndFromVariables) {
    auto const base = Read(
        R"(<Linear x="10" y="20" z="30" a="15" e1="5" e2="6" e3="7" vel="80" acc="40" smooth="25" AbortCondition="false"/>)");
    Speeds speeds;
    // The previous state lies far from (10, 20, 30), so a target that merely kept the old position
    // would be noticed.
    RobotState previous = StateAt({500, 500, 500});
    RobotState target = TargetOf(*base, previous, &speeds);
    ExpectNear(target.posCartRobot.GetTranslation(), {10, 20, 30}, 1e-4f);
    EXPECT_NEAR(target.a, 15.0f, 1e-4f);
    // External axes follow the six robot axes in the joint array: e1 to e3 land at indices 6 to 8,
    // hence 5 at index 6 and 7 at index 8.
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 5.0f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[8], 7.0f);
    EXPECT_FLOAT_EQ(speeds.vel, 80.0f);
    // The element carries no percentage. The 30 comes from the command itself, while vel, acc and
    // smooth come from the XML.
    EXPECT_FLOAT_EQ(speeds.velPercent, 30.0f);
    EXPECT_FLOAT_EQ(speeds.acc, 40.0f);
    EXPECT_FLOAT_EQ(speeds.smooth, 25.0f);

    // Upper case on purpose: the frame must be found whatever the case of its name.
    auto const turned =
        Read(R"(<Linear x="10" y="20" z="30" a="15" b="10" UserFrame="TURNED" AbortCondition="false"/>)");
    target = TargetOf(*turned);
    ExpectNear(target.posCartRobot.GetTranslation(), TurnedToBase({10, 20, 30}), 1e-3f);
    // The frame adds 90 degrees to A, so 15 becomes 105, and leaves B at 10.
    EXPECT_NEAR(target.a, 105.0f, 1e-3f);
    EXPECT_NEAR(target.b, 10.0f, 1e-3f);
    // The matrix and the stored angles agree.
    EXPECT_TRUE(target.posCartRobot.Equals(Matrix44::CreateRotation(105.0, 10.0, 0.0) *
                                               Matrix44::CreateTranslation(target.posCartRobot.GetTranslation()),
                                           1e-5f));

    // A position variable whose angle was changed on its own: the angles
    // count, not the stale rotation of its matrix.
    RobotState stored = StateAt({1, 2, 3}, {0, 0, 0});
    stored.posJointSetPoint[0] = 11.0f;
    stored.posJointSetPoint[6] = 300.0f;
    // Written directly and not through SetABC, so the matrix still holds the rotation for 0
    // degrees. The target must show 30 + 90 = 120; a result of 90 would mean that the matrix had
    // been used.
    stored.a = 30.0f;
    memory.SetVariable(MemoryPosition("pick", stored, false), StoreContentType::JointsAndCartesian, true);
    auto const variable =
        Read(R"(<Linear Source="variable" VariableName="PICK" UserFrame="turned" AbortCondition="false"/>)");
    target = TargetOf(*variable);
    ExpectNear(target.posCartRobot.GetTranslation(), TurnedToBase({1, 2, 3}), 1e-3f);
    EXPECT_NEAR(target.a, 120.0f, 1e-3f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[0], 11.0f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 300.0f);

    // A changed variable changes the next target.
    stored.posCartRobot.SetTranslation(4, 5, 6);
    // The command is not read again. It has to fetch the variable anew for this target, otherwise
    // (1, 2, 3) would come back.
    memory.SetVariable(MemoryPosition("pick", stored, false), StoreContentType::JointsAndCartesian, true);
    ExpectNear(TargetOf(*variable).posCartRobot.GetTranslation(), TurnedToBase({4, 5, 6}), 1e-3f);
}

TEST_F(CommandLinearTest, TargetsAreAdaptedToWhatTheRobotCanMove) {
    // No z and no orientation: z becomes 0 and the rotation the model's
    // default, while the stored angles stay.
    auto const flat =
        Read(R"(<Linear x="100" y="50" z="250" a="30" b="20" c="10" e1="0" e2="0" e3="0" AbortCondition="false"/>)",
             true, std::make_unique<CapabilityKinematic>(true, true, false, false));
    // Four robot joints and no external ones: indices 4 and 5 and the external indices 6 to 8 have
    // to end up as 0.
    flat->m_NrRobotJoints = 4;
    flat->m_NrExternalJoints = 0;
    RobotState previous;
    // The filler value 9 tells joints that were left alone from joints that were set to 0.
    for (float& j : previous.posJointSetPoint) {
        j = 9.0f;
    }
    RobotState target;
    float vel, velPercent, acc, smooth;
    target = previous;
    flat->GetTargetPosition(previous, target, vel, velPercent, acc, smooth);
    ExpectNear(target.posCartRobot.GetTranslation(), {100, 50, 0}, 1e-4f);
    // A half turn about y: the x and z axes flip and y stays. The angles 30, 20 and 10 from the
    // XML have no influence on it, and z is 0 instead of 250.
    Matrix44 expected(Vector3{-1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, -1}, Vector3{100, 50, 0});
    EXPECT_TRUE(target.posCartRobot.Equals(expected, 1e-6f));
    EXPECT_FLOAT_EQ(target.a, 30.0f);
    EXPECT_FLOAT_EQ(target.c, 10.0f);
    // Axes the robot lacks are 0; the ones it has keep the caller's values.
    float const joints[9] = {9, 9, 9, 9, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(target.posJointSetPoint[i], joints[i]) << i;
    }
    // A move of an external axis the robot lacks is refused, not dropped.
    auto const withE2 = Read(R"(<Linear x="100" y="50" z="250" a="30" b="20" c="10" e2="2" AbortCondition="false"/>)",
                             true, std::make_unique<CapabilityKinematic>(true, true, false, false));
    // With one external axis E1 exists and E2 does not. A zero for a missing axis was accepted
    // above, while the nonzero e2="2" must raise an error.
    withE2->m_NrExternalJoints = 1;
    EXPECT_EQ(ErrorOf([&] { withE2->GetTargetPosition(previous, target, vel, velPercent, acc, smooth); }),
              "no external axis E2: the command on line 1 moves it to 2");
}

TEST_F(CommandLinearTest, PlanningFailuresNameTheirCause) {
    // Exists, but as a number, which separates "wrong kind of variable" from "no such variable"
    // below.
    memory.SetVariableSingle("count", 3.0, true, false);
    struct Case {
        char const* xml;
        char const* error;
    };
    Case const cases[] = {
        {R"(<Linear x="1" UserFrame="nowhere" AbortCondition="false"/>)", nullptr}, // the frame's own text
        {R"(<Linear Source="variable" VariableName="absent" AbortCondition="false"/>)",
         "Command: Could not find variable \"absent\"!"},
        {R"(<Linear Source="variable" VariableName="count" AbortCondition="false"/>)",
         "variable must be a position variable"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const command = Read(c.xml, true);
        // Unknown frames and variables pass the reading step. They are noticed when the target is
        // computed, because variables may be created while the program runs.
        ASSERT_TRUE(command->m_Valid);
        std::string const error = ErrorOf([&] { TargetOf(*command); });
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            // Taking the text from the exception itself keeps this test independent of its
            // wording.
            EXPECT_EQ(error, UserFrameNotFoundException("nowhere").what());
        }
    }
}

TEST_F(CommandLinearTest, InterpreterOffsetsShiftTheTargetAndReachLoadedCommands) {
    // This constructor takes the target directly and never goes through ReadXML, so source and
    // abort condition must already have usable values.
    auto const command = std::make_shared<CommandLinear>(offsets.Ref(), Vector3{10, 20, 30}, Vector3{5, 0, 0},
                                                         std::array<float, 3>{1, 2, 3}, "turned", FullKinematic());
    EXPECT_EQ(command->m_Source, "numerical");
    EXPECT_EQ(command->m_AbortCondition, "false");
    RobotState target = TargetOf(*command);
    ExpectNear(target.posCartRobot.GetTranslation(), TurnedToBase({10, 20, 30}), 1e-3f);
    EXPECT_NEAR(target.a, 95.0f, 1e-3f);

    // The first array offsets the joints, with the external axes at indices 6 to 8; the second
    // holds x, y, z and then the angles. The command was built before this call and must still see
    // it.
    offsets.Set({0, 0, 0, 0, 0, 0, 10, 20, 30}, {1, 2, 3, 4, 0, 0});
    target = TargetOf(*command);
    // The offset is added after the frame conversion, along the base axes. Were it added first,
    // (1, 2, 3) would be turned along with the target.
    ExpectNear(target.posCartRobot.GetTranslation(), TurnedToBase({10, 20, 30}) + Vector3{1, 2, 3}, 1e-3f);
    EXPECT_NEAR(target.a, 99.0f, 1e-3f);
    // External axes add up directly: 1 + 10 = 11 for e1 and 3 + 30 = 33 for e3.
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 11.0f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[8], 33.0f);
}

TEST_F(CommandLinearTest, AbortConditionFollowsVariablesAndInputs) {
    memory.SetVariableSingle("n", 1.0, true, false);
    auto const command = Read(R"(<Linear x="1" AbortCondition="n > 5 or din3"/>)", true);
    // A condition that holds yields this successor; one that does not hold yields -1, which lets
    // the motion go on.
    command->m_Successor[0] = 8;
    RobotState state;
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), -1);
    memory.SetVariableSingle("n", 6.0, true, false);
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), 8);
    // Back to 0, so that the result 8 further down can come from the input alone.
    memory.SetVariableSingle("n", 0.0, true, false);
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), -1);
    // Inputs are counted from 1 in conditions and from 0 in the array: din3 is index 2.
    state.digitalInputs[2] = true;
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), 8);

    auto const never = Read(R"(<Linear x="1" AbortCondition="false"/>)", true);
    auto const always = Read(R"(<Linear x="1" AbortCondition="true"/>)", true);
    always->m_Successor[0] = 3;
    EXPECT_EQ(never->EvaluateAbortCondition(4, &state), -1);
    EXPECT_EQ(always->EvaluateAbortCondition(4, &state), 3);

    // A condition that does not parse fails at every cycle, not only the first.
    auto const broken = Read(R"(<Linear x="1" AbortCondition="n >"/>)", true);
    // The incomplete expression came through Read without an exception, so the error has to
    // surface here.
    EXPECT_THROW(broken->EvaluateAbortCondition(4, &state), std::exception);
    EXPECT_THROW(broken->EvaluateAbortCondition(4, &state), std::exception);
}

} // namespace
} // namespace Tarvik::Programs
