// Flow through loaded programs: If, Loop, SwitchCase and Sub follow the
// links the loader wrote; Wait, Pause, Stop and Comment act on timing and
// the run state.

#include "programs/tests/LoaderTestSupport.h"

#include "programs/commands/CommandComment.h"
#include "programs/commands/CommandIf.h"
#include "programs/commands/CommandLoop.h"
#include "programs/commands/CommandPause.h"
#include "programs/commands/CommandStop.h"
#include "programs/commands/CommandSub.h"
#include "programs/commands/CommandSwitchCase.h"
#include "programs/commands/CommandWait.h"

#include <functional>
#include <utility>

namespace Tarvik::Programs::LoaderTest {
namespace {

using Logging::LogLevel;
using Step = std::pair<int, int>; // program, command

// Walks the loaded programs as the interpreter does with the results of
// EvaluateLogic: an index moves on, -1 evaluates again, a call enters a
// sub-program at 0 and returns to the command after the call, -2 ends the
// (sub-)program. Returns every evaluation in order.
class Flow : public ProgramFolder {
protected:
    // Keeps two lists: `steps` is the answer, `returns` a stack with one entry for each call still
    // open, holding the calling program and the command after the call. `visit` sees each step
    // before it is evaluated. For an If at 1 whose condition holds, the result 2 moves `at` from
    // {0, 1} to {0, 2}.
    std::vector<Step> Walk(std::function<void(Step)> const& visit = {}) {
        std::vector<Step> steps;
        std::vector<Step> returns;
        Step at{0, 0};
        DataTypes::RobotState state;
        while (steps.size() < 200) {
            steps.push_back(at);
            if (visit) {
                visit(at);
            }
            // The cast to a reference throws if the command is not a `LogicCommand`, and `at`
            // throws for an index outside the program, so a wrong link ends the test instead of
            // reading past the end.
            auto& command = dynamic_cast<LogicCommand&>(*ipo.programs.at(at.first).commands.at(at.second));
            // -1 matches none of the branches below, so `at` stays and the same command is
            // evaluated and recorded again next time round.
            int result = command.EvaluateLogic(10, &state);
            if (result >= 0) {
                at.second = result;
            } else if (IsSubProgramCall(result)) {
                // The result of a call names the sub-program, so the way back has to come from the
                // first successor of the calling command.
                returns.push_back({at.first, command.m_Successor[0]});
                at = {SubProgramOfResult(result), 0};
            } else if (result == ResultEndOfProgram) {
                // A call that was the last command of its program ends the caller too.
                do {
                    if (returns.empty()) {
                        return steps;
                    }
                    // Calls that were the last command of their program were stored with -2 as the
                    // way back. In sub_main.xml the leaf returns to {2, -2}, which is an end as
                    // well, so the next entry {0, 3} is taken. An empty stack means that the main
                    // program has ended.
                    at = returns.back();
                    returns.pop_back();
                } while (at.second == ResultEndOfProgram);
            }
        }
        ADD_FAILURE() << "the program does not end";
        return steps;
    }
    void SetNumber(char const* name, double value) { memory.SetVariableSingle(name, value, true, false); }
    double Number(char const* name) { return memory.GetVariable(name).value; }
    static std::vector<Step> Main(std::vector<int> commands) {
        std::vector<Step> steps;
        for (int c : commands) {
            steps.push_back({0, c});
        }
        return steps;
    }
};

TEST_F(Flow, IfRunsTheSelectedBranchAndReturnsThroughTheIf) {
    WriteProgram("if.xml", R"(<Comment Descr="0"/><If Condition="flag = 1"/><Comment Descr="2"/><Comment Descr="3"/>
                              <EndIf/><Comment Descr="4"/>)");
    WriteProgram("ifelse.xml", R"(<If Condition="flag = 1"/><Comment Descr="1"/><Else/><Comment Descr="2"/><EndIf/>
                                  <Stop/>)");
    ASSERT_EQ(Load("if.xml"), 0);
    SetNumber("flag", 1);
    // EndIf and Else take no index of their own, so `Descr` equals the index. The last command of
    // the branch leads back to 1, and this second evaluation goes on to 4 although `flag` is still
    // 1: the If remembers that its branch has run.
    EXPECT_EQ(Walk(), Main({0, 1, 2, 3, 1, 4}));
    SetNumber("flag", 0);
    EXPECT_EQ(Walk(), Main({0, 1, 1, 4})); // no Else: the If comes back to itself
    // `Walk` starts at program 0, so the program loaded before has to go first.
    ipo.programs.clear();
    ASSERT_EQ(Load("ifelse.xml"), 0);
    EXPECT_EQ(Walk(), Main({0, 2, 0, 3}));
    SetNumber("flag", 1);
    EXPECT_EQ(Walk(), Main({0, 1, 0, 3}));
}

TEST_F(Flow, CountingLoopRunsItsBodyTimesWithTheCounterStored) {
    for (int times : {3, 0}) {
        SCOPED_TRACE(times);
        WriteProgram("loop.xml", "<Loop Mode=\"Count\" Times=\"" + std::to_string(times) +
                                     "\" storageVariable=\"i\"/><Comment Descr=\"body\"/><EndLoop/><Stop/>");
        ipo.programs.clear();
        ASSERT_EQ(Load("loop.xml"), 0);
        // 42 must be overwritten even when the body never runs; with `Times` 0 the counter ends at
        // 0.
        SetNumber("i", 42);
        std::vector<double> seen;
        auto const steps = Walk([&](Step s) {
            if (s.second == 1) {
                seen.push_back(Number("i"));
            }
        });
        if (times == 3) {
            // The loop is evaluated four times for three rounds: it stores 1, 2 and 3 before the
            // body runs and leaves at the fourth evaluation with the counter untouched.
            EXPECT_EQ(steps, Main({0, 1, 0, 1, 0, 1, 0, 2}));
            EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
            EXPECT_DOUBLE_EQ(Number("i"), 3); // keeps its last value
        } else {
            EXPECT_EQ(steps, Main({0, 2}));
            EXPECT_DOUBLE_EQ(Number("i"), 0);
        }
    }
    // A second run of the same program counts afresh.
    SetNumber("i", 0);
    EXPECT_EQ(Walk(), Main({0, 2}));
}

TEST_F(Flow, ConditionalLoopRunsWhileItsConditionDoesNotHold) {
    WriteProgram("until.xml", R"(<Loop Mode="DIn" Condition="i >= 2" storageVariable="i"/><Comment Descr="body"/>
                                 <EndLoop/><Stop/>)");
    ASSERT_EQ(Load("until.xml"), 0);
    SetNumber("i", 5);
    // The 5 set before has no effect: the counter starts from 0 and the condition is tested before
    // counting. It is seen with 0, 1 and 2, so the body runs twice. Leaving sets the counter to 0,
    // unlike the counting loop, which keeps its last value.
    EXPECT_EQ(Walk(), Main({0, 1, 0, 1, 0, 2}));
    EXPECT_DOUBLE_EQ(Number("i"), 0);

    WriteProgram("skipped.xml", R"(<Loop Mode="DIn" Condition="true" storageVariable="i"/><Comment Descr="body"/>
                                   <EndLoop/><Stop/>)");
    ipo.programs.clear();
    ASSERT_EQ(Load("skipped.xml"), 0);
    SetNumber("i", 5);
    EXPECT_EQ(Walk(), Main({0, 2}));
    EXPECT_DOUBLE_EQ(Number("i"), 0);
}

TEST_F(Flow, LoopWithAMissingStorageVariableFails) {
    WriteProgram("loop.xml", R"(<Loop Mode="Count" Times="2" storageVariable="ghost"/><Comment Descr="b"/><EndLoop/>)");
    ASSERT_EQ(Load("loop.xml"), 0);
    DataTypes::RobotState state;
    // Caught by hand because the message is checked as well as the type. Loading has accepted the
    // unknown name; evaluating the loop is what finds it undefined.
    try {
        dynamic_cast<LogicCommand&>(*ipo.programs[0].commands[0]).EvaluateLogic(10, &state);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Command Loop: Storage variable ghost is not defined");
    }
}

TEST_F(Flow, SwitchRunsTheMatchingCaseOrTheDefault) {
    ASSERT_EQ(Load("switch.xml"), 0);
    // 2 and 3 both lead to command 2, while 1.5 belongs to no case and goes to the default like 9.
    // Each list passes through the switch twice, once to choose and once to go on to 4.
    struct {
        double n;
        std::vector<int> steps;
    } const cases[] = {
        {1.0, {0, 1, 0, 4}}, {2.0, {0, 2, 0, 4}}, {3.0, {0, 2, 0, 4}}, {9.0, {0, 3, 0, 4}}, {1.5, {0, 3, 0, 4}},
    };
    for (auto const& c : cases) {
        SetNumber("n", c.n);
        EXPECT_EQ(Walk(), Main(c.steps)) << c.n;
    }
    // An empty default body continues after the block.
    ipo.programs.clear();
    ASSERT_EQ(Load("switch_empty_default.xml"), 0);
    SetNumber("n", 9.0);
    EXPECT_EQ(Walk(), Main({0, 0, 2}));
    // The variable may be an element of a position variable; a missing one fails.
    ipo.programs.clear();
    WriteProgram("pos.xml", R"(<SwitchCase Variable="#position.x" ValueMin="-1" ValueMax="1"/><Comment Descr="1"/>
                               <DefaultCase/><Comment Descr="2"/><EndSwitchCase/><Stop/>)");
    ASSERT_EQ(Load("pos.xml"), 0);
    EXPECT_EQ(Walk(), Main({0, 1, 0, 3}));
    WriteProgram("ghost.xml", R"(<SwitchCase Variable="ghost" ValueMin="1" ValueMax="1"/><Comment Descr="1"/>
                                 <DefaultCase/><EndSwitchCase/>)");
    ipo.programs.clear();
    ASSERT_EQ(Load("ghost.xml"), 0);
    // The name is looked up when the switch is evaluated, so the exception comes out of `Walk` and
    // not out of `Load`.
    EXPECT_THROW(Walk(), std::invalid_argument);
}

TEST(CommandSwitchCase, RangesAreInclusiveSortedAndWidenedWhenEqual) {
    // Equal bounds become a range of 0.01 to either side: 5 and 5 select 4.995 and refuse 4.98.
    // The float 4.99f is about 4.98999977, less than the double 4.99, and falls outside. Bounds
    // given as 10 and 2 are taken as 2 to 10.
    struct {
        char const* min;
        char const* max;
        float value;
        bool selected;
    } const cases[] = {
        {"5", "5", 4.995f, true}, {"5", "5", 5.005f, true}, {"5", "5", 4.98f, false},  {"5", "5", 5.02f, false},
        {"5", "5", 4.99f, false}, {"5", "5", 5.01f, false}, // float values just outside the double bounds
        {"10", "2", 2.0f, true},  {"10", "2", 10.0f, true}, {"10", "2", 10.5f, false}, {"2", "10", 6.0f, true},
    };
    for (auto const& c : cases) {
        // Memory and command are fresh for every value, as a switch that has run a case would
        // answer the next evaluation by moving on past the block.
        ProgramMemory memory;
        memory.SetVariableSingle("v", c.value, true, false);
        tinyxml2::XMLDocument doc;
        doc.Parse((std::string("<SwitchCase Variable=\"v\" ValueMin=\"") + c.min + "\" ValueMax=\"" + c.max + "\"/>")
                      .c_str());
        tinyxml2::XMLDocument marker;
        marker.Parse("<DefaultCase/>");
        CommandSwitchCase command;
        command.ReadXML(doc.RootElement(), true);
        ASSERT_TRUE(command.ReadXMLforCase(marker.RootElement(), true, true));
        command.m_Memory = &memory;
        // Written by hand in place of the loader's links: entry 0 belongs to the case and entry 1
        // to the default. The starts 0 and 1 come out of `EvaluateLogic` as 1 and 2.
        command.m_CaseStarts = {0, 1};
        DataTypes::RobotState state;
        EXPECT_EQ(command.EvaluateLogic(10, &state), c.selected ? 1 : 2) << c.min << " " << c.max << " " << c.value;
    }
}

TEST(CommandSwitchCase, ReadingErrorsLeaveItInvalid) {
    Tarvik::Test::LogCapture logs;
    struct {
        char const* xml;
        char const* error;
    } const cases[] = {
        {"<SwitchCase Variable=\"v\" ValueMin=\"1\"/>", "Could not read CommandSwitchCase, incomplete arguments"},
        {"<SwitchCase ValueMin=\"1\" ValueMax=\"2\"/>", "Could not read CommandSwitchCase, incomplete arguments"},
        {"<SwitchCase Variable=\"v\" ValueMin=\"one\" ValueMax=\"2\"/>", "Could not read Switch Case command: stod"},
    };
    for (auto const& c : cases) {
        tinyxml2::XMLDocument doc;
        doc.Parse(c.xml);
        CommandSwitchCase command;
        command.ReadXML(doc.RootElement(), true);
        EXPECT_FALSE(command.m_Valid) << c.xml;
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error)) << c.xml;
    }
    tinyxml2::XMLDocument doc;
    doc.Parse("<DefaultCase/>");
    CommandSwitchCase command;
    EXPECT_TRUE(command.ReadXMLforCase(doc.RootElement(), true, true));
    EXPECT_FALSE(command.ReadXMLforCase(doc.RootElement(), true, true));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not read Switch Case command: default case is defined more than "
                                               "once"));
}

