/*
 * Tests the app manager on three in-memory apps, on data folders prepared in a temporary directory
 * and, in the server tests, with a gRPC server listening on a real port. The fixture's hooks
 * append to a call list, and a log capture holds the messages, so a test drives the manager and
 * then compares both with what it expects. Two states are kept apart throughout: whether an app
 * runs now, and whether the project keeps it enabled, which a plain stop leaves alone. Tests that
 * start threads wait by polling or joining before they check the result.
 */
#include "apps/AppManager.h"

#include "testsupport/AppServicePortSlot.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;
using Test::WaitUntil;
namespace fs = std::filesystem;

class AppManagerTest : public ::testing::Test {
protected:
    // The apps go straight into the manager's map, so no folder has to be scanned and no hook
    // fires for them. The hooks are set afterwards and write one text each into the call list,
    // which lets a test compare the kind and the order of the calls at once.
    AppManagerTest() {
        for (char const* name : {"A", "B", "C"}) {
            manager.m_apps[name] = std::make_shared<App>(name, "1.0", "Data/Apps/" + std::string(name));
        }
        manager.m_onAppEnabled = [this](std::string const& name) { Record("enabled " + name); };
        manager.m_onAppDisabled = [this](std::string const& name) { Record("disabled " + name); };
        manager.m_onAppsChanged = [this] { Record("changed"); };
    }

    // The hooks run on the thread that enables or disables, a worker's too.
    void Record(std::string call) {
        std::lock_guard lock(callsMutex);
        calls.push_back(std::move(call));
    }

    AppManager manager;
    // Guards the list while hooks append to it. The tests read and clear the list without the
    // lock, so they may do so only once the calls that run hooks have returned.
    std::mutex callsMutex;
    std::vector<std::string> calls;
    Tarvik::Test::LogCapture logs;
};

// A real change gives two records, the app's own and then "changed". Enabling B again or enabling
// an unknown name adds none, so the list still holds two entries after three calls.
TEST_F(AppManagerTest, EnablingCallsTheHooksOnlyOnAChange) {
    manager.EnableApp("B");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "AppManager: Enabling app \"B\", version \"1.0\"..."));
    manager.EnableApp("B");
    manager.EnableApp("unknown");
    EXPECT_EQ(calls, (std::vector<std::string>{"enabled B", "changed"}));
    EXPECT_TRUE(manager.IsAppEnabled("B"));

    std::vector<std::string> enabled;
    manager.ForEachEnabledApp([&](std::shared_ptr<App> app) { enabled.push_back(app->m_name); });
    EXPECT_EQ(enabled, (std::vector<std::string>{"B"}));

    // A was not enabled, so disabling it records nothing. Only B adds its pair, which makes 2 + 2
    // = 4 records.
    manager.DisableApp("A");
    manager.DisableApp("B");
    EXPECT_EQ(calls.back(), "changed");
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(manager.GetApp("nothing"), nullptr);
}

// Switching B off leaves A's flag alone, while switching C on takes the flag from A, so setting it
// for one app has to clear the others.
TEST_F(AppManagerTest, AtMostOneAppHasTheSplitScreen) {
    manager.SetSplitScreen("A", true);
    manager.SetSplitScreen("B", false);
    EXPECT_TRUE(manager.GetApp("A")->m_splitScreen);
    manager.SetSplitScreen("C", true);
    EXPECT_FALSE(manager.GetApp("A")->m_splitScreen);
    EXPECT_TRUE(manager.GetApp("C")->m_splitScreen);
    // Even a name that is not loaded clears the flag of the previous holder: afterwards no app has
    // the split screen.
    manager.SetSplitScreen("missing", true);
    EXPECT_FALSE(manager.GetApp("C")->m_splitScreen);
}

