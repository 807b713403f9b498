// Programs that ask for what the arm cannot do, run by the robot master's
// cycle: motions whose target or path lies beyond the joint limits or the
// reach, and circles through points on a line, are refused before the arm
// moves; sound names the library does not hold let the program go on.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterProgramSupport.h"
#include "programs/tests/CommandSoundTestSupport.h"
#include "programs/tests/IPOTestSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::ExecEnd;
using Programs::ExecError;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

class RobotMasterProgramRefusals : public Tarvik::Test::RobotMasterProgramFixture {
protected:
    RobotMasterProgramRefusals() { StartArm(); }

    using Joints = std::array<float, 9>;

    Joints SetPoints() {
        Joints joints{};
        std::copy(std::begin(robot->workingState.posJointSetPoint), std::end(robot->workingState.posJointSetPoint),
                  joints.begin());
        return joints;
    }

    // Loads and starts the program and runs the cycle until it has stopped;
    // returns the set-points of every cycle.
    std::vector<Joints> Run(std::string const& name) {
        std::vector<Joints> cycles;
        if (robot->LoadProgramAndStart(name) != IPO::LoadAccepted || !robot->ipo.running) {
            ADD_FAILURE() << "the program did not start";
            return cycles;
        }
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (robot->ipo.GetRunState() != IPO::STOPPED && std::chrono::steady_clock::now() < deadline) {
            Tick();
            cycles.push_back(SetPoints());
            std::this_thread::yield();
        }
        EXPECT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "the program did not stop";
        return cycles;
    }

    // Moves the arm to these joints with a program of one joint move.
    void MoveTo(Joints const& joints) {
        char body[256];
        std::snprintf(body, sizeof body,
                      "<Joint Nr=\"1\" a1=\"%g\" a2=\"%g\" a3=\"%g\" a4=\"%g\" a5=\"%g\" a6=\"%g\" "
                      "velPercent=\"100\" acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n",
                      joints[0], joints[1], joints[2], joints[3], joints[4], joints[5]);
        WriteProgram("there.xml", body);
        Run("there.xml");
        ASSERT_TRUE(Errors(EventRecorder::Take()).empty());
        Tick();
    }
    // The Linear element to the pose (x, y, z in mm) with the present orientation.
    std::string LinearTo(float x, float y, float z, int nr = 1, int smooth = 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "<Linear Nr=\"%d\" x=\"%.3f\" y=\"%.3f\" z=\"%.3f\" a=\"%.3f\" b=\"%.3f\" c=\"%.3f\" "
                      "vel=\"250\" acc=\"100\" smooth=\"%d\" AbortCondition=\"false\"/>\n",
                      nr, x, y, z, robot->workingState.a, robot->workingState.b, robot->workingState.c, smooth);
        return text;
    }
    DataTypes::Vector3 Tcp() { return robot->workingState.posCartRobot.GetTranslation(); }

    // Runs the program of `body` and expects it to stop with an error whose
    // text begins with `error` (or, `whole`, is `error`) while no joint moved
    // in any cycle.
    void ExpectRefusedBeforeTheArmMoves(std::string const& body, std::string const& error, bool whole = false) {
        WriteProgram("refused.xml", body + "\n");
        EventRecorder::Clear();
        Joints const start = SetPoints();
        std::vector<Joints> const cycles = Run("refused.xml");
        std::vector<Event> const errors = Errors(EventRecorder::Take());
        ASSERT_FALSE(errors.empty()) << "the program was not refused";
        std::string const text = StopText(errors);
        EXPECT_TRUE(whole ? text == error : text.rfind(error, 0) == 0) << text;
        EXPECT_LT(LargestJointMove(start, cycles), 1e-3f) << "the arm moved";
        EXPECT_NE(robot->ipo.GetRunState(), IPO::RUNNING);
    }

    // A pose in front of the arm, well away from the axis of A1.
    static constexpr Joints Reaching{0, 45, 30, 0, 45, 0, 0, 0, 0};

    static std::vector<Event> Errors(std::vector<Event> const& events) {
        std::vector<Event> errors;
        std::copy_if(events.begin(), events.end(), std::back_inserter(errors),
                     [](Event const& e) { return e.type == ExecError; });
        return errors;
    }

    // The program's error text: the stop's, not the path generator's notice
    // ("PathGen ERROR: " and the same text), which may come first or last.
    static std::string StopText(std::vector<Event> const& errors) {
        for (Event const& e : errors) {
            if (e.text.rfind("PathGen ERROR: ", 0) != 0) {
                return e.text;
            }
        }
        return errors.empty() ? std::string() : errors.back().text;
    }

    // The largest distance of any joint in any cycle from where it started.
    static float LargestJointMove(Joints const& start, std::vector<Joints> const& cycles) {
        float largest = 0.0f;
        for (Joints const& joints : cycles) {
            for (std::size_t i = 0; i < joints.size(); ++i) {
                largest = std::max(largest, std::fabs(joints[i] - start[i]));
            }
        }
        return largest;
    }
};

