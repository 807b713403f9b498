// The axis-module protocol with its three threads at once: the CAN reading
// thread dispatching frames, the control cycle exchanging, and command
// threads changing the module lists and reading the module states, the
// reference status, the measured values and the supply values.

#include "hardware/testpeers/BvkModulePeer.h"
#include "hardware/tests/BvkExchangeFixture.h"
#include "hardware/tests/WorkerChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0}); // the axis answers every exchange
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

TEST_F(BvkConcurrency, StatusReadersOnOtherThreadsMeetTheCycleAndTheReceivePathWithoutRaces) {
    Hardware::Test::BvkModulePeer peer(bus);
    std::vector<std::shared_ptr<AxisModuleCanV2>> axes;
    for (int i = 1; i <= 3; ++i) {
        axes.push_back(AddRobotAxis(0x10 * i));
        peer.AddAxis(0x10 * i);
    }
    AddIOModule(0x40);
    peer.AddIO(0x40, 0x5A);
    auto const base = AddBase(0x04);
    peer.AddBase(0x04);
    iface->Disconnect();
    protocol->Connect();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    // The start-up messages that answer the pings arrive where the cyclic
    // replies do: the first exchange reads them as replies, the second the
    // modules' replies to the first.
    for (int i = 0; i < 2; ++i) {
        Exchange();
        ASSERT_TRUE(peer.WaitUntilIdle());
        ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
    }
    ASSERT_EQ(axes[0]->actualPosition, 0.0);

    // The cycle alternates between two set-points; the modules echo them as
    // their positions. Any other position read is a torn or lost write.
    constexpr float SetPointA = 1.5f;
    constexpr float SetPointB = -2.25f;
    auto expectedPosition = [&](double position) {
        return position == 0.0 || position == static_cast<double>(SetPointA) ||
               position == static_cast<double>(SetPointB);
    };
    // Temperature raw values and what the axis's default scale makes of them.
    constexpr uint16_t BoardRaw = 320;
    constexpr uint16_t MotorRaw = 256;
    float const board = -25.6f + 0.3125f * BoardRaw;
    float const motor = -25.6f + 0.3125f * MotorRaw;

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::atomic<int> readerRounds{0};
    Hardware::Test::WorkerChecks checks;

    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            float const setPoint = (exchanges.load() / 4) % 2 == 0 ? SetPointA : SetPointB;
            std::fill(std::begin(local.posJointSetPoint), std::begin(local.posJointSetPoint) + 3, setPoint);
            protocol->SetJoints(local);
            protocol->GetJoints(&local);
            for (int i = 0; i < 3; ++i) {
                TARVIK_WORKER_CHECK(checks, expectedPosition(local.posJointCurrent[i]));
            }
            bool inputs[64];
            protocol->GetDigitalInputs(inputs);
            ++exchanges;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // The modules' side: main-DIO, temperature and base measurement frames.
    std::thread modules([&] {
        while (!stop.load()) {
            peer.SendMainDio(2400, 3300 + 100, true, true);
            for (int i = 1; i <= 3; ++i) {
                peer.SendTemperature(0x10 * i, MotorRaw, BoardRaw);
            }
            peer.Send(0x04 + 3, 8, {0x12, 0x99, 0x5D, 0xC0, 0, 0, 0x09, 0xC4}); // motor bus 24 V, 25 degrees
            peer.Send(0x04 + 3, 8, {0x12, 0xAA, 0x01, 0xF4, 0x00, 0x64, 0x03, 0xE8});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A status reader on another thread (Ovix server, main loop, reports).
    std::thread reader([&] {
        while (!stop.load()) {
            bool referenced[HardwareProtocol::ModuleSlots]{};
            bool all = false;
            // The two readers agree unless referencing ended between them.
            bool const before = protocol->IsReferenced();
            protocol->GetReferenceStatus(referenced, all);
            bool const after = protocol->IsReferenced();
            TARVIK_WORKER_CHECK(checks, all == (referenced[0] && referenced[1] && referenced[2]));
            TARVIK_WORKER_CHECK(checks, before != after || all == after);
            (void)protocol->IsReferencing();
            std::shared_ptr<Status::IHardwareState const> slots[HardwareProtocol::ModuleSlots];
            protocol->GetModuleStates(slots);
            TARVIK_WORKER_CHECK(checks, slots[3] != nullptr && slots[4] == nullptr);
            (void)protocol->GetCombinedState();
            (void)protocol->IsMotorsEnabled();
            int currents[HardwareProtocol::ModuleSlots];
            float boards[HardwareProtocol::ModuleSlots];
            float motors[HardwareProtocol::ModuleSlots];
            protocol->GetCurrents(currents);
            protocol->GetTemperatures(boards, motors);
            TARVIK_WORKER_CHECK(checks, boards[0] == 0.0f || boards[0] == board);
            TARVIK_WORKER_CHECK(checks, motors[2] == 0.0f || motors[2] == motor);
            float const supply = protocol->GetSupplyVoltage();
            TARVIK_WORKER_CHECK(checks, supply == 0.0f || supply == 24000.0f);
            // The base module's input current (500 mA) stands in until the first main-DIO frame.
            int32_t const current = protocol->supplyCurrent;
            TARVIK_WORKER_CHECK(checks, current == 0 || current == 100 || current == 500);
            int32_t const eStop = protocol->eStopBits;
            TARVIK_WORKER_CHECK(checks, eStop == 0 || eStop == 3);
            for (auto const& axis : axes) {
                TARVIK_WORKER_CHECK(checks, expectedPosition(axis->actualPosition));
                (void)axis->motorCurrent.load();
                (void)axis->is_enabled();
                (void)axis->ready.load();
            }
            (void)base->inputVoltage.load();
            (void)base->motorBusVoltage.load();
            (void)base->GetBaseTemperatureFilteredAvg();
            (void)base->GetBaseLowVoltageErrorBits();
            ++readerRounds;
            std::this_thread::yield();
        }
    });

    auto waitFor = [&](auto condition) {
        for (int i = 0; i < 5000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    // Commands: enable, reference every joint, disable.
    protocol->EnableMotors(true);
    EXPECT_TRUE(waitFor([&] { return protocol->IsMotorsEnabled(); }));
    for (auto const& axis : axes) {
        protocol->ReferenceSingleJoint(axis);
    }
    EXPECT_TRUE(waitFor([&] { return protocol->IsReferenced() && !protocol->IsReferencing(); }));
    // A temperature read (every hundred exchanges) and the supply values have come through.
    EXPECT_TRUE(waitFor([&] {
        float boards[HardwareProtocol::ModuleSlots];
        float motors[HardwareProtocol::ModuleSlots];
        protocol->GetTemperatures(boards, motors);
        return boards[0] == board && motors[2] == motor && protocol->eStopBits == 3;
    }));
    protocol->EnableMotors(false);
    EXPECT_TRUE(waitFor([&] { return !protocol->IsMotorsEnabled(); }));
    EXPECT_TRUE(waitFor([&] { return readerRounds.load() >= 100; }));
    stop = true;
    cycle.join();
    modules.join();
    reader.join();

    EXPECT_EQ(checks.Failures(), 0) << "first: " << checks.First();
    bool referenced[HardwareProtocol::ModuleSlots]{};
    bool all = false;
    protocol->GetReferenceStatus(referenced, all);
    EXPECT_TRUE(all);
    EXPECT_TRUE(referenced[0] && referenced[1] && referenced[2]);
    EXPECT_EQ(protocol->GetSupplyVoltage(), 24000.0f);
    EXPECT_EQ(protocol->supplyCurrent.load(), 100);
    EXPECT_EQ(protocol->eStopBits.load(), 3);
    EXPECT_DOUBLE_EQ(base->motorBusVoltage, 24.0);
    EXPECT_DOUBLE_EQ(base->temperature, 25.0);
    EXPECT_DOUBLE_EQ(base->inputCurrentMax, 1000.0);
    EXPECT_GT(exchanges.load(), 100);
}

} // namespace
} // namespace Tarvik::Hardware::BvkTest
