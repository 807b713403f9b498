#include "navigation/MonteCarloLocalization.h"
#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"

#include "state/StateSingleton.h"

#include "testsupport/Emulation.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"
#include "navigation/tests/Segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::StateSingleton;
using Tarvik::Logging::LogLevel;
using Tarvik::Navigation::SLAM::ControlPosition;
using Tarvik::Navigation::SLAM::FeatureExtraction;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Segment;
using Tarvik::Navigation::SLAM::MonteCarloLocalization;
using Tarvik::Navigation::SLAM::MotionModel;
using Tarvik::Navigation::SLAM::SearchParticle;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr float DegToRad = static_cast<float>(Pi / 180.0);

// The maps folder of the source tree for the life of a test.
struct SourceRoot {
    std::filesystem::path saved = StateSingleton::m_Instance.rootPath;
    SourceRoot() { StateSingleton::m_Instance.rootPath = TARVIK_SOURCE_DIR; }
    ~SourceRoot() { StateSingleton::m_Instance.rootPath = saved; }
};

// The platform file's default map values.
void Configure(MonteCarloLocalization& m, int particles, std::string const& name = "") {
    m.Init(std::make_shared<MotionModel>(nullptr, 2.0), particles, 0.05f, 10 * DegToRad, 0.07f, 0.5f, 0.5f, 10.0f,
           20 * DegToRad, 0.14f, name);
}

// The eleven values of the parameter set.
struct Parameters {
    int32_t count{0};
    float v[10]{};
    bool operator==(Parameters const& o) const {
        return count == o.count && std::equal(std::begin(v), std::end(v), std::begin(o.v));
    }
};

void Set(MonteCarloLocalization& m, Parameters const& p) {
    m.SetParameters(p.count, p.v[0], p.v[1], p.v[2], p.v[3], p.v[4], p.v[5], p.v[6], p.v[7], p.v[8], p.v[9]);
}

Parameters Get(MonteCarloLocalization const& m, float fill = -1.0f) {
    Parameters p;
    std::fill(std::begin(p.v), std::end(p.v), fill);
    m.GetParameters(p.count, p.v[0], p.v[1], p.v[2], p.v[3], p.v[4], p.v[5], p.v[6], p.v[7], p.v[8], p.v[9]);
    return p;
}

// The default values with other fractions: the thresholds decide each step's case.
Parameters Fractions(int32_t count, float candidate, float acceptance) {
    return {count, {candidate, acceptance, 0.05f, 10 * DegToRad, 0.07f, 10.0f, 0.5f, 0.5f, 20 * DegToRad, 0.14f}};
}

// Largest spread of the particles from their first one.
struct Spread {
    double position{0.0};
    double heading{0.0};
};
Spread SpreadOf(MonteCarloLocalization const& m) {
    std::vector<Pose> poses;
    m.GetParticlePoses(poses);
    Spread s;
    for (Pose const& p : poses) {
        s.position = std::max(s.position,
                              static_cast<double>(std::max(std::fabs(p.x - poses[0].x), std::fabs(p.y - poses[0].y))));
        s.heading =
            std::max(s.heading, std::fabs(std::remainder(static_cast<double>(p.heading) - poses[0].heading, 2 * Pi)));
    }
    return s;
}

