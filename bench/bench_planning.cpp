// Global route planning on the simulated hall and on a mid-sized store
// floor, with the sorted edge lists beside the dense n x n edge matrix they
// replace (the same routes, checked before measuring).

#include "navigation/Map.h"
#include "navigation/PathPlanner.h"
#include "testsupport/WallScan.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace {

using namespace Tarvik;
using DataTypes::Pose;
using DataTypes::Vector3;
using Navigation::PathPlanning::Graph;
using Navigation::PathPlanning::PathPlanner;

// Turns each wall into one line segment with the same end points, in the order given.
Navigation::SLAM::Map MapOf(std::vector<Test::Wall> const& walls) {
    Navigation::SLAM::Map map;
    for (auto const& w : walls) {
        Navigation::SLAM::LineSegment s;
        s.SetStartPoint(w.a);
        s.SetEndPoint(w.b);
        map.features.push_back(s);
    }
    // Gives every feature an observations entry at the same index, default-constructed, since
    // walls carry no observation data.
    map.observations.resize(map.features.size());
    return map;
}

// A 16 x 12 m floor with four rows of shelves and a cross aisle.
std::vector<Test::Wall> StoreWalls() {
    auto wall = [](float x1, float y1, float x2, float y2) {
        return Test::Wall{Vector3(x1, y1, 0.0f), Vector3(x2, y2, 0.0f)};
    };
    // The outer walls form a closed loop around the origin, each starting where the previous one
    // ends.
    std::vector<Test::Wall> walls{wall(-8, -6, 8, -6), wall(8, -6, 8, 6), wall(8, 6, -8, 6), wall(-8, 6, -8, -6)};
    for (int row = 0; row < 4; ++row) {
        float const y = -4.0f + 2.6f * row;
        walls.push_back(wall(-6.0f, y, -0.8f, y));
        walls.push_back(wall(0.8f, y, 6.5f, y));
        walls.push_back(wall(-6.0f, y + 0.4f, -0.8f, y + 0.4f));
        walls.push_back(wall(0.8f, y + 0.4f, 6.5f, y + 0.4f));
    }
    return walls;
}

struct Request {
    char const* name;
    Navigation::SLAM::Map map;
    Pose start;
    Pose goal;
};

// The request is built on the first call and then shared, so the map's construction stays outside
// the timed loops.
Request const& HallRequest() {
    static Request const request{"hall", MapOf(Test::SimHallWalls()), Pose(-3.0f, -2.0f, 0.0f),
                                 Pose(Vector3(3.0f, -2.0f, 0.0f), 1.0f)};
    return request;
}

Request const& StoreRequest() {
    static Request const request{"store", MapOf(StoreWalls()), Pose(-7.0f, -5.0f, 0.0f),
                                 Pose(Vector3(5.0f, 4.6f, 0.0f), 0.0f)};
    return request;
}

void CheckSameRoutes(Request const& r) {
    PathPlanner const planner;
    auto const lists = planner.PlanGlobal(r.map, r.start, r.goal, 0.3f, Graph::Edges::Lists);
    auto const dense = planner.PlanGlobal(r.map, r.start, r.goal, 0.3f, Graph::Edges::DenseMatrix);
    // Two empty routes would compare equal, so an empty one is rejected too. The abort ends the
    // whole run, and no timing is reported for routes that differ.
    if (lists.empty() || lists != dense) {
        std::cerr << r.name << ": the edge lists and the dense matrix plan different routes\n";
        std::abort();
    }
}

// The route check comes before the timed loop, and the graph behind the "nodes" counter is built
// after it, so neither is measured. That graph must get the same 0.3f as PlanGlobal, or the
// counter describes a different graph.
void Plan(benchmark::State& state, Request const& r, Graph::Edges edges) {
    CheckSameRoutes(r);
    PathPlanner const planner;
    std::size_t poses = 0;
    for (auto _ : state) {
        auto route = planner.PlanGlobal(r.map, r.start, r.goal, 0.3f, edges);
        poses = route.size();
        benchmark::DoNotOptimize(route);
    }
    Graph graph;
    graph.BuildGraph(r.map, 0.3f);
    state.counters["nodes"] = static_cast<double>(graph.Nodes().size());
    state.counters["poses"] = static_cast<double>(poses);
}

void BM_PlanGlobalHall(benchmark::State& state) { Plan(state, HallRequest(), Graph::Edges::Lists); }
void BM_PlanGlobalHallDenseMatrix(benchmark::State& state) { Plan(state, HallRequest(), Graph::Edges::DenseMatrix); }
void BM_PlanGlobalStore(benchmark::State& state) { Plan(state, StoreRequest(), Graph::Edges::Lists); }
void BM_PlanGlobalStoreDenseMatrix(benchmark::State& state) { Plan(state, StoreRequest(), Graph::Edges::DenseMatrix); }

// The quadtree alone: sampling the thickened walls and completing the tree.
void BM_QuadTreeHall(benchmark::State& state) {
    auto const& map = HallRequest().map;
    for (auto _ : state) {
        // A new tree for each iteration, so its construction and destruction are part of the
        // measured time.
        Navigation::PathPlanning::QuadTree tree;
        tree.CreateFromMap(map, PathPlanner::MinimumCellSize, 0.3f);
        tree.Fill();
        tree.Prune();
        benchmark::DoNotOptimize(tree.state);
    }
}

BENCHMARK(BM_PlanGlobalHall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanGlobalHallDenseMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanGlobalStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanGlobalStoreDenseMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeHall)->Unit(benchmark::kMillisecond);

} // namespace
