// An override change, a pause or a stop while the sample six-axis arm
// (Data/Robots/Sim6Axis) runs blended moves, driven by tick() as the control
// cycle runs them: asked for from a thread of its own (as the client's, the
// console's and Modbus's servers ask; they all make the same call) on a
// line, just before the line's blend into the next move or as the tool
// enters the blend, it acts at once along the path: an override reaches its
// new speed, a pause or stop brings the arm to rest, about as soon as on the
// line with no blend ahead; a paused program resumes from where it rests to
// its end. A tool path's corners are braked into without a creep. Every
// cycle is judged from the joint set-points against the sample's limits.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"
#include "state/StateSingleton.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using DataTypes::Vector3;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::ExecPause;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

fs::path const Source = TARVIK_SOURCE_DIR;

Vector3 const LineStart{450, 150, 300};
Vector3 const Corner{450, -100, 300};

std::string Linear(int nr, Vector3 const& p, int smooth) {
    return "  <Linear Nr=\"" + std::to_string(nr) + "\" Source=\"numerical\" x=\"" + std::to_string(p.x) + "\" y=\"" +
           std::to_string(p.y) + "\" z=\"" + std::to_string(p.z) +
           "\" a=\"180\" b=\"0\" c=\"180\" e1=\"0\" e2=\"0\" e3=\"0\" vel=\"150\" acc=\"50\" smooth=\"" +
           std::to_string(smooth) + "\" AbortCondition=\"false\"/>\n";
}

// Into the work area as the sample demo goes, then a line of 250 mm at
// 150 mm/s into the corner, blended into what follows.
struct BlendProgram {
    char const* name;
    std::string after; // the move the line blends into
    int smooth;        // the line's
    Vector3 end;       // where the program ends
};

std::vector<BlendProgram> Programs() {
    return {
        {"a line blended into the demo's arc (smooth 30)",
         R"(  <Circular Nr="4" Source="numerical" p1x="550" p1y="0" p1z="300" p2x="450" p2y="100" p2z="300" )"
         R"(a="180" b="0" c="180" e1="0" e2="0" e3="0" useAngle="false" angle="0" vel="150" acc="50" smooth="0" )"
         R"(AbortCondition="false"/>
)",
         30,
         {450, 100, 300}},
        {"a line blended into a line (smooth 50)", Linear(4, {300, -100, 300}, 0), 50, {300, -100, 300}},
    };
}

std::string Body(BlendProgram const& p) {
    return R"(  <Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" )"
           R"(velPercent="60" acc="50" smooth="0" AbortCondition="false"/>
)" + Linear(2, LineStart, 0) +
           Linear(3, Corner, p.smooth) + p.after;
}

constexpr int LineCommand = 2;  // the line into the corner
constexpr int AfterCommand = 3; // the move it blends into: the blend reports it
constexpr float Slow = 10.0f;   // the override a change asks for, %

enum class Kind { Override, Pause, Stop };
enum class Place { Line, BeforeBlend, InBlend };

