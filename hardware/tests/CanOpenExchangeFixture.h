#pragma once
// The CANopen protocol and simulated CiA 402 drives and IO nodes on one
// in-memory bus. The protocol's pauses wait until the nodes and the
// protocol's reading thread have handled every frame sent so far, so an
// exchange behaves as on a bus whose nodes answer within the pause; its
// clock runs with the steady clock plus an offset a test moves forward.

#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/testpeers/CiA402DrivePeer.h"
#include "hardware/tests/CanOpenTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace Tarvik::Hardware::CanOpenTest {

using Logging::LogLevel;
using Peer = Test::CiA402DrivePeer;

inline void WriteFile(std::filesystem::path const& path, std::string const& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A robot ini with `joints` drives on node ids 1.., GearScale 1000, GearZero 500.
inline std::string RobotIni(int joints, bool usePDOs = true, std::string const& extra = "") {
    std::string text =
        "<Robot><BusConfiguration Protocol=\"CANopen_IPO\" CycleTimeMS=\"10\" GapMS=\"0\" SyncGapMS=\"0\" "
        "UsePDOs=\"" +
        std::string(usePDOs ? "true" : "false") + "\" " + extra + "><Joints NrOfJoints=\"" + std::to_string(joints) +
        "\"/>";
    for (int i = 0; i < joints; ++i) {
        text += "<Joint" + std::to_string(i) + " ID=\"" + std::to_string(i + 1) +
                "\" GearScale=\"1000\" GearZero=\"500\"/>";
    }
    return text + "</BusConfiguration><Referencing Mandatory=\"true\"/></Robot>";
}

class CanOpenExchange : public ::testing::Test {
protected:
    void Start(AxisModuleCanOpen::CANopenProfile profile, int joints, bool usePDOs = true,
               std::string const& parameters = "", std::string const& extraIni = "") {
        protocol = std::make_unique<HardwareProtocolCANopen>(iface, profile);
        protocol->robotsFolder = dir / "Robots";
        protocol->sleep = [this](std::chrono::milliseconds) { Settle(); };
        protocol->steadyNow = [this] { return std::chrono::steady_clock::now() + clockOffset; };
        for (int i = 1; i <= joints; ++i) {
            peer.AddDrive(i);
        }
        WriteFile(dir / "Robots" / "TestBot" / "robot.xml", RobotIni(joints, usePDOs, extraIni));
        if (!parameters.empty()) {
            WriteFile(dir / "Robots" / "TestBot" / "CANopenParameter.xml", parameters);
        }
        protocol->Init("Bot", "TestBot", (dir / "Robots" / "TestBot" / "robot.xml").string());
    }

    void TearDown() override {
        if (HasFailure()) {
            for (auto const& entry : logs.Fetch()) {
                std::cout << "log: " << entry.message << "\n";
            }
        }
        protocol.reset();
        iface->Disconnect();
    }

    void Settle() {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(peer.WaitUntilIdle());
            ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
        }
    }

    // One control cycle as the robot master runs it.
    void Cycle(DataTypes::RobotState& state) {
        protocol->SetJoints(state);
        protocol->GetJoints(&state);
        protocol->SendSync();
        Settle();
    }

    void Cycles(int count, DataTypes::RobotState& state) {
        for (int i = 0; i < count; ++i) {
            Cycle(state);
        }
    }

    SystemStateGuard systemState;
    Tarvik::Test::TempDir dir;
    std::shared_ptr<CanBusMemory> bus = std::make_shared<CanBusMemory>();
    std::shared_ptr<CANInterfaceMemory> iface = std::make_shared<CANInterfaceMemory>(bus);
    Peer peer{bus};
    std::unique_ptr<HardwareProtocolCANopen> protocol;
    std::chrono::steady_clock::duration clockOffset{};
    Tarvik::Test::LogCapture logs;
};

} // namespace Tarvik::Hardware::CanOpenTest
