// Feeds arbitrary bytes to the CANopen protocol's readers of the robot ini
// file and of the drive parameter file. The input is split at its first
// zero byte: the part before it is the robot ini, the part after it the
// robot type's CANopenParameter.xml. Both are written into a temporary data
// folder; the protocol reads them off the bus.

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "testsupport/FuzzFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

std::filesystem::path const& RobotsFolder() {
    static std::filesystem::path const folder = [] {
        std::filesystem::path const root =
            Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Robots" / "Fuzz");
        return root / "Robots";
    }();
    return folder;
}

void Write(std::filesystem::path const& path, uint8_t const* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    uint8_t const* const split = std::find(data, data + size, uint8_t{0});
    std::filesystem::path const ini = RobotsFolder() / "Fuzz" / "robot.xml";
    Write(ini, data, static_cast<size_t>(split - data));
    size_t const rest = split == data + size ? 0 : static_cast<size_t>(data + size - split - 1);
    Write(RobotsFolder() / "Fuzz" / "CANopenParameter.xml", split == data + size ? split : split + 1, rest);

    Tarvik::StateSingleton::m_Instance.opMode.store(Tarvik::NORMAL);
    Tarvik::Hardware::HardwareProtocolCANopen protocol(nullptr, Tarvik::Hardware::AxisModuleCanOpen::CSP);
    protocol.sleep = [](std::chrono::milliseconds) {};
    protocol.robotsFolder = RobotsFolder();
    protocol.Init("Fuzz", "Fuzz", ini.string());
    protocol.InitCANopenParameterFile("Fuzz");
    return 0;
}
