// Runs of blended moves on the sample six-axis arm and the sample SCARA,
// driven by tick() as the control cycle runs them. A run holds at most
// LookAhead moves and ends at rest: its last move brakes to rest on its own
// end point within the joints' limits, however far it was to be blended and
// however short it is, and never passes that point; a chain of short blended
// moves changes its speed within the limits in every cycle. Judged per
// cycle from the joint set-points against the sample's own limits, and the
// tool against the programmed speed (a cycle slower than asked needs a joint
// at a limit, a speed change or a corner to show for it).

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"

#include "testsupport/SetPointJudge.h"
#include "testsupport/ToolSpeedJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Vector3;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

struct Move {
    Vector3 to;
    int vel;
    int acc;
    int smooth;
};

// A joint move to `to` at `velPercent`, `acc` and `smooth` (per cent of the
// robot's joint blend).
struct JointMove {
    std::array<float, 9> to;
    int velPercent;
    int acc;
    int smooth;
};

// A program: a joint move to `from`, then lines through the points of
// `moves` (the first from rest), each with its own speed, acceleration and
// smooth; or, when `joints` has any, those joint moves instead of lines.
struct BlendedRun {
    std::string name;
    char const* robot;
    std::array<float, 9> from;
    std::vector<Move> moves;
    std::vector<JointMove> joints;
};

