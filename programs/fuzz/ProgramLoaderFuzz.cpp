// Feeds arbitrary bytes to the program loader as a program file. Each input
// is written as "fuzz.xml" into a temporary program folder and loaded
// synchronously by a fresh interpreter, which is then discarded. Sub
// elements may name the input itself or "other.xml", which the folder holds
// too, so sub-program loading and loop detection are exercised as well.

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

std::filesystem::path const& ProgramFolder() {
    static std::filesystem::path const folder = [] {
        std::filesystem::path const root =
            Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Data" / "Programs");
        Tarvik::StateSingleton::m_Instance.rootPath = root;
        std::ofstream(root / "Data" / "Programs" / "other.xml")
            << "<Program><Comment Descr=\"other\"/><Sub File=\"fuzz.xml\"/></Program>";
        return root / "Data" / "Programs";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::filesystem::path const file = ProgramFolder() / "fuzz.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    Tarvik::Programs::ProgramMemory memory;
    Tarvik::Programs::IPO ipo(Tarvik::Programs::IPO::Main);
    ipo.SetMemory(&memory);
    ipo.LoadXMLFile(0, "fuzz.xml", true, -1);
    return 0;
}
