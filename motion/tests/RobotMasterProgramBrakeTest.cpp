// Pauses, stops and replaced moves while the arm moves, on the simulated
// six-axis arm driven by tick() as the control cycle runs it: each source of a
// pause or stop that is no fault (the operator, a PLC, Modbus, an app, the
// mission, a move-to's stop, a replacing move-to) brakes the arm along its
// path within the move's acceleration; the program pauses or ends only once
// the arm is at rest and reports so once; a resume goes on from there to the
// target. Judged per cycle from the joint set-points.

#include "motion/RobotMaster.h"
#include "motion/tests/ReferencingTestSupport.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"
#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Vector3;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::ExecPause;
using Programs::IPO;
using Programs::ProgramEvent;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

constexpr int JointCount = 6;
// The arm's limits (the robot ini of the fixture).
std::vector<double> const JointVelocity{60, 60, 75, 120, 120, 180};
std::vector<double> const JointAcceleration{300, 300, 400, 600, 600, 900};
constexpr double AccLin = 1000.0; // mm/s²

Vector3 const LineFrom{450, -200, 300};
Vector3 const LineTo{450, 200, 300};
Vector3 const Elsewhere{500, 50, 350};

std::string const Down = R"(a="180" b="0" c="180" e1="0" e2="0" e3="0")";

std::string LinearTo(int nr, Vector3 const& p, double vel, double acc) {
    return "<Linear Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\" x=\"" + std::to_string(p.x) + "\" y=\"" +
           std::to_string(p.y) + "\" z=\"" + std::to_string(p.z) + "\" " + Down + " vel=\"" + std::to_string(vel) +
           "\" acc=\"" + std::to_string(acc) + "\" smooth=\"0\" AbortCondition=\"false\"/>";
}

double SegmentDistance(Vector3 const& q, Vector3 const& a, Vector3 const& b) {
    Vector3 const ab = b - a;
    double const length2 = static_cast<double>(ab * ab);
    double t = length2 > 0.0 ? static_cast<double>((q - a) * ab) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (q - (a + ab * t)).Length();
}

enum class Ends { Paused, Stopped, Replaced };

struct BrakeCase {
    char const* name;
    bool moveTo;   // the move runs in the move-to interpreter, else in a program
    bool offCycle; // the request comes from another thread, as a server's does
    std::function<void(RobotMaster&)> request;
    Ends ends;
    ProgramEvent event; // what the interrupted program reports (not for a replacement)
    char const* text;
};

std::vector<BrakeCase> Cases() {
    using Mission = ProgramsPltf::IPOPltf;
    return {
        {"operator pause", false, true, [](RobotMaster& r) { r.PauseProgram(IPO::USER); }, Ends::Paused, ExecPause,
         "USER"},
        {"PLC pause", false, false, [](RobotMaster& r) { r.PauseProgram(IPO::PLC); }, Ends::Paused, ExecPause, "PLC"},
        {"Modbus pause", false, false, [](RobotMaster& r) { r.PauseProgram(IPO::MODBUS); }, Ends::Paused, ExecPause,
         "MODBUS"},
        {"app pause", false, true, [](RobotMaster& r) { r.PauseProgram(IPO::APP); }, Ends::Paused, ExecPause, "APP"},
        {"mission pause", false, false, [](RobotMaster& r) { r.PauseMission(Mission::USER); }, Ends::Paused, ExecPause,
         "USER"},
        {"operator stop", false, true, [](RobotMaster& r) { r.StopProgram(IPO::USER); }, Ends::Stopped, ExecEnd,
         "USER"},
        {"PLC stop", false, false, [](RobotMaster& r) { r.StopProgram(IPO::PLC); }, Ends::Stopped, ExecEnd, "PLC"},
        {"Modbus stop", false, false, [](RobotMaster& r) { r.StopProgram(IPO::MODBUS); }, Ends::Stopped, ExecEnd,
         "MODBUS"},
        {"app stop", false, true, [](RobotMaster& r) { r.StopProgram(IPO::APP); }, Ends::Stopped, ExecEnd, "APP"},
        {"mission stop", false, false, [](RobotMaster& r) { r.StopMission(Mission::USER); }, Ends::Stopped, ExecEnd,
         "PROGRAM"},
        {"move-to stop", true, true, [](RobotMaster& r) { r.ipoMoveTo.Stop(IPO::USER, ""); }, Ends::Stopped, ExecEnd,
         "USER"},
        {"replacing move-to", true, true,
         [](RobotMaster& r) {
             r.ipoMoveTo.MoveLinear(Elsewhere, {180, 0, 180}, {0, 0, 0}, 150.0f, UserFramesSingleton::BaseFrameName,
                                    50.0f);
             r.ipoMoveTo.replayMode = IPO::SINGLE;
             r.ipoMoveTo.Start();
         },
         Ends::Replaced, ExecEnd, ""},
    };
}