class RobotMasterBlendedRuns : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    // The robot's own joints from `q`, the others where they are.
    std::string JointAt(std::array<float, 9> const& q, int nr = 1, int velPercent = 60, int acc = 50, int smooth = 0) {
        std::string text = R"(  <Joint Nr=")" + std::to_string(nr) + R"(" Source="numerical")";
        for (int j = 0; j < 6; ++j) {
            float const value = j < robot->kinematic->robotJointCount ? q[static_cast<std::size_t>(j)]
                                                                      : robot->workingState.posJointSetPoint[j];
            text += " a" + std::to_string(j + 1) + "=\"" + std::to_string(value) + "\"";
        }
        for (int e = 0; e < 3; ++e) {
            text += " e" + std::to_string(e + 1) + "=\"" + std::to_string(robot->workingState.posJointSetPoint[6 + e]) +
                    "\"";
        }
        return text + " velPercent=\"" + std::to_string(velPercent) + "\" acc=\"" + std::to_string(acc) +
               "\" smooth=\"" + std::to_string(smooth) + R"(" AbortCondition="false"/>)" + "\n";
    }
    static std::string Line(int nr, Vector3 const& p, DataTypes::RobotState const& o, Move const& m) {
        char text[512];
        std::snprintf(text, sizeof text,
                      R"(  <Linear Nr="%d" Source="numerical" x="%.4f" y="%.4f" z="%.4f" a="%.4f" b="%.4f" )"
                      R"(c="%.4f" e1="0" e2="0" e3="0" vel="%d" acc="%d" smooth="%d" AbortCondition="false"/>)",
                      nr, p.x, p.y, p.z, o.a, o.b, o.c, m.vel, m.acc, m.smooth);
        return std::string(text) + "\n";
    }

    // Runs `run` to its end: every joint within its limits in every cycle,
    // the tool at its programmed speed unless a joint, a speed change or a
    // corner shows why not, never beyond the last point along the last
    // line nor off that line once its blend has brought the tool onto it,
    // and at rest on it at the end. Joint moves rest only where a run of
    // them ends, and at the end on their last joints.
    void Run(BlendedRun const& run) {
        SCOPED_TRACE(run.name);
        StartSample(run.robot);
        auto model = robot->kinematic->clone();
        DataTypes::RobotState const orientation = PoseAt(*model, run.from.data());
        std::string body = JointAt(run.from);
        std::map<int, double> speeds;
        for (std::size_t i = 0; i < run.moves.size(); ++i) {
            body += Line(static_cast<int>(i) + 2, run.moves[i].to, orientation, run.moves[i]);
            speeds[static_cast<int>(i) + 1] = run.moves[i].vel;
        }
        for (std::size_t i = 0; i < run.joints.size(); ++i) {
            JointMove const& m = run.joints[i];
            body += JointAt(m.to, static_cast<int>(i) + 2, m.velPercent, m.acc, m.smooth);
        }
        bool const lines = run.joints.empty();
        WriteProgram("run.xml", body);
        robot->SetOverride(100.0f);
        ASSERT_EQ(robot->LoadProgramAndStart("run.xml"), IPO::LoadAccepted);

        Tarvik::Test::SetPointJudge judge = Judge();
        int const count = robot->kinematic->robotJointCount;
        std::vector<double> velocity;
        std::vector<double> acceleration;
        for (int j = 0; j < count; ++j) {
            velocity.push_back(robot->kinematic->maxJointVelocities[j]);
            acceleration.push_back(robot->kinematic->maxJointAccelerations[j]);
        }
        Tarvik::Test::ToolSpeedJudge speed(velocity, acceleration, robot->cycleTimeMs / 1000.0);
        Vector3 const last =
            lines ? run.moves.back().to : PoseAt(*model, run.joints.back().to.data()).posCartRobot.GetTranslation();
        Vector3 const before = lines && run.moves.size() > 1 ? run.moves[run.moves.size() - 2].to : last;
        Vector3 const along = (last - before).Normalized().value_or(Vector3());
        int const lastIndex = static_cast<int>(lines ? run.moves.size() : run.joints.size());
        double beyond = -1e9; // the farthest the tool got past the last point along the last line
        // The distance from the last line, once the tool has come onto it
        // (its blend, reported as the last move, leaves the line it comes from).
        auto offLine = [&](Vector3 const& x) {
            Vector3 const d = x - last;
            return static_cast<double>((d - along * (d * along)).Length());
        };
        bool onLastLine = false;
        bool armOnLastLine = false;
        double off = 0.0; // the farthest the tool got from the last line meanwhile
        // How often the joints came to rest once the first of `joints` began.
        int rests = 0;
        std::vector<double> previous;
        bool moving = false;
        int cycles = 0;
        for (; cycles < 40000 && robot->ipo.GetRunState() != IPO::STOPPED; ++cycles) {
            Tick();
            std::this_thread::yield();
            std::vector<double> const q = JointSetPoints();
            judge.Add(q);
            if (!lines && robot->ipo.currentCommandIdx >= 1 && !previous.empty()) {
                double step = 0.0;
                for (std::size_t j = 0; j < q.size(); ++j) {
                    step = std::max(step, std::fabs(q[j] - previous[j]));
                }
                rests += moving && step < 1e-6 ? 1 : 0;
                moving = step >= 1e-6;
            }
            previous = q;
            Vector3 const p = PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation();
            // Where the protocol reports the arm, as the position log has it.
            DataTypes::RobotState measured;
            robot->hardwareProtocol->GetJoints(&measured);
            Vector3 const arm = PoseAt(*model, measured.posJointCurrent).posCartRobot.GetTranslation();
            auto const asked = speeds.find(robot->ipo.currentCommandIdx);
            speed.Add({p.x, p.y, p.z}, q, asked == speeds.end() ? 0.0 : asked->second);
            if (lines && robot->ipo.currentCommandIdx == lastIndex) {
                beyond = std::max(
                    {beyond, static_cast<double>((p - last) * along), static_cast<double>((arm - last) * along)});
                // The arm, a cycle behind the set-point, comes onto the line after it.
                onLastLine = onLastLine || offLine(p) < 0.005;
                armOnLastLine = armOnLastLine || offLine(arm) < 0.005;
                off = std::max({off, onLastLine ? offLine(p) : 0.0, armOnLastLine ? offLine(arm) : 0.0});
            }
        }
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "the program ended";
        std::vector<Event> const events = EventRecorder::Take();
        for (Event const& e : events) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, ExecEnd);
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        EXPECT_TRUE(speed.Passed()) << speed.Report();
        Vector3 const reached = PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation();
        EXPECT_LT((reached - last).Length(), 0.05) << "at rest on the last point, at " << reached.ToString();
        if (lines) {
            EXPECT_LT(beyond, 0.05) << "never past the last point";
            EXPECT_TRUE(onLastLine) << "the tool came onto the last line";
            EXPECT_LT(off, 0.05) << "mm off the last line";
            std::printf("[ LAST LINE] %s: at most %.4f mm past its point and %.4f mm off it\n", run.name.c_str(),
                        std::max(beyond, 0.0), off);
        } else {
            // Blended: the joints rest only where a run of LookAhead moves
            // (3 in the sample) ends.
            std::size_t const runs = (run.joints.size() + 2) / 3;
            EXPECT_LE(rests, static_cast<int>(runs)) << "rests on the way; runs of the look-ahead " << runs;
            std::vector<double> const q = JointSetPoints();
            for (int j = 0; j < count; ++j) {
                EXPECT_NEAR(q[static_cast<std::size_t>(j)], run.joints.back().to[static_cast<std::size_t>(j)], 1e-3)
                    << "joint " << j + 1 << " at rest on its last value";
            }
        }
    }
};

