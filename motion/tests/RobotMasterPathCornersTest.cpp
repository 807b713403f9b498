// Tool paths and point sequences round sharp corners on the sample six-axis
// arm (Data/Robots/Sim6Axis), driven by tick() as the control cycle runs
// them: every corner of a point sequence (the point above each point, the
// turn from point to point) and of a tool path (a drawing's sharp corners,
// its lifts between contours) is taken at rest or blended within the
// accelerations, so every joint keeps its speed and acceleration in every
// cycle. Judged per cycle from the joint set-points against the sample's
// own limits; each program runs to its end.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::ExecPause;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

fs::path const Source = TARVIK_SOURCE_DIR;

// Into the work area above the table, the tool pointing down, as the
// shipped path demo goes.
std::string const Approach =
    R"(  <Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" )"
    R"(velPercent="60" acc="50" smooth="0" AbortCondition="false"/>
  <Linear Nr="2" Source="numerical" x="420" y="-20" z="320" a="180" b="0" c="180" e1="0" e2="0" e3="0" )"
    R"(vel="150" acc="50" smooth="0" AbortCondition="false"/>
)";

struct CornerProgram {
    char const* name;
    char const* program;                                    // file name in the programs folder
    std::string body;                                       // written as the program; empty: a shipped sample, copied
    std::vector<std::pair<std::string, std::string>> files; // further files: name, text
    bool copyFixture{false}; // the drawing with sharp corners (fixtures/sharp_corners.dxf)
};

std::vector<CornerProgram> Programs() {
    // A zigzag of points 40 mm apart: from each to the next the path turns
    // by 150 degrees or more.
    std::string const zigzag = "0;0;0\n40;5;0\n0;15;0\n40;25;0\n0;35;0\n";
    return {
        {"the path demo as shipped", "PathDemo.xml", "", {}},
        {"a point sequence with lifts",
         "seq.xml",
         Approach + R"(  <PointSequence Nr="3" File="zigzag.csv" VelMMS="100" acc="100" OffsetX="420" )"
                    R"(OffsetY="-20" OffsetZ="300" Frame="base" DeltaZ="25" OutputChannel="DOut4"/>
)",
         {{"zigzag.csv", zigzag}}},
        {"a point sequence with lifts and a wait",
         "seq.xml",
         Approach + R"(  <PointSequence Nr="3" File="zigzag.csv" VelMMS="100" acc="100" OffsetX="420" )"
                    R"(OffsetY="-20" OffsetZ="300" Frame="base" DeltaZ="25" InputChannel="Wait100" )"
                    R"(OutputChannel="DOut4"/>
)",
         {{"zigzag.csv", zigzag}}},
        {"a blended drawing with sharp corners and lifts",
         "path.xml",
         Approach + R"(  <Path Nr="3" File="sharp_corners.dxf" VelMMS="100" PathVelocity="150" Acceleration="100" )"
                    R"(Smoothing="1" DeltaZ="20" Channel="DOut3" OffsetX="420" OffsetY="-20" OffsetZ="300" )"
                    R"(StartDist="0" EndDist="0"/>
)",
         {},
         true},
        {"a drawing with sharp corners, at rest at each",
         "path.xml",
         Approach + R"(  <Path Nr="3" File="sharp_corners.dxf" VelMMS="100" PathVelocity="150" Acceleration="100" )"
                    R"(Smoothing="0" DeltaZ="20" Channel="DOut3" OffsetX="420" OffsetY="-20" OffsetZ="300" )"
                    R"(StartDist="0" EndDist="0"/>
)",
         {},
         true},
    };
}

class RobotMasterPathCorners : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    // The shipped samples' headers name the sample robot.
    RobotMasterPathCorners() : m_OldType(StateSingleton::m_Instance.robotType) {
        StateSingleton::m_Instance.robotType = "Sim6Axis";
    }
    ~RobotMasterPathCorners() override { StateSingleton::m_Instance.robotType = m_OldType; }

private:
    std::string m_OldType;
};