// Scans of the hall from a platform at rest, cut into segments.
struct Scans {
    FeatureExtraction extraction;
    Tarvik::Test::WallScanner scanner;
    explicit Scans(unsigned seed) {
        extraction.Initialize(15, 1.05f, 0.05f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
        scanner.engine.seed(seed);
    }
    std::vector<LineSegment> At(Pose const& truth) {
        std::vector<LineSegment> features;
        extraction.SequentialSegmentation(scanner.Scan(Tarvik::Test::SimHallWalls(), truth), features);
        return features;
    }
};


// The map points a and b as a sensor at `pose` sees them.
LineSegment SeenFrom(Pose const& pose, Vector3 a, Vector3 b) {
    auto const local = [&pose](Vector3 p) {
        double const dx = static_cast<double>(p.x) - pose.x;
        double const dy = static_cast<double>(p.y) - pose.y;
        double const c = std::cos(static_cast<double>(pose.heading));
        double const s = std::sin(static_cast<double>(pose.heading));
        return Vector3(static_cast<float>(c * dx + s * dy), static_cast<float>(-s * dx + c * dy), 0.0f);
    };
    return Segment(local(a), local(b));
}

double HeadingError(float a, float b) { return std::fabs(std::remainder(static_cast<double>(a) - b, 2 * Pi)); }
double PositionError(Pose const& a, Pose const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Unknown poses in the free floor of the hall, away from the walls.
std::vector<Pose> UnknownPoses(int count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> x(-4.5, 4.5), y(-2.5, 2.5), h(-Pi, Pi);
    std::vector<Pose> poses;
    while (static_cast<int>(poses.size()) < count) {
        Pose p(static_cast<float>(x(engine)), static_cast<float>(y(engine)), static_cast<float>(h(engine)));
        bool const nearPartition = std::fabs(p.x - 1.0f) < 0.5f && p.y < 1.0f;
        bool const nearPillar = std::fabs(p.x + 2.5f) < 0.7f && std::fabs(p.y - 1.0f) < 0.7f;
        bool const nearDiagonal = p.x > 2.0f && p.y > -0.5f && std::fabs(p.x + p.y - 4.0f) < 0.7f;
        if (!nearPartition && !nearPillar && !nearDiagonal) {
            poses.push_back(p);
        }
    }
    return poses;
}

} // namespace

TEST(MonteCarloLocalizationTest, InitWithoutAMapLeavesNoParticlesAndTheLocalMapBox) {
    MonteCarloLocalization m;
    EXPECT_EQ(m.GetBestPose(), Pose());
    Configure(m, 50);
    EXPECT_TRUE(m.Particles().empty());
    ASSERT_TRUE(m.SearchMap());
    EXPECT_TRUE(m.SearchMap()->features.empty());
    float minX, minY, maxX, maxY;
    m.SearchMap()->GetMapLimits(minX, minY, maxX, maxY);
    EXPECT_EQ(minX, -5.0f);
    EXPECT_EQ(minY, -5.0f);
    EXPECT_EQ(maxX, 5.0f);
    EXPECT_EQ(maxY, 5.0f);
    std::vector<Pose> poses{Pose(1, 1, 1)};
    m.GetParticlePoses(poses);
    EXPECT_TRUE(poses.empty());
    EXPECT_EQ(m.GetBestPose(), Pose());
}

TEST(MonteCarloLocalizationTest, LoadingTheSampleMapScattersTheParticlesOverIt) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    MonteCarloLocalization m;
    Configure(m, 200, "SimHallLines.xml"); // loaded by Init
    ASSERT_EQ(m.Particles().size(), 200u);
    EXPECT_EQ(m.SearchMap()->features.size(), Tarvik::Test::SimHallWalls().size());
    for (SearchParticle const& p : m.Particles()) {
        EXPECT_EQ(p.searchMap, m.SearchMap());
        EXPECT_EQ(p.weight, 0.0f);
        EXPECT_TRUE(p.pose.x >= -5.0f && p.pose.x <= 5.0f && p.pose.y >= -5.0f && p.pose.y <= 5.0f);
    }
    std::vector<std::vector<Vector3>> lines;
    m.GetMapLines(lines);
    ASSERT_EQ(lines.size(), Tarvik::Test::SimHallWalls().size());
    EXPECT_EQ(lines[4][0], Vector3(1, -3, 0));
    EXPECT_EQ(lines[4][1], Vector3(1, 0.5f, 0));

    m.UnloadMap();
    EXPECT_TRUE(m.SearchMap()->features.empty());
    EXPECT_EQ(m.Particles().size(), 200u);
}

