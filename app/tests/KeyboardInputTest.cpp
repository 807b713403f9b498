/*
 * Checks how typed console lines turn into actions and what those actions leave behind for the
 * main loop. The table test exercises ParseConsoleLine alone; the fixture tests type lines through
 * HandleLine and then read the jog, override and command state; the loop tests feed whole texts to
 * KeyboardLoop, once from a second thread. The exit word reaches the process-wide Tarvik::Shutdown
 * request instead of the object, so the fixture has to clear that around its tests.
 */
#include "app/KeyboardInput.h"

#include "app/Shutdown.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = ConsoleAction::Kind;
using Tarvik::Logging::LogLevel;
using Tarvik::Test::LogCapture;
using namespace std::chrono_literals;

constexpr int DE = KeyboardInput::LayoutGerman;
constexpr int US = KeyboardInput::LayoutUS;
constexpr int Any = -1; // the case holds in both layouts

// The aggregate order is kind, command code, jog axis, jog step, text. These helpers fill what
// their kind does not use with zero or an empty text.
ConsoleAction Act(Kind kind) { return {kind, 0, 0, 0.0f, ""}; }
ConsoleAction Code(int code) { return {Kind::Command, code, 0, 0.0f, ""}; }
ConsoleAction Jog(int axis, float step) { return {Kind::JogStep, 0, axis, step, ""}; }
ConsoleAction Stop(int axis) { return {Kind::JogStop, 0, axis, 0.0f, ""}; }

// One typed line, the layout it applies to and the action it must give.
struct LineCase {
    char const* line;
    int layout;
    ConsoleAction expected;
};

TEST(ConsoleLineTest, VocabularyInBothLayouts) {
    std::vector<LineCase> const cases{
        {"help", Any, Act(Kind::Help)},
        {"us", Any, Act(Kind::LayoutUS)},
        {"de", Any, Act(Kind::LayoutGerman)},
        {"exit", Any, Act(Kind::Exit)},
        {"dump", Any, Code(100)},
        {"poslog start", Any, Code(101)},
        {"poslog stop", Any, Code(102)},
        {"fy", Any, {Kind::Sound, 0, 0, 0.0f, "ForYou"}},
        {"5", Any, Code(2)},
        {"6", Any, Code(3)},
        {"7", Any, Code(4)},
        {"1", Any, Code(10)},
        {"2", Any, Code(11)},
        {"8", Any, Code(14)},
        {"9", Any, Code(16)},
        {"0", Any, Code(13)},
        {"55", Any, Code(41)},
        {"66", Any, Code(42)},
        {"77", Any, Code(43)},
        {"o", Any, Act(Kind::OverrideUp)},
        {"l", Any, Act(Kind::OverrideDown)},
        {"q", Any, Jog(0, 10.0f)},
        {"a", Any, Stop(0)},
        {"y", DE, Jog(0, -10.0f)},
        {"z", US, Jog(0, -10.0f)},
        {"w", Any, Jog(1, 10.0f)},
        {"s", Any, Stop(1)},
        {"x", Any, Jog(1, -10.0f)},
        {"e", Any, Jog(2, 10.0f)},
        {"d", Any, Stop(2)},
        {"c", Any, Jog(2, -10.0f)},
        {"r", Any, Jog(3, 10.0f)},
        {"f", Any, Stop(3)},
        {"v", Any, Jog(3, -10.0f)},
        {"t", Any, Jog(4, 10.0f)},
        {"g", Any, Stop(4)},
        {"b", Any, Jog(4, -10.0f)},
        {"z", DE, Jog(5, 10.0f)},
        {"y", US, Jog(5, 10.0f)},
        {"h", Any, Stop(5)},
        {"n", Any, Jog(5, -10.0f)},
        {"u", Any, Jog(6, 10.0f)},
        {"j", Any, Stop(6)},
        {"m", Any, Jog(6, -10.0f)},
        // Compared whole and case-sensitively: none of these is a word.
        {"", Any, Act(Kind::None)},
        {" 5", Any, Act(Kind::None)},
        {"5 ", Any, Act(Kind::None)},
        {"Q", Any, Act(Kind::None)},
        {"HELP", Any, Act(Kind::None)},
        {"poslog", Any, Act(Kind::None)},
        {"qq", Any, Act(Kind::None)},
        {"k", Any, Act(Kind::None)},
    };
    for (LineCase const& c : cases) {
        // A case marked Any runs twice, once per layout; the others run only in their own. So "z"
        // is expected to raise joint 5 in the German layout and to lower joint 0 in the US one.
        for (int layout : {DE, US}) {
            if (c.layout != Any && c.layout != layout) {
                continue;
            }
            ConsoleAction const actual = ParseConsoleLine(c.line, layout);
            EXPECT_TRUE(actual == c.expected) << "\"" << c.line << "\" in layout " << layout;
        }
    }
}