// The argument selects the side: false gives the enabled apps, true the remaining ones. With A and
// C enabled the three apps split into {A, C} and {B}. The sets compare pointers, so the manager
// must hand out the same objects as GetApp does.
TEST_F(AppManagerTest, TheEnabledAppsAndTheOthersAreEveryLoadedAppOnce) {
    EXPECT_TRUE(manager.GetEnabledApps(false).empty());
    EXPECT_EQ(manager.GetEnabledApps(true).size(), 3u);
    manager.EnableApp("A");
    manager.EnableApp("C");
    auto const enabled = manager.GetEnabledApps(false);
    auto const others = manager.GetEnabledApps(true);
    EXPECT_EQ(enabled, (std::unordered_set<std::shared_ptr<App>>{manager.GetApp("A"), manager.GetApp("C")}));
    EXPECT_EQ(others, std::unordered_set<std::shared_ptr<App>>{manager.GetApp("B")});
    // Ends the apps' work while the log capture and the call list still exist: members are
    // destroyed in reverse order, the manager last.
    manager.StopAllApps();
}

TEST_F(AppManagerTest, EnablingASetOfNamesEnablesThemInTheSetsOrder) {
    // The names are written out of order on purpose: the set sorts them, so A comes up before C.
    // The unknown name is passed over without ending the loop or recording a call.
    manager.EnableApps({"C", "unknown", "A"});
    EXPECT_EQ(calls, (std::vector<std::string>{"enabled A", "changed", "enabled C", "changed"}));
    EXPECT_TRUE(manager.IsAppEnabled("A"));
    EXPECT_FALSE(manager.IsAppEnabled("B"));
    EXPECT_TRUE(manager.IsAppEnabled("C"));
    manager.StopAllApps();
}

// Enabled apps run a monitor thread each.
class AppManagerThread : public AppManagerTest {
protected:
    // The lines logged since the last Clear that begin with the text.
    std::vector<std::string> Lines(std::string const& start) {
        std::vector<std::string> lines;
        for (auto const& entry : logs.Fetch()) {
            // Searching backwards from position 0 can match only at position 0, so this tests for
            // a prefix without scanning the whole message.
            if (entry.message.rfind(start, 0) == 0) {
                lines.push_back(entry.message);
            }
        }
        return lines;
    }

    // The names come in the manager's order, not in the order of enabling: B enabled before A
    // still gives A, B.
    std::vector<std::string> KeptEnabled() const {
        std::vector<std::string> names;
        manager.ForEachAppKeptEnabled([&](std::shared_ptr<App> app) { names.push_back(app->m_name); });
        return names;
    }
};

TEST_F(AppManagerThread, StoppingAllAppsForTheShutdownKeepsThemEnabledInTheProject) {
    manager.EnableApp("A");
    manager.EnableApp("C");
    // Drops the four records of the two enables, so that an empty list below speaks for the stop
    // alone.
    calls.clear();
    manager.StopAllApps();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Stopping App \"B\"."));
    // Stopped, no hook called, but the project's list is the same.
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(KeptEnabled(), (std::vector<std::string>{"A", "C"}));
    // Disabling one drops it from the project; enabling and disabling again as before.
    manager.DisableApp("C");
    // C no longer runs, so there is no "disabled C". The project's list does shrink, and that
    // alone is reported as "changed".
    EXPECT_EQ(calls, std::vector<std::string>{"changed"});
    EXPECT_EQ(KeptEnabled(), std::vector<std::string>{"A"});
    manager.EnableApp("A");
    manager.DisableApp("A");
    EXPECT_TRUE(KeptEnabled().empty());
    // A stop must not put an app back into the project's list: it keeps what is there and adds
    // nothing.
    manager.StopAllApps();
    EXPECT_TRUE(KeptEnabled().empty());
}

