// Bytes as a track file: reading it must never crash, and every entry it
// leaves in the marker table must be one of the three instructions.

#include "state/StateSingleton.h"
#include "platform/CommandPltfTrackFollow.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path Root() {
    static std::filesystem::path const root = [] {
        auto const path = Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(path / "Data" / "Tracks");
        Tarvik::StateSingleton::m_Instance.rootPath = path;
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    std::ofstream(Root() / "Data" / "Tracks" / "fuzz.xml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    Tarvik::ProgramsPltf::CommandPltfTrackFollow track;
    track.LoadTrackFile("fuzz.xml");
    for (auto const& [code, instruction] : track.markers) {
        (void)code;
        if (instruction != Tarvik::ProgramsPltf::Left && instruction != Tarvik::ProgramsPltf::Right &&
            instruction != Tarvik::ProgramsPltf::Stop) {
            std::abort();
        }
    }
    return 0;
}
