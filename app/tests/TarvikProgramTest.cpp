// Runs the built Tarvik program: the options that end it at once, and whole
// runs on a copy of the sample data in simulation, ended by the console's
// "exit" or by SIGTERM.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "foundation/Version.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tarvik::Test::Program;
using Tarvik::Test::FilesStartingWith;
using Tarvik::Test::ReadText;

class TarvikProgramTest : public ::testing::Test {
protected:
    // A working folder with the repository's sample data and start-up file.
    void CopySampleData() { Tarvik::Test::CopySampleData(folder); }

    fs::path ProjectFile() const { return folder / "Data" / "Projects" / "Grendle.prj"; }

    // The program on the sample data with the app interface's Python modules
    // beside the sample app, with the test's PATH (the app runs on the
    // installed interpreter, whatever python3 comes first there).
    std::unique_ptr<Program> StartWithTheSampleApp() {
        CopySampleData();
        for (char const* module : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
            fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / module, folder / "Data" / "Apps" / "Demo" / module);
        }
        return std::make_unique<Program>(folder, std::vector<std::string>{"-s", "--port", "0"}, TARVIK_PROGRAM_PATH);
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

std::string const Banner = "Brisendal - Tarvik";
std::string const VersionLine = std::string("Version ") + Tarvik::Version::GetVersionSemVer();

TEST_F(TarvikProgramTest, HelpPrintsTheOptionsAndEndsBeforeTheRobotIsBuilt) {
    Program program(folder, {"--help"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos) << out;
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Commandline parameters:"), std::string::npos);
    EXPECT_NE(
        out.find("  -w --write\t\t\tCreate a new StartUp.xml configuration from the given commandline parameters"),
        std::string::npos);
    EXPECT_EQ(out.find("Configured for 24V"), std::string::npos); // no robot master
    EXPECT_EQ(out.find("Binary path"), std::string::npos);
}

TEST_F(TarvikProgramTest, VersionPrintsTheVersionAndEnds) {
    Program program(folder, {"-v"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const out = program.Out();
    EXPECT_NE(out.find(VersionLine + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Commandline parameters:"), std::string::npos);
}

TEST_F(TarvikProgramTest, WriteCreatesTheStartupFileFromTheOptionsAndEnds) {
    Program program(folder, {"-s", "-p", "sample", "-w"});
    EXPECT_EQ(program.WaitForExit(), 0);
    std::string const file = ReadText(folder / "StartUp.xml");
    EXPECT_NE(file.find("File=\"sample.prj\""), std::string::npos) << file;
    EXPECT_NE(file.find("<Simulation Enabled=\"true\""), std::string::npos) << file;
    EXPECT_FALSE(fs::exists(folder / "variableStorage.xml"));
}

TEST_F(TarvikProgramTest, ABadOptionIsReportedWithTheHelpAndEndsWithStatusTwo) {
    Program program(folder, {"--bogus"});
    EXPECT_EQ(program.WaitForExit(), 2);
    std::string const all = program.All();
    EXPECT_NE(all.find("Invalid parameter '--bogus'"), std::string::npos) << all;
    EXPECT_NE(all.find("Commandline parameters:"), std::string::npos);
}

// A run that only prints its version or help, or refuses its command line,
// leaves the log files alone: the last real run's log stays log01.txt. A run
// that writes the start-up file is one of its own and rotates them.
TEST_F(TarvikProgramTest, VersionHelpAndABadCommandLineLeaveTheLogFilesAlone) {
    std::map<std::string, std::string> logs;
    for (int i = 1; i <= 5; ++i) {
        std::string const name = "log0" + std::to_string(i) + ".txt";
        logs[name] = "Tarvik log file\nthe run " + std::to_string(i) + " before\n";
        std::ofstream(folder / name) << logs[name];
    }
    auto const current = [this] {
        std::map<std::string, std::string> found;
        for (fs::path const& file : FilesStartingWith(folder, "log")) {
            found[file.filename().string()] = ReadText(file);
        }
        return found;
    };
    struct Run {
        std::vector<std::string> arguments;
        int status;
    };
    Run const runs[] = {{{"-v"}, 0},          {{"--help"}, 0},          {{"-h", "-v"}, 0},
                        {{"--bogus"}, 2},     {{"-s", "--port"}, 2},    {{"--velocity", "fast"}, 2}};
    for (Run const& run : runs) {
        SCOPED_TRACE(run.arguments.front());
        Program program(folder, run.arguments);
        EXPECT_EQ(program.WaitForExit(), run.status);
        EXPECT_EQ(current(), logs);
    }
    Program write(folder, {"-s", "-w"});
    EXPECT_EQ(write.WaitForExit(), 0);
    std::map<std::string, std::string> const after = current();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after.at("log02.txt"), logs.at("log01.txt"));
    EXPECT_EQ(after.at("log05.txt"), logs.at("log04.txt"));
    EXPECT_NE(after.at("log01.txt").find("Writing startup configuration"), std::string::npos) << after.at("log01.txt");
    EXPECT_NE(after.at("log01.txt").find("Brisendal - Tarvik"), std::string::npos) << after.at("log01.txt");
}

// A port the listener cannot take ends the program before anything listens,
// instead of listening on the value cut to 16 bits.
TEST_F(TarvikProgramTest, APortOutOfRangeEndsTheProgramWithStatusTwo) {
    CopySampleData();
    for (char const* port : {"99999", "-5"}) {
        SCOPED_TRACE(port);
        Program program(folder, {"-s", "--port", port});
        EXPECT_EQ(program.WaitForExit(), 2) << program.All();
        std::string const all = program.All();
        EXPECT_NE(all.find(std::string("ERROR:\tInvalid value '") + port +
                           "' for parameter port, it must lie between 0 and 65535"),
                  std::string::npos)
            << all;
        EXPECT_EQ(all.find("OvixServerManager: port"), std::string::npos) << all;
        EXPECT_EQ(all.find("Binary path"), std::string::npos) << all; // ended before the start-up
    }
}

// A mistyped value, or an option whose value is missing, ends the program
// like any other bad command line, before anything listens.
TEST_F(TarvikProgramTest, AMistypedOrMissingOptionValueEndsTheProgramWithStatusTwo) {
    CopySampleData();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    Case const cases[] = {
        {{"-s", "--port", "abc"}, "Invalid value 'abc' for parameter port"},
        {{"-s", "--port"}, "Parameter '--port' needs a value"},
        {{"-s", "-tp", "fancy"}, "Invalid value 'fancy' for parameter timerprecision"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.args.back());
        Program program(folder, c.args);
        EXPECT_EQ(program.WaitForExit(), 2) << program.All();
        std::string const all = program.All();
        EXPECT_NE(all.find("ERROR:\t" + c.error), std::string::npos) << all;
        EXPECT_EQ(all.find("OvixServerManager: port"), std::string::npos) << all;
        EXPECT_EQ(all.find("Binary path"), std::string::npos) << all;
    }
}

// A client may connect as soon as the listener listens, before the start-up
// has set the project's program and override: its commands are carried out
// after the start-up's, never acknowledged and then undone by it.
TEST_F(TarvikProgramTest, CommandsOfAClientConnectedDuringTheStartUpAreCarriedOutAfterIt) {
    CopySampleData();
    Program program(folder, {"-s", "--port", "0"});
    int const port = Tarvik::Test::OvixListeningPort(program, Tarvik::Test::ProgramStartTimeout);
    ASSERT_GT(port, 0) << program.All();
    Tarvik::Test::Script::ScriptClient client(port, "early");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
    // The start-up prints the console's help just before it loads the project's program.
    ASSERT_EQ(program.Out().find("Keyboard Commands:"), std::string::npos)
        << "the client came after the start-up, the test shows nothing";
    int const overrideId = client.Post("CMD Override 70");
    EXPECT_EQ(client.Command("CMD LoadProgram AppDemo.xml"), "CMDACK");
    EXPECT_TRUE(std::any_of(client.Frames().begin(), client.Frames().end(),
                            [&](auto const& frame) { return frame.text == "CMDACK " + std::to_string(overrideId); }));
    ASSERT_TRUE(program.WaitForOutput("Keyboard Commands:"));
    // Past the start-up's own load, whatever it would have done.
    client.Idle(std::chrono::seconds(2));
    EXPECT_EQ(client.Query("CMD GetProgramInfo", "INFO ProgramInfo ").rfind("INFO ProgramInfo AppDemo.xml ", 0), 0U)
        << program.All();
    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    std::string const project = ReadText(ProjectFile());
    EXPECT_NE(project.find("<Program File=\"AppDemo.xml\""), std::string::npos) << project;
    EXPECT_NE(project.find("Override=\"70\""), std::string::npos) << project;
}

// A control cycle held off for a while (here the whole program, stopped
// and continued) starts late; it counts as an overrun, and the shutdown
// line reports the longest time between two cycle starts.
TEST_F(TarvikProgramTest, ACycleThatStartsLateCountsAsAnOverrunAndTheLongestIntervalIsReported) {
    CopySampleData();
    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Starting timer with precision mode")) << program.All();
    ASSERT_TRUE(program.WaitForOutput("Keyboard Commands:")) << program.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    program.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Type("exit");
    ASSERT_EQ(program.WaitForExit(), 0) << program.All();
    std::string const out = program.Out();
    std::smatch match;
    static std::regex const line("RobotMaster: longest cycle ([0-9.]+) ms of ([0-9]+) ms, ([0-9]+) overruns, longest "
                                 "interval between two cycle starts ([0-9.]+) ms");
    ASSERT_TRUE(std::regex_search(out, match, line)) << out;
    EXPECT_GE(std::stoull(match[3].str()), 1U) << match[0].str();
    EXPECT_GE(std::stod(match[4].str()), 350.0) << match[0].str();
}

// A Ctrl-C at the terminal goes to the terminal's whole foreground process
// group. The apps run in groups of their own: the controller alone gets
// it, stops the robot, then the apps, and starts none again meanwhile.
TEST_F(TarvikProgramTest, ACtrlCAtTheTerminalReachesTheControllerWhichStopsTheAppsInOrder) {
    CopySampleData();
    for (char const* module : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
        fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / module, folder / "Data" / "Apps" / "Demo" / module);
    }
    Tarvik::Test::AddEnabledApp(folder, "CtrlC", "ctrlc.py",
                                "import os, sys, time\n"
                                "print('ctrlc ready', flush=True)\n"
                                "try:\n"
                                "    while True:\n"
                                "        time.sleep(0.05)\n"
                                "except KeyboardInterrupt:\n"
                                "    print('ctrlc got SIGINT', flush=True)\n"
                                "    sys.exit(1)\n");
    char const* path = std::getenv("PATH");
    // setsid: the program leads a process group of its own, as a shell's
    // foreground job does, so that the whole group can be sent the signal.
    Program program(folder, {TARVIK_PROGRAM_PATH, "-s", "--port", "0"}, "/usr/bin/setsid",
                    {{"PATH", std::string("/usr/bin:") + (path != nullptr ? path : "")}});
    ASSERT_TRUE(program.WaitForOutput("ctrlc ready", std::chrono::seconds(60))) << program.All();
    ASSERT_EQ(getpgid(program.Pid()), program.Pid());
    ASSERT_EQ(kill(-program.Pid(), SIGINT), 0);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    std::string const all = program.All();
    EXPECT_NE(all.find("SIGINT received."), std::string::npos) << all;
    EXPECT_EQ(all.find("ctrlc got SIGINT"), std::string::npos) << all;
    std::string const started = "Started executable \"ctrlc.py\" of app \"CtrlC\"";
    EXPECT_EQ(all.find(started), all.rfind(started)) << "started again during the shutdown:\n" << all;
    EXPECT_NE(all.find("Stopping executable \"ctrlc.py\" of app \"CtrlC\""), std::string::npos) << all;
    EXPECT_EQ(all.find("KeyboardInterrupt"), std::string::npos) << all;
}

TEST_F(TarvikProgramTest, RunsTheSampleProjectAndShutsDownOnExit) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    // Port 0: the listener takes a free port, so parallel runs never collide.
    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.Out();
    std::string const out = program.Out();
    EXPECT_NE(out.find(Banner), std::string::npos);
    EXPECT_NE(out.find(VersionLine), std::string::npos);
    EXPECT_NE(out.find("Robot name: Grendle"), std::string::npos) << out; // the project was read
    EXPECT_NE(out.find("PERSISTENT VARIABLES"), std::string::npos) << out;
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("Shutdown complete"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
    EXPECT_EQ(ReadText(ProjectFile()), project);
}

TEST_F(TarvikProgramTest, RunsThePlatformProjectWithItsDriveAndMission) {
    CopySampleData();
    Program program(folder, {"-s", "-p", "Platform.prj", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.Out();
    std::string const out = program.Out();
    EXPECT_NE(out.find("Robot name: Rover"), std::string::npos) << out;
    EXPECT_NE(out.find("PlatformKinematic: CANID1 112, CANID2 113"), std::string::npos) << out;
    EXPECT_NE(out.find("IPOPltf: Program: Demo.xml with 4 points"), std::string::npos) << out;
    EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();
    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
}

// Every file below `folder` with its contents, by path, leaving out the byte
// code that Python writes beside scripts other tests run.
std::map<std::string, std::string> Snapshot(fs::path const& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "__pycache__") {
            it.disable_recursion_pending();
            continue;
        }
        files[fs::relative(it->path(), folder).string()] =
            it->is_regular_file() ? ReadText(it->path()) : std::string("<not a file>");
    }
    return files;
}

// The value of `attribute` in the first element `element` of an XML text, or
// nullopt when there is none.
std::optional<std::string> AttributeOf(std::string const& text, std::string const& element,
                                       std::string const& attribute) {
    std::smatch match;
    std::regex const pattern("<" + element + "\\b[^>]*\\b" + attribute + "=\"([^\"]*)\"");
    if (!std::regex_search(text, match, pattern)) {
        return std::nullopt;
    }
    return match[1].str();
}

// Every shipped project, started as a new user starts it and left alone
// with no client: its program passes the header check and is loaded, and
// after the periodic jobs (the project write among them) and the shutdown
// its file, and every other shipped file, is byte for byte as shipped.
TEST_F(TarvikProgramTest, EverySampleProjectLoadsItsProgramAndKeepsItsFileWhenStartedWithoutAClient) {
    std::vector<std::string> projects;
    for (auto const& entry : fs::directory_iterator(fs::path(TARVIK_SOURCE_DIR) / "Data" / "Projects")) {
        if (entry.path().extension() == ".prj") {
            projects.push_back(entry.path().filename().string());
        }
    }
    std::sort(projects.begin(), projects.end());
    ASSERT_GE(projects.size(), 5u);

    // One working folder each; they run at once.
    std::vector<std::unique_ptr<Tarvik::Test::TempDir>> folders;
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<std::string> shipped;
    auto const shippedData = Snapshot(fs::path(TARVIK_SOURCE_DIR) / "Data");
    for (std::string const& project : projects) {
        folders.push_back(std::make_unique<Tarvik::Test::TempDir>());
        fs::path const folder = folders.back()->Path();
        Tarvik::Test::CopySampleData(folder);
        shipped.push_back(ReadText(folder / "Data" / "Projects" / project));
        programs.push_back(std::make_unique<Program>(folder, std::vector<std::string>{"-s", "-p", project, "--port", "0"}));
    }
    for (std::size_t i = 0; i < projects.size(); ++i) {
        SCOPED_TRACE(projects[i]);
        Program& program = *programs[i];
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        // The second status line comes after two rounds of the 4 s jobs,
        // when a project change made at the start has been written.
        auto const statusLines = [&] {
            std::string const out = program.Out();
            std::size_t count = 0;
            for (std::size_t at = out.find("\tPos: "); at != std::string::npos; at = out.find("\tPos: ", at + 1)) {
                ++count;
            }
            return count;
        };
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (statusLines() < 2 && program.Running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(statusLines(), 2u) << program.All();
        program.Type("exit");
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();

        std::string const all = program.All();
        EXPECT_EQ(all.find("Consistency check failed"), std::string::npos) << all;
        EXPECT_EQ(all.find("Could not parse program"), std::string::npos) << all;
        EXPECT_EQ(all.find("FATAL"), std::string::npos) << all;
        std::optional<std::string> const file = AttributeOf(shipped[i], "Program", "File");
        ASSERT_TRUE(file);
        if (!file->empty()) {
            EXPECT_NE(all.find("IPO: Program: " + *file + " (0 of 1) with "), std::string::npos) << all;
        }
        EXPECT_EQ(ReadText(fs::path(folders[i]->Path()) / "Data" / "Projects" / projects[i]), shipped[i]);
        auto const after = Snapshot(fs::path(folders[i]->Path()) / "Data");
        for (auto const& [file, text] : shippedData) {
            auto const found = after.find(file);
            EXPECT_TRUE(found != after.end() && found->second == text) << file << " changed";
        }
    }
}

TEST_F(TarvikProgramTest, SigintAndSigtermRunTheShutdownAndExitWithZero) {
    CopySampleData();
    std::string const project = ReadText(ProjectFile());

    struct {
        int signal;
        char const* line;
    } const cases[] = {{SIGTERM, "SIGTERM received."}, {SIGINT, "SIGINT received."}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(folder / "variableStorage.xml");
        Program program(folder, {"-s", "--port", "0"});
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        program.Signal(c.signal);
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
        std::string const out = program.Out();
        std::size_t const signalLine = out.find(c.line);
        std::size_t const exitLine = out.find("Tarvik: Exiting...");
        ASSERT_NE(signalLine, std::string::npos) << out;
        ASSERT_NE(exitLine, std::string::npos);
        EXPECT_LT(signalLine, exitLine);
        EXPECT_NE(out.find("Shutdown complete"), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / "variableStorage.xml"));
        EXPECT_EQ(ReadText(ProjectFile()), project);
    }
}

// The processes whose parent is `parent` and whose command line holds `word`.
std::vector<pid_t> Children(pid_t parent, std::string const& word) {
    std::vector<pid_t> found;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        std::string const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string const stat = ReadText(entry.path() / "stat");
        std::size_t const close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        std::string cmdline = ReadText(entry.path() / "cmdline");
        if (ppid == parent && cmdline.find(word) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// The pipes and sockets a process holds open beyond its standard streams (all of them for `all`).
std::set<std::string> PipesAndSockets(pid_t pid, bool all) {
    std::set<std::string> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (!all && std::stoi(entry.path().filename().string()) <= 2) {
            continue;
        }
        std::string const target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0) {
            found.insert(target);
        }
    }
    return found;
}

TEST_F(TarvikProgramTest, TheSampleProjectRunsTheSampleAppUntilTheProgramEnds) {
    std::string const project = ReadText(fs::path(TARVIK_SOURCE_DIR) / "Data" / "Projects" / "Grendle.prj");
    std::unique_ptr<Program> const started = StartWithTheSampleApp();
    Program& program = *started;
    // Its output is logged under its name and file.
    ASSERT_TRUE(program.WaitForOutput("[app: \"Demo\" exec: \"demo.py\"]: Demo app connecting to localhost:"))
        << program.All();
    // Started up: the signal handlers are in place.
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
    std::vector<pid_t> const apps = Children(program.Pid(), "demo.py");
    ASSERT_EQ(apps.size(), 1u);
    pid_t const app = apps.front();
    // Beyond its standard streams it shares no pipe or socket with the controller.
    std::set<std::string> const own = PipesAndSockets(program.Pid(), true);
    for (std::string const& link : PipesAndSockets(app, false)) {
        EXPECT_EQ(own.count(link), 0u) << link;
    }

    std::smatch match;
    std::string const out = program.Out();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("OvixServerManager: port ([0-9]+), max"))) << out;
    Tarvik::Test::OvixTestClient client(std::stoi(match[1].str()));
    client.Send(1, "APP List");
    auto const list = client.WaitForPrefix("APP List ");
    ASSERT_TRUE(list);
    EXPECT_NE(list->text.find("APP \"Demo\" 1 1 "), std::string::npos) << list->text;
    EXPECT_NE(list->text.find("PROC \"\"demo.py\"\" 1"), std::string::npos) << list->text;
    client.Close();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    // The app ended with the program, and the project still enables it.
    EXPECT_NE(::kill(app, 0), 0) << ReadText("/proc/" + std::to_string(app) + "/stat") << program.All();
    EXPECT_EQ(ReadText(ProjectFile()), project);
}

// The DOUT word of a STATUS frame (one bit per output, output 0 lowest).
std::optional<unsigned long long> OutputsOf(std::string const& status) {
    std::smatch match;
    static std::regex const word(" DOUT ([0-9a-f]+) ");
    if (!std::regex_search(status, match, word)) {
        return std::nullopt;
    }
    return std::stoull(match[1].str(), nullptr, 16);
}

// The sample program that calls the sample app closes the gripper, as its
// text says: output 1, "Gripper close", is on and output 0, "Gripper open",
// stays off.
TEST_F(TarvikProgramTest, TheAppDemoProgramClosesTheGripperOnTheAppsAnswer) {
    std::unique_ptr<Program> const started = StartWithTheSampleApp();
    Program& program = *started;
    ASSERT_TRUE(program.WaitForOutput("AppManager: App 'Demo' connected to actions api")) << program.All();
    // Started up: the project's own program is loaded.
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
    int const port = Tarvik::Test::OvixPortOf(program);
    ASSERT_GT(port, 0) << program.All();

    Tarvik::Test::Script::ScriptClient client(port, "client");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
    EXPECT_EQ(client.Command("CMD LoadProgram AppDemo.xml"), "CMDACK");
    std::size_t const mark = client.Frames().size();
    EXPECT_EQ(client.Command("CMD StartProgram"), "CMDACK");
    auto const end = client.AwaitFrom(mark, [](std::string const& t) {
        return (Tarvik::Test::Script::StartsWith(t, "EXECEND ") || Tarvik::Test::Script::StartsWith(t, "EXECERROR ")) &&
               t.find("AppDemo.xml") != std::string::npos;
    });
    ASSERT_TRUE(end) << program.All();
    EXPECT_TRUE(Tarvik::Test::Script::StartsWith(end->text, "EXECEND ")) << end->text;
    auto const status = client.AwaitFrom(client.Frames().size(), [](std::string const& t) {
        return Tarvik::Test::Script::StartsWith(t, "STATUS ");
    });
    ASSERT_TRUE(status);
    std::optional<unsigned long long> const outputs = OutputsOf(status->text);
    ASSERT_TRUE(outputs) << status->text;
    EXPECT_EQ(*outputs & 0x3u, 0x2u) << status->text;
    EXPECT_NE(program.All().find("double(21) = 42"), std::string::npos) << program.All();
    client.Close();

    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
}

// scripts/run-folder.sh, which scripts/run.sh starts the controller with, as
// a new user drives it: a client loads the app demo, the console raises the
// override and the client switches the position stream on. The controller
// stores all that in its own working folder; the repository's files stay as
// they are, and the next run starts from the kept folder.
TEST_F(TarvikProgramTest, TheRunScriptWorksInAFolderOfItsOwnThatItKeepsAcrossRuns) {
    if (std::string(TARVIK_PROGRAM_PATH).find(".emulated") != std::string::npos) {
        GTEST_SKIP() << "the script starts the built program directly";
    }
    fs::path const source = TARVIK_SOURCE_DIR;
    fs::path const build = fs::path(TARVIK_PROGRAM_PATH).parent_path().parent_path();
    fs::path const script = source / "scripts" / "run-folder.sh";
    fs::path const work = folder / "run";
    // What a controller in the repository root would change there: the
    // sample data, the start-up file, and the files it adds to the folder.
    auto const samples = [&] {
        auto files = Snapshot(source / "Data");
        files["StartUp.xml"] = ReadText(source / "StartUp.xml");
        for (auto const& entry : fs::directory_iterator(source)) {
            files["/" + entry.path().filename().string()] = "<in the root>";
        }
        return files;
    };
    // The paths whose text differs, or that only one of the two has.
    auto const changed = [](std::map<std::string, std::string> const& before,
                            std::map<std::string, std::string> const& after) {
        std::vector<std::string> paths;
        for (auto const& [path, text] : before) {
            auto const found = after.find(path);
            if (found == after.end() || found->second != text) {
                paths.push_back(path);
            }
        }
        for (auto const& entry : after) {
            if (before.count(entry.first) == 0) {
                paths.push_back(entry.first);
            }
        }
        return paths;
    };
    auto const shipped = samples();

    auto const run = [&](auto&& session) {
        Program program(folder, {script.string(), build.string(), work.string(), "-s", "--port", "0"}, "/bin/bash");
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        session(program);
        program.Type("exit");
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    };

    run([&](Program& program) {
        EXPECT_NE(program.Out().find("Working folder " + work.string() + ": copied the sample data"),
                  std::string::npos)
            << program.Out();
        int const port = Tarvik::Test::OvixPortOf(program);
        ASSERT_GT(port, 0) << program.All();
        Tarvik::Test::Script::ScriptClient client(port, "client");
        ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
        client.Post("INFO Hello \"first hour\" T614-15-0 2026-01-01");
        EXPECT_EQ(client.Command("CMD LoadProgram AppDemo.xml"), "CMDACK");
        program.Type("o");
        std::string const stream = client.Query("CONFIG SetPositionInterface true", "CMD PositionInterface ");
        EXPECT_TRUE(Tarvik::Test::Script::StartsWith(stream, "CMD PositionInterface ")) << stream;
        EXPECT_NE(stream.find(" true false"), std::string::npos) << stream;
        client.Close();
    });
    std::string const project = ReadText(work / "Data" / "Projects" / "Grendle.prj");
    EXPECT_EQ(AttributeOf(project, "Program", "File"), std::optional<std::string>("AppDemo.xml")) << project;
    EXPECT_NE(AttributeOf(project, "Program", "Override"), std::optional<std::string>("40")) << project;
    EXPECT_EQ(AttributeOf(project, "PositionInterface", "Enabled"), std::optional<std::string>("True")) << project;
    EXPECT_TRUE(fs::exists(work / "log01.txt"));
    EXPECT_TRUE(fs::exists(work / "variableStorage.xml"));
    EXPECT_TRUE(fs::is_symlink(work / "Oskenet"));
    EXPECT_TRUE(fs::exists(work / "Data" / "Apps" / "Demo" / "tarvikapp_pb2.py"));
    EXPECT_EQ(changed(shipped, samples()), std::vector<std::string>{});

    // The second run starts from the kept folder, not from a fresh copy.
    run([&](Program& program) {
        EXPECT_EQ(program.Out().find("copied the sample data"), std::string::npos) << program.Out();
        EXPECT_NE(program.Out().find("IPO: Program: AppDemo.xml (0 of 1) with "), std::string::npos) << program.Out();
    });
    EXPECT_EQ(ReadText(work / "Data" / "Projects" / "Grendle.prj"), project);
    EXPECT_EQ(changed(shipped, samples()), std::vector<std::string>{});
}

TEST_F(TarvikProgramTest, ADamagedVariableStoreIsKeptAsideAndAFreshOneKeepsAValueAcrossARestart) {
    CopySampleData();
    std::string const damaged = "<Data><SystemVariables UpTimeComplete=\"7\"></Data>\n";
    std::ofstream(folder / "variableStorage.xml") << damaged;
    std::string const keptPrefix = "variableStorage.xml.damaged-";
    {
        Program program(folder, {"-s", "--port", "0"});
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        EXPECT_NE(
            program.All().find("variableStorage.xml is damaged, it is kept as " + folder.string() + "/" + keptPrefix),
            std::string::npos)
            << program.All();
        std::vector<fs::path> const kept = FilesStartingWith(folder, keptPrefix);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadText(kept.front()), damaged);

        int const port = Tarvik::Test::OvixPortOf(program);
        ASSERT_GT(port, 0) << program.All();
        // The client keeps its connection alive while it waits, however
        // long a busy machine takes to answer.
        Tarvik::Test::Script::ScriptClient client(port, "client");
        EXPECT_EQ(client.Command("CMD CreateNewVariable Number"), "CMDACK");
        EXPECT_EQ(client.Command("CMD ChangeVariableName unnamedVariable counter"), "CMDACK");
        EXPECT_EQ(client.Command("CMD ChangeNumVariable counter 42.5"), "CMDACK");
        client.Close();
        program.Type("exit");
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    }
    EXPECT_NE(ReadText(folder / "variableStorage.xml").find(" counter=\"42.5\" "), std::string::npos)
        << ReadText(folder / "variableStorage.xml");

    Program again(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(again.WaitForOutput("Connecting CAN bus...")) << again.All();
    EXPECT_NE(again.All().find("StateSingleton: Variable \"counter\" loaded from variable storage"), std::string::npos)
        << again.All();
    EXPECT_EQ(again.All().find(" is damaged, it is kept as "), std::string::npos);
    int const port = Tarvik::Test::OvixPortOf(again);
    ASSERT_GT(port, 0);
    Tarvik::Test::Script::ScriptClient client(port, "client");
    EXPECT_EQ(client.Query("VAR GetNrVariable counter", "VARINFO ValueNrVariable "),
              "VARINFO ValueNrVariable counter 42.5");
    client.Close();
    again.Type("exit");
    EXPECT_EQ(again.WaitForExit(), 0) << again.All();
    std::vector<fs::path> const kept = FilesStartingWith(folder, keptPrefix);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(kept.front()), damaged);
}

// Enabled, as a client readies the robot for a program (the sample project
// does not ask for referencing).
void ReadyTheRobot(Tarvik::Test::Script::ScriptClient& client) {
    ASSERT_TRUE(Tarvik::Test::Script::EnableUntilReady(client)) << "the hardware did not become ready";
}

// Runs the program; the frame that ends it (EXECEND or EXECERROR).
std::string RunToItsEnd(Tarvik::Test::Script::ScriptClient& client, std::string const& name) {
    using Tarvik::Test::Script::StartsWith;
    EXPECT_EQ(client.Command("CMD LoadProgram " + name), "CMDACK");
    std::size_t const mark = client.Frames().size();
    EXPECT_EQ(client.Command("CMD StartProgram"), "CMDACK");
    auto const end = client.AwaitFrom(mark, [&](std::string const& t) {
        return (StartsWith(t, "EXECEND ") || StartsWith(t, "EXECERROR ")) && t.find(name) != std::string::npos;
    });
    return end ? end->text : std::string("no end of ") + name;
}

// A persistent position set to a pose out of reach keeps that pose and
// marks its joints stale; a Joint move to it stops with the kinematic's
// text instead of driving to the joints of the earlier pose, also after a
// restart of the program.
TEST_F(TarvikProgramTest, AStalePositionStaysStaleAcrossARestart) {
    using Tarvik::Test::Script::ScriptClient;
    CopySampleData();
    fs::path const programs = folder / "Data" / "Programs";
    std::ofstream(programs / "JointToTarget.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Program>\n"
           "  <Header Software=\"T614-15-001\" RobotName=\"Grendle\" RobotType=\"Sim6Axis\" GripperType=\"\" "
           "VelocitySetting=\"0\"/>\n"
           "  <Joint Nr=\"1\" Source=\"variable\" VariableName=\"target\" velPercent=\"80\" acc=\"80\" smooth=\"0\" "
           "AbortCondition=\"false\"/>\n"
           "</Program>\n";
    std::string stopped;
    std::optional<std::array<double, 6>> standing;
    {
        Program program(folder, {"-s", "--port", "0"});
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        int const port = Tarvik::Test::OvixPortOf(program);
        ASSERT_GT(port, 0) << program.All();
        ScriptClient client(port, "client");
        ReadyTheRobot(client);
        EXPECT_EQ(client.Command("CMD CreateNewVariable Position"), "CMDACK");
        EXPECT_EQ(client.Command("CMD ChangeVariableName unnamedVariable target"), "CMDACK");
        EXPECT_EQ(client.Command("VAR SetVariablePosCart target 450 -100 300 180 0 180 0 0 0"), "CMDACK");
        // Stored with stale joints: acknowledged, the stale joints told by the log.
        EXPECT_EQ(client.Command("VAR SetVariablePosCart target 5000 0 300 180 0 180 0 0 0"), "CMDACK");
        stopped = RunToItsEnd(client, "JointToTarget.xml");
        EXPECT_TRUE(Tarvik::Test::Script::StartsWith(stopped, "EXECERROR ")) << stopped << program.All();
        EXPECT_NE(stopped.find("Out of reach"), std::string::npos) << stopped;
        standing = client.LatestSetPoints();
        client.Close();
        program.Type("exit");
        EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    }
    std::string const stored = ReadText(folder / "variableStorage.xml");
    EXPECT_NE(stored.find("\t<target X=\"5000\" "), std::string::npos) << stored;
    EXPECT_NE(stored.find(" Stale=\"Joints\" StaleReason=\""), std::string::npos) << stored;

    Program again(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(again.WaitForOutput("Connecting CAN bus...")) << again.All();
    int const port = Tarvik::Test::OvixPortOf(again);
    ASSERT_GT(port, 0) << again.All();
    ScriptClient client(port, "client");
    ReadyTheRobot(client);
    std::string const target = client.Query("VAR GetPosVariable target", "VARINFO ValuePosVariable ");
    EXPECT_EQ(target.rfind("VARINFO ValuePosVariable target 5000 0 300 ", 0), 0u) << target;
    // The same stop with the same text, and the arm stays where it stood.
    EXPECT_EQ(RunToItsEnd(client, "JointToTarget.xml"), stopped);
    ASSERT_TRUE(standing.has_value());
    std::optional<std::array<double, 6>> const after = client.LatestSetPoints();
    ASSERT_TRUE(after.has_value());
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR((*after)[i], (*standing)[i], 1e-3) << "A" << i + 1;
    }
    client.Close();
    again.Type("exit");
    EXPECT_EQ(again.WaitForExit(), 0) << again.All();
}

// A client that connects as soon as the port opens and resets and enables
// before the bus is up: the Enable is carried out once the joints are
// measured and acknowledged then, and every set-point the program reports
// is the project's home (0 0 0 0 90 0), as the drives stand.
TEST_F(TarvikProgramTest, AnEarlyResetAndEnableLeaveTheArmAtTheProjectsHome) {
    using Tarvik::Test::Script::ScriptClient;
    using Tarvik::Test::Script::StartsWith;
    CopySampleData();
    Program program(folder, {"-s", "--port", "0"});
    int const port = Tarvik::Test::OvixListeningPort(program, Tarvik::Test::ProgramStartTimeout);
    ASSERT_GT(port, 0) << program.All();
    ScriptClient client(port, "client");
    EXPECT_EQ(client.Command("CMD Reset"), "CMDACK");
    EXPECT_EQ(client.Command("CMD Enable"), "CMDACK");
    EXPECT_TRUE(Tarvik::Test::Script::AwaitReady(client)) << program.All();
    client.Idle(std::chrono::milliseconds(300));
    std::array<double, 6> const home{0, 0, 0, 0, 90, 0};
    int reports = 0;
    for (auto const& frame : client.Frames()) {
        std::size_t const at = frame.text.find(" POSJOINTSETPOINT ");
        if (!StartsWith(frame.text, "STATUS ") || at == std::string::npos) {
            continue;
        }
        std::istringstream values(frame.text.substr(at + std::strlen(" POSJOINTSETPOINT ")));
        for (std::size_t i = 0; i < 6; ++i) {
            double joint = 0.0;
            values >> joint;
            EXPECT_NEAR(joint, home[i], 1e-3) << "A" << i + 1 << " in " << frame.text;
        }
        ++reports;
    }
    EXPECT_GT(reports, 0);
    client.Close();
    program.Type("exit");
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
}

TEST_F(TarvikProgramTest, AMissingProjectKeepsTheProgramUpInSeriousFailure) {
    CopySampleData();
    Program program(folder, {"-s", "-p", "Missing", "--port", "0"});
    // The main loop repeats the reason every 2 s.
    ASSERT_TRUE(program.WaitForOutput("FATAL:\t4 project file not found")) << program.All();
    std::string const out = program.All();
    EXPECT_EQ(out.find("PERSISTENT VARIABLES"), std::string::npos); // nothing after the failed read
    EXPECT_EQ(out.find("* APPS *"), std::string::npos);             // the apps' heading

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
    EXPECT_NE(program.Out().find("SIGTERM received."), std::string::npos);
}

// A robot ini file that holds a value no setter would take: the program
// starts all the same, without an exception, and says why it runs with the
// default or not at all.
struct DamagedRobotIni {
    char const* label;
    char const* from; // the text of the shipped file
    char const* to;   // what replaces it
    char const* said; // the line the program writes
    bool runs;        // the robot runs (else: serious failure)
};

class TarvikProgramDamagedRobotIni : public TarvikProgramTest,
                                     public ::testing::WithParamInterface<DamagedRobotIni> {};

TEST_P(TarvikProgramDamagedRobotIni, StartsAndSaysWhy) {
    DamagedRobotIni const& c = GetParam();
    CopySampleData();
    fs::path const ini = folder / "Data" / "Robots" / "Sim6Axis" / "Sim6Axis.xml";
    std::string text = ReadText(ini);
    std::size_t const at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.from).size(), c.to);
    std::ofstream(ini, std::ios::trunc) << text;

    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput(c.said)) << program.All();
    if (c.runs) {
        ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
        EXPECT_EQ(program.All().find("FATAL"), std::string::npos) << program.All();
    }
    EXPECT_EQ(program.All().find("Exception during initialization"), std::string::npos) << program.All();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.All();
}

