// Path and PointSequence programs on the simulated six-axis arm, driven by
// tick() with the injected clock: the TCP follows the contours, the output
// is on exactly along each contour, "#path_index" counts and ends at -1,
// and a point sequence dwells on its input and keeps to its area box.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/paths/CommandPath.h"
#include "programs/ProgramMemory.h"
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

struct Sample {
    DataTypes::Vector3 tcp;
    bool output{false};
    double index{0.0};
};

class RobotMasterProgramPaths : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramPaths() {
        StartArm();
        start = robot->workingState.posCartRobot.GetTranslation();
    }

    // Ticks until the program stops, recording TCP, the output and the
    // index. The cycles in which the robot is held while a path is planned
    // are checked and left out: the TCP stays, the output is off and the
    // index -1.
    std::vector<Sample> RunToEnd(int output, int maxTicks = 200000) {
        std::vector<Sample> samples;
        bool moving = false;
        DataTypes::Vector3 const held = robot->workingState.posCartRobot.GetTranslation();
        for (int i = 0; i < maxTicks && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            Sample const sample{robot->workingState.posCartRobot.GetTranslation(),
                                robot->workingState.digitalOutputs[output],
                                robot->programMemory.GetVariable(Programs::SYSTEM_VARIABLE_PATH_INDEX).value};
            moving = moving || sample.index >= 0.0 || robot->ipo.GetRunState() == IPO::STOPPED;
            if (!moving) {
                EXPECT_LT((sample.tcp - held).Length(), 0.012) << "held while planning";
                EXPECT_FALSE(sample.output);
                std::this_thread::yield();
                continue;
            }
            samples.push_back(sample);
        }
        return samples;
    }
    // A CSV line of the point start + (dx, dy, dz).
    std::string Csv(float dx, float dy, float dz) const {
        return std::to_string(start.x + dx) + ";" + std::to_string(start.y + dy) + ";" + std::to_string(start.z + dz) +
               "\n";
    }

    DataTypes::Vector3 start;
};

// The distance of q from the segment a-b.
double SegmentDistance(DataTypes::Vector3 const& q, DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    DataTypes::Vector3 const ab = b - a;
    double const length2 = static_cast<double>(ab * ab);
    double t = length2 > 0.0 ? static_cast<double>((q - a) * ab) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (q - (a + ab * t)).Length();
}

bool Ended(std::vector<Event> const& events, char const* file) {
    return !events.empty() && events.back() == (Event{ExecEnd, -1, 0, file, "PLAN"}) &&
           std::none_of(events.begin(), events.end(), [](Event const& e) { return e.type == ExecError; });
}

TEST_F(RobotMasterProgramPaths, SmoothingZeroStopsAtEveryPointAndTheIndexCountsToMinusOne) {
    std::vector<DataTypes::Vector3> const corners{{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}};
    std::string csv;
    for (auto const& c : corners) {
        csv += Csv(c.x, c.y, c.z);
    }
    Write("square.csv", csv);
    WriteProgram("path.xml", "  <Path Nr=\"1\" File=\"square.csv\" VelMMS=\"50\" Acceleration=\"100\" Smoothing=\"0\" "
                             "Channel=\"DOut5\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    std::vector<Sample> const samples = RunToEnd(5);
    ASSERT_TRUE(Ended(EventRecorder::Take(), "path.xml"));
    ASSERT_GT(samples.size(), 10u);

    double previousIndex = 0.0;
    std::size_t next = 1;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        Sample const& s = samples[i];
        EXPECT_GE(s.index, previousIndex) << i;
        previousIndex = s.index;
        // Along the square the output is on; the TCP stays on its edges.
        EXPECT_TRUE(s.output) << i;
        double nearest = 1e9;
        for (std::size_t k = 0; k + 1 < corners.size(); ++k) {
            nearest = std::min(nearest, SegmentDistance(s.tcp - start, corners[k], corners[k + 1]));
        }
        // Within the inverse kinematics' tolerance of 0.01 mm.
        EXPECT_LT(nearest, 0.012) << i << " " << s.tcp.ToString();
        // Each corner is reached at standstill: the last step into it is short
        // (the cruise step is 0.2 mm).
        if (next < corners.size() && (s.tcp - start - corners[next]).Length() < 0.012) {
            ASSERT_GT(i, 0u);
            EXPECT_LT((s.tcp - samples[i - 1].tcp).Length(), 0.05) << "corner " << next;
            ++next;
        }
    }
    EXPECT_EQ(next, corners.size()) << "every corner is reached";
    EXPECT_DOUBLE_EQ(previousIndex, 4.0);
    EXPECT_DOUBLE_EQ(samples.back().index, -1.0);
    EXPECT_FALSE(samples.back().output);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Der letzte Punkt wurde erreicht, nächster Punkt ist der Endpunkt"));
}