TEST_F(Flow, SubProgramsReturnToTheCommandAfterTheCall) {
    ASSERT_EQ(Load("sub_main.xml"), 0);
    // main: 0 Comment, 1 Sub a, 2 Sub dir/inner, 3 Sub a, 4 Stop; inner: 0
    // Comment, 1 Sub leaf (its last command); leaf: a wait of 100 ms.
    std::vector<Step> expected{{0, 0}, {0, 1}, {1, 0}, {0, 2}, {2, 0}, {2, 1}};
    for (int i = 0; i < 11; ++i) {
        expected.push_back({3, 0}); // ten 10 ms cycles of waiting, the eleventh continues
    }
    // After the leaf the walk is back in main at 3: inner ended with its call and adds no step of
    // its own.
    expected.insert(expected.end(), {{0, 3}, {1, 0}, {0, 4}});
    EXPECT_EQ(Walk(), expected);
    DataTypes::RobotState state;
    // -11 is the call of program 1, which the walk above entered after {0, 1}.
    EXPECT_EQ(CommandAt<CommandSub>(0, 1).EvaluateLogic(10, &state), -11);
}

TEST(CommandWait, TimedWaitCountsCycles) {
    // Seconds are turned into whole milliseconds by cutting off: 0.0015 gives 1.5 and then 1. Each
    // evaluation adds the 10 ms of its cycle, and the program moves on once the sum is greater
    // than the duration. For 500 the 50th evaluation reaches 500 and still waits, the 51st
    // continues; for 94 the sums 10 to 90 wait and 100 continues. Zero and negative times are
    // already exceeded by the first 10.
    struct {
        char const* seconds;
        int duration;
        int waits; // evaluations answering -1 at 10 ms per cycle
    } const cases[] = {
        {"0.5", 500, 50}, {"0.1", 100, 10}, {"0.0015", 1, 0},
        {"0", 0, 0},      {"-1", -1000, 0}, {"0.095", 94, 9}, // read as a float just below 0.095
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seconds);
        tinyxml2::XMLDocument doc;
        doc.Parse((std::string("<Wait Type=\"Time\" Seconds=\"") + c.seconds + "\"/>").c_str());
        CommandWait wait;
        wait.ReadXML(doc.RootElement(), true);
        ASSERT_TRUE(wait.m_Valid);
        EXPECT_EQ(wait.m_Duration, c.duration);
        wait.m_Successor[0] = 7;
        DataTypes::RobotState state;
        for (int round = 0; round < 2; ++round) { // it starts afresh after continuing
            int waits = 0;
            while (wait.EvaluateLogic(10, &state) == ResultSameCommand) {
                ASSERT_LT(++waits, 1000);
            }
            EXPECT_EQ(waits, c.waits);
        }
    }
}

