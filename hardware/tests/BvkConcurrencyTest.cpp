// The axis-module protocol with its three threads at once: the CAN reading
// thread dispatching frames, the control cycle exchanging, and command
// threads changing the module lists and reading the module states.

#include "hardware/testpeers/BvkModulePeer.h"
#include "hardware/tests/BvkExchangeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Tarvik::Hardware::BvkTest {
namespace {

using BvkConcurrency = BvkExchange;

TEST_F(BvkConcurrency, ModulesChangeWhileFramesArriveAndTheCycleRuns) {
    for (int i = 1; i <= 3; ++i) {
        AddRobotAxis(0x10 * i);
    }
    AddBase(0x04);
    std::atomic<bool> stop{false};

    // Frames that make the receive path walk and look up the module lists.
    std::thread sender([&] {
        uint8_t n = 0;
        while (!stop.load()) {
            bus->Inject(0x61, 8, 0x01, 0x02, 0x03, 0x04, 0, 0x50, 3, 1);       // start-up message of a tool axis
            bus->Inject(0x62, 4, 0x06, 0x00, 0x00, 0x68);                      // write acknowledgement
            bus->Inject(0x63, 8, 0x63, 0x00, 0x00, 0x01, n, 0x00, 0x00, 0x01); // offset reply
            bus->Inject(0x7F0, 8, 0x14, 0, 0, 0, 0, 0, 0, 0);                  // foreign-master check, no match
            bus->Inject(0x42, 8, 0xE0, n, 0, 0, 0, 0, 0, 0);                   // advanced error of an IO module's block
            bus->Inject(0x11, 8, 0x00, 0, 0, 0, n, 0, 0, 0x10);                // cyclic reply
            ++n;
            std::this_thread::yield();
        }
    });
    // A status reader on another thread.
    std::thread reader([&] {
        while (!stop.load()) {
            auto const states = protocol->GetModuleStates();
            (void)protocol->IsMotorsEnabled();
            (void)states;
        }
    });
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            protocol->SetJoints(local);
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 40; ++round) {
        protocol->AddTool(DeviceID(0x60), 10.0f, 0.0f, -1);
        protocol->AddDIOModule(CanId(0x40), 8, 8, -1);
        protocol->AddDIOModule(CanId(0x44), 8, 8, -1);
        protocol->RemoveDIOModule(0);
        protocol->RemoveTool(-1);
        protocol->RemoveDIOModule(-1);
    }
    stop = true;
    sender.join();
    reader.join();
    cycle.join();
    // A generous bound: the flood of frames above can take long to drain on a loaded machine.
    ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(60)));
    EXPECT_EQ(protocol->GetToolAxisCount(), 0u);
    EXPECT_EQ(protocol->GetDigitalIOModuleCount(), 0u);
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
}

TEST_F(BvkConcurrency, StageTwoSeenByBothThreadsShutsDownOnce) {
    AddRobotAxis(0x10);
    std::atomic<int> calls{0};
    protocol->SetShutdownHook([&] { ++calls; });
    Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            protocol->SetJoints(local);
        }
    });
    bus->Inject(255, 8, 0x01, 0x0C, 0x71);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bus->Inject(255, 8, 0x01, 0x29, 0x71);
    ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    cycle.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(protocol->IsShutdownRequested());
}

TEST_F(BvkConcurrency, SixAxisRobotConnectsEnablesMovesReferencesAndDisconnects) {
    Hardware::Test::BvkModulePeer peer(bus);
    for (int i = 1; i <= 6; ++i) {
        AddRobotAxis(0x10 * i);
        peer.AddAxis(0x10 * i);
    }
    AddBase(0x04);
    peer.AddBase(0x04);
    iface->Disconnect();
    protocol->Connect();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            local.posJointSetPoint[0] = static_cast<float>(exchanges.load() % 100) * 0.1f;
            protocol->SetJoints(local);
            ++exchanges;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto waitFor = [&](auto condition) {
        for (int i = 0; i < 2000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    protocol->EnableMotors(true);
    EXPECT_TRUE(waitFor([&] { return protocol->IsMotorsEnabled(); }));
    protocol->ReferenceSingleJoint(protocol->GetRobotAxis(0));
    // The cycle writes the flag under the protocol lock.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> lock(protocol->mutex);
        return protocol->GetRobotAxis(0)->referenced.load();
    }));
    protocol->EnableMotors(false);
    EXPECT_TRUE(waitFor([&] { return !protocol->IsMotorsEnabled(); }));
    stop = true;
    cycle.join();
    protocol->Disconnect();
    EXPECT_FALSE(protocol->GetConnectionStatus());
    EXPECT_GT(peer.Get(0x10).setPoints, 0);
}

} // namespace
} // namespace Tarvik::Hardware::BvkTest