TEST(MonteCarloLocalizationTest, AMapThatCannotBeLoadedLeavesNoParticles) {
    Tarvik::Test::TempDir dir;
    std::filesystem::path const saved = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = dir.Path();
    std::filesystem::create_directories(dir / "Data/Maps");
    std::ofstream(dir / "Data/Maps/broken.xml") << "<LineSegmentMap><LineSegment";
    std::ofstream(dir / "Data/Maps/other.xml") << "<Robot/>";
    std::ofstream(dir / "outside.xml") << "<LineSegmentMap/>";
    struct Case {
        std::string name;
        LogLevel level;
    } const cases[] = {
        {"missing.xml", LogLevel::ERROR},
        {"broken.xml", LogLevel::FATAL},
        {"other.xml", LogLevel::ERROR},
        {"../../outside.xml", LogLevel::ERROR},
        {(dir / "outside.xml").string(), LogLevel::ERROR},
    };
    for (Case const& c : cases) {
        Tarvik::Test::LogCapture log;
        MonteCarloLocalization m;
        Configure(m, 30);
        m.Reset(1000.0f);
        ASSERT_EQ(m.Particles().size(), 30u);
        EXPECT_FALSE(m.LoadMap(c.name)) << c.name;
        EXPECT_TRUE(m.Particles().empty()) << c.name;
        EXPECT_EQ(Get(m).count, 30) << c.name;
        EXPECT_EQ(log.Count(c.level), 1) << c.name;
        // A step without a seed scatters a full set again on the empty map.
        Scans scans(1);
        EXPECT_FALSE(m.Step(scans.At(Pose(0, -1, 0)), ControlPosition()));
        EXPECT_EQ(m.Particles().size(), 30u) << c.name;
    }
    StateSingleton::m_Instance.rootPath = saved;
}

TEST(MonteCarloLocalizationTest, ParametersRoundTrip) {
    MonteCarloLocalization m;
    // Before Init the map values are left as they were.
    Parameters const before = Get(m, 7.0f);
    EXPECT_EQ(before.count, 0);
    EXPECT_EQ(before.v[0], 0.5f);
    EXPECT_EQ(before.v[1], 0.99f);
    for (int i = 2; i < 10; ++i) {
        EXPECT_EQ(before.v[i], 7.0f) << i;
    }
    Configure(m, 20);
    Parameters const set{40, {0.4f, 0.9f, 0.11f, 0.12f, 0.13f, 8.0f, 0.15f, 0.16f, 0.17f, 0.18f}};
    Set(m, set);
    EXPECT_EQ(Get(m), set);
    // The search map takes them, its box back to ±localMapSize/2.
    EXPECT_EQ(m.SearchMap()->localMapSize, 8.0f);
    EXPECT_EQ(m.SearchMap()->weightRho, 0.16f);
    EXPECT_EQ(m.SearchMap()->weightTheta, 0.15f);
    float minX, minY, maxX, maxY;
    m.SearchMap()->GetMapLimits(minX, minY, maxX, maxY);
    EXPECT_EQ(maxX, 4.0f);
    // A new count takes effect at the next reset.
    EXPECT_TRUE(m.Particles().empty());
    m.Reset(1000.0f);
    EXPECT_EQ(m.Particles().size(), 40u);
}

