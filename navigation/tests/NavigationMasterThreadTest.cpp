// The navigation master on the simulated hall: scans cast from the true pose
// and odometry with seeded wheel slip are handed over from the test thread
// as the control cycle hands them, the master is configured from a platform
// file in a temporary data folder, and its thread (or, where the order of
// steps matters, the test itself) runs the steps.

#include "navigation/NavigationMaster.h"
#include "navigation/tests/OdometryControl.h"

#include "state/StateSingleton.h"
#include "testsupport/Emulation.h"
#include "testsupport/HallDrive.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::StateSingleton;
using Tarvik::Logging::LogLevel;
using Tarvik::Navigation::NavigationMaster;
using Tarvik::Navigation::ScanSource;

constexpr double Pi = 3.14159265358979323846;

bool WaitUntil(std::function<bool()> const& condition, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double HeadingError(double a, double b) { return std::fabs(std::remainder(a - b, 2 * Pi)); }

// The sensors as the master sees them: the newest scan with a time stamp
// that moves on with every scan put in, and the time it was measured at
// when the test gives one (as the contour sensors do; a lidar does not).
class FakeScans : public ScanSource {
public:
    void Put(std::vector<Vector3> points, MeasuredTime measured = MeasuredTime::max()) {
        std::lock_guard lock(m_Mutex);
        m_Scan = std::move(points);
        m_Measured = measured;
        m_Stamp += std::chrono::milliseconds(1);
    }
    bool GetContour(std::vector<Vector3>& out, TimePoint& since) override {
        std::lock_guard lock(m_Mutex);
        if (m_Stamp <= since) {
            return false;
        }
        out.assign(m_Scan.begin(), m_Scan.end());
        since = m_Stamp;
        return true;
    }
    bool GetMeasuredContour(std::vector<Vector3>& out, TimePoint& since, MeasuredTime& measured) override {
        if (!GetContour(out, since)) {
            return false;
        }
        std::lock_guard lock(m_Mutex);
        measured = m_Measured;
        return true;
    }
    bool ContourSourceActive() override { return true; }
    bool NewDataAvailable() override { return true; }

private:
    std::mutex m_Mutex;
    std::vector<Vector3> m_Scan;
    MeasuredTime m_Measured{MeasuredTime::max()};
    TimePoint m_Stamp{};
};

using MeasuredTime = ScanSource::MeasuredTime;
using std::chrono::milliseconds;

// A drive through the hall, 5 cm and a left turn per step; the odometry
// overestimates both (3 % and 2 %) and adds seeded noise. Poses relative to
// the start, which is where the mapping filter starts.
struct Drive {
    using Step = Tarvik::Test::DriveStep;
    std::vector<Step> steps;

    // Around a circle of 1.6 m round (-2.5, 0), which encloses the pillar: a
    // full turn is 10 m.
    static Drive Circle(int count, unsigned seed) {
        Drive d;
        d.steps = Tarvik::Test::PillarCircleDrive(count, seed);
        return d;
    }
    Drive() = default;
    explicit Drive(int count, unsigned seed = 5489)
        : steps(Tarvik::Test::TurningDrive(count, seed, -3.5f, -2.0f, 0.01)) {}
};

// A platform file with a SLAM section suited to the simulated lidar: its
// noise wants a looser line fit, the slip a wider motion model.
std::string SlamSection(std::string const& extra = "", std::string const& particles = "30") {
    return R"(<MobilePlatform><SLAM active="1" NrOfSLAMParticles=")" + particles + R"(" NrOfSearchParticles="100" )" + extra + R"(>
<FeatureExtraction minPointsPerFeature="15" lineMaxNeighbourDist="1.05" ResidualFactor="0.05" lambda="0.03"
 AngularResolution="0.36"/>
<Mapfitting maxAverageLineDist="0.07" maxAngleDiff="10" localMapSize="10" weightRho="0.5" weightTheta="0.5"/>
<MapPruning maxAverageLineDist="0.14" maxAngleDiff="20"/>
<MotionModel StandardDeviation="2.0"/>
</SLAM></MobilePlatform>)";
}

// What the listeners were told.
std::atomic<int> g_FoundTrue{0};
std::atomic<int> g_FoundFalse{0};
std::atomic<int> g_MarkerCalls{0};
void OnPoseFound(bool found) { ++(found ? g_FoundTrue : g_FoundFalse); }
void OnMarkerPoses(std::vector<Pose>&) { ++g_MarkerCalls; }

