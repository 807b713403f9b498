#include "apps/AppManager.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;

class AppManagerTest : public ::testing::Test {
protected:
    AppManagerTest() {
        for (char const* name : {"A", "B", "C"}) {
            manager.m_apps[name] = std::make_shared<App>(name, "1.0", "Data/Apps/" + std::string(name));
        }
        manager.m_onAppEnabled = [this](std::string const& name) { calls.push_back("enabled " + name); };
        manager.m_onAppDisabled = [this](std::string const& name) { calls.push_back("disabled " + name); };
        manager.m_onAppsChanged = [this] { calls.push_back("changed"); };
    }

    AppManager manager;
    std::vector<std::string> calls;
    Tarvik::Test::LogCapture logs;
};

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

    manager.DisableApp("A");
    manager.DisableApp("B");
    EXPECT_EQ(calls.back(), "changed");
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(manager.GetApp("nothing"), nullptr);
}

TEST_F(AppManagerTest, AtMostOneAppHasTheSplitScreen) {
    manager.SetSplitScreen("A", true);
    manager.SetSplitScreen("B", false);
    EXPECT_TRUE(manager.GetApp("A")->m_splitScreen);
    manager.SetSplitScreen("C", true);
    EXPECT_FALSE(manager.GetApp("A")->m_splitScreen);
    EXPECT_TRUE(manager.GetApp("C")->m_splitScreen);
    manager.SetSplitScreen("missing", true);
    EXPECT_FALSE(manager.GetApp("C")->m_splitScreen);
}

// Enabled apps run a monitor thread each.
class AppManagerThread : public AppManagerTest {
protected:
    std::vector<std::string> KeptEnabled() const {
        std::vector<std::string> names;
        manager.ForEachAppKeptEnabled([&](std::shared_ptr<App> app) { names.push_back(app->m_name); });
        return names;
    }
};

TEST_F(AppManagerThread, StoppingAllAppsForTheShutdownKeepsThemEnabledInTheProject) {
    manager.EnableApp("A");
    manager.EnableApp("C");
    calls.clear();
    manager.StopAllApps();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Stopping App \"B\"."));
    // Stopped, no hook called, but the project's list is the same.
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(KeptEnabled(), (std::vector<std::string>{"A", "C"}));
    // Disabling one drops it from the project; enabling and disabling again as before.
    manager.DisableApp("C");
    EXPECT_EQ(calls, std::vector<std::string>{"changed"});
    EXPECT_EQ(KeptEnabled(), std::vector<std::string>{"A"});
    manager.EnableApp("A");
    manager.DisableApp("A");
    EXPECT_TRUE(KeptEnabled().empty());
    manager.StopAllApps();
    EXPECT_TRUE(KeptEnabled().empty());
}

// The same manager with a real server: gRPC runs threads.
class AppManagerServerThread : public AppManagerTest {};

// The default port may be taken on a shared machine: the server then takes
// one of the nine ports after it.
TEST_F(AppManagerServerThread, PortsOutsideTheRangeFallBackToTheDefault) {
    for (int port : {0, -1, 70000}) {
        logs.Clear();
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
    manager.m_pickFreePort = true;
    manager.StartGrpcServer("127.0.0.1", 5000, nullptr, nullptr, nullptr, {}, {});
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
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    int const port = ntohs(address.sin_port);
    if (port > 65520) {
        ::close(taken);
        GTEST_SKIP() << "the ephemeral port leaves no room for the following ones";
    }
    manager.StartGrpcServer("127.0.0.1", port, nullptr, nullptr, nullptr, {}, {});
    ::close(taken);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not start gRPC-Server on 127.0.0.1:" + std::to_string(port)));
    EXPECT_GT(manager.m_port, port);
    EXPECT_LE(manager.m_port, port + 9);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), manager.m_port - port);
}

TEST_F(AppManagerTest, StopAllAppsStopsEveryApp) {
    manager.EnableApp("A");
    manager.EnableApp("C");
    manager.StopAllApps();
    EXPECT_FALSE(manager.IsAppEnabled("A"));
    EXPECT_FALSE(manager.IsAppEnabled("C"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Stopping App \"B\"."));
}

} // namespace
} // namespace Tarvik::Apps