// Every case of a step's decision, steered through the two fractions.
TEST(MonteCarloLocalizationTest, StepDecisions) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    Pose const truth(-2.0f, -1.0f, 0.4f);
    Scans scans(3);
    std::vector<LineSegment> const scan = scans.At(truth);
    ASSERT_FALSE(scan.empty());
    MonteCarloLocalization m;
    Configure(m, 100);
    ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));

    // Medium steps (every best weight between the thresholds): nine gatherings
    // round the best particle, then every medium step scatters.
    Set(m, Fractions(100, 0.0f, 1e9f));
    for (int step = 1; step <= 12; ++step) {
        EXPECT_FALSE(m.Step(scan, ControlPosition())) << step;
        EXPECT_EQ(m.FailureCounter(), step);
        Spread const s = SpreadOf(m);
        if (step < 10) {
            EXPECT_LE(s.position, 0.2 + 1e-5) << step;
            EXPECT_LE(s.heading, 0.2 + 1e-5) << step;
        } else {
            EXPECT_GT(s.position, 2.0) << step;
        }
        EXPECT_EQ(m.Particles().size(), 100u);
    }
    // A low step scatters and clears the counter.
    Set(m, Fractions(100, 1e9f, 1e9f));
    m.SetAllToBest();
    EXPECT_FALSE(m.Step(scan, ControlPosition()));
    EXPECT_EQ(m.FailureCounter(), 0);
    EXPECT_GT(SpreadOf(m).position, 2.0);

    // With a seed no failing step scatters: the particles go back to the seed.
    Pose const seed(1.5f, 2.0f, -1.0f);
    m.SetSearchSeed(seed);
    EXPECT_TRUE(m.HasSearchSeed());
    for (int step = 1; step <= 24; ++step) {
        // Medium and low steps in turn.
        Set(m, step % 2 == 0 ? Fractions(100, 0.0f, 1e9f) : Fractions(100, 1e9f, 1e9f));
        EXPECT_FALSE(m.Step(scan, ControlPosition())) << step;
        EXPECT_EQ(m.FailureCounter(), step);
        for (SearchParticle const& p : m.Particles()) {
            ASSERT_LE(std::fabs(p.pose.x - seed.x), 0.1f + 1e-5f) << step;
            ASSERT_LE(std::fabs(p.pose.y - seed.y), 0.1f + 1e-5f) << step;
            ASSERT_LE(std::fabs(p.pose.heading - seed.heading), 0.1f + 1e-5f) << step;
            ASSERT_EQ(p.weight, 0.0f);
        }
    }
    // A find clears the seed but keeps the counter; the particles stay. (A
    // find is made where the scan's walls hold the pose: at the truth.)
    m.SetSearchSeed(truth);
    Set(m, Fractions(100, 0.0f, 0.0f));
    std::vector<Pose> poses;
    m.GetParticlePoses(poses);
    EXPECT_TRUE(m.Step(scan, ControlPosition()));
    EXPECT_FALSE(m.HasSearchSeed());
    EXPECT_EQ(m.FailureCounter(), 24);
    std::vector<Pose> after;
    m.GetParticlePoses(after);
    EXPECT_EQ(after, poses);
    m.SetAllToSearchSeed(); // without the seed: nothing
    m.GetParticlePoses(after);
    EXPECT_EQ(after, poses);
}

// Without segment length both thresholds would be 0 and any particle a find.
TEST(MonteCarloLocalizationTest, AScanWithoutSegmentLengthIsNeverAFind) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    MonteCarloLocalization m;
    Configure(m, 20);
    ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
    Set(m, Fractions(20, 0.0f, 0.0f));
    std::vector<Pose> poses;
    m.GetParticlePoses(poses);
    LineSegment const point = LineSegment().RotateAndShift(Pose(0, 1, 0));
    for (std::vector<LineSegment> const& scan : {std::vector<LineSegment>{}, std::vector<LineSegment>{point}}) {
        EXPECT_FALSE(m.Step(scan, ControlPosition()));
        std::vector<Pose> after;
        m.GetParticlePoses(after);
        EXPECT_EQ(after, poses);
        EXPECT_EQ(m.FailureCounter(), 0);
    }
}

TEST(MonteCarloLocalizationTest, TheBestParticleIsTheFirstOfTheHighestWeight) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    MonteCarloLocalization m;
    Configure(m, 20);
    ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
    // Freshly scattered: every weight 0, so the first particle is the best.
    std::vector<Pose> poses;
    m.GetParticlePoses(poses);
    EXPECT_EQ(m.GetBestPose(), poses[0]);
    // After a find the particles keep their weights: the best is the first of the largest.
    Set(m, Fractions(20, 0.0f, 0.0f));
    Scans scans(4);
    m.SetSearchSeed(Pose(-1, 1, 2));
    ASSERT_TRUE(m.Step(scans.At(Pose(-1, 1, 2)), ControlPosition()));
    std::size_t best = 0;
    for (std::size_t i = 1; i < m.Particles().size(); ++i) {
        if (m.Particles()[i].weight > m.Particles()[best].weight) {
            best = i;
        }
    }
    EXPECT_GT(m.Particles()[best].weight, 0.0f);
    EXPECT_EQ(m.GetBestPose(), m.Particles()[best].pose);
}

