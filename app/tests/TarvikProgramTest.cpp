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

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

class TarvikProgramTest : public ::testing::Test {
protected:
    // A working folder with the repository's sample data and start-up file.
    void CopySampleData() {
        fs::path const source = TARVIK_SOURCE_DIR;
        fs::copy(source / "Data", folder / "Data", fs::copy_options::recursive);
        fs::copy_file(source / "StartUp.xml", folder / "StartUp.xml");
    }

    fs::path ProjectFile() const { return folder / "Data" / "Projects" / "Grendle.prj"; }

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
    CopySampleData();
    for (char const* module : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
        fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / module, folder / "Data" / "Apps" / "Demo" / module);
    }
    std::string const project = ReadText(ProjectFile());
    // The app's interpreter must have the gRPC modules.
    char const* path = std::getenv("PATH");
    Program program(folder, {"-s", "--port", "0"}, TARVIK_PROGRAM_PATH,
                    {{"PATH", std::string("/usr/bin:") + (path != nullptr ? path : "")}});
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

// The files of the working folder whose names begin with `prefix`.
std::vector<fs::path> FilesStartingWith(fs::path const& folder, std::string const& prefix) {
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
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
    fs::path const self = fs::read_symlink("/proc/self/exe");
    Program helper(folder,
                   {"--gtest_filter=ProgramProcessHelper.DISABLED_StartsAProgramAndWaits",
                    "--gtest_also_run_disabled_tests"},
                   self.string(), {{"TARVIK_TEST_HELPER_FOLDER", folder.string()}});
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
