// Jogging judged the way a drive judges it: per control cycle, from the
// set-points the simulated protocol received, every joint within its velocity
// and acceleration limits; at a joint limit the arm rests at the limit and
// never beyond, and a jog away from it moves away at once.

#include "motion/tests/SampleRobotSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

struct Phase {
    int cycles;
    MotionType mode;
    std::vector<float> jog; // the nine jog values, refreshed every cycle
    float override{100.0f};
};

// A joint the jog drives into its limit: the arm rests there, never beyond,
// and once the phase `reverse` starts it moves away at once.
struct LimitCheck {
    int joint{-1};
    double limit{0.0};
    int side{1}; // +1 the maximum, -1 the minimum
    std::size_t reverse{0};
};

struct JogCase {
    char const* name;
    char const* robot;
    std::vector<double> home;
    std::vector<Phase> phases;
    LimitCheck limit{};
    // A Cartesian jog pushed on at the edge: refused by the end of the first phase.
    bool refusedAtTheEdge{false};
};

std::vector<float> Jog(int index, float value) {
    std::vector<float> values(9, 0.0f);
    values[static_cast<std::size_t>(index)] = value;
    return values;
}

std::vector<float> const Released(9, 0.0f);
constexpr MotionType JointMode = MotionTypes::Joint;
constexpr MotionType Base = MotionTypes::CartBase;
constexpr MotionType Tool = MotionTypes::CartTool;

std::vector<double> const SixAxisHome{0, 30, 60, 0, 45, 0};
std::vector<double> const ScaraHome{100, 30, -40, 0};
std::vector<double> const GantryHome{400, 300, 200, 0, 30};