TEST_F(AppManagerThread, StoppingAndStartingOneAppKeepsItEnabledInTheProjectAndCallsNoHook) {
    manager.EnableApp("A");
    manager.EnableApp("C");
    calls.clear();
    logs.Clear();
    manager.StopApp("A");
    manager.StopApp("unknown");
    EXPECT_EQ(Lines("Stopping App "), std::vector<std::string>{"Stopping App \"A\"."});
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_TRUE(manager.IsAppEnabled("C"));
    EXPECT_EQ(KeptEnabled(), (std::vector<std::string>{"A", "C"}));

    // Only an app that was stopped while enabled starts again.
    manager.StartApp("B");
    // None of the three names may start, each for its own reason: B was never enabled, C is still
    // running, and the last one is not loaded.
    manager.StartApp("C");
    manager.StartApp("unknown");
    EXPECT_TRUE(Lines("Starting App ").empty());
    manager.StartApp("A");
    EXPECT_EQ(Lines("Starting App "), std::vector<std::string>{"Starting App \"A\", version \"1.0\"."});
    EXPECT_TRUE(manager.IsAppEnabled("A"));
    EXPECT_FALSE(manager.IsAppEnabled("B"));
    EXPECT_TRUE(calls.empty());

    // All apps: the two that were enabled, not B.
    manager.StopAllApps();
    logs.Clear();
    // Both StopApp and StopAllApps left A and C in the project's list, and that list decides what
    // starts here. B is loaded but not in it.
    manager.StartAllApps();
    EXPECT_EQ(Lines("Starting App "), (std::vector<std::string>{"Starting App \"A\", version \"1.0\".",
                                                                "Starting App \"C\", version \"1.0\"."}));
    EXPECT_EQ(manager.GetEnabledApps(false),
              (std::unordered_set<std::shared_ptr<App>>{manager.GetApp("A"), manager.GetApp("C")}));
    EXPECT_TRUE(calls.empty());
    manager.StopAllApps();
}

// Enables, disables and stops from several threads at once, while others ask
// which apps run, as the Ovix clients' writers do.
TEST_F(AppManagerThread, AppsMayBeStartedStoppedAndAskedFromManyThreadsAtOnce) {
    std::atomic<bool> done{false};
    // Only gives the reader something to do with the answers. Its final value depends on the
    // timing and is not checked.
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!done) {
            manager.ForEachEnabledApp([&](std::shared_ptr<App> const&) { ++seen; });
            seen += static_cast<int>(manager.GetEnabledApps(false).size());
        }
    });
    // StartApp acts only if A is stopped and still kept enabled at that moment, so the state after
    // each round depends on which thread came first. For this reason only the state after the last
    // StopAllApps is checked.
    std::thread stopper([&] {
        for (int i = 0; i < 20; ++i) {
            manager.StopAllApps();
            manager.StartApp("A");
        }
    });
    // Each round ends with A enabled, so that the stopper has an app to stop and to start again.
    for (int i = 0; i < 20; ++i) {
        manager.EnableApp("A");
        manager.DisableApp("A");
        manager.EnableApp("A");
    }
    // The stopper is joined before the final StopAllApps, as a late StartApp could bring A up
    // again. The reader is ended last and so overlaps the work of both other threads.
    stopper.join();
    done = true;
    reader.join();
    manager.StopAllApps();
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_TRUE(manager.GetEnabledApps(false).empty());
}

TEST_F(AppManagerThread, AsynchronousEnablesLeaveNoEndedThreadUnjoined) {
    {
        // The name is changed and goes out of scope while the worker may still be running. B must
        // come up and C must not.
        std::string name = "B";
        manager.EnableAppAsync(name);
        name = "C"; // the worker has its own copy
    }
    ASSERT_TRUE(WaitUntil([&] { return manager.IsAppEnabled("B"); }));
    EXPECT_FALSE(manager.IsAppEnabled("C"));
    // Each request is awaited before the opposite one is made, so the outcome of a round does not
    // depend on the order of two workers. Together with the first enable this makes eleven
    // operations whose threads have to be collected.
    for (int round = 0; round < 5; ++round) {
        manager.DisableAppAsync("B");
        ASSERT_TRUE(WaitUntil([&] { return !manager.IsAppEnabled("B"); }));
        manager.EnableAppAsync("B");
        ASSERT_TRUE(WaitUntil([&] { return manager.IsAppEnabled("B"); }));
    }
    // The threads that ended are joined.
    EXPECT_TRUE(WaitUntil([&] { return manager.OperationsUnderWay() == 0; }));
    // An enable under way when all apps are stopped is finished first, so it
    // does not start its app afterwards.
    manager.EnableAppAsync("A");
    manager.StopAllApps();
    // Checked without polling: StopAllApps must have waited for the pending enable when it
    // returns. A has still entered the project's list, as the check of the kept names shows.
    EXPECT_EQ(manager.OperationsUnderWay(), 0u);
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_FALSE(manager.IsAppEnabled("B"));
    EXPECT_EQ(KeptEnabled(), (std::vector<std::string>{"A", "B"}));
}

