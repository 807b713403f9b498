/*
 * Runs an app's executables as real child processes and checks their logging, restart,
 * interpreter, argument and termination. A test writes small scripts into a temporary folder,
 * builds one app from them, starts it and then polls the log or the process table until the
 * expected state appears. Polling is needed because the app's monitor thread does the work in the
 * background. The fixture stops the app at the end, before the script folder goes away.
 */
#include "apps/App.h"
#include "apps/AppManager.h"

#include "foundation/tests/ProcessTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The condition is tested before the clock and once more after the limit, so a result that arrives
// during the last pause still counts. The long limit costs time only when a test fails.
bool WaitUntil(std::function<bool()> const& condition, std::chrono::milliseconds limit = 20s) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class AppProcessTest : public ::testing::Test {
protected:
    // The children are ended here, before the members and with them the script folder are
    // destroyed. The pointer is null if a test made no app. The manager is one shared instance, so
    // its port is set back for the next test.
    ~AppProcessTest() override {
        if (app != nullptr) {
            app->Stop();
        }
        AppManager::Instance()->m_port = -1;
    }

    // An executable script of the app folder.
    fs::path Script(std::string const& name, std::string const& body) {
        fs::path const path = dir.Path() / name;
        // The stream is a temporary and is closed at the end of this statement. A script still
        // open for writing could not be executed.
        std::ofstream(path) << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The app gets no functions and an empty interface state: only its executables and its folder
    // matter here.
    void Make(std::vector<fs::path> const& executables) {
        std::vector<std::unique_ptr<tarvikapp::AppFunction const>> functions;
        app = std::make_shared<App>("P", "", "1", executables, functions, dir.Path(), App::UiXmlState{});
    }

    bool Logged(LogLevel level, std::string const& line) {
        return WaitUntil([&] { return log.Contains(level, line); });
    }

    std::string Line(std::string const& exec, std::string const& text) {
        return "[app: \"P\" exec: \"" + exec + "\"]: " + text;
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture log;
    std::shared_ptr<App> app;
};

TEST_F(AppProcessTest, OutputIsLoggedLineByLineAcrossChunks) {
    // The pause splits "abcdef" over two writes, so the halves have to be joined. Next come a line
    // with trailing blanks and a carriage return, an empty line, one line on the error output and
    // 5000 characters without a line feed. The final exec replaces the shell, so the process being
    // stopped is the sleep itself.
    Make({Script("out.sh", "#!/bin/sh\nprintf abc\nsleep 0.2\nprintf 'def\\n'\nprintf 'a  \\r\\n\\n'\n"
                           "echo oops >&2\nhead -c 5000 /dev/zero | tr '\\0' x\nexec sleep 30\n")});
    app->Start();
    EXPECT_TRUE(Logged(LogLevel::INFO, "Started executable \"out.sh\" of app \"P\"."));
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("out.sh", "abcdef")));
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("out.sh", "a")));
    EXPECT_TRUE(Logged(LogLevel::APP_ERROR, Line("out.sh", "oops")));
    // A line without a line feed is logged once it reaches its limit.
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("out.sh", std::string(App::MaxOutputLine, 'x'))));
    EXPECT_TRUE(WaitUntil([&] { return app->m_processes.begin()->second.running.load(); }));
    app->Stop();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Stopping executable \"out.sh\" of app \"P\"."));
    // No empty line was logged.
    for (auto const& entry : log.Fetch()) {
        EXPECT_NE(entry.message, Line("out.sh", ""));
    }
}