std::vector<JogCase> const Cases = {
    // Joint jog released: A1's fast deceleration of 360 is above its limit of 300.
    {"JointReleaseA1", "Sim6Axis", SixAxisHome, {{60, JointMode, Jog(0, 100)}, {40, JointMode, Released}}},
    // Cartesian jogs released or set to override 0: they brake, not stop.
    {"CartXReleased", "Sim6Axis", SixAxisHome, {{80, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"CartZDownReleased", "Sim6Axis", SixAxisHome, {{80, Base, Jog(2, -100)}, {40, Base, Released}}},
    {"CartYOverrideZero", "Sim6Axis", SixAxisHome, {{80, Base, Jog(1, 100)}, {40, Base, Jog(1, 100), 0.0f}}},
    {"CartToolReleased", "Sim6Axis", SixAxisHome, {{60, Tool, Jog(0, 100)}, {40, Tool, Released}}},
    {"CartOrientationReleased", "Sim6Axis", SixAxisHome, {{60, Base, Jog(5, 100)}, {40, Base, Released}}},
    // A reversal of a Cartesian jog passes through the ramp.
    {"CartReversal", "Sim6Axis", SixAxisHome, {{60, Base, Jog(0, 100)}, {60, Base, Jog(0, -100)}, {40, Base, Released}}},
    // A change of motion mode while moving: the new jog takes over the motion.
    {"JointToCartesianWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{60, JointMode, Jog(0, 100)}, {60, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"CartesianToJointWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{80, Base, Jog(0, 100)}, {40, JointMode, Jog(1, 100)}, {40, JointMode, Released}}},
    {"BaseToToolWhileMoving", "Sim6Axis", SixAxisHome, {{80, Base, Jog(2, -100)}, {60, Tool, Jog(0, 100)}, {40, Tool, Released}}},
    // Into a joint limit, pushed on, then away.
    {"A5IntoItsLimitAndBack",
     "Sim6Axis",
     SixAxisHome,
     {{150, JointMode, Jog(4, 100)}, {70, JointMode, Jog(4, 100)}, {60, JointMode, Jog(4, -100)}},
     {4, 120.0, 1, 2}},
    {"A1IntoItsMinimumAndBack",
     "Sim6Axis",
     {-150, 30, 60, 0, 45, 0},
     {{80, JointMode, Jog(0, -100)}, {30, JointMode, Jog(0, -100)}, {40, JointMode, Jog(0, 100)}},
     {0, -170.0, -1, 2}},
    {"ScaraA2IntoItsLimitAndBack",
     "ScaraLRRR",
     {100, 120, -40, 0},
     {{80, JointMode, Jog(1, 100)}, {30, JointMode, Jog(1, 100)}, {40, JointMode, Jog(1, -100)}},
     {1, 150.0, 1, 2}},
    // Cartesian jogs into a joint limit and to the workspace's edge.
    {"CartZUpIntoA5", "Sim6Axis", {0, 30, 60, 0, 100, 0}, {{250, Base, Jog(2, 100)}, {30, Base, Released}}, {}, true},
    {"CartXMinusIntoTheCentre", "Sim6Axis", SixAxisHome, {{300, Base, Jog(0, -100)}, {30, Base, Released}}, {}, true},
    // Cartesian jogs towards the reach: no joint above its velocity limit.
    {"CartXToTheReach", "Sim6Axis", SixAxisHome, {{400, Base, Jog(0, 100)}, {30, Base, Released}}},
    {"ScaraCartXToTheReach", "ScaraLRRR", ScaraHome, {{300, Base, Jog(0, 100)}, {30, Base, Released}}, {}, true},
    {"ScaraCartYReleased", "ScaraLRRR", ScaraHome, {{40, Base, Jog(1, 100)}, {40, Base, Released}}},
    // The gantry: a linear axis into its limit and a Cartesian jog released.
    {"GantryA1IntoItsLimitAndBack",
     "Gantry2Wrist",
     {740, 300, 200, 0, 30},
     {{200, JointMode, Jog(0, 100)}, {30, JointMode, Jog(0, 100)}, {40, JointMode, Jog(0, -100)}},
     {0, 800.0, 1, 2}},
    {"GantryCartXReleased", "Gantry2Wrist", GantryHome, {{60, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"GantryCartZIntoItsLimit", "Gantry2Wrist", GantryHome, {{300, Base, Jog(2, 100)}, {30, Base, Released}}, {}, true},
};

class JogLimits : public ::testing::TestWithParam<JogCase> {};

TEST_P(JogLimits, EveryCycleWithinTheJointsLimits) {
    JogCase const& c = GetParam();
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::SampleRobot sample(c.robot, c.home);
    RobotMaster& robot = sample.robot;
    Tarvik::Test::SetPointJudge judge = sample.Judge();
    judge.Add(sample.Received());

    std::vector<double> trace;        // the limit joint per cycle
    std::vector<std::size_t> started; // the first cycle of each phase
    std::vector<int> states;          // the kinematic state per cycle
    for (Phase const& phase : c.phases) {
        started.push_back(states.size());
        if (robot.GetMotionMode() != phase.mode) {
            robot.SetMotionMode(phase.mode);
        }
        robot.SetOverride(phase.override);
        for (int i = 0; i < phase.cycles; ++i) {
            float values[9];
            std::copy(phase.jog.begin(), phase.jog.end(), values);
            robot.SetJogValues(values);
            sample.Tick();
            std::vector<double> const q = sample.Received();
            judge.Add(q);
            if (c.limit.joint >= 0) {
                trace.push_back(q[static_cast<std::size_t>(c.limit.joint)]);
            }
            states.push_back(robot.workingState.kinematicState);
        }
    }
    EXPECT_TRUE(judge.Passed()) << judge.Report();
    // A jog at an edge or a limit logs its refusal, not once a cycle.
    int refusals = 0;
    for (auto const& entry : logs.Fetch()) {
        for (char const* text : {"Joint limit", "Kinematic Error", "InvKin", "ingular"}) {
            refusals += entry.message.find(text) != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_LE(refusals, 6);

    if (c.refusedAtTheEdge) {
        EXPECT_NE(states.at(started.at(1) - 1), 0) << "a jog pushed on at the edge is refused";
    }
    if (c.limit.joint < 0) {
        return;
    }
    LimitCheck const& l = c.limit;
    // Never beyond the limit.
    for (std::size_t k = 0; k < trace.size(); ++k) {
        ASSERT_LE((trace[k] - l.limit) * l.side, 1e-3) << "cycle " << k << " past the limit";
    }
    // At rest at the limit before the way back, the push refused.
    std::size_t const back = started.at(l.reverse);
    ASSERT_GE(back, 2u);
    EXPECT_NEAR(trace[back - 1], l.limit, 0.05);
    EXPECT_NEAR(trace[back - 1], trace[back - 2], 1e-6);
    EXPECT_NE(states[back - 1], 0) << "a jog pushed on at the limit is refused";
    // The way back: moving away from the first cycle on (the protocol gets a
    // cycle's set-points at the start of the next), never towards it.
    for (std::size_t k = back + 1; k < trace.size(); ++k) {
        double const previous = trace[k - 1];
        ASSERT_LT((trace[k] - previous) * l.side, 0.0) << "cycle " << k - back << " of the way back";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JogLimits, ::testing::ValuesIn(Cases),
                         [](::testing::TestParamInfo<JogCase> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tarvik
