// Bytes as a line-map file: loading it, matching its own segments against it,
// updating, querying, saving and loading it again must never crash or hang,
// whatever the file holds (numbers that are not numbers, huge or zero-length
// segments, elements in any order).

#include "navigation/Map.h"

#include "state/StateSingleton.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Navigation::SLAM::Map;

fs::path Root() {
    static fs::path const root = [] {
        fs::path const path = Tarvik::Test::FuzzFolder();
        fs::create_directories(path / "Data" / "Maps");
        Tarvik::StateSingleton::m_Instance.rootPath = path;
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    fs::path const file = Root() / "Data" / "Maps" / "input.xml";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(data),
                                                                  static_cast<std::streamsize>(size));
    Map map;
    map.Init(10.0f, 0.05f, 0.07f, 0.1745f, 0.14f, 0.349f, 0.5f, 0.5f);
    if (map.LoadMap("input.xml") != 0) {
        return 0;
    }
    std::vector<LineSegment> segments;
    map.GetLineSegments(segments);
    DataTypes::Pose const pose(0.5f, -0.5f, 0.3f);
    for (LineSegment const& s : segments) {
        LineSegment const moved = s.RotateAndShift(pose);
        map.MatchFeature(moved, pose, true);
        map.MatchFeature(moved, pose, false);
        if (s.GetLength() <= 50.0f) {
            std::vector<DataTypes::Vector3> points;
            s.GetPointsAlongLine(points, 0.1f, 0.3f);
        }
    }
    map.FindClosestDistance({0, 0, 0});
    map.IsRectangleFree({-1, -1, 0}, {1, 1, 0});
    map.AlignMap();
    map.Update(pose, 1);
    map.Update(pose, 10);
    map.DeleteUnobservedFeatures({0, 0, 0});
    map.SaveMap("output", map.markers, true);
    Map again;
    again.LoadMap("output.xml");
    return 0;
}
