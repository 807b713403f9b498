/*
 * Feeds a line-map particle filter with reproducible simulated input and checks what it returns:
 * poses, particle maps, weights, parameters and log lines. Drive computes the segments, control
 * and true pose of each step in advance, so that several filters can be given exactly the same
 * input. The tests that step or reset a filter first pass it through Configure, since the
 * particles come from there; only the last test leaves that out. Comparisons between filters are
 * exact down to the last bit, while those against the true pose have bounds.
 */
#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"
#include "navigation/tests/OdometryControl.h"

#include "testsupport/LogCapture.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Logging::LogLevel;
using Tarvik::Navigation::SLAM::ControlPosition;
using Tarvik::Navigation::SLAM::FastSLAM;
using Tarvik::Navigation::SLAM::FeatureExtraction;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Navigation::SLAM::Map;
using Tarvik::Navigation::SLAM::MappingParticle;
using Tarvik::Navigation::SLAM::MotionModel;

namespace {

// The factor is a float so that products such as 90 * DegToRad stay floats, as the arguments and
// fields of Pose are.
constexpr double Pi = 3.14159265358979323846;
constexpr float DegToRad = static_cast<float>(Pi / 180.0);

// A filter with the platform file's default map values.
void Configure(FastSLAM& f, int particles, double sigma = 2.0) {
    // In the fit pair (10 degrees, 0.07) and in the prune pair (20 degrees, 0.14) the angle comes
    // before the distance. All of these are plain numbers, so a swapped pair still compiles. With
    // sigma 0 the motion model adds no spread and particles at one pose stay together; several
    // tests below need that for their exact expectations.
    f.Init(std::make_shared<MotionModel>(nullptr, sigma), particles, 15, 1.05f, 0.03f, 0.03f, 10 * DegToRad, 0.07f,
           0.5f, 0.5f, 10.0f, 0.05f, 20 * DegToRad, 0.14f);
}

// A drive through the simulated hall: scans from the true pose, odometry
// with a seeded scale error and noise, and the filter's input of each step.
struct Drive {
    // One step of input, with the truth kept beside it for comparison only; the filter is never
    // given it.
    struct Step {
        std::vector<LineSegment> features;
        ControlPosition control;
        Pose truth; // relative to the start pose
    };
    std::vector<Step> steps;

