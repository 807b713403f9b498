// The Tarvik program on a copy of the sample data whose project names the
// Fairino FR5 cobot with the collision monitor, driven by a real Ovix client
// on loopback: coordinate translations both ways, a Cartesian jog, and the
// monitor's CSV file.

#include "app/tests/ProgramProcess.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tarvik::Test::OvixTestClient;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

// Starts the program as a child process in a temporary folder and checks from outside what a
// client and the disk get to see. The fixture rewrites the project file before a test body runs,
// so the program has to be started after that. Ask sends one numbered request and returns the
// matching reply, while JogFor repeats a jog message for a given time; both count up the same id.
// LatestTcp searches the frames the client has collected, so it is called right after a JogFor to
// get a fresh position.
bool StartsWith(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

// Reading stops at the first word that is no number, so "1 2 x 3" gives 1 and 2, and an error text
// gives an empty list. Callers therefore check the size before they index.
std::vector<double> Numbers(std::string const& text) {
    std::istringstream in(text);
    std::vector<double> values;
    double v;
    while (in >> v) {
        values.push_back(v);
    }
    return values;
}

class SixAxisOvixProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::string text = ReadText(project);
        std::size_t const at = text.find("Type=\"Sim6Axis\"");
        // A fatal failure in SetUp keeps the test body from running, so a changed sample project
        // shows up here and not as odd kinematics later.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen("Type=\"Sim6Axis\""), "Type=\"Fairino_FR5_Collision\"");
        // The cobot starts bent, not at the simulated arm's home, where its
        // upper arm and forearm stand in line.
        std::string const home = "Homepos=\"0 0 0 0 90 0 0 0 0\"";
        std::size_t const homeAt = text.find(home);
        ASSERT_NE(homeAt, std::string::npos);
        text.replace(homeAt, home.size(), "Homepos=\"0 -90 90 0 90 0 0 0 0\"");
        // The stream is a temporary that closes at the end of this statement, so the edited
        // project is complete on disk before a test starts the program.
        std::ofstream(project, std::ios::trunc) << text;
    }

    // The port of the program's Ovix listener: "OvixServerManager: port N, max M clients".
    static int ListeningPort(Program& program) { return Tarvik::Test::OvixListeningPort(program, 120s); }

    // The reply to a request, the first frame that starts with one of the prefixes.
    std::string Ask(OvixTestClient& client, std::string const& body, std::vector<std::string> const& prefixes) {
        client.Send(++id, body);
        auto const reply = client.WaitFor([&](std::string const& t) {
            for (std::string const& p : prefixes) {
                if (StartsWith(t, p)) {
                    return true;
                }
            }
            return false;
        });
        return reply ? reply->text : "<no reply>";
    }

    // The TCP position (x, y, z) of the newest STATUS frame.
    static std::optional<std::array<double, 3>> LatestTcp(OvixTestClient const& client) {
        auto const& frames = client.Received();
        // Counts from size down to 1 and reads at i - 1, because an unsigned index cannot go below
        // zero. An empty list skips the loop.
        for (std::size_t i = frames.size(); i > 0; --i) {
            std::string const& text = frames[i - 1].text;
            std::size_t const at = text.find(" POSCARTROBOT ");
            if (!StartsWith(text, "STATUS ") || at == std::string::npos) {
                continue;
            }
            std::istringstream values(text.substr(at + std::strlen(" POSCARTROBOT ")));
            std::array<double, 3> xyz{};
            values >> xyz[0] >> xyz[1] >> xyz[2];
            // A frame with fewer than three numbers after the keyword fails the stream, and the
            // search goes on with the next older frame.
            if (values) {
                return xyz;
            }
        }
        return std::nullopt;
    }

    // Keeps jogging with these values for the time given.
    void JogFor(OvixTestClient& client, std::string const& values, Clock::duration duration) {
        for (auto const end = Clock::now() + duration; Clock::now() < end;) {
            client.Send(++id, "ALIVEJOG " + values);
            // The predicate accepts no frame, so the wait runs to its 100 ms limit and sets the
            // pace: 300 ms gives about three messages. The last wait may end a little after the
            // time given.
            client.WaitFor([](std::string const&) { return false; }, 100ms);
        }
    }

    // Must stay declared before folder, which takes its path from it: members are initialised in
    // the order of declaration.
    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    int id{0};
};

