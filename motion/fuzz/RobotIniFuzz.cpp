// Bytes as the robot ini file of a robot master, read the way start-up reads
// it: the common sections, then the kinematic model and the hardware
// protocol the file names (every type the controller knows), then the
// dynamics. The protocols run off the bus. A robot that was read runs a few
// control cycles. Refusing the file is a serious failure of the system; an
// exception, a crash, a sanitizer report or a hang is a fault.

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "testsupport/FuzzFolder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::filesystem::path const file = [] {
        std::filesystem::path const root = Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Data" / "Robots");
        return root / "Data" / "Robots" / "robot.xml";
    }();
    Tarvik::StateSingleton& state = Tarvik::StateSingleton::m_Instance;
    state.rootPath = Tarvik::Test::FuzzFolder();
    state.opMode.store(Tarvik::NORMAL);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto const robot = std::make_shared<Tarvik::RobotMaster>(0, false);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->canInterfaceFactory = [] { return std::shared_ptr<Tarvik::Hardware::CANInterface>(); };
        robot->Init("Fuzz", "Fuzz", "robot.xml");
        if (state.opMode.load() == Tarvik::NORMAL && robot->kinematic != nullptr &&
            robot->hardwareProtocol != nullptr) {
            robot->hardwareBusy = false;
            robot->SyncJointVelData();
            robot->UpdateKinematics();
            robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
            for (Tarvik::Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
                interpreter->sleepFor = [](std::chrono::milliseconds) {};
            }
            for (int cycle = 0; cycle < 3; ++cycle) {
                robot->tick();
            }
        }
    } catch (std::exception const&) {
        // Start-up does not expect an exception from reading the robot ini.
        __builtin_trap();
    }
    state.opMode.store(Tarvik::NORMAL);
    return 0;
}