    // The same count and seed give the same drive, and a shorter drive is the beginning of a
    // longer one, because nothing in the loop depends on count. The numbers drawn by
    // normal_distribution may differ between standard libraries, so expectations must not rest on
    // single noise values.
    explicit Drive(int count, unsigned seed = 5489) {
        FeatureExtraction extraction;
        // A resolution of 0.36 degrees means 1000 rays in a full turn. The factor 0.05 is the one
        // for extracting segments; the filter gets its own, 0.03, in Configure.
        extraction.Initialize(15, 1.05f, 0.05f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
        Tarvik::Test::WallScanner scanner;
        scanner.engine.seed(seed);
        // The slip has its own engine beside the scanner's, so the number of values drawn for a
        // scan does not shift the odometry noise.
        std::mt19937 slip(seed);
        std::normal_distribution<double> noise(0.0, 0.002);
        Pose const start(-3.5f, -2.0f, 0.0f);
        Pose truth;
        Pose odometry;
        Pose previous;
        for (int i = 0; i < count; ++i) {
            // 5 cm forward and a slight left turn per step.
            double const turn = 0.01;
            // The turn comes first and the 5 cm then run along the new heading. After 40 steps the
            // heading is 0.4 rad, about 23 degrees, on an arc of 2 m.
            double const heading = truth.heading + turn;
            truth.heading = static_cast<float>(heading);
            truth.x += static_cast<float>(0.05 * std::cos(heading));
            truth.y += static_cast<float>(0.05 * std::sin(heading));
            // Odometry turns 2 % and drives 3 % too far, with noise of 2 mrad and 2 mm a step.
            // Over 40 steps the scale errors alone come to 0.008 rad and 6 cm. The heading draws
            // from the engine before the distance does; swapping the two changes every drive.
            odometry.heading += static_cast<float>(turn * 1.02 + noise(slip));
            double const forward = 0.05 * 1.03 + noise(slip);
            odometry.x += static_cast<float>(forward * std::cos(odometry.heading));
            odometry.y += static_cast<float>(forward * std::sin(odometry.heading));

            Pose world;
            // Adding the coordinates places the true pose in the hall only because the start
            // heading is 0. With another start heading, truth.x and truth.y would have to be
            // rotated by it first.
            world.heading = start.heading + truth.heading;
            world.x = start.x + truth.x;
            world.y = start.y + truth.y;
            // A new Step each round starts with an empty segment list, so no segment of an earlier
            // scan gets into this one.
            Step step;
            extraction.SequentialSegmentation(scanner.Scan(Tarvik::Test::SimHallWalls(), world), step.features);
            step.control = Tarvik::Test::ControlSince(previous, odometry);
            step.truth = truth;
            steps.push_back(step);
        }
    }
};

// Runs the whole drive through a new filter and returns the final particle poses. Since each call
// starts from the same configuration, two results can differ only through the number of threads or
// through state that outlives a filter.
std::vector<Pose> PosesAfter(Drive const& drive, unsigned threads) {
    FastSLAM f;
    Configure(f, 30);
    f.SetThreadCount(threads);
    for (Drive::Step const& s : drive.steps) {
        f.Step_parallel(s.features, s.control);
    }
    std::vector<Pose> poses;
    f.GetParticlePoses(poses);
    return poses;
}

} // namespace

// The ranges are half open, and each worker gets count / threads particles, rounded down, with the
// last one taking the remainder as well: 10 over 3 gives 3, 3 and 4. With fewer particles than
// workers the early ranges are empty, as for 1 over 2.
TEST(FastSLAMThreadTest, WorkerRangesSplitTheParticles) {
    struct Case {
        std::size_t count;
        unsigned threads;
        std::size_t firsts[3];
        std::size_t ends[3];
    } const cases[] = {
        {101, 2, {0, 50}, {50, 101}},
        {1, 2, {0, 0}, {0, 1}},
        {10, 3, {0, 3, 6}, {3, 6, 10}},
    };
    for (Case const& c : cases) {
        for (unsigned t = 0; t < c.threads; ++t) {
            // 99 is none of the expected bounds, so an output that was not written fails the
            // comparison.
            std::size_t first = 99, end = 99;
            FastSLAM::WorkerRange(c.count, c.threads, t, first, end);
            EXPECT_EQ(first, c.firsts[t]) << c.count << " " << t;
            EXPECT_EQ(end, c.ends[t]) << c.count << " " << t;
        }
    }
}

// The poses must be equal bit for bit, so random draws and float sums may not depend on which
// worker handles a particle or finishes first. The last comparison repeats the run with two
// workers and catches results that vary from run to run.
TEST(FastSLAMThreadTest, TheResultDoesNotDependOnTheWorkerCountAndRepeats) {
    Drive const drive(25);
    std::vector<Pose> const two = PosesAfter(drive, 2);
    EXPECT_EQ(two, PosesAfter(drive, 1));
    EXPECT_EQ(two, PosesAfter(drive, 3));
    EXPECT_EQ(two, PosesAfter(drive, 2));
}

TEST(FastSLAMThreadTest, ChangingTheWorkerCountBetweenStepsKeepsTheResult) {
    Drive const drive(25);
    FastSLAM f;
    Configure(f, 30);
    // The helpers of a larger count stay when it shrinks again.
    unsigned const counts[] = {2, 4, 1, 3, 2};
    std::size_t k = 0;
    for (Drive::Step const& s : drive.steps) {
        // The 25 steps go through the five counts five times, so growing, shrinking and the single
        // worker all come up repeatedly in the middle of a drive.
        f.SetThreadCount(counts[k++ % 5]);
        f.Step_parallel(s.features, s.control);
    }
    std::vector<Pose> poses;
    f.GetParticlePoses(poses);
    EXPECT_EQ(poses, PosesAfter(drive, 2));
}

// A guard on the filter's behaviour over a 2 m drive mapped from scratch:
// it stays close to the true pose and builds a map.
TEST(FastSLAMThreadTest, MappingTheHallStaysNearTheTruePose) {
    Drive const drive(40);
    FastSLAM f;
    Configure(f, 30);
    for (Drive::Step const& s : drive.steps) {
        ASSERT_FALSE(s.features.empty());
        f.Step_parallel(s.features, s.control);
    }
    Pose best;
    ASSERT_EQ(f.GetBestParticlePose(best), 0);
    // The filter starts at the zero pose and the truth is relative to the start pose, so both are
    // in one frame and compare directly. The heading difference needs no wrapping at about 0.4
    // rad.
    Pose const& truth = drive.steps.back().truth;
    EXPECT_LT(std::hypot(best.x - truth.x, best.y - truth.y), 0.1);
    EXPECT_LT(std::fabs(best.heading - truth.heading), 3 * DegToRad);
    EXPECT_FALSE(f.GetMapPointer()->features.empty());
    EXPECT_EQ(f.StepCount(), 40);
}

TEST(FastSLAMThreadTest, AFrozenMapStaysWhilePosesMove) {
    Drive const drive(12);
    FastSLAM f;
    Configure(f, 10);
    // Six steps of full mapping come first, so that there are maps to hold still when mapping is
    // frozen.
    for (int i = 0; i < 6; ++i) {
        f.Step_parallel(drive.steps[i].features, drive.steps[i].control);
    }
    Tarvik::Test::LogCapture log;
    f.FreezeMapping(true);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: User requested to freeze the map. Localization only!"));
    // Resampling may copy one particle's map over another's, but no map grows or changes.
    using Lines = std::vector<std::vector<Vector3>>;
    std::vector<Lines> maps;
    for (MappingParticle const& p : f.Particles()) {
        Lines lines;
        p.GetMap(lines);
        maps.push_back(lines);
    }
    std::vector<Pose> before;
    f.GetParticlePoses(before);
    for (int i = 6; i < 12; ++i) {
        f.Step_parallel(drive.steps[i].features, drive.steps[i].control);
    }
    std::vector<Pose> after;
    f.GetParticlePoses(after);
    EXPECT_NE(before, after);
    // Each map is looked up among all the maps from before, not at its own index, because
    // resampling may have moved it to another particle.
    for (MappingParticle const& p : f.Particles()) {
        Lines lines;
        p.GetMap(lines);
        EXPECT_TRUE(std::find(maps.begin(), maps.end(), lines) != maps.end());
    }
    f.FreezeMapping(false);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "NavigationMaster: User requested to unfreeze the map. Full SLAM!"));
}