class RobotMasterProgramBrake : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramBrake() {
        StartArm();
        model = robot->kinematic->clone();
    }

    Vector3 ToolOf(std::array<double, JointCount> const& joints) {
        float q[9]{};
        std::copy(joints.begin(), joints.end(), q);
        model->SetJoints(q, false);
        model->GetPosition(tool);
        return tool.posCartRobot.GetTranslation();
    }

    std::array<double, JointCount> SetPoints() {
        std::array<double, JointCount> q{};
        std::copy(robot->workingState.posJointSetPoint, robot->workingState.posJointSetPoint + JointCount, q.begin());
        return q;
    }

    IPO& Interpreter(bool moveTo) { return moveTo ? robot->ipoMoveTo : robot->ipo; }

    // Brings the arm to the line's start with a program.
    void ToTheStart() {
        WriteProgram("start.xml", "  " +
                                      std::string(R"(<Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" )"
                                                  R"(a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="100" acc="100" )"
                                                  R"(smooth="0" AbortCondition="false"/>)") +
                                      "\n  " + LinearTo(2, LineFrom, 100, 100) + "\n");
        ASSERT_EQ(robot->LoadProgramAndStart("start.xml"), IPO::LoadAccepted);
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
        }
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
        ASSERT_LT((ToolOf(SetPoints()) - LineFrom).Length(), 0.05);
        EventRecorder::Clear();
    }

    // One cycle; its set-points go to the judge and are returned.
    std::array<double, JointCount> NextSetPoints(Tarvik::Test::SetPointJudge& judge) {
        Tick();
        std::this_thread::yield();
        auto const q = SetPoints();
        judge.Add(std::vector<double>(q.begin(), q.end()));
        return q;
    }

    // Leaves the program and the move-to interpreter stopped for the next case.
    void StopBoth() {
        robot->StopProgram(IPO::USER);
        robot->ipoMoveTo.Stop(IPO::USER, "");
        Tick(2);
    }

    // From the line's start at full override, starts the line to LineTo at
    // 200 mm/s, in the move-to interpreter or as a program.
    void StartLine(bool moveTo) {
        ASSERT_NO_FATAL_FAILURE(ToTheStart());
        robot->SetOverride(100.0f);
        if (moveTo) {
            robot->ipoMoveTo.MoveLinear(LineTo, {180, 0, 180}, {0, 0, 0}, 200.0f, UserFramesSingleton::BaseFrameName,
                                        50.0f);
            robot->ipoMoveTo.replayMode = IPO::SINGLE;
            ASSERT_TRUE(robot->ipoMoveTo.Start());
        } else {
            WriteProgram("line.xml", "  " + LinearTo(1, LineTo, 200, 50) + "\n");
            ASSERT_EQ(robot->LoadProgramAndStart("line.xml"), IPO::LoadAccepted);
        }
    }

    // Makes the request on this thread, or on another as a server's thread
    // does (the thread is returned); `done` is set once it has returned.
    std::thread Request(bool offCycle, std::function<void(RobotMaster&)> const& request, std::atomic<bool>& done) {
        auto run = [this, &request, &done] {
            request(*robot);
            done = true;
        };
        if (offCycle) {
            return std::thread(run);
        }
        run();
        return {};
    }

    std::unique_ptr<Kinematic::RobotKinematic> model;
    DataTypes::RobotState tool;
};