TEST(CommandWait, PausedWaitKeepsItsTimeAndInitStartsAfresh) {
    CommandWait wait(30);
    wait.m_Successor[0] = 1;
    DataTypes::RobotState state;
    // 10, 20 and 30 ms do not exceed 30, so three evaluations wait and the fourth, at 40,
    // continues. The fifth starts a new wait at 10.
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    // A pause does not touch the command: the wait goes on where it was.
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), 1);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    wait.Init();
    // `Init` does not set the count back itself: it still shows 10. It marks the next evaluation
    // as a first one, which then starts at 10 instead of going on to 20.
    EXPECT_EQ(wait.m_Elapsed, 10);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    EXPECT_EQ(wait.m_Elapsed, 10);
}

TEST(CommandWait, ConditionalWaitAndReadingErrors) {
    Tarvik::Test::LogCapture logs;
    ProgramMemory memory;
    memory.SetVariableSingle("go", 0, true, false);
    tinyxml2::XMLDocument doc;
    doc.Parse("<Wait Type=\"Conditional\" Condition=\"go = 1\"/>");
    CommandWait wait;
    wait.ReadXML(doc.RootElement(), true);
    ASSERT_TRUE(wait.m_Valid);
    // The condition is read without the memory; its variables are looked up at each evaluation, so
    // the change of `go` below takes effect at once.
    wait.m_Memory = &memory;
    wait.m_Successor[0] = 3;
    DataTypes::RobotState state;
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), -1);
    memory.SetVariableSingle("go", 1, false, false);
    EXPECT_EQ(wait.EvaluateLogic(10, &state), 3);
    EXPECT_EQ(wait.ToString(), "Command Wait condition: \"go = 1\" - Pre: -42 - Succ: 3 -2 -2");

    // `time` in small letters is not taken for `Time`. An absent type, an absent value and an
    // unknown type share one message; a number that cannot be converted has its own.
    struct {
        char const* xml;
        char const* error;
    } const cases[] = {
        {"<Wait Type=\"Time\"/>", "Could not read CommandWait, incomplete arguments"},
        {"<Wait Type=\"time\" Seconds=\"1\"/>", "Could not read CommandWait, incomplete arguments"},
        {"<Wait Type=\"Conditional\"/>", "Could not read CommandWait, incomplete arguments"},
        {"<Wait Seconds=\"1\"/>", "Could not read CommandWait, incomplete arguments"},
        {"<Wait Type=\"Time\" Seconds=\"abc\"/>", "Could not read CommandWait, invalid time argument"},
    };
    for (auto const& c : cases) {
        logs.Clear();
        tinyxml2::XMLDocument bad;
        bad.Parse(c.xml);
        CommandWait invalid;
        invalid.ReadXML(bad.RootElement(), true);
        EXPECT_FALSE(invalid.m_Valid) << c.xml;
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error)) << c.xml;
    }
}