// With mapping frozen nothing merges a step's matches into the maps, so the
// step drops them: the particles' maps do not collect the observations and
// unmatched segments of every scan (which resampling would also copy).
TEST(FastSLAMThreadTest, AFrozenMapKeepsNoObservationsFromStepToStep) {
    Drive const drive(12);
    FastSLAM f;
    Configure(f, 10);
    for (int i = 0; i < 6; ++i) {
        f.Step_parallel(drive.steps[i].features, drive.steps[i].control);
    }
    f.FreezeMapping(true);
    for (int i = 6; i < 12; ++i) {
        f.Step_parallel(drive.steps[i].features, drive.steps[i].control);
        for (MappingParticle const& p : f.Particles()) {
            // Without features the observation list would be empty too and the checks below would
            // pass without testing anything. The list keeps one entry for each feature; only the
            // entries are emptied.
            ASSERT_FALSE(p.map.features.empty());
            EXPECT_TRUE(p.map.newFeatures.empty()) << i;
            ASSERT_EQ(p.map.observations.size(), p.map.features.size()) << i;
            for (auto const& seen : p.map.observations) {
                EXPECT_TRUE(seen.empty()) << i;
            }
        }
    }
    // The sequential step, which never updates the maps, drops them as well.
    f.Step(drive.steps[11].features, drive.steps[11].control);
    for (MappingParticle const& p : f.Particles()) {
        EXPECT_TRUE(p.map.newFeatures.empty());
        for (auto const& seen : p.map.observations) {
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST(FastSLAMThreadTest, AStepWithoutSegmentsChangesNothing) {
    Drive const drive(2);
    FastSLAM f;
    Configure(f, 5);
    Pose const first = f.Step_parallel(drive.steps[0].features, drive.steps[0].control);
    std::vector<Pose> before;
    f.GetParticlePoses(before);
    // The control holds a motion, yet the call returns the previous pose, leaves the particles
    // where they are and does not count as a step.
    EXPECT_EQ(f.Step_parallel({}, drive.steps[1].control), first);
    std::vector<Pose> after;
    f.GetParticlePoses(after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(f.StepCount(), 1);
}

TEST(FastSLAMThreadTest, ZeroWeightsKeepParticlesInPlaceAndTheMeanIsTheFirst) {
    FastSLAM f;
    Configure(f, 4, 0.0);
    // Nothing to match on empty maps: every weight is 0.
    LineSegment wall(1, 1, 1, 1, 1, 2);
    wall.SetStartPoint({2, -1, 0});
    wall.SetEndPoint({2, 1, 0});
    // With sigma 0 all four particles move by exactly 0.1 m. A mean divided by the weight sum of 0
    // would be NaN and fail the comparisons below; the first particle's pose is returned instead.
    Pose const cog = f.Step_parallel({wall}, {{0.1f, 0, 0}, 0.0, Pose()});
    for (MappingParticle const& p : f.Particles()) {
        EXPECT_EQ(p.weight, 0.0f);
    }
    EXPECT_EQ(cog, f.Particles().front().pose);
    EXPECT_NEAR(cog.x, 0.1f, 1e-6);
    std::vector<Pose> poses;
    f.GetParticlePoses(poses);
    EXPECT_EQ(poses.size(), 4u);
}

TEST(FastSLAMThreadTest, TheBestParticlePoseComesLast) {
    FastSLAM f;
    Configure(f, 3, 0.0);
    f.ResetParticlesToPose(Pose(1, 1, 0));
    // Poses and weights are written straight into the filter's particles to set up a tie:
    // particles 1 and 2 both weigh 2 and the first of them counts as the best. Particle 0 keeps
    // its weight from the reset, which has to be below 2.
    auto& particles = const_cast<std::vector<MappingParticle>&>(f.Particles());
    particles[0].pose = Pose(0, 0, 0);
    particles[1].pose = Pose(1, 0, 0);
    particles[1].weight = 2.0f;
    particles[2].pose = Pose(2, 0, 0);
    particles[2].weight = 2.0f;
    std::vector<Pose> poses;
    f.GetParticlePoses(poses);
    EXPECT_EQ(poses, (std::vector<Pose>{Pose(0, 0, 0), Pose(2, 0, 0), Pose(1, 0, 0)}));
    Pose best;
    EXPECT_EQ(f.GetBestParticlePose(best), 0);
    EXPECT_EQ(best, Pose(1, 0, 0));
}

TEST(FastSLAMThreadTest, LoopClosureCases) {
    Tarvik::Test::LogCapture log;
    FastSLAM f;
    Configure(f, 4, 0.0);
    Pose const marker(2.0f, 1.0f, 90 * DegToRad);
    f.AddLoopClosurePose(marker);
    Pose const relative(1.0f, 0.0f, 0.0f); // the marker 1 m straight ahead
    // Seen 0.25 m and 5 degrees off: the stored marker sets the pose.
    ASSERT_TRUE(f.LoopClosure(Pose(2.25f, 1.0f, 95 * DegToRad), relative, Pose(9, 9, 0), false));
    // The pose is the stored marker with the relative pose taken back: heading 90 - 0 degrees, and
    // position (2, 1) minus 1 m along 90 degrees, which is (2, 0). Using the pose as seen would
    // give x near 2.34, and the known pose (9, 9) plays no part when nothing is to be added.
    for (MappingParticle const& p : f.Particles()) {
        EXPECT_NEAR(p.pose.x, 2.0f, 1e-5);
        EXPECT_NEAR(p.pose.y, 0.0f, 1e-5);
        EXPECT_NEAR(p.pose.heading, 90 * DegToRad, 1e-5);
    }
    EXPECT_FALSE(f.IsFrozen());
    // 0.35 m off without adding: nothing changes.
    EXPECT_FALSE(f.LoopClosure(Pose(2.35f, 1.0f, 90 * DegToRad), relative, Pose(9, 9, 0), false));
    // The refused attempt must not have stored a marker either, so the count is still 1.
    std::vector<Pose> markers;
    EXPECT_EQ(f.GetMarkerPositions(markers), 1);
    // Adding a new marker: the known pose is stored and sets the pose.
    ASSERT_TRUE(f.LoopClosure(Pose(5, 5, 0), relative, Pose(4, 4, 0), true));
    EXPECT_EQ(f.GetMarkerPositions(markers), 2);
    // The known pose (4, 4) minus 1 m along heading 0 gives x = 3. Had the seen pose (5, 5) been
    // stored, x would be 4.
    EXPECT_NEAR(f.Particles().front().pose.x, 3.0f, 1e-5);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "FastSLAM: New Marker pose added to map: (4.0, 4.0), 0.0"));

    // 179 degrees against -179 degrees are 2 degrees apart.
    FastSLAM g;
    Configure(g, 2, 0.0);
    // Subtracting the headings without wrapping would give 358 degrees and the marker would not be
    // recognised.
    g.AddLoopClosurePose(Pose(0, 0, 179 * DegToRad));
    EXPECT_TRUE(g.LoopClosure(Pose(0.1f, 0, -179 * DegToRad), Pose(), Pose(), false));
}

TEST(FastSLAMThreadTest, ResetsKeepTheParticleCount) {
    Tarvik::Test::LogCapture log;
    Drive const drive(5);
    FastSLAM f;
    Configure(f, 8);
    for (Drive::Step const& s : drive.steps) {
        f.Step_parallel(s.features, s.control);
    }
    f.ResetParticlesToPose(Pose(1.5f, -0.5f, 0.5f));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "FastSLAM: Reset particles to (1.50m, -0.50m)@28.65°"));
    ASSERT_EQ(f.Particles().size(), 8u);
    EXPECT_TRUE(f.Particles()[3].map.features.empty()); // the template is empty

    // A template that holds segments (a map the pose was found in).
    auto found = std::make_shared<Map>();
    LineSegment wall(0, 0, 0, 0, 0, 2);
    wall.SetStartPoint({-5, -3, 0});
    wall.SetEndPoint({5, -3, 0});
    found->features = {wall};
    f.Reset(Pose(1, 2, 0), found);
    ASSERT_EQ(f.Particles().size(), 8u);
    EXPECT_EQ(f.Particles()[0].pose, Pose(1, 2, 0));
    EXPECT_EQ(f.Particles()[7].map.features.size(), 1u);
    // Changing the parameters rebuilds the set on that map: still 8 particles.
    f.SetParameters(8, 0.05f, 0.2f, 0.07f, 12.0f, 0.5f, 0.5f, 0.3f, 0.14f);
    EXPECT_EQ(f.Particles().size(), 8u);
    // The map passed to Reset has to remain the template after that call, or the rebuilt particles
    // would come out with empty maps.
    EXPECT_EQ(f.Particles()[2].map.features.size(), 1u);
    int32_t n = 0;
    float minLength = 0, fitAngle = 0, fitDist = 0, localMap = 0, wTheta = 0, wRho = 0, pruneAngle = 0, pruneDist = 0;
    // The outputs are floats passed by reference, so a wrong order compiles. The differing values
    // of map size, angles and prune distance reveal a swap among them; the two weights are equal
    // and cannot.
    f.GetParameters(n, minLength, fitAngle, fitDist, localMap, wTheta, wRho, pruneAngle, pruneDist);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(localMap, 12.0f);
    EXPECT_EQ(fitAngle, 0.2f);
    EXPECT_EQ(pruneAngle, 0.3f);
    EXPECT_EQ(pruneDist, 0.14f);
}

