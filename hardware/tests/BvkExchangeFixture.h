/*
 * Builds a fresh bus, interface and protocol for each test and links them through the interface's
 * receive hook. A frame given to Inject passes through that hook into the protocol; Exchange runs
 * one SetJoints on the shared state, which evaluates stored replies and sends the set-points, and
 * Sent hands over and clears what was written. The usual order is therefore to add modules,
 * inject, exchange and then read the sent frames. Time comes from replaceable functions, so
 * time-outs are reached by raising clockOffset.
 */
#pragma once
// A protocol of the maker's CAN modules on an in-memory bus, with modules
// placed directly into its lists, a clock that tests can move forward and
// helpers that inject module frames and read back what the protocol sent.

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace Tarvik::Hardware::BvkTest {

using Logging::LogLevel;

inline std::vector<unsigned char> Bytes(CanMessage const& frame) {
    return {frame.GetData(), frame.GetData() + frame.GetLength()};
}

class BvkExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The state singleton outlives a test, so mode and fail reason are reset here and again in
        // TearDown.
        StateSingleton::m_Instance.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
        bus = std::make_shared<CanBusMemory>();
        iface = std::make_shared<CANInterfaceMemory>(bus);
        protocol = std::make_unique<HardwareProtocolBvkCANV2>(iface, CANV2);
        protocol->gapMS = 0.0f;
        protocol->steadyNow = [this] { return std::chrono::steady_clock::now() + clockOffset; };
        protocol->wallSeconds = [this] { return wallTime; };
        // Waiting only moves the clock forward: a polling loop with a 2 s limit ends after a few
        // passes without real delay.
        protocol->pollSleep = [this](std::chrono::milliseconds time) { clockOffset += time; };
        // Installed before Connect so that the first received frame already reaches the protocol.
        iface->m_ReceiveCallback = [this](CanMessage const& frame) { return protocol->ReceiveCallback(frame); };
        ASSERT_TRUE(iface->Connect());
        logs.Clear();
    }

    void TearDown() override {
        // Removed before disconnecting, so no late frame is passed to a protocol about to be
        // destroyed.
        iface->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
        iface->Disconnect();
        StateSingleton::m_Instance.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
    }

    std::shared_ptr<AxisModuleCanV2> AddRobotAxis(int id, double gearScale = 100.0, double gearZero = 0.0) {
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(static_cast<unsigned>(id)));
        axis->gearScale = gearScale;
        axis->gearZero = gearZero;
        // Copies the default at this moment; a test that wants another version must change
        // defaultVersion first or set the axis itself.
        axis->protocolVersion = protocol->defaultVersion;
        protocol->robotAxes.push_back(axis);
        return axis;
    }

    std::shared_ptr<DigitalIOModuleCanV2> AddIOModule(int id) {
        auto module = std::make_shared<DigitalIOModuleCanV2>(CanId(static_cast<unsigned>(id)), 8, 8, 0, 0);
        protocol->digitalIOModules.push_back(module);
        // The modules' input and output numbers depend on their place in the list, so they are
        // assigned anew after each addition.
        protocol->ReconfigureDIONumbers();
        return module;
    }

    std::shared_ptr<BaseModuleCanV2> AddBase(int id = 1) {
        protocol->InitBase(CanId(static_cast<unsigned>(id)));
        return protocol->GetBaseModule();
    }

    // Puts a frame on the bus and waits until the protocol's endpoint has
    // stored it and run the receive callback.
    void Inject(int id, std::vector<unsigned char> data) {
        CanMessage frame(CanId(static_cast<unsigned>(id)), static_cast<unsigned>(data.size()), data.data(),
                         std::chrono::steady_clock::now());
        bus->Inject(frame);
        ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
    }

    // Frames the protocol wrote since the last call.
    std::vector<CanMessage> Sent() {
        std::vector<CanMessage> frames;
        for (auto const& written : bus->GetWrittenFrames()) {
            frames.push_back(written.frame);
        }
        // Clearing makes each call return a new batch. Tests also call Sent() just to discard
        // earlier frames.
        bus->ClearWrittenFrames();
        return frames;
    }

    std::vector<CanMessage> SentTo(std::vector<CanMessage> const& frames, int id) {
        std::vector<CanMessage> result;
        for (auto const& frame : frames) {
            if (frame.GetId().GetValue() == id) {
                result.push_back(frame);
            }
        }
        return result;
    }

    void Exchange(int times = 1) {
        for (int i = 0; i < times; ++i) {
            protocol->SetJoints(state);
        }
    }

    static uint32_t Flags(HardwareModule const& module) {
        auto const s = module.GetState();
        // A missing state gives all bits set, so it cannot be mistaken for the flag word 0 of an
        // error-free module.
        return s != nullptr ? s->GetStatusCodeCANV2() : 0xFFFFFFFFu;
    }

    std::shared_ptr<CanBusMemory> bus;
    std::shared_ptr<CANInterfaceMemory> iface;
    std::unique_ptr<HardwareProtocolBvkCANV2> protocol;
    std::chrono::steady_clock::duration clockOffset{};
    int64_t wallTime{1000};
    DataTypes::RobotState state;
    ::Tarvik::Test::LogCapture logs;
};

} // namespace Tarvik::Hardware::BvkTest