class NavigationMasterThreadTest : public ::testing::Test {
protected:
    NavigationMasterThreadTest() : m_SavedRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Root.Path();
        fs::create_directories(m_Root.Path() / "Data" / "Maps");
        fs::copy_file(fs::path(TARVIK_SOURCE_DIR) / "Data" / "Maps" / "SimHallLines.xml",
                      m_Root.Path() / "Data" / "Maps" / "SimHallLines.xml");
        g_FoundTrue = 0;
        g_FoundFalse = 0;
        g_MarkerCalls = 0;
    }
    ~NavigationMasterThreadTest() override { StateSingleton::m_Instance.rootPath = m_SavedRoot; }

    // A master configured from a platform file with this text, fed by `scans`.
    std::unique_ptr<NavigationMaster> Master(std::string const& text) {
        fs::path const file = m_Root.Path() / "Data" / "MobilePlatforms" / "Sim" / "Sim.xml";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        auto m = std::make_unique<NavigationMaster>();
        EXPECT_EQ(m->Init("Sim", nullptr, false), 0);
        m->SetScanSource(scans);
        m->poseFoundListener = &OnPoseFound;
        m->markerPosesListener = &OnMarkerPoses;
        return m;
    }

    // One control cycle with a new scan, then the cycle's pose request until
    // the navigation thread has answered it.
    static Pose CycleAndWait(NavigationMaster& m, FakeScans& scans, Drive::Step const& step) {
        scans.Put(step.scan);
        m.UpdateScanAndPose(step.odometry);
        Pose pose;
        EXPECT_TRUE(WaitUntil([&] { return m.GetSensorPose(pose); }));
        return pose;
    }

    // The poses of a drive handed to a running master.
    std::vector<Pose> RunDrive(Drive const& drive) {
        auto m = Master(SlamSection());
        m->Start();
        std::vector<Pose> poses;
        for (Drive::Step const& step : drive.steps) {
            poses.push_back(CycleAndWait(*m, *scans, step));
        }
        m->Shutdown();
        return poses;
    }

    static std::vector<std::vector<Vector3>> MapLines(NavigationMaster const& m) {
        std::vector<std::vector<Vector3>> lines;
        m.GetMap().GetFeaturePoints(lines);
        return lines;
    }

    Tarvik::Test::TempDir m_Root;
    fs::path m_SavedRoot;
    std::shared_ptr<FakeScans> scans = std::make_shared<FakeScans>();
    Tarvik::Test::LogCapture log;
};

// The master's thread runs the filter it was configured with on what the
// cycle handed over: the poses are those of the same components driven
// directly with the section's values (the search scatters its particles
// from the shared random source too), and a second run repeats them.
TEST_F(NavigationMasterThreadTest, TheThreadStepsTheConfiguredFilterOnTheHandedOverScans) {
    using namespace Tarvik::Navigation::SLAM;
    Drive const drive(40);
    std::vector<Pose> const poses = RunDrive(drive);

    float const deg = static_cast<float>(Pi / 180);
    auto model = std::make_shared<MotionModel>(nullptr, 2.0, 0.001, 0.001, 0.0025);
    FeatureExtraction extraction;
    extraction.Initialize(15, 1.05f, 0.05f, 0.03f, static_cast<float>(0.36 * 0.017453292519943295));
    FastSLAM filter;
    filter.Init(model, 30, 15, 1.05f, 0.05f, 0.03f, static_cast<float>(10 * 0.017453292519943295), 0.07f, 0.5f, 0.5f,
                10.0f, 0.05f, static_cast<float>(20 * 0.017453292519943295), 0.14f);
    MonteCarloLocalization search;
    search.Init(model, 100, 0.05f, 10 * deg, 0.07f, 0.5f, 0.5f, 10.0f, 20 * deg, 0.14f, "");
    std::vector<Pose> direct;
    Pose previous;
    std::vector<LineSegment> features;
    for (Drive::Step const& step : drive.steps) {
        features.clear();
        extraction.SequentialSegmentation(step.scan, features);
        filter.Step_parallel(features, Tarvik::Test::ControlSince(previous, step.odometry));
        Pose best = filter.GetBestParticle().pose;
        best.z = 0.0f;
        direct.push_back(best);
    }
    EXPECT_EQ(poses, direct);
    EXPECT_EQ(RunDrive(drive), poses);
}