TEST_F(RobotMasterProgramPaths, TheOutputIsOnAlongEachContourWithStartAndEndDistances) {
    // Two lines of a drawing, 20 mm apart.
    auto line = [&](float x1, float y1, float x2, float y2) {
        return "0\nLINE\n8\nCUT\n10\n" + std::to_string(start.x + x1) + "\n20\n" + std::to_string(start.y + y1) +
               "\n30\n" + std::to_string(start.z) + "\n11\n" + std::to_string(start.x + x2) + "\n21\n" +
               std::to_string(start.y + y2) + "\n31\n" + std::to_string(start.z) + "\n";
    };
    Write("lines.dxf", "0\nSECTION\n2\nENTITIES\n" + line(0, 0, 30, 0) + line(0, 20, 30, 20) + "0\nENDSEC\n0\nEOF\n");
    WriteProgram("path.xml",
                 "  <Path Nr=\"1\" File=\"lines.dxf\" VelMMS=\"50\" PathVelocity=\"80\" Acceleration=\"100\" "
                 "Smoothing=\"0\" StartDist=\"5\" EndDist=\"5\" Channel=\"DOut7\" OffsetX=\"0\" "
                 "OffsetY=\"0\" OffsetZ=\"0\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    std::vector<Sample> const samples = RunToEnd(7);
    ASSERT_TRUE(Ended(EventRecorder::Take(), "path.xml"));

    // The output of a sample was set from the position one cycle before.
    DataTypes::Vector3 const p0{0, 0, 0};
    DataTypes::Vector3 const p1{30, 0, 0};
    DataTypes::Vector3 const p2{0, 20, 0};
    DataTypes::Vector3 const p3{30, 20, 0};
    int on = 0;
    int off = 0;
    for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
        DataTypes::Vector3 const q = samples[i - 1].tcp - start;
        bool expected = false;
        bool clear = true; // far enough from a switching point to be sure
        if (SegmentDistance(q, p0, p1) < 0.012) {
            expected = q.x < 25.0f;
            clear = std::fabs(q.x - 25.0f) > 1.0f;
        } else if (SegmentDistance(q, p2, p3) < 0.012) {
            expected = q.x < 25.0f;
            clear = std::fabs(q.x - 25.0f) > 1.0f && q.x > 1.0f;
        } else {
            double const toStart = (q - p2).Length();
            expected = toStart <= 5.0;
            clear = std::fabs(toStart - 5.0) > 1.0;
        }
        if (clear) {
            EXPECT_EQ(samples[i].output, expected) << i << " " << q.ToString();
            (expected ? on : off) += 1;
        }
    }
    EXPECT_GT(on, 100);
    EXPECT_GT(off, 100);
    EXPECT_FALSE(samples.back().output);
}

TEST_F(RobotMasterProgramPaths, WithoutAccelerationThePathStopsWithAClearErrorBeforeItMoves) {
    Write("line.csv", Csv(0, 0, 0) + Csv(10, 0, 0));
    WriteProgram("path.xml", "  <Path Nr=\"1\" File=\"line.csv\" VelMMS=\"50\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    std::vector<Sample> const samples = RunToEnd(5, 1000);
    std::vector<Event> const events = EventRecorder::Take();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](Event const& e) {
        return e.type == ExecError &&
               e.text.find("CommandPath: acceleration must be above 0 (Acceleration 0.0 %") != std::string::npos;
    }));
    for (Sample const& s : samples) {
        EXPECT_LT((s.tcp - start).Length(), 1e-3);
    }
}