INSTANTIATE_TEST_SUITE_P(
    Values, TarvikProgramDamagedRobotIni,
    ::testing::Values(DamagedRobotIni{"NegativeLookAhead", "LookAhead=\"3\"", "LookAhead=\"-5\"",
                                      "WARN:\tRobotMaster: attribute \"LookAhead\" in line \"PathGeneration\" of "
                                      "robot ini file not usable, value out of range (\"-5\", allowed 1 to 100), using 3",
                                      true},
                      DamagedRobotIni{"JointLimitNotANumber", "A1Min=\"-170\"", "A1Min=\"nan\"",
                                      "FATAL:\t39 Robot Ini file value invalid", false}),
    [](auto const& info) { return std::string(info.param.label); });

// The Ovix listener's port is read from its own line, also when other lines
// with a port and a limit come first (the project's Modbus settings and the
// Modbus server's start), and the listener's line comes some time after them.
TEST_F(TarvikProgramTest, TheOvixPortIsReadFromTheListenersOwnLine) {
    std::string const others =
        "printf '10:00:00.000\\tINFO:\\tOvix-Server: Changing Modbus server configuration: enabled=true, "
        "port=1502, max connections=4\\n'\n"
        "printf '10:00:00.001\\tINFO:\\tModbus: Starting server at interface any and port 1502, max 4 clients, "
        "mapping version 1\\n'\n";
    struct Case {
        char const* name;
        std::string script;
        int port;
    };
    Case const cases[] = {
        {"the listener's line after the others",
         others + "sleep 0.5\nprintf '10:00:00.600\\tINFO:\\tOvixServerManager: port 40123, max 5 clients\\n'\n"
                  "read line\n",
         40123},
        {"no listener's line before the end", others, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(folder, {"-c", c.script}, "/bin/sh");
        EXPECT_EQ(Tarvik::Test::OvixListeningPort(program, std::chrono::seconds(30)), c.port) << program.All();
        EXPECT_EQ(Tarvik::Test::OvixPortOf(program), c.port) << program.All();
    }
}

// Not run by itself: the test below starts this binary with only this test,
// which starts a Tarvik program, names its process id and waits to be killed.
TEST(ProgramProcessHelper, DISABLED_StartsAProgramAndWaits) {
    char const* const folderText = std::getenv("TARVIK_TEST_HELPER_FOLDER");
    ASSERT_NE(folderText, nullptr);
    fs::path const folder = folderText;
    // Its own output files: the test's files of this binary lie in `folder`.
    fs::create_directories(folder / "inner");
    Program program(folder / "inner", {"-s", "--port", "0"});
    std::ofstream(folder / "child.pid.tmp") << program.Pid() << "\n";
    fs::rename(folder / "child.pid.tmp", folder / "child.pid");
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

// True while the process runs (a zombie no longer does).
bool ProcessRuns(pid_t pid) {
    std::string const stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::size_t const close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A Tarvik program a test started ends with its test binary, however that
// ends: killed as a timeout kills it, it must not go on holding its ports.
TEST_F(TarvikProgramTest, AProgramATestStartedEndsWhenItsTestBinaryIsKilled) {
    // The test binary as the build starts it (through its launcher under an
    // emulator, where /proc/self/exe would name the emulator).
    fs::path const self = TARVIK_APP_TESTS_PATH;
    Program helper(folder,
                   {"--gtest_filter=ProgramProcessHelper.DISABLED_StartsAProgramAndWaits",
                    "--gtest_also_run_disabled_tests"},
                   self.string(),
                   {{"TARVIK_TEST_HELPER_FOLDER", folder.string()},
                    // The helper's program listens in the slot this test holds.
                    {Tarvik::Test::AppServiceSlotHeldVariable, "1"}});
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return fs::exists(folder / "child.pid"); }, std::chrono::seconds(60)))
        << helper.All();
    pid_t const child = static_cast<pid_t>(std::stol(ReadText(folder / "child.pid")));
    ASSERT_TRUE(ProcessRuns(child));
    helper.Signal(SIGKILL);
    EXPECT_EQ(helper.WaitForExit(), 128 + SIGKILL);
    bool const ended = Tarvik::Test::WaitUntil([&] { return !ProcessRuns(child); }, std::chrono::seconds(5));
    if (!ended) {
        ::kill(child, SIGKILL);
    }
    EXPECT_TRUE(ended) << "the program " << child << " outlived its test binary";
}

} // namespace