class RobotMasterBlendReaction : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    // The shipped samples' headers name the sample robot.
    RobotMasterBlendReaction() : m_OldType(StateSingleton::m_Instance.robotType) {
        StateSingleton::m_Instance.robotType = "Sim6Axis";
    }
    ~RobotMasterBlendReaction() override { StateSingleton::m_Instance.robotType = m_OldType; }

    void SetUp() override {
        StartSample("Sim6Axis");
        robot->ipo.clock = [this] { return robot.now; };
        model = robot->kinematic->clone();
    }

    Vector3 Tool() { return PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation(); }

    // What a request did, from the cycle it was made in.
    struct Reaction {
        bool made{false};
        int cycles{-1};       // until the new speed is reached, or the arm rests
        double travel{0.0};   // mm along the path meanwhile
        double blendAt{-1.0}; // mm along the line (from its start) where the blend begins
        Vector3 rest;
    };

    // Runs the program, makes the request at `place` and returns what it did;
    // the program is left paused, stopped, or run to its end at full override
    // after an override change.
    Reaction Run(BlendProgram const& program, Kind kind, Place place, double blendAt,
                 Tarvik::Test::SetPointJudge& judge) {
        Reaction reaction;
        EventRecorder::Clear();
        robot->SetOverride(100.0f);
        WriteProgram("blend.xml", Body(program));
        EXPECT_EQ(robot->LoadProgramAndStart("blend.xml"), IPO::LoadAccepted);
        double const dt = robot->cycleTimeMs / 1000.0;
        Vector3 previous = Tool();
        int previousCommand = -1;
        int requestedAt = -1;
        bool lastCycleOfRequest = false;
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            judge.Add(JointSetPoints());
            Vector3 const p = Tool();
            double const step = (p - previous).Length();
            double const speed = step / dt;
            previous = p;
            int const command = robot->ipo.GetCurrentCommandIdx();
            double const along = command == LineCommand ? (p - LineStart).Length() : -1.0;
            if (reaction.blendAt < 0.0 && previousCommand == LineCommand && command == AfterCommand) {
                reaction.blendAt = (p - LineStart).Length();
            }
            bool const due = place == Place::Line          ? along > 100.0
                             : place == Place::BeforeBlend ? along > blendAt - 43.0
                                                           : previousCommand == LineCommand && command == AfterCommand;
            previousCommand = command;
            if (requestedAt < 0 && due && blendAt > 0.0) {
                EXPECT_GT(speed, 145.0) << "at full speed when asked";
                requestedAt = i;
                reaction.made = true;
                // From a thread of its own, returning before the next cycle.
                std::thread([this, kind] {
                    switch (kind) {
                    case Kind::Override:
                        robot->SetOverride(Slow);
                        break;
                    case Kind::Pause:
                        robot->PauseProgram(IPO::USER);
                        break;
                    case Kind::Stop:
                        robot->StopProgram(IPO::USER);
                        break;
                    }
                }).join();
                continue;
            }
            if (requestedAt < 0 || reaction.cycles >= 0) {
                if (lastCycleOfRequest && kind != Kind::Override && i > requestedAt + reaction.cycles + 30) {
                    break;
                }
                continue;
            }
            reaction.travel += step;
            // At rest: it stands, or it has paused or ended, which it does
            // once at rest.
            bool const reached = kind == Kind::Override ? speed <= 1.1 * 150.0 * Slow / 100.0
                                                        : step < 1e-6 || robot->ipo.GetRunState() != IPO::RUNNING;
            if (reached) {
                reaction.cycles = i - requestedAt;
                reaction.rest = p;
                lastCycleOfRequest = true;
                if (kind == Kind::Override) {
                    robot->SetOverride(100.0f);
                }
            }
        }
        return reaction;
    }

    std::unique_ptr<Kinematic::RobotKinematic> model;

private:
    std::string m_OldType;
};

TEST_F(RobotMasterBlendReaction, AnOverridePauseOrStopInOrJustBeforeABlendActsAsSoonAsOnALine) {
    for (BlendProgram const& program : Programs()) {
        // Where the blend begins, from a run without a request.
        double blendAt = -1.0;
        {
            SCOPED_TRACE(program.name);
            Tarvik::Test::SetPointJudge judge = Judge();
            Reaction const plain = Run(program, Kind::Override, Place::Line, -1.0, judge);
            EXPECT_TRUE(judge.Passed()) << judge.Report();
            ASSERT_GT(plain.blendAt, 100.0) << "the blend begins well after the line's middle";
            blendAt = plain.blendAt;
        }
        for (Kind const kind : {Kind::Override, Kind::Pause, Kind::Stop}) {
            char const* const kindName = kind == Kind::Override ? "override 10"
                                         : kind == Kind::Pause  ? "pause"
                                                                : "stop";
            Reaction line;
            for (Place const place : {Place::Line, Place::BeforeBlend, Place::InBlend}) {
                char const* const placeName = place == Place::Line          ? "on the line"
                                              : place == Place::BeforeBlend ? "43 mm before the blend"
                                                                            : "as the tool enters the blend";
                // One request per action and place: every source makes the
                // same call (a Modbus request differs only in the reason its
                // report names); which source reaches it is the whole
                // program's test.
                SCOPED_TRACE(std::string(program.name) + ", " + kindName + " " + placeName);
                Tarvik::Test::SetPointJudge judge = Judge();
                Reaction const r = Run(program, kind, place, blendAt, judge);
                ASSERT_TRUE(r.made);
                ASSERT_GE(r.cycles, 0) << "the request was carried out";
                std::printf("[ REACTION ] %s, %s %s: %s after %.2f s and %.1f mm\n", program.name, kindName, placeName,
                            kind == Kind::Override ? "at 10 %" : "at rest",
                            r.cycles * static_cast<double>(robot->cycleTimeMs) / 1000.0, r.travel);
                if (place == Place::Line) {
                    line = r;
                    EXPECT_GT(r.cycles, 10) << "on a ramp, not at once";
                } else {
                    // Within the ramp it has on a line, up to a few cycles.
                    EXPECT_LE(r.cycles, line.cycles + 5) << "cycles; on the line " << line.cycles;
                    if (kind != Kind::Override) {
                        EXPECT_LE(r.travel, line.travel + 5.0) << "mm to rest; on the line " << line.travel;
                    }
                }
                std::vector<Event> const events = EventRecorder::Take();
                int reports = 0;
                for (Event const& e : events) {
                    EXPECT_NE(e.type, ExecError) << e.text;
                    reports += e.type == (kind == Kind::Pause ? ExecPause : ExecEnd) ? 1 : 0;
                }
                if (kind == Kind::Override) {
                    EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "ran to its end";
                } else {
                    EXPECT_EQ(robot->ipo.GetRunState(), kind == Kind::Pause ? IPO::PAUSED : IPO::STOPPED);
                    EXPECT_EQ(reports, 1);
                    EXPECT_LT((Tool() - r.rest).Length(), 1e-3) << "held where it came to rest";
                }
                if (kind == Kind::Pause) {
                    // Resumed, it leads on from where it rests to the end.
                    robot->StartProgram();
                    for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
                        Tick();
                        std::this_thread::yield();
                        judge.Add(JointSetPoints());
                    }
                    for (Event const& e : EventRecorder::Take()) {
                        EXPECT_NE(e.type, ExecError) << e.text;
                    }
                }
                if (kind != Kind::Stop) {
                    EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
                    EXPECT_LT((Tool() - program.end).Length(), 0.05) << "at the program's end";
                }
                EXPECT_TRUE(judge.Passed()) << judge.Report();
            }
        }
    }
}