// Mapping from scratch on a 25 m drive round the pillar, five seeds: a guard
// on what the mapping filter makes of the slipping odometry. One seed's run
// can lose track for a while (a single scan cut differently changes which
// particles survive), so the guard is on the mean over the seeds, with a
// looser bound per seed. Measured: the odometry ends 0.42-0.53 m off, the
// corrected pose 0.07-0.67 m (mean 0.26 m; RMS 0.13-0.39 m, mean 0.19 m).
TEST_F(NavigationMasterThreadTest, MappingRoundThePillarEndsNearerThanTheOdometry) {
    double rmsSum = 0.0;
    double endSum = 0.0;
    double odometryEndSum = 0.0;
    int seeds = 5;
    if (Tarvik::Test::UnderEmulation()) {
        // A drive takes some 20 s in the emulator; the bounds of each drive still hold.
        seeds = 1;
        Tarvik::Test::EmulationNote("one drive instead of five; the sums over the five seeds are not checked");
    }
    for (int seed = 5489; seed < 5489 + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Drive const drive = Drive::Circle(500, static_cast<unsigned>(seed));
        std::vector<Pose> const poses = RunDrive(drive);
        ASSERT_EQ(poses.size(), drive.steps.size());
        double sum = 0.0;
        for (std::size_t k = 0; k < poses.size(); ++k) {
            Pose const& truth = drive.steps[k].truth;
            sum += std::pow(std::hypot(poses[k].x - truth.x, poses[k].y - truth.y), 2);
        }
        Pose const& truth = drive.steps.back().truth;
        Pose const& odometry = drive.steps.back().odometry;
        double const odometryEnd = std::hypot(odometry.x - truth.x, odometry.y - truth.y);
        double const end = std::hypot(poses.back().x - truth.x, poses.back().y - truth.y);
        double const rms = std::sqrt(sum / static_cast<double>(poses.size()));
        EXPECT_GT(odometryEnd, 0.3);
        EXPECT_LT(end, 1.6 * odometryEnd);
        EXPECT_LT(rms, 0.45);
        rmsSum += rms;
        endSum += end;
        odometryEndSum += odometryEnd;
    }
    if (seeds == 5) {
        EXPECT_LT(endSum, 0.7 * odometryEndSum);
        EXPECT_LT(rmsSum / seeds, 0.22);
    }
}

// With one particle the map shown is always that particle's: frozen, it
// keeps every segment; released, the next scan changes it.
TEST_F(NavigationMasterThreadTest, AFrozenMapDoesNotChange) {
    Drive const drive(30);
    auto m = Master(SlamSection("", "1"));
    m->Start();
    for (int k = 0; k < 15; ++k) {
        CycleAndWait(*m, *scans, drive.steps[k]);
    }
    m->FreezeMapping(true);
    EXPECT_TRUE(m->IsMappingFrozen());
    auto const frozen = MapLines(*m);
    ASSERT_FALSE(frozen.empty());
    for (int k = 15; k < 30; ++k) {
        CycleAndWait(*m, *scans, drive.steps[k]);
    }
    EXPECT_EQ(MapLines(*m), frozen);
    m->FreezeMapping(false);
    CycleAndWait(*m, *scans, drive.steps[0]);
    EXPECT_NE(MapLines(*m), frozen);
}

// Without new scans the thread waits: it runs no round until a scan comes.
TEST_F(NavigationMasterThreadTest, AnIdleThreadWaitsForTheNextScan) {
    Drive const drive(1);
    auto m = Master(SlamSection());
    m->Start();
    // Cycles without a newer scan hand nothing over.
    for (int k = 0; k < 50; ++k) {
        m->UpdateScanAndPose(Pose());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(m->NavigationRounds(), 0u);
    CycleAndWait(*m, *scans, drive.steps[0]);
    EXPECT_EQ(m->NavigationRounds(), 1u);
    m->Shutdown();
}

TEST_F(NavigationMasterThreadTest, NothingStartsWhileNeitherPathIsActive) {
    auto m = Master(SlamSection());
    m->DeactivateSLAM();
    log.Clear();
    m->Start();
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "NavigationMaster: Starting NavigationThread..."));
    m->slamActive = true;
    m->Start();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: Starting NavigationThread..."));
    // A second start while it runs does nothing; after a shutdown it starts again.
    log.Clear();
    m->Start();
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "NavigationMaster: Starting NavigationThread..."));
    m->Shutdown();
    m->Start();
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: Starting NavigationThread..."));
    m->Shutdown();
}

// The steps below run on the test thread, so the order of hand-overs and
// steps is exact.

TEST_F(NavigationMasterThreadTest, OnlyTheNewestScanIsTakenOverAndEachOnlyOnce) {
    Drive const drive(3);
    auto m = Master(SlamSection());
    Pose pose;
    // Two cycles before the step: the second scan replaces the first.
    scans->Put(drive.steps[0].scan);
    m->UpdateScanAndPose(drive.steps[0].odometry);
    scans->Put(drive.steps[1].scan);
    m->UpdateScanAndPose(drive.steps[1].odometry);
    m->UpdateSLAM();
    EXPECT_TRUE(m->GetSensorPose(pose));
    EXPECT_FALSE(m->GetSensorPose(pose)); // once per step
    std::vector<Vector3> latest;
    m->GetLatestScan(latest);
    EXPECT_EQ(latest, drive.steps[1].scan);
    m->GetLatestScan(latest);
    EXPECT_TRUE(latest.empty());

    // A second cycle that finds no newer scan drops the pending one: no step runs.
    scans->Put(drive.steps[2].scan);
    m->UpdateScanAndPose(drive.steps[2].odometry);
    m->UpdateScanAndPose(drive.steps[2].odometry);
    m->UpdateSLAM();
    EXPECT_FALSE(m->GetSensorPose(pose));
    m->GetLatestScan(latest);
    EXPECT_TRUE(latest.empty());
}

