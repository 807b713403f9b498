// The Tarvik program on the gantry, SCARA and rotary-delta samples (a copy
// of the sample data, simulation, a free port), driven by a PC client on
// loopback: coordinate translations answer with the model's values, a
// target the machine cannot take is refused with its kinematic state, a
// Cartesian jog moves the robot, and a linear move of a two-axis line gantry
// keeps y at 0.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::ReplyDeadline;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;

std::vector<double> Numbers(std::string const& text, std::string const& after, int count) {
    std::vector<double> values;
    std::size_t const at = text.find(after);
    if (at == std::string::npos) {
        return values;
    }
    std::istringstream in(text.substr(at + after.size()));
    double v = 0.0;
    while (static_cast<int>(values.size()) < count && in >> v) {
        values.push_back(v);
    }
    return values;
}

// x, y, z of the robot in the newest STATUS frame from `mark` on.
std::optional<std::array<double, 3>> LatestCartesian(ScriptClient const& client, std::size_t mark = 0) {
    auto const& frames = client.Frames();
    for (std::size_t i = frames.size(); i > mark; --i) {
        if (!StartsWith(frames[i - 1].text, "STATUS ")) {
            continue;
        }
        std::vector<double> const v = Numbers(frames[i - 1].text, " POSCARTROBOT ", 3);
        if (v.size() == 3) {
            return std::array<double, 3>{v[0], v[1], v[2]};
        }
    }
    return std::nullopt;
}

class OvixKinematicSamples : public ::testing::Test {
protected:
    void SetUp() override { Tarvik::Test::CopySampleData(folder); }

    // Starts the program on the project; the port its listener took.
    int Start(std::string const& project) {
        program = std::make_unique<Program>(folder, std::vector<std::string>{"-s", "-p", project, "--port", "0"});
        int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
        // A client connects once the start-up has built the apps' manager,
        // which the first connection's configuration reads.
        if (port < 0 || !program->WaitForOutput("Connecting CAN bus...", StartDeadline)) {
            return -1;
        }
        return port;
    }

