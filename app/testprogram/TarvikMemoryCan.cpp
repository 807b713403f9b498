// The Tarvik program with its CAN interface on an in-memory bus, for the
// whole-program tests: simulated axis modules of the maker's CAN module
// protocol answer on the same bus in this process. The robot ini file of the
// project names the protocol ("BvkCANV2" or "BvkCANV3"); the modules are the
// six joints at the CAN IDs 0x10, 0x20, ... 0x60 and a base module at 0x04,
// which that ini file must list. With TARVIK_MEMORY_CAN_DRIVES=cia402 in the
// environment the bus holds CiA 402 drives at the node ids 1 to 6 instead,
// for a robot ini file on CANopen (the sample CiA6AxisCSP). Everything else
// is the normal program.

#include "app/ProgramEntry.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "hardware/testpeers/CiA402DrivePeer.h"
#include "motion/RobotMaster.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int AxisIds[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
constexpr int BaseId = 0x04;

} // namespace

int main(int argc, char* argv[]) {
    // The shutdown ends the process while the bus and the modules still run;
    // they are destroyed only when an option ends the program at once.
    auto const bus = std::make_shared<Tarvik::Hardware::CanBusMemory>();
    char const* const drives = std::getenv("TARVIK_MEMORY_CAN_DRIVES");
    std::optional<Tarvik::Hardware::Test::BvkModulePeer> modules;
    std::optional<Tarvik::Hardware::Test::CiA402DrivePeer> nodes;
    if (drives != nullptr && std::string(drives) == "cia402") {
        nodes.emplace(bus);
        for (int id = 1; id <= 6; ++id) {
            nodes->AddDrive(id);
        }
        // At the sample's home: A5 at 90 degrees (166.667 counts per degree).
        nodes->Change(5, [](auto& node) { node.position = 15000; });
    } else {
        modules.emplace(bus);
        for (int id : AxisIds) {
            modules->AddAxis(id);
        }
        // The drives stand at the sample project's home (A5 at 90 degrees, 100
        // counts per degree); a disabled drive keeps its position.
        modules->Change(0x50, [](auto& module) { module.position = 9000; });
        modules->AddBase(BaseId);
    }

    return Tarvik::RunProgram(argc, argv, [bus](Tarvik::RobotMaster& robot) {
        robot.canInterfaceFactory = [bus] { return std::make_shared<Tarvik::Hardware::CANInterfaceMemory>(bus); };
    });
}