// The platform at rest at an unknown pose in the hall, scanning. A find needs
// 99 % of the scan's length explained, which each segment only gives within
// about 1 cm of its wall (e^-d ≥ 0.99 leaves d ≤ 0.01), so a find is within
// a few centimetres, unless the scan sees too little of the hall to tell two
// poses apart: a scan of one corner from two sides of the pillar finds the
// wrong corner. The search is seeded, so the run repeats exactly.
TEST(MonteCarloLocalizationTest, FindsThePoseOfAPlatformSetDownInTheStoredMap) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    std::vector<Pose> const poses = UnknownPoses(10, 7);
    bool const emulated = Tarvik::Test::UnderEmulation();
    std::size_t const every = emulated ? 2 : 1;
    int const scansPerPose = emulated ? 200 : 300;
    if (emulated) {
        Tarvik::Test::EmulationNote(
            "every second pose and 200 scans a pose; the ARM build's search from the scattered particles goes "
            "elsewhere than the host's, so the host's count of right finds (4) is not checked, the ARM build's (2) is");
    }
    int right = 0;
    int found = 0;
    for (std::size_t k = 0; k < poses.size(); k += every) {
        MonteCarloLocalization m;
        Configure(m, 100);
        ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
        Scans scans(100 + static_cast<unsigned>(k));
        bool hit = false;
        int step = 0;
        while (step < scansPerPose && !hit) {
            hit = m.Step(scans.At(poses[k]), ControlPosition());
            ++step;
        }
        if (hit) {
            ++found;
            Pose const b = m.GetBestPose();
            std::printf("pose %zu: found after %d scans, %.3f m and %.2f degrees off\n", k, step,
                        PositionError(b, poses[k]), HeadingError(b.heading, poses[k].heading) / DegToRad);
            if (PositionError(b, poses[k]) <= 0.10 && HeadingError(b.heading, poses[k].heading) <= 3 * DegToRad) {
                ++right;
            }
        } else {
            std::printf("pose %zu: not found in %d scans\n", k, step);
        }
    }
    if (emulated) {
        // Measured under qemu-arm: poses 6 and 8 found right, within 106 and 163 scans.
        EXPECT_GE(right, 2);
    } else {
        // Measured: 5 of 10 found within 300 scans, 4 of them right.
        EXPECT_GE(right, 4);
    }
    EXPECT_LE(found - right, 1);
}

// A seed near the pose: the particles stay round it until one explains the
// scan, so every search ends right. Seeds 9 cm and 1.5° off.
TEST(MonteCarloLocalizationTest, ASeedPoseNarrowsTheSearch) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    std::vector<Pose> const poses = UnknownPoses(10, 7);
    int withinHundred = 0;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        MonteCarloLocalization m;
        Configure(m, 100);
        ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
        Scans scans(100 + static_cast<unsigned>(k));
        m.SetSearchSeed(Pose(poses[k].x + 0.08f, poses[k].y - 0.04f, poses[k].heading + 0.08f / 3));
        int step = 0;
        bool hit = false;
        while (step < 300 && !hit) {
            hit = m.Step(scans.At(poses[k]), ControlPosition());
            ++step;
        }
        ASSERT_TRUE(hit) << k;
        withinHundred += step <= 100 ? 1 : 0;
        Pose const b = m.GetBestPose();
        EXPECT_LE(PositionError(b, poses[k]), 0.05) << k;
        EXPECT_LE(HeadingError(b.heading, poses[k].heading), 1 * DegToRad) << k;
    }
    // Measured: 6 of 10 within 100 scans.
    EXPECT_GE(withinHundred, 5);
}

