// The Tarvik program with its CAN interface on an in-memory bus, for the
// whole-program tests: simulated axis modules of the maker's CAN module
// protocol answer on the same bus in this process. The robot ini file of the
// project names the protocol ("BvkCANV2" or "BvkCANV3"); the modules are the
// six joints at the CAN IDs 0x10, 0x20, ... 0x60 and a base module at 0x04,
// which that ini file must list. Everything else is the normal program.

#include "app/ProgramEntry.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "motion/RobotMaster.h"

#include <memory>

namespace {

constexpr int AxisIds[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
constexpr int BaseId = 0x04;

} // namespace

int main(int argc, char* argv[]) {
    // The shutdown ends the process while the bus and the modules still run;
    // they are destroyed only when an option ends the program at once.
    auto const bus = std::make_shared<Tarvik::Hardware::CanBusMemory>();
    Tarvik::Hardware::Test::BvkModulePeer modules(bus);
    for (int id : AxisIds) {
        modules.AddAxis(id);
    }
    // The drives stand at the sample project's home (A5 at 90 degrees, 100
    // counts per degree); a disabled drive keeps its position.
    modules.Change(0x50, [](auto& module) { module.position = 9000; });
    modules.AddBase(BaseId);

    return Tarvik::RunProgram(argc, argv, [bus](Tarvik::RobotMaster& robot) {
        robot.canInterfaceFactory = [bus] { return std::make_shared<Tarvik::Hardware::CANInterfaceMemory>(bus); };
    });
}
