/*
 * Checks how a gripper command is read from XML and what it does to the robot state when it is
 * evaluated. One test parses small elements and looks at the stored values and the logged line;
 * the other builds a command from three numbers, runs it and compares the whole state with an
 * expected copy.
 */
#include "programs/commands/CommandGripper.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <string>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// (A position that is not a finite number is refused at load; the loader's
// tests hold those cases.)
TEST(CommandGripper, PositionIsClampedToPercentAndTheLineIsLoggedEvenWhenQuiet) {
    struct Case {
        char const* xml;
        float first;
        char const* logLine;
    } const cases[] = {
        {R"(<Gripper Nr="4" Position="42.5"/>)", 42.5f, "   Nr. 4: Gripper Position 42.5"},
        {R"(<Gripper Nr="4" Position="150"/>)", 100.0f, "   Nr. 4: Gripper Position 100.0"},
        {R"(<Gripper Nr="4" Position="-5"/>)", 0.0f, "   Nr. 4: Gripper Position 0.0"},
        {R"(<Gripper Nr="4"/>)", 0.0f, "   Nr. 4: Gripper Position 0.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
        // A new capture for each case, in place before ReadXML logs. The last two cases expect the
        // same text, so with a shared capture the line of the third could satisfy the fourth.
        Tarvik::Test::LogCapture logs;
        CommandGripper command;
        command.ReadXML(doc.RootElement(), true);
        EXPECT_TRUE(command.m_Valid);
        EXPECT_FLOAT_EQ(command.m_GripperValues[0], c.first);
        EXPECT_EQ(command.m_GripperValues[1], 0.0f);
        EXPECT_EQ(command.m_GripperValues[2], 0.0f);
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, c.logLine));
    }
}

TEST(CommandGripper, WritesAllThreeValuesIntoTheCycleState) {
    // The robot master marks "no new target" with -1 before the program runs.
    DataTypes::RobotState state;
    state.toolSetPoint[0] = -1.0f;
    DataTypes::RobotState expected = state;
    expected.toolSetPoint[0] = 10.0f;
    expected.toolSetPoint[1] = 20.0f;
    expected.toolSetPoint[2] = 30.0f;

    CommandGripper command(10.0f, 20.0f, 30.0f);
    command.m_Successor[0] = 8;
    // The result is the first successor, 8, and not the 10 passed in.
    EXPECT_EQ(command.EvaluateLogic(10, &state), 8);
    EXPECT_TRUE(state == expected);
    EXPECT_TRUE(command.IsCombinable());
    EXPECT_EQ(command.ToString(), "Command Gripper position: 10.000000 20.000000 30.000000 - Pre: -42 - Succ: 8 -2 -2");
}

} // namespace
} // namespace Tarvik::Programs