// A scan goes to the filter with the odometry of the first cycle at or after
// its measurement, however many cycles later it is taken over: the
// simulated sensor casts from the pose a cycle gave it and stamps the scan
// with that time, just before the same cycle hands its odometry over. Each
// case runs cycles 10 ms apart (each 2 cm further than the last) and hands
// the scan over in the last; its step must equal the step on a fresh master
// that is handed the scan with the expected cycle's odometry at once.
TEST_F(NavigationMasterThreadTest, AScanGoesToTheFilterWithTheOdometryOfTheCycleItWasMeasuredIn) {
    Drive const drive(2);
    MeasuredTime const start(std::chrono::seconds(100));
    auto odometry = [&](int cycle) {
        Pose pose = drive.steps[1].odometry;
        pose.x += 0.02f * static_cast<float>(cycle);
        pose.heading += 0.005f * static_cast<float>(cycle);
        return pose;
    };
    struct Case {
        char const* what;
        int cycles;            // the cycles run, the last of them taking the scan over
        bool stamped;          // the source knows when the scan was measured
        milliseconds measured; // after the first cycle's time
        int expectedCycle;     // whose odometry the step gets
    };
    std::vector<Case> const cases = {
        {"measured at a cycle's time", 4, true, milliseconds(10), 1},
        {"measured between two cycles", 4, true, milliseconds(14), 2},
        {"measured at the first cycle", 4, true, milliseconds(0), 0},
        {"measured in the taking cycle", 4, true, milliseconds(30), 3},
        {"measured after the last cycle", 4, true, milliseconds(35), 3},
        {"measured before every cycle", 4, true, milliseconds(-50), 0},
        {"measured before the cycles kept", 70, true, milliseconds(0), 70 - 64},
        {"not stamped", 4, false, milliseconds(0), 3},
    };
    auto step = [&](auto&& cycles) {
        auto m = Master(SlamSection());
        cycles(*m);
        m->UpdateSLAM();
        Pose pose;
        EXPECT_TRUE(m->GetSensorPose(pose));
        return pose;
    };
    for (Case const& c : cases) {
        Pose const late = step([&](NavigationMaster& m) {
            for (int i = 0; i < c.cycles; ++i) {
                if (i == c.cycles - 1) {
                    scans->Put(drive.steps[1].scan, c.stamped ? start + c.measured : MeasuredTime::max());
                }
                m.UpdateScanAndPose(odometry(i), start + milliseconds(10 * i));
            }
        });
        Pose const atOnce = step([&](NavigationMaster& m) {
            scans->Put(drive.steps[1].scan);
            m.UpdateScanAndPose(odometry(c.expectedCycle));
        });
        EXPECT_EQ(late, atOnce) << c.what;
    }
}

// On a drive whose scans are all taken over two cycles after they were
// measured, while the platform moves on, the filter steps as on the drive
// whose scans are taken over at once.
TEST_F(NavigationMasterThreadTest, ScansTakenOverLateStepTheFilterAsScansTakenOverAtOnce) {
    Drive const drive(30);
    auto run = [&](bool late) {
        auto m = Master(SlamSection());
        std::vector<Pose> poses;
        MeasuredTime time(std::chrono::seconds(100));
        for (std::size_t i = 0; i < drive.steps.size(); ++i) {
            Pose const& odometry = drive.steps[i].odometry;
            if (late) {
                MeasuredTime const measured = time;
                m->UpdateScanAndPose(odometry, time);
                // Two further cycles on the way to the next step's pose; the second takes the scan over.
                Pose const& next = drive.steps[std::min(i + 1, drive.steps.size() - 1)].odometry;
                for (int k = 1; k <= 2; ++k) {
                    Pose on = odometry;
                    on.x += (next.x - odometry.x + 0.01f) * 0.3f * static_cast<float>(k);
                    on.y += (next.y - odometry.y) * 0.3f * static_cast<float>(k);
                    on.heading += (next.heading - odometry.heading + 0.01f) * 0.3f * static_cast<float>(k);
                    time += milliseconds(10);
                    if (k == 2) {
                        scans->Put(drive.steps[i].scan, measured);
                    }
                    m->UpdateScanAndPose(on, time);
                }
            } else {
                scans->Put(drive.steps[i].scan, time);
                m->UpdateScanAndPose(odometry, time);
            }
            time += milliseconds(10);
            m->UpdateSLAM();
            Pose pose;
            EXPECT_TRUE(m->GetSensorPose(pose)) << "step " << i;
            poses.push_back(pose);
        }
        return poses;
    };
    std::vector<Pose> const atOnce = run(false);
    std::vector<Pose> const late = run(true);
    ASSERT_EQ(late.size(), atOnce.size());
    for (std::size_t i = 0; i < late.size(); ++i) {
        EXPECT_EQ(late[i], atOnce[i]) << "step " << i;
    }
}

