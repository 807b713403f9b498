// The Tarvik program with its robot on the CAN axis-module protocol against
// simulated modules on the in-memory bus (the TarvikMemoryCan program), on a
// copy of the sample project with a referencing program that also runs after
// every reference-all, driven by one PC client as an operator drives it: a
// referencing run that fails while it waits for the robot leaves the
// operator's program and mode loaded; a save of the project while the
// referencing program runs stores the operator's program and mode, which the
// program loads again after a power loss; and every replay mode the client
// was told is set is set and saved, also when it was sent together with
// another command.
//
// The modules start unreferenced and the project's reference-all sequence
// leaves the sixth joint out, which the client references on its own: after
// the first sequence the run waits for the robot until the client does so,
// or the run fails.

#include "app/tests/MemoryCanRobot.h"
#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::CanRobotIni;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::AwaitReady;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::ReplyDeadline;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;

// A program of the axis-module robot the test runs on.
std::string ProgramFile(std::string const& command) { return Tarvik::Test::ProgramFile({command}, "Bvk6Axis"); }

std::size_t Occurrences(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::vector<std::string> Words(std::string const& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

// "File" and "Repeat" of the project's "Program" element.
struct StoredProgram {
    std::string file;
    std::string repeat;
};

StoredProgram ReadStoredProgram(fs::path const& project) {
    tinyxml2::XMLDocument document;
    StoredProgram stored{"<unreadable>", "<unreadable>"};
    if (document.LoadFile(project.string().c_str()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr) {
        return stored;
    }
    tinyxml2::XMLElement const* program = document.RootElement()->FirstChildElement("Program");
    if (program == nullptr) {
        return stored;
    }
    char const* file = program->Attribute("File");
    char const* repeat = program->Attribute("Repeat");
    stored.file = file != nullptr ? file : "<none>";
    stored.repeat = repeat != nullptr ? repeat : "<none>";
    return stored;
}

class Operator {
public:
    Operator(ScriptClient& client, Program& program) : m_Client(client), m_Program(program) {}

    // Enables the motors until the hardware reports ready.
    bool Enable() {
        for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !m_Client.Closed();) {
            if (m_Client.Command("CMD Enable") != "CMDACK") {
                return false;
            }
            if (AwaitReady(m_Client, 5s)) {
                return true;
            }
        }
        return false;
    }

    // "<main> <active> <count> <index>" of "INFO ProgramInfo".
    std::string ProgramInfo() {
        std::string const reply = m_Client.Query("CMD GetProgramInfo", "INFO ProgramInfo ");
        return StartsWith(reply, "INFO ProgramInfo ") ? reply.substr(std::strlen("INFO ProgramInfo ")) : reply;
    }
    std::string MainProgram() { return Words(ProgramInfo() + " ?").front(); }

    // Waits until the main interpreter has the program loaded.
    bool AwaitMainProgram(std::string const& name) {
        for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !m_Client.Closed();) {
            if (MainProgram() == name) {
                return true;
            }
            m_Client.Idle(50ms);
        }
        return false;
    }

    // The main interpreter's replay mode of the next "RUNSTATE MAIN" line.
    std::optional<int> MainReplayMode() {
        auto const line = m_Client.AwaitFrom(m_Client.Frames().size(),
                                             [](std::string const& t) { return StartsWith(t, "RUNSTATE MAIN "); });
        if (!line) {
            return std::nullopt;
        }
        std::vector<std::string> const words = Words(line->text);
        return words.size() == 8u ? std::optional<int>(std::stoi(words.back())) : std::nullopt;
    }

    // "RefWithProg <r> <running>" of the referencing information: the run's running flag.
    std::optional<bool> RunRunning() {
        std::vector<std::string> const words =
            Words(m_Client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo "));
        if (words.size() != 21u || words[18] != "RefWithProg") {
            return std::nullopt;
        }
        return words[20] == "1";
    }
    bool AwaitRunRunning(bool running) {
        for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !m_Client.Closed();) {
            if (RunRunning() == running) {
                return true;
            }
            m_Client.Idle(20ms);
        }
        return false;
    }
    bool AwaitReferenced() {
        for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !m_Client.Closed();) {
            std::vector<std::string> const words =
                Words(m_Client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo "));
            if (words.size() == 21u && (std::stoi(words[2]) & 1) != 0) {
                return true;
            }
            m_Client.Idle(50ms);
        }
        return false;
    }

    // Waits, keeping the connection alive, until the program's output holds
    // the text at least `count` times.
    bool AwaitOutput(std::string const& text, std::size_t count = 1) {
        for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !m_Client.Closed();) {
            if (Occurrences(m_Program.All(), text) >= count) {
                return true;
            }
            m_Client.Idle(50ms);
        }
        return false;
    }
    std::size_t CountOutput(std::string const& text) const { return Occurrences(m_Program.All(), text); }

    // The sixth joint, which the sequence leaves out.
    bool ReferenceSixthJoint() { return m_Client.Command("CMD ReferenceSingleJoint A5") == "CMDACK"; }

    // A referencing run that reaches its program, on the referenced robot:
    // the program runs to its end, then all joints are referenced and the
    // run ends.
    void RunReferencingProgram(std::function<void()> const& whileItRuns) {
        std::size_t const finished = CountOutput("Referencing program: finished");
        std::size_t const mark = m_Client.Frames().size();
        m_Client.Post("CMD ReferenceWithProg");
        ASSERT_TRUE(AwaitMainProgram("RefWait.xml")) << "the referencing program did not start";
        whileItRuns();
        ASSERT_TRUE(m_Client
                        .AwaitFrom(mark,
                                   [](std::string const& t) {
                                       return StartsWith(t, "EXECEND ") && t.find("RefWait.xml") != std::string::npos;
                                   })
                        .has_value())
            << "the referencing program did not end";
        ASSERT_TRUE(AwaitOutput("Referencing program: finished", finished + 1));
        ASSERT_TRUE(AwaitRunRunning(false));
    }

    // A reference-all whose run fails while it waits for the sixth joint:
    // the motors are disabled under it.
    void FailWhileWaitingForTheRobot(std::vector<int> const& idsToAnswer) {
        std::size_t const failures = CountOutput("Referencing program (state WaitReferenced): motors not enabled");
        for (int id : idsToAnswer) {
            std::string const ack = "CMDACK " + std::to_string(id);
            EXPECT_TRUE(m_Client.AwaitFrom(0, [&](std::string const& t) { return t == ack; }).has_value())
                << "no " << ack;
        }
        ASSERT_TRUE(AwaitRunRunning(true)) << "the run after the sequence did not start";
        m_Client.Idle(300ms);
        ASSERT_EQ(m_Client.Command("CMD Disable"), "CMDACK");
        ASSERT_TRUE(AwaitRunRunning(false));
        EXPECT_TRUE(AwaitOutput("Referencing program (state WaitReferenced): motors not enabled", failures + 1));
    }

private:
    ScriptClient& m_Client;
    Program& m_Program;
};

class ReferencingProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        std::string text = ReadText(project);
        text = std::regex_replace(text, std::regex(R"(<Referencing ResetBeforeRefAll="True" Program="" ProgramAfterRefAll="False")"),
                                  R"(<Referencing ResetBeforeRefAll="True" Program="RefWait.xml" ProgramAfterRefAll="True")");
        text = std::regex_replace(text, std::regex(R"(RefDelay([0-9])="5")"), R"(RefDelay$1="0")");
        text = std::regex_replace(text, std::regex(R"(JointToRef5="5")"), R"(JointToRef5="-1")");
        // No app process, which the power loss below would leave behind.
        text = std::regex_replace(text, std::regex(R"(<App Name="Demo" Enabled="true")"),
                                  R"(<App Name="Demo" Enabled="false")");
        // The robot type changes, and a program names the type it is for.
        text = std::regex_replace(text, std::regex(R"(Type="Sim6Axis")"), R"(Type="Bvk6Axis")");
        fs::create_directories(folder / "Data" / "Robots" / "Bvk6Axis");
        std::ofstream(folder / "Data" / "Robots" / "Bvk6Axis" / "Bvk6Axis.xml") << CanRobotIni;
        std::string startup = ReadText(folder / "StartUp.xml");
        startup = std::regex_replace(startup, std::regex(R"(<Simulation Enabled="true")"),
                                     R"(<Simulation Enabled="false")");
        std::ofstream(folder / "StartUp.xml", std::ios::trunc) << startup;
        std::ofstream(project, std::ios::trunc) << text;
        ASSERT_NE(text.find(R"(Type="Bvk6Axis")"), std::string::npos);
        ASSERT_NE(startup.find(R"(<Simulation Enabled="false")"), std::string::npos);
        ASSERT_NE(text.find(R"(Program="RefWait.xml" ProgramAfterRefAll="True")"), std::string::npos);
        ASSERT_NE(text.find(R"(JointToRef5="-1")"), std::string::npos);
        ASSERT_EQ(text.find(R"(Enabled="true")"), std::string::npos);
        fs::path const programs = folder / "Data" / "Programs";
        std::ofstream(programs / "RefWait.xml") << ProgramFile(R"(<Wait Nr="1" Type="Time" Seconds="1.5"/>)");
        for (char const* name : {"P0.xml", "Mine.xml"}) {
            std::ofstream(programs / name) << ProgramFile(R"(<Wait Nr="1" Type="Time" Seconds="0.2"/>)");
        }
    }

    // The program started in the folder, with its output shown when the test fails.
    struct Run {
        explicit Run(fs::path const& folder) : program(folder, {"--port", "0"}, TARVIK_MEMORY_CAN_PROGRAM_PATH) {}
        ~Run() {
            if (::testing::Test::HasFailure()) {
                std::string const all = program.All();
                std::printf("The program's output (at most its last 20000 characters):\n%s\n",
                            all.substr(all.size() > 20000 ? all.size() - 20000 : 0).c_str());
            }
        }
        Program program;
    };

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    fs::path const project{folder / "Data" / "Projects" / "Grendle.prj"};
};

