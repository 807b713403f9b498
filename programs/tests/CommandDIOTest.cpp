/*
 * Reads Output elements, evaluates them on a cycle state and checks that exactly one output or
 * global signal changes. Elements count channels from 1 and are turned into indices from 0, while
 * commands built through the constructor take the index directly. A channel outside the arrays
 * makes the command invalid, and evaluating it throws instead of writing. `Read` links each
 * command to successor 12, which is the answer of `EvaluateLogic` after a write.
 */
#include "programs/commands/CommandDIO.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Reads one "Output" element as the program reader does.
std::shared_ptr<CommandDIO> Read(std::string const& xml, bool quiet = false) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto command = std::make_shared<CommandDIO>();
    command->ReadXML(doc.RootElement(), quiet);
    command->m_Successor[0] = 12;
    return command;
}

struct ReadCase {
    char const* channel;
    char const* state;
    bool globalSignal;
    // Index from 0 into the array that `globalSignal` selects: `DOut3` gives 3 - 1 = 2. The log
    // line shows this index too, not the number in the element.
    int index;
    bool on;
    char const* logLine;
};

// Channel numbers count from 1; only "GSig" and "gsig" select global signals;
// only "True" and "true" switch on.
TEST(CommandDIO, ChannelsAndStatesSetExactlyThatEntryOfTheCycleState) {
    // `GSIG1` is neither of the two global spellings and falls back to digital output 0, and
    // `TRUE` in the fifth case switches off. 64 and 100 are the last channels of the two arrays.
    ReadCase const cases[] = {
        {"DOut3", "true", false, 2, true, "   Nr. 7: DOut channel 2 state 1"},
        {"GSig10", "False", true, 9, false, "   Nr. 7: GSig channel 9 state 0"},
        {"gsig1", "True", true, 0, true, "   Nr. 7: GSig channel 0 state 1"},
        {"GSIG1", "true", false, 0, true, "   Nr. 7: DOut channel 0 state 1"},
        {"DOut64", "TRUE", false, 63, false, "   Nr. 7: DOut channel 63 state 0"},
        {"GSig100", "true", true, 99, true, "   Nr. 7: GSig channel 99 state 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.channel);
        Tarvik::Test::LogCapture logs;
        auto command = Read(std::string("<Output Nr=\"7\" Channel=\"") + c.channel + "\" State=\"" + c.state + "\"/>");
        ASSERT_TRUE(command->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, c.logLine));

        // Start from the opposite value everywhere so a write to any other
        // entry, or no write at all, shows.
        DataTypes::RobotState state;
        for (bool& output : state.digitalOutputs)
            output = !c.on;
        for (bool& signal : state.globalSignals)
            signal = !c.on;
        DataTypes::RobotState expected = state;
        (c.globalSignal ? expected.globalSignals : expected.digitalOutputs)[c.index] = c.on;

        EXPECT_EQ(command->EvaluateLogic(10, &state), 12);
        // Comparing the whole state also catches a write to the wrong array or to a second entry.
        EXPECT_TRUE(state == expected);
    }
}

TEST(CommandDIO, BadElementsAreRefusedWithTheirReason) {
    // `DOutX` holds no number and `DOut99999999999` one too large for an int; `std::stoi` throws
    // for both and its text is all that is logged. The range messages repeat the number as written
    // in the element, counted from 1.
    struct Case {
        char const* xml;
        char const* error;
    } const cases[] = {
        {R"(<Output Nr="1" Channel="DOut"  State="true"/>)",
         "Error: could not read Digital-Out command: invalid channel name in DIO command"},
        {R"(<Output Nr="1" Channel="DOutX" State="true"/>)", "Error: could not read Digital-Out command: stoi"},
        {R"(<Output Nr="1" Channel="DOut99999999999" State="true"/>)",
         "Error: could not read Digital-Out command: stoi"},
        // An index outside the state's arrays is never stored.
        {R"(<Output Nr="1" Channel="DOut0" State="true"/>)",
         "Error: could not read Digital-Out command: channel 0 out of range 1 to 64 in DIO command"},
        {R"(<Output Nr="1" Channel="DOut65" State="true"/>)",
         "Error: could not read Digital-Out command: channel 65 out of range 1 to 64 in DIO command"},
        {R"(<Output Nr="1" Channel="GSig-2" State="true"/>)",
         "Error: could not read Digital-Out command: channel -2 out of range 1 to 100 in DIO command"},
        {R"(<Output Nr="1" Channel="GSig101" State="true"/>)",
         "Error: could not read Digital-Out command: channel 101 out of range 1 to 100 in DIO command"},
        {R"(<Output Nr="1" Channel="DOut1"/>)", "Could not read CommandDIO, incomplete arguments"},
        {R"(<Output Nr="1" State="true"/>)", "Could not read CommandDIO, incomplete arguments"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        Tarvik::Test::LogCapture logs;
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
        // The INFO line must not appear for a refused element, as it would claim a channel that
        // was never set.
        EXPECT_EQ(logs.Count(LogLevel::INFO), 0);
    }
}

TEST(CommandDIO, QuietReadingLogsNothing) {
    Tarvik::Test::LogCapture logs;
    EXPECT_TRUE(Read(R"(<Output Nr="1" Channel="DOut1" State="true"/>)", true)->m_Valid);
    EXPECT_TRUE(logs.Fetch().empty());
}

// The programs built by calls give zero-based indices.
TEST(CommandDIO, BuiltCommandsOutsideTheArraysAreInvalidAndNeverWrite) {
    // 63 is the last of the 64 digital outputs; 64 and, for global signals, 100 are the first
    // indices beyond.
    CommandDIO inRange(63, true, false);
    EXPECT_TRUE(inRange.m_Valid);
    DataTypes::RobotState state;
    inRange.EvaluateLogic(10, &state);
    EXPECT_TRUE(state.digitalOutputs[63]);

    struct Case {
        int channel;
        bool globalSignal;
    } const cases[] = {{-1, false}, {64, false}, {-1, true}, {100, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.channel);
        CommandDIO command(c.channel, true, c.globalSignal);
        EXPECT_FALSE(command.m_Valid);
        DataTypes::RobotState untouched;
        // `EvaluateLogic` checks the index itself, so a caller that ignores `m_Valid` still cannot
        // write past the arrays.
        EXPECT_THROW(command.EvaluateLogic(10, &untouched), std::out_of_range);
        EXPECT_TRUE(untouched == DataTypes::RobotState());
    }
}

TEST(CommandDIO, DescribesItself) {
    CommandDIO output(4, true, false);
    output.m_Predecessor = 3;
    output.m_Successor[0] = 5;
    // The text shows the index as stored, from 0, and the state as 1 or 0.
    EXPECT_EQ(output.ToString(), "Command DIO 4 to 1 - Pre: 3 - Succ: 5 -2 -2");
    CommandDIO signal(9, false, true);
    EXPECT_EQ(signal.ToString(), "Command GSig 9 to 0 - Pre: -42 - Succ: -2 -2 -2");
    EXPECT_TRUE(signal.IsCombinable());
}

} // namespace
} // namespace Tarvik::Programs