// A scan without points still steps the filter with the odometry increment,
// on the previous scan's features.
TEST_F(NavigationMasterThreadTest, AnEmptyScanStepsOnThePreviousFeatures) {
    Drive const drive(1);
    auto m = Master(SlamSection());
    scans->Put(drive.steps[0].scan);
    m->UpdateScanAndPose(Pose());
    m->UpdateSLAM();
    Pose before;
    ASSERT_TRUE(m->GetSensorPose(before));
    std::vector<std::vector<Vector3>> features;
    m->GetLineMap(features, true);
    ASSERT_FALSE(features.empty());
    std::vector<Vector3> latest;
    m->GetLatestScan(latest);

    scans->Put({});
    m->UpdateScanAndPose(Pose(0.1f, 0.0f, 0.0f));
    m->UpdateSLAM();
    Pose after;
    ASSERT_TRUE(m->GetSensorPose(after));
    EXPECT_NEAR(after.x - before.x, 0.1, 0.05);
    std::vector<std::vector<Vector3>> kept;
    m->GetLineMap(kept, true);
    EXPECT_EQ(kept, features);
    m->GetLatestScan(latest);
    EXPECT_TRUE(latest.empty());
}

// A scan in which no line is found moves nothing: no pose goes to the cycle,
// which goes on with its odometry, and the motion since the last step is
// not lost but taken by the next step, as if the scan had not come.
TEST_F(NavigationMasterThreadTest, AScanWithoutLinesLeavesItsMotionToTheNextStep) {
    Drive const drive(4);
    auto run = [&](bool withLinelessScan) {
        auto m = Master(SlamSection());
        Pose pose;
        for (std::size_t i = 0; i < drive.steps.size(); ++i) {
            if (withLinelessScan && i == 3) {
                // Five points: fewer than a line needs.
                scans->Put({Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 2.0f, 0.0f), Vector3(-1.5f, 0.3f, 0.0f),
                            Vector3(0.7f, -2.0f, 0.0f), Vector3(3.0f, 1.0f, 0.0f)});
                Pose halfway = drive.steps[3].odometry;
                halfway.x -= 0.02f;
                m->UpdateScanAndPose(halfway);
                m->UpdateSLAM();
                EXPECT_FALSE(m->GetSensorPose(pose)) << "a step that moved nothing handed out a pose";
            }
            scans->Put(drive.steps[i].scan);
            m->UpdateScanAndPose(drive.steps[i].odometry);
            m->UpdateSLAM();
            EXPECT_TRUE(m->GetSensorPose(pose));
        }
        return pose;
    };
    EXPECT_EQ(run(true), run(false));
}

// A map file in the section: the scans drive the global search, no pose goes
// to the cycle until it finds the pose, then one per step.
TEST_F(NavigationMasterThreadTest, TheGlobalSearchFindsThePoseThenOnePosePerStep) {
    auto m = Master(SlamSection("MapFilename=\"SimHallLines.xml\""));
    EXPECT_FALSE(m->IsPoseInMapKnown());
    Pose const truth(1.0f, 2.0f, static_cast<float>(Pi / 2));
    m->SetSearchSeed(Pose(truth.x + 0.06f, truth.y - 0.04f, truth.heading + 0.02f));
    Tarvik::Test::WallScanner scanner;
    std::vector<std::vector<Vector3>> lines;
    EXPECT_EQ(m->GetLineMap(lines, false), 0.0f);
    EXPECT_EQ(lines.size(), 10u); // the stored map while the pose is not known
    lines.clear();
    m->GetLineMap(lines, true);
    EXPECT_TRUE(lines.empty());

    Pose found;
    int step = 0;
    bool hit = false;
    for (; step < 300 && !hit; ++step) {
        scans->Put(scanner.Scan(Tarvik::Test::SimHallWalls(), truth));
        m->UpdateScanAndPose(Pose());
        m->UpdateSLAM();
        hit = m->GetSensorPose(found);
        EXPECT_EQ(hit, m->IsPoseInMapKnown());
    }
    ASSERT_TRUE(hit);
    EXPECT_NEAR(found.x, 1.0, 0.05);
    EXPECT_NEAR(found.y, 2.0, 0.05);
    EXPECT_LT(HeadingError(found.heading, truth.heading), 2 * Pi / 180);
    char line[128];
    std::snprintf(line, sizeof line, "NavigationMaster: Found initial pose: X=%0.2f Y=%0.2f h=%0.2f", found.x, found.y,
                  found.heading * 57.29577951308232);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, line)) << line;
    EXPECT_EQ(g_FoundTrue, 1);
    EXPECT_GE(g_MarkerCalls, 1);

    for (int k = 0; k < 3; ++k) {
        scans->Put(scanner.Scan(Tarvik::Test::SimHallWalls(), truth));
        m->UpdateScanAndPose(Pose());
        m->UpdateSLAM();
        Pose pose;
        EXPECT_TRUE(m->GetSensorPose(pose));
        EXPECT_FALSE(m->GetSensorPose(pose));
        EXPECT_NEAR(pose.x, 1.0, 0.05);
        EXPECT_NEAR(pose.y, 2.0, 0.05);
    }
}