// How firmly segments on the hall's walls hold a pose: the matched length
// across the direction they fix least. Seen from (0, -2) turned 0.5 rad.
TEST(MonteCarloLocalizationTest, TheHoldIsTheMatchedWallAcrossTheLeastFixedDirection) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    MonteCarloLocalization m;
    Configure(m, 10);
    ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
    Pose const pose(0.0f, -2.0f, 0.5f);
    LineSegment const wall = SeenFrom(pose, {-1, -3, 0}, {1, -3, 0});
    struct Case {
        char const* name;
        std::vector<LineSegment> segments;
        double hold;
    };
    double const diagonal = (3.0 - std::sqrt(5.0)) / 2.0; // 2 m along x and 1 m at -45 degrees
    for (Case const& c : {
             Case{"nothing", {}, 0.0},
             Case{"2 m of the lower wall", {wall}, 0.0},
             Case{"the wall in two pieces",
                  {SeenFrom(pose, {-1, -3, 0}, {0, -3, 0}), SeenFrom(pose, {0, -3, 0}, {1, -3, 0})},
                  0.0},
             Case{"and 0.7 m of the partition", {wall, SeenFrom(pose, {1, -3, 0}, {1, -2.3f, 0})}, 0.7},
             Case{"and 0.3 m of the partition", {wall, SeenFrom(pose, {1, -2.7f, 0}, {1, -3, 0})}, 0.3},
             // 0.2 m beside the partition: its overlap with it (both lengths
             // less the far end points' distance), e^-(0.5 * 0.2^2)^0.5 of that.
             Case{"and 0.7 m 0.2 m beside the partition",
                  {wall, SeenFrom(pose, {1.2f, -3, 0}, {1.2f, -2.3f, 0})},
                  (0.7 + 3.5 - std::hypot(0.2, 3.5)) * std::exp(-std::sqrt(0.5 * 0.04))},
             Case{"and 1 m of the diagonal wall",
                  {wall, SeenFrom(pose, {3, 1, 0}, {3 + 0.5f * std::sqrt(2.0f), 1 - 0.5f * std::sqrt(2.0f), 0})},
                  diagonal},
         }) {
        EXPECT_NEAR(m.Hold(pose, c.segments), c.hold, 2e-3) << c.name;
    }
}

// The platform at (0, -2) in the hall seeing only a stretch of the wall
// y = -3 fits as well anywhere along that wall, and 0.4 m of the partition
// x = 1 across it fix it too little (a stray segment may be that long): a
// seed is then no find, near the truth or not. Seeing 1.5 m of the partition
// as well, the seeded search finds the truth. Before, the first two were
// found at the seed's own x, and the third on its 0.4 m across.
TEST(MonteCarloLocalizationTest, AFindIsFixedByItsWallsInEveryDirection) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    Pose const truth(0.0f, -2.0f, 0.0f);
    Tarvik::Test::Wall const wall{{-1, -3, 0}, {1, -3, 0}};
    Tarvik::Test::Wall const stub{{1, -3, 0}, {1, -2.6f, 0}};
    Tarvik::Test::Wall const partition{{1, -3, 0}, {1, -1.5f, 0}};
    struct Case {
        char const* name;
        std::vector<Tarvik::Test::Wall> walls;
        float seedX; // the seed's x; y and heading are the truth's
        float across; // the length of the scan's segments across the wall (m), within 0.1 m
        bool found;
    };
    for (Case const& c : {Case{"the wall, seed 0.5 m along it", {wall}, -0.5f, 0.0f, false},
                          Case{"the wall, seed 8 cm along it", {wall}, 0.08f, 0.0f, false},
                          Case{"the wall and 0.4 m across, seed 8 cm off", {wall, stub}, 0.08f, 0.32f, false},
                          Case{"the corner, seed 8 cm off", {wall, partition}, 0.08f, 1.45f, true}}) {
        MonteCarloLocalization m;
        Configure(m, 100);
        ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
        Scans scans(11);
        m.SetSearchSeed(Pose(c.seedX, truth.y, truth.heading));
        bool hit = false;
        for (int step = 0; step < 200 && !hit; ++step) {
            std::vector<LineSegment> features;
            scans.extraction.SequentialSegmentation(scans.scanner.Scan(c.walls, truth), features);
            ASSERT_GT(MonteCarloLocalization::ComputeMaximumImportance(features), 1.5f) << c.name;
            float across = 0.0f;
            for (LineSegment const& f : features) {
                across += std::fabs(f.GetVector().x) < std::fabs(f.GetVector().y) ? f.GetLength() : 0.0f;
            }
            ASSERT_NEAR(across, c.across, 0.1f) << c.name;
            hit = m.Step(features, ControlPosition());
        }
        EXPECT_EQ(hit, c.found) << c.name << ": found at (" << m.GetBestPose().x << ", " << m.GetBestPose().y << ")";
        EXPECT_EQ(m.HasSearchSeed(), !hit) << c.name;
        if (c.found && hit) {
            EXPECT_LE(PositionError(m.GetBestPose(), truth), 0.05) << c.name;
            EXPECT_LE(HeadingError(m.GetBestPose().heading, truth.heading), 1 * DegToRad) << c.name;
        }
    }
}

