// Cost of the navigation work done for each scan on the navigation thread:
// cutting a typical scan of the simulated hall into wall segments, and one
// particle's weighing of those segments against the hall's line map, as a
// mapping particle (recording the observations) and as a search particle;
// whole steps of the mapping filter and of the global search; the control
// cycle's hand-over to the navigation master while its thread steps, saves
// and takes new parameters; and the accuracy of mapping from scratch on a
// drive round the hall's pillar.

#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"
#include "navigation/Map.h"
#include "navigation/MonteCarloLocalization.h"
#include "navigation/NavigationMaster.h"
#include "navigation/WorkerPool.h"

#include "state/StateSingleton.h"
#include "testsupport/CountingAllocator.h"
#include "testsupport/HallDrive.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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

// The hall's map after a mapping particle matched the typical scan against it.
Map MatchedHallMap() {
    std::vector<LineSegment> features;
    Extraction().SequentialSegmentation(TypicalScan(), features);
    Map matched = HallMap();
    for (LineSegment const& f : features) {
        matched.MatchFeature(f.RotateAndShift(SensorPose), SensorPose, false);
    }
    return matched;
}

// One particle's map update after its matching, including the copy of the
// matched map that each run starts from.
void BM_MapUpdateOneParticle(benchmark::State& state) {
    Map const matched = MatchedHallMap();
    for (auto _ : state) {
        Map map = matched;
        map.Update(SensorPose, 1);
        benchmark::DoNotOptimize(map.features.data());
    }
}
BENCHMARK(BM_MapUpdateOneParticle);

