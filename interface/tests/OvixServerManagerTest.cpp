#include "interface/OvixServerManager.h"

#include "app/StateSingleton.h"
#include "app/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;

TEST(OvixServerManager, InitStoresThePortAndInstallsTheServerMessageHook) {
    OvixServerManager* manager = OvixServerManager::Instance();
    EXPECT_EQ(manager, OvixServerManager::Instance());
    EXPECT_EQ(manager->m_port, 3920);
    manager->Init(nullptr, {}, {}, 4000, true);
    EXPECT_EQ(manager->m_port, 4000);
    EXPECT_TRUE(manager->m_autodetectPort);
    EXPECT_TRUE(static_cast<bool>(StateSingleton::m_Instance.serverMessageHook));
    // The hook only queues; with no client connected it must not block or fail.
    StateSingleton::ServerSetMessage("hello");
    manager->CallSendServerMessage();
    EXPECT_EQ(manager->GetActiveServer(), nullptr);
}

TEST(OvixServerManager, ASecondStartIsRefused) {
    Tarvik::Test::LogCapture logs;
    OvixServerManager* manager = OvixServerManager::Instance();
    manager->Start();
    manager->Start();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "OvixServerManager: Can not start, already running"));
    manager->Stop();
    manager->Stop();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "OvixServerManager: Can not stop, not running"));
}

TEST(OvixServer, JogValuesThatAreNoLongerCurrentReadAsZero) {
    OvixServer server(1, nullptr, {}, {}, -1);
    EXPECT_FALSE(server.IsActive());
    float jog[9];
    std::fill(std::begin(jog), std::end(jog), 5.0f);
    server.GetJogValues(jog);
    for (float value : jog) {
        EXPECT_FLOAT_EQ(value, 0.0f);
    }
}

} // namespace
} // namespace Tarvik
