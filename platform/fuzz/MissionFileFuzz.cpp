// Bytes as a mission file: loading it must never crash, and a loaded mission
// must step without crashing on a platform that moves under it.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "platform/IPOPltf.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path Root() {
    // Runs once, at the first call: the folder is created and the root path set before the first
    // file is written.
    static std::filesystem::path const root = [] {
        auto const path =
            Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(path / "Data" / "Missions");
        Tarvik::StateSingleton::m_Instance.rootPath = path;
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the mission is loaded.
    std::ofstream(Root() / "Data" / "Missions" / "fuzz.xml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    static Tarvik::ProgramsPltf::IPOPltf mission(*reinterpret_cast<Tarvik::RobotMaster*>(&mission));
    mission.replayMode = 0;
    mission.LoadProgramSynchronous("fuzz.xml", true);
    if (mission.Start()) {
        DataTypes::RobotState state;
        // The bound of 200 cycles ends missions that would wait forever, and the pose moves so
        // that odometry moves can finish.
        for (int i = 0; i < 200 && mission.running; ++i) {
            state.platformPoseOdometry.x += 0.01f * static_cast<float>(i % 7);
            state.platformPoseOdometry.heading += 0.02f;
            mission.GetNextPosition(10, 100.0f, &state);
        }
        // The mission object outlives this input, so it is stopped before the next one is loaded.
        mission.Stop(Tarvik::ProgramsPltf::IPOPltf::USER, "");
    }
    return 0;
}