// A map that cannot be loaded only restarts the filter; a stored map freezes
// mapping and makes the pose unknown; clearing makes it known again.
TEST_F(NavigationMasterThreadTest, LoadingAndClearingMaps) {
    Drive const drive(5);
    auto m = Master(SlamSection());
    for (Drive::Step const& step : drive.steps) {
        scans->Put(step.scan);
        m->UpdateScanAndPose(step.odometry);
        m->UpdateSLAM();
    }
    auto const mapped = MapLines(*m);
    ASSERT_FALSE(mapped.empty());
    // A map that cannot be loaded changes nothing: the filter keeps its map.
    EXPECT_FALSE(m->LoadMap("missing"));
    EXPECT_FALSE(m->IsMappingFrozen());
    EXPECT_TRUE(m->IsPoseInMapKnown());
    EXPECT_EQ(MapLines(*m), mapped);
    EXPECT_EQ(g_FoundFalse, 0);

    // Names leaving the maps folder load nothing either.
    std::ofstream(m_Root.Path() / "Data" / "outside.xml")
        << "<LineSegmentMap><LineSegment Startpoint=\"0 0\" Endpoint=\"1 0\"/></LineSegmentMap>";
    EXPECT_FALSE(m->LoadMap("../outside.xml"));
    EXPECT_TRUE(m->IsPoseInMapKnown());
    EXPECT_EQ(MapLines(*m), mapped);

    EXPECT_TRUE(m->LoadMap("SimHallLines.xml"));
    EXPECT_TRUE(m->IsMappingFrozen());
    EXPECT_FALSE(m->IsPoseInMapKnown());
    EXPECT_EQ(g_FoundFalse, 1);
    std::vector<std::vector<Vector3>> lines;
    m->GetLineMap(lines, false);
    EXPECT_EQ(lines.size(), 10u);

    int const markerCalls = g_MarkerCalls;
    m->ClearMap();
    EXPECT_TRUE(m->IsPoseInMapKnown());
    EXPECT_EQ(g_MarkerCalls, markerCalls + 1);
    EXPECT_TRUE(MapLines(*m).empty());
    // The map shown is refreshed by the next step; mapping is still frozen.
    scans->Put(drive.steps[0].scan);
    m->UpdateScanAndPose(drive.steps[4].odometry);
    m->UpdateSLAM();
    lines.clear();
    m->GetLineMap(lines, false);
    EXPECT_TRUE(lines.empty());
}

// Clearing the map keeps the platform where the filter has it: the next
// step, on a scan from the same place and no motion, starts from that pose
// and maps the walls anew around it.
TEST_F(NavigationMasterThreadTest, ClearingTheMapKeepsThePose) {
    Drive const drive(20);
    auto m = Master(SlamSection());
    Pose here;
    for (Drive::Step const& step : drive.steps) {
        scans->Put(step.scan);
        m->UpdateScanAndPose(step.odometry);
        m->UpdateSLAM();
        m->GetSensorPose(here);
    }
    ASSERT_GT(std::hypot(here.x, here.y), 0.5f) << "the drive ends away from its start";
    m->ClearMap();
    EXPECT_TRUE(m->IsPoseInMapKnown());
    EXPECT_TRUE(MapLines(*m).empty());
    scans->Put(drive.steps.back().scan);
    m->UpdateScanAndPose(drive.steps.back().odometry);
    m->UpdateSLAM();
    Pose after;
    ASSERT_TRUE(m->GetSensorPose(after));
    // One step's motion noise at most.
    EXPECT_NEAR(after.x, here.x, 0.1f);
    EXPECT_NEAR(after.y, here.y, 0.1f);
    EXPECT_NEAR(std::remainder(after.heading - here.heading, 2.0f * static_cast<float>(M_PI)), 0.0f, 0.05f);
    EXPECT_FALSE(MapLines(*m).empty()) << "the walls are mapped anew";
}

