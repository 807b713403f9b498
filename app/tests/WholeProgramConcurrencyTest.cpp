// The whole Tarvik program under a scripted run of PC clients on loopback:
// five Ovix clients connect and leave (one drops its connection in the
// middle of a frame) while the active one enables, references a joint and
// then all joints, reads and writes the configuration, jogs, changes the
// override, uploads and downloads a file, loads, starts, pauses, resumes and
// stops programs, reads and writes variables, fires a PLC trigger and (in
// simulation, where a client may set the inputs) enables and resets through
// the PLC interface. The console's "exit" ends the first run; the second run
// ends by SIGTERM; the third runs the same script with the robot on the CAN
// axis-module protocol against simulated modules on the in-memory bus (the
// TarvikMemoryCan program). A fourth run starts the platform project with a
// simulated contour sensor and ends at the console's exit. A fifth starts the
// platform project (the simulated arm on the simulated platform, with its
// simulated camera) with three clients that connect the moment the Ovix port
// opens, still during the start-up: the active one jogs, runs a path program,
// writes a Cartesian variable, triggers the camera, loads and starts the
// mission, has the platform's navigation read the project's platform line and
// the platform file again and changes the tool (its file read again) while
// the two others read status, positions, variables and listings throughout.
//
// With TARVIK_WHOLE_PROGRAM_OUTPUT=<folder> in the environment, each run's
// standard output and error are kept there as <test>.stdout and <test>.stderr
// (the full ThreadSanitizer reports are in the latter).
//
// A run passes when the program ends with exit code 0 and, when it is built
// with ThreadSanitizer (as this test is), its standard error holds no
// ThreadSanitizer report: the program runs with halt_on_error=0, so every
// report of the run is counted. The program logs its longest control cycle at
// shutdown; every run reports it, and it must stay below the cycle time
// except under ThreadSanitizer, which slows everything by a factor of 5 to
// 15 (an AddressSanitizer build is checked).

#include "app/tests/MemoryCanRobot.h"
#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "foundation/Base64.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tarvik::Test::CanRobotIni;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::OvixTestClient;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::ServerFrame;
using Tarvik::Test::Script::AwaitReady;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::Match;
using Tarvik::Test::Script::ReplyDeadline;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

constexpr char const* RaceReport = "WARNING: ThreadSanitizer";

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;

std::size_t Count(std::string const& text, std::string const& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

// Runs a client's part of the script on a thread of its own; a failure to
// connect or an exception becomes a test failure instead of ending the test.
class ClientThread {
public:
    ClientThread(std::string name, std::function<void()> body)
        : m_Thread([name = std::move(name), body = std::move(body)] {
              try {
                  body();
              } catch (std::exception const& e) {
                  ADD_FAILURE() << name << ": " << e.what();
              }
          }) {}
    ~ClientThread() { Join(); }
    ClientThread(ClientThread const&) = delete;
    ClientThread& operator=(ClientThread const&) = delete;

    void Join() {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    std::thread m_Thread;
};

// The small program that the PLC trigger starts, for the robot type of the
// run: uploaded by the script, two joint moves into the work area and back up.
std::vector<std::string> TriggerProgram(std::string const& robotType) {
    return {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<Program>)",
        R"(  <Header Software="T614-15-001" RobotName="Grendle" RobotType=")" + robotType +
            R"(" GripperType="" VelocitySetting="0"/>)",
        R"(  <Joint Nr="1" Source="numerical" a1="10" a2="-10" a3="40" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="80" acc="80" smooth="0" AbortCondition="false"/>)",
        R"(  <Joint Nr="2" Source="numerical" a1="0" a2="0" a3="30" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="80" acc="80" smooth="0" AbortCondition="false"/>)",
        R"(</Program>)",
    };
}

// The global signal of the project's PLC trigger, and the digital input of
// the PLC interface's enable input (simulated inputs: simulation only).
constexpr int TriggerSignal = 5;
constexpr int PlcEnableInput = 6;

enum class Bus { Simulation, MemoryCan };
enum class Ending { ConsoleExit, Sigterm };

std::string Replace(std::string text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    if (at == std::string::npos) {
        throw std::runtime_error("'" + from + "' not found");
    }
    return text.replace(at, from.size(), to);
}

// The program's last 200 log lines without the repeated status and download
// lines: what a failed run shows of the program.
void PrintProgramLog(std::string const& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Finished download of") == std::string::npos && line.find("\tPos: ") == std::string::npos) {
            lines.push_back(line);
        }
    }
    std::size_t const first = lines.size() > 200 ? lines.size() - 200 : 0;
    std::printf("The program's last log lines:\n");
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::printf("%s\n", lines[i].c_str());
    }
}

// Kept beside a running program: when the test fails, the program's last log
// lines and the end of its standard error are shown; with
// TARVIK_WHOLE_PROGRAM_OUTPUT set, its whole output goes to that folder
// under the test's name.
struct KeptOutput {
    Program& program;
    ~KeptOutput() {
        if (::testing::Test::HasFailure()) {
            PrintProgramLog(program.Out());
            std::string const err = program.Err();
            std::printf("The end of its standard error:\n%s\n",
                        err.substr(err.size() > 3000 ? err.size() - 3000 : 0).c_str());
        }
        if (char const* const folder = std::getenv("TARVIK_WHOLE_PROGRAM_OUTPUT")) {
            std::string const name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            fs::create_directories(folder);
            std::ofstream(fs::path(folder) / (name + ".stdout")) << program.Out();
            std::ofstream(fs::path(folder) / (name + ".stderr")) << program.Err();
        }
    }
};