TEST_F(Flow, PauseAndStopActOnlyOnARunningInterpreter) {
    WriteProgram("ps.xml", "<Pause/><Stop/>");
    ASSERT_EQ(Load("ps.xml"), 0);
    auto& pause = CommandAt<CommandPause>(0, 0);
    auto& stop = CommandAt<CommandStop>(0, 1);
    DataTypes::RobotState state;

    // Not running: nothing is paused or stopped, the program still moves on.
    EXPECT_EQ(pause.EvaluateLogic(10, &state), 1);
    EXPECT_EQ(stop.EvaluateLogic(10, &state), ResultEndOfProgram);
    // Still `SHUTDOWN`: a Stop reached while the interpreter is not running does not touch the
    // reason.
    EXPECT_EQ(ipo.lastStopReason, IPO::SHUTDOWN);

    ipo.currentCommandIdx = 0;
    ipo.SetReplayRunning(true);
    EXPECT_EQ(pause.EvaluateLogic(10, &state), 1);
    EXPECT_FALSE(ipo.running);
    EXPECT_EQ(ipo.lastStopReason, IPO::PROGRAM);
    EXPECT_EQ(ipo.GetRunState(), IPO::PAUSED);

    // Changed by hand, because the pause has already written `PROGRAM` and the check below would
    // pass without the Stop doing anything.
    ipo.lastStopReason = IPO::USER;
    EXPECT_EQ(stop.EvaluateLogic(10, &state), ResultEndOfProgram); // a paused program is stopped too
    EXPECT_EQ(ipo.lastStopReason, IPO::PROGRAM);
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
}