void BM_MapCopyOneParticle(benchmark::State& state) {
    Map const matched = MatchedHallMap();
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

// A temporary data folder with a platform file "Bench" whose SLAM section
// suits the simulated lidar, for the life of a benchmark.
struct BenchData {
    explicit BenchData(int particles) : saved(Tarvik::StateSingleton::m_Instance.rootPath) {
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::path const file = dir.Path() / "Data" / "MobilePlatforms" / "Bench" / "Bench.xml";
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::create_directories(dir.Path() / "Data" / "Maps");
        std::ofstream(file) << "<MobilePlatform><SLAM active=\"1\" NrOfSLAMParticles=\"" << particles
                            << "\" NrOfSearchParticles=\"100\"><FeatureExtraction ResidualFactor=\"0.05\"/>"
                               "<Mapfitting/><MapPruning maxAverageLineDist=\"0.14\" maxAngleDiff=\"20\"/>"
                               "<MotionModel StandardDeviation=\"2.0\"/></SLAM></MobilePlatform>";
    }
    ~BenchData() { Tarvik::StateSingleton::m_Instance.rootPath = saved; }
    Tarvik::Test::TempDir dir;
    std::filesystem::path saved;
};

// A sensor that has a new scan at every call, as a lidar delivering faster than the steps run.
class EverNewScans : public Tarvik::Navigation::ScanSource {
public:
    explicit EverNewScans(std::vector<Vector3> points) : scan(std::move(points)) {}
    bool GetContour(std::vector<Vector3>& out, TimePoint& since) override {
        std::lock_guard lock(mutex);
        out.assign(scan.begin(), scan.end());
        since += std::chrono::microseconds(1);
        return true;
    }
    bool ContourSourceActive() override { return true; }
    bool NewDataAvailable() override { return true; }

private:
    std::mutex mutex;
    std::vector<Vector3> scan;
};

// The control cycle's part: UpdateScanAndPose and GetSensorPose, once per
// millisecond, while the navigation thread steps 100 particles on every
// scan and a client thread saves the map, reads what the clients show and
// sends new parameters. Reports the 99th percentile of the cycle's time and
// the allocations the cycle made (fifo 1: the cycle ran at real-time
// priority, as the timer's thread does).
void BM_CycleHandOverWhileStepsRun(benchmark::State& state) {
    BenchData data(100);
    Tarvik::Navigation::NavigationMaster master;
    if (master.Init("Bench", nullptr, false) != 0) {
        state.SkipWithError("the platform file was not read");
        return;
    }
    master.SetScanSource(std::make_shared<EverNewScans>(TypicalScan()));
    bool const busy = state.range(0) != 0;
    if (busy) {
        master.Start();
    }
    std::atomic<bool> stop{!busy};
    std::thread client([&] {
        int round = 0;
        while (!stop) {
            std::vector<std::vector<Vector3>> lines;
            master.GetLineMap(lines, false);
            std::vector<Vector3> latest;
            master.GetLatestScan(latest);
            std::vector<Pose> particles;
            master.GetParticles(particles);
            if (++round % 20 == 0) {
                master.SaveMapAndGrid("bench");
            }
            if (round % 30 == 0) {
                master.SetSLAMParameters(0, 100, 100, 2.0f, 15, 1.05f, 0.05f, 0.03f,
                                         static_cast<float>(0.36 * Pi / 180), static_cast<float>(10 * Pi / 180),
                                         0.07f, 10.0f, 0.5f, 0.5f, static_cast<float>(20 * Pi / 180), 0.14f, 0.05f,
                                         0.5f, 0.99f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(state.max_iterations));
    // The control cycle runs on the timer's thread at the lowest real-time
    // priority where the system allows it, above the navigation thread.
    int policy = 0;
    sched_param saved{};
    pthread_getschedparam(pthread_self(), &policy, &saved);
    sched_param realTime{};
    realTime.sched_priority = 1;
    bool const fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
    Pose odometry;
    Pose global;
    uint64_t poses = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        odometry.x += 0.0001f;
        uint64_t const before = Tarvik::Test::t_AllocationCount;
        auto const start = std::chrono::steady_clock::now();
        master.UpdateScanAndPose(odometry);
        poses += master.GetSensorPose(global) ? 1 : 0;
        auto const end = std::chrono::steady_clock::now();
        allocations += Tarvik::Test::t_AllocationCount - before;
        double const seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fifo) {
        pthread_setschedparam(pthread_self(), policy, &saved);
    }
    stop = true;
    client.join();
    master.Shutdown();
    std::sort(times.begin(), times.end());
    state.counters["fifo"] = fifo ? 1 : 0;
    state.counters["p99_us"] = times[times.size() * 99 / 100] * 1e6;
    state.counters["max_us"] = times.back() * 1e6;
    state.counters["poses"] = static_cast<double>(poses);
    state.counters["allocations"] = static_cast<double>(allocations);
}
// Argument 0: the master idle (no thread, no client), the cost of the copies alone.
BENCHMARK(BM_CycleHandOverWhileStepsRun)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3000);

// Mapping from scratch while driving 25 m round the hall's pillar (a circle
// of 1.6 m, 5 cm per step), with odometry that overestimates distance by 3 %
// and turns by 2 % and adds seeded noise; each scan steps the master once.
// Reports the pose error against the truth, and how far the odometry alone ends.
void BM_MappingAccuracyRoundThePillar(benchmark::State& state) {
    unsigned const seed = static_cast<unsigned>(state.range(0));
    BenchData data(30);
    double rms = 0.0, rmsHeading = 0.0, worst = 0.0, worstHeading = 0.0, end = 0.0, odometryEnd = 0.0;
    for (auto _ : state) {
        Tarvik::Navigation::NavigationMaster master;
        master.Init("Bench", nullptr, false);
        int const steps = 500;
        std::vector<Tarvik::Test::DriveStep> const drive = Tarvik::Test::PillarCircleDrive(steps, seed);
        double sum = 0.0, sumHeading = 0.0;
        for (Tarvik::Test::DriveStep const& step : drive) {
            Pose const& truth = step.truth;
            master.SetScanSource(std::make_shared<EverNewScans>(step.scan));
            master.UpdateScanAndPose(step.odometry);
            master.UpdateSLAM();
            Pose pose;
            master.GetSensorPose(pose);
            double const e = std::hypot(pose.x - truth.x, pose.y - truth.y);
            double const h = std::fabs(std::remainder(static_cast<double>(pose.heading) - truth.heading, 2 * Pi));
            sum += e * e;
            sumHeading += h * h;
            worst = std::max(worst, e);
            worstHeading = std::max(worstHeading, h);
            end = e;
        }
        rms = std::sqrt(sum / steps);
        rmsHeading = std::sqrt(sumHeading / steps);
        Pose const& truth = drive.back().truth;
        odometryEnd = std::hypot(drive.back().odometry.x - truth.x, drive.back().odometry.y - truth.y);
    }
    state.counters["rms_m"] = rms;
    state.counters["rms_deg"] = rmsHeading * 180 / Pi;
    state.counters["max_m"] = worst;
    state.counters["max_deg"] = worstHeading * 180 / Pi;
    state.counters["end_m"] = end;
    state.counters["odometry_end_m"] = odometryEnd;
}
BENCHMARK(BM_MappingAccuracyRoundThePillar)->Arg(5489)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Iterations(1)->Unit(
    benchmark::kSecond);

} // namespace
