// The tool kinds over successive control cycles: what they write to the
// digital outputs, how they take over outputs switched from outside, and the
// state they report. The vacuum pump's blow-off runs on an injected clock.

#include "testsupport/LogCapture.h"
#include "kinematics/ToolBus.h"
#include "kinematics/ToolCobotPump.h"
#include "kinematics/ToolOneChannelDigital.h"
#include "kinematics/ToolTwoChannelDigital.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik::Kinematic::Tool {
namespace {

using namespace std::chrono_literals;

// Reads the kind's settings from an "INTERFACE" element, as a tool file gives it.
void Configure(Tool& tool, std::string const& protocol, std::string const& attributes) {
    // No Init runs here, so the protocol has to be set by hand before the parse. The document
    // lives only for this call, and a failed ASSERT leaves just this helper, not the test.
    tinyxml2::XMLDocument document;
    std::string const xml = "<INTERFACE Protocol=\"" + protocol + "\" " + attributes + "/>";
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    tool.protocol = protocol;
    tool.ParseInterfaceConfig(document.FirstChildElement("INTERFACE"));
}

// One control cycle: what happens before the update, then what must hold after it.
struct Cycle {
    std::string what;
    // Empty means no command in this cycle, so the tool keeps the target it has.
    std::optional<float> target;                  // SetTargetState before the update
    std::vector<std::pair<int, bool>> setOutputs; // outputs switched from outside before the update
    // Outputs count from 0 here, one less than the channel numbers in the attributes. Outputs not
    // listed are not checked.
    std::vector<std::pair<int, bool>> outputs;    // expected outputs after the update
    float state;                                  // expected current state, percent
};

void RunCycles(Tool& tool, DataTypes::RobotState& robot, std::vector<Cycle> const& cycles,
               std::function<void()> const& tick = {}) {
    // The order matters: clock first, then the command, then the outside switch, then Update. The
    // robot state carries over from cycle to cycle, so an outside switch shows as a difference
    // from what the tool last wrote.
    for (Cycle const& c : cycles) {
        SCOPED_TRACE(c.what);
        // Kinds without a clock pass no tick, and calling an empty std::function would throw.
        if (tick) {
            tick();
        }
        if (c.target) {
            tool.SetTargetState(*c.target);
        }
        for (auto const& [channel, on] : c.setOutputs) {
            robot.digitalOutputs[channel] = on;
        }
        tool.Update(robot);
        for (auto const& [channel, on] : c.outputs) {
            EXPECT_EQ(robot.digitalOutputs[channel], on) << "output " << channel;
        }
        EXPECT_FLOAT_EQ(tool.currentState, c.state);
        EXPECT_FLOAT_EQ(robot.toolSetPoint[0], c.state);
    }
}

// Counts over the whole array, so it also catches an output that no cycle lists.
int CountOn(DataTypes::RobotState const& robot) {
    int n = 0;
    for (bool on : robot.digitalOutputs) {
        n += on ? 1 : 0;
    }
    return n;
}

TEST(ToolOneChannelDigital, FollowsTheTargetAndTakesOverOutsideSwitches) {
    ToolOneChannelDigital tool;
    Configure(tool, "digital", R"(ChannelEnable="4" ChannelOpenClose="3")"); // outputs 3 and 2
    DataTypes::RobotState robot;
    // Output 2 on means closed. In the fourth cycle it is switched off while the target is still
    // 20; the tool opens and stays open a cycle later, so the switch has replaced the target. The
    // threshold is 50: 50 opens, 49.9 closes.
    RunCycles(tool, robot,
              {
                  {"starts open and enabled", {}, {}, {{2, false}, {3, true}}, 100},
                  {"a grip command closes", 20.0f, {}, {{2, true}, {3, true}}, 0},
                  {"stays closed", {}, {}, {{2, true}}, 0},
                  {"a program switches the output off: open", {}, {{2, false}}, {{2, false}}, 100},
                  {"the target followed the outside switch", {}, {}, {{2, false}}, 100},
                  {"a program switches it on again: closed", {}, {{2, true}}, {{2, true}}, 0},
                  {"50 counts as open", 50.0f, {}, {{2, false}}, 100},
                  {"just below 50 closes", 49.9f, {}, {{2, true}}, 0},
                  {"the enable output is held on", {}, {{3, false}}, {{3, true}}, 0},
              });
    // The target keeps the commanded value; only the state is reduced to 0 or 100.
    EXPECT_FLOAT_EQ(tool.targetState, 49.9f);
    EXPECT_EQ(CountOn(robot), 2);
}

TEST(ToolOneChannelDigital, WithoutTheOutputItStillReportsTheTarget) {
    Tarvik::Test::LogCapture logs;
    ToolOneChannelDigital tool;
    Configure(tool, "digital1channel", R"(ChannelEnable="1")");
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::ERROR,
                              "ToolOneChannelDigital: Could not read parameter \"ChannelOpenClose\""));
    DataTypes::RobotState robot;
    RunCycles(tool, robot,
              {
                  {"open", {}, {}, {{0, true}}, 100},
                  {"closed", 10.0f, {}, {{0, true}}, 0},
                  {"open again", 90.0f, {}, {{0, true}}, 100},
              });
    EXPECT_EQ(CountOn(robot), 1); // only the enable output
}

