// Feeds arbitrary bytes to the sensor master as a platform file and as a
// wall map. Reading either must never crash, throw or start a sensor; a
// file the reader accepts must also survive the rewrite of its lidar entry.

#include "state/StateSingleton.h"
#include "sensors/SensorMaster.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path const& Root() {
    static std::filesystem::path const root = [] {
        std::filesystem::path dir = Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(dir / "Data" / "MobilePlatforms" / "F");
        std::filesystem::create_directories(dir / "Data" / "Maps");
        Tarvik::StateSingleton::m_Instance.rootPath = dir;
        return dir;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    std::filesystem::path const& root = Root();
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::filesystem::path const platform = root / "Data" / "MobilePlatforms" / "F" / "F.xml";
    std::ofstream(platform, std::ios::binary | std::ios::trunc) << text;
    std::ofstream(root / "Data" / "Maps" / "m.xml", std::ios::binary | std::ios::trunc) << text;

    Tarvik::SensorMaster master;
    int32_t const result = master.Init("F", 1.0f);
    if (result != 0 && result != 2 && result != 3 && result != 4) {
        std::abort();
    }
    // The simulation reads the same bytes as a wall map.
    master.contourClient.LoadSimMap("m");
    if (master.loopRunning) {
        std::abort();
    }
    if (result == 0) {
        master.ActivateLidar();
        if (master.Configure(platform.string()) != 0) {
            std::abort();
        }
    }
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    return 0;
}
