// Jogging judged the way a drive judges it: per control cycle, from the
// set-points the simulated protocol received, every joint within its velocity
// and acceleration limits; at a joint limit the arm rests at the limit and
// never beyond, and a jog away from it moves away at once.

#include "motion/tests/SampleRobotSupport.h"

#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

struct Phase {
    int cycles;
    MotionType mode;
    std::vector<float> jog; // the nine jog values, refreshed every cycle
    float override{100.0f};
    char const* frame{"#base"}; // the active user frame
    // false: the jog values are handed in once, at the phase's start, as when
    // the supervisory loop falls behind; the watchdog holds and decays them.
    bool refresh{true};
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
    // The robot ini's jog ramps switched off.
    bool rampsOff{false};
    // Above 0: the TCP never farther than this from the base's z axis.
    double reach{0.0};
    // Changes to the sample's robot ini.
    std::vector<Tarvik::Test::SampleRobot::Edit> edits{};
    // Above 0: the TCP's acceleration per cycle within this (mm/s²).
    double cartAcceleration{0.0};
    // A warning the start logs once.
    char const* warned{nullptr};
    // A jog along one base axis (the first phase's): the TCP keeps to the
    // line through its start along that axis, whatever the override does.
    bool staysOnLine{false};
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

// A user frame turned by 90° about the base's z axis: its x is the base's y.
char const* const Turned = "turned";
DataTypes::UserFrame const TurnedFrame{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}};

// The SCARA's reach test keeps the wrist this far from its base axis:
// 5 mm inside the links' 250 + 200 mm.
constexpr double ScaraReach = 445.0;
// The SCARA with its arm joints' accelerations halved: they need longer to
// brake than the Cartesian jog's ramp.
Tarvik::Test::SampleRobot::Edit const SlowScaraArm{"A2=\"480\" A3=\"480\"", "A2=\"240\" A3=\"240\""};

char const* const JogJointWarning =
    "RobotMaster: JogJoint=5.00 of \"Velocities\" is outside 0 to 1 (a factor of the joints' velocity limits), using 1.00";