// Two accuracies set the particle count and the map's tolerances: 0 the
// loosest (45 degrees, 0.3 m), 1 the finest (1 degree, 5 mm). The angles are
// degrees in the log line and radians in the map, as everywhere else.
TEST(FastSLAMThreadTest, AccuraciesSetTheParticleCountAndTheMapTolerances) {
    // Each tolerance falls linearly with its accuracy a: the angle is 1 + 44 · (1 - a) degrees and
    // the distance 0.005 + 0.295 · (1 - a) m, so 0.25 gives 34 degrees and 0.22625 m. The fit
    // accuracy alone sets the particles, 3 + 12 · a, and the prune accuracy alone the minimum
    // length, 0.1 + 0.4 · a. The log line shows the fit tolerances to two decimals. The float
    // nearest to 0.005 lies just below it and would print as 0.00, so the expected 0.01 depends on
    // the precision of the value being formatted.
    struct Case {
        float fit, prune;
        int32_t particles;
        double fitAngleDegrees, fitDistance, pruneAngleDegrees, pruneDistance, minimumLength;
        char const* line;
    } const cases[] = {
        {0.0f, 0.0f, 3, 45.0, 0.3, 45.0, 0.3, 0.1,
         "SLAMParams Changed: NumParticles: 3, maxAngleDifference: 45.00, maxAverageLineDistance: 0.30"},
        {1.0f, 0.5f, 15, 1.0, 0.005, 23.0, 0.1525, 0.3,
         "SLAMParams Changed: NumParticles: 15, maxAngleDifference: 1.00, maxAverageLineDistance: 0.01"},
        {0.5f, 1.0f, 9, 23.0, 0.1525, 1.0, 0.005, 0.5,
         "SLAMParams Changed: NumParticles: 9, maxAngleDifference: 23.00, maxAverageLineDistance: 0.15"},
        {0.25f, 0.75f, 6, 34.0, 0.22625, 12.0, 0.07875, 0.4,
         "SLAMParams Changed: NumParticles: 6, maxAngleDifference: 34.00, maxAverageLineDistance: 0.23"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        Tarvik::Test::LogCapture log;
        FastSLAM f;
        Configure(f, 20);
        // Setting the field moves no particle by itself; the pose takes effect when SetAccuracy
        // rebuilds the set.
        f.resetPose = Pose(1.0f, 2.0f, 0.5f);
        f.SetAccuracy(c.fit, c.prune);
        EXPECT_TRUE(log.Contains(LogLevel::INFO, c.line));
        float fit = -1.0f, prune = -1.0f;
        f.GetAccuracy(fit, prune);
        EXPECT_EQ(fit, c.fit);
        EXPECT_EQ(prune, c.prune);

        int32_t n = 0;
        float minLength = 0, fitAngle = 0, fitDist = 0, localMap = 0, wTheta = 0, wRho = 0, pruneAngle = 0,
              pruneDist = 0;
        f.GetParameters(n, minLength, fitAngle, fitDist, localMap, wTheta, wRho, pruneAngle, pruneDist);
        EXPECT_EQ(n, c.particles);
        EXPECT_NEAR(fitAngle, c.fitAngleDegrees * Pi / 180.0, 1e-6);
        EXPECT_NEAR(pruneAngle, c.pruneAngleDegrees * Pi / 180.0, 1e-6);
        EXPECT_NEAR(fitDist, c.fitDistance, 1e-6);
        EXPECT_NEAR(pruneDist, c.pruneDistance, 1e-6);
        EXPECT_NEAR(minLength, c.minimumLength, 1e-6);
        EXPECT_EQ(wTheta, 0.5f);
        EXPECT_EQ(wRho, 0.5f);
        EXPECT_EQ(localMap, 10.0f); // kept from the configuration

        // The set is rebuilt to the new count, every particle at the reset pose.
        ASSERT_EQ(f.Particles().size(), static_cast<std::size_t>(c.particles));
        for (MappingParticle const& p : f.Particles()) {
            EXPECT_EQ(p.pose, Pose(1.0f, 2.0f, 0.5f));
        }
    }
}

TEST(FastSLAMThreadTest, WithoutParticlesTheBestOneIsMissing) {
    FastSLAM f;
    EXPECT_THROW(f.GetBestParticle(), std::out_of_range);
    EXPECT_THROW(f.GetMapPointer(), std::out_of_range);
    EXPECT_THROW(f.SaveMap("x"), std::out_of_range);
    Pose out(1, 2, 3);
    // Unlike the calls above, this one reports the missing particle by returning 1 and leaves the
    // output as it was, so a caller has to check the result before using the pose.
    EXPECT_EQ(f.GetBestParticlePose(out), 1);
    EXPECT_EQ(out, Pose(1, 2, 3));
}