// The shipped path demo, and its plate contour at 150 mm/s: every corner of
// the contours and every lift is braked into and left again without running
// on at a constant crawl for more than a few cycles.
TEST_F(RobotMasterBlendReaction, AToolPathBrakesIntoItsCornersWithoutACreep) {
    std::string text;
    {
        std::ifstream in(Source / "Data" / "Programs" / "PathDemo.xml");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(text.empty());
    fs::copy(Source / "Data" / "Programs" / "PathDemo", ProgramsFolder() / "PathDemo",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    double const dt = robot->cycleTimeMs / 1000.0;
    for (int const velocity : {40, 150}) {
        SCOPED_TRACE("the contour at " + std::to_string(velocity) + " mm/s");
        std::string program = text;
        std::string::size_type const at = program.find(R"(VelMMS="40")");
        ASSERT_NE(at, std::string::npos);
        program.replace(at, 11, "VelMMS=\"" + std::to_string(velocity) + "\"");
        Write("PathDemo.xml", program);
        robot->SetOverride(100.0f);
        EventRecorder::Clear();
        ASSERT_EQ(robot->LoadProgramAndStart("PathDemo.xml"), IPO::LoadAccepted);
        Tarvik::Test::SetPointJudge judge = Judge();
        Vector3 previous = Tool();
        double previousSpeed = -1.0;
        int crawl = 0;
        int longest = 0;
        int crawls = 0;
        constexpr int PathCommand = 3;
        for (int i = 0; i < 200000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            judge.Add(JointSetPoints());
            Vector3 const p = Tool();
            double const speed = (p - previous).Length() / dt;
            previous = p;
            // A crawl: the tool moves slowly at one speed, cycle after cycle.
            bool const crawling = robot->ipo.GetCurrentCommandIdx() == PathCommand && speed > 0.5 && speed < 10.0 &&
                                  std::fabs(speed - previousSpeed) < 0.05;
            previousSpeed = speed;
            if (crawling) {
                ++crawl;
                longest = std::max(longest, crawl);
                crawls += crawl == 4 ? 1 : 0;
            } else {
                crawl = 0;
            }
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "ran to its end";
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_LE(longest, 3) << "cycles at one crawling speed; " << crawls << " crawls of 4 cycles or more";
        EXPECT_LT((Tool() - Vector3{400, 0, 350}).Length(), 0.05) << "at the program's end";
        EXPECT_TRUE(judge.Passed()) << judge.Report();
    }
}

} // namespace
} // namespace Tarvik
