// Override changes in the middle of a program's motion on the simulated
// six-axis arm, driven by tick() as the control cycle runs it: for a line, a
// joint move, an arc and a relative move, the override goes 100 → 25 → 100
// and 100 → 0 → 100 while the move runs. Judged per cycle from the joint
// set-points (the tool from their forward kinematics): the tool and every
// joint stay within the acceleration the move was planned with, the move
// keeps its path, slows to the new override or stands, and ends at its
// target.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Vector3;
using Programs::IPO;

constexpr int JointCount = 6;
// The arm's joint accelerations (JointAccelerations of the robot ini), °/s².
constexpr std::array<double, JointCount> JointAcceleration{300, 300, 400, 600, 600, 900};
constexpr double AccLin = 1000.0; // mm/s², CartAccelerations

using Joints = std::array<double, JointCount>;

// The set-points of one run of the move, a cycle apart, with the tool of each.
struct MoveRun {
    std::vector<Joints> joints;
    std::vector<Vector3> tool;
    double dt{0.004}; // s

    std::size_t Size() const { return joints.size(); }
    double ToolSpeed(std::size_t i) const { return (tool[i] - tool[i - 1]).Length() / dt; }
    double ToolAcceleration(std::size_t i) const {
        return (tool[i] - tool[i - 1] * 2.0f + tool[i - 2]).Length() / (dt * dt);
    }
    double JointSpeed(std::size_t i, int j) const { return std::fabs(joints[i][j] - joints[i - 1][j]) / dt; }
    double JointAcceleration(std::size_t i, int j) const {
        return std::fabs(joints[i][j] - 2.0 * joints[i - 1][j] + joints[i - 2][j]) / (dt * dt);
    }
    // The travel so far: along the tool's path, or in joint space.
    double Travel(std::size_t i, bool jointSpace) const {
        if (i == 0) {
            return 0.0;
        }
        if (!jointSpace) {
            return (tool[i] - tool[i - 1]).Length();
        }
        double sum = 0.0;
        for (int j = 0; j < JointCount; ++j) {
            sum += (joints[i][j] - joints[i - 1][j]) * (joints[i][j] - joints[i - 1][j]);
        }
        return std::sqrt(sum);
    }
    // The speed along the path: mm/s or °/s in joint space.
    double Speed(std::size_t i, bool jointSpace) const { return Travel(i, jointSpace) / dt; }
};

// Peaks of a run over its cycles.
struct Peaks {
    double tool{0.0};
    std::array<double, JointCount> joint{};
    double speed{0.0};
};

Peaks PeaksOf(MoveRun const& run, bool jointSpace) {
    Peaks peaks;
    for (std::size_t i = 2; i < run.Size(); ++i) {
        peaks.tool = std::max(peaks.tool, run.ToolAcceleration(i));
        for (int j = 0; j < JointCount; ++j) {
            peaks.joint[j] = std::max(peaks.joint[j], run.JointAcceleration(i, j));
        }
        peaks.speed = std::max(peaks.speed, run.Speed(i, jointSpace));
    }
    return peaks;
}

double SegmentDistance(Vector3 const& q, Vector3 const& a, Vector3 const& b) {
    Vector3 const ab = b - a;
    double const length2 = static_cast<double>(ab * ab);
    double t = length2 > 0.0 ? static_cast<double>((q - a) * ab) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (q - (a + ab * t)).Length();
}

// The distance in joint space of q from the polyline of the run.
double PolylineDistance(Joints const& q, std::vector<Joints> const& line) {
    double best = 1e9;
    for (std::size_t k = 1; k < line.size(); ++k) {
        double ab2 = 0.0;
        double qa = 0.0;
        for (int j = 0; j < JointCount; ++j) {
            double const d = line[k][j] - line[k - 1][j];
            ab2 += d * d;
            qa += (q[j] - line[k - 1][j]) * d;
        }
        double const t = ab2 > 0.0 ? std::clamp(qa / ab2, 0.0, 1.0) : 0.0;
        double sum = 0.0;
        for (int j = 0; j < JointCount; ++j) {
            double const d = q[j] - (line[k - 1][j] + (line[k][j] - line[k - 1][j]) * t);
            sum += d * d;
        }
        best = std::min(best, std::sqrt(sum));
    }
    return best;
}

enum class Shape { Line, Arc, JointSpace };

struct MoveCase {
    char const* name;
    // The commands that bring the arm to the start, then the move.
    std::string setup;
    std::string move;
    Shape shape;
    double speed;        // planned: mm/s, or the leading joint's °/s in joint space
    double acceleration; // the move's acc in percent
    // The geometry: the line's ends, or the arc's centre, radius and normal.
    Vector3 from;
    Vector3 to;
    Vector3 centre;
    double radius{0.0};
    Vector3 normal;
    Joints target{};
};

// An override change when the travel reaches a share of the whole move; a
// share below 0 waits until the arm has stood for 50 cycles.
struct Change {
    double at;
    float to;
};

struct Schedule {
    char const* name;
    std::vector<Change> changes;
};