TEST_F(AppProcessTest, RestartsWaitTheirDelayOnTheInjectedClock) {
    // Atomic because the test advances it while the monitor thread reads it through the clock
    // function.
    std::atomic<int64_t> nowMs{1'000'000};
    Make({Script("quit.sh", "#!/bin/sh\nexit 3\n")});
    app->m_now = [&] { return App::Clock::time_point(std::chrono::milliseconds(nowMs.load())); };
    App::Process& process = app->m_processes.begin()->second;
    auto starts = [&] {
        int count = 0;
        for (auto const& entry : log.Fetch()) {
            count += entry.message == "Started executable \"quit.sh\" of app \"P\"." ? 1 : 0;
        }
        return count;
    };
    // Shows that no restart happened without guessing a sleep time: five more passes of the
    // monitor had the chance to start the child and did not.
    auto settle = [&] {
        // A few whole passes after the child ended.
        uint64_t const passes = app->m_monitorPasses;
        return WaitUntil([&] { return app->m_monitorPasses >= passes + 5; });
    };
    app->Start();
    // The first start, and at once a second one after the short first run.
    ASSERT_TRUE(WaitUntil([&] { return starts() == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(starts(), 2);
    // The restart without delay has already raised the counter to 1, so the next one waits 1000
    // ms. The delay must be exceeded, not just reached: 1000 ms starts nothing, 1001 ms does.
    EXPECT_EQ(process.restartCount, 1u);
    nowMs += 1000; // exactly the delay of counter 1: not yet
    ASSERT_TRUE(settle());
    EXPECT_EQ(starts(), 2);
    nowMs += 1;
    ASSERT_TRUE(WaitUntil([&] { return starts() == 3; }));
    EXPECT_EQ(process.restartCount, 2u);
    // One millisecond more than the 2000 ms that counter 2 demands.
    nowMs += 2001;
    ASSERT_TRUE(WaitUntil([&] { return starts() == 4; }));
    EXPECT_EQ(process.restartCount, 3u);
    // A run longer than the minimum run time lowers the counter.
    nowMs += 4001 + 10'000;
    ASSERT_TRUE(WaitUntil([&] { return starts() == 5; }));
    // The counter falls from 3 to 2 instead of rising to 4.
    EXPECT_EQ(process.restartCount, 2u);
    // The delay doubles from 1000 ms at counter 1, which gives 16000 ms at 5. At 6 it would be
    // 32000 ms, but it is limited to 30000 ms.
    EXPECT_EQ(App::RestartDelay(6), 30000ms);
    EXPECT_EQ(App::RestartDelay(5), 16000ms);
}

TEST_F(AppProcessTest, PythonScriptsRunUnderPythonAndGetTheServiceAddress) {
    // The first script has no interpreter line, so it works only when started through Python. The
    // ending is compared with its case: "tool.PY" is executed directly and runs under the shell.
    // Both get the service address as their first argument.
    Make({Script("tool.py", "import sys\nprint('py', sys.argv[0], sys.argv[1])\nimport time\ntime.sleep(30)\n"),
          Script("tool.PY", "#!/bin/sh\necho sh \"$0\" \"$@\"\nexec sleep 30\n")});
    // The manager hands its service port to an app it enables.
    app->m_servicePort = 5123;
    app->Start();
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("tool.py", "py " + (dir.Path() / "tool.py").string() +
                                                               " localhost:5123")));
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("tool.PY", "sh " + (dir.Path() / "tool.PY").string() +
                                                               " localhost:5123")));
}

// The interpreter is the installed one, with its gRPC modules, even where
// another python3 comes first on PATH (one without them, as on a machine
// with a Python version manager).
TEST_F(AppProcessTest, PythonScriptsRunOnTheInstalledInterpreterWhateverComesFirstOnPath) {
    Tarvik::Test::TempDir bin;
    fs::path const other = bin.Path() / "python3";
    // Announces itself in the log if it is picked, so a wrong choice of interpreter is visible.
    std::ofstream(other) << "#!/bin/sh\necho the python3 of PATH\nexec sleep 30\n";
    ::chmod(other.c_str(), 0755);
    // The old value is checked first, as getenv returns null for an unset variable and a string
    // must not be built from null.
    Tarvik::Test::ScopedPath const path(bin.Path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    Make({Script("which.py", "import sys\nprint('interpreter', sys.executable)\nimport time\ntime.sleep(30)\n")});
    app->Start();
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("which.py", std::string("interpreter ") + App::PythonInterpreter)));
    // Meaningful only after the wait above, when the script has already reported its interpreter.
    EXPECT_FALSE(log.Contains(LogLevel::APP_INFO, Line("which.py", "the python3 of PATH")));
}