TEST(CommandComment, WithoutTextItStaysValid) {
    Tarvik::Test::LogCapture logs;
    tinyxml2::XMLDocument doc;
    doc.Parse("<Comment Nr=\"4\"/>");
    CommandComment comment;
    comment.ReadXML(doc.RootElement(), true);
    // Unlike Wait, Loop and SwitchCase, which incomplete arguments make invalid, a comment without
    // text is logged as an error and still counts.
    EXPECT_TRUE(comment.m_Valid);
    EXPECT_EQ(comment.m_Text, "");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not read CommandComment, incomplete arguments"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "  Nr. 4: Comment"));
}

TEST(CommandLoop, ReadingChecksModeAndTimes) {
    Tarvik::Test::LogCapture logs;
    // A counting loop without `Times` shows -1 and is refused for it, with the ordinary line
    // turned into an error. Modes are case-sensitive: `count` is unknown.
    struct {
        char const* xml;
        bool valid;
        char const* line;
        LogLevel level;
    } const cases[] = {
        {"<Loop Nr=\"2\" Mode=\"Count\" Times=\"3\"/>", true, "   Nr. 2: Loop counting: 3 iterations", LogLevel::INFO},
        {"<Loop Nr=\"2\" Mode=\"Count\"/>", false, "   Nr. 2: ERROR Loop counting: -1 iterations", LogLevel::ERROR},
        {"<Loop Nr=\"2\" Mode=\"count\" Times=\"3\"/>", false, "   Nr. 2: ERROR unknown loop mode: count",
         LogLevel::ERROR},
        {"<Loop Nr=\"2\" Times=\"3\"/>", false, "Could not read CommandLoop, incomplete arguments", LogLevel::ERROR},
        {"<Loop Nr=\"2\" Mode=\"DIn\"/>", false, "Could not read CommandLoop, incomplete arguments", LogLevel::ERROR},
        {"<Loop Nr=\"2\" Mode=\"DIn\" Condition=\"din1\"/>", true, "   Nr. 2: Loop conditional: din1", LogLevel::INFO},
    };
    for (auto const& c : cases) {
        logs.Clear();
        tinyxml2::XMLDocument doc;
        doc.Parse(c.xml);
        CommandLoop loop;
        loop.ReadXML(doc.RootElement(), true); // logged even when quiet
        EXPECT_EQ(loop.m_Valid, c.valid) << c.xml;
        EXPECT_TRUE(logs.Contains(c.level, c.line)) << c.xml;
    }
}