std::string const Down = R"(a="180" b="0" c="180" e1="0" e2="0" e3="0")";
std::string const StartJoints =
    R"(<Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" )"
    R"(velPercent="100" acc="100" smooth="0" AbortCondition="false"/>)";

std::string LinearTo(int nr, Vector3 const& p, double vel, double acc) {
    return "<Linear Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\" x=\"" + std::to_string(p.x) + "\" y=\"" +
           std::to_string(p.y) + "\" z=\"" + std::to_string(p.z) + "\" " + Down + " vel=\"" + std::to_string(vel) +
           "\" acc=\"" + std::to_string(acc) + "\" smooth=\"0\" AbortCondition=\"false\"/>";
}

std::vector<MoveCase> Cases() {
    std::vector<MoveCase> cases;
    {
        MoveCase c{"Linear", "", "", Shape::Line, 200.0, 50.0, {450, -200, 300}, {450, 200, 300}};
        c.setup = StartJoints + "\n" + LinearTo(2, c.from, 100, 100);
        c.move = LinearTo(3, c.to, 200, 50);
        cases.push_back(c);
    }
    {
        MoveCase c{"Joint", "", "", Shape::JointSpace, 60.0, 50.0};
        c.setup = R"(<Joint Nr="1" Source="numerical" a1="-80" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" )"
                  R"(e3="0" velPercent="100" acc="100" smooth="0" AbortCondition="false"/>)";
        c.move = R"(<Joint Nr="2" Source="numerical" a1="80" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" )"
                 R"(e3="0" velPercent="100" acc="50" smooth="0" AbortCondition="false"/>)";
        c.target = {80, 10, 20, 0, 60, 0};
        cases.push_back(c);
    }
    {
        // A half circle of radius 100 mm about (450, 0, 300), through (550, 0, 300).
        MoveCase c{"Circular", "", "", Shape::Arc, 150.0, 50.0, {450, -100, 300}, {450, 100, 300}};
        c.centre = {450, 0, 300};
        c.radius = 100.0;
        c.normal = {0, 0, 1};
        c.setup = StartJoints + "\n" + LinearTo(2, c.from, 100, 100);
        c.move = R"(<Circular Nr="3" Source="numerical" p1x="550" p1y="0" p1z="300" p2x="450" p2y="100" p2z="300" )" +
                 Down + R"( useAngle="false" angle="0" vel="150" acc="50" smooth="0" AbortCondition="false"/>)";
        cases.push_back(c);
    }
    {
        MoveCase c{"Relative", "", "", Shape::Line, 150.0, 50.0, {500, -150, 300}, {500, 150, 300}};
        c.setup = StartJoints + "\n" + LinearTo(2, c.from, 100, 100);
        c.move = R"(<Relative Nr="3" MoType="cartbase" x="0" y="300" z="0" A="0" B="0" C="0" e1="0" e2="0" e3="0" )"
                 R"(vel="150" acc="50" smooth="0" AbortCondition="false"/>)";
        cases.push_back(c);
    }
    return cases;
}

class RobotMasterProgramOverride : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramOverride() {
        StartArm();
        model = robot->kinematic->clone();
    }

    Vector3 ToolOf(Joints const& joints) {
        float q[9]{};
        std::copy(joints.begin(), joints.end(), q);
        model->SetJoints(q, false);
        model->GetPosition(tool);
        return tool.posCartRobot.GetTranslation();
    }

    // Runs the program to its end with the override changes of `changes`,
    // made when the travel of the move reaches their share of `total`
    // (the travel of the move at full override); records the cycles of the
    // move. `changedAt` gets the cycle of each change.
    MoveRun RunMove(MoveCase const& c, std::vector<Change> const& changes, double total, std::vector<std::size_t>& changedAt) {
        WriteProgram("move.xml", "  " + c.setup + "\n  " + c.move + "\n");
        robot->SetOverride(100.0f);
        EXPECT_EQ(robot->LoadProgramAndStart("move.xml"), IPO::LoadAccepted);
        int const moveIndex = robot->ipo.CommandCount(0) - 1;
        MoveRun run;
        run.dt = robot->cycleTimeMs / 1000.0;
        bool const jointSpace = c.shape == Shape::JointSpace;
        double travel = 0.0;
        std::size_t next = 0;
        std::size_t standing = 0;
        for (int i = 0; i < 100000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            if (robot->ipo.currentCommandIdx != moveIndex && run.Size() == 0) {
                std::this_thread::yield(); // the setup, or the move's plan
                continue;
            }
            Joints joints{};
            std::copy(robot->workingState.posJointSetPoint, robot->workingState.posJointSetPoint + JointCount,
                      joints.begin());
            run.joints.push_back(joints);
            run.tool.push_back(ToolOf(joints));
            std::size_t const n = run.Size();
            double const step = run.Travel(n - 1, jointSpace);
            travel += step;
            standing = step < 1e-9 ? standing + 1 : 0;
            if (step < 1e-9 && travel == 0.0) {
                std::this_thread::yield(); // held while the move is planned
            }
            if (next < changes.size()) {
                Change const& change = changes[next];
                bool const due = change.at >= 0.0 ? travel >= change.at * total : standing >= 50;
                if (due) {
                    robot->SetOverride(change.to);
                    changedAt.push_back(n);
                    ++next;
                }
            }
        }
        EXPECT_EQ(next, changes.size()) << "every change was made";
        EXPECT_EQ(robot->ipo.currentCommandIdx, -1) << "the program ran to its end";
        return run;
    }

    std::unique_ptr<Kinematic::RobotKinematic> model;
    DataTypes::RobotState tool;
};

