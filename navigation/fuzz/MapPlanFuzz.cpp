// Arbitrary bytes as a line-segment map file: the map is read below a
// temporary maps folder and routes are planned on whatever it holds,
// segments that are not numbers, huge or without length included. Nothing
// may crash or hang, and a route always ends at the goal.

#include "state/StateSingleton.h"
#include "navigation/Map.h"
#include "navigation/PathPlanner.h"
#include "testsupport/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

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
        std::ofstream file(harness.dir.Path() / "Data" / "Maps" / "map.xml", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    Tarvik::Navigation::SLAM::Map map;
    if (map.LoadMap("map.xml") != 0 || map.features.size() > 100) {
        return 0;
    }
    Tarvik::Navigation::PathPlanning::PathPlanner const planner;
    using DataTypes::Pose;
    for (auto const& [start, goal] : {std::pair{Pose(-3.0f, -2.0f, 0.0f), Pose(3.0f, -2.0f, 1.0f)},
                                      std::pair{Pose(-19.99f, 0.0f, 0.0f), Pose(19.9f, 19.9f, 0.0f)}}) {
        auto const route = planner.PlanGlobal(map, start, goal, 0.3f);
        if (!route.empty() && !(route.back() == goal)) {
            __builtin_trap();
        }
    }
    return 0;
}