std::array<float, 9> const SixAxis{0, 10, 20, 0, 60, 0};

// The chain of lines of the six-axis sample's demo area: from rest at
// (450, -150) through eight points at `vel`, acc 80, each blended with
// `smooth` but the last; with LookAhead 3 its runs end at the 3rd and the
// 6th corner, each on a move that asks to be blended.
BlendedRun Chain(int smooth, int vel) {
    std::vector<Move> moves{{{450, -150, 300}, 150, 50, 0}};
    for (Vector3 const& p :
         {Vector3{450, 150, 300}, Vector3{300, 150, 300}, Vector3{300, -100, 300}, Vector3{400, -100, 300},
          Vector3{400, 100, 300}, Vector3{350, 100, 300}, Vector3{350, 0, 300}, Vector3{420, 0, 300}}) {
        moves.push_back({p, vel, 80, smooth});
    }
    moves.back().smooth = 0;
    return {"a chain of lines at " + std::to_string(vel) + " mm/s, smooth " + std::to_string(smooth),
            "Sim6Axis",
            SixAxis,
            moves,
            {}};
}

TEST_F(RobotMasterBlendedRuns, TheLastMoveOfARunBrakesToRestOnItsPointWhateverItsSmooth) {
    for (auto const& [smooth, vel] :
         std::vector<std::pair<int, int>>{{30, 200}, {20, 180}, {40, 250}, {30, 250}, {20, 250}, {40, 180}}) {
        Run(Chain(smooth, vel));
    }
}

TEST_F(RobotMasterBlendedRuns, ALineBlendedIntoAShortLastLineEndsOnItsPoint) {
    std::vector<BlendedRun> runs;
    auto twoLines = [](char const* name, Vector3 const& end, int vel, int smooth) {
        return BlendedRun{name,
                          "Sim6Axis",
                          SixAxis,
                          {{{450, -150, 300}, 150, 50, 0}, {{450, 150, 300}, vel, 80, smooth}, {end, vel, 80, 0}},
                          {}};
    };
    runs.push_back(twoLines("six-axis: a 70 mm last line", {380, 150, 300}, 200, 30));
    runs.push_back(twoLines("six-axis: a 40 mm last line", {410, 150, 300}, 200, 30));
    runs.push_back(twoLines("six-axis: an 80 mm last line at 250 mm/s, smooth 50", {370, 150, 300}, 250, 50));
    for (BlendedRun const& run : runs) {
        Run(run);
    }
}

