// The Tarvik program on a copy of the sample project in simulation, driven by
// one PC client that connects as soon as the Ovix port is open (during the
// start-up): referencing with the project's referencing program and the
// referencing information while it runs, the last program's duration in the
// operating statistics, the override's clamp and what does not count as a
// number, and a joint translation after a translation of other joints.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ProgramFile;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::ReplyDeadline;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;

std::string Replace(std::string text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<double> Numbers(std::string const& text) {
    std::istringstream in(text);
    std::vector<double> values;
    double value = 0;
    while (in >> value) {
        values.push_back(value);
    }
    return values;
}

// The referencing information "INFO ReferencingInfo <overall> Joints <12>
// Mandatory <m> RefWithProg <r> <running>".
struct ReferencingInfo {
    int overall{-1};
    bool programRunning{false};
    bool valid{false};
};

ReferencingInfo QueryReferencing(ScriptClient& client) {
    std::string const text = client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo ");
    std::istringstream words(text);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
    ReferencingInfo info;
    if (tokens.size() != 21 || tokens[3] != "Joints" || tokens[18] != "RefWithProg") {
        ADD_FAILURE() << "not a referencing information: " << text;
        return info;
    }
    info.overall = std::stoi(tokens[2]);
    info.programRunning = tokens[20] == "1";
    info.valid = true;
    return info;
}

// The values of the first "<prefix> ..." frame from `mark` on.
std::optional<std::vector<double>> ValuesFrom(ScriptClient& client, std::size_t mark, std::string const& prefix,
                                              Clock::duration limit = ReplyDeadline) {
    auto const frame = client.AwaitFrom(
        mark, [&](std::string const& t) { return StartsWith(t, prefix); }, limit);
    if (!frame) {
        return std::nullopt;
    }
    return Numbers(frame->text.substr(prefix.size()));
}

// The override of the STATUS frames: the first one from `mark` on that
// satisfies `match`, or nullopt.
std::optional<std::string> StatusOverride(ScriptClient& client, std::size_t mark,
                                          std::function<bool(std::string const&)> const& match,
                                          Clock::duration limit = 5s) {
    std::optional<std::string> found;
    client.AwaitFrom(
        mark,
        [&](std::string const& t) {
            std::size_t const at = t.find(" OVERRIDE ");
            if (!StartsWith(t, "STATUS ") || at == std::string::npos) {
                return false;
            }
            std::string value = t.substr(at + std::strlen(" OVERRIDE "));
            value = value.substr(0, value.find(' '));
            if (!match(value)) {
                return false;
            }
            found = value;
            return true;
        },
        limit);
    return found;
}

// Waits, while the client keeps its connection alive, until the program's
// output holds `text`.
bool AwaitOutput(ScriptClient& client, Program& program, std::string const& text) {
    for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !client.Closed();) {
        if (program.Out().find(text) != std::string::npos) {
            return true;
        }
        client.Idle(100ms);
    }
    return false;
}

class OvixClientProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::string text = ReadText(project);
        // The project's referencing program; the reference-all sequence goes
        // from joint to joint without a pause.
        text = Replace(text, R"(<Referencing ResetBeforeRefAll="True" Program="")",
                       R"(<Referencing ResetBeforeRefAll="True" Program="RefWait.xml")");
        text = std::regex_replace(text, std::regex(R"(RefDelay([0-9])="5")"), R"(RefDelay$1="0")");
        std::ofstream(project, std::ios::trunc) << text;
        fs::path const programs = folder / "Data" / "Programs";
        std::ofstream(programs / "RefWait.xml") << ProgramFile({R"(<Wait Nr="1" Type="Time" Seconds="1.5"/>)"});
        std::ofstream(programs / "Wait700.xml") << ProgramFile({R"(<Wait Nr="1" Type="Time" Seconds="0.7"/>)"});
        // Away from the wrist's singularity, where a pose has one nearest solution.
        std::ofstream(programs / "Pose.xml") << ProgramFile(
            {R"(<Joint Nr="1" Source="numerical" a1="10" a2="10" a3="20" a4="20" a5="60" a6="10" e1="0" e2="0" e3="0" velPercent="80" acc="80" smooth="0" AbortCondition="false"/>)"});
    }

    // Loads and runs a program to its end; whether it ended.
    static bool RunProgram(ScriptClient& client, std::string const& name) {
        if (client.Command("CMD LoadProgram " + name) != "CMDACK") {
            return false;
        }
        std::size_t const mark = client.Frames().size();
        if (client.Command("CMD StartProgram") != "CMDACK") {
            return false;
        }
        return client
            .AwaitFrom(
                mark,
                [&](std::string const& t) { return StartsWith(t, "EXECEND ") && t.find(name) != std::string::npos; })
            .has_value();
    }

    void RunScript(int port, Program& program);

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

