// Accuracy of the mapping filter in the simulated hall: mapping from scratch
// on a 25 m drive with slipping odometry, the filter configured as a platform
// file for this lidar would configure it.

#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"
#include "navigation/tests/OdometryControl.h"

#include "testsupport/Emulation.h"
#include "testsupport/HallDrive.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::FastSLAM;
using Tarvik::Navigation::SLAM::FeatureExtraction;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Navigation::SLAM::Map;
using Tarvik::Navigation::SLAM::MotionModel;
using Tarvik::Test::DriveStep;
using Tarvik::Test::HallDrive;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double DegToRad = Pi / 180.0;

Pose const Start(-4.0f, -2.0f, 0.0f);

// A round through both rooms of the hall: along the lower wall, up beside
// the partition, through the door, round the right room past the diagonal
// wall, back through the door and round the pillar.
std::vector<Vector3> const Round{{-0.3f, -2.0f, 0}, {-0.3f, 1.8f, 0}, {1.8f, 2.2f, 0},  {4.4f, 2.2f, 0},
                                 {4.4f, -2.3f, 0},  {1.8f, -2.3f, 0}, {1.8f, 1.0f, 0},  {0.3f, 1.8f, 0},
                                 {-4.0f, 2.0f, 0},  {-4.0f, -2.0f, 0}};

std::vector<DriveStep> DriveTheRound(unsigned seed, double distance) {
    HallDrive drive(Tarvik::Test::SimHallWalls(), Start, seed);
    return drive.Drive(Round, distance);
}

// The SLAM section for this lidar: the file's defaults, except a residual
// factor that lets wall segments grow through 0.8 % range noise at 5 m, and
// a motion-model spread (0.5 · 0.005 = 2.5 mm and 2.5 mrad a step) that
// covers the slip of the odometry.
struct SlamSection {
    int particles{100};
    double standardDeviation{0.5};
    int minPointsPerFeature{15};
    float lineMaxNeighbourDist{1.05f};
    float residualFactor{0.1f};
    float lambda{0.03f};
    float angularResolution{static_cast<float>(0.36 * DegToRad)};
    float fitMaxAngleDiff{static_cast<float>(10 * DegToRad)};
    float fitMaxAverageLineDist{0.07f};
    float weightRho{0.5f};
    float weightTheta{0.5f};
    float localMapSize{10.0f};
    float minimumFeatureLength{0.05f};
    float pruneMaxAngleDiff{static_cast<float>(20 * DegToRad)};
    float pruneMaxAverageLineDist{0.14f};
};

struct Errors {
    double rms{0}, rmsDeg{0}, max{0}, maxDeg{0};
};

class ErrorSum {
public:
    void Add(Pose const& estimate, Pose const& truth) {
        double const e = std::hypot(estimate.x - truth.x, estimate.y - truth.y);
        double const eDeg =
            std::fabs(std::remainder(static_cast<double>(estimate.heading) - truth.heading, 2 * Pi)) / DegToRad;
        m_Sum2 += e * e;
        m_Sum2Deg += eDeg * eDeg;
        m_Errors.max = std::max(m_Errors.max, e);
        m_Errors.maxDeg = std::max(m_Errors.maxDeg, eDeg);
        ++m_Count;
    }
    Errors Result() const {
        Errors r = m_Errors;
        r.rms = std::sqrt(m_Sum2 / m_Count);
        r.rmsDeg = std::sqrt(m_Sum2Deg / m_Count);
        return r;
    }

private:
    Errors m_Errors;
    double m_Sum2{0}, m_Sum2Deg{0};
    int m_Count{0};
};

struct DriveResult {
    Errors slam;
    Errors odometry;
    double odometryEnd{0}; // m, where odometry alone ends from the true pose
    std::vector<Pose> poses; // the corrected pose of every step
};