class WholeProgramConcurrency : public ::testing::Test {
protected:
    // A copy of the sample data with a PLC trigger on the global signal
    // TriggerSignal that starts Trigger.xml, the PLC interface active with
    // its enable input on PlcEnableInput and no delays in the reference-all
    // sequence. On the CAN bus the robot is the
    // arm of CanRobotIni and the program does not run in simulation.
    void PrepareFolder(Bus bus) {
        Tarvik::Test::CopySampleData(folder);
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::string text = ReadText(project);
        text = Replace(text, R"(<PLCInterface Active="False")", R"(<PLCInterface Active="True")");
        text = Replace(text, R"(EnableNumber="-1")", "EnableNumber=\"" + std::to_string(PlcEnableInput) + "\"");
        // The reference-all sequence goes from joint to joint without a pause.
        text = std::regex_replace(text, std::regex(R"(RefDelay([0-9])="5")"), R"(RefDelay$1="0")");
        text = Replace(text, "</ProjectFile>",
                       "    <PLCTrigger Active=\"True\" GSig=\"" + std::to_string(TriggerSignal) +
                           "\" Type=\"Program\" Name=\"Trigger.xml\"/>\n</ProjectFile>");
        if (bus == Bus::MemoryCan) {
            // The robot type changes, and a program names the type it is for.
            text = Replace(text, R"(Type="Sim6Axis")", R"(Type="Bvk6Axis")");
            fs::path const demo = folder / "Data" / "Programs" / "Demo.xml";
            std::string const program = Replace(ReadText(demo), R"(RobotType="Sim6Axis")", R"(RobotType="Bvk6Axis")");
            std::ofstream(demo, std::ios::trunc) << program;
            fs::create_directories(folder / "Data" / "Robots" / "Bvk6Axis");
            std::ofstream(folder / "Data" / "Robots" / "Bvk6Axis" / "Bvk6Axis.xml") << CanRobotIni;
            std::string startup = ReadText(folder / "StartUp.xml");
            startup = Replace(startup, R"(<Simulation Enabled="true")", R"(<Simulation Enabled="false")");
            std::ofstream(folder / "StartUp.xml", std::ios::trunc) << startup;
        }
        std::ofstream(project, std::ios::trunc) << text;
    }