// Clients and missions use the master while its thread steps and the cycle
// hands scans over: every reader sees whole copies (a line has two points,
// the particle list ends with the best pose), saved maps can be read back,
// and the cycle keeps receiving poses.
TEST_F(NavigationMasterThreadTest, ClientsAndMissionsWorkWhileStepsRun) {
    Drive const drive(40);
    auto m = Master(SlamSection());
    m->Start();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread client([&] {
        while (!stop) {
            std::vector<std::vector<Vector3>> lines;
            m->GetLineMap(lines, rounds % 2 == 0);
            for (auto const& line : lines) {
                EXPECT_EQ(line.size(), 2u);
            }
            std::vector<Pose> particles;
            m->GetParticles(particles);
            std::vector<Vector3> latest;
            m->GetLatestScan(latest);
            std::vector<Pose> markers;
            m->GetMarkerPositions(markers);
            if (rounds % 5 == 0) {
                m->SaveMapAndGrid("during");
                m->GetMap();
                m->CloseLoopWithKnownPosition(Pose(0.5f, 0.0f, 0.0f), Pose(0.0f, -1.5f, 0.0f), true);
            }
            if (rounds % 7 == 0) {
                m->FreezeMapping(rounds % 14 == 0);
                m->SetSLAMParameters(0, 30, 100, 2.0f, 15, 1.05f, 0.05f, 0.03f, static_cast<float>(0.36 * Pi / 180),
                                     static_cast<float>(10 * Pi / 180), 0.07f, 10.0f, 0.5f, 0.5f,
                                     static_cast<float>(20 * Pi / 180), 0.14f, 0.05f, 0.5f, 0.99f);
            }
            ++rounds;
        }
    });
    int poses = 0;
    for (Drive::Step const& step : drive.steps) {
        scans->Put(step.scan);
        m->UpdateScanAndPose(step.odometry);
        Pose pose;
        poses += WaitUntil([&] { return m->GetSensorPose(pose); }) ? 1 : 0;
    }
    WaitUntil([&] { return rounds > 20; });
    stop = true;
    client.join();
    m->Shutdown();
    EXPECT_EQ(poses, 40);
    EXPECT_TRUE(fs::exists(m_Root.Path() / "Data" / "Maps" / "during.xml"));
}

// The operations that put the platform at a pose: after each, a step at rest
// reports exactly that pose (a step without motion draws no motion noise).
TEST_F(NavigationMasterThreadTest, ResetsPutTheFilterAtThePose) {
    Drive const drive(3);
    Pose const target(1.5f, -0.5f, 0.7f);
    struct Case {
        char const* name;
        std::function<void(NavigationMaster&)> reset;
        Pose odometryAfter; // the cycle's odometry for the step after the reset
    } const cases[] = {
        {"ResetParticlesToPose", [&](NavigationMaster& m) { m.ResetParticlesToPose(target); },
         drive.steps[2].odometry},
        {"Reset", [&](NavigationMaster& m) { m.Reset(target); }, target},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Master(SlamSection());
        for (Drive::Step const& step : drive.steps) {
            scans->Put(step.scan);
            m->UpdateScanAndPose(step.odometry);
            m->UpdateSLAM();
        }
        c.reset(*m);
        scans->Put(drive.steps[2].scan);
        m->UpdateScanAndPose(c.odometryAfter);
        m->UpdateSLAM();
        Pose pose;
        ASSERT_TRUE(m->GetSensorPose(pose));
        EXPECT_EQ(pose.heading, target.heading);
        EXPECT_EQ(pose.x, target.x);
        EXPECT_EQ(pose.y, target.y);
    }
}

// What the listeners were told by a loop closure.
std::vector<Pose> g_Corrected;
std::vector<Pose> g_Markers;
void OnCoordinateChange(Pose pose) { g_Corrected.push_back(pose); }
void OnMarkersSeen(std::vector<Pose>& markers) { g_Markers = markers; }

// A marker seen 0.5 m ahead whose true pose is known: the filter jumps to
// the pose that the marker gives, the clients are told the new pose and the
// stored marker; with SLAM off nothing happens.
TEST_F(NavigationMasterThreadTest, ALoopClosureOnAKnownMarkerMovesThePlatform) {
    g_Corrected.clear();
    g_Markers.clear();
    Drive const drive(2);
    auto m = Master(SlamSection());
    m->coordinateChangeListener = &OnCoordinateChange;
    m->markerPosesListener = &OnMarkersSeen;
    for (Drive::Step const& step : drive.steps) {
        scans->Put(step.scan);
        m->UpdateScanAndPose(step.odometry);
        m->UpdateSLAM();
    }
    Pose const measured(0.5f, 0.0f, 0.0f);
    Pose const known(2.0f, 1.0f, static_cast<float>(Pi / 2));
    m->CloseLoopWithKnownPosition(measured, known, true);
    ASSERT_EQ(g_Corrected.size(), 1u);
    EXPECT_NEAR(g_Corrected[0].x, 2.0, 1e-5);
    EXPECT_NEAR(g_Corrected[0].y, 0.5, 1e-5);
    EXPECT_NEAR(g_Corrected[0].heading, Pi / 2, 1e-6);
    ASSERT_EQ(g_Markers.size(), 1u);
    EXPECT_EQ(g_Markers[0], known);
    std::vector<Pose> markers;
    m->GetMarkerPositions(markers);
    EXPECT_EQ(markers, std::vector<Pose>{known});

    m->DeactivateSLAM();
    m->CloseLoopWithKnownPosition(measured, known, true);
    EXPECT_EQ(g_Corrected.size(), 1u);
}