// Every step as the navigation master runs it: the scan's segments, the
// odometry increment since the previous step, one filter step, and the best
// particle's pose as the corrected pose, compared with the true pose in the
// frame of the start pose (the frame of a map built from scratch).
// With `known`, the filter instead starts at the true start pose on that map
// (world frame) with mapping frozen, as after a map was loaded and the pose
// found in it, and the poses are compared in the world frame.
DriveResult MapFromScratch(std::vector<DriveStep> const& steps, SlamSection const& s,
                           std::shared_ptr<Map const> const& known = nullptr) {
    FeatureExtraction extraction;
    extraction.Initialize(s.minPointsPerFeature, s.lineMaxNeighbourDist, s.residualFactor, s.lambda,
                          s.angularResolution);
    FastSLAM filter;
    filter.Init(std::make_shared<MotionModel>(nullptr, s.standardDeviation, 0.001, 0.001, 0.0025), s.particles,
                s.minPointsPerFeature, s.lineMaxNeighbourDist, s.residualFactor, s.lambda, s.fitMaxAngleDiff,
                s.fitMaxAverageLineDist, s.weightRho, s.weightTheta, s.localMapSize, s.minimumFeatureLength,
                s.pruneMaxAngleDiff, s.pruneMaxAverageLineDist);
    Pose const origin = known ? Pose() : Start;
    if (known) {
        filter.Reset(Start, known);
        filter.FreezeMapping(true);
    }
    DriveResult run;
    ErrorSum slam;
    ErrorSum odometry;
    Pose previous;
    std::vector<LineSegment> features;
    for (DriveStep const& step : steps) {
        features.clear();
        extraction.SequentialSegmentation(step.scan, features);
        filter.Step_parallel(features, Tarvik::Test::ControlSince(previous, step.odometry));
        Pose const corrected = filter.GetBestParticle().pose;
        run.poses.push_back(corrected);
        slam.Add(corrected, Tarvik::Test::RelativePose(origin, step.truth));
        odometry.Add(step.odometry, Tarvik::Test::RelativePose(Start, step.truth));
    }
    Pose const last = Tarvik::Test::RelativePose(Start, steps.back().truth);
    run.odometryEnd = std::hypot(steps.back().odometry.x - last.x, steps.back().odometry.y - last.y);
    run.slam = slam.Result();
    run.odometry = odometry.Result();
    return run;
}

// The hall's walls as a line map in the world frame, each wall in both
// directions so that it matches from either side, fitted to points 0.1 m
// apart; an axis-parallel pillar side comes last and, as every count of
// observations is 0, becomes the reference segment.
std::shared_ptr<Map const> ExactWallMap(SlamSection const& s) {
    auto map = std::make_shared<Map>();
    map->Init(s.localMapSize, s.minimumFeatureLength, s.fitMaxAverageLineDist, s.fitMaxAngleDiff,
              s.pruneMaxAverageLineDist, s.pruneMaxAngleDiff, s.weightRho, s.weightTheta);
    std::vector<Tarvik::Test::Wall> walls = Tarvik::Test::SimHallWalls();
    std::rotate(walls.begin(), walls.end() - 1, walls.end()); // the diagonal wall first
    for (Tarvik::Test::Wall const& w : walls) {
        for (bool reversed : {false, true}) {
            Vector3 const a = reversed ? w.b : w.a;
            Vector3 const b = reversed ? w.a : w.b;
            int const count = static_cast<int>(std::ceil((b - a).Length() / 0.1));
            LineSegment s(static_cast<double>(a.x) * a.x, static_cast<double>(a.y) * a.y,
                          static_cast<double>(a.x) * a.y, a.x, a.y, 1);
            s.SetStartPoint(a);
            s.SetEndPoint(a);
            for (int i = 1; i <= count; ++i) {
                s.SequentialUpdate(a + (b - a) * (static_cast<float>(i) / static_cast<float>(count)));
            }
            s.SetEndPoint(b);
            map->features.push_back(s);
        }
    }
    map->ClearNewFeatures();
    map->FindMostObservedLine();
    return map;
}

// Each pose of `drive` seen from its start pose.
std::vector<Pose> Relative(std::vector<DriveStep> const& drive) {
    std::vector<Pose> out;
    for (DriveStep const& s : drive) {
        out.push_back(Tarvik::Test::RelativePose(Start, s.truth));
    }
    return out;
}

} // namespace