// A target beyond a joint's limit or beyond the reach stops the program with
// the error the cycle would give at the limit, before any set-point changes.
TEST_F(RobotMasterProgramRefusals, MotionsBeyondTheLimitsAreRefusedBeforeTheArmMoves) {
    struct Case {
        char const* name;
        std::string body;
        char const* error; // the start of the program's error text
    };
    Case const cases[] = {
        {"Joint beyond A2's maximum",
         "<Joint Nr=\"1\" a1=\"0\" a2=\"150\" a3=\"60\" a4=\"0\" a5=\"45\" a6=\"0\" velPercent=\"100\" acc=\"100\" "
         "smooth=\"0\" AbortCondition=\"false\"/>",
         "Kinematic error: Joint limit max reached in A2 (150.0 > 110.0)"},
        {"Joint beyond A6's maximum",
         "<Joint Nr=\"1\" a1=\"0\" a2=\"30\" a3=\"60\" a4=\"0\" a5=\"45\" a6=\"400\" velPercent=\"100\" acc=\"100\" "
         "smooth=\"0\" AbortCondition=\"false\"/>",
         "Kinematic error: Joint limit max reached in A6 (400.0 > 350.0)"},
        {"Relative past A1's maximum",
         "<Relative Nr=\"1\" MoType=\"joint\" a1=\"400\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
         "AbortCondition=\"false\"/>",
         "Kinematic error: Joint limit max reached in A1 (400.0 > 170.0)"},
        {"Relative past A3's minimum, blended into from a move within the limits",
         "<Joint Nr=\"1\" a1=\"0\" a2=\"30\" a3=\"20\" a4=\"0\" a5=\"45\" a6=\"0\" velPercent=\"100\" acc=\"100\" "
         "smooth=\"50\" AbortCondition=\"false\"/>\n"
         "<Relative Nr=\"2\" MoType=\"joint\" a3=\"-200\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
         "AbortCondition=\"false\"/>",
         "Kinematic error: Joint limit min reached in A3 (-90.0 < -40.0)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedBeforeTheArmMoves(c.body, c.error);
    }
}

// A line to a target beyond the reach, and a line between reachable ends
// that passes the axis of A1 (the centre singularity) on its way, are
// refused before the arm moves.
TEST_F(RobotMasterProgramRefusals, LinesBeyondTheReachOrThroughItAreRefusedBeforeTheArmMoves) {
    MoveTo(Reaching);
    DataTypes::Vector3 const tcp = Tcp();
    struct Case {
        char const* name;
        std::string body;
        char const* error;
    };
    Case const cases[] = {
        {"target out of reach", LinearTo(2000, tcp.y, tcp.z), "PGLinear exception: 'Out of reach'"},
        // Turning the wrist round A1's axis would take A1 past its limit.
        {"through the axis of A1", LinearTo(-tcp.x, tcp.y, tcp.z), "Kinematic error: Joint limit min reached in A1"},
        {"in reach, blended into a line out of reach",
         LinearTo(tcp.x, tcp.y + 50, tcp.z, 1, 50) + LinearTo(tcp.x, 2000, tcp.z, 2),
         "PGLinear exception: 'Out of reach'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedBeforeTheArmMoves(c.body, c.error);
    }
}

// Three points on a line, of which the start is the measured pose, stop the
// program with the circle's error before the arm moves.
TEST_F(RobotMasterProgramRefusals, ACircleThroughPointsOnALineIsRefusedBeforeTheArmMoves) {
    DataTypes::Vector3 const tcp = robot->workingState.posCartRobot.GetTranslation();
    float const abc[3] = {robot->workingState.a, robot->workingState.b, robot->workingState.c};
    char body[512];
    std::snprintf(body, sizeof body,
                  "<Circular Nr=\"1\" vel=\"50\" acc=\"40\" smooth=\"0\" AbortCondition=\"false\" useAngle=\"false\" "
                  "angle=\"0\" Source=\"numerical\" p1x=\"%.3f\" p1y=\"%.3f\" p1z=\"%.3f\" p2x=\"%.3f\" p2y=\"%.3f\" "
                  "p2z=\"%.3f\" a=\"%.3f\" b=\"%.3f\" c=\"%.3f\" e1=\"0\" e2=\"0\" e3=\"0\"/>\n"
                  "<Linear Nr=\"2\" x=\"%.3f\" y=\"%.3f\" z=\"%.3f\" a=\"%.3f\" b=\"%.3f\" c=\"%.3f\" vel=\"50\" "
                  "AbortCondition=\"false\"/>\n",
                  tcp.x - 50.0f, tcp.y + 0.0004f, tcp.z, tcp.x - 100.0f, tcp.y - 0.0003f, tcp.z, abc[0], abc[1], abc[2],
                  tcp.x, tcp.y + 50.0f, tcp.z, abc[0], abc[1], abc[2]);
    ExpectRefusedBeforeTheArmMoves(body, "CommandCircular: Invalid definition of circle, points are in line", true);
}

// A loop or a noise whose name the sound library does not hold is logged,
// and the program goes on to its end.
TEST_F(RobotMasterProgramRefusals, UnknownSoundNamesAreLoggedAndTheProgramEndsNormally) {
    Tarvik::Test::SoundServiceFixture sound;
    WriteProgram("noise.xml", "<StartNoise Nr=\"1\" NoiseName=\"nosuchnoise\"/>\n"
                              "<StartAudioLoop Nr=\"2\" LoopName=\"x\"/>\n"
                              "<StopAudioLoop Nr=\"3\" LoopName=\"x\"/>\n"
                              "<StartAudioLoop Nr=\"4\" LoopName=\"hum\"/>\n");
    Run("noise.xml");
    std::vector<Event> const events = EventRecorder::Take();
    EXPECT_TRUE(Errors(events).empty()) << Errors(events)[0].text;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, ExecEnd);
    EXPECT_TRUE(
        logs.Contains(LogLevel::ERROR, "SoundSingleton: Cannot start Noise. Noise nosuchnoise is not defined!"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SoundSingleton: Cannot start AudioLoop. AudioLoop x is not defined!"));
    // The command after the unknown names ran.
    EXPECT_TRUE(PkgSound::SoundSingleton::IsLooping("hum"));
    PkgSound::SoundSingleton::StopLoop("hum");
}

} // namespace
} // namespace Tarvik