    // The environment of the program: a ThreadSanitizer build reports every
    // race and goes on (the test's own options would halt at the first).
    static std::vector<Program::Variable> Environment() {
        char const* const own = std::getenv("TSAN_OPTIONS");
        std::string options = own != nullptr ? own : "";
        // exitcode=0: the exit status is the program's own, the reports are
        // counted; history_size=7: both stacks of every report are restored.
        options += std::string(options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0:history_size=7";
        return {{"TSAN_OPTIONS", options}};
    }

    // The port the program's Ovix listener took: "OvixServerManager: port N, max M clients".
    static int ListeningPort(Program& program) { return Tarvik::Test::OvixListeningPort(program, StartDeadline); }

    void RunScript(int port, Bus bus);
    void CheckEnd(Program& program, Ending ending);
    void Run(Bus bus, Ending ending);
    void PreparePlatformFolder();

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

// Waits until the referencing information ("INFO ReferencingInfo <overall>
// Joints <A1> ...") shows A1 referenced, or with `all` the whole robot.
bool AwaitReferenced(ScriptClient& client, bool all) {
    for (auto const end = Clock::now() + ReplyDeadline; Clock::now() < end && !client.Closed();) {
        std::istringstream words(client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo "));
        std::string word;
        int overall = 0;
        int first = 0;
        words >> word >> word >> overall >> word >> first;
        if (((all ? overall : first) & 1) != 0) {
            return true;
        }
        client.Idle(100ms);
    }
    return false;
}

// A download in Base64 chunks: the bytes received, or "<no download>".
std::string Download(ScriptClient& client, std::string const& name) {
    std::size_t const mark = client.Frames().size();
    client.Query("CMD DownloadFile 1 " + name, "CMD DownloadFileInit ");
    auto const finished =
        client.AwaitFrom(mark, [](std::string const& t) { return StartsWith(t, "CMD DownloadFileFinished "); });
    if (!finished) {
        return "<no download>";
    }
    std::string bytes;
    for (std::size_t i = mark; i < client.Frames().size(); ++i) {
        std::string const& text = client.Frames()[i].text;
        if (StartsWith(text, "CMD DownloadFileChunk ")) {
            std::string const rest = text.substr(std::strlen("CMD DownloadFileChunk "));
            std::size_t const blank = rest.find(' ');
            std::vector<uint8_t> const chunk =
                Tarvik::Base64::Decode(blank == std::string::npos ? "" : rest.substr(blank + 1));
            bytes.append(chunk.begin(), chunk.end());
        }
        if (StartsWith(text, "CMD DownloadFileFinished ")) {
            break;
        }
    }
    return bytes;
}

// A passive client: reads the configuration, the variables, the referencing
// and program information, is refused a write and downloads the sample
// program, `rounds` times or until `stop` is set; then it leaves.
void PassiveVisit(int port, std::string const& name, std::string const& demo, int rounds,
                  std::atomic<bool> const* stop) {
    ScriptClient client(port, name);
    auto const role = client.AwaitRole();
    ASSERT_TRUE(role.has_value()) << name << ": no snapshot";
    EXPECT_FALSE(*role) << name << " is not passive";
    for (int round = 0; round < rounds && (stop == nullptr || !stop->load()) && !client.Closed(); ++round) {
        SCOPED_TRACE(name + " round " + std::to_string(round));
        EXPECT_TRUE(StartsWith(client.Query("CONFIG GetAxes", "CONFIG Axes"), "CONFIG Axes"));
        EXPECT_TRUE(
            StartsWith(client.Query("CONFIG GetKinematicLimits", "CONFIG KinematicLimits"), "CONFIG KinematicLimits"));
        EXPECT_TRUE(StartsWith(client.Query("VAR GetNrVariableList", "VARLIST NR"), "VARLIST NR"));
        EXPECT_TRUE(StartsWith(client.Query("VAR GetPosVariableList", "VARLIST POS"), "VARLIST POS"));
        EXPECT_TRUE(
            StartsWith(client.Query("CMD GetReferencingInfo", "INFO ReferencingInfo "), "INFO ReferencingInfo "));
        EXPECT_TRUE(StartsWith(client.Query("CMD GetProgramInfo", "INFO ProgramInfo "), "INFO ProgramInfo "));
        EXPECT_EQ(client.Command("CMD Override 10"), "CMDERROR client is passive");
        EXPECT_EQ(Download(client, "Programs/Demo.xml"), demo);
        client.Idle(1s);
    }
    EXPECT_FALSE(client.Closed()) << name << ": the server closed the connection";
    client.Close();
}

void WholeProgramConcurrency::RunScript(int port, Bus bus) {
    bool const simulation = bus == Bus::Simulation;
    std::string const demo = ReadText(folder / "Data" / "Programs" / "Demo.xml");
    std::vector<std::string> const trigger = TriggerProgram(simulation ? "Sim6Axis" : "Bvk6Axis");
    ScriptClient active(port, "A");
    auto const role = active.AwaitRole();
    ASSERT_TRUE(role.has_value()) << "no snapshot for the first client";
    ASSERT_TRUE(*role) << "the first client is not active";

    // B stays connected through the whole script, reading; however the
    // script ends, B is told to leave before it is joined.
    std::atomic<bool> stopB{false};
    ClientThread b("B", [port, &demo, &stopB] { PassiveVisit(port, "B", demo, 1000, &stopB); });
    struct Leave {
        std::atomic<bool>& flag;
        ~Leave() { flag = true; }
    } const leaveB{stopB};

    // Enable (a reset on enabled motors) and wait for the ready hardware;
    // an enable that comes before the main loop has connected the bus is
    // repeated.
    bool const ready = EnableUntilReady(active);
    ASSERT_FALSE(active.Closed()) << "the server closed the active client's connection";
    EXPECT_TRUE(ready) << "the hardware did not become ready";

    // Reference the first joint, then all joints in the control cycle's
    // sequence, each time until the referencing information shows it.
    EXPECT_EQ(active.Command("CMD ReferenceSingleJoint A0"), "CMDACK");
    EXPECT_TRUE(AwaitReferenced(active, false)) << "A1 did not become referenced";
    EXPECT_EQ(active.Command("CMD ReferenceAllJoints"), "CMDACK");
    EXPECT_TRUE(AwaitReferenced(active, true)) << "the robot did not become referenced";

    // Configuration: each setter writes back the values its getter read, and
    // the getter reads them again.
    for (std::string const name : {"DOutDefaults", "Brake", "VBox", "PLCInterface"}) {
        SCOPED_TRACE(name);
        std::string const reply = active.Query("CONFIG Get" + name, "CONFIG " + name + " ");
        ASSERT_TRUE(StartsWith(reply, "CONFIG " + name + " ")) << reply;
        std::string const values = reply.substr(std::strlen("CONFIG ") + name.size() + 1);
        active.Post("CONFIG Set" + name + " " + values);
        EXPECT_EQ(active.Query("CONFIG Get" + name, "CONFIG " + name + " "), reply);
    }
    EXPECT_TRUE(StartsWith(active.Query("CONFIG GetPLCTriggers", "CONFIG PLCTrigger"), "CONFIG PLCTrigger"));
    EXPECT_TRUE(StartsWith(active.Query("CONFIG GetPathGeneration", "CONFIG PathGeneration"), "CONFIG PathGeneration"));

    // Jog A1 forth and back while C connects, reads and leaves.
    std::optional<std::array<double, 6>> const beforeJog = active.LatestSetPoints();
    ASSERT_TRUE(beforeJog.has_value()) << "no STATUS frame";
    {
        ClientThread c("C", [port, &demo] { PassiveVisit(port, "C", demo, 2, nullptr); });
        std::size_t const mark = active.Frames().size();
        active.Jog({100, 0, 0, 0, 0, 0, 0, 0, 0});
        active.Idle(1500ms);
        std::optional<std::array<double, 6>> const afterJog = active.LatestSetPoints(mark);
        ASSERT_TRUE(afterJog.has_value());
        EXPECT_GT((*afterJog)[0] - (*beforeJog)[0], 0.1) << "the jog did not move A1";
        active.Jog({-100, 0, 0, 0, 0, 0, 0, 0, 0});
        active.Idle(1500ms);
        active.Jog({});
        active.Idle(300ms);
    }
    EXPECT_EQ(active.Command("CMD MotionTypeCartBase"), "CMDACK");
    active.Jog({0, 0, 50, 0, 0, 0, 0, 0, 0});
    active.Idle(500ms);
    active.Jog({0, 0, -50, 0, 0, 0, 0, 0, 0});
    active.Idle(500ms);
    active.Jog({});
    EXPECT_EQ(active.Command("CMD MotionTypeJoint"), "CMDACK");

    EXPECT_EQ(active.Command("CMD Override 80"), "CMDACK");

    // Upload the trigger's program line by line, then download it again.
    std::string uploaded;
    for (std::string const& line : trigger) {
        uploaded += line + "\n";
    }
    EXPECT_EQ(active.Command("CMD UploadFileInit Programs/Trigger.xml " + std::to_string(trigger.size()) + " 0"),
              "CMDACK");
    for (std::string const& line : trigger) {
        EXPECT_EQ(active.Command("CMD UploadFileLine " + line), "CMDACK");
    }
    EXPECT_EQ(active.Command("CMD UploadFileFinish"), "CMDACK");
    EXPECT_EQ(ReadText(folder / "Data" / "Programs" / "Trigger.xml"), uploaded);
    EXPECT_EQ(Download(active, "Programs/Trigger.xml"), uploaded);

    // The sample program: load, start, pause, resume, stop, while D
    // connects, reads and leaves and E drops its connection mid-frame.
    EXPECT_EQ(active.Command("CMD LoadProgram Demo.xml"), "CMDACK");
    {
        std::size_t const mark = active.Frames().size();
        EXPECT_EQ(active.Command("CMD StartProgram"), "CMDACK");
        EXPECT_TRUE(active.AwaitFrom(mark, [](std::string const& t) {
            return StartsWith(t, "EXECACK ") && t.find("Demo.xml") != std::string::npos;
        })) << "Demo.xml did not start";
    }
    {
        ClientThread d("D", [port, &demo] { PassiveVisit(port, "D", demo, 2, nullptr); });
        EXPECT_TRUE(StartsWith(active.Query("VAR GetSystemVariable 0", "VARINFO ValueSystemVariable 0 "),
                               "VARINFO ValueSystemVariable 0 "));
        active.Idle(1500ms);
        EXPECT_EQ(active.Command("CMD PauseProgram"), "CMDACK");
        active.Idle(500ms);
        EXPECT_EQ(active.Command("CMD StartProgram"), "CMDACK"); // resumes the paused program
        active.Idle(1500ms);
        d.Join();
        ClientThread e("E", [port] {
            ScriptClient client(port, "E");
            EXPECT_TRUE(client.AwaitRole().has_value()) << "E: no snapshot";
            client.SendRaw("OVIXSTART 7 CMD GetRefer");
            client.Close();
        });
        e.Join();
        active.Idle(500ms);
        EXPECT_EQ(active.Command("CMD StopProgram"), "CMDACK");
    }
    // A reset leaves the motors off; once the status shows it, enable them
    // again (a ready status before that would still be the one of before the
    // reset).
    EXPECT_EQ(active.Command("CMD Reset"), "CMDACK");
    EXPECT_TRUE(active.AwaitFrom(active.Frames().size(), [](std::string const& t) {
        return StartsWith(t, "STATUS ") && t.find(" ERROR ") != std::string::npos &&
               t.find(" ERROR NoError ") == std::string::npos;
    })) << "the reset did not switch the motors off";
    active.Idle(200ms);
    EXPECT_EQ(active.Command("CMD Enable"), "CMDACK");
    EXPECT_TRUE(AwaitReady(active)) << "the hardware did not become ready after the reset";

    // A persistent number variable: created, renamed, written and read.
    EXPECT_EQ(active.Command("CMD CreateNewVariable Number"), "CMDACK");
    EXPECT_EQ(active.Command("CMD ChangeVariableName unnamedVariable harnesscount"), "CMDACK");
    EXPECT_EQ(active.Command("VAR SetVariableSingle harnesscount 12.5"), "CMDACK");
    EXPECT_EQ(active.Query("VAR GetNrVariable harnesscount", "VARINFO ValueNrVariable harnesscount"),
              "VARINFO ValueNrVariable harnesscount 12.5");
    EXPECT_TRUE(StartsWith(active.Query("VAR GetNrVariableList", "VARLIST NR"), "VARLIST NR"));

    // The PLC trigger: the rising signal starts Trigger.xml, which runs to its end.
    {
        std::size_t const mark = active.Frames().size();
        EXPECT_EQ(active.Command("CMD GSIG " + std::to_string(TriggerSignal) + " true"), "CMDACK");
        EXPECT_TRUE(active.AwaitFrom(mark, [](std::string const& t) {
            return StartsWith(t, "EXECEND ") && t.find("Trigger.xml") != std::string::npos;
        })) << "the PLC trigger did not run Trigger.xml to its end";
        EXPECT_EQ(active.Command("CMD GSIG " + std::to_string(TriggerSignal) + " false"), "CMDACK");
    }

    // The PLC interface's enable input enables the disabled robot, then
    // resets the enabled one (which leaves it disabled); the inputs can be
    // set by a client only in simulation.
    std::string const input = std::to_string(PlcEnableInput);
    if (simulation) {
        EXPECT_EQ(active.Command("CMD Disable"), "CMDACK");
        active.Idle(300ms);
        auto const pulse = [&] {
            EXPECT_EQ(active.Command("CMD DIN " + input + " true"), "CMDACK");
            active.Idle(300ms);
            EXPECT_EQ(active.Command("CMD DIN " + input + " false"), "CMDACK");
        };
        pulse();
        EXPECT_TRUE(AwaitReady(active)) << "the PLC enable input did not enable the robot";
        pulse();
    } else {
        EXPECT_EQ(active.Command("CMD DIN " + input + " true"), "CMDERROR only allowed in simulation mode");
    }
    active.Idle(300ms);

    EXPECT_FALSE(active.Closed()) << "the server closed the active client's connection";
    stopB = true;
    b.Join();
    active.Close();
}

void WholeProgramConcurrency::CheckEnd(Program& program, Ending ending) {
    if (ending == Ending::ConsoleExit) {
        program.Type("exit");
    } else {
        program.Signal(SIGTERM);
    }
    EXPECT_EQ(program.WaitForExit(ExitDeadline), 0) << program.Out().substr(0, 4000);
    std::string const out = program.Out();
    std::string const err = program.Err();
    EXPECT_NE(out.find("Shutdown complete"), std::string::npos);
    if (ending == Ending::Sigterm) {
        EXPECT_NE(out.find("SIGTERM received."), std::string::npos);
    }

    // The races, counted and shown by their summaries.
    std::size_t const races = Count(err, RaceReport);
    std::string summaries;
    for (std::size_t at = err.find("SUMMARY: ThreadSanitizer"); at != std::string::npos;
         at = err.find("SUMMARY: ThreadSanitizer", at + 1)) {
        summaries += err.substr(at, err.find('\n', at) - at) + "\n";
    }
    EXPECT_EQ(races, 0u) << races << " ThreadSanitizer reports on standard error:\n" << summaries;

    // The longest cycle: "RobotMaster: longest cycle 1.234 ms of 10 ms".
    std::smatch match;
    static std::regex const line("RobotMaster: longest cycle ([0-9.]+) ms of ([0-9]+) ms");
    ASSERT_TRUE(std::regex_search(out, match, line)) << "the longest cycle was not logged";
    double const longest = std::stod(match[1].str());
    int const cycleTime = std::stoi(match[2].str());
    // How long a tick takes depends on the machine and its load (a loaded
    // CI machine, an instrumented build): the check runs where it is asked
    // for (TARVIK_CHECK_LONGEST_CYCLE=1, a quiet machine and a build without
    // ThreadSanitizer); otherwise the time is reported only.
    bool const check = !ThreadSanitizerBuild && std::getenv("TARVIK_CHECK_LONGEST_CYCLE") != nullptr &&
                       std::string(std::getenv("TARVIK_CHECK_LONGEST_CYCLE")) == "1";
    std::printf("[ LONGEST  ] %.3f ms of a %d ms cycle%s\n", longest, cycleTime,
                check ? "" : " (reported, not checked)");
    RecordProperty("longest_cycle_ms", std::to_string(longest));
    if (check) {
        EXPECT_LT(longest, static_cast<double>(cycleTime)) << "a control cycle outlasted the cycle time";
    }
}

void WholeProgramConcurrency::Run(Bus bus, Ending ending) {
    PrepareFolder(bus);
    std::vector<std::string> arguments{"--port", "0"};
    std::string executable = TARVIK_PROGRAM_PATH;
    if (bus == Bus::Simulation) {
        arguments.insert(arguments.begin(), "-s");
    } else {
        executable = TARVIK_MEMORY_CAN_PROGRAM_PATH;
    }
    Program program(folder, arguments, executable, Environment());
    // Whatever ends the run, its output is kept when asked and shown on failure.
    KeptOutput const keep{program};
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...", StartDeadline)) << program.All().substr(0, 4000);
    RunScript(port, bus);
    ASSERT_TRUE(program.Running()) << "the program ended during the script";
    CheckEnd(program, ending);
}

// A copy of the sample data whose platform has a simulated contour sensor
// in the sample hall (unless the sample platform has one already).
void WholeProgramConcurrency::PreparePlatformFolder() {
    Tarvik::Test::CopySampleData(folder);
    fs::path const platform = folder / "Data" / "MobilePlatforms" / "SimPlatform" / "SimPlatform.xml";
    std::string text = ReadText(platform);
    if (text.find("<Contour") == std::string::npos) {
        text = Replace(text, "</MobilePlatform>",
                       "    <Interface>\n        <Contour Name=\"SimContour\" Type=\"contour\" Simulated=\"true\" "
                       "MapName=\"SimHall\"/>\n    </Interface>\n</MobilePlatform>");
        std::ofstream(platform, std::ios::trunc) << text;
    }
}

// The platform project: its sensor loop and the contour simulation run
// beside the cycle while a client watches; at the console's exit every
// thread the sensors started is joined (ThreadSanitizer reports a thread
// that ended unjoined as a leak at the exit).
TEST_F(WholeProgramConcurrency, ThePlatformProjectWithASimulatedContourJoinsItsThreadsAtExit) {
    PreparePlatformFolder();
    Program program(folder, {"-s", "-p", "Platform.prj", "--port", "0"}, TARVIK_PROGRAM_PATH, Environment());
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...", StartDeadline)) << program.All().substr(0, 4000);
    EXPECT_NE(program.Out().find("adding Contour functionality"), std::string::npos);
    {
        ScriptClient client(port, "A");
        ASSERT_TRUE(client.AwaitRole().has_value()) << "no snapshot";
        client.Idle(2s); // the simulation casts its scans, the cycle takes them over
        EXPECT_FALSE(client.Closed());
        client.Close();
    }
    ASSERT_TRUE(program.Running()) << "the program ended during the run";
    CheckEnd(program, Ending::ConsoleExit);
    std::string const err = program.Err();
    EXPECT_EQ(Count(err, "ThreadSanitizer: thread leak"), 0u) << err.substr(0, 6000);
    if (char const* const kept = std::getenv("TARVIK_WHOLE_PROGRAM_OUTPUT")) {
        fs::create_directories(kept);
        std::ofstream(fs::path(kept) / "PlatformProject.stdout") << program.Out();
        std::ofstream(fs::path(kept) / "PlatformProject.stderr") << err;
    }
}

// The path program of the platform run, for the arm of the platform project:
// into the work area, the contours of the sample plate (PathDemo/plate.dxf)
// at a brisk speed, and up again.
constexpr char const* PlatformPathProgram = R"(<?xml version="1.0" encoding="UTF-8"?>
<Program>
  <Header Software="T614-15-001" RobotName="Rover" RobotType="Sim6Axis" GripperType="" VelocitySetting="0"/>
  <Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="100" acc="100" smooth="0" AbortCondition="false"/>
  <Linear Nr="2" Source="numerical" x="420" y="-20" z="320" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="250" acc="100" smooth="0" AbortCondition="false"/>
  <Path Nr="3" Descr="plate" File="PathDemo/plate.dxf" VelMMS="150" PathVelocity="100" Acceleration="100" Smoothing="0.5" DeltaZ="20" Channel="DOut3" OffsetX="420" OffsetY="-20" OffsetZ="300" StartDist="0" EndDist="0"/>
  <Linear Nr="4" Source="numerical" x="400" y="0" z="350" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="250" acc="100" smooth="0" AbortCondition="false"/>
</Program>
)";

// The Cartesian variable of the platform run and the pose written to it.
constexpr char const* PickVariable = "wholepick";
constexpr std::array<double, 6> PickPose{410, 15, 330, 180, 0, 180};

// x y z a b c of "VARINFO ValuePosVariable <name> x y z a b c <joints>", or
// none for another frame.
std::optional<std::array<double, 6>> PosVariablePose(std::string const& frame, std::string const& name) {
    std::string const prefix = "VARINFO ValuePosVariable " + name + " ";
    if (!StartsWith(frame, prefix)) {
        return std::nullopt;
    }
    std::istringstream values(frame.substr(prefix.size()));
    std::array<double, 6> pose{};
    for (double& value : pose) {
        values >> value;
    }
    return values ? std::optional(pose) : std::nullopt;
}

bool SamePose(std::array<double, 6> const& a, std::array<double, 6> const& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        // An angle of 180 may read back as -180.
        double const d = std::fabs(a[i] - b[i]);
        if (d > 0.01 && !(i >= 3 && std::fabs(d - 360.0) < 0.01)) {
            return false;
        }
    }
    return true;
}

// What a reader of the platform run saw.
struct ReaderSeen {
    std::size_t rounds{0};
    bool setPointsMoved{false};
    bool pickRead{false};
};

// A passive client of the platform run: reads the program, variable, tool,
// camera, platform, sensor, navigation and referencing information and the
// program listing over and over until `stop` is set. Once `written` is set,
// every read of the Cartesian variable must show the written pose.
ReaderSeen PlatformReader(ScriptClient& client, std::atomic<bool> const& stop, std::atomic<bool> const& written) {
    ReaderSeen seen;
    auto const role = client.AwaitRole();
    EXPECT_TRUE(role.has_value()) << client.Name() << ": no snapshot";
    EXPECT_FALSE(role.value_or(true)) << client.Name() << " is not passive";
    std::optional<std::array<double, 6>> first;
    struct Read {
        char const* body;
        char const* answer;
    };
    static Read const Reads[] = {
        {"CMD GetProgramInfo", "INFO ProgramInfo "},
        {"VAR GetNrVariableList", "VARLIST NR"},
        {"VAR GetPosVariableList", "VARLIST POS"},
        {"CONFIG GetAxes", "CONFIG Axes"},
        {"CONFIG GetTool", "CONFIG Tool "},
        {"CONFIG GetCameras", "CONFIG Camera "},
        {"PLTF RequestInfo", "PLTF Info"},
        {"SENSOR ListSensors", "INFO SensorList "},
        {"NAVIGATION qSLAMState", "INFO SLAMState "},
        {"CMD GetReferencingInfo", "INFO ReferencingInfo "},
        {"CMD ListFiles Programs", "INFO FileList Programs "},
    };
    while (!stop && !client.Closed()) {
        SCOPED_TRACE(client.Name() + " round " + std::to_string(seen.rounds));
        for (Read const& read : Reads) {
            EXPECT_TRUE(StartsWith(client.Query(read.body, read.answer), read.answer)) << read.body;
        }
        EXPECT_EQ(client.Command("CMD Override 10"), "CMDERROR client is passive");
        // The written flag is read before the query: a write it shows is done.
        bool const after = written;
        std::string const pick = client.Query(std::string("VAR GetPosVariable ") + PickVariable,
                                              std::string("VARINFO ValuePosVariable ") + PickVariable + " ");
        if (after) {
            auto const pose = PosVariablePose(pick, PickVariable);
            EXPECT_TRUE(pose.has_value() && SamePose(*pose, PickPose)) << pick;
            seen.pickRead = seen.pickRead || pose.has_value();
        }
        auto const setPoints = client.LatestSetPoints();
        if (setPoints && !first) {
            first = setPoints;
        } else if (setPoints && first && std::fabs((*setPoints)[0] - (*first)[0]) > 0.1) {
            seen.setPointsMoved = true;
        }
        ++seen.rounds;
        client.Idle(100ms);
    }
    EXPECT_FALSE(client.Closed()) << client.Name() << ": the server closed the connection";
    return seen;
}

// The platform project with three clients from the start-up on: the active
// one jogs A1, runs a path program to its end, writes a Cartesian variable
// and triggers the simulated camera while it runs, loads and starts the
// mission, has the navigation read the project's platform line and the
// platform file again (switching SLAM off and on) and reads a tool file
// again, while two passive clients read throughout; then the console's exit.
TEST_F(WholeProgramConcurrency, ThreeClientsFromTheStartUpOnThePlatformProject) {
    Tarvik::Test::CopySampleData(folder);
    fs::path const project = folder / "Data" / "Projects" / "Platform.prj";
    // The reference-all sequence goes from joint to joint without a pause.
    std::string const text =
        std::regex_replace(ReadText(project), std::regex(R"(RefDelay([0-9])="5")"), R"(RefDelay$1="0")");
    std::ofstream(project, std::ios::trunc) << text;
    std::ofstream(folder / "Data" / "Programs" / "PlatformPath.xml") << PlatformPathProgram;

    Program program(folder, {"-s", "-p", "Platform.prj", "--port", "0"}, TARVIK_PROGRAM_PATH, Environment());
    KeptOutput const keep{program};
    int const port = ListeningPort(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);

    // The three connect at once, A first, so that A takes the active role.
    ScriptClient active(port, "A");
    std::atomic<bool> stop{false};
    std::atomic<bool> written{false};
    ReaderSeen seenB;
    ReaderSeen seenC;
    {
        ScriptClient readerB(port, "B");
        ScriptClient readerC(port, "C");
        ClientThread b("B", [&] { seenB = PlatformReader(readerB, stop, written); });
        ClientThread c("C", [&] { seenC = PlatformReader(readerC, stop, written); });
        struct Leave {
            std::atomic<bool>& flag;
            ~Leave() { flag = true; }
        } const leave{stop};

        auto const role = active.AwaitRole();
        ASSERT_TRUE(role.has_value()) << "no snapshot for the first client";
        ASSERT_TRUE(*role) << "the first client is not active";

        // Enable (repeated while the start-up has not connected the bus yet)
        // and reference the robot.
        ASSERT_TRUE(EnableUntilReady(active)) << "the hardware did not become ready";
        EXPECT_EQ(active.Command("CMD ReferenceAllJoints"), "CMDACK");
        ASSERT_TRUE(AwaitReferenced(active, true)) << "the robot did not become referenced";
        EXPECT_EQ(active.Command("CMD Override 100"), "CMDACK");

        // The platform project starts in the platform's motion mode: the arm's
        // joints are jogged in the joint mode.
        EXPECT_EQ(active.Command("CMD MotionTypeJoint"), "CMDACK");
        {
            std::optional<std::array<double, 6>> const before = active.LatestSetPoints();
            ASSERT_TRUE(before.has_value()) << "no STATUS frame";
            std::size_t const mark = active.Frames().size();
            active.Jog({100, 0, 0, 0, 0, 0, 0, 0, 0});
            active.Idle(1500ms);
            active.Jog({});
            active.Idle(300ms);
            std::optional<std::array<double, 6>> const after = active.LatestSetPoints(mark);
            ASSERT_TRUE(after.has_value());
            EXPECT_GT((*after)[0] - (*before)[0], 0.1) << "the jog did not move A1";
            for (std::size_t joint = 1; joint < 6; ++joint) {
                EXPECT_NEAR((*after)[joint], (*before)[joint], 0.01) << "the jog of A1 moved A" << joint + 1;
            }
        }

        // The path program; while it runs, the Cartesian variable is written
        // and the camera triggered.
        EXPECT_EQ(active.Command("CMD LoadProgram PlatformPath.xml"), "CMDACK");
        std::size_t const started = active.Frames().size();
        EXPECT_EQ(active.Command("CMD StartProgram"), "CMDACK");
        EXPECT_TRUE(active.AwaitFrom(started, [](std::string const& t) {
            return StartsWith(t, "EXECACK ") && t.find("PlatformPath.xml") != std::string::npos;
        })) << "PlatformPath.xml did not start";

        EXPECT_EQ(active.Command("CMD CreateNewVariable Position"), "CMDACK");
        EXPECT_EQ(active.Command(std::string("CMD ChangeVariableName unnamedVariable ") + PickVariable), "CMDACK");
        std::ostringstream write;
        write << "VAR SetVariablePosCart " << PickVariable;
        for (double value : PickPose) {
            write << ' ' << value;
        }
        write << " 0 0 0";
        EXPECT_EQ(active.Command(write.str()), "CMDACK");
        written = true;
        std::string const readBack = active.Query(std::string("VAR GetPosVariable ") + PickVariable,
                                                  std::string("VARINFO ValuePosVariable ") + PickVariable + " ");
        auto const pose = PosVariablePose(readBack, PickVariable);
        EXPECT_TRUE(pose.has_value() && SamePose(*pose, PickPose)) << readBack;

        std::size_t const triggered = active.Frames().size();
        EXPECT_EQ(active.Command("CMD TriggerCamera SimCam"), "CMDACK");
        auto const result = active.AwaitFrom(
            triggered, [](std::string const& t) { return StartsWith(t, "CAMINFO CameraResult Sim SimCam "); });
        ASSERT_TRUE(result.has_value()) << "the camera reported no result";
        EXPECT_TRUE(std::regex_match(result->text, std::regex("CAMINFO CameraResult Sim SimCam CONNECTED 400 0 100 "
                                                              "-?0 -?180 -?0 1")))
            << result->text;

        EXPECT_TRUE(active.AwaitFrom(started, [](std::string const& t) {
            return StartsWith(t, "EXECEND ") && t.find("PlatformPath.xml") != std::string::npos;
        })) << "PlatformPath.xml did not run to its end";

        // The mission: loaded, started and seen running.
        EXPECT_EQ(active.Command("CMD LoadMission Demo.xml"), "CMDACK");
        std::size_t const missionMark = active.Frames().size();
        EXPECT_EQ(active.Command("NAVIGATION StartMission"), "CMDACK");
        EXPECT_TRUE(active.AwaitFrom(missionMark, [](std::string const& t) {
            return StartsWith(t, "PLTFEXECACK ") && t.find("Demo.xml") != std::string::npos;
        })) << "the mission did not start";

        // While the mission drives, the navigation reads the project's
        // platform line and the platform file again, with SLAM switched on,
        // then off; then the tool file is read again, and the tool taken off.
        EXPECT_EQ(active.Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1");
        active.Idle(1s);
        EXPECT_EQ(active.Query("NAVIGATION RestartNavThread 0", "INFO SLAMState "), "INFO SLAMState 0");
        std::size_t const stopMark = active.Frames().size();
        active.Post("NAVIGATION StopMission");
        EXPECT_TRUE(active.AwaitFrom(stopMark, [](std::string const& t) {
            return StartsWith(t, "PLTFEXECEND ") && t.find("Demo.xml") != std::string::npos;
        })) << "the mission did not end";
        EXPECT_EQ(active.Query("CONFIG SetTool Grippers/Gripper.xml False", "CONFIG Tool "),
                  "CONFIG Tool Grippers/Gripper.xml false");
        active.Idle(300ms);
        EXPECT_EQ(active.Query("CONFIG SetTool none False", "CONFIG Tool "), "CONFIG Tool none false");
        active.Idle(300ms);
        EXPECT_FALSE(active.Closed()) << "the server closed the active client's connection";
    }
    EXPECT_GT(seenB.rounds, 2u);
    EXPECT_GT(seenC.rounds, 2u);
    EXPECT_TRUE(seenB.setPointsMoved && seenC.setPointsMoved) << "a reader saw no joint move";
    EXPECT_TRUE(seenB.pickRead || seenC.pickRead) << "no reader read the written variable";
    active.Close();
    ASSERT_TRUE(program.Running()) << "the program ended during the run";
    CheckEnd(program, Ending::ConsoleExit);
    // The navigation read the platform file's section at the start-up and
    // once more for the client; the tool file was read for the client.
    std::string const out = program.Out();
    EXPECT_EQ(Count(out, "NavigationMaster: found SLAM configuration."), 2u);
    EXPECT_NE(out.find("Tool: reading configuration file \"" + (folder / "Data" / "Tools" / "Grippers").string() +
                       "/Gripper.xml\""),
              std::string::npos);
}

TEST_F(WholeProgramConcurrency, ScriptedClientsOnTheSampleProjectThenConsoleExit) {
    Run(Bus::Simulation, Ending::ConsoleExit);
}

TEST_F(WholeProgramConcurrency, ScriptedClientsOnTheSampleProjectThenSigterm) { Run(Bus::Simulation, Ending::Sigterm); }

TEST_F(WholeProgramConcurrency, ScriptedClientsOnTheCanAxisModulesThenConsoleExit) {
    Run(Bus::MemoryCan, Ending::ConsoleExit);
}

} // namespace