TEST(ToolTwoChannelDigital, UnknownPositionAtStartThenFollowsCommands) {
    ToolTwoChannelDigital tool;
    Configure(tool, "digital2channel", R"(ChannelEnable="1" ChannelOpen="2" ChannelClose="3")"); // 0, 1, 2
    DataTypes::RobotState robot;
    // A state of 50 means the position is unknown, and both outputs stay off until a command or an
    // outside switch decides. When a program changes one output, the changed one wins and the
    // other is set to its opposite: open switched on while close is on turns close off.
    RunCycles(tool, robot,
              {
                  {"both off: position unknown", {}, {}, {{0, true}, {1, false}, {2, false}}, 50},
                  {"still unknown without a command", {}, {}, {{1, false}, {2, false}}, 50},
                  {"open command", 100.0f, {}, {{1, true}, {2, false}}, 100},
                  {"close command", 10.0f, {}, {{1, false}, {2, true}}, 0},
                  {"a program switches open on", {}, {{1, true}}, {{1, true}, {2, false}}, 100},
                  {"a program switches close on", {}, {{2, true}}, {{1, false}, {2, true}}, 0},
                  {"a program switches close off: open", {}, {{2, false}}, {{1, true}, {2, false}}, 100},
                  {"the enable output is held on", {}, {{0, false}}, {{0, true}}, 100},
              });
}

TEST(ToolTwoChannelDigital, FirstCycleTakesOverWhatTheOutputsShow) {
    struct Case {
        std::string what;
        bool open, close; // outputs before the first cycle
        bool openAfter, closeAfter;
        float state;
    };
    for (Case const& c :
         {Case{"open on: open", true, false, true, false, 100}, Case{"close on: closed", false, true, false, true, 0},
          Case{"both on: unknown, left as they are", true, true, true, true, 50}}) {
        SCOPED_TRACE(c.what);
        ToolTwoChannelDigital tool;
        // Channel -1 means no enable output. Channels 5 and 6 are outputs 4 and 5, set below
        // before the first Update, which reads them instead of writing a start position.
        Configure(tool, "digital2channel", R"(ChannelEnable="-1" ChannelOpen="5" ChannelClose="6")");
        DataTypes::RobotState robot;
        robot.digitalOutputs[4] = c.open;
        robot.digitalOutputs[5] = c.close;
        tool.Update(robot);
        EXPECT_EQ(robot.digitalOutputs[4], c.openAfter);
        EXPECT_EQ(robot.digitalOutputs[5], c.closeAfter);
        EXPECT_FLOAT_EQ(tool.currentState, c.state);
    }

    // With one channel missing the start is open, as constructed.
    ToolTwoChannelDigital single;
    // Two outputs are needed to read a position, so with only one the tool does not report 50 but
    // drives output 4 to open.
    Configure(single, "digital2channel", R"(ChannelEnable="-1" ChannelOpen="5")");
    DataTypes::RobotState robot;
    single.Update(robot);
    EXPECT_TRUE(robot.digitalOutputs[4]);
    EXPECT_FLOAT_EQ(single.currentState, 100.0f);
}