TEST_F(RobotMasterPathCorners, EveryCornerIsTakenWithinTheJointsLimits) {
    StartSample("Sim6Axis");
    robot->ipo.clock = [this] { return robot.now; };
    std::vector<double> velocity;
    std::vector<double> acceleration;
    for (int j = 0; j < robot->kinematic->robotJointCount; ++j) {
        velocity.push_back(robot->kinematic->maxJointVelocities[j]);
        acceleration.push_back(robot->kinematic->maxJointAccelerations[j]);
    }
    ASSERT_EQ(velocity, (std::vector<double>{60, 60, 75, 120, 120, 180})) << "the sample's JointVelocities";
    ASSERT_EQ(acceleration, (std::vector<double>{300, 300, 400, 600, 600, 900})) << "its JointAccelerations";
    for (CornerProgram const& c : Programs()) {
        SCOPED_TRACE(c.name);
        if (c.body.empty()) {
            fs::copy_file(Source / "Data" / "Programs" / c.program, ProgramsFolder() / c.program,
                          fs::copy_options::overwrite_existing);
            fs::copy(Source / "Data" / "Programs" / "PathDemo", ProgramsFolder() / "PathDemo",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        } else {
            WriteProgram(c.program, c.body);
        }
        for (auto const& [name, text] : c.files) {
            Write(name, text);
        }
        if (c.copyFixture) {
            fs::copy_file(Source / "motion" / "tests" / "fixtures" / "sharp_corners.dxf",
                          ProgramsFolder() / "sharp_corners.dxf", fs::copy_options::overwrite_existing);
        }
        robot->SetOverride(100.0f);
        ASSERT_EQ(robot->LoadProgramAndStart(c.program), IPO::LoadAccepted);
        Tarvik::Test::SetPointJudge judge = Judge();
        int cycles = 0;
        for (; cycles < 200000 && robot->ipo.GetRunState() != IPO::STOPPED; ++cycles) {
            Tick();
            std::this_thread::yield();
            judge.Add(JointSetPoints());
        }
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "ran to its end";
        std::vector<Event> const events = EventRecorder::Take();
        for (Event const& e : events) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, ExecEnd);
        EXPECT_GT(cycles, 300) << "it moved";
        EXPECT_TRUE(judge.Passed()) << judge.Report();
    }
}

