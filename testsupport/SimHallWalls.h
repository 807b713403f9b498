#pragma once
// The walls of a simulated hall for the navigation tests and benchmarks: a
// 10 x 6 m room around the origin with a 3.5 m partition that leaves a
// passage at its northern end, a square pillar, one diagonal wall and a
// docking target with a V-shaped recess on the eastern wall. It has no
// symmetry, so a pose seen in it is unique.

#include "testsupport/WallScan.h"

#include <vector>

namespace Tarvik::Test {

inline std::vector<Wall> SimHallWalls() {
    using DataTypes::Vector3;
    auto wall = [](float x1, float y1, float x2, float y2) { return Wall{Vector3(x1, y1, 0.0f), Vector3(x2, y2, 0.0f)}; };
    return {
        // outer walls; the eastern one is broken by the docking target
        wall(-5.0f, -3.0f, 5.0f, -3.0f),
        wall(5.0f, -3.0f, 5.0f, -2.3f),
        wall(5.0f, -1.7f, 5.0f, 3.0f),
        wall(5.0f, 3.0f, -5.0f, 3.0f),
        wall(-5.0f, 3.0f, -5.0f, -3.0f),
        // partition from the southern wall, passage between y 0.5 and 3
        wall(1.0f, -3.0f, 1.0f, 0.5f),
        // pillar, 0.4 m square
        wall(-2.5f, 1.0f, -2.1f, 1.0f),
        wall(-2.1f, 1.0f, -2.1f, 1.4f),
        wall(-2.1f, 1.4f, -2.5f, 1.4f),
        wall(-2.5f, 1.4f, -2.5f, 1.0f),
        // diagonal wall in the eastern room
        wall(2.5f, 2.0f, 4.0f, 0.5f),
        // docking target facing west: flat face with a recess 0.2 m wide and 0.1 m deep
        wall(5.0f, -1.7f, 5.0f, -1.9f),
        wall(5.0f, -1.9f, 5.1f, -2.0f),
        wall(5.1f, -2.0f, 5.0f, -2.1f),
        wall(5.0f, -2.1f, 5.0f, -2.3f),
    };
}

} // namespace Tarvik::Test