TEST_F(RobotMasterProgramBrake, APauseOrStopThatIsNoFaultBrakesAlongThePathAndReportsAtRest) {
    for (BrakeCase const& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartLine(c.moveTo));
        IPO& interpreter = Interpreter(c.moveTo);
        Tarvik::Test::SetPointJudge judge(JointVelocity, JointAcceleration, robot->cycleTimeMs / 1000.0);
        std::vector<Vector3> path;
        std::vector<std::array<double, JointCount>> joints;
        std::size_t requestedAt = 0;
        std::size_t restAt = 0;  // the first cycle of the rest after the request
        std::size_t endedAt = 0; // the cycle the interpreter paused or ended
        std::atomic<bool> done{false};
        std::thread requester;
        bool requested = false;
        for (int i = 0; i < 20000; ++i) {
            auto const q = NextSetPoints(judge);
            joints.push_back(q);
            path.push_back(ToolOf(q));
            std::size_t const n = path.size();
            if (!requested && (path.back() - LineFrom).Length() > 160.0) {
                requested = true;
                requestedAt = n;
                requester = Request(c.offCycle, c.request, done);
            }
            if (requested && restAt == 0 && n >= 2 && (path[n - 1] - path[n - 2]).Length() < 1e-6) {
                restAt = n - 1;
            }
            bool const ended = c.ends == Ends::Paused    ? interpreter.GetRunState() == IPO::PAUSED
                               : c.ends == Ends::Stopped ? interpreter.GetRunState() == IPO::STOPPED
                                                         : done.load();
            if (requested && endedAt == 0 && ended) {
                endedAt = n;
            }
            if (endedAt != 0 && done && n > endedAt + 50) {
                break;
            }
        }
        if (requester.joinable()) {
            requester.join();
        }
        ASSERT_TRUE(requested);
        ASSERT_NE(endedAt, 0u) << "the request was carried out";
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        // Braking takes the time the move's acceleration needs, from 200 mm/s
        // within 500 mm/s²: about 0.4 s, never one cycle.
        ASSERT_NE(restAt, 0u);
        EXPECT_GT(static_cast<double>(restAt - requestedAt) * robot->cycleTimeMs, 300.0) << "braked over cycles";
        double toolAcceleration = 0.0;
        double off = 0.0;
        std::size_t const braked = c.ends == Ends::Replaced ? restAt + 1 : path.size();
        for (std::size_t i = std::max<std::size_t>(requestedAt, 2); i < braked; ++i) {
            toolAcceleration = std::max(toolAcceleration, (path[i] - path[i - 1] * 2.0f + path[i - 2]).Length() /
                                                              std::pow(robot->cycleTimeMs / 1000.0, 2));
            off = std::max(off, SegmentDistance(path[i], LineFrom, LineTo));
        }
        EXPECT_LE(toolAcceleration, AccLin * 0.5 * 1.05) << "the move's acceleration, mm/s²";
        EXPECT_LT(off, 0.05) << "the line is kept while braking";
        // The program pauses or ends only at rest, and reports so once.
        EXPECT_GE(endedAt, restAt) << "the state changes once the arm stands";
        std::vector<Event> const events = EventRecorder::Take();
        if (c.ends != Ends::Replaced) {
            int reports = 0;
            for (Event const& e : events) {
                if (e.type == c.event) {
                    ++reports;
                    EXPECT_EQ(e.text, c.text);
                }
                EXPECT_NE(e.type, ExecError) << e.text;
            }
            EXPECT_EQ(reports, 1);
        }

        if (c.ends == Ends::Paused) {
            // A resume goes on from where the arm came to rest, to the target.
            Vector3 const rest = path.back();
            robot->StartProgram();
            Tarvik::Test::SetPointJudge resumed(JointVelocity, JointAcceleration, robot->cycleTimeMs / 1000.0);
            resumed.Add(std::vector<double>(joints.back().begin(), joints.back().end()));
            resumed.Add(std::vector<double>(joints.back().begin(), joints.back().end()));
            double resumedOff = 0.0;
            for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
                Tick();
                std::this_thread::yield();
                auto const q = SetPoints();
                resumed.Add(std::vector<double>(q.begin(), q.end()));
                resumedOff = std::max(resumedOff, SegmentDistance(ToolOf(q), rest, LineTo));
            }
            EXPECT_TRUE(resumed.Passed()) << resumed.Report();
            EXPECT_LT(resumedOff, 0.05);
            EXPECT_LT((ToolOf(SetPoints()) - LineTo).Length(), 0.012) << "at the target";
        } else if (c.ends == Ends::Replaced) {
            // The replacing move starts from the braked motion and reaches its target.
            for (int i = 0; i < 20000 && interpreter.GetRunState() != IPO::STOPPED; ++i) {
                Tick();
                std::this_thread::yield();
                auto const q = SetPoints();
                judge.Add(std::vector<double>(q.begin(), q.end()));
            }
            EXPECT_TRUE(judge.Passed()) << judge.Report();
            EXPECT_LT((ToolOf(SetPoints()) - Elsewhere).Length(), 0.012) << "at the new target";
        }
        StopBoth();
    }
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The velocity-limited operation mode switched on and off during a fast line:
// the path slows to the limit and speeds up again within the move's
// acceleration, on its line, to its target.
TEST_F(RobotMasterProgramBrake, TheVelocityLimitedModeRampsToItsSpeedWithinTheMovesAcceleration) {
    ToTheStart();
    robot->SetOverride(100.0f);
    WriteProgram("line.xml", "  " + LinearTo(1, LineTo, 200, 50) + "\n");
    ASSERT_EQ(robot->LoadProgramAndStart("line.xml"), IPO::LoadAccepted);
    double const dt = robot->cycleTimeMs / 1000.0;
    constexpr double Limit = 50.0; // mm/s
    Tarvik::Test::SetPointJudge judge(JointVelocity, JointAcceleration, dt);
    std::vector<Vector3> path;
    std::size_t limitedAt = 0;
    std::size_t freedAt = 0;
    for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
        Tick();
        std::this_thread::yield();
        auto const q = SetPoints();
        judge.Add(std::vector<double>(q.begin(), q.end()));
        path.push_back(ToolOf(q));
        double const travel = (path.back() - LineFrom).Length();
        if (limitedAt == 0 && travel > 120.0) {
            robot->ipo.SetVelocityLimit(Limit);
            limitedAt = path.size();
        }
        if (limitedAt != 0 && freedAt == 0 && travel > 250.0) {
            robot->ipo.VelocityLimitDisable();
            freedAt = path.size();
        }
    }
    ASSERT_NE(freedAt, 0u);
    EXPECT_TRUE(judge.Passed()) << judge.Report();
    double toolAcceleration = 0.0;
    double off = 0.0;
    double slowest = 1e9;
    double fastestLimited = 0.0;
    for (std::size_t i = 2; i < path.size(); ++i) {
        toolAcceleration =
            std::max(toolAcceleration, (path[i] - path[i - 1] * 2.0f + path[i - 2]).Length() / (dt * dt));
        off = std::max(off, SegmentDistance(path[i], LineFrom, LineTo));
        double const speed = (path[i] - path[i - 1]).Length() / dt;
        if (i > limitedAt && i < freedAt) {
            slowest = std::min(slowest, speed);
            if (i > limitedAt + static_cast<std::size_t>(1.0 / dt)) {
                fastestLimited = std::max(fastestLimited, speed); // a second after the switch
            }
        }
    }
    EXPECT_LE(toolAcceleration, AccLin * 0.5 * 1.05) << "the move's acceleration, mm/s²";
    EXPECT_LT(off, 0.05) << "the line is kept";
    EXPECT_LE(fastestLimited, Limit * 1.02) << "the limit holds once reached";
    EXPECT_GT(slowest, Limit * 0.9) << "slowed to the limit, not below";
    EXPECT_LT((path.back() - LineTo).Length(), 0.012) << "at the target";
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// A tool change while a program or a move-to moves the arm is refused with
// its reason and the motion goes on to its target within the limits; at rest
// the tool is changed and no joint moves.
TEST_F(RobotMasterProgramBrake, AToolChangeWhileTheArmMovesIsRefusedAndAtRestMovesNoJoint) {
    for (bool moveTo : {false, true}) {
        SCOPED_TRACE(moveTo ? "move-to" : "program");
        ToTheStart();
        IPO& interpreter = Interpreter(moveTo);
        if (moveTo) {
            interpreter.MoveLinear(LineTo, {180, 0, 180}, {0, 0, 0}, 200.0f, UserFramesSingleton::BaseFrameName, 50.0f);
            interpreter.replayMode = IPO::SINGLE;
            ASSERT_TRUE(interpreter.Start());
        } else {
            WriteProgram("line.xml", "  " + LinearTo(1, LineTo, 200, 50) + "\n");
            ASSERT_EQ(robot->LoadProgramAndStart("line.xml"), IPO::LoadAccepted);
        }
        Tarvik::Test::SetPointJudge judge(JointVelocity, JointAcceleration, robot->cycleTimeMs / 1000.0);
        bool changed = false;
        bool answer = true;
        for (int i = 0; i < 20000 && interpreter.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            auto const q = SetPoints();
            judge.Add(std::vector<double>(q.begin(), q.end()));
            if (!changed && (ToolOf(q) - LineFrom).Length() > 160.0) {
                changed = true;
                answer = robot->SetTool("");
            }
        }
        ASSERT_TRUE(changed);
        EXPECT_FALSE(answer) << "refused while moving";
        EXPECT_TRUE(
            logs.Contains(Logging::LogLevel::ERROR, "RobotMaster: Tool change to '' refused, the arm is moving"));
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        EXPECT_LT((ToolOf(SetPoints()) - LineTo).Length(), 0.012) << "the move went on to its target";
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        // At rest the change is taken and moves no joint.
        auto const before = SetPoints();
        EXPECT_TRUE(robot->SetTool(""));
        Tick(5);
        EXPECT_EQ(SetPoints(), before);
    }
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// The shipped samples whose joints a Cartesian line drives faster than
// their limits at the line's speed: the gantry's z axis (150 mm/s) in a line
// in z at 250 mm/s, the SCARA's elbow near its reach. The path slows where a
// joint would exceed its limit; every joint within its speed and
// acceleration in every cycle, the line kept, the target reached.
struct SampleLine {
    char const* robot;
    std::vector<double> velocity;     // the sample's JointVelocities
    std::vector<double> acceleration; // its JointAccelerations
    std::array<float, 9> from;
    std::array<float, 9> to;
};

class RobotMasterSampleLines : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    std::map<int, int> cyclesOn; // the control cycles RunProgram ran on each command (by index)
    static std::string JointAt(int nr, std::array<float, 9> const& q) {
        std::string text = "<Joint Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\"";
        for (int j = 0; j < 6; ++j) {
            text += " a" + std::to_string(j + 1) + "=\"" + std::to_string(q[static_cast<std::size_t>(j)]) + "\"";
        }
        return text + R"( e1="0" e2="0" e3="0" velPercent="50" acc="100" smooth="0" AbortCondition="false"/>)";
    }

    // Runs the program to its end at full override, each cycle's set-points
    // to the judge; no error is reported and every joint keeps its limits.
    void RunProgram(std::string const& name, Tarvik::Test::SetPointJudge& judge) {
        robot->SetOverride(100.0f);
        ASSERT_EQ(robot->LoadProgramAndStart(name), IPO::LoadAccepted);
        cyclesOn.clear();
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            judge.Add(std::vector<double>(std::begin(robot->workingState.posJointSetPoint),
                                          std::end(robot->workingState.posJointSetPoint)));
            ++cyclesOn[robot->ipo.currentCommandIdx];
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "the program ended";
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_TRUE(judge.Passed()) << judge.Report();
    }

    void RunLine(SampleLine const& sample) {
        StartSample(sample.robot);
        auto model = robot->kinematic->clone();
        DataTypes::RobotState const start = PoseAt(*model, sample.from.data());
        DataTypes::RobotState const end = PoseAt(*model, sample.to.data());
        Vector3 const a = start.posCartRobot.GetTranslation();
        Vector3 const b = end.posCartRobot.GetTranslation();
        char line[512];
        std::snprintf(line, sizeof line,
                      R"(<Linear Nr="2" Source="numerical" x="%.4f" y="%.4f" z="%.4f" a="%.4f" b="%.4f" c="%.4f" )"
                      R"(e1="0" e2="0" e3="0" vel="250" acc="100" smooth="0" AbortCondition="false"/>)",
                      b.x, b.y, b.z, end.a, end.b, end.c);
        WriteProgram("line.xml", "  " + JointAt(1, sample.from) + "\n  " + line + "\n");
        robot->SetOverride(100.0f);
        ASSERT_EQ(robot->LoadProgramAndStart("line.xml"), IPO::LoadAccepted);
        Tarvik::Test::SetPointJudge judge(sample.velocity, sample.acceleration, robot->cycleTimeMs / 1000.0);
        double off = 0.0;
        bool onLine = false;
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            std::vector<double> q(robot->workingState.posJointSetPoint,
                                  robot->workingState.posJointSetPoint + sample.velocity.size());
            judge.Add(q);
            onLine = onLine || robot->ipo.currentCommandIdx == 1;
            if (onLine) {
                off = std::max(
                    off, SegmentDistance(
                             PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation(), a, b));
            }
        }
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        EXPECT_LT(off, 0.05) << "the line is kept";
        EXPECT_LT((PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation() - b).Length(),
                  0.05)
            << "at the target";
    }
};

