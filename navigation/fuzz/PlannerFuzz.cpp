// Arbitrary bytes as the walls of a line-segment map: every 16 bytes are
// the four single-precision coordinates of one segment, taken bit for bit,
// so segments that are not numbers, huge or without length all occur; the
// last bytes choose the thickening width. Routes are planned on the result.
// Nothing may crash or hang, and a route always ends at the goal.

#include "navigation/Map.h"
#include "navigation/PathPlanner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size > 16 * 64 + 1) {
        return 0;
    }
    Tarvik::Navigation::SLAM::Map map;
    for (size_t at = 0; at + 16 <= size; at += 16) {
        float c[4];
        std::memcpy(c, data + at, sizeof c);
        Tarvik::Navigation::SLAM::LineSegment segment;
        segment.SetStartPoint(DataTypes::Vector3(c[0], c[1], 0.0f));
        segment.SetEndPoint(DataTypes::Vector3(c[2], c[3], 0.0f));
        map.features.push_back(segment);
    }
    map.observations.resize(map.features.size());
    float const width = size % 16 != 0 ? 0.05f * static_cast<float>(data[size - 1] % 16) : 0.3f;
    Tarvik::Navigation::PathPlanning::PathPlanner const planner;
    using DataTypes::Pose;
    for (auto const& [start, goal] : {std::pair{Pose(-3.0f, -2.0f, 0.0f), Pose(3.0f, -2.0f, 1.0f)},
                                      std::pair{Pose(0.0f, 0.0f, 0.0f), Pose(19.9f, 19.9f, 0.0f)},
                                      std::pair{Pose(-20.0f, 0.0f, 0.0f), Pose(0.0f, -20.0f, 0.0f)}}) {
        auto const route = planner.PlanGlobal(map, start, goal, width);
        if (!route.empty() && !(route.back() == goal)) {
            __builtin_trap();
        }
    }
    return 0;
}