// A vacuum pump on outputs 0 (suction) and 1 (blow-off), cycled every 4 ms
// on a clock the test owns.
class ToolCobotPumpCycles : public ::testing::Test {
protected:
    void Make(std::string const& duration) {
        Configure(pump, "cobotpump", R"(ChannelSuction="1" ChannelBlowoff="2" )" + duration);
        pump.SetClock([this] { return now; });
    }
    void Cycles(std::vector<Cycle> const& cycles) {
        // The clock moves before Update, so two successive cycles see times 4 ms apart. Pump,
        // robot and clock are members, so a sequence may be split over several calls.
        RunCycles(pump, robot, cycles, [this] { now += 4ms; });
    }

    ToolCobotPump pump;
    DataTypes::RobotState robot;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

TEST_F(ToolCobotPumpCycles, GripReleaseAndTimedBlowoff) {
    Make(R"(BlowoffDurationMS="500")");
    Cycles({{"released, outputs untouched", {}, {}, {{0, false}, {1, false}}, 100},
            {"grip: suction on", 0.0f, {}, {{0, true}, {1, false}}, 0},
            {"holding", {}, {}, {{0, true}, {1, false}}, 0},
            {"release: suction off, blow-off on", 100.0f, {}, {{0, false}, {1, true}}, 50}});
    // The blow-off began at this cycle; 500 ms later it is still running...
    std::vector<Cycle> blowing(124, Cycle{"blowing off", {}, {}, {{0, false}, {1, true}}, 50});
    blowing[10].target = 0.0f; // a grip command during blow-off waits
    Cycles(blowing);
    // The 125th cycle is at exactly 500 ms and the end needs more than that, so it comes at 504
    // ms. That cycle only releases; suction follows one cycle later, from the command given 44 ms
    // into the blow-off.
    Cycles({{"exactly 500 ms: still blowing", {}, {}, {{0, false}, {1, true}}, 50},
            {"past 500 ms: both off", {}, {}, {{0, false}, {1, false}}, 100},
            {"the waiting grip command is taken up", {}, {}, {{0, true}, {1, false}}, 0}});
    EXPECT_EQ(pump.pumpPhase, 1);
}

TEST_F(ToolCobotPumpCycles, NegativeDurationEndsBlowoffInTheNextCycle) {
    Make(R"(BlowoffDurationMS="-20")");
    // -20 is taken as 0, but the blow-off output still comes on for the release cycle; 4 ms later
    // the time is up.
    Cycles({{"grip", 0.0f, {}, {{0, true}}, 0},
            {"release", 100.0f, {}, {{0, false}, {1, true}}, 50},
            {"blow-off over", {}, {}, {{0, false}, {1, false}}, 100}});
}

TEST_F(ToolCobotPumpCycles, OutputsSwitchedFromOutsideAreCommands) {
    Make(R"(BlowoffDurationMS="100")");
    // Switching an output from outside also changes the target: after blow-off the pump stays
    // released, though suction on had earlier meant grip. The 25 cycles of 4 ms below reach
    // exactly 100 ms, still blowing.
    Cycles({{"released", {}, {}, {{0, false}, {1, false}}, 100},
            {"a program switches suction on: holding", {}, {{0, true}}, {{0, true}, {1, false}}, 0},
            {"a program switches blow-off on: release", {}, {{1, true}}, {{0, false}, {1, true}}, 50}});
    std::vector<Cycle> const blowing(25, Cycle{"blowing off", {}, {}, {{1, true}}, 50});
    Cycles(blowing);
    Cycles({{"blow-off over", {}, {}, {{0, false}, {1, false}}, 100},
            {"stays released", {}, {}, {{0, false}, {1, false}}, 100},
            {"suction on again", {}, {{0, true}}, {{0, true}}, 0},
            {"a program switches suction off: release", {}, {{0, false}}, {{0, false}, {1, true}}, 50}});
}

TEST_F(ToolCobotPumpCycles, FirstCycleTakesOverTheOutputs) {
    struct Case {
        std::string what;
        bool suction, blowoff; // outputs before the first cycle
        bool suctionAfter, blowoffAfter;
        float state;
        int phase;
    };
    // Suction alone counts as holding. With both on the pump clears both outputs and is released,
    // unlike the two-channel gripper, which leaves them and reports 50.
    for (Case const& c : {Case{"suction on: holding", true, false, true, false, 0, 1},
                          Case{"both on: released, both off", true, true, false, false, 100, 0},
                          Case{"both off: released", false, false, false, false, 100, 0}}) {
        SCOPED_TRACE(c.what);
        ToolCobotPump fresh;
        Configure(fresh, "cobotpump", R"(ChannelSuction="1" ChannelBlowoff="2")");
        fresh.SetClock([this] { return now; });
        DataTypes::RobotState state;
        state.digitalOutputs[0] = c.suction;
        state.digitalOutputs[1] = c.blowoff;
        fresh.Update(state);
        EXPECT_EQ(state.digitalOutputs[0], c.suctionAfter);
        EXPECT_EQ(state.digitalOutputs[1], c.blowoffAfter);
        EXPECT_FLOAT_EQ(fresh.currentState, c.state);
        EXPECT_EQ(fresh.pumpPhase, c.phase);
    }
}

TEST(ToolBus, RampsTheStateTowardTheTargetAndLandsOnIt) {
    struct Case {
        std::string what;
        float motionMin, motionMax;
        float start, target;
        std::vector<float> states; // after each cycle
    };
    // Going up to 20 takes three full steps and a shorter last one of 2. With a negative scale the
    // step uses its size without the sign, 3 / 0.5 = 6 upwards again. Equal limits give scale 0,
    // for which no step can be computed, so the state jumps to the target.
    std::vector<Case> const cases{
        // Scale 0.5 units per percent, MotionVel 3 units per cycle: 6 percent per cycle.
        {"up", 0, 50, 0, 20, {6, 12, 18, 20, 20}},
        {"down", 0, 50, 20, 0, {14, 8, 2, 0}},
        {"negative scale still moves toward the target", 50, 0, 0, 20, {6, 12, 18, 20}},
        {"no scale jumps", 5, 5, 0, 70, {70, 70}},
        {"a step that just fits lands exactly", 0, 50, 0, 12, {6, 12, 12}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ToolBus tool;
        tool.motionMin = c.motionMin;
        tool.motionMax = c.motionMax;
        // Set by hand with the formula the loaded tools follow, since no file is read; MotionVel
        // keeps its default of 3.
        tool.motionScale = (c.motionMax - c.motionMin) / 100.0f;
        tool.SetCurrentState(c.start);
        tool.SetTargetState(c.target);
        DataTypes::RobotState robot;
        for (float expected : c.states) {
            tool.Update(robot);
            // Compared exactly, not nearly: the last step must set the target value itself.
            EXPECT_EQ(tool.currentState, expected);
            EXPECT_EQ(robot.toolSetPoint[0], expected);
            // At 6 percent this is 3 for limits 0 to 50 and 47 for 50 to 0. Without a scale the
            // position does not follow the state, so it is left out.
            if (c.motionMax != c.motionMin) {
                EXPECT_FLOAT_EQ(robot.toolCurrent[0], tool.motionScale * expected + c.motionMin);
            }
        }
    }
}

} // namespace
} // namespace Tarvik::Kinematic::Tool