TEST_F(RobotMasterProgramPaths, OverrideZeroHoldsARunningPathAndItGoesOnAfterwards) {
    Write("line.csv", Csv(0, 0, 0) + Csv(40, 0, 0));
    WriteProgram("path.xml",
                 "  <Path Nr=\"1\" File=\"line.csv\" VelMMS=\"50\" Acceleration=\"100\" Smoothing=\"0\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    int ticks = 0;
    while (robot->workingState.posCartRobot.GetTranslation().x < start.x + 10.0f && ticks++ < 100000) {
        Tick();
        std::this_thread::yield();
    }
    robot->SetOverride(0);
    // The tool slows down within its acceleration (a few cycles) and then
    // stands.
    DataTypes::Vector3 held = robot->workingState.posCartRobot.GetTranslation();
    int slowing = 0;
    for (; slowing < 250; ++slowing) {
        Tick();
        DataTypes::Vector3 const now = robot->workingState.posCartRobot.GetTranslation();
        bool const stands = (now - held).Length() < 1e-6;
        held = now;
        if (stands) {
            break;
        }
    }
    EXPECT_LT(slowing, 250) << "it stopped";
    EXPECT_LT(held.x, start.x + 40.0f - 1.0f) << "short of the end";
    for (int i = 0; i < 100; ++i) {
        Tick();
    }
    EXPECT_LT((robot->workingState.posCartRobot.GetTranslation() - held).Length(), 0.012);
    // At half the override the rest takes about twice as long as at full.
    // (Counted against the path's own figures, not the ticks before the hold:
    // those include the ticks the robot waited for its plan, which depend on
    // how fast the machine plans.)
    double const remaining = start.x + 40.0 - held.x;
    robot->SetOverride(50);
    std::vector<Sample> const rest = RunToEnd(5);
    ASSERT_TRUE(Ended(EventRecorder::Take(), "path.xml"));
    EXPECT_NEAR(rest.back().tcp.x, start.x + 40.0f, 0.012);
    EXPECT_GT(static_cast<int>(rest.size()), static_cast<int>(remaining / 25.0 * 1000.0 / robot->cycleTimeMs))
        << "the rest at 25 mm/s; at full override it would take half the time and the braking";
}

// The figures of a sampled tool path: the largest speed (mm/s) and
// acceleration (mm/s²) between cycles, each over a range of cycles.
struct Motion {
    std::vector<DataTypes::Vector3> tcp; // one per cycle, the two before the motion included
    double dt{0.004};                    // s

    double Speed(std::size_t i) const { return (tcp[i] - tcp[i - 1]).Length() / dt; }
    double Acceleration(std::size_t i) const { return (tcp[i] - tcp[i - 1] * 2.0f + tcp[i - 2]).Length() / (dt * dt); }
    double PeakSpeed(std::size_t from, std::size_t to) const {
        double peak = 0.0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, tcp.size()); ++i) {
            peak = std::max(peak, Speed(i));
        }
        return peak;
    }
    double PeakAcceleration(std::size_t from, std::size_t to) const {
        double peak = 0.0;
        for (std::size_t i = std::max<std::size_t>(from, 2); i < std::min(to, tcp.size()); ++i) {
            peak = std::max(peak, Acceleration(i));
        }
        return peak;
    }
};