TEST_F(RobotMasterBlendedRuns, ALineBlendedIntoAShortLastLineEndsOnItsPointOnTheScara) {
    // The same form on the SCARA, in the middle of its reach at the height
    // of its start pose: 300 mm blended into 40 mm.
    StartSample("ScaraLRRR");
    std::array<float, 9> const scara{100, 30, 90, 0};
    auto model = robot->kinematic->clone();
    float const z = PoseAt(*model, scara.data()).posCartRobot.GetTranslation().z;
    Run({"SCARA: a 40 mm last line",
         "ScaraLRRR",
         scara,
         {{{250, -150, z}, 100, 50, 0}, {{250, 150, z}, 200, 80, 30}, {{210, 150, z}, 200, 80, 0}},
         {}});
}

TEST_F(RobotMasterBlendedRuns, ShortBlendedMovesKeepTheJointsLimitsInEveryCycle) {
    std::vector<BlendedRun> runs;
    auto chain = [&](std::string const& name, std::vector<Vector3> const& points, int smooth) {
        BlendedRun run{name, "Sim6Axis", SixAxis, {{points.front(), 150, 50, 0}}, {}};
        for (std::size_t i = 1; i < points.size(); ++i) {
            run.moves.push_back({points[i], 200, 80, i + 1 < points.size() ? smooth : 0});
        }
        runs.push_back(run);
    };
    std::vector<Vector3> collinear;
    for (int i = 0; i <= 60; ++i) {
        collinear.push_back({450, -90.0f + 3.0f * static_cast<float>(i), 300});
    }
    chain("60 collinear lines of 3 mm, smooth 2", collinear, 2);
    // Chords of 5 mm on a circle of 100 mm about (350, 0).
    std::vector<Vector3> chords;
    double const step = 2.0 * std::asin(2.5 / 100.0);
    for (int i = 0; i <= 60; ++i) {
        double const t = -M_PI / 2.0 + step * i;
        chords.push_back(
            {static_cast<float>(350.0 + 100.0 * std::cos(t)), static_cast<float>(100.0 * std::sin(t)), 300});
    }
    chain("60 chords of 5 mm on a circle of 100 mm, smooth 2", chords, 2);
    // Lines of 3 mm turning by `turn` degrees one way and the other.
    for (double turn : {20.0, 60.0}) {
        std::vector<Vector3> zigzag;
        double const half = (180.0 - turn) / 2.0 * M_PI / 180.0;
        auto const across = static_cast<float>(3.0 * std::cos(half));
        auto const on = static_cast<float>(3.0 * std::sin(half));
        for (int i = 0; i <= 40; ++i) {
            zigzag.push_back({450.0f + (i % 2 == 0 ? 0.0f : across), -60.0f + on * static_cast<float>(i), 300});
        }
        chain("a 3 mm zig-zag turning by " + std::to_string(static_cast<int>(turn)) + " degrees, smooth 2", zigzag, 2);
    }
    std::vector<Vector3> tens;
    for (int i = 0; i <= 24; ++i) {
        tens.push_back({450, -120.0f + 10.0f * static_cast<float>(i), 300});
    }
    chain("lines of 10 mm, smooth 5", tens, 5);
    // Joint moves of 1.5 degrees on A1 turning A2 and A3 by 1 degree one
    // way and the other, at full joint speed, each blended over 3 degrees
    // (smooth 30 of the sample's 10): every blend is cut to the moves.
    std::array<float, 9> jointsFrom = SixAxis;
    jointsFrom[0] = -30.0f;
    BlendedRun joints{"40 joint moves of 1.5 degrees zig-zagging A2 and A3, smooth 30", "Sim6Axis", jointsFrom, {}, {}};
    for (int i = 1; i <= 40; ++i) {
        std::array<float, 9> q = jointsFrom;
        q[0] += 1.5f * static_cast<float>(i);
        q[1] += i % 2 == 0 ? 0.0f : 1.0f;
        q[2] -= i % 2 == 0 ? 0.0f : 1.0f;
        joints.joints.push_back({q, 100, 80, i < 40 ? 30 : 0});
    }
    runs.push_back(joints);
    for (BlendedRun const& run : runs) {
        Run(run);
    }
}

} // namespace
} // namespace Tarvik