class KeyboardInputTest : public ::testing::Test {
protected:
    // The request outlives a test, so one left pending by earlier code in the process is taken and
    // dropped here.
    KeyboardInputTest() { Tarvik::Shutdown::TakeRequest(); }
    // The exit test leaves a request pending; taking it keeps it from the next test.
    ~KeyboardInputTest() override { Tarvik::Shutdown::TakeRequest(); }

    void Type(std::string const& line, int times = 1) {
        for (int i = 0; i < times; ++i) {
            keys.HandleLine(line, out);
        }
    }
    // The override values sent, one per line typed.
    std::vector<int> Sent(std::string const& line, int times) {
        // Takes the code after each line, because an untaken code would be replaced by the next
        // and the check for 33, the override command, would cover only the last line. The value is
        // read after the take, which must therefore leave it in place.
        std::vector<int> values;
        for (int i = 0; i < times; ++i) {
            Type(line);
            EXPECT_EQ(keys.TakeCommandCode(), 33);
            values.push_back(keys.commandValue);
        }
        return values;
    }

    KeyboardInput keys{KeyboardInput::NoReader{}};
    std::ostringstream out;
};

// Each "q" adds 10 to joint 0, so three give 30 and, after "a" has set it to zero, twelve give 120
// with no upper limit applied.
TEST_F(KeyboardInputTest, JogValuesAddUpAndTheMiddleKeyClearsThem) {
    Type("q", 3);
    EXPECT_EQ(keys.jog[0], 30.0f);
    Type("a");
    EXPECT_EQ(keys.jog[0], 0.0f);
    Type("q", 12);
    EXPECT_EQ(keys.jog[0], 120.0f) << "the robot master limits, not the reader";
    Type("m", 2);
    EXPECT_EQ(keys.jog[6], -20.0f);
    keys.ResetJogValues();
    for (int i = 0; i < KeyboardInput::JogAxes; ++i) {
        EXPECT_EQ(keys.jog[i], 0.0f) << i;
    }
}

TEST_F(KeyboardInputTest, LayoutDecidesWhichJointYAndZMove) {
    LogCapture logs;
    // No layout word has been typed yet, so this also pins German as the layout a new object
    // starts with.
    Type("y");
    EXPECT_EQ(keys.jog[0], -10.0f);
    EXPECT_EQ(keys.jog[5], 0.0f);

    Type("us");
    EXPECT_EQ(keys.keyLayout, KeyboardInput::LayoutUS);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Keyboard layout changed to US"));
    // The same "y" now raises joint 5 from 0 to 10, while "z" takes joint 0 from -10 to -20:
    // changing the layout keeps the values already summed.
    Type("y");
    Type("z");
    EXPECT_EQ(keys.jog[5], 10.0f);
    EXPECT_EQ(keys.jog[0], -20.0f);

    Type("de");
    EXPECT_EQ(keys.keyLayout, KeyboardInput::LayoutGerman);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Keyboard layout changed to GER"));
    Type("z");
    EXPECT_EQ(keys.jog[5], 20.0f);
}

TEST_F(KeyboardInputTest, OverrideStepsAreSentWithinTenToHundred) {
    // The first value of 50 shows a start at 40 with steps of 10. The sixth line reaches 100 and
    // the seventh sends 100 again.
    EXPECT_EQ(Sent("o", 7), (std::vector<int>{50, 60, 70, 80, 90, 100, 100}));
    // A second object is needed to step down from the starting 40, since the fixture's one now
    // stands at 100.
    KeyboardInput fresh{KeyboardInput::NoReader{}};
    fresh.HandleLine("l", out);
    EXPECT_EQ(fresh.commandValue, 30);
    // From 100, nine steps reach 10 and the tenth stays there.
    EXPECT_EQ(Sent("l", 10).back(), 10);
    EXPECT_EQ(keys.overridePercent, 10);
}

TEST_F(KeyboardInputTest, CommandIsTakenOnceAndANewOneReplacesAnUntakenOne) {
    // The code for "5" is never taken, so "9" overwrites it: the first take gives 16, and the next
    // gives 0, which stands for no command.
    Type("5");
    EXPECT_EQ(keys.commandParam, 0);
    Type("9");
    EXPECT_EQ(keys.TakeCommandCode(), 16);
    EXPECT_EQ(keys.TakeCommandCode(), 0);
    // The override line sets code 33 and value 50. The "8" then replaces the code with 14 but
    // leaves the value, so a value means something only together with its own code.
    Type("o");
    Type("8");
    EXPECT_EQ(keys.TakeCommandCode(), 14);
    EXPECT_EQ(keys.commandValue, 50) << "only the override command sets the value";
}