TEST_F(RobotMasterProgramOverride, OverrideChangesInEveryMoveKeepItsAccelerationsItsPathAndItsTarget) {
    std::vector<Schedule> const schedules{
        {"100 to 25 and back", {{0.25, 25.0f}, {0.5, 100.0f}}},
        {"100 to 0 and back", {{0.25, 0.0f}, {-1.0, 100.0f}}},
    };
    for (MoveCase const& c : Cases()) {
        SCOPED_TRACE(c.name);
        bool const jointSpace = c.shape == Shape::JointSpace;
        // The move as planned, at full override throughout.
        std::vector<std::size_t> none;
        MoveRun const reference = RunMove(c, {}, 1.0, none);
        ASSERT_GT(reference.Size(), 100u);
        double total = 0.0;
        for (std::size_t i = 1; i < reference.Size(); ++i) {
            total += reference.Travel(i, jointSpace);
        }
        Peaks const planned = PeaksOf(reference, jointSpace);
        // What the move was planned with: the tool within the command's
        // share of AccLin on a Cartesian move, every joint within its limit,
        // or on a joint move within the command's share of it. Where the
        // planned motion itself comes closer, its own peak.
        double const share = c.acceleration / 100.0;
        double const toolLimit = jointSpace ? planned.tool : std::max(AccLin * share, planned.tool);
        std::array<double, JointCount> jointLimit{};
        for (int j = 0; j < JointCount; ++j) {
            jointLimit[j] = std::max(JointAcceleration[j] * (jointSpace ? share : 1.0), planned.joint[j]);
        }
        EXPECT_LE(planned.speed, c.speed * 1.01);
        EXPECT_GE(planned.speed, c.speed * 0.99) << "the move reaches its speed";

        for (Schedule const& schedule : schedules) {
            SCOPED_TRACE(schedule.name);
            std::vector<std::size_t> changedAt;
            MoveRun const run = RunMove(c, schedule.changes, total, changedAt);
            ASSERT_EQ(changedAt.size(), schedule.changes.size());
            ASSERT_GT(run.Size(), 2u);
            Peaks const peaks = PeaksOf(run, jointSpace);
            EXPECT_LE(peaks.tool, toolLimit * 1.05) << "the tool's acceleration, mm/s²";
            for (int j = 0; j < JointCount; ++j) {
                EXPECT_LE(peaks.joint[j], jointLimit[j] * 1.05) << "A" << j + 1 << "'s acceleration, °/s²";
            }
            EXPECT_LE(peaks.speed, c.speed * 1.01);

            // The override took effect: 25 % of the speed, or standing still,
            // before the override came back.
            double slowest = 1e9;
            for (std::size_t i = changedAt[0]; i < changedAt[1]; ++i) {
                slowest = std::min(slowest, run.Speed(i, jointSpace));
            }
            float const lowered = schedule.changes[0].to;
            EXPECT_LE(slowest, planned.speed * lowered / 100.0 * 1.02 + 1e-6) << "the new override is reached";
            // and is reached within a second, braking from full speed.
            std::size_t settled = changedAt[0];
            while (settled < changedAt[1] && run.Speed(settled, jointSpace) > planned.speed * lowered / 100.0 * 1.02 + 1e-6) {
                ++settled;
            }
            EXPECT_LT(static_cast<double>(settled - changedAt[0]) * run.dt, 1.0);

            // The same path, and the end at the target.
            double off = 0.0;
            for (std::size_t i = 0; i < run.Size(); ++i) {
                switch (c.shape) {
                case Shape::Line:
                    off = std::max(off, SegmentDistance(run.tool[i], c.from, c.to));
                    break;
                case Shape::Arc: {
                    Vector3 const d = run.tool[i] - c.centre;
                    double const height = static_cast<double>(d * c.normal);
                    double const inPlane = (d - c.normal * static_cast<float>(height)).Length();
                    off = std::max({off, std::fabs(height), std::fabs(inPlane - c.radius)});
                    break;
                }
                case Shape::JointSpace:
                    off = std::max(off, PolylineDistance(run.joints[i], reference.joints));
                    break;
                }
            }
            EXPECT_LT(off, jointSpace ? 0.01 : 0.05) << "off the path";
            if (jointSpace) {
                for (int j = 0; j < JointCount; ++j) {
                    EXPECT_NEAR(run.joints.back()[j], c.target[j], 1e-3) << "A" << j + 1;
                }
            } else {
                EXPECT_LT((run.tool.back() - c.to).Length(), 0.012) << "at the target";
            }
        }
    }
}

} // namespace
} // namespace Tarvik