// Changes of the override while a path runs: the tool keeps to its speed and
// to the path's acceleration (AccLin 1000 mm/s² of the arm, Acceleration
// 100 %) through every change, stops when the override goes to 0 and goes on
// to the end when it comes back.
TEST_F(RobotMasterProgramPaths, OverrideChangesOnARunningPathKeepTheToolWithinItsLimits) {
    constexpr double Speed = 50.0;          // mm/s, VelMMS
    constexpr double Acceleration = 1000.0; // mm/s²
    struct Change {
        double at; // mm along x from the start
        float to;  // percent
    };
    struct Case {
        char const* name;
        float initial;
        std::vector<Change> changes;
        // Expected peak speed before the first change and after the last.
        double before;
        double after;
    };
    std::vector<Case> const cases{
        {"25 to 100", 25.0f, {{5.0, 100.0f}}, Speed / 4.0, Speed},
        {"100 to 0 and back", 100.0f, {{12.0, 0.0f}, {-1.0, 100.0f}}, Speed, Speed},
        {"100 to 25", 100.0f, {{12.0, 25.0f}}, Speed, Speed / 4.0},
    };
    // A rectangle of 40 mm along x and 30 mm along y, blended at its
    // corners, back to the start.
    Write("rectangle.csv", Csv(0, 0, 0) + Csv(40, 0, 0) + Csv(40, 30, 0) + Csv(0, 30, 0) + Csv(0, 0, 0));
    WriteProgram("path.xml", "  <Path Nr=\"1\" File=\"rectangle.csv\" VelMMS=\"50\" PathVelocity=\"50\" "
                             "Acceleration=\"100\" Smoothing=\"1\"/>\n");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        robot->SetOverride(c.initial);
        DataTypes::Vector3 const from = robot->workingState.posCartRobot.GetTranslation();
        ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
        Motion motion{{from, from}, robot->cycleTimeMs / 1000.0};
        std::size_t next = 0;
        std::size_t firstChange = 0;
        std::size_t lastChange = 0;
        std::size_t stoppedAt = 0;
        bool moving = false;
        for (int i = 0; i < 200000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            DataTypes::Vector3 const tcp = robot->workingState.posCartRobot.GetTranslation();
            moving = moving || (tcp - from).Length() > 1e-4;
            if (!moving) {
                std::this_thread::yield(); // held while the path is planned
                continue;
            }
            motion.tcp.push_back(tcp);
            std::size_t const n = motion.tcp.size();
            if (next >= c.changes.size()) {
                continue;
            }
            Change const& change = c.changes[next];
            // A change at -1 waits for the tool to stand still for 50 cycles.
            bool due = false;
            if (change.at >= 0.0) {
                due = tcp.x - from.x >= change.at;
            } else if (n > 52 && motion.PeakSpeed(n - 50, n) < 1e-6) {
                due = true;
                stoppedAt = n;
            }
            if (due) {
                robot->SetOverride(change.to);
                firstChange = next == 0 ? n : firstChange;
                lastChange = n;
                ++next;
            }
        }
        ASSERT_TRUE(Ended(EventRecorder::Take(), "path.xml"));
        ASSERT_EQ(next, c.changes.size()) << "every change was made";
        std::size_t const n = motion.tcp.size();
        EXPECT_LT((motion.tcp.back() - from).Length(), 0.012) << "it went round to the end";
        EXPECT_LE(motion.PeakSpeed(0, n), Speed * 1.01);
        EXPECT_LE(motion.PeakAcceleration(0, n), Acceleration * 1.01);
        EXPECT_LE(motion.PeakSpeed(0, firstChange), c.before * 1.01);
        EXPECT_GE(motion.PeakSpeed(0, firstChange), c.before * 0.99) << "the speed before the change";
        EXPECT_GE(motion.PeakSpeed(lastChange, n), c.after * 0.99) << "the new speed is reached";
        EXPECT_LE(motion.PeakSpeed(lastChange + 400, n), c.after * 1.01) << "and kept";
        if (stoppedAt != 0) {
            // Stopped within a second, short of the corner.
            EXPECT_LT(stoppedAt - firstChange, 250u + 50u);
            EXPECT_LT(motion.tcp[stoppedAt - 1].x - from.x, 39.0);
        }
    }
}