TEST_F(SixAxisOvixProcess, TranslatesJogsAndWritesTheDynamicsFile) {
    // With port 0 the number to connect to is not known beforehand; it is read from the program's
    // output on the next line.
    Program program(folder, {"-s", "--port", "0"});
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...", 120s)) << program.All().substr(0, 4000);
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All().substr(0, 4000);
    EXPECT_EQ(program.All().find("robot type unknown"), std::string::npos);

    OvixTestClient client(port);
    ASSERT_TRUE(client.WaitFor([](std::string const& t) { return t == "CMD Active true"; })) << "not active";

    std::vector<std::string> const translated{"KINEMATIC Translate "};
    // Joints to pose: the cobot's worked pose.
    std::string const cart =
        Ask(client, "KINEMATIC TranslateToCart 30 -60 90 -120 -90 45 0 0 0", translated);
    // Has to come before the prefix is cut off, since substr throws when the reply is shorter than
    // the prefix, as "<no reply>" is.
    ASSERT_TRUE(StartsWith(cart, "KINEMATIC Translate Result ")) << cart;
    std::vector<double> const pose = Numbers(cart.substr(std::strlen("KINEMATIC Translate Result ")));
    ASSERT_GE(pose.size(), 6u) << cart;
    EXPECT_NEAR(pose[0], -517.61, 0.02);
    EXPECT_NEAR(pose[1], -416.62, 0.02);
    EXPECT_NEAR(pose[2], 222.56, 0.02);

    // Pose to joints: the answer reaches the pose again.
    char request[256];
    std::snprintf(request, sizeof request, "KINEMATIC TranslateToJoint %.4f %.4f %.4f %.4f %.4f %.4f", pose[0],
                  pose[1], pose[2], pose[3], pose[4], pose[5]);
    std::string const joints = Ask(client, request, translated);
    ASSERT_TRUE(StartsWith(joints, "KINEMATIC Translate Result ")) << joints;
    std::vector<double> const solution = Numbers(joints.substr(std::strlen("KINEMATIC Translate Result ")));
    // The joint angles used below are the seventh to twelfth numbers of the reply, at indices 6 to
    // 11, so twelve are needed.
    ASSERT_GE(solution.size(), 12u) << joints;
    std::snprintf(request, sizeof request, "KINEMATIC TranslateToCart %.5f %.5f %.5f %.5f %.5f %.5f 0 0 0",
                  solution[6], solution[7], solution[8], solution[9], solution[10], solution[11]);
    std::vector<double> const again =
        Numbers(Ask(client, request, translated).substr(std::strlen("KINEMATIC Translate Result ")));
    ASSERT_GE(again.size(), 3u);
    // Compares the position and not the orientation. The tolerance is wider than above because
    // both requests carry rounded numbers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(again[static_cast<std::size_t>(i)], pose[static_cast<std::size_t>(i)], 0.05) << i;
    }

    // A pose whose joints put the wrist axes in line is refused.
    std::string const wristCart = Ask(client, "KINEMATIC TranslateToCart 0 -90 90 0 1 0 0 0 0", translated);
    std::vector<double> const wrist = Numbers(wristCart.substr(std::strlen("KINEMATIC Translate Result ")));
    ASSERT_GE(wrist.size(), 6u) << wristCart;
    std::snprintf(request, sizeof request, "KINEMATIC TranslateToJoint %.4f %.4f %.4f %.4f %.4f %.4f", wrist[0],
                  wrist[1], wrist[2], wrist[3], wrist[4], wrist[5]);
    EXPECT_EQ(Ask(client, request, translated), "KINEMATIC Translate Error Wrist singularity");

    // A Cartesian jog along x moves the arm.
    bool ready = false;
    // Enable is sent again in every pass, with up to 5 s to see an error-free STATUS frame, until
    // one arrives or the 60 s are over.
    for (auto const end = Clock::now() + 60s; !ready && Clock::now() < end;) {
        client.Send(++id, "CMD Enable");
        ready = client
                    .WaitFor(
                        [](std::string const& t) {
                            return StartsWith(t, "STATUS ") && t.find(" NoError ") != std::string::npos;
                        },
                        5s)
                    .has_value();
    }
    ASSERT_TRUE(ready) << "the hardware did not become ready";
    std::string const mode = Ask(client, "CMD MotionTypeCartBase", {"CMDACK", "CMDERROR"});
    EXPECT_TRUE(StartsWith(mode, "CMDACK")) << mode;
    // A zero jog first gives a resting position to measure from; the one after the move lets the
    // arm settle before the second reading.
    JogFor(client, "0 0 0 0 0 0 0 0 0", 300ms);
    auto const before = LatestTcp(client);
    ASSERT_TRUE(before.has_value());
    JogFor(client, "50 0 0 0 0 0 0 0 0", 1s);
    JogFor(client, "0 0 0 0 0 0 0 0 0", 300ms);
    auto const after = LatestTcp(client);
    ASSERT_TRUE(after.has_value());
    // The jog has 50 in its first place, so x must grow by more than 5 while y and z stay within
    // 1.
    EXPECT_GT((*after)[0] - (*before)[0], 5.0) << "x " << (*before)[0] << " -> " << (*after)[0];
    EXPECT_NEAR((*after)[1], (*before)[1], 1.0);
    EXPECT_NEAR((*after)[2], (*before)[2], 1.0);

    // Once monitoring has begun, past its start delay, the rows come.
    fs::path const csv = folder / "dynamics.csv";
    auto rowCount = [&] {
        std::istringstream lines(ReadText(csv));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
        }
        return count;
    };
    bool rows = false;
    for (auto const end = Clock::now() + 30s; !rows && Clock::now() < end;) {
        JogFor(client, "0 0 0 0 0 0 0 0 0", 200ms);
        // The header counts as a line too, so three lines mean the header and two rows of data.
        rows = rowCount() >= 3;
    }
    std::string const text = ReadText(csv);
    ASSERT_TRUE(rows) << text;
    EXPECT_TRUE(StartsWith(text, "time; SetPos1; RealPos1; Current1; MeasF1; PredF1;")) << text;
    // The jog above must not have set off the monitor.
    EXPECT_EQ(program.All().find("Dynamic stop has been triggered"), std::string::npos);

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All().substr(0, 4000);
}

} // namespace
