// Arbitrary bytes as an occupancy-grid file: it is read below a temporary
// maps folder, and a grid that was taken is queried, rendered and written
// back. Broken files are refused; nothing may crash, read outside the grid
// or hang.

#include "state/StateSingleton.h"
#include "navigation/OccupancyGrid.h"
#include "testsupport/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

struct Harness {
    Harness() {
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(dir.Path() / "Data" / "Maps");
    }
    Tarvik::Test::TempDir dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness const harness;
    {
        std::ofstream file(harness.dir.Path() / "Data" / "Maps" / "grid.xml", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    Tarvik::Navigation::OccupancyGrid grid;
    int const result = grid.LoadGrid("grid.map");
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    if (result != 0) {
        return 0;
    }
    if (grid.cells.size() != static_cast<size_t>(grid.sizeX) * static_cast<size_t>(grid.sizeY)) {
        __builtin_trap();
    }
    for (float heading : {0.0f, 1.0f, 2.5f, -2.0f}) {
        static_cast<void>(grid.GetClosestWallDistance(DataTypes::Pose(0.1f, -0.2f, heading)));
    }
    static_cast<void>(grid.GetCellState(0.3, 0.7));
    std::vector<char> text;
    grid.EncodeGrid(text);
    static_cast<void>(grid.RowToString(0));
    grid.SaveGrid("copy.xml");
    return 0;
}
