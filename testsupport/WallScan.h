#pragma once
// A simulated planar range sensor in a world of straight walls, for the
// navigation tests and benchmarks: rays cast from a sensor pose against the
// walls, the nearest hit within the range limits taken, its range disturbed
// by seeded relative noise, and the point given in the sensor frame.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Tarvik::Test {

struct Wall {
    DataTypes::Vector3 a;
    DataTypes::Vector3 b;
};

// The simulated hall, 10 × 6 m around the origin: four outer walls, a 3.5 m
// partition from the lower wall leaving a 2.5 m door gap, a square pillar of
// 0.4 m and one diagonal wall. Its line map is Data/Maps/SimHallLines.xml.
inline std::vector<Wall> SimHallWalls() {
    return {
        {{-5, -3, 0}, {5, -3, 0}},        {{5, -3, 0}, {5, 3, 0}},          {{5, 3, 0}, {-5, 3, 0}},
        {{-5, 3, 0}, {-5, -3, 0}},        {{1, -3, 0}, {1, 0.5f, 0}},       {{-2.7f, 0.8f, 0}, {-2.3f, 0.8f, 0}},
        {{-2.3f, 0.8f, 0}, {-2.3f, 1.2f, 0}}, {{-2.3f, 1.2f, 0}, {-2.7f, 1.2f, 0}}, {{-2.7f, 1.2f, 0}, {-2.7f, 0.8f, 0}},
        {{2.5f, 1.5f, 0}, {4, 0, 0}},
    };
}

struct WallScanner {
    int rays{1000};
    double firstAngle{-3.14159265358979323846};             // rad, sensor frame (a full turn from behind)
    double angularStep{0.36 * 3.14159265358979323846 / 180.0}; // rad
    double minRange{0.02};                                  // m
    double maxRange{10.0};                                  // m
    double relativeNoise{0.008};                            // standard deviation / range
    std::mt19937 engine{5489u};

    // The points of one revolution seen from `sensor` (heading, x, y), in ray
    // order; rays without a hit in range give no point.
    std::vector<DataTypes::Vector3> Scan(std::vector<Wall> const& walls, DataTypes::Pose const& sensor) {
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<DataTypes::Vector3> points;
        points.reserve(static_cast<std::size_t>(rays));
        for (int i = 0; i < rays; ++i) {
            double const alpha = firstAngle + i * angularStep;
            double const dx = std::cos(sensor.heading + alpha);
            double const dy = std::sin(sensor.heading + alpha);
            double nearest = INFINITY;
            for (Wall const& w : walls) {
                double const ex = static_cast<double>(w.b.x) - w.a.x;
                double const ey = static_cast<double>(w.b.y) - w.a.y;
                double const det = dx * ey - dy * ex;
                if (det == 0.0) {
                    continue;
                }
                double const wx = static_cast<double>(w.a.x) - sensor.x;
                double const wy = static_cast<double>(w.a.y) - sensor.y;
                double const t = (wx * ey - wy * ex) / det; // along the ray
                double const u = (wx * dy - wy * dx) / det; // along the wall
                if (t > 0.0 && u >= 0.0 && u <= 1.0 && t < nearest) {
                    nearest = t;
                }
            }
            if (!(nearest >= minRange && nearest <= maxRange)) {
                continue;
            }
            double const range = relativeNoise > 0.0 ? nearest * (1.0 + relativeNoise * noise(engine)) : nearest;
            points.emplace_back(static_cast<float>(range * std::cos(alpha)), static_cast<float>(range * std::sin(alpha)),
                                0.0f);
        }
        return points;
    }
};

} // namespace Tarvik::Test