    // The active client with the robot enabled and referenced.
    void Prepare(ScriptClient& client) {
        auto const role = client.AwaitRole();
        ASSERT_TRUE(role.has_value() && *role) << "not the active client";
        ASSERT_TRUE(EnableUntilReady(client)) << "the hardware did not become ready";
        EXPECT_EQ(client.Command("CMD ReferenceAllJoints"), "CMDACK");
        bool referenced = false;
        for (auto const end = Clock::now() + ReplyDeadline; !referenced && Clock::now() < end;) {
            std::istringstream words(client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo "));
            std::string word;
            int overall = 0;
            words >> word >> word >> overall;
            referenced = (overall & 1) != 0;
            if (!referenced) {
                client.Idle(100ms);
            }
        }
        ASSERT_TRUE(referenced);
    }

    // Jogs along one Cartesian direction; the distance moved.
    double CartesianJog(ScriptClient& client, int axis) {
        EXPECT_EQ(client.Command("CMD MotionTypeCartBase"), "CMDACK");
        client.Idle(200ms);
        auto const before = LatestCartesian(client);
        std::size_t const mark = client.Frames().size();
        std::array<float, 9> jog{};
        jog[static_cast<std::size_t>(axis)] = 50.0f;
        client.Jog(jog);
        client.Idle(1000ms);
        client.Jog({});
        client.Idle(300ms);
        auto const after = LatestCartesian(client, mark);
        EXPECT_EQ(client.Command("CMD MotionTypeJoint"), "CMDACK");
        if (!before || !after) {
            ADD_FAILURE() << "no STATUS frame";
            return 0.0;
        }
        return (*after)[static_cast<std::size_t>(axis)] - (*before)[static_cast<std::size_t>(axis)];
    }

    void Stop() {
        program->Type("exit");
        EXPECT_EQ(program->WaitForExit(), 0) << program->All();
        EXPECT_EQ(program->All().find("FATAL"), std::string::npos) << program->All();
        EXPECT_EQ(program->Err().find("WARNING: ThreadSanitizer"), std::string::npos) << program->Err();
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    std::unique_ptr<Program> program;
};

std::string const ToCart = "KINEMATIC TranslateToCart ";
std::string const ToJoint = "KINEMATIC TranslateToJoint ";
std::string const Result = "KINEMATIC Translate Result ";
std::string const Error = "KINEMATIC Translate Error ";

TEST_F(OvixKinematicSamples, ScaraTranslatesJogsAndRefusesWhatItCannotReach) {
    int const port = Start("ScaraLRRR");
    ASSERT_GT(port, 0) << program->All();
    ScriptClient client(port, "A");
    Prepare(client);

    // Lift 100, shoulder 20, elbow -60: links of 250 and 200 mm, height
    // 150 + 100 + 60 - 40.
    std::string const cart = client.Query(ToCart + "100 20 -60 0 0 0 0 0 0", "KINEMATIC Translate ");
    ASSERT_TRUE(StartsWith(cart, Result)) << cart;
    std::vector<double> const pose = Numbers(cart, Result, 6);
    ASSERT_EQ(pose.size(), 6u);
    double const rad = 0.017453292519943295;
    EXPECT_NEAR(pose[0], 250 * std::cos(20 * rad) + 200 * std::cos(-40 * rad), 0.01);
    EXPECT_NEAR(pose[1], 250 * std::sin(20 * rad) + 200 * std::sin(-40 * rad), 0.01);
    EXPECT_NEAR(pose[2], 270.0, 0.01);

    std::ostringstream back;
    back << ToJoint << pose[0] << ' ' << pose[1] << ' ' << pose[2] << ' ' << pose[3] << ' ' << pose[4] << ' '
         << pose[5];
    std::string const joints = client.Query(back.str(), "KINEMATIC Translate ");
    ASSERT_TRUE(StartsWith(joints, Result)) << joints;
    std::vector<double> const q = Numbers(joints, Result, 10);
    ASSERT_EQ(q.size(), 10u);
    EXPECT_NEAR(q[6], 100.0, 0.05);
    EXPECT_NEAR(q[7], 20.0, 0.05);
    EXPECT_NEAR(q[8], -60.0, 0.05);

    // A pose whose wrist point lies beyond ±180 seen from the shoulder
    // translates back to the joints it came from. A translation to joints
    // starts from the joints the robot stands at (home here), which also
    // choose the arm's configuration; poses that need another configuration
    // or a wrist turned far from the robot's are covered by the model's own
    // round trips.
    std::string const nearTheEnds[] = {"100 -140 -120 0"};
    for (std::string const& set : nearTheEnds) {
        std::string const there = client.Query(ToCart + set + " 0 0 0 0 0", "KINEMATIC Translate ");
        ASSERT_TRUE(StartsWith(there, Result)) << set << ": " << there;
        std::vector<double> const p = Numbers(there, Result, 6);
        ASSERT_EQ(p.size(), 6u) << there;
        std::ostringstream request;
        request << std::setprecision(9) << ToJoint << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << ' ' << p[4]
                << ' ' << p[5];
        std::string const answer = client.Query(request.str(), "KINEMATIC Translate ");
        ASSERT_TRUE(StartsWith(answer, Result)) << set << ": " << answer;
        std::vector<double> const solved = Numbers(answer, Result, 10);
        ASSERT_EQ(solved.size(), 10u) << answer;
        std::istringstream wanted(set);
        for (int j = 0; j < 4; ++j) {
            double value = 0.0;
            wanted >> value;
            EXPECT_NEAR(solved[static_cast<std::size_t>(6 + j)], value, 0.05)
                << set << " joint " << j << ": " << answer;
        }
    }

    EXPECT_EQ(client.Query(ToJoint + "2000 0 250 0 0 180", "KINEMATIC Translate "), Error + "Out of reach");
    EXPECT_GT(CartesianJog(client, 0), 5.0) << "the jog did not move x";

    // Jogged outwards, the arm stretches until the reach test stops it; the
    // state shows why.
    EXPECT_EQ(client.Command("CMD MotionTypeCartBase"), "CMDACK");
    std::size_t const mark = client.Frames().size();
    client.Jog({100, 0, 0, 0, 0, 0, 0, 0, 0});
    auto const stopped = client.AwaitFrom(mark, [](std::string const& t) {
        return StartsWith(t, "STATUS ") && t.find(" KINSTATE 22 ") != std::string::npos;
    });
    client.Jog({});
    ASSERT_TRUE(stopped.has_value()) << "no out-of-reach state";
    std::vector<double> const at = Numbers(stopped->text, " POSCARTROBOT ", 2);
    ASSERT_EQ(at.size(), 2u);
    // The reach test keeps the wrist 5 mm inside the links' reach of 450 mm;
    // the jog brakes ahead of it and comes to rest inside that margin.
    EXPECT_LE(std::hypot(at[0], at[1]), 450.0 - 5.0 + 0.05);
    EXPECT_GE(std::hypot(at[0], at[1]), 450.0 - 5.0 - 5.0) << "the jog stopped short of the reach";
    EXPECT_EQ(client.Command("CMD MotionTypeJoint"), "CMDACK");
    Stop();
}

TEST_F(OvixKinematicSamples, GantryWithWristTranslatesJogsAndRefusesItsSingularity) {
    int const port = Start("Gantry2Wrist");
    ASSERT_GT(port, 0) << program->All();
    ScriptClient client(port, "A");
    Prepare(client);

    // Carriage (0, 0, 700); the wrist turned by 0 and tilted by 30 degrees.
    std::string const cart = client.Query(ToCart + "400 300 200 0 30 0 0 0 0", "KINEMATIC Translate ");
    ASSERT_TRUE(StartsWith(cart, Result)) << cart;
    std::vector<double> const pose = Numbers(cart, Result, 6);
    ASSERT_EQ(pose.size(), 6u);
    EXPECT_NEAR(pose[0], -120.0 * std::sin(30 * 0.017453292519943295), 0.05);
    EXPECT_NEAR(pose[1], 0.0, 0.05);

    std::ostringstream back;
    back << ToJoint << pose[0] << ' ' << pose[1] << ' ' << pose[2] << ' ' << pose[3] << ' ' << pose[4] << ' '
         << pose[5];
    std::string const joints = client.Query(back.str(), "KINEMATIC Translate ");
    ASSERT_TRUE(StartsWith(joints, Result)) << joints;
    std::vector<double> const q = Numbers(joints, Result, 11);
    ASSERT_EQ(q.size(), 11u);
    EXPECT_NEAR(q[6], 400.0, 0.05);
    EXPECT_NEAR(q[10], 30.0, 0.05);

    // The tool axis lying almost horizontal: the two-joint wrist is singular.
    EXPECT_EQ(client.Query(ToJoint + "0 0 500 0 88 180", "KINEMATIC Translate "), Error + "Singularity");
    EXPECT_GT(std::fabs(CartesianJog(client, 1)), 5.0) << "the jog did not move y";
    Stop();
}

TEST_F(OvixKinematicSamples, RotaryDeltaTranslatesJogsAndRefusesTargetsOutsideItsWorkingSpace) {
    int const port = Start("DeltaRot");
    ASSERT_GT(port, 0) << program->All();
    ScriptClient client(port, "A");
    Prepare(client);

    std::string const cart = client.Query(ToCart + "0 0 0 0 0 0 0 0 0", "KINEMATIC Translate ");
    ASSERT_TRUE(StartsWith(cart, Result)) << cart;
    std::vector<double> const pose = Numbers(cart, Result, 3);
    ASSERT_EQ(pose.size(), 3u);
    EXPECT_NEAR(pose[2], 1200 - 97 - 6.5 - std::sqrt(750.0 * 750.0 - 383.0 * 383.0), 0.05);

    std::string const joints = client.Query(ToJoint + "50 -30 400 0 0 180", "KINEMATIC Translate ");
    EXPECT_TRUE(StartsWith(joints, Result)) << joints;
    EXPECT_EQ(client.Query(ToJoint + "0 0 900 0 0 180", "KINEMATIC Translate "), Error + "Out of working space");
    EXPECT_GT(CartesianJog(client, 0), 5.0) << "the jog did not move x";
    Stop();
}

TEST_F(OvixKinematicSamples, LinearMoveOfALineGantryKeepsYAtZero) {
    fs::create_directories(folder / "Data" / "Robots" / "Line2");
    std::string ini;
    {
        std::ifstream in(folder / "Data" / "Robots" / "Gantry2Wrist" / "Gantry2Wrist.xml");
        std::stringstream text;
        text << in.rdbuf();
        ini = text.str();
    }
    // The same machine without its wrist and y axis: axis 2 moves z.
    ini = std::regex_replace(ini, std::regex("<Kinematic [^>]*>[\\s\\S]*?</Kinematic>"),
                             "<Kinematic Type=\"Cartesian2AxisLine\" dirA1=\"1 0 0\" dirA2=\"0 0 1\" xOffset=\"0\" "
                             "yOffset=\"0\" zOffset=\"0\"/>");
    ini = std::regex_replace(ini, std::regex("<Joints NrOfJoints=\"5\"/>"), "<Joints NrOfJoints=\"2\"/>");
    ini = std::regex_replace(ini, std::regex("<Joint[2-4] ID=\"[0-9]+\"/>\\s*"), "");
    std::ofstream(folder / "Data" / "Robots" / "Line2" / "Line2.xml") << ini;

    std::string project;
    {
        std::ifstream in(folder / "Data" / "Projects" / "Gantry2Wrist.prj");
        std::stringstream text;
        text << in.rdbuf();
        project = text.str();
    }
    project = std::regex_replace(project, std::regex("Type=\"Gantry2Wrist\" Homepos=\"[^\"]*\""),
                                 "Type=\"Line2\" Homepos=\"100 100 0 0 0 0 0 0 0\"");
    std::ofstream(folder / "Data" / "Projects" / "Line2.prj") << project;
    std::ofstream(folder / "Data" / "Programs" / "LineMove.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Program>\n"
           "  <Header Software=\"T614-15-001\" RobotName=\"Portalis\" RobotType=\"Line2\" GripperType=\"\" "
           "VelocitySetting=\"0\"/>\n"
           "  <Linear Nr=\"1\" Source=\"numerical\" x=\"400\" y=\"250\" z=\"300\" a=\"0\" b=\"0\" c=\"180\" e1=\"0\" "
           "e2=\"0\" e3=\"0\" vel=\"150\" acc=\"50\" smooth=\"0\" AbortCondition=\"false\"/>\n"
           "</Program>\n";

    int const port = Start("Line2");
    ASSERT_GT(port, 0) << program->All();
    ScriptClient client(port, "A");
    Prepare(client);
    EXPECT_EQ(client.Command("CMD LoadProgram LineMove.xml"), "CMDACK");
    std::size_t const mark = client.Frames().size();
    // A start while the referencing sequence is still finishing is refused
    // with that reason; it is repeated.
    bool started = false;
    for (auto const end = Clock::now() + ReplyDeadline; !started && Clock::now() < end && !client.Closed();) {
        std::size_t const before = client.Frames().size();
        std::string const answer = client.Command("CMD StartProgram");
        if (answer == "CMDERROR can not start program, referencing") {
            client.Idle(200ms);
            continue;
        }
        EXPECT_EQ(answer, "CMDACK");
        started = client
                      .AwaitFrom(
                          before,
                          [](std::string const& t) {
                              return StartsWith(t, "EXECACK ") && t.find("LineMove.xml") != std::string::npos;
                          },
                          1s)
                      .has_value();
    }
    ASSERT_TRUE(started) << "the program did not start";
    // The move ends at x 400, z 300 (the y of the target is dropped).
    bool arrived = false;
    for (auto const end = Clock::now() + ReplyDeadline; !arrived && Clock::now() < end && !client.Closed();) {
        client.Idle(200ms);
        auto const at = LatestCartesian(client, mark);
        arrived = at && std::fabs((*at)[0] - 400.0) < 0.5 && std::fabs((*at)[2] - 300.0) < 0.5;
    }
    std::string last;
    for (std::size_t i = client.Frames().size(); i > mark && last.empty(); --i) {
        if (StartsWith(client.Frames()[i - 1].text, "STATUS ")) {
            last = client.Frames()[i - 1].text;
        }
    }
    std::string errors;
    {
        std::istringstream lines(program->All());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ERROR") != std::string::npos || line.find("FATAL") != std::string::npos) {
                errors += line + "\n";
            }
        }
    }
    EXPECT_TRUE(arrived) << "the linear move did not arrive: " << last << "\n" << errors;
    int statuses = 0;
    for (std::size_t i = mark; i < client.Frames().size(); ++i) {
        std::string const& text = client.Frames()[i].text;
        if (!StartsWith(text, "STATUS ")) {
            continue;
        }
        std::vector<double> const v = Numbers(text, " POSCARTROBOT ", 3);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[1], 0.0) << text;
        ++statuses;
    }
    EXPECT_GT(statuses, 3);
    Stop();
}

} // namespace