TEST_F(ReferencingProgramProcess, TheOperatorsProgramAndReplayModeSurviveRunsSavesAndARestart) {
    {
        Run run(folder);
        int const port = Tarvik::Test::OvixListeningPort(run.program, StartDeadline);
        ASSERT_GT(port, 0) << run.program.All().substr(0, 4000);
        ScriptClient client(port, "A");
        ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
        Operator op(client, run.program);
        ASSERT_TRUE(op.Enable()) << "the hardware did not become ready";

        {
            SCOPED_TRACE("a mode sent together with a reference-all, and a run that fails before its program");
            ASSERT_EQ(client.Command("CMD LoadProgram P0.xml"), "CMDACK");
            ASSERT_EQ(client.Command("CMD ProgramReplayMode 0"), "CMDACK");
            int const mode = client.Post("CMD ProgramReplayMode 1");
            int const referenceAll = client.Post("CMD ReferenceAllJoints");
            op.FailWhileWaitingForTheRobot({mode, referenceAll});
            EXPECT_EQ(op.MainReplayMode(), std::optional<int>(1)) << "the acknowledged mode was lost";
            EXPECT_EQ(op.ProgramInfo(), "P0.xml P0.xml 1 -1");
        }
        {
            SCOPED_TRACE("a save while the referencing program runs");
            ASSERT_TRUE(op.Enable());
            ASSERT_TRUE(op.ReferenceSixthJoint());
            ASSERT_TRUE(op.AwaitReferenced());
            ASSERT_EQ(client.Command("CMD LoadProgram Mine.xml"), "CMDACK");
            ASSERT_EQ(client.Command("CMD ProgramReplayMode 1"), "CMDACK");
            std::size_t writes = 0;
            op.RunReferencingProgram([&] {
                EXPECT_EQ(client.Command("CMD SaveConfig"), "CMDACK");
                StoredProgram const stored = ReadStoredProgram(project);
                EXPECT_EQ(stored.file, "Mine.xml");
                EXPECT_EQ(stored.repeat, "true");
                writes = op.CountOutput("ProjectManager: Project file ");
            });
            ASSERT_TRUE(op.AwaitMainProgram("Mine.xml")) << "Mine.xml did not come back";
            // The hand-back asked for a write of its own.
            EXPECT_EQ(client.Command("CMD SaveConfig"), "CMDACK");
            EXPECT_GT(op.CountOutput("ProjectManager: Project file "), writes) << "nothing was left to save";
            StoredProgram const stored = ReadStoredProgram(project);
            EXPECT_EQ(stored.file, "Mine.xml");
            EXPECT_EQ(stored.repeat, "true");
        }
        EXPECT_FALSE(client.Closed()) << "the server closed the connection";
        client.Close();
        // A power loss.
        run.program.Signal(SIGKILL);
        EXPECT_EQ(run.program.WaitForExit(ExitDeadline), 128 + SIGKILL);
    }

    Run run(folder);
    int const port = Tarvik::Test::OvixListeningPort(run.program, StartDeadline);
    ASSERT_GT(port, 0) << run.program.All().substr(0, 4000);
    ScriptClient client(port, "B");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
    Operator op(client, run.program);
    {
        SCOPED_TRACE("after the restart");
        EXPECT_TRUE(op.AwaitMainProgram("Mine.xml"));
        EXPECT_EQ(op.MainReplayMode(), std::optional<int>(1));
    }
    {
        SCOPED_TRACE("ten modes, each saved right after its acknowledgement");
        int wrong = 0;
        for (int i = 0; i < 10; ++i) {
            int const mode = i % 2 == 0 ? 0 : 1;
            ASSERT_EQ(client.Command("CMD ProgramReplayMode " + std::to_string(mode)), "CMDACK");
            ASSERT_EQ(client.Command("CMD SaveConfig"), "CMDACK");
            if (ReadStoredProgram(project).repeat != (mode == 1 ? "true" : "false")) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "saves that stored the mode before the acknowledged one";
    }
    EXPECT_FALSE(client.Closed()) << "the server closed the connection";
    client.Close();
    run.program.Type("exit");
    EXPECT_EQ(run.program.WaitForExit(ExitDeadline), 0);
}

} // namespace