// Corner velocities of a path of two segments that turn by an angle, on the
// arm's model with joints that never limit: the speed limit times the
// override, or lower, the velocity at which the turn and the first,
// speeding-up step of the next segment together change the velocity by no
// more than Acceleration % of AccLin times the cycle. That is below
// dt·a / (2·sin(θ/2)), which counts the turn alone.
TEST_F(RobotMasterProgramPaths, CornerVelocitiesFollowTheTurnTheAccelerationAndTheSpeedLimit) {
    std::unique_ptr<Kinematic::RobotKinematic> const model = robot->kinematic->clone();
    float const free[9]{1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 0, 0, 0};
    struct Case {
        char const* name;
        double degrees;
        double dt; // s
        float percent;
        double overrideFraction;
        double expected; // mm/s
    };
    std::vector<Case> const cases{
        {"90 degrees at 10 ms", 90.0, 0.010, 100.0f, 1.0, 4.1144},
        {"90 degrees at 4 ms", 90.0, 0.004, 100.0f, 1.0, 1.6458},
        {"90 degrees at half the acceleration", 90.0, 0.010, 50.0f, 1.0, 2.0572},
        {"30 degrees", 30.0, 0.010, 100.0f, 1.0, 14.4161},
        {"150 degrees", 150.0, 0.010, 100.0f, 1.0, 2.6329},
        {"turning back", 180.0, 0.010, 100.0f, 1.0, 2.5},
        {"5 degrees: the speed limit", 5.0, 0.010, 100.0f, 1.0, 50.0},
        {"5 degrees at half the override", 5.0, 0.010, 100.0f, 0.5, 25.0},
        {"straight on", 0.0, 0.010, 100.0f, 1.0, 50.0},
        {"straight on at half the override", 0.0, 0.010, 100.0f, 0.5, 25.0},
    };
    DataTypes::Vector3 const o{robot->workingState.a, robot->workingState.b, robot->workingState.c};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Programs::CommandPath path(ProgramsFolder().string(), 1000.0, free, 90.0);
        path.m_PlannerKinematic = model.get();
        path.m_Velocity = 50.0f;
        path.m_PathVelocity = 50.0;
        path.m_AccelerationPercent = c.percent;
        path.m_Smoothing = 1.0f;
        double const theta = c.degrees * M_PI / 180.0;
        DataTypes::Vector3 const corner = start + DataTypes::Vector3{20, 0, 0};
        DataTypes::Vector3 const after = corner + DataTypes::Vector3{static_cast<float>(20.0 * std::cos(theta)),
                                                                     static_cast<float>(20.0 * std::sin(theta)), 0.0f};
        path.m_ExecutedPoints = {{corner.x, corner.y, corner.z}, {after.x, after.y, after.z}};
        path.CalculateCornerVelocities(c.overrideFraction, start, o, c.dt);
        ASSERT_EQ(path.m_CornerVelocities.size(), 2u);
        EXPECT_NEAR(path.m_CornerVelocities[0], c.expected, 1e-3);
        EXPECT_DOUBLE_EQ(path.m_CornerVelocities[1], 0.0) << "the last point";
        if (c.degrees > 0.0) {
            double const turnAlone = c.dt * 1000.0 * c.percent / 100.0 / (2.0 * std::sin(theta / 2.0));
            EXPECT_LE(path.m_CornerVelocities[0], turnAlone + 1e-9);
        }
    }
}

