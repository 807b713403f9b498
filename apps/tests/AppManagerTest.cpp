#include "apps/AppManager.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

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

TEST_F(AppManagerTest, PortsOutsideTheRangeFallBackToTheDefault) {
    for (int port : {0, -1, 70000}) {
        logs.Clear();
        manager.StartGrpcServer("0.0.0.0", port, nullptr, nullptr, nullptr, {}, {});
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "port (\"" + std::to_string(port) +
                                                       "\") is not in range [1 - 65535]. Using default 5000"));
    }
    logs.Clear();
    manager.StartGrpcServer("0.0.0.0", 65535, nullptr, nullptr, nullptr, {}, {});
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
    EXPECT_EQ(manager.m_port, -1);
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