// The same manager with a real server: gRPC runs threads.
class AppManagerServerThread : public AppManagerTest {};

// The default port may be taken on a shared machine: the server then takes
// one of the nine ports after it.
TEST_F(AppManagerServerThread, PortsOutsideTheRangeFallBackToTheDefault) {
    Tarvik::Test::HoldAppServicePortSlot(); // the whole-program tests' programs listen there too
    // One value at zero, one below it and one above 65535. The server is started three times on
    // the same manager, and the log is cleared each time so that the message belongs to the port
    // being tried.
    for (int port : {0, -1, 70000}) {
        logs.Clear();
        // Null pointers and empty values are enough here, as only the listening is tested and no
        // client calls the service.
        manager.StartGrpcServer("127.0.0.1", port, nullptr, nullptr, nullptr, {}, {});
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "port (\"" + std::to_string(port) +
                                                       "\") is not in range [1 - 65535]. Using default 5000"));
        EXPECT_GE(manager.m_port, 5000);
        EXPECT_LE(manager.m_port, 5009);
        EXPECT_TRUE(
            logs.Contains(LogLevel::INFO, "gRPC-Server listening on 127.0.0.1:" + std::to_string(manager.m_port)));
    }
}

TEST_F(AppManagerServerThread, AllInterfacesAreAWarningAndTheLoopbackIsNot) {
    // The tests that set this check only for a port above 0, not for 5000 or its neighbours.
    manager.m_pickFreePort = true;
    manager.StartGrpcServer("127.0.0.1", 5000, nullptr, nullptr, nullptr, {}, {});
    // Counted before the second start, so it covers the loopback address alone.
    EXPECT_EQ(logs.Count(LogLevel::WARN), 0);
    manager.StartGrpcServer("0.0.0.0", 5000, nullptr, nullptr, nullptr, {}, {});
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "AppManager: the app service listens on all interfaces (0.0.0.0); it has "
                                              "no authentication, every host that reaches the port can command the "
                                              "robot"));
    EXPECT_GT(manager.m_port, 0);
}

TEST_F(AppManagerServerThread, ATakenPortIsFollowedByTheNext) {
    int const taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname reads back
    // which. Listening on it keeps the port in use for the server's first attempt.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    int const port = ntohs(address.sin_port);
    // The server may go up to nine ports further. At 65520 that ends at 65529, still within the
    // valid range.
    if (port > 65520) {
        ::close(taken);
        GTEST_SKIP() << "the ephemeral port leaves no room for the following ones";
    }
    manager.StartGrpcServer("127.0.0.1", port, nullptr, nullptr, nullptr, {}, {});
    ::close(taken);
    // Moving on is the designed way around a port in use: an INFO line, no error.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "gRPC-Server: 127.0.0.1:" + std::to_string(port) + " is in use, trying the next port"));
    EXPECT_GT(manager.m_port, port);
    EXPECT_LE(manager.m_port, port + 9);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

// B was not enabled, yet it gets a stop line as well: the stop goes over the loaded apps, not just
// the running ones.
TEST_F(AppManagerTest, StopAllAppsStopsEveryApp) {
    manager.EnableApp("A");
    manager.EnableApp("C");
    manager.StopAllApps();
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_FALSE(manager.IsAppEnabled("C"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Stopping App \"B\"."));
}

TEST_F(AppManagerServerThread, TheServerStopsBeforeTheApps) {
    // A manager of its own, so that the test chooses the moment of its destruction and the
    // fixture's log capture outlives it.
    auto owned = std::make_unique<AppManager>();
    owned->m_apps["A"] = std::make_shared<App>("A", "1.0", "Data/Apps/A");
    owned->m_apps["B"] = std::make_shared<App>("B", "1.0", "Data/Apps/B");
    owned->m_pickFreePort = true;
    owned->StartGrpcServer("127.0.0.1", 5000, nullptr, nullptr, nullptr, {}, {});
    ASSERT_GT(owned->m_port, 0);
    owned->EnableApp("B");
    // Leaves only the lines of the destruction. The server's line must come first, then the apps
    // in the order of their names, A included although it was not enabled.
    logs.Clear();
    owned.reset();
    std::vector<std::string> lines;
    for (auto const& entry : logs.Fetch()) {
        if (entry.message.rfind("Stopped ", 0) == 0) {
            lines.push_back(entry.message);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Stopped gRPC server.", "Stopped App \"A\".", "Stopped App \"B\"."}));
}

