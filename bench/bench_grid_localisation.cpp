// One step of the grid localisation (300 particles, 8 beams) on the
// simulated hall drawn into an occupancy grid, and the docking target fit
// of 60 scan points that the target alignment runs in the control cycle.

#include "foundation/Log.h"
#include "navigation/LocalizationMonteCarlo.h"
#include "navigation/OccupancyGrid.h"
#include "navigation/TargetDetection.h"
#include "testsupport/WallScan.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace Tarvik;
using DataTypes::Pose;
using DataTypes::Vector3;

// The hall in a 12 x 12 m grid of 5 cm cells: walls occupied, the rest free.
std::shared_ptr<Navigation::OccupancyGrid> HallGrid() {
    auto grid = std::make_shared<Navigation::OccupancyGrid>();
    grid->Initialize(240, 240, 0.05, 0.0, 0.0, 10.0);
    for (auto& cell : grid->cells) {
        cell.state = -1;
    }
    for (auto const& w : Test::SimHallWalls()) {
        for (int i = 0; i <= 400; ++i) {
            float const t = i / 400.0f;
            float const x = w.a.x + t * (w.b.x - w.a.x);
            float const y = w.a.y + t * (w.b.y - w.a.y);
            int const c = static_cast<int>(std::floor(x / 0.05 + 0.5) + 120);
            int const r = static_cast<int>(std::floor(y / 0.05 + 0.5) + 120);
            if (c >= 0 && c < 240 && r >= 0 && r < 240) {
                grid->cells[static_cast<std::size_t>(c + 240 * r)].state = 1;
            }
        }
    }
    return grid;
}

void BM_GridLocalisationStep(benchmark::State& state) {
    auto const grid = HallGrid();
    Test::WallScanner scanner;
    auto const scan = scanner.Scan(Test::SimHallWalls(), Pose(-3.0f, -1.0f, 0.3f));
    Navigation::LocalizationMonteCarlo filter;
    filter.Init(grid, 300, 8, nullptr);
    Navigation::ControlPosition const step{-0.02f, 0.0f, 0.0f, -0.01};
    for (auto _ : state) {
        filter.Update(step, scan);
        benchmark::DoNotOptimize(filter.bestWeight);
    }
}

// 60 points, 15 on each piece of the target at 0.5 m, with 2 mm of noise.
std::vector<Vector3> DockingScan() {
    Navigation::TargetDetection detection;
    std::array<Navigation::Line, 4> pieces;
    detection.TransformTarget(Pose(Vector3(0.5f, 0.02f, 0.0f), 0.03f), pieces);
    std::mt19937 engine(5489u);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<Vector3> points;
    for (auto const& piece : pieces) {
        for (int i = 0; i < 15; ++i) {
            Vector3 p = piece.start + piece.direction * ((i + 0.5f) / 15.0f);
            p.x += noise(engine);
            points.push_back(p);
        }
    }
    return points;
}

void BM_DockingFit60Points(benchmark::State& state) {
    auto scan = DockingScan();
    Navigation::TargetDetection detection;
    Pose result;
    for (auto _ : state) {
        double const e = detection.ComputeErrorPose(scan, Pose(0.5f, 0.0f, 0.0f), result);
        benchmark::DoNotOptimize(e);
    }
    state.counters["points"] = static_cast<double>(detection.frontalPoints.size());
}

BENCHMARK(BM_GridLocalisationStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DockingFit60Points)->Unit(benchmark::kMicrosecond);

} // namespace