// A blended path with corners of 30, 90 and 150 degrees keeps the TCP within
// AccLin and every joint within its acceleration: turns, blends, speeding up
// out of a corner and braking into the next.
TEST_F(RobotMasterProgramPaths, ABlendedPathKeepsTheCartesianAndTheJointAccelerations) {
    constexpr double Acceleration = 1000.0;                               // mm/s², AccLin
    constexpr double JointAccelerations[6]{300, 300, 400, 600, 600, 900}; // degrees/s²
    Write("zigzag.csv", Csv(0, 0, 0) + Csv(30, 0, 0) + Csv(30 + 26, 15, 0) + Csv(30 + 26 - 15, 15 + 26, 0) +
                            Csv(30 + 26 - 15 + 30, 15 + 26 - 8, 0));
    WriteProgram("path.xml", "  <Path Nr=\"1\" File=\"zigzag.csv\" VelMMS=\"100\" PathVelocity=\"100\" "
                             "Acceleration=\"100\" Smoothing=\"1\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    DataTypes::Vector3 const from = robot->workingState.posCartRobot.GetTranslation();
    std::vector<DataTypes::Vector3> tcp{from, from};
    std::vector<std::array<float, 6>> joints;
    std::array<float, 6> rest{};
    std::copy_n(robot->workingState.posJointSetPoint, 6, rest.begin());
    joints = {rest, rest};
    bool moving = false;
    for (int i = 0; i < 200000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
        Tick();
        DataTypes::Vector3 const now = robot->workingState.posCartRobot.GetTranslation();
        moving = moving || (now - from).Length() > 1e-4;
        if (!moving) {
            std::this_thread::yield();
            continue;
        }
        tcp.push_back(now);
        std::array<float, 6> set{};
        std::copy_n(robot->workingState.posJointSetPoint, 6, set.begin());
        joints.push_back(set);
    }
    ASSERT_TRUE(Ended(EventRecorder::Take(), "path.xml"));
    Motion const motion{tcp, robot->cycleTimeMs / 1000.0};
    EXPECT_GE(motion.PeakSpeed(0, tcp.size()), 99.0) << "it reached its speed";
    EXPECT_LE(motion.PeakAcceleration(0, tcp.size()), Acceleration * 1.01);
    double const dt = robot->cycleTimeMs / 1000.0;
    for (int j = 0; j < 6; ++j) {
        double peak = 0.0;
        for (std::size_t i = 2; i < joints.size(); ++i) {
            peak = std::max(peak,
                            std::fabs(static_cast<double>(joints[i][j]) - 2.0 * joints[i - 1][j] + joints[i - 2][j]) /
                                (dt * dt));
        }
        EXPECT_LE(peak, JointAccelerations[j] * 1.01) << "A" << j + 1;
    }
}

TEST_F(RobotMasterProgramPaths, AnUnreachablePathStopsWithTheKinematicErrorAndNothingMoves) {
    Write("far.csv", Csv(0, 0, 0) + Csv(3000, 0, 0));
    WriteProgram("path.xml", "  <Path Nr=\"1\" File=\"far.csv\" VelMMS=\"50\" Acceleration=\"100\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("path.xml"), IPO::LoadAccepted);
    std::vector<Sample> const samples = RunToEnd(5, 100000);
    std::vector<Event> const events = EventRecorder::Take();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](Event const& e) { return e.type == ExecError; }));
    EXPECT_LT((robot->workingState.posCartRobot.GetTranslation() - start).Length(), 0.012);
}

TEST_F(RobotMasterProgramPaths, APointSequenceWaitsItsTimeAtEachPoint) {
    robot->ipo.clock = [this] { return robot.now; };
    Write("points.csv", Csv(0, 0, 0) + Csv(10, 0, 0));
    WriteProgram("seq.xml", "  <PointSequence Nr=\"1\" File=\"points.csv\" VelMMS=\"50\" OffsetX=\"0\" OffsetY=\"0\" "
                            "OffsetZ=\"0\" Frame=\"base\" InputChannel=\"Wait500\" OutputChannel=\"GSig9\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("seq.xml"), IPO::LoadAccepted);
    std::vector<int> dwell; // cycles with the output on, per point
    bool on = false;
    for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
        DataTypes::Vector3 const before = robot->workingState.posCartRobot.GetTranslation();
        Tick();
        bool const now = robot->workingState.globalSignals[9];
        if (now && !on) {
            dwell.push_back(0);
        }
        if (now) {
            ++dwell.back();
            if (dwell.back() > 1) {
                EXPECT_LT((robot->workingState.posCartRobot.GetTranslation() - before).Length(), 1e-6);
            }
        }
        on = now;
    }
    ASSERT_TRUE(Ended(EventRecorder::Take(), "seq.xml"));
    ASSERT_EQ(dwell.size(), 2u);
    for (int cycles : dwell) {
        // 500 ms at 4 ms per cycle, and a cycle or two around it.
        EXPECT_GE(cycles, 125);
        EXPECT_LE(cycles, 128);
    }
}