TEST_F(RobotMasterSampleLines, AGantryLineInZSlowsToTheZAxissSpeed) {
    RunLine({"Gantry2Wrist",
             {200, 200, 150, 90, 90},
             {800, 800, 600, 300, 300},
             {400, 300, 20, 10, 30},
             {400, 300, 380, 10, 30}});
}

TEST_F(RobotMasterSampleLines, AScaraLineOutToItsReachSlowsToTheElbowsSpeed) {
    RunLine({"ScaraLRRR", {150, 120, 120, 240}, {600, 480, 480, 900}, {100, -40, 120, 0}, {100, 0, 18, 0}});
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// Two blended lines on a sample that turn by an angle at their corner, in
// the horizontal plane: up to a right angle the blend passes within the
// limits; a sharper turn is not blended (the arm comes to rest at the
// corner), a full reversal too. Judged per cycle; the path ends at the
// target.
struct BlendedTurns {
    char const* robot;
    std::vector<double> velocity;     // the sample's JointVelocities
    std::vector<double> acceleration; // its JointAccelerations
    std::array<float, 9> from;        // the joints at the first line's start
    Vector3 leg;                      // the first line; the second as long, turned
    std::vector<double> angles;       // degrees
};

std::vector<BlendedTurns> TurnSamples() {
    return {
        {"Gantry2Wrist",
         {200, 200, 150, 90, 90},
         {800, 800, 600, 300, 300},
         {200, 300, 200, 10, 30},
         {200, 0, 0},
         {30.0, 90.0, 120.0, 150.0, 180.0}},
        {"ScaraLRRR", {150, 120, 120, 240}, {600, 480, 480, 900}, {100, 30, 90, 0}, {0, 120, 0}, {150.0, 180.0}},
        {"DeltaRot", {180, 180, 180}, {900, 900, 900}, {0, 0, 0}, {-150, -100, 0}, {150.0, 180.0}},
    };
}

TEST_F(RobotMasterSampleLines, BlendedTurnsKeepTheJointsWithinTheirLimits) {
    for (BlendedTurns const& sample : TurnSamples()) {
        SCOPED_TRACE(sample.robot);
        StartSample(sample.robot);
        auto model = robot->kinematic->clone();
        DataTypes::RobotState pose = PoseAt(*model, sample.from.data());
        DataTypes::RobotState const startPose = pose;
        Vector3 const start = pose.posCartRobot.GetTranslation();
        for (double angle : sample.angles) {
            SCOPED_TRACE(angle);
            double const turn = angle * M_PI / 180.0;
            Vector3 const corner = start + sample.leg;
            Vector3 const end =
                corner + Vector3{static_cast<float>(sample.leg.x * std::cos(turn) - sample.leg.y * std::sin(turn)),
                                 static_cast<float>(sample.leg.x * std::sin(turn) + sample.leg.y * std::cos(turn)), 0};
            auto lineTo = [&](int nr, Vector3 const& p) {
                char text[512];
                std::snprintf(
                    text, sizeof text,
                    R"(<Linear Nr="%d" Source="numerical" x="%.4f" y="%.4f" z="%.4f" a="%.4f" b="%.4f" c="%.4f" )"
                    R"(e1="0" e2="0" e3="0" vel="200" acc="100" smooth="100" AbortCondition="false"/>)",
                    nr, p.x, p.y, p.z, startPose.a, startPose.b, startPose.c);
                return std::string(text);
            };
            WriteProgram("turn.xml",
                         "  " + JointAt(1, sample.from) + "\n  " + lineTo(2, corner) + "\n  " + lineTo(3, end) + "\n");
            Tarvik::Test::SetPointJudge judge(sample.velocity, sample.acceleration, robot->cycleTimeMs / 1000.0);
            RunProgram("turn.xml", judge);
            model->SetJoints(robot->workingState.posJointSetPoint, false);
            model->GetPosition(pose);
            EXPECT_LT((pose.posCartRobot.GetTranslation() - end).Length(), 0.05) << "at the target";
        }
    }
}

// Blended lines at full speed that turn at a corner near the reach of the
// SCARA and of the six-axis arm, and on the gantry, in the horizontal
// plane; the two lines lie symmetric about the x axis, the blend bulging
// outwards, where a joint's motion bends sharply along the blend. The
// blend slows where a joint would exceed its limits. The program first
// runs a plain line from the joints' pose to the first line's start.
// Judged per cycle against the sample's own limits; the path ends at the
// target, and the second line, which starts where the first one's joints
// end, is not slowed beyond what its own joints need.
struct BlendedTurnsAtTheEdge {
    char const* robot;
    std::array<float, 9> from; // the joints the program starts at
    Vector3 corner;            // x and y in the base frame, z relative to the pose at `from`
    float length;              // of each line
    double angle;              // degrees the path turns by at the corner
    int vel;
    int smooth;
};

TEST_F(RobotMasterSampleLines, FastBlendedTurnsNearTheEdgeKeepTheJointsWithinTheirLimits) {
    std::vector<BlendedTurnsAtTheEdge> const samples{
        {"ScaraLRRR", {100, -40, 120, 0}, {425, 0, 0}, 100, 120, 250, 100},
        {"ScaraLRRR", {100, -40, 120, 0}, {425, 0, 0}, 100, 120, 250, 30},
        {"Sim6Axis", {0, 10, 20, 0, 60, 0}, {720, 0, -120}, 100, 120, 250, 30},
        {"Gantry2Wrist", {400, 300, 200, 10, 30}, {150, 0, 0}, 150, 90, 250, 100},
        {"Gantry2Wrist", {400, 300, 200, 10, 30}, {150, 0, 0}, 150, 90, 250, 30},
    };
    for (BlendedTurnsAtTheEdge const& sample : samples) {
        SCOPED_TRACE(sample.robot);
        SCOPED_TRACE(sample.smooth);
        SCOPED_TRACE(sample.angle);
        StartSample(sample.robot);
        auto model = robot->kinematic->clone();
        DataTypes::RobotState pose = PoseAt(*model, sample.from.data());
        DataTypes::RobotState const startPose = pose;
        Vector3 const corner{sample.corner.x, sample.corner.y, pose.posCartRobot.GetTranslation().z + sample.corner.z};
        double const angle = sample.angle;
        double const in = (90.0 - angle / 2.0) * M_PI / 180.0;
        double const out = in + angle * M_PI / 180.0;
        Vector3 const start = corner - Vector3{static_cast<float>(sample.length * std::cos(in)),
                                               static_cast<float>(sample.length * std::sin(in)), 0};
        Vector3 const end = corner + Vector3{static_cast<float>(sample.length * std::cos(out)),
                                             static_cast<float>(sample.length * std::sin(out)), 0};
        auto lineTo = [&](int nr, Vector3 const& p, int vel, int smooth) {
            char text[512];
            std::snprintf(text, sizeof text,
                          R"(<Linear Nr="%d" Source="numerical" x="%.4f" y="%.4f" z="%.4f" a="%.4f" b="%.4f" c="%.4f" )"
                          R"(e1="0" e2="0" e3="0" vel="%d" acc="100" smooth="%d" AbortCondition="false"/>)",
                          nr, p.x, p.y, p.z, startPose.a, startPose.b, startPose.c, vel, smooth);
            return std::string(text);
        };
        WriteProgram("turn.xml", "  " + JointAt(1, sample.from) + "\n  " + lineTo(2, start, 100, 0) + "\n  " +
                                     lineTo(3, corner, sample.vel, sample.smooth) + "\n  " +
                                     lineTo(4, end, sample.vel, sample.smooth) + "\n");
        Tarvik::Test::SetPointJudge judge = Judge();
        RunProgram("turn.xml", judge);
        // The second line, 100 mm or more, slows where its joints need it,
        // not to a crawl: on average at least 50 mm/s.
        EXPECT_LT(cyclesOn[3] * robot->cycleTimeMs / 1000.0, sample.length / 50.0) << "the second line's time";
        model->SetJoints(robot->workingState.posJointSetPoint, false);
        model->GetPosition(pose);
        EXPECT_LT((pose.posCartRobot.GetTranslation() - end).Length(), 0.05) << "at the target";
    }
}

// The demo program as it ships, on the six-axis sample: a line and an arc,
// then two dips, each a relative move down and back up blended at 40 mm (a
// reversal, which is not blended), a wait and a line to its end position.
// Judged per cycle over the whole program.
TEST_F(RobotMasterSampleLines, TheDemoProgramsDipsKeepTheJointsWithinTheirLimits) {
    StartSample("Sim6Axis");
    // The program's header names the robot type, as the project gives it.
    struct RobotType {
        std::string const saved = StateSingleton::m_Instance.robotType;
        RobotType() { StateSingleton::m_Instance.robotType = "Sim6Axis"; }
        ~RobotType() { StateSingleton::m_Instance.robotType = saved; }
    } const type;
    std::ifstream in(std::filesystem::path(TARVIK_SOURCE_DIR) / "Data" / "Programs" / "Demo.xml");
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    Write("Demo.xml", text);
    Tarvik::Test::SetPointJudge judge({60, 60, 75, 120, 120, 180}, {300, 300, 400, 600, 600, 900},
                                      robot->cycleTimeMs / 1000.0);
    RunProgram("Demo.xml", judge);
    auto model = robot->kinematic->clone();
    model->SetJoints(robot->workingState.posJointSetPoint, false);
    DataTypes::RobotState pose;
    model->GetPosition(pose);
    EXPECT_LT((pose.posCartRobot.GetTranslation() - Vector3{400, 0, 350}).Length(), 0.05) << "at the end position";
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// A stop or pause that brakes, followed at once by a reference-all (the
// PLC's, a client's, Modbus's): the referencing waits until the arm is at
// rest, then runs; every joint keeps its limits in every cycle, the program
// reports its end once, and nothing is refused.
struct BrakeThenReference {
    char const* name;
    bool moveTo;
    bool offCycle;
    std::function<void(RobotMaster&)> request;
    ProgramEvent event;
};

TEST_F(RobotMasterProgramBrake, AReferenceAllWhileTheArmBrakesWaitsForRestThenRuns) {
    Tarvik::Test::ProjectSettingsGuard const settings;
    for (int j = 0; j < JointCount; ++j) {
        StateSingleton::m_Instance.JointToRef[j] = j;
    }
    std::vector<BrakeThenReference> const cases = {
        {"PLC stop, then the PLC's reference all", false, false,
         [](RobotMaster& r) {
             r.HandlePLCInput(RobotMaster::PLCPlay);
             r.HandlePLCInput(RobotMaster::PLCRequestReference);
         },
         ExecEnd},
        {"the PLC's reference all while the program moves", false, false,
         [](RobotMaster& r) { r.HandlePLCInput(RobotMaster::PLCRequestReference); }, ExecEnd},
        {"operator stop, then a client's reference all", false, true,
         [](RobotMaster& r) {
             r.StopProgram(IPO::USER);
             r.ReferenceAllJoints(true);
         },
         ExecEnd},
        {"Modbus pause, then Modbus's reference all", false, true,
         [](RobotMaster& r) {
             r.PauseProgram(IPO::MODBUS);
             r.ReferenceAllJoints(true);
         },
         ExecPause},
        {"move-to stop, then a reference all", true, true,
         [](RobotMaster& r) {
             r.ipoMoveTo.Stop(IPO::USER, "");
             r.ReferenceAllJoints(true);
         },
         ExecEnd},
    };
    for (BrakeThenReference const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartLine(c.moveTo));
        IPO& interpreter = Interpreter(c.moveTo);
        Tarvik::Test::SetPointJudge judge(JointVelocity, JointAcceleration, robot->cycleTimeMs / 1000.0);
        std::vector<std::array<double, JointCount>> joints;
        std::size_t requestedAt = 0;
        std::size_t restAt = 0;        // the first cycle of the rest after the request
        std::size_t referencingAt = 0; // the first cycle the reference-all runs in
        std::atomic<bool> done{false};
        std::thread requester;
        for (int i = 0; i < 20000; ++i) {
            auto const q = NextSetPoints(judge);
            joints.push_back(q);
            std::size_t const n = joints.size();
            if (requestedAt == 0 && (ToolOf(q) - LineFrom).Length() > 160.0) {
                requestedAt = n;
                // Another thread's request; done before the next cycle, whose clock
                // the test advances outside the cycle while the wait for rest reads it.
                requester = Request(c.offCycle, c.request, done);
                if (requester.joinable()) {
                    requester.join();
                }
            }
            if (requestedAt != 0 && restAt == 0 && joints[n - 1] == joints[n - 2]) {
                restAt = n - 1;
            }
            if (requestedAt != 0 && referencingAt == 0 && robot->referenceAllRunning) {
                referencingAt = n;
            }
            if (done && referencingAt != 0 && !robot->referenceAllRunning && n > referencingAt + 20) {
                break;
            }
        }
        if (requester.joinable()) {
            requester.join();
        }
        ASSERT_NE(requestedAt, 0u);
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        ASSERT_NE(restAt, 0u);
        EXPECT_GT(static_cast<double>(restAt - requestedAt) * robot->cycleTimeMs, 300.0) << "braked over cycles";
        ASSERT_NE(referencingAt, 0u) << "the reference-all ran";
        EXPECT_GE(referencingAt, restAt) << "the referencing waited for the arm to rest";
        EXPECT_FALSE(robot->referenceAllRunning) << "the sequence came to its end";
        EXPECT_FALSE(logs.Contains(Logging::LogLevel::ERROR,
                                   "Referencing all joints requested but program is running - not referencing"));
        EXPECT_EQ(interpreter.GetRunState(), c.event == ExecPause ? IPO::PAUSED : IPO::STOPPED);
        int reports = 0;
        for (Event const& e : EventRecorder::Take()) {
            reports += e.type == c.event ? 1 : 0;
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_EQ(reports, 1);
        StopBoth();
    }
}

} // namespace
} // namespace Tarvik

