/*
 * Feeds SetVel elements to CommandSetVelocity and checks what it accepts, how it limits a velocity
 * and what it writes into the robot state. Read parses the XML, then gives the command its axis
 * maxima and a successor. The tests run EvaluateLogic on a fresh RobotState, or look at m_Valid,
 * the log and ToString. Joint numbers 0 to 2 mean E1 to E3, which sit at indices 6 to 8 of the
 * nine-entry velocity arrays.
 */
#include "programs/commands/CommandSetVelocity.h"
#include "programs/IPO.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Joint maxima A1..A6, E1..E3 as the reader hands them over after reading.
constexpr double MaxVelocities[9] = {10, 10, 10, 10, 10, 10, 100, 200, 300};

std::shared_ptr<CommandSetVelocity> Read(std::string const& xml, bool quiet = false) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto command = std::make_shared<CommandSetVelocity>();
    command->ReadXML(doc.RootElement(), quiet);
    // These maxima hold while m_Ipo is not set. Once a test attaches an interpreter, its
    // jointMaxVelocities decide instead.
    command->InitJointMaxVelocities(MaxVelocities);
    // With a known successor, a return value of 3 shows that the command is done and the program
    // goes on.
    command->m_Successor[0] = 3;
    return command;
}

TEST(CommandSetVelocity, VelocityIsLimitedToTheAxisMaximumInBothDirections) {
    struct Case {
        int joint;
        char const* vel;
        float expected;
    } const cases[] = {
        {1, "500", 200.0f}, {1, "-500", -200.0f}, {1, "50", 50.0f}, {0, "150", 100.0f}, {2, "-299", -299.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.joint) + " " + c.vel);
        auto command =
            Read("<SetVel Nr=\"2\" Joint=\"" + std::to_string(c.joint) + "\" Vel=\"" + c.vel + "\" Acc=\"20\"/>");
        ASSERT_TRUE(command->m_Valid);
        DataTypes::RobotState state;
        DataTypes::RobotState expected;
        // The external axes follow the six arm joints, so joint 1 is index 7 with a maximum of
        // 200: 500 becomes 200, -500 becomes -200, and 50 passes unchanged.
        expected.jointVelSetPoint[6 + c.joint] = c.expected;
        EXPECT_EQ(command->EvaluateLogic(10, &state), 3);
        EXPECT_TRUE(state == expected);
    }
}

// In a program, the limit is the interpreter's as it is when the command
// runs: an axis configured after the program was read moves with its own
// maximum.
TEST(CommandSetVelocity, InAProgramTheInterpretersCurrentLimitHolds) {
    IPO interpreter(IPO::Main);
    auto command = Read(R"(<SetVel Nr="2" Joint="1" Vel="150" Acc="20"/>)");
    command->m_Ipo = &interpreter;
    // Read with E2's maximum of 200; E2 has been configured anew since, with 120.
    interpreter.jointMaxVelocities[7] = 120.0;
    DataTypes::RobotState state;
    command->EvaluateLogic(10, &state);
    EXPECT_EQ(state.jointVelSetPoint[7], 120.0f);
}

TEST(CommandSetVelocity, ReadingRefusesMissingAttributesAndJointsOtherThanE1ToE3) {
    // A joint number out of range is reported as an error. A missing attribute leaves its default
    // in the logged line, such as acc 30.0 or Nr. 0, and still makes the command invalid. "one"
    // shows as joint 0, which would be a valid number, so validity must depend on the parsing and
    // not on the value alone.
    struct Case {
        char const* xml;
        LogLevel level;
        char const* line;
    } const cases[] = {
        {R"(<SetVel Nr="2" Joint="3" Vel="1" Acc="2"/>)", LogLevel::ERROR,
         "Error: Could not read SetVelocity command: invalid joint number"},
        {R"(<SetVel Nr="2" Joint="-1" Vel="1" Acc="2"/>)", LogLevel::ERROR,
         "Error: Could not read SetVelocity command: invalid joint number"},
        // A missing or unparsable attribute still shows what was read.
        {R"(<SetVel Nr="2" Joint="1" Vel="12.5"/>)", LogLevel::INFO, "   Nr. 2: SetVelocity joint 1 vel 12.5 acc 30.0"},
        {R"(<SetVel Joint="1" Vel="12.5" Acc="5"/>)", LogLevel::INFO, "   Nr. 0: SetVelocity joint 1 vel 12.5 acc 5.0"},
        {R"(<SetVel Nr="2" Joint="one" Vel="12.5" Acc="5"/>)", LogLevel::INFO,
         "   Nr. 2: SetVelocity joint 0 vel 12.5 acc 5.0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        Tarvik::Test::LogCapture logs;
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(c.level, c.line));
    }
}

TEST(CommandSetVelocity, ReadsQuietlyAndDescribesItself) {
    Tarvik::Test::LogCapture logs;
    auto command = Read(R"(<SetVel Nr="2" Joint="2" Vel="-12.25" Acc="40"/>)", true);
    EXPECT_TRUE(command->m_Valid);
    EXPECT_TRUE(logs.Fetch().empty());
    // -12.25 lies exactly between two one-decimal values and is printed as -12.2. The 3 is the
    // successor set in Read.
    EXPECT_EQ(command->ToString(),
              "Command SetVelocity: E3 to -12.2 units/s, accel 40.000000 - Pre: -42 - Succ: 3 -2 -2");
    EXPECT_TRUE(command->IsCombinable());
}

} // namespace
} // namespace Tarvik::Programs