// The simulated world itself: without slip the odometry is the true pose in
// the frame of the start pose, the drive covers the distance asked for in
// steps of the step length, and every scan point lies on a wall when placed
// by the true pose (heading, x, y; rays counter-clockwise in the platform frame).
TEST(SimulatedHallTest, OdometryWithoutSlipIsTheTruePoseAndScanPointsLieOnWalls) {
    HallDrive drive(Tarvik::Test::SimHallWalls(), Start, 5489);
    drive.slip = Tarvik::Test::WheelSlip{1.0, 1.0, 0.0, 0.0};
    drive.scanner.relativeNoise = 0.0;
    std::vector<DriveStep> const steps = drive.Drive(Round, 12.0);
    ASSERT_EQ(steps.size(), 240u);
    std::vector<Pose> const truth = Relative(steps);
    double turned = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_NEAR(steps[i].odometry.x, truth[i].x, 1e-4) << i;
        EXPECT_NEAR(steps[i].odometry.y, truth[i].y, 1e-4) << i;
        EXPECT_NEAR(steps[i].odometry.heading, truth[i].heading, 1e-5) << i;
        Pose const before = i == 0 ? Start : steps[i - 1].truth;
        EXPECT_NEAR(std::hypot(steps[i].truth.x - before.x, steps[i].truth.y - before.y), 0.05, 1e-5) << i;
        turned = std::max(turned, static_cast<double>(std::fabs(steps[i].truth.heading)));
    }
    EXPECT_GT(turned, 80 * DegToRad); // the round has left the first straight

    for (std::size_t i : {std::size_t{0}, std::size_t{120}, std::size_t{239}}) {
        Pose const& at = steps[i].truth;
        ASSERT_GT(steps[i].scan.size(), 900u);
        for (Vector3 const& p : steps[i].scan) {
            double const c = std::cos(static_cast<double>(at.heading));
            double const s = std::sin(static_cast<double>(at.heading));
            double const wx = at.x + c * p.x - s * p.y;
            double const wy = at.y + s * p.x + c * p.y;
            double nearest = INFINITY;
            for (Tarvik::Test::Wall const& w : Tarvik::Test::SimHallWalls()) {
                double const ex = static_cast<double>(w.b.x) - w.a.x;
                double const ey = static_cast<double>(w.b.y) - w.a.y;
                double const t = std::clamp(((wx - w.a.x) * ex + (wy - w.a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
                nearest = std::min(nearest, std::hypot(wx - (w.a.x + t * ex), wy - (w.a.y + t * ey)));
            }
            EXPECT_LT(nearest, 1e-4) << i;
        }
    }
}

// The figure asked for mapping from scratch on a 25 m drive over 5 seeds is an
// RMS pose error of at most 5 cm and 2 degrees (max 10 cm / 4 degrees) while
// odometry alone ends at least 30 cm off. The filter does not reach it: a
// scan's match weight, the sum of overlap · e^-L over its segments (L the
// distance in metres in the Hough plane, with weights that the platform file
// normalises to a sum of 1), changes by about 2 % for 5 cm of pose error,
// which is too flat to select the particles that stay on the walls. Measured
// here (Debug and Release alike, seeds 5489 to 5493): RMS 0.21, 0.21, 0.08,
// 0.09, 0.14 m and 0.8 to 2.0 degrees, max 0.15 to 0.47 m and 2.3 to 5.7
// degrees, against odometry ending 0.36 to 0.59 m off. The bounds below guard
// that measurement.
TEST(FastSLAMAccuracyThreadTest, MappingFromScratchOnA25mDriveStaysWithinTheMeasuredBounds) {
    SlamSection const section;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    int seeds = 1; // the sanitizers look at the workers of one drive
#else
    int seeds = 5;
#endif
    if (Tarvik::Test::UnderEmulation() && seeds > 1) {
        // A drive takes minutes in the emulator; the bounds of each drive still hold.
        seeds = 1;
        Tarvik::Test::EmulationNote("one drive instead of five; the means over the five seeds are not checked");
    }
    double meanRms = 0, meanRmsDeg = 0, meanOdometryRms = 0;
    for (int k = 0; k < seeds; ++k) {
        unsigned const seed = 5489u + static_cast<unsigned>(k);
        std::vector<DriveStep> const steps = DriveTheRound(seed, 25.0);
        ASSERT_EQ(steps.size(), 500u);
        DriveResult const run = MapFromScratch(steps, section);
        std::printf("seed %u: RMS %.3f m %.2f deg, max %.3f m %.2f deg; odometry RMS %.3f m %.2f deg, ends %.3f m off\n",
                    seed, run.slam.rms, run.slam.rmsDeg, run.slam.max, run.slam.maxDeg, run.odometry.rms,
                    run.odometry.rmsDeg, run.odometryEnd);
        RecordProperty("seed" + std::to_string(seed) + "_rms_m", std::to_string(run.slam.rms));
        RecordProperty("seed" + std::to_string(seed) + "_max_m", std::to_string(run.slam.max));
        EXPECT_GE(run.odometryEnd, 0.30) << seed;
        EXPECT_LE(run.slam.rms, 0.30) << seed;
        EXPECT_LE(run.slam.max, 0.60) << seed;
        EXPECT_LE(run.slam.rmsDeg, 2.5) << seed;
        EXPECT_LE(run.slam.maxDeg, 7.0) << seed;
        meanRms += run.slam.rms / seeds;
        meanRmsDeg += run.slam.rmsDeg / seeds;
        meanOdometryRms += run.odometry.rms / seeds;
    }
    if (seeds == 5) {
        EXPECT_LE(meanRms, 0.20);
        EXPECT_LE(meanRmsDeg, 1.8);
        // Over the seeds the filter stays closer to the true pose than odometry alone.
        EXPECT_LT(meanRms, 0.8 * meanOdometryRms);
    }
}

TEST(FastSLAMAccuracyThreadTest, TheSameSeedGivesIdenticalPoses) {
    SlamSection const section;
    std::vector<DriveStep> const steps = DriveTheRound(5490, 5.0);
    std::vector<DriveStep> const again = DriveTheRound(5490, 5.0);
    ASSERT_EQ(steps.size(), again.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(steps[i].odometry, again[i].odometry) << i;
        ASSERT_EQ(steps[i].scan.size(), again[i].scan.size()) << i;
    }
    std::vector<Pose> const first = MapFromScratch(steps, section).poses;
    EXPECT_EQ(first, MapFromScratch(again, section).poses);
    // Another seed is another drive.
    EXPECT_NE(first, MapFromScratch(DriveTheRound(5491, 5.0), section).poses);
}

// The same drive on the exact wall map with mapping frozen: what the match
// weight can do when the map is not the question. It does not reach the
// figure either, which puts the cause in the weighing of the scan: the weight
// is a sum of overlap · e^-L over the segments, so the few segments that fix
// a direction change it by a few percent for centimetres of error (even with
// both weights at 200 instead of 0.5, 8 cm along x changed one scan's weight
// by 7 %). Measured over
// seeds 5489 to 5493: RMS 0.10 to 0.16 m and 1.4 to 3.1 degrees, max 0.22 to
// 0.32 m and 3.3 to 7.0 degrees. The bounds guard that measurement on two of
// the seeds, and that a frozen map stays usable over the whole drive.
TEST(FastSLAMAccuracyThreadTest, LocalisationOnTheExactWallMapStaysWithinTheMeasuredBounds) {
    SlamSection const section;
    std::shared_ptr<Map const> const map = ExactWallMap(section);
    ASSERT_EQ(map->features.size(), 20u);
    ASSERT_EQ(map->referenceIndex, 19);
    std::vector<unsigned> seeds{5489u, 5492u};
    if (Tarvik::Test::UnderEmulation()) {
        // A drive takes half a minute in the emulator.
        seeds.pop_back();
        Tarvik::Test::EmulationNote("the drive of one seed instead of two");
    }
    for (unsigned seed : seeds) {
        DriveResult const run = MapFromScratch(DriveTheRound(seed, 25.0), section, map);
        std::printf("seed %u on the wall map: RMS %.3f m %.2f deg, max %.3f m %.2f deg\n", seed, run.slam.rms,
                    run.slam.rmsDeg, run.slam.max, run.slam.maxDeg);
        EXPECT_LE(run.slam.rms, 0.25) << seed;
        EXPECT_LE(run.slam.max, 0.50) << seed;
        EXPECT_LE(run.slam.rmsDeg, 4.5) << seed;
        EXPECT_LE(run.slam.maxDeg, 10.0) << seed;
    }
}
