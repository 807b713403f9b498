// Feeds arbitrary bytes to the sound service as its sound library file
// "audio.xml": the reader must neither crash nor rewrite a file it could
// not read, and a file it did read must read back to the same lists.

#include "foundation/Filesystem.h"
#include "peripherals/SoundSingleton.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Tarvik::PkgSound::SoundSingleton;

std::filesystem::path const& Root() {
    static std::filesystem::path const root =
        Tarvik::Test::FuzzFolder();
    return root;
}

std::string Read(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::filesystem::path const file = Root() / "audio.xml";
    std::string const input(reinterpret_cast<char const*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input;
    }
    SoundSingleton::SetRootPath(Root());
    std::string const after = Read(file);
    if (after == input) {
        return 0; // left untouched (or already canonical)
    }
    // It was rewritten, so it was read: reading the rewritten file again
    // must give the same names and the same file.
    auto const waves = SoundSingleton::EnumerateWaves();
    auto const loops = SoundSingleton::EnumerateLoops();
    SoundSingleton::SetRootPath(Root());
    if (SoundSingleton::EnumerateWaves() != waves || SoundSingleton::EnumerateLoops() != loops || Read(file) != after) {
        std::abort();
    }
    return 0;
}