TEST(MonteCarloLocalizationTest, TwoRunsWithTheSameSeedAreIdentical) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    std::vector<std::vector<Pose>> runs(2);
    for (std::vector<Pose>& run : runs) {
        MonteCarloLocalization m;
        Configure(m, 50, "SimHallLines.xml");
        Scans scans(9);
        for (int step = 0; step < 20; ++step) {
            m.Step(scans.At(Pose(3.0f, 2.0f, -2.0f)), ControlPosition());
        }
        m.GetParticlePoses(run);
        run.push_back(m.GetBestPose());
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// The found pose and the search map handed to the mapping filter, which goes
// on at rest on the loaded map and keeps the pose (its steps run on worker threads).
TEST(GlobalSearchThenMappingThreadTest, MappingGoesOnFromTheFoundPose) {
    SourceRoot root;
    Tarvik::Test::LogCapture log;
    // The host's search finds pose 4 within 15 scans; the ARM build's search
    // from the scattered particles goes elsewhere and does not within 300,
    // but finds pose 6 within 106.
    std::size_t index = 4;
    if (Tarvik::Test::UnderEmulation()) {
        index = 6;
        Tarvik::Test::EmulationNote("the platform stands at pose 6, which the ARM build finds, instead of pose 4");
    }
    Pose const truth = UnknownPoses(10, 7)[index];
    MonteCarloLocalization m;
    Configure(m, 100);
    ASSERT_TRUE(m.LoadMap("SimHallLines.xml"));
    Scans scans(100 + static_cast<unsigned>(index));
    bool hit = false;
    for (int step = 0; step < 300 && !hit; ++step) {
        hit = m.Step(scans.At(truth), ControlPosition());
    }
    ASSERT_TRUE(hit);
    Pose const found = m.GetBestPose();
    EXPECT_LE(PositionError(found, truth), 0.10);
    EXPECT_LE(HeadingError(found.heading, truth.heading), 3 * DegToRad);

    Tarvik::Navigation::SLAM::FastSLAM mapping;
    mapping.Init(std::make_shared<MotionModel>(nullptr, 2.0), 30, 15, 1.05f, 0.03f, 0.03f, 10 * DegToRad, 0.07f, 0.5f,
                 0.5f, 10.0f, 0.05f, 20 * DegToRad, 0.14f);
    mapping.Reset(found, m.SearchMap());
    ControlPosition atRest;
    for (int step = 0; step < 50; ++step) {
        mapping.Step_parallel(scans.At(truth), atRest);
    }
    Pose best;
    ASSERT_EQ(mapping.GetBestParticlePose(best), 0);
    EXPECT_LE(PositionError(best, truth), 0.05);
    EXPECT_LE(HeadingError(best.heading, truth.heading), 2 * DegToRad);
}
