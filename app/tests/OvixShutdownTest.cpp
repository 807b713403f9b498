// The SYSTEM group's shutdown codes, from a real loopback connection to the
// stop sequence: the server records the request, the main loop carries it out.

#include "interface/tests/OvixTestSupport.h"

#include "app/Shutdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;
using Test::WaitUntil;

// Components of the shutdown sequence without a robot: the sequence runs to
// the end and reaches the recorded actions.
class NoComponents : public Shutdown::Components {
public:
    std::unique_ptr<Shutdown::Robot> LockRobot() override { return nullptr; }
    void ShutdownNavigation() override {}
    void StopSensors() override {}
    void StopAllApps() override {}
    void WriteVariables() override {}
    Shutdown::ProjectWrite WriteProjectFile() override { return Shutdown::ProjectWrite::NoRobotMaster; }
};

// The test thread plays the main loop: it waits for the server to record a request, then calls
// CarryOutRequest itself and compares what the replaced actions recorded.
TEST(OvixSystemGroup, ShutdownCodesReachTheShutdownActions) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    // Order matters: the first connection gets the active role, the second stays passive and is
    // refused below.
    auto active = system.Connect();
    auto passive = system.Connect();
    std::vector<std::string> performed;
    // Drops a request left pending earlier, which could satisfy the first wait below.
    Shutdown::TakeRequest();
    Shutdown::SetComponents(std::make_shared<NoComponents>());
    Shutdown::Actions actions;
    actions.exit = [&](int code) { performed.push_back("exit " + std::to_string(code)); };
    actions.runCommand = [&](std::vector<std::string> const& command) {
        // Keeps the first two words only: {"systemctl", "reboot"} is recorded as "systemctl
        // reboot".
        performed.push_back(command.at(0) + " " + command.at(1));
        return 0;
    };
    // Returns at once, so pauses in the sequence cost no test time.
    actions.sleep = [](std::chrono::milliseconds) {};
    Shutdown::SetActions(actions);

    struct Case {
        int code;
        Shutdown::Request request;
        char const* log;
        char const* action;
    };
    Case const cases[] = {
        {99, Shutdown::Request::Software, "Ovix-Server: Received software shutdown request", "exit 0"},
        {100, Shutdown::Request::PowerOff, "Ovix-Server: Received system shutdown request", "systemctl poweroff"},
        {101, Shutdown::Request::Reboot, "Ovix-Server: Received system restart request", "systemctl reboot"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        performed.clear();
        active->Send(1, "SYSTEM Shutdown " + std::to_string(c.code));
        ASSERT_TRUE(WaitUntil([&] { return Shutdown::PendingRequest() == c.request; }));
        // Checked without waiting, so the server must log before the request becomes visible.
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, c.log));
        EXPECT_TRUE(Shutdown::CarryOutRequest());
        // The whole list is compared: code 100 must give "systemctl poweroff" alone, with no
        // "exit" entry beside it.
        EXPECT_EQ(performed, std::vector<std::string>{c.action});
    }

    // Unknown codes and passive clients request nothing.
    active->Send(2, "SYSTEM Shutdown 103");
    EXPECT_TRUE(WaitUntil([&] { return logs.Contains(LogLevel::ERROR, "Ovix-Server: Unknown shutdown code 103"); }));
    // 99 is a valid code, so only the sender's role can cause the refusal.
    passive->Send(3, "SYSTEM Shutdown 99");
    EXPECT_TRUE(passive->WaitForText("CMDERROR 3 client is passive"));
    active->Send(4, "SYSTEM Shutdown");
    EXPECT_TRUE(WaitUntil(
        [&] { return logs.Contains(LogLevel::ERROR, "Ovix-Server: Incomplete or incorrect shutdown command"); }));
    // Meaningful only after the three waits above, which show that each message was handled.
    EXPECT_EQ(Shutdown::PendingRequest(), Shutdown::Request::None);

    // The recording actions hold a reference to the local list, so they must be replaced before it
    // goes out of scope.
    Shutdown::SetComponents(nullptr);
    Shutdown::SetActions(Shutdown::Actions{});
}

} // namespace
} // namespace Tarvik