TEST(CommandFlow, OnlyWaitPauseAndStopEndTheCycle) {
    EXPECT_TRUE(CommandIf().IsCombinable());
    EXPECT_TRUE(CommandLoop().IsCombinable());
    EXPECT_TRUE(CommandSwitchCase().IsCombinable());
    EXPECT_TRUE(CommandSub().IsCombinable());
    EXPECT_TRUE(CommandComment().IsCombinable());
    EXPECT_FALSE(CommandWait().IsCombinable());
    EXPECT_FALSE(CommandPause().IsCombinable());
    EXPECT_FALSE(CommandStop().IsCombinable());
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest

namespace Tarvik::Programs::LoaderTest {
namespace {

// The same program run by the interpreter itself: every command change is
// acknowledged once, the wait holds the program for ten 10 ms cycles, and
// the Stop at the end stops it.
TEST_F(ProgramFolder, InterpreterRunsALoadedProgramThroughItsSubPrograms) {
    ipo.replayMode = IPO::SINGLE;
    ASSERT_EQ(ipo.LoadProgramSynchronous("sub_main.xml", true), IPO::LoadAccepted);
    ASSERT_EQ(ipo.programs.size(), 4u);
    ASSERT_TRUE(ipo.Start());
    DataTypes::RobotState state;
    // The cap of 100 cycles ends the test if the program never stops.
    int cycles = 0;
    int waitCycles = 0;
    while (ipo.GetRunState() != IPO::STOPPED && cycles < 100) {
        ipo.GetNextPosition(10, 100.0f, &state);
        ++cycles;
        if (ipo.activeProgramIdx == 3) {
            ++waitCycles; // a cycle that ends inside the wait
        }
    }
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
    std::vector<Step> acknowledged;
    std::vector<std::string> ends;
    for (Event const& e : Events()) {
        if (e.event == ExecAck) {
            acknowledged.push_back({e.programIdx, e.commandIdx});
        } else if (e.event == ExecEnd) {
            ends.push_back(e.text);
        } else {
            ADD_FAILURE() << "event " << e.event << ": " << e.text;
        }
    }
    // {3, 0} stands here once, while `Walk` lists its eleven evaluations: staying on a command is
    // not acknowledged again.
    std::vector<Step> const expected{{0, 0}, {0, 1}, {1, 0}, {0, 2}, {2, 0}, {2, 1}, {3, 0}, {0, 3}, {1, 0}, {0, 4}};
    EXPECT_EQ(acknowledged, expected);
    EXPECT_EQ(waitCycles, 10); // the eleventh evaluation continues within its cycle
    EXPECT_EQ(ends, (std::vector<std::string>{"PROGRAM", "PLAN"}));
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
