// Cartesian moves on the shipped sample robots (Data/Robots) whose joints
// the programmed speed and acceleration would drive beyond their limits: a
// gantry move that turns the swivel, on the spot and while it travels, and
// arcs near the reach of the SCARA and of the six-axis arm, where the
// joints' motion bends sharply. The move slows where a joint would exceed
// its velocity or acceleration limit; judged per cycle from the joint
// set-points against the sample's own limits, the arc kept, the target
// reached.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/IPO.h"
#include "programs/tests/IPOTestSupport.h"
#include "trajectory/CircleParameters.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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

struct SampleMove {
    char const* name;
    char const* robot;
    std::array<float, 9> from; // the joints the program starts at
    // Where the move starts and, for a line, its target; for an arc, the
    // point it passes and its end. Relative to the tool at `from`; or x and
    // y in the base frame and z relative to the tool at `from`.
    bool relative;
    Vector3 start;
    Vector3 via;
    Vector3 end;
    bool arc;
    float turn; // degrees the orientation turns about the base's z axis (a line only)
};

class RobotMasterSampleMoves : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    static std::string JointAt(std::array<float, 9> const& q) {
        std::string text = R"(<Joint Nr="1" Source="numerical")";
        for (int j = 0; j < 6; ++j) {
            text += " a" + std::to_string(j + 1) + "=\"" + std::to_string(q[static_cast<std::size_t>(j)]) + "\"";
        }
        return text + R"( e1="0" e2="0" e3="0" velPercent="50" acc="100" smooth="0" AbortCondition="false"/>)";
    }
    static std::string Point(char const* prefix, Vector3 const& p) {
        char text[160];
        std::snprintf(text, sizeof text, R"(%sx="%.4f" %sy="%.4f" %sz="%.4f")", prefix, p.x, prefix, p.y, prefix, p.z);
        return text;
    }
    static std::string Orientation(DataTypes::RobotState const& pose) {
        char text[160];
        std::snprintf(text, sizeof text, R"(a="%.4f" b="%.4f" c="%.4f")", pose.a, pose.b, pose.c);
        return text;
    }

    void Run(SampleMove const& move) {
        SCOPED_TRACE(move.name);
        StartSample(move.robot);
        auto model = robot->kinematic->clone();
        DataTypes::RobotState const at = PoseAt(*model, move.from.data());
        Vector3 const origin = at.posCartRobot.GetTranslation();
        auto place = [&](Vector3 const& p) { return move.relative ? origin + p : Vector3{p.x, p.y, origin.z + p.z}; };
        Vector3 const start = place(move.start);
        Vector3 const via = place(move.via);
        Vector3 const end = place(move.end);
        DataTypes::RobotState turned = at;
        turned.posCartRobot.RotateAxisAngle({0, 0, 1}, move.turn);
        turned.UpdateABC();
        std::string const tail = R"( e1="0" e2="0" e3="0" vel="250" acc="100" smooth="0" AbortCondition="false"/>)";
        std::string body = "  " + JointAt(move.from) + "\n";
        body += R"(  <Linear Nr="2" Source="numerical" )" + Point("", start) + " " + Orientation(at) +
                R"( e1="0" e2="0" e3="0" vel="100" acc="50" smooth="0" AbortCondition="false"/>)" + "\n";
        if (move.arc) {
            body += R"(  <Circular Nr="3" Source="numerical" )" + Point("p1", via) + " " + Point("p2", end) + " " +
                    Orientation(at) + R"( useAngle="false" angle="0")" + tail + "\n";
        } else {
            body +=
                R"(  <Linear Nr="3" Source="numerical" )" + Point("", end) + " " + Orientation(turned) + tail + "\n";
        }
        WriteProgram("move.xml", body);
        robot->SetOverride(100.0f);
        ASSERT_EQ(robot->LoadProgramAndStart("move.xml"), IPO::LoadAccepted);

        Tarvik::Test::SetPointJudge judge = Judge();
        // The arc's circle: through start, via and end (any circle for a line).
        Programs::CircleParameters const circle = move.arc
                                                      ? Programs::CircleParameters(start, via, end)
                                                      : Programs::CircleParameters({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        double off = 0.0;
        int onMove = 0;
        for (int i = 0; i < 20000 && robot->ipo.GetRunState() != IPO::STOPPED; ++i) {
            Tick();
            std::this_thread::yield();
            judge.Add(JointSetPoints());
            if (move.arc && robot->ipo.currentCommandIdx == 2) {
                ++onMove;
                Vector3 const p = PoseAt(*model, robot->workingState.posJointSetPoint).posCartRobot.GetTranslation();
                Vector3 const fromCentre = p - circle.m_Center;
                double const height = static_cast<double>(fromCentre * circle.m_Normal);
                double const radial =
                    (fromCentre - circle.m_Normal * static_cast<float>(height)).Length() - circle.m_Radius;
                off = std::max({off, std::fabs(height), std::fabs(radial)});
            }
        }
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED);
        for (Event const& e : EventRecorder::Take()) {
            EXPECT_NE(e.type, ExecError) << e.text;
        }
        EXPECT_TRUE(judge.Passed()) << judge.Report();
        DataTypes::RobotState const reached = PoseAt(*model, robot->workingState.posJointSetPoint);
        EXPECT_LT((reached.posCartRobot.GetTranslation() - end).Length(), 0.05) << "at the target";
        if (move.arc) {
            EXPECT_GT(onMove, 10);
            EXPECT_LT(off, 0.05) << "the arc is kept";
        } else {
            DataTypes::Matrix44 target = turned.posCartRobot;
            target.SetTranslation(end);
            EXPECT_TRUE(reached.posCartRobot.Equals(target, 2e-3f)) << "turned as asked";
        }
    }
};

TEST_F(RobotMasterSampleMoves, EveryJointKeepsItsLimitsOnMovesItsJointsWouldRunTooFast) {
    // The gantry's swivel A4 turns with the orientation, at most 90 degrees/s
    // and 300 degrees/s², where the orientation may turn at 1,000 degrees/s².
    std::vector<SampleMove> const moves{
        {"a gantry move that turns the swivel on the spot",
         "Gantry2Wrist",
         {400, 300, 200, 10, 30},
         true,
         {0, 0, 0},
         {0, 0, 0},
         {0, 0, 0},
         false,
         120.0f},
        {"a gantry move that turns the swivel while it travels",
         "Gantry2Wrist",
         {400, 300, 200, 10, 30},
         true,
         {0, 0, 0},
         {0, 0, 0},
         {60, 40, 0},
         false,
         -120.0f},
        // A small arc (40 mm radius) whose far side passes 30 mm inside the
        // SCARA's reach (450 mm), where the elbow nearly stretches.
        {"a SCARA arc near its reach",
         "ScaraLRRR",
         {100, -40, 120, 0},
         false,
         {380, -40, 0},
         {420, 0, 0},
         {380, 40, 0},
         true,
         0.0f},
        // The six-axis arm's small arc (50 mm radius) out to 710 mm with the
        // tool down, 120 mm below the joints' start, near its reach.
        {"a six-axis arc near its reach",
         "Sim6Axis",
         {0, 10, 20, 0, 60, 0},
         false,
         {660, -50, -120},
         {710, 0, -120},
         {660, 50, -120},
         true,
         0.0f},
    };
    for (SampleMove const& move : moves) {
        Run(move);
    }
}

} // namespace
} // namespace Tarvik