TEST_F(RobotMasterProgramPaths, APointSequenceDwellsOnItsInputAndKeepsToItsAreaBox) {
    // The third point lies outside the box and is left out.
    Write("points.csv", Csv(0, 0, -10) + Csv(15, 0, -10) + Csv(100, 0, -10) + Csv(15, 15, -10));
    std::string const box = "StartX=\"" + std::to_string(start.x - 5) + "\" EndX=\"" + std::to_string(start.x + 20) +
                            "\" StartY=\"" + std::to_string(start.y - 5) + "\" EndY=\"" + std::to_string(start.y + 20) +
                            "\" StartZ=\"" + std::to_string(start.z - 20) + "\" EndZ=\"" +
                            std::to_string(start.z + 20) + "\"";
    WriteProgram("seq.xml", "  <PointSequence Nr=\"1\" File=\"points.csv\" VelMMS=\"50\" acc=\"100\" OffsetX=\"0\" "
                            "OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" DeltaZ=\"10\" OnlyArea=\"1\" " +
                                box + " InputChannel=\"GSig7\" OutputChannel=\"DOut6\"/>\n");
    ASSERT_EQ(robot->LoadProgramAndStart("seq.xml"), IPO::LoadAccepted);
    for (int i = 0; i < 30; ++i) {
        Tick();
    }
    // Override 0 holds the sequence where it is.
    robot->SetOverride(0);
    Tick();
    DataTypes::Vector3 const held = robot->workingState.posCartRobot.GetTranslation();
    EXPECT_GT((held - start).Length(), 0.01) << "it had started moving";
    for (int i = 0; i < 50; ++i) {
        Tick();
    }
    EXPECT_LT((robot->workingState.posCartRobot.GetTranslation() - held).Length(), 0.012);
    robot->SetOverride(100);
    std::vector<DataTypes::Vector3> const targets{{0, 0, -10}, {15, 0, -10}, {15, 15, -10}};
    for (std::size_t k = 0; k < targets.size(); ++k) {
        SCOPED_TRACE(k);
        // Down at the point with the output on, waiting for the signal.
        int ticks = 0;
        while (!robot->workingState.digitalOutputs[6] && ticks < 20000) {
            Tick();
            ++ticks;
            DataTypes::Vector3 const q = robot->workingState.posCartRobot.GetTranslation() - start;
            EXPECT_LE(q.x, 20.0f + 1e-3f) << "the box holds the TCP";
        }
        ASSERT_TRUE(robot->workingState.digitalOutputs[6]);
        DataTypes::Vector3 const at = robot->workingState.posCartRobot.GetTranslation();
        EXPECT_LT((at - start - targets[k]).Length(), 0.012);
        EXPECT_DOUBLE_EQ(robot->programMemory.GetVariable(Programs::SYSTEM_VARIABLE_PATH_INDEX).value,
                         static_cast<double>(k));
        for (int i = 0; i < 200; ++i) {
            Tick();
        }
        EXPECT_LT((robot->workingState.posCartRobot.GetTranslation() - at).Length(), 1e-6) << "it dwells";
        EXPECT_TRUE(robot->workingState.digitalOutputs[6]);
        robot->workingState.globalSignals[7] = true;
        Tick();
        Tick();
        robot->workingState.globalSignals[7] = false;
        EXPECT_FALSE(robot->workingState.digitalOutputs[6]) << "off when it leaves";
    }
    std::vector<Sample> const rest = RunToEnd(6, 20000);
    ASSERT_TRUE(Ended(EventRecorder::Take(), "seq.xml"));
    EXPECT_DOUBLE_EQ(rest.back().index, -1.0);
    // It leaves the last point upward.
    EXPECT_NEAR(rest.back().tcp.z, start.z, 0.012);
}

} // namespace
} // namespace Tarvik
