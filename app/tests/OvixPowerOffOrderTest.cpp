// A power-off asked for over Ovix saves before the modules hear of it: a
// base module may cut the power as soon as it is told, and the save must be
// on disk by then.

#include "interface/tests/OvixTestSupport.h"

#include "app/Shutdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using Test::OvixSystem;
using Test::WaitUntil;

// One list of everything the stop sequence does, in order, whichever thread did it.
class Steps {
public:
    void Add(std::string step) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Steps.push_back(std::move(step));
    }
    std::vector<std::string> Get() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Steps;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Steps.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Steps;
};

class RecordingComponents : public Shutdown::Components {
public:
    explicit RecordingComponents(Steps& steps) : m_Steps(steps) {}
    std::unique_ptr<Shutdown::Robot> LockRobot() override { return nullptr; }
    void ShutdownNavigation() override {}
    void StopSensors() override {}
    void StopAllApps() override {}
    void WriteVariables() override { m_Steps.Add("write variables"); }
    Shutdown::ProjectWrite WriteProjectFile() override {
        m_Steps.Add("write project");
        return Shutdown::ProjectWrite::Done;
    }
    void ShutDownModules() override { m_Steps.Add("tell modules"); }

private:
    Steps& m_Steps;
};

TEST(OvixPowerOffOrder, TheModulesAreToldAfterTheSaveAndBeforeThePowerOff) {
    OvixSystem system;
    auto client = system.Connect();
    Steps steps;
    Shutdown::TakeRequest();
    Shutdown::SetComponents(std::make_shared<RecordingComponents>(steps));
    Shutdown::Actions actions;
    actions.exit = [&](int code) { steps.Add("exit " + std::to_string(code)); };
    actions.runCommand = [&](std::vector<std::string> const& command) {
        steps.Add(command.at(0) + " " + command.at(1));
        return 0;
    };
    actions.sleep = [](std::chrono::milliseconds) {};
    Shutdown::SetActions(actions);

    struct Case {
        int code;
        std::vector<std::string> steps;
    };
    Case const cases[] = {
        {100, {"write variables", "write project", "tell modules", "systemctl poweroff"}},
        // Neither a reboot nor a software stop tells the modules.
        {101, {"write variables", "write project", "systemctl reboot"}},
        {99, {"write variables", "write project", "exit 0"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        steps.Clear();
        client->Send(1, "SYSTEM Shutdown " + std::to_string(c.code));
        ASSERT_TRUE(WaitUntil([&] { return Shutdown::PendingRequest() != Shutdown::Request::None; }));
        EXPECT_TRUE(steps.Get().empty()) << "the server only records the request";
        EXPECT_TRUE(Shutdown::CarryOutRequest());
        EXPECT_EQ(steps.Get(), c.steps);
    }

    Shutdown::SetComponents(nullptr);
    Shutdown::SetActions(Shutdown::Actions{});
}

} // namespace
} // namespace Tarvik