std::vector<JogCase> const Cases = {
    // Joint jog released: A1's fast deceleration of 360 is above its limit of 300.
    {"JointReleaseA1", "Sim6Axis", SixAxisHome, {{60, JointMode, Jog(0, 100)}, {40, JointMode, Released}}},
    // Cartesian jogs released or set to override 0: they brake, not stop.
    {"CartXReleased", "Sim6Axis", SixAxisHome, {{80, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"CartZDownReleased", "Sim6Axis", SixAxisHome, {{80, Base, Jog(2, -100)}, {40, Base, Released}}},
    {"CartYOverrideZero", "Sim6Axis", SixAxisHome, {{80, Base, Jog(1, 100)}, {40, Base, Jog(1, 100), 0.0f}}},
    // The override dropped to 10 % at full speed and raised again: the jog
    // slows and speeds up along its line.
    {"CartYOverrideDownAndUp",
     "Sim6Axis",
     {0, -20, 30, 0, 80, 0},
     {{100, Base, Jog(1, 100)}, {150, Base, Jog(1, 100), 10.0f}, {100, Base, Jog(1, 100)}},
     {},
     false,
     false,
     0.0,
     {},
     0.0,
     nullptr,
     true},
    {"CartToolReleased", "Sim6Axis", SixAxisHome, {{60, Tool, Jog(0, 100)}, {40, Tool, Released}}},
    {"CartOrientationReleased", "Sim6Axis", SixAxisHome, {{60, Base, Jog(5, 100)}, {40, Base, Released}}},
    // A reversal of a Cartesian jog passes through the ramp.
    {"CartReversal",
     "Sim6Axis",
     SixAxisHome,
     {{60, Base, Jog(0, 100)}, {60, Base, Jog(0, -100)}, {40, Base, Released}}},
    // A change of motion mode while moving: the new jog takes over the motion.
    {"JointToCartesianWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{60, JointMode, Jog(0, 100)}, {60, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"CartesianToJointWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{80, Base, Jog(0, 100)}, {40, JointMode, Jog(1, 100)}, {40, JointMode, Released}}},
    {"BaseToToolWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{80, Base, Jog(2, -100)}, {60, Tool, Jog(0, 100)}, {40, Tool, Released}}},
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
    {"ScaraCartXToTheReach",
     "ScaraLRRR",
     ScaraHome,
     {{300, Base, Jog(0, 100)}, {30, Base, Released}},
     {},
     true,
     false,
     ScaraReach + 0.01},
    {"ScaraCartYReleased", "ScaraLRRR", ScaraHome, {{40, Base, Jog(1, 100)}, {40, Base, Released}}},
    // The gantry: a linear axis into its limit and a Cartesian jog released.
    {"GantryA1IntoItsLimitAndBack",
     "Gantry2Wrist",
     {740, 300, 200, 0, 30},
     {{200, JointMode, Jog(0, 100)}, {30, JointMode, Jog(0, 100)}, {40, JointMode, Jog(0, -100)}},
     {0, 800.0, 1, 2}},
    {"GantryCartXReleased", "Gantry2Wrist", GantryHome, {{60, Base, Jog(0, 100)}, {40, Base, Released}}},
    {"GantryCartZIntoItsLimit", "Gantry2Wrist", GantryHome, {{300, Base, Jog(2, 100)}, {30, Base, Released}}, {}, true},
    // The active user frame changed while jogging in it: the jog turns within the ramps.
    {"CartXUserFrameTurnedWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{80, Base, Jog(0, 100)}, {80, Base, Jog(0, 100), 100.0f, Turned}, {40, Base, Released, 100.0f, Turned}}},
    {"CartRotationUserFrameTurnedWhileMoving",
     "Sim6Axis",
     SixAxisHome,
     {{60, Base, Jog(5, 100), 100.0f, Turned}, {60, Base, Jog(5, 100)}, {40, Base, Released}}},
    // The jog ramps switched off: every jog still starts and stops within
    // the joints' accelerations, and brakes ahead of limits and edges.
    {"RampsOffJointStartAndRelease",
     "Sim6Axis",
     SixAxisHome,
     {{40, JointMode, Jog(0, 100)}, {40, JointMode, Released}},
     {},
     false,
     true},
    // The sample's Cartesian acceleration is 1000 mm/s².
    {"RampsOffCartXStartAndRelease",
     "Sim6Axis",
     SixAxisHome,
     {{60, Base, Jog(0, 100)}, {40, Base, Released}},
     {},
     false,
     true,
     0.0,
     {},
     1000.0},
    {"RampsOffA5IntoItsLimitAndBack",
     "Sim6Axis",
     SixAxisHome,
     {{150, JointMode, Jog(4, 100)}, {70, JointMode, Jog(4, 100)}, {60, JointMode, Jog(4, -100)}},
     {4, 120.0, 1, 2},
     false,
     true},
    {"RampsOffCartZUpIntoA5",
     "Sim6Axis",
     {0, 30, 60, 0, 100, 0},
     {{400, Base, Jog(2, 100)}, {30, Base, Released}},
     {},
     true,
     true},
    {"RampsOffScaraCartXToTheReach",
     "ScaraLRRR",
     ScaraHome,
     {{300, Base, Jog(0, 100)}, {30, Base, Released}},
     {},
     true,
     true,
     ScaraReach + 0.01},
    // Braking ahead of the reach ends inside the reach test's margin, also
    // for a jog that starts close to it, and for joints that brake slower
    // than the Cartesian ramp.
    {"ScaraCartXToTheReachAgain",
     "ScaraLRRR",
     {100, 20, -60, 0},
     {{50, Base, Jog(0, 50)}, {30, Base, Released}, {100, Base, Jog(0, 100)}, {30, Base, Released}},
     {},
     false,
     false,
     ScaraReach + 0.01},
    {"SlowScaraCartXToTheReach",
     "ScaraLRRR",
     ScaraHome,
     {{300, Base, Jog(0, 100)}, {30, Base, Released}},
     {},
     true,
     false,
     ScaraReach + 0.01,
     {SlowScaraArm}},
    {"SlowScaraCartXToTheReachAgain",
     "ScaraLRRR",
     {100, 20, -60, 0},
     {{50, Base, Jog(0, 50)}, {30, Base, Released}, {100, Base, Jog(0, 100)}, {30, Base, Released}},
     {},
     false,
     false,
     ScaraReach + 0.01,
     {SlowScaraArm}},
    // The robot ini's joint jog factor above 1: the jog still runs each
    // joint at most at its velocity limit, also from outside a limit.
    {"JogJointFactorFiveA1",
     "Sim6Axis",
     SixAxisHome,
     {{100, JointMode, Jog(0, 100)}, {60, JointMode, Released}},
     {},
     false,
     false,
     0.0,
     {{"JogJoint=\"1\"", "JogJoint=\"5\""}},
     0.0,
     JogJointWarning},
    {"JogJointFactorFiveA1FromOutsideItsLimit",
     "Sim6Axis",
     {-175, 30, 60, 0, 45, 0},
     {{100, JointMode, Jog(0, 100)}, {60, JointMode, Released}},
     {},
     false,
     false,
     0.0,
     {{"JogJoint=\"1\"", "JogJoint=\"5\""}},
     0.0,
     JogJointWarning},
};

void PrintTo(JogCase const& c, std::ostream* out) { *out << c.name; }

class JogLimits : public ::testing::TestWithParam<JogCase> {};

TEST_P(JogLimits, EveryCycleWithinTheJointsLimits) {
    JogCase const& c = GetParam();
    Tarvik::Test::LogCapture logs;
    std::vector<Tarvik::Test::SampleRobot::Edit> edits = c.edits;
    if (c.rampsOff) {
        edits.emplace_back("<AccelerationJog Active=\"true\"", "<AccelerationJog Active=\"false\"");
    }
    Tarvik::Test::SampleRobot sample(c.robot, c.home, edits);
    UserFramesSingleton& frames = UserFramesSingleton::Instance();
    UserFramesSingleton::SetRootPath(sample.m_Dir.Path());
    frames.DefineUserFrame(Turned, TurnedFrame);
    struct Forget {
        UserFramesSingleton& frames;
        ~Forget() {
            frames.SetActiveFrame(UserFramesSingleton::BaseFrameName);
            frames.DeleteUserFrame(Turned);
            frames.Flush();
        }
    } const forget{frames};
    RobotMaster& robot = sample.robot;
    std::vector<std::string> shown; // the messages the clients are shown
    StateSingleton::m_Instance.serverMessageHook = [&shown](std::string const& text) { shown.push_back(text); };
    struct Unhook {
        ~Unhook() { StateSingleton::m_Instance.serverMessageHook = nullptr; }
    } const unhook;
    Tarvik::Test::SetPointJudge judge = sample.Judge();
    judge.Add(sample.Received());

    std::vector<double> trace;        // the limit joint per cycle
    std::vector<std::size_t> started; // the first cycle of each phase
    std::vector<int> states;          // the kinematic state per cycle
    double farthest = 0.0;            // the TCP's largest distance from the z axis
    std::vector<std::array<double, 3>> tcps; // the TCP's position per cycle
    for (Phase const& phase : c.phases) {
        started.push_back(states.size());
        if (robot.GetMotionMode() != phase.mode) {
            robot.SetMotionMode(phase.mode);
        }
        robot.SetOverride(phase.override);
        frames.SetActiveFrame(phase.frame);
        for (int i = 0; i < phase.cycles; ++i) {
            if (phase.refresh || i == 0) {
                float values[9];
                std::copy(phase.jog.begin(), phase.jog.end(), values);
                robot.SetJogValues(values);
            }
            sample.Tick();
            std::vector<double> const q = sample.Received();
            judge.Add(q);
            if (c.limit.joint >= 0) {
                trace.push_back(q[static_cast<std::size_t>(c.limit.joint)]);
            }
            states.push_back(robot.workingState.kinematicState);
            DataTypes::Matrix44 const& tcp = robot.workingState.posCartRobot;
            tcps.push_back({tcp(0, 3), tcp(1, 3), tcp(2, 3)});
            farthest = std::max(farthest, std::hypot(static_cast<double>(tcp(0, 3)), static_cast<double>(tcp(1, 3))));
        }
    }
    EXPECT_TRUE(judge.Passed()) << judge.Report();
    if (c.warned != nullptr) {
        int warnings = 0;
        for (auto const& entry : logs.Fetch()) {
            warnings += entry.level == Logging::LogLevel::WARN && entry.message == c.warned ? 1 : 0;
        }
        EXPECT_EQ(warnings, 1) << c.warned;
    }
    if (c.cartAcceleration > 0.0) {
        double const dt = robot.cycleTimeMs / 1000.0;
        double peak = 0.0;
        for (std::size_t k = 2; k < tcps.size(); ++k) {
            double change = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                double const a = (tcps[k][i] - 2.0 * tcps[k - 1][i] + tcps[k - 2][i]) / (dt * dt);
                change += a * a;
            }
            peak = std::max(peak, std::sqrt(change));
        }
        EXPECT_LE(peak, c.cartAcceleration * 1.05 + 1.0) << "the TCP's acceleration";
    }
    if (c.staysOnLine) {
        std::size_t axis = 0;
        while (axis < 2 && c.phases.front().jog[axis] == 0.0f) {
            ++axis;
        }
        double off = 0.0;
        for (auto const& p : tcps) {
            double square = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                square += i == axis ? 0.0 : (p[i] - tcps.front()[i]) * (p[i] - tcps.front()[i]);
            }
            off = std::max(off, std::sqrt(square));
        }
        EXPECT_LT(off, 0.05) << "mm off the jog's line";
    }
    if (c.reach > 0.0) {
        EXPECT_LE(farthest, c.reach) << "the jog braked past the reach test's margin";
        EXPECT_GE(farthest, c.reach - 10.0) << "the jog stopped short of the reach";
    }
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
    // The clients are told once that the jog pushed on at the limit is refused.
    long const told = std::count_if(shown.begin(), shown.end(), [](std::string const& text) {
        return text.rfind("Jog refused: Joint limit", 0) == 0;
    });
    EXPECT_EQ(told, 1) << "messages telling of the refused jog";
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

// The six-axis sample with its wrist 737 mm from the shoulder, inside the
// 20 mm band below its 752.5 mm reach, where a joint move may leave it: a
// base jog that shortens the reach (z down, x back) leads out of the band
// and moves; one that would stretch the arm further (x forward) is refused
// and says why, once while it is held. Judged per cycle.
TEST(JogInTheElbowBand, AJogOutOfTheBandMovesAndOneDeeperInSaysWhyOnce) {
    struct Way {
        char const* name;
        std::vector<float> jog;
        DataTypes::Vector3 along; // the base axis of the jog, signed
        bool leadsOut;
    };
    std::vector<Way> const ways{{"z down", Jog(2, -50), {0, 0, -1}, true},
                                {"x back", Jog(0, -50), {-1, 0, 0}, true},
                                {"x forward", Jog(0, 50), {1, 0, 0}, false}};
    for (Way const& way : ways) {
        SCOPED_TRACE(way.name);
        Tarvik::Test::SampleRobot sample("Sim6Axis", {0, 40, -60, 0, 110, 0});
        std::vector<std::string> messages;
        StateSingleton::m_Instance.serverMessageHook = [&messages](std::string const& text) {
            messages.push_back(text);
        };
        struct Unhook {
            ~Unhook() { StateSingleton::m_Instance.serverMessageHook = nullptr; }
        } const unhook;
        RobotMaster& robot = sample.robot;
        Tarvik::Test::SetPointJudge judge = sample.Judge();
        judge.Add(sample.Received());
        robot.SetMotionMode(Base);
        DataTypes::Vector3 const from = robot.workingState.posCartRobot.GetTranslation();
        for (int i = 0; i < 100; ++i) {
            float v[9];
            std::copy(way.jog.begin(), way.jog.end(), v);
            robot.SetJogValues(v);
            sample.Tick();
            judge.Add(sample.Received());
        }
        DataTypes::Vector3 const moved = robot.workingState.posCartRobot.GetTranslation() - from;
        int refusals = 0;
        for (std::string const& m : messages) {
            refusals += m.rfind("Cartesian jog refused: ", 0) == 0 ? 1 : 0;
        }
        if (way.leadsOut) {
            EXPECT_GT(moved * way.along, 5.0f) << "mm along the jog";
            EXPECT_EQ(robot.workingState.kinematicState, 0);
            EXPECT_EQ(refusals, 0);
        } else {
            EXPECT_LT(moved.Length(), 0.5f) << "the arm stays in the band";
            EXPECT_NE(robot.workingState.kinematicState, 0) << "the refusal shows";
            EXPECT_EQ(refusals, 1) << "said once while held";
        }
        EXPECT_TRUE(judge.Passed()) << judge.Report();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JogLimits, ::testing::ValuesIn(Cases),
                         [](::testing::TestParamInfo<JogCase> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tarvik