TEST_F(KeyboardInputTest, ExitRequestsTheSoftwareShutdownForTheMainLoop) {
    Type("exit");
    EXPECT_EQ(Tarvik::Shutdown::PendingRequest(), Tarvik::Shutdown::Request::Software);
    // Exit must not also appear as an operator command.
    EXPECT_EQ(keys.TakeCommandCode(), 0);
}

TEST_F(KeyboardInputTest, HelpListsTheWords) {
    Type("help");
    std::string const text = out.str();
    // A reverse search from position 0 can match only at the start, so this tests the opening of
    // the text.
    EXPECT_EQ(text.rfind("\n\nKeyboard Commands:\n1: Load Joint Values and Reset\n", 0), 0U) << text;
    EXPECT_NE(text.find("\n\n\"help\": print this help\n"), std::string::npos);
    EXPECT_EQ(text.find("fy"), std::string::npos) << "the sound stays out of the help";
    // 46 is the length of the expected last line including its line feed; the two must change
    // together.
    EXPECT_EQ(text.substr(text.size() - 46), "\"exit\": Shuts down the robot control software\n");
    // The README tells the user to type these; the help says what they do.
    EXPECT_NE(text.find("\n55/77: Start/Stop the mission\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the jog runs until the middle key stops it\n"), std::string::npos) << text;
    EXPECT_NE(text.find("q starts joint 0 and a stops it"), std::string::npos) << text;
}

TEST_F(KeyboardInputTest, OverrideKeysSayTheNewOverride) {
    Type("o");
    Type("l");
    Type("l");
    EXPECT_EQ(out.str(), "Override 50 %\nOverride 40 %\nOverride 30 %\n");
}

TEST_F(KeyboardInputTest, LoopEchoesNonEmptyLinesAndIgnoresUnknownOnes) {
    // The empty second line gives no echo. " Q" and "Q" are echoed but change nothing, so only "q"
    // and "5" leave a trace.
    std::istringstream input("q\n\n Q\nQ\n5\n");
    keys.KeyboardLoop(input, out, 0ms);
    EXPECT_EQ(out.str(), "You entered: \"q\"\n"
                         "You entered: \" Q\"\n"
                         "You entered: \"Q\"\n"
                         "You entered: \"5\"\n");
    EXPECT_EQ(keys.jog[0], 10.0f);
    EXPECT_EQ(keys.TakeCommandCode(), 2);
}

TEST_F(KeyboardInputTest, LoopEndsAtOnceWhenStopIsRequested) {
    // Set before the loop starts, so the waiting line must be neither echoed nor applied.
    keys.stopRequested = true;
    std::istringstream input("q\n");
    keys.KeyboardLoop(input, out, 0ms);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(keys.jog[0], 0.0f);
}

// The reader thread writes while the main loop reads and takes codes.
TEST(KeyboardInputThreadTest, MainLoopTakesCodesWhileTheReaderWrites) {
    KeyboardInput keys{KeyboardInput::NoReader{}};
    constexpr int Rounds = 200;
    std::string lines;
    for (int i = 0; i < Rounds; ++i) {
        // Each round raises joints 0 and 1 by 10 and sets command code 2.
        lines += "q\n5\nw\n";
    }
    std::istringstream input(lines);
    std::ostringstream echo;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        keys.KeyboardLoop(input, echo, 0ms);
        done = true;
    });
    int taken = 0;
    float jogSum = 0.0f;
    while (!done) {
        // A code set again before it is taken counts once, so the number taken depends on timing
        // and only its upper bound of 200 can be checked.
        if (keys.TakeCommandCode() == 2) {
            ++taken;
        }
        for (int i = 0; i < KeyboardInput::JogAxes; ++i) {
            jogSum += keys.jog[i];
        }
        // Clears the jog values while the reader may be adding to them. It repeats on every turn
        // as long as the count stays at 49, 99 and so on.
        if (taken % 50 == 49) {
            keys.ResetJogValues();
        }
    }
    // After the join no other thread touches the object or the echo stream, so the last step from
    // zero must give exactly 10.
    reader.join();
    EXPECT_LE(taken, Rounds);
    EXPECT_GE(jogSum, 0.0f);
    keys.ResetJogValues();
    keys.HandleLine("q", echo);
    EXPECT_EQ(keys.jog[0], 10.0f);
}

} // namespace
