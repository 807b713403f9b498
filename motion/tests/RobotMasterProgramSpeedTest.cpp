// Programs run at the speeds they ask for wherever the joints allow it:
// judged per control cycle from the joint set-points, each joint against
// its limits and the tool against the programmed speed times the override.
// A cycle slower than asked must have a joint at its velocity or
// acceleration limit to show for it, or the tool's speed changing (a ramp,
// a brake) or it in a blend's corner; an arc's steady turn is no excuse.
// Over the shipped demo program (its arc entered from a blended line) and
// blended lines and arcs on the six-axis, SCARA, gantry and delta samples:
// a line at the full acceleration from rest into an arc, arcs from rest,
// a line blended into an arc and arcs blended into each other.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"

#include "testsupport/SetPointJudge.h"
#include "testsupport/ToolSpeedJudge.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Vector3;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

// One program: its body, the speed (mm/s) each Cartesian command asks for
// by its index in the program, and the override it runs at.
struct SpeedRow {
    std::string name;
    char const* robot;
    std::string body;
    std::map<int, double> speeds;
    float override_;
    std::array<float, 9> from; // joints of the first command; its pose sets the others' orientation
    bool speedJudged{true};    // false: only the joints' limits are judged
};

std::string JointAt(int nr, std::array<float, 9> const& q) {
    std::string text = "<Joint Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\"";
    for (int j = 0; j < 6; ++j) {
        text += " a" + std::to_string(j + 1) + "=\"" + std::to_string(q[static_cast<std::size_t>(j)]) + "\"";
    }
    return text + R"( e1="0" e2="0" e3="0" velPercent="50" acc="100" smooth="0" AbortCondition="false"/>)";
}