void OvixClientProcess::RunScript(int port, Program& program) {
    // Connected while the program starts: the snapshot comes once the
    // server is up, whatever the start-up does meanwhile.
    ScriptClient client(port, "A");
    auto const role = client.AwaitRole();
    ASSERT_TRUE(role.has_value()) << "no snapshot";
    ASSERT_TRUE(*role) << "the only client is not active";

    ASSERT_TRUE(EnableUntilReady(client)) << "the hardware did not become ready";
    EXPECT_EQ(client.Command("CMD ReferenceAllJoints"), "CMDACK");
    bool referenced = false;
    for (auto const end = Clock::now() + ReplyDeadline; !referenced && Clock::now() < end && !client.Closed();) {
        referenced = (QueryReferencing(client).overall & 1) != 0;
        client.Idle(100ms);
    }
    ASSERT_TRUE(referenced) << "the robot did not become referenced";
    // The simulated robot counts as referenced from its first joint on; the
    // sequence goes on to the last one.
    ASSERT_TRUE(AwaitOutput(client, program, "Referencing joint 5")) << "the reference-all sequence did not end";

    // Referencing with the program: no reply; while the program runs the
    // robot does not count as referenced and the program shows as running;
    // afterwards the robot is referenced again and nothing runs.
    {
        SCOPED_TRACE("referencing with program");
        client.Post("CMD ReferenceWithProg");
        bool sawRunning = false;
        bool sawReferencedWhileRunning = false;
        bool done = false;
        for (auto const end = Clock::now() + ReplyDeadline; !done && Clock::now() < end && !client.Closed();) {
            ReferencingInfo const info = QueryReferencing(client);
            ASSERT_TRUE(info.valid);
            if (info.programRunning) {
                sawRunning = true;
                sawReferencedWhileRunning = sawReferencedWhileRunning || (info.overall & 1) != 0;
            } else if (sawRunning) {
                done = info.overall == 1;
            }
            client.Idle(50ms);
        }
        EXPECT_TRUE(sawRunning) << "the referencing program was never reported running";
        EXPECT_FALSE(sawReferencedWhileRunning) << "referenced was reported while the referencing program ran";
        EXPECT_TRUE(done) << "the robot was not referenced after the referencing program";
        EXPECT_TRUE(AwaitOutput(client, program, "Referencing program: finished"));
        std::string const out = program.Out();
        EXPECT_NE(out.find("Ovix-Server: Reference all joints with program"), std::string::npos);
        EXPECT_NE(out.find("Starting referencing with program \"RefWait.xml\"..."), std::string::npos);
        EXPECT_EQ(out.find("Could not parse robot command 'ReferenceWithProg'"), std::string::npos);
        // The main interpreter gets the project's program back, loaded in the background.
        bool restored = false;
        for (auto const end = Clock::now() + ReplyDeadline; !restored && Clock::now() < end && !client.Closed();) {
            restored =
                StartsWith(client.Query("CMD GetProgramInfo", "INFO ProgramInfo "), "INFO ProgramInfo Demo.xml ");
            client.Idle(50ms);
        }
        EXPECT_TRUE(restored) << "the main program did not come back after the referencing program";
    }

    // The operating statistics carry the main program's last duration in
    // milliseconds, and the program starts count up.
    ASSERT_TRUE(RunProgram(client, "Pose.xml")) << "Pose.xml did not run to its end";
    {
        SCOPED_TRACE("operating statistics");
        std::optional<std::vector<double>> const before = ValuesFrom(client, client.Frames().size(), "OPINFO ");
        ASSERT_TRUE(before && before->size() == 8u);
        auto const sent = Clock::now();
        ASSERT_TRUE(RunProgram(client, "Wait700.xml")) << "Wait700.xml did not run to its end";
        // The client saw the whole run between its request and the end event.
        double const seen = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::optional<std::vector<double>> const after = ValuesFrom(client, client.Frames().size(), "OPINFO ");
        ASSERT_TRUE(after && after->size() == 8u);
        double const duration = (*after)[5];
        // 0.7 s of waiting within a cycle or two, measured by the interpreter
        // from the start to the end.
        EXPECT_GE(duration, 680.0);
        EXPECT_LE(duration, seen);
        std::printf("[ OPINFO   ] last program duration %.0f ms, seen by the client in %.0f ms\n", duration, seen);
        EXPECT_EQ((*after)[0], (*before)[0] + 1) << "ProgramStarts";
        EXPECT_EQ((*after)[6], (*before)[6] + 1) << "program starts since this start";
    }

    // A translation of far joints does not seed the next one: a pose 3°
    // from the robot's joints translates to them.
    {
        SCOPED_TRACE("translations");
        std::optional<std::array<double, 6>> const standing = client.LatestSetPoints();
        ASSERT_TRUE(standing.has_value());
        std::array<double, 6> near = *standing;
        near[3] += 3.0;
        std::ostringstream toCart;
        toCart << "KINEMATIC TranslateToCart";
        for (double joint : near) {
            toCart << ' ' << joint;
        }
        std::string const nearCart = client.Query(toCart.str(), "KINEMATIC Translate ");
        ASSERT_TRUE(StartsWith(nearCart, "KINEMATIC Translate Result ")) << nearCart;
        std::vector<double> const pose = Numbers(nearCart.substr(std::strlen("KINEMATIC Translate Result ")));
        ASSERT_GE(pose.size(), 6u);
        std::string const far = client.Query("KINEMATIC TranslateToCart 10 10 20 -150 60 150", "KINEMATIC Translate ");
        ASSERT_TRUE(StartsWith(far, "KINEMATIC Translate Result ")) << far;
        std::ostringstream toJoint;
        toJoint << "KINEMATIC TranslateToJoint";
        for (int i = 0; i < 6; ++i) {
            toJoint << ' ' << pose[static_cast<std::size_t>(i)];
        }
        std::string const joints = client.Query(toJoint.str(), "KINEMATIC Translate ");
        ASSERT_TRUE(StartsWith(joints, "KINEMATIC Translate Result ")) << joints;
        std::vector<double> const solved = Numbers(joints.substr(std::strlen("KINEMATIC Translate Result ")));
        ASSERT_GE(solved.size(), 12u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(solved[6 + i], near[i], 0.05) << "joint " << i + 1;
        }
    }

    // The override: a finite number is clamped to 0..100; a value that is
    // not a number or not finite is refused with the reason and changes nothing.
    {
        SCOPED_TRACE("override");
        EXPECT_EQ(client.Command("CMD Override 50"), "CMDACK");
        ASSERT_TRUE(StatusOverride(client, client.Frames().size(), [](std::string const& v) { return v == "50.0"; }));
        for (std::string const value : {"nan", "-nan", "NAN", "inf", "-inf"}) {
            SCOPED_TRACE(value);
            EXPECT_EQ(client.Command("CMD Override " + value), "CMDERROR value_not_finite");
        }
        EXPECT_EQ(client.Command("CMD Override fast"), "CMDERROR value_not_a_number");
        std::size_t const mark = client.Frames().size();
        client.Idle(500ms);
        EXPECT_FALSE(StatusOverride(
            client, mark, [](std::string const& v) { return v != "50.0"; }, 0s))
            << "the override changed";
        struct Case {
            char const* value;
            char const* shown;
        };
        for (Case const c : {Case{"-1", "0.0"}, Case{"101", "100.0"}, Case{"37.5", "37.5"}}) {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(client.Command(std::string("CMD Override ") + c.value), "CMDACK");
            EXPECT_TRUE(
                StatusOverride(client, client.Frames().size(), [&](std::string const& v) { return v == c.shown; }));
        }
    }
    EXPECT_FALSE(client.Closed()) << "the server closed the connection";
    client.Close();
}

TEST_F(OvixClientProcess, ReferencingStatisticsOverrideAndTranslationsFromOneClient) {
    Program program(folder, {"-s", "--port", "0"}, TARVIK_PROGRAM_PATH);
    struct Show {
        Program& program;
        ~Show() {
            if (::testing::Test::HasFailure()) {
                std::string const out = program.Out();
                std::printf("The program's output (at most its last 20000 characters):\n%s\n",
                            out.substr(out.size() > 20000 ? out.size() - 20000 : 0).c_str());
                std::string const err = program.Err();
                std::printf("The end of its standard error:\n%s\n",
                            err.substr(err.size() > 8000 ? err.size() - 8000 : 0).c_str());
            }
        }
    } const show{program};
    int const port = Tarvik::Test::OvixListeningPort(program, StartDeadline);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    RunScript(port, program);
    ASSERT_TRUE(program.Running()) << "the program ended during the script";
    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(ExitDeadline), 0);
    EXPECT_NE(program.Out().find("Shutdown complete"), std::string::npos);
}

} // namespace
