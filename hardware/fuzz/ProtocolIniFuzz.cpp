// Bytes as the robot ini file of the hardware protocols that read their own
// sections of it: the axis-module protocol (frame versions V2 and V3), the
// Fairino cobot and the simulation. Each one reads the file off the bus (no
// connection is made), then runs a few control-cycle exchanges and reads
// its modules back. A file that cannot be read is a serious failure of the
// system; an exception, a crash, a sanitizer report or a hang is a fault.

#include "state/StateSingleton.h"
#include "foundation/RobotState.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

using Tarvik::Hardware::HardwareProtocol;

void Exercise(HardwareProtocol& protocol) {
    DataTypes::RobotState state;
    for (int cycle = 0; cycle < 3; ++cycle) {
        protocol.SetJoints(state);
        protocol.GetJoints(&state);
    }
    bool outputs[64]{};
    outputs[0] = outputs[7] = outputs[63] = true;
    protocol.SetDigitalOutputs(outputs);
    bool inputs[64];
    protocol.GetDigitalInputs(inputs);
    (void)protocol.GetModuleStates();
    (void)protocol.GetRobotAxisCount();
    (void)protocol.GetDigitalIOModuleCount();
}

template <typename Prepare>
void Run(HardwareProtocol& protocol, std::string const& path, Prepare prepare) {
    Tarvik::StateSingleton::m_Instance.opMode.store(Tarvik::NORMAL);
    try {
        protocol.Init("Fuzz", "Fuzz", path);
        prepare();
        Exercise(protocol);
    } catch (std::exception const& e) {
        // The robot master does not expect an exception from a protocol's
        // reading or from its cycle.
        std::cerr << "ProtocolIniFuzz: exception: " << e.what() << "\n";
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::string const path = (Tarvik::Test::FuzzFolder() / "robot.xml").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    for (auto version : {Tarvik::Hardware::CANV2, Tarvik::Hardware::CANV3}) {
        Tarvik::Hardware::HardwareProtocolBvkCANV2 bvk(nullptr, version);
        bvk.pollSleep = [](std::chrono::milliseconds) {};
        // The ini's gap is a busy wait after every cyclic frame: none here.
        Run(bvk, path, [&bvk] { bvk.gapMS = 0.0f; });
    }
    {
        Tarvik::Hardware::HardwareProtocolFairino fairino;
        Run(fairino, path, [] {});
    }
    {
        Tarvik::Hardware::HardwareProtocolSimulation simulation(7, 7);
        Run(simulation, path, [] {});
    }
    Tarvik::StateSingleton::m_Instance.opMode.store(Tarvik::NORMAL);
    return 0;
}