class RobotMasterProgramSpeed : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    // The orientation of the tool at `q`, as the program's a, b and c.
    std::string OrientationAt(std::array<float, 9> const& q) {
        auto model = robot->kinematic->clone();
        DataTypes::RobotState const pose = PoseAt(*model, q.data());
        char text[128];
        std::snprintf(text, sizeof text, R"(a="%.4f" b="%.4f" c="%.4f")", pose.a, pose.b, pose.c);
        return text;
    }
    Vector3 ToolAt(std::array<float, 9> const& q) {
        auto model = robot->kinematic->clone();
        return PoseAt(*model, q.data()).posCartRobot.GetTranslation();
    }
    static std::string Line(int nr, Vector3 const& p, std::string const& orientation, int vel, int acc, int smooth) {
        char text[512];
        std::snprintf(text, sizeof text,
                      R"(<Linear Nr="%d" Source="numerical" x="%.4f" y="%.4f" z="%.4f" %s e1="0" e2="0" e3="0" )"
                      R"(vel="%d" acc="%d" smooth="%d" AbortCondition="false"/>)",
                      nr, p.x, p.y, p.z, orientation.c_str(), vel, acc, smooth);
        return std::string("  ") + text + "\n";
    }
    static std::string Arc(int nr, Vector3 const& via, Vector3 const& p, std::string const& orientation, int vel,
                           int acc, int smooth) {
        char text[640];
        std::snprintf(text, sizeof text,
                      R"(<Circular Nr="%d" Source="numerical" p1x="%.4f" p1y="%.4f" p1z="%.4f" p2x="%.4f" )"
                      R"(p2y="%.4f" p2z="%.4f" %s e1="0" e2="0" e3="0" useAngle="false" angle="0" vel="%d" )"
                      R"(acc="%d" smooth="%d" AbortCondition="false"/>)",
                      nr, via.x, via.y, via.z, p.x, p.y, p.z, orientation.c_str(), vel, acc, smooth);
        return std::string("  ") + text + "\n";
    }

    // Runs the program `name` to its end, judging every cycle; returns the
    // seconds it took. With `promptPlanning` each cycle first waits (up to
    // a second) for a plan under way, as a board's planner, which plans a
    // run within a cycle or two, lets the cycle find it: the time is then
    // the program's own, not the debug build's planning.
    double Run(SpeedRow const& row, std::string const& name, bool promptPlanning = false) {
        Tarvik::Test::SetPointJudge judge = Judge();
        int const count = robot->kinematic->robotJointCount;
        std::vector<double> velocity;
        std::vector<double> acceleration;
        for (int j = 0; j < count; ++j) {
            velocity.push_back(robot->kinematic->maxJointVelocities[j]);
            acceleration.push_back(robot->kinematic->maxJointAccelerations[j]);
        }
        Tarvik::Test::ToolSpeedJudge speed(velocity, acceleration, robot->cycleTimeMs / 1000.0);
        auto model = robot->kinematic->clone();
        robot->SetOverride(row.override_);
        EXPECT_EQ(robot->LoadProgramAndStart(name), IPO::LoadAccepted);
        int cycles = 0;
        for (; cycles < 40000 && robot->ipo.GetRunState() != IPO::STOPPED; ++cycles) {
            if (promptPlanning && robot->ipo.pathGenerator) {
                auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (robot->ipo.pathGenerator->IsComputeRunning() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            Tick();
            std::this_thread::yield();
            std::vector<double> const q = JointSetPoints();
            judge.Add(q);
            Vector3 const p = PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation();
            auto const asked = row.speeds.find(robot->ipo.currentCommandIdx);
            double const programmed = asked == row.speeds.end() ? 0.0 : asked->second * row.override_ / 100.0;
            speed.Add({p.x, p.y, p.z}, q, programmed);
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "the program ended";
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        if (row.speedJudged) {
            EXPECT_TRUE(speed.Passed()) << speed.Report();
            EXPECT_GT(speed.JudgedCycles(), 50u);
        }
        return cycles * robot->cycleTimeMs / 1000.0;
    }
};

struct RobotType {
    explicit RobotType(std::string const& type) { StateSingleton::m_Instance.robotType = type; }
    ~RobotType() { StateSingleton::m_Instance.robotType = saved; }
    std::string const saved = StateSingleton::m_Instance.robotType;
};

TEST_F(RobotMasterProgramSpeed, TheDemoProgramRunsAtItsSpeedsAtFullAndReducedOverride) {
    std::ifstream in(std::filesystem::path(TARVIK_SOURCE_DIR) / "Data" / "Programs" / "Demo.xml");
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    RobotType const type("Sim6Axis");
    for (float override_ : {100.0f, 40.0f}) {
        SCOPED_TRACE(override_);
        StartSample("Sim6Axis");
        Write("Demo.xml", text);
        SpeedRow const row{"Demo.xml", "Sim6Axis", "", {{3, 150}, {4, 150}, {6, 100}, {7, 100}, {11, 150}},
                           override_,  {}};
        double const seconds = Run(row, "Demo.xml", true);
        std::printf("Demo.xml at override %.0f: %.1f s\n", static_cast<double>(override_), seconds);
    }
}

TEST_F(RobotMasterProgramSpeed, BlendedLinesAndArcsRunAtTheirSpeedsOnEverySample) {
    std::vector<SpeedRow> rows;
    std::array<float, 9> const six{0, 10, 20, 0, 60, 0};
    {
        StartSample("Sim6Axis");
        std::string const down = OrientationAt(six);
        std::string const z = "300";
        rows.push_back({"six-axis: a chain of blended lines at 200 mm/s",
                        "Sim6Axis",
                        JointAt(1, six) + Line(2, {400, -200, 300}, down, 200, 100, 30) +
                            Line(3, {500, -100, 300}, down, 200, 100, 30) + Line(4, {400, 0, 300}, down, 200, 100, 30) +
                            Line(5, {400, 300, 300}, down, 200, 100, 0),
                        {{1, 200}, {2, 200}, {3, 200}, {4, 200}},
                        100.0f,
                        six});
        // The blend turns by about 127 degrees into the arc, its joints'
        // motion bending most near its ends.
        rows.push_back({"six-axis: a line at acc 100 from rest into an arc",
                        "Sim6Axis",
                        JointAt(1, six) + Line(2, {300, -200, 300}, down, 150, 100, 30) +
                            Arc(3, {500, 0, 300}, {300, 200, 300}, down, 200, 100, 0),
                        {{1, 150}, {2, 200}},
                        100.0f,
                        six});
        // A tight arc (800 mm/s² of turn at 200 mm/s) from rest.
        rows.push_back({"six-axis: an arc at acc 100 from rest",
                        "Sim6Axis",
                        JointAt(1, six) + Line(2, {450, -50, 300}, down, 150, 100, 0) +
                            Arc(3, {500, 0, 300}, {450, 50, 300}, down, 200, 100, 0),
                        {{1, 150}, {2, 200}},
                        100.0f,
                        six});
        rows.push_back({"six-axis: blended arcs",
                        "Sim6Axis",
                        JointAt(1, six) + Line(2, {450, -100, 300}, down, 150, 100, 0) +
                            Arc(3, {550, 0, 300}, {450, 100, 300}, down, 150, 100, 30) +
                            Arc(4, {350, 0, 300}, {450, -100, 300}, down, 150, 100, 0),
                        {{1, 150}, {2, 150}, {3, 150}},
                        100.0f,
                        six});
    }
    // The turn samples' start poses and legs, each leg and the one turned
    // by 90 degrees from it the sides of a square: lines at 200 mm/s along
    // three sides, turning at blended corners; a line along half a side into
    // the half of the square's inscribed circle that goes on in its
    // direction, blended; the half circle over the first side from rest,
    // and 300 degrees of a circle of a sixth of a side (its turn at 200 mm/s
    // more than the joints' accelerations allow on the gantry); and the
    // line along half a side, then the whole inscribed circle, two half
    // circles blended at their meeting; all at 200 mm/s and acc 100.
    struct Chain {
        char const* name;
        char const* robot;
        std::array<float, 9> from;
        Vector3 leg;
    };
    for (Chain const& chain : {Chain{"SCARA", "ScaraLRRR", {100, 30, 90, 0}, {0, 120, 0}},
                               Chain{"gantry", "Gantry2Wrist", {200, 300, 200, 10, 30}, {200, 0, 0}},
                               Chain{"delta", "DeltaRot", {0, 0, 0}, {-150, -100, 0}}}) {
        StartSample(chain.robot);
        std::string const o = OrientationAt(chain.from);
        Vector3 const a = ToolAt(chain.from);
        Vector3 const turned{-chain.leg.y, chain.leg.x, 0};
        Vector3 const b = a + chain.leg;
        Vector3 const c = b + turned;
        Vector3 const d = c - chain.leg;
        Vector3 const half = chain.leg * 0.5f;
        Vector3 const across = turned * 0.5f;
        std::string const name = chain.name;
        std::map<int, double> const speeds{{1, 200}, {2, 200}, {3, 200}};
        auto const add = [&](char const* what, std::string const& body) {
            rows.push_back(
                {name + ": " + what, chain.robot, JointAt(1, chain.from) + body, speeds, 100.0f, chain.from});
        };
        add("blended lines at 200 mm/s",
            Line(2, b, o, 200, 100, 30) + Line(3, c, o, 200, 100, 30) + Line(4, d, o, 200, 100, 0));
        Vector3 const m = a + half;
        add("a blended line into an arc", Line(2, m, o, 200, 100, 30) + Arc(3, b + across, m + turned, o, 200, 100, 0));
        add("an arc at acc 100 from rest", Arc(2, m + across, b, o, 200, 100, 0));
        // 300 degrees about a centre a sixth of a side into the square.
        auto const round = [&](double degrees) {
            double const t = degrees * M_PI / 180.0;
            return a + (chain.leg * static_cast<float>(1.0 - std::cos(t)) + turned * static_cast<float>(std::sin(t))) *
                           (1.0f / 6.0f);
        };
        add("a tight arc at acc 100 from rest", Arc(2, round(150), round(300), o, 200, 100, 0));
        add("blended arcs", Line(2, m, o, 200, 100, 0) + Arc(3, b + across, m + turned, o, 200, 100, 30) +
                                Arc(4, a + across, m, o, 200, 100, 0));
    }
    for (SpeedRow const& row : rows) {
        SCOPED_TRACE(row.name);
        StartSample(row.robot);
        WriteProgram("speed.xml", row.body);
        Run(row, "speed.xml");
    }
}

} // namespace
} // namespace Tarvik
