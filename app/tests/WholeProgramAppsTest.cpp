// The whole Tarvik program and its app processes: PC clients that connect
// while the program starts and switch the sample app off and on, and a
// SIGTERM at moments of the start-up, after which no app process may be left.
//
// The program runs on a copy of the sample data with one more app, "Linger",
// whose script only sleeps: it never ends by itself, so a process of it that
// outlives the program shows an app the program did not stop.
//
// With TARVIK_WHOLE_PROGRAM_OUTPUT=<folder> in the environment, each run's
// standard output and error are kept there as <test>.stdout and <test>.stderr.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;
constexpr char const* RaceReport = "WARNING: ThreadSanitizer";

std::size_t Count(std::string const& text, std::string const& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

// The processes (not zombies) one of whose arguments lies in the folder.
std::vector<pid_t> ProcessesIn(fs::path const& folder) {
    std::string const prefix = folder.string() + "/";
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_entry const& entry : fs::directory_iterator("/proc", error)) {
        std::string const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string const stat = ReadText(entry.path() / "stat");
        std::size_t const close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
            continue;
        }
        std::string const command = ReadText(entry.path() / "cmdline");
        std::istringstream arguments(command);
        for (std::string argument; std::getline(arguments, argument, '\0');) {
            if (argument.rfind(prefix, 0) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

class WholeProgramAppsConcurrency : public ::testing::Test {
protected:
    ~WholeProgramAppsConcurrency() override {
        // App processes the program left behind are this test's to end, once
        // the program can start no more.
        program.reset();
        for (pid_t const pid : ProcessesIn(folder)) {
            ::kill(pid, SIGKILL);
        }
    }

    // The sample data with the Linger app enabled beside the sample app,
    // which can import the app interface's Python modules.
    void PrepareFolder() {
        Tarvik::Test::CopySampleData(folder);
        for (char const* module : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
            fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / module, folder / "Data" / "Apps" / "Demo" / module);
        }
        Tarvik::Test::AddEnabledApp(folder, "Linger", "linger.py",
                                    "import time\n"
                                    "print('Linger app waiting', flush=True)\n"
                                    "time.sleep(600)\n");
    }

    // The program keeps the test's PATH: it starts the sample app on the
    // installed interpreter whatever python3 comes first there. A
    // ThreadSanitizer build reports every race and goes on, with the
    // suppressions of the libraries that are not instrumented, whatever the
    // test's own environment says.
    static std::vector<Program::Variable> Environment() {
        char const* const own = std::getenv("TSAN_OPTIONS");
        std::string options = own != nullptr ? own : "";
        options += std::string(options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0:history_size=7" +
                   ":suppressions=" + TARVIK_SOURCE_DIR + "/scripts/tsan.supp";
        return {{"TSAN_OPTIONS", options}};
    }

    void Start(std::string const& executable = TARVIK_PROGRAM_PATH) {
        PrepareFolder();
        program.emplace(folder, std::vector<std::string>{"-s", "--port", "0"}, executable, Environment());
    }

    // After the program ended: no process of an app is left.
    void ExpectNoAppProcessLeft() {
        bool const none = Tarvik::Test::WaitUntil([&] { return ProcessesIn(folder).empty(); });
        EXPECT_TRUE(none) << ProcessesIn(folder).size() << " app processes outlived the program";
    }

    // The program's standard error holds no ThreadSanitizer report (a race or a thread left unjoined).
    void ExpectNoRaceReport() {
        std::string const err = program->Err();
        std::string summaries;
        for (std::size_t at = err.find("SUMMARY: ThreadSanitizer"); at != std::string::npos;
             at = err.find("SUMMARY: ThreadSanitizer", at + 1)) {
            summaries += err.substr(at, err.find('\n', at) - at) + "\n";
        }
        EXPECT_EQ(Count(err, RaceReport), 0u) << summaries;
    }

    void TearDown() override { KeepOutput(""); }

    // Shows the end of the run's output on failure and keeps it when asked;
    // then the run is over.
    void KeepOutput(std::string const& suffix) {
        if (!program) {
            return;
        }
        if (HasFailure()) {
            std::string const out = program->Out();
            std::string const err = program->Err();
            std::printf("The end of the program's output:\n%s\nThe end of its standard error:\n%s\n",
                        out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str(),
                        err.substr(err.size() > 3000 ? err.size() - 3000 : 0).c_str());
        }
        if (char const* const keep = std::getenv("TARVIK_WHOLE_PROGRAM_OUTPUT")) {
            std::string const name = ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
            fs::create_directories(keep);
            std::ofstream(fs::path(keep) / (name + ".stdout")) << program->Out();
            std::ofstream(fs::path(keep) / (name + ".stderr")) << program->Err();
        }
        program.reset();
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    std::optional<Program> program;
};

// A passive client lists the apps until it is told to stop.
void ListApps(int port, std::string const& name, std::atomic<bool> const& stop) {
    ScriptClient client(port, name);
    auto const role = client.AwaitRole();
    ASSERT_TRUE(role.has_value()) << name << ": no snapshot";
    EXPECT_FALSE(*role) << name << " is not passive";
    while (!stop && !client.Closed()) {
        EXPECT_TRUE(StartsWith(client.Query("APP List", "APP List"), "APP List")) << name;
        client.Idle(200ms);
    }
    EXPECT_FALSE(client.Closed()) << name << ": the server closed the connection";
    client.Close();
}

// Three clients connect as soon as the Ovix port is open, while the apps are
// loaded and enabled; the active one then switches the sample app off and on
// three times while the other two list the apps: at once, still during the
// start-up, and twice once the app has connected. The program ends on SIGTERM
// with no ThreadSanitizer report and no app process left.
TEST_F(WholeProgramAppsConcurrency, ClientsDuringTheStartUpSwitchTheSampleAppOffAndOn) {
    Start();
    int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
    ASSERT_GT(port, 0) << program->All().substr(0, 4000);
    {
        ScriptClient active(port, "A");
        auto const role = active.AwaitRole();
        ASSERT_TRUE(role.has_value()) << "no snapshot for the first client";
        ASSERT_TRUE(*role) << "the first client is not active";
        std::atomic<bool> stop{false};
        std::thread b([&] { ListApps(port, "B", stop); });
        std::thread c([&] { ListApps(port, "C", stop); });
        struct Leave {
            std::atomic<bool>& stop;
            std::thread& b;
            std::thread& c;
            ~Leave() {
                stop = true;
                b.join();
                c.join();
            }
        } const leave{stop, b, c};

        // Announced when the start-up enables it, or in the snapshot of a
        // client that connected after that.
        EXPECT_TRUE(active.AwaitFrom(0, [](std::string const& t) { return StartsWith(t, "APP Demo Register "); }))
            << "the sample app was not announced";
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            if (round == 1) {
                // The later rounds switch off an app that is connected.
                EXPECT_TRUE(program->WaitForOutput("Demo app connecting to", StartDeadline));
            }
            std::size_t mark = active.Frames().size();
            active.Post("APP Demo Disable");
            EXPECT_TRUE(active.AwaitFrom(mark, [](std::string const& t) { return t == "APP Demo Unregister"; }));
            mark = active.Frames().size();
            active.Post("APP Demo Enable");
            EXPECT_TRUE(
                active.AwaitFrom(mark, [](std::string const& t) { return StartsWith(t, "APP Demo Register "); }));
        }
        ASSERT_TRUE(program->WaitForOutput("Connecting CAN bus...", StartDeadline));
        EXPECT_EQ(Count(program->Out(), "AppManager: Enabling app \"Demo\""), 4u);
        EXPECT_EQ(Count(program->Out(), "AppManager: Disabling app \"Demo\"..."), 3u);
        EXPECT_FALSE(active.Closed()) << "the server closed the active client's connection";
    }
    ASSERT_TRUE(program->Running()) << "the program ended during the script";
    program->Signal(SIGTERM);
    EXPECT_EQ(program->WaitForExit(ExitDeadline), 0);
    EXPECT_NE(program->Out().find("Shutdown complete"), std::string::npos);
    ExpectNoAppProcessLeft();
    ExpectNoRaceReport();
}

// A SIGTERM right after the start and at two moments of the app start-up.
// Before the program has begun its start-up it may end at once; once it has
// begun, it finishes the start-up and shuts down in order, and either way no
// app process is left.
TEST_F(WholeProgramAppsConcurrency, ASigtermDuringTheStartUpLeavesNoAppProcess) {
    struct Case {
        char const* name;
        char const* awaited; // the output line after which the signal goes; none: at once
    };
    Case const cases[] = {
        {"at once", nullptr},
        {"while the apps are enabled", "AppManager: Enabling app \"Linger\""},
        {"once an app process runs", "Started executable \"linger.py\" of app \"Linger\"."},
    };
    int index = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (pid_t const pid : ProcessesIn(folder)) {
            ::kill(pid, SIGKILL);
        }
        std::error_code ignored;
        fs::remove_all(folder / "Data", ignored);
        fs::remove(folder / "StartUp.xml", ignored);
        Start();
        if (c.awaited != nullptr) {
            ASSERT_TRUE(program->WaitForOutput(c.awaited, StartDeadline)) << program->All().substr(0, 4000);
        }
        program->Signal(SIGTERM);
        int const status = program->WaitForExit(ExitDeadline);
        if (c.awaited != nullptr) {
            EXPECT_EQ(status, 0);
            std::string const out = program->Out();
            EXPECT_NE(out.find("SIGTERM received."), std::string::npos);
            EXPECT_NE(out.find("Shutdown complete"), std::string::npos);
            EXPECT_NE(out.find("Stopping executable \"linger.py\" of app \"Linger\"."), std::string::npos);
        } else {
            EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
        }
        ExpectNoAppProcessLeft();
        ExpectNoRaceReport();
        KeepOutput("." + std::to_string(index++));
    }
}

// However the program ends, its apps end with it: killed with SIGKILL, when
// no stop path runs, the app whose script only sleeps is gone within 5 s.
TEST_F(WholeProgramAppsConcurrency, ASigkillOfTheProgramLeavesNoAppProcess) {
    Start();
    ASSERT_TRUE(program->WaitForOutput("Started executable \"linger.py\" of app \"Linger\".", StartDeadline))
        << program->All().substr(0, 4000);
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return !ProcessesIn(folder).empty(); })) << "no app process runs";
    program->Signal(SIGKILL);
    EXPECT_EQ(program->WaitForExit(ExitDeadline), 128 + SIGKILL);
    bool const none = Tarvik::Test::WaitUntil([&] { return ProcessesIn(folder).empty(); }, 5s);
    EXPECT_TRUE(none) << ProcessesIn(folder).size() << " app processes outlived the killed program";
}

// An exception during the start-up, once the apps run, runs the stop path:
// the apps are stopped before the program ends with status 255.
TEST_F(WholeProgramAppsConcurrency, AnExceptionDuringTheStartUpStopsTheAppsBeforeTheProgramEnds) {
    Start(TARVIK_STARTUP_FAULT_PROGRAM_PATH);
    EXPECT_EQ(program->WaitForExit(ExitDeadline), 255) << program->All().substr(0, 4000);
    std::string const out = program->All();
    EXPECT_NE(out.find("FATAL:\tException during initialization: start-up fault of the test program"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Stopping executable \"linger.py\" of app \"Linger\"."), std::string::npos) << out;
    bool const none = Tarvik::Test::WaitUntil([&] { return ProcessesIn(folder).empty(); }, 5s);
    EXPECT_TRUE(none) << ProcessesIn(folder).size() << " app processes outlived the program";
    ExpectNoRaceReport();
}

} // namespace
