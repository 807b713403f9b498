// Cost of the navigation work done for each scan on the navigation thread:
// cutting a typical scan of the simulated hall into wall segments, and one
// particle's weighing of those segments against the hall's line map, as a
// mapping particle (recording the observations) and as a search particle;
// whole steps of the mapping filter and of the global search.

#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"
#include "navigation/Map.h"
#include "navigation/MonteCarloLocalization.h"
#include "navigation/WorkerPool.h"

#include "testsupport/WallScan.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::FeatureExtraction;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Navigation::SLAM::Map;

constexpr double Pi = 3.14159265358979323846;
Pose const SensorPose(-3.0f, -1.0f, 0.3f);

// The platform file's default segmentation values.
FeatureExtraction Extraction() {
    FeatureExtraction f;
    f.Initialize(15, 1.05f, 0.03f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
    return f;
}

std::vector<Vector3> TypicalScan() {
    Tarvik::Test::WallScanner scanner;
    return scanner.Scan(Tarvik::Test::SimHallWalls(), SensorPose);
}

// The hall's walls as a line map with the platform file's default matching values.
Map HallMap() {
    Map map;
    map.Init(10.0f, 0.05f, 0.07f, static_cast<float>(10 * Pi / 180), 0.14f, static_cast<float>(20 * Pi / 180), 0.5f,
             0.5f);
    for (Tarvik::Test::Wall const& w : Tarvik::Test::SimHallWalls()) {
        LineSegment s(static_cast<double>(w.a.x) * w.a.x + static_cast<double>(w.b.x) * w.b.x,
                      static_cast<double>(w.a.y) * w.a.y + static_cast<double>(w.b.y) * w.b.y,
                      static_cast<double>(w.a.x) * w.a.y + static_cast<double>(w.b.x) * w.b.y, w.a.x + w.b.x,
                      w.a.y + w.b.y, 2);
        s.SetStartPoint(w.a);
        s.SetEndPoint(w.b);
        map.features.push_back(s);
    }
    map.ClearNewFeatures();
    map.FindMostObservedLine();
    return map;
}

void BM_FeatureExtractionTypicalScan(benchmark::State& state) {
    FeatureExtraction const f = Extraction();
    std::vector<Vector3> const scan = TypicalScan();
    std::vector<LineSegment> features;
    features.reserve(64);
    for (auto _ : state) {
        features.clear();
        f.SequentialSegmentation(scan, features);
        benchmark::DoNotOptimize(features.data());
    }
    state.counters["points"] = static_cast<double>(scan.size());
    state.counters["segments"] = static_cast<double>(features.size());
}
BENCHMARK(BM_FeatureExtractionTypicalScan);

// One particle's weight: every scan segment moved into the map frame by the
// particle's pose and matched against the map.
void MatchScan(benchmark::State& state, bool search) {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Map map = HallMap();
    for (auto _ : state) {
        map.SetAllLandmarksUnobserved();
        map.ClearNewFeatures();
        float sum = 0.0f;
        for (LineSegment const& f : features) {
            float const w = map.MatchFeature(f.RotateAndShift(SensorPose), SensorPose, search);
            if (w > 0.0f) {
                sum += w;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["segments"] = static_cast<double>(features.size());
    state.counters["mapSegments"] = static_cast<double>(map.features.size());
}

void BM_MapMatchingTypicalScan(benchmark::State& state) { MatchScan(state, false); }
BENCHMARK(BM_MapMatchingTypicalScan);

void BM_MapMatchingTypicalScanSearch(benchmark::State& state) { MatchScan(state, true); }
BENCHMARK(BM_MapMatchingTypicalScanSearch);

// One particle's map update after its matching, including the copy of the
// matched map that each run starts from.
void BM_MapUpdateOneParticle(benchmark::State& state) {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Map matched = HallMap();
    for (LineSegment const& f : features) {
        matched.MatchFeature(f.RotateAndShift(SensorPose), SensorPose, false);
    }
    for (auto _ : state) {
        Map map = matched;
        map.Update(SensorPose, 1);
        benchmark::DoNotOptimize(map.features.data());
    }
}
BENCHMARK(BM_MapUpdateOneParticle);

void BM_MapCopyOneParticle(benchmark::State& state) {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Map matched = HallMap();
    for (LineSegment const& f : features) {
        matched.MatchFeature(f.RotateAndShift(SensorPose), SensorPose, false);
    }
    for (auto _ : state) {
        Map map = matched;
        benchmark::DoNotOptimize(map.features.data());
    }
}
BENCHMARK(BM_MapCopyOneParticle);

// One FastSLAM step of 100 particles on the hall's map: motion sampling,
// weighing, resampling (copying particles with their maps) and map update,
// with the given number of worker threads (1: the work on one thread).
void BM_FastSLAMStep100Particles(benchmark::State& state) {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Tarvik::Navigation::SLAM::FastSLAM filter;
    filter.Init(std::make_shared<Tarvik::Navigation::SLAM::MotionModel>(nullptr, 1.0), 100, 15, 1.05f, 0.03f, 0.03f,
                static_cast<float>(10 * Pi / 180), 0.07f, 0.5f, 0.5f, 10.0f, 0.05f, static_cast<float>(20 * Pi / 180),
                0.14f);
    filter.Reset(SensorPose, std::make_shared<Map const>(HallMap()));
    filter.SetThreadCount(static_cast<unsigned>(state.range(0)));
    Tarvik::Navigation::SLAM::ControlPosition control;
    control.translation = Vector3(0.001f, 0, 0);
    for (auto _ : state) {
        Pose const mean = filter.Step_parallel(features, control);
        benchmark::DoNotOptimize(mean);
    }
}
BENCHMARK(BM_FastSLAMStep100Particles)->Arg(1)->Arg(2)->UseRealTime();

// The hand-over of one phase of two parts without work: the pool's helper
// woken and waited for, against a thread started and joined for the phase.
void BM_TwoPartPhasePooled(benchmark::State& state) {
    Tarvik::Navigation::SLAM::WorkerPool pool;
    auto part = [](unsigned index) { benchmark::DoNotOptimize(index); };
    for (auto _ : state) {
        pool.Run(2, part);
    }
}
BENCHMARK(BM_TwoPartPhasePooled)->UseRealTime();

void BM_TwoPartPhaseNewThread(benchmark::State& state) {
    for (auto _ : state) {
        std::thread helper([] {});
        helper.join();
    }
}
BENCHMARK(BM_TwoPartPhaseNewThread)->UseRealTime();

// One step of the global search with 100 particles on the hall's map: every
// particle weighs the scan, then the particles are gathered round the best
// one or scattered anew, as the step decides.
void BM_GlobalSearchStep100Particles(benchmark::State& state) {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Tarvik::Navigation::SLAM::MonteCarloLocalization search;
    search.Init(std::make_shared<Tarvik::Navigation::SLAM::MotionModel>(nullptr, 1.0), 100, 0.05f,
                static_cast<float>(10 * Pi / 180), 0.07f, 0.5f, 0.5f, 10.0f, static_cast<float>(20 * Pi / 180), 0.14f,
                "");
    *search.SearchMap() = HallMap();
    search.Reset(1000.0f);
    for (auto _ : state) {
        bool const found = search.Step(features, Tarvik::Navigation::SLAM::ControlPosition());
        benchmark::DoNotOptimize(found);
    }
    state.counters["segments"] = static_cast<double>(features.size());
}
BENCHMARK(BM_GlobalSearchStep100Particles);

} // namespace