// A pause or stop while the shipped path demo runs its plate contour (a
// `Path`, as shipped and at 150 mm/s) or approaches a drill point (its
// `PointSequence`), from each source: the client's, the PLC's, Modbus's, an
// app's and the console's (the operator command codes). The arm brakes
// along the path within every joint's limits, the program pauses or ends
// once it is at rest, and after a pause a resume goes on from there to the
// program's end. Judged per cycle.
TEST_F(RobotMasterPathCorners, APauseOrStopOnAToolPathOrAPointSequenceBrakesAlongIt) {
    struct RequestSource {
        char const* name;
        bool offCycle; // from another thread, as a server's or the main loop's request
        IPO::StopReason reason;
    };
    std::vector<RequestSource> const sources{{"client", true, IPO::USER},
                                             {"PLC", false, IPO::PLC},
                                             {"Modbus", false, IPO::MODBUS},
                                             {"app", true, IPO::APP},
                                             {"console", true, IPO::USER}};
    struct Motion {
        char const* name;
        int command;      // its index in the program
        double speed;     // mm/s the tool runs at before the request, at least
        double pathSpeed; // the contour's VelMMS
    };
    std::vector<Motion> const motions{{"the plate's contour", 3, 30.0, 40.0},
                                      {"the plate's contour at 150 mm/s", 3, 100.0, 150.0},
                                      {"a drill point's approach", 4, 40.0, 40.0}};
    StartSample("Sim6Axis");
    robot->ipo.clock = [this] { return robot.now; };
    std::string text;
    {
        std::ifstream in(Source / "Data" / "Programs" / "PathDemo.xml");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(text.empty());
    fs::copy(Source / "Data" / "Programs" / "PathDemo", ProgramsFolder() / "PathDemo",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto model = robot->kinematic->clone();
    double const dt = robot->cycleTimeMs / 1000.0;
    for (Motion const& motion : motions) {
        std::string program = text;
        std::string::size_type const at = program.find(R"(VelMMS="40")");
        ASSERT_NE(at, std::string::npos);
        program.replace(at, 11, "VelMMS=\"" + std::to_string(static_cast<int>(motion.pathSpeed)) + "\"");
        Write("PathDemo.xml", program);
        for (bool const pause : {true, false}) {
            for (RequestSource const& source : sources) {
                SCOPED_TRACE(std::string(motion.name) + ", " + source.name + (pause ? " pause" : " stop"));
                EventRecorder::Clear();
                robot->SetOverride(100.0f);
                ASSERT_EQ(robot->LoadProgramAndStart("PathDemo.xml"), IPO::LoadAccepted);
                Tarvik::Test::SetPointJudge judge = Judge();
                std::atomic<bool> done{false};
                std::thread requester;
                int requestedAt = -1;
                int restAt = -1;
                int endedAt = -1;
                DataTypes::Vector3 previous;
                DataTypes::Vector3 rest;
                bool moving = false;
                for (int i = 0; i < 200000; ++i) {
                    Tick();
                    std::this_thread::yield();
                    judge.Add(JointSetPoints());
                    DataTypes::Vector3 const p =
                        PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation();
                    double const speed = i > 0 ? (p - previous).Length() / dt : 0.0;
                    previous = p;
                    if (requestedAt < 0 && robot->ipo.currentCommandIdx == motion.command && speed >= motion.speed) {
                        requestedAt = i;
                        auto request = [this, &done, pause, reason = source.reason] {
                            if (pause) {
                                robot->PauseProgram(reason);
                            } else {
                                robot->StopProgram(reason);
                            }
                            done = true;
                        };
                        if (source.offCycle) {
                            // From another thread, returning before the next cycle.
                            requester = std::thread(request);
                            requester.join();
                        } else {
                            request();
                        }
                        moving = true;
                    }
                    if (requestedAt >= 0 && restAt < 0 && i > requestedAt && speed < 1e-6) {
                        restAt = i;
                        rest = p;
                    }
                    IPO::RunState const state = robot->ipo.GetRunState();
                    if (requestedAt >= 0 && endedAt < 0 && (pause ? state == IPO::PAUSED : state == IPO::STOPPED)) {
                        endedAt = i;
                    }
                    if (endedAt >= 0 && done && i > endedAt + 25) {
                        break;
                    }
                }
                if (requester.joinable()) {
                    requester.join();
                }
                ASSERT_TRUE(moving) << "the request was made while the tool moved";
                ASSERT_GE(endedAt, 0) << "the request was carried out";
                ASSERT_GE(restAt, 0);
                EXPECT_GT(restAt - requestedAt, 3) << "braked over cycles";
                EXPECT_GE(endedAt, restAt) << "paused or ended once at rest";
                EXPECT_LT((PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation() - rest)
                              .Length(),
                          1e-3)
                    << "held where it came to rest";
                int reports = 0;
                for (Event const& e : EventRecorder::Take()) {
                    EXPECT_NE(e.type, ExecError) << e.text;
                    reports += e.type == (pause ? ExecPause : ExecEnd) ? 1 : 0;
                }
                EXPECT_EQ(reports, 1);
                if (pause) {
                    // Goes on from where it rested to the program's end.
                    robot->StartProgram();
                    for (int i = 0; i < 200000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
                        Tick();
                        std::this_thread::yield();
                        judge.Add(JointSetPoints());
                    }
                    EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
                    EXPECT_LT((PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation() -
                               DataTypes::Vector3{400, 0, 350})
                                  .Length(),
                              0.05)
                        << "at the program's end";
                    for (Event const& e : EventRecorder::Take()) {
                        EXPECT_NE(e.type, ExecError) << e.text;
                    }
                }
                EXPECT_TRUE(judge.Passed()) << judge.Report();
            }
        }
    }
}

} // namespace
} // namespace Tarvik