// The temporary folder of installs and backups is made anew with the manager.
TEST(AppManagerFolders, TheTemporaryFolderIsEmptyAfterTheConstruction) {
    struct Case {
        char const* name;
        // Gets the path of a data folder that does not exist yet and builds the state the manager
        // will find there.
        std::function<void(fs::path const& data)> prepare;
    };
    Case const cases[] = {
        {"no data folder", [](fs::path const&) {}},
        {"no temporary folder", [](fs::path const& data) { fs::create_directories(data / "Apps" / "Demo"); }},
        {"left-overs",
         [](fs::path const& data) {
             fs::create_directories(data / "Apps" / "Temp" / "1234" / "Demo");
             std::ofstream(data / "Apps" / "Temp" / "1234" / "Demo" / "tkapp.xml") << "<App name=\"Demo\"/>";
             std::ofstream(data / "Apps" / "Temp" / "backup.zip") << "zip";
         }},
        {"a file in its place", [](fs::path const& data) {
             fs::create_directories(data / "Apps");
             std::ofstream(data / "Apps" / "Temp") << "not a folder";
         }}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Tarvik::Test::TempDir temp;
        fs::path const data = temp.Path() / "Data";
        c.prepare(data);
        // Set up before the manager, since the lines of interest are logged by its constructor.
        Tarvik::Test::LogCapture logs;
        AppManager manager(data);
        EXPECT_EQ(manager.m_tempDir, data / "Apps" / "Temp");
        EXPECT_TRUE(fs::is_directory(data / "Apps" / "Temp"));
        EXPECT_TRUE(fs::is_empty(data / "Apps" / "Temp"));
        EXPECT_EQ(logs.Count(LogLevel::WARN), 0);
    }
}

TEST(AppManagerFolders, AFolderThatCannotBeMadeIsAWarning) {
    Tarvik::Test::TempDir temp;
    fs::path const data = temp.Path() / "Data";
    fs::create_directories(data);
    // A plain file stands where the parent folder is needed, so the temporary folder below it
    // cannot be created.
    std::ofstream(data / "Apps") << "not a folder";
    Tarvik::Test::LogCapture logs;
    AppManager manager(data);
    std::vector<std::string> warnings;
    for (auto const& entry : logs.Fetch()) {
        if (entry.level == LogLevel::WARN) {
            warnings.push_back(entry.message);
        }
    }
    // An assertion, because the lines below index the first warning. That one is matched by its
    // beginning and by the path it names, which leaves the rest of the text open.
    ASSERT_EQ(warnings.size(), 1u);
    std::string const prefix = "AppManager: Could not reset temporary app directory: ";
    EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find((data / "Apps" / "Temp").string()), std::string::npos) << warnings[0];
    // The manager works on without the folder.
    EXPECT_TRUE(manager.GetEnabledApps(true).empty());
}

} // namespace
} // namespace Tarvik::Apps