// A marker seen at an angle: its offset is turned by the platform heading
// plus the marker's measured heading, the inverse of putting the platform at
// a stored marker. The first sighting stores the known pose and moves the
// platform; seen again identically from the corrected pose, the marker is
// the stored one (not stored twice) and gives the same pose.
TEST_F(NavigationMasterThreadTest, AMarkerSeenAtAnAngleIsFoundAgainFromTheCorrectedPose) {
    struct Case {
        char const* name;
        Pose measured; // the marker relative to the platform
        Pose known;    // its true pose in the map
    } const cases[] = {
        {"straight", Pose(0.5f, 0.0f, 0.0f), Pose(2.0f, 1.0f, static_cast<float>(Pi / 2))},
        {"+1 rad", Pose(0.5f, 0.0f, 1.0f), Pose(2.0f, 1.0f, static_cast<float>(Pi / 2))},
        {"-1 rad", Pose(0.4f, 0.3f, -1.0f), Pose(-1.0f, 2.0f, -0.5f)},
        {"right angle", Pose(0.6f, -0.2f, static_cast<float>(Pi / 2)), Pose(1.0f, -1.0f, 2.5f)},
        {"near +pi", Pose(0.5f, 0.1f, 3.1f), Pose(0.5f, 0.5f, 3.0f)},
        {"near -pi", Pose(0.3f, -0.4f, -3.1f), Pose(-2.0f, -1.0f, -3.0f)},
    };
    Drive const drive(1);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        g_Corrected.clear();
        g_Markers.clear();
        auto m = Master(SlamSection());
        m->coordinateChangeListener = &OnCoordinateChange;
        m->markerPosesListener = &OnMarkersSeen;
        m->ResetParticlesToPose(Pose(0.3f, -0.2f, 0.4f));

        m->CloseLoopWithKnownPosition(c.measured, c.known, true);
        double const kc = std::cos(c.known.heading);
        double const ks = std::sin(c.known.heading);
        double const x = c.known.x - (kc * c.measured.x - ks * c.measured.y);
        double const y = c.known.y - (ks * c.measured.x + kc * c.measured.y);
        double const heading = static_cast<double>(c.known.heading) - c.measured.heading;
        ASSERT_EQ(g_Corrected.size(), 1u);
        EXPECT_NEAR(g_Corrected[0].x, x, 1e-5);
        EXPECT_NEAR(g_Corrected[0].y, y, 1e-5);
        EXPECT_NEAR(g_Corrected[0].heading, heading, 1e-5);
        EXPECT_EQ(g_Markers, std::vector<Pose>{c.known});

        // A step at rest: the platform is at the corrected pose.
        scans->Put(drive.steps[0].scan);
        m->UpdateScanAndPose(Pose());
        m->UpdateSLAM();
        Pose pose;
        ASSERT_TRUE(m->GetSensorPose(pose));
        EXPECT_EQ(pose.x, g_Corrected[0].x);
        EXPECT_EQ(pose.y, g_Corrected[0].y);
        EXPECT_EQ(pose.heading, g_Corrected[0].heading);

        // The same sighting again, now with a known pose elsewhere: the
        // stored marker matches, so that pose is neither stored nor used.
        Pose const elsewhere(c.known.x + 1.0f, c.known.y, c.known.heading);
        m->CloseLoopWithKnownPosition(c.measured, elsewhere, true);
        ASSERT_EQ(g_Corrected.size(), 2u);
        EXPECT_NEAR(g_Corrected[1].x, x, 1e-5);
        EXPECT_NEAR(g_Corrected[1].y, y, 1e-5);
        EXPECT_NEAR(g_Corrected[1].heading, heading, 1e-5);
        EXPECT_EQ(g_Markers, std::vector<Pose>{c.known});
    }
}

// A shutdown empties the filter: started again without a new
// configuration, the steps have no pose for the cycle.
TEST_F(NavigationMasterThreadTest, AfterAShutdownTheEmptyFilterGivesNoPose) {
    Drive const drive(2);
    auto m = Master(SlamSection());
    m->Start();
    CycleAndWait(*m, *scans, drive.steps[0]);
    m->Shutdown();
    m->Start();
    scans->Put(drive.steps[1].scan);
    m->UpdateScanAndPose(drive.steps[1].odometry);
    ASSERT_TRUE(WaitUntil([&] { return m->NavigationRounds() == 1; }));
    m->Shutdown(); // joins the thread after its step
    Pose pose;
    EXPECT_FALSE(m->GetSensorPose(pose));
}

TEST_F(NavigationMasterThreadTest, WithSlamOffTheMarkerListStaysAsItWas) {
    auto m = Master(SlamSection());
    m->DeactivateSLAM();
    std::vector<Pose> markers = {Pose(1, 2, 3)};
    m->GetMarkerPositions(markers);
    EXPECT_EQ(markers, std::vector<Pose>{Pose(1, 2, 3)});
    EXPECT_TRUE(m->IsPoseInMapKnown());
    // SLAM off: the map operations change nothing.
    m->LoadMap("SimHallLines.xml");
    EXPECT_FALSE(m->IsMappingFrozen());
    EXPECT_EQ(g_FoundFalse, 0);
}

} // namespace
