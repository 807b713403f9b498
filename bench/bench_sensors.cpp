// The sensor calls of one control cycle with a new range scan, a simulated
// contour scan of a 50-wall map and the lidar's work on a full revolution.

#include "state/StateSingleton.h"
#include "sensors/SensorMaster.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Tarvik::SensorMaster;
using Tarvik::Sensors::LidarNode;

// Spreads the angles evenly over the 16-bit range without reaching 65536: of 1000 nodes, number
// 500 gets 32768 and the last one 65470. Distances are stored at 4000 units per metre, so 1.5 m
// becomes 6000 before the wobble of 0.4 m is added. Keep `metres` above 0.4, because a negative
// float has no defined conversion to an unsigned integer.
std::vector<LidarNode> Revolution(std::size_t count, float metres) {
    std::vector<LidarNode> nodes(count);
    for (std::size_t i = 0; i < count; ++i) {
        nodes[i].angle_z_q14 = static_cast<uint16_t>((i * 65536) / count);
        // A wobbling distance, so some points come near the platform.
        nodes[i].dist_mm_q2 = static_cast<uint32_t>((metres + 0.4f * std::sin(i * 0.05f)) * 4000.0f);
    }
    return nodes;
}

// SetErrorState, SetMotionMode, UpdateRangeScan, GetVoltageMV, UpdatePose and
// GetCollisionOverrides, with the lidar having a new 1000-point scan each time.
void BM_CycleSensorCallsWithNewScan(benchmark::State& state) {
    SensorMaster master;
    master.ActivateLidar();
    master.SetSafetyDistance({1.0f, 0.5f});
    std::vector<LidarNode> const nodes = Revolution(1000, 1.5f);
    std::string const status = "NoError";
    std::string const mode = "Platform";
    for (auto _ : state) {
        // The scan is produced while the clock stands still, so the result covers only the calls
        // of the control cycle. Pausing and resuming has a small cost of its own in each
        // iteration.
        state.PauseTiming();
        master.lidar.ComputePoints(nodes.data(), nodes.size()); // the lidar's thread
        state.ResumeTiming();
        master.SetErrorState(status);
        master.SetMotionMode(mode);
        master.UpdateRangeScan();
        benchmark::DoNotOptimize(master.GetVoltageMV());
        master.UpdatePose(DataTypes::Pose(0.1f, 0.2f, 0.3f));
        benchmark::DoNotOptimize(master.GetCollisionOverrides());
    }
}
BENCHMARK(BM_CycleSensorCallsWithNewScan);

// The same calls in a cycle without a new scan.
void BM_CycleSensorCallsWithoutNewScan(benchmark::State& state) {
    SensorMaster master;
    master.ActivateLidar();
    std::vector<LidarNode> const nodes = Revolution(1000, 1.5f);
    // One scan is computed and taken over by UpdateRangeScan before the loop, so the timed calls
    // find no newer one.
    master.lidar.ComputePoints(nodes.data(), nodes.size());
    master.UpdateRangeScan();
    std::string const status = "NoError";
    std::string const mode = "Platform";
    for (auto _ : state) {
        master.SetErrorState(status);
        master.SetMotionMode(mode);
        master.UpdateRangeScan();
        benchmark::DoNotOptimize(master.GetVoltageMV());
        master.UpdatePose(DataTypes::Pose(0.1f, 0.2f, 0.3f));
        benchmark::DoNotOptimize(master.GetCollisionOverrides());
    }
}
BENCHMARK(BM_CycleSensorCallsWithoutNewScan);

void BM_SimulatedScanOf50Walls(benchmark::State& state) {
    Tarvik::Test::TempDir dir;
    std::filesystem::path const oldRoot = Tarvik::StateSingleton::m_Instance.rootPath;
    // The root path is shared by the whole process, so it is redirected before the client is
    // initialised with the map's name and put back at the end.
    Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
    std::filesystem::create_directories(dir.Path() / "Data" / "Maps");
    {
        // The stream lives in its own block: leaving it flushes and closes the file before Init is
        // called.
        std::ofstream map(dir.Path() / "Data" / "Maps" / "fifty.xml");
        map << "<Map>";
        for (int i = 0; i < 50; ++i) {
            // Short walls on rings around the pose, at 1 to 9 m.
            double const a = i * 0.7;
            // The radius runs through 1 to 9 m and repeats. A wall spans 0.6 rad of its ring, a
            // chord of about 0.59 r: wall 10 has r = 2 and is about 1.18 m long.
            double const r = 1.0 + (i % 9);
            map << "<WallSegment sx=\"" << r * std::cos(a) << "\" sy=\"" << r * std::sin(a) << "\" ex=\""
                << r * std::cos(a + 0.6) << "\" ey=\"" << r * std::sin(a + 0.6) << "\"/>";
        }
        map << "</Map>";
    }
    Tarvik::Sensors::SensorClientContour client;
    client.Init("sim", "", 0, true, "fifty");
    SensorMaster::PointList points;
    // Room for 1000 points up front keeps the growth of the list out of the timing.
    points.reserve(1000);
    DataTypes::Vector3 closest;
    for (auto _ : state) {
        client.CastRays(points, closest);
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["points"] = static_cast<double>(points.size());
    // Later benchmarks must not inherit a path into `dir`, whose lifetime ends with this function.
    Tarvik::StateSingleton::m_Instance.rootPath = oldRoot;
}
BENCHMARK(BM_SimulatedScanOf50Walls)->Unit(benchmark::kMillisecond);

// The raw distances lie between 0.6 and 1.4 m, inside the range limits of 0.2 to 10 m and on both
// sides of the 1.0 m safety distance.
void BM_LidarRevolutionOf8192Nodes(benchmark::State& state) {
    Tarvik::Sensors::SensorLidar lidar;
    Tarvik::Sensors::LidarConfiguration c;
    c.rangeLow = 0.2f;
    c.rangeHigh = 10.0f;
    c.mountAngle = 180.0f;
    c.xShift = -0.15f;
    c.blindness = {{10.0f, 20.0f}, {200.0f, 210.0f}};
    lidar.Init(c);
    lidar.SetSafetyDistance({1.0f, 0.5f});
    std::vector<LidarNode> const nodes = Revolution(8192, 1.0f);
    for (auto _ : state) {
        lidar.ComputePoints(nodes.data(), nodes.size());
    }
}
BENCHMARK(BM_LidarRevolutionOf8192Nodes)->Unit(benchmark::kMicrosecond);

} // namespace