namespace Tarvik {
namespace {

// A program that runs a velocity-controlled external axis E1 while it moves
// the arm, paused during the line and resumed while the arm still brakes
// (after one pause, or after a second pause during the braking): the arm
// ramps up again along its line to its target within its limits and E1
// takes the velocity the program gave it again, within its maximum.
TEST_F(RobotMasterProgramBrake, AResumeWhileBrakingGivesTheExternalAxesTheirProgramVelocitiesBack) {
    constexpr float E1Velocity = 30.0f;
    constexpr double E1Maximum = 40.0;
    Hardware::ExternalAxis e1;
    e1.number = 0;
    e1.type = "Linear";
    e1.canId = 0x40;
    e1.jointMode = Hardware::ExternalAxis::Velocity;
    e1.kinematic = Hardware::ExternalAxis::Independent;
    e1.gearScale = 100.0;
    e1.maxVelocity = E1Maximum;
    e1.acceleration = 100.0;
    e1.accelerationIncrement = 1000.0;
    robot->SetExternalAxis(e1);
    std::shared_ptr<Hardware::AxisModule> const module = robot->hardwareProtocol->GetExternalAxis(0);
    ASSERT_NE(module, nullptr);
    for (int pauses : {1, 2}) {
        SCOPED_TRACE(std::to_string(pauses) + " pause(s)");
        ToTheStart();
        robot->SetOverride(100.0f);
        WriteProgram("line.xml", "  <SetVel Nr=\"1\" Joint=\"0\" Vel=\"" + std::to_string(E1Velocity) +
                                     "\" Acc=\"100\"/>\n  " + LinearTo(2, LineTo, 200, 50) + "\n");
        ASSERT_EQ(robot->LoadProgramAndStart("line.xml"), IPO::LoadAccepted);
        Tarvik::Test::SetPointJudge judge(JointVelocity, JointAcceleration, robot->cycleTimeMs / 1000.0);
        std::size_t pausedAt = 0;
        std::size_t resumedAt = 0;
        bool resumedWhileBraking = false;
        float fastest = 0.0f;     // E1's velocity set-point, largest in size
        int wrongAfterResume = 0; // cycles after the resume with another E1 velocity
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            auto const q = SetPoints();
            judge.Add(std::vector<double>(q.begin(), q.end()));
            std::size_t const n = static_cast<std::size_t>(i) + 1;
            float const velocity = robot->workingState.jointVelSetPoint[6];
            fastest = std::max(fastest, std::fabs(velocity));
            if (pausedAt == 0 && (ToolOf(q) - LineFrom).Length() > 160.0) {
                ASSERT_FLOAT_EQ(velocity, E1Velocity) << "E1 runs at the program's velocity";
                pausedAt = n;
                robot->PauseProgram(IPO::USER);
            }
            if (pauses == 2 && pausedAt != 0 && n == pausedAt + 10) {
                robot->PauseProgram(IPO::USER);
            }
            if (pausedAt != 0 && resumedAt == 0 && n == pausedAt + 20) {
                resumedWhileBraking = robot->ipo.IsBraking();
                resumedAt = n;
                robot->StartProgram();
            }
            if (resumedAt != 0 && n > resumedAt && velocity != E1Velocity) {
                ++wrongAfterResume;
            }
        }
        ASSERT_NE(resumedAt, 0u);
        EXPECT_TRUE(resumedWhileBraking) << "resumed while the arm braked";
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "the program ran to its end";
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        EXPECT_LT((ToolOf(SetPoints()) - LineTo).Length(), 0.012) << "at the target";
        EXPECT_EQ(wrongAfterResume, 0) << "E1 back at the program's velocity from the resume on";
        EXPECT_LE(fastest, E1Maximum) << "E1 within its maximum";
        EXPECT_NEAR(module->targetVelocity, E1Velocity, 1e-3) << "the module runs at it";
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
            EXPECT_NE(e.type, ExecPause) << "the pause was taken back before the arm came to rest";
        }
        robot->StopProgram(IPO::USER);
        Tick(2);
    }
}

} // namespace
} // namespace Tarvik