TEST_F(AppProcessTest, WithoutAPortTheDefaultAddressIsPassed) {
    Make({Script("addr.sh", "#!/bin/sh\necho \"$1\"\nexec sleep 30\n")});
    app->Start();
    EXPECT_TRUE(Logged(LogLevel::APP_INFO, Line("addr.sh", "localhost:5000")));
}

TEST_F(AppProcessTest, AChildIgnoringTheTerminationRequestIsKilledAndReaped) {
    // The first script ignores the termination request, so only a kill ends it; the second one
    // ends on request. Both report "ready", and the test waits for that so that the trap is in
    // place before the stop.
    Make({Script("stubborn.sh", "#!/bin/sh\ntrap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n"),
          Script("polite.sh", "#!/bin/sh\necho ready\nexec sleep 30\n")});
    app->Start();
    ASSERT_TRUE(Logged(LogLevel::APP_INFO, Line("stubborn.sh", "ready")));
    ASSERT_TRUE(Logged(LogLevel::APP_INFO, Line("polite.sh", "ready")));
    // The process numbers are copied before the stop, to be looked up once the app has let go of
    // its children.
    std::vector<pid_t> pids;
    for (auto const& entry : app->m_processes) {
        pids.push_back(entry.second.popen.pid);
    }
    // The checks that follow do not poll: when Stop returns, both children must be gone and
    // collected.
    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    for (pid_t pid : pids) {
        // Reaped: not even a zombie is left.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    for (auto const& entry : app->m_processes) {
        EXPECT_FALSE(entry.second.running);
    }
}

TEST_F(AppProcessTest, CallsInFlightAreAbortedWhenTheChildEnds) {
    // The child runs in the app's folder and waits for a file there, so the test decides when it
    // ends.
    Make({Script("wait.sh", "#!/bin/sh\nwhile [ ! -e done ]; do sleep 0.02; done\nexit 0\n")});
    app->Start();
    ASSERT_TRUE(WaitUntil([&] { return app->m_processes.begin()->second.running.load(); }));
    // Set by hand, as no client connects in this test. With it the call stays pending, which the
    // unchanged -1 shows, until the child ends.
    app->m_connectedStreams = 1;
    auto const call = std::make_shared<tarvikapp::AppFunction>();
    std::atomic<int> result{-1};
    app->StartAppFunction(call, [&](App::AppFunctionResult r, std::string const&) { result = r; });
    EXPECT_EQ(result, -1);
    std::ofstream(dir.Path() / "done") << "";
    EXPECT_TRUE(WaitUntil([&] { return result == App::ABORTED; }));
    app->m_connectedStreams = 0;
}

TEST_F(AppProcessTest, AnAppWithoutExecutablesStartsAndStops) {
    Make({});
    app->Start();
    EXPECT_TRUE(app->IsRunning());
    EXPECT_TRUE(Logged(LogLevel::INFO, "Started monitor thread for App \"P\"."));
    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    // A stopped app can be started again; the fixture stops this second run.
    app->Start();
    EXPECT_TRUE(app->IsRunning());
}

TEST(AppOutputTest, LinesAreSplitAndTrimmedAtTheRight) {
    // Complete lines lose their blanks and the carriage return at the right, while the tab inside
    // a line stays. The unfinished rest keeps its trailing blank, since more text may follow it.
    auto const [lines, rest] = App::SplitLines("a  \r\n\nb\tc \nrest ");
    EXPECT_EQ(lines, (std::deque<std::string>{"a", "", "b\tc"}));
    EXPECT_EQ(rest, "rest ");
}

} // namespace
} // namespace Tarvik::Apps
