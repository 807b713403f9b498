/*
 * Checks the noise of the motion models and each stage of the Monte Carlo filter built on them,
 * from angle arithmetic up to a short tracking run. Noisy results are judged by mean and deviation
 * over thousands of draws, while runs with the alphas set to zero are compared with exact
 * geometry. The filter tests read and write its members directly: Init sizes the sets,
 * workingParticles is moved and resampled, and particles is the set handed out. Most pass no grid,
 * which isolates motion and resampling from weighting. Where a grid is used, it is shared with the
 * filter through a pointer, so cells changed after Init are seen by the next call.
 */
#include "navigation/LocalizationMonteCarlo.h"

#include "navigation/MotionModelVelocity.h"
#include "navigation/OccupancyGrid.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarvik::Navigation {
namespace {

using DataTypes::Pose;
using DataTypes::Vector3;

constexpr double Pi = 3.14159265358979323846;

// Result of Measure: the sample mean and the population standard deviation, divided by the count
// and not by count - 1.
struct Moments {
    double mean{0.0};
    double deviation{0.0};
};

// Calls draw exactly count times in order, so a lambda can also track extremes on the side. The
// deviation comes from the mean of the squares minus the square of the mean, which needs no stored
// samples. The count must be above zero, since both sums are divided by it.
template <typename F>
Moments Measure(int count, F&& draw) {
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        double const v = draw();
        sum += v;
        squares += v * v;
    }
    double const mean = sum / count;
    return {mean, std::sqrt(squares / count - mean * mean)};
}

// ---------------------------------------------------------------- angles

struct AngleCase {
    char const* what;
    double result;
    double expected;
};

// A difference is the first angle minus the second, brought back into half a turn either side of
// zero. For 170 and -170 degrees the raw 340 becomes -20, and for 725 and 0 two whole turns drop
// out and leave 5. Swapping the arguments flips the sign, which the paired cases pin down.
TEST(MotionModelVelocityTest, AngleHelpers) {
    using M = MotionModelVelocity;
    AngleCase const cases[] = {
        {"diff rad across the seam", M::AngleDiffRad(Pi - 0.1, -Pi + 0.1), -0.2},
        {"diff rad the other way", M::AngleDiffRad(-Pi + 0.1, Pi - 0.1), 0.2},
        {"diff rad plain", M::AngleDiffRad(0.1, 0.3), -0.2},
        {"diff deg across the seam", M::AngleDiffDeg(170, -170), -20.0},
        {"diff deg the other way", M::AngleDiffDeg(-170, 170), 20.0},
        {"diff deg of whole turns", M::AngleDiffDeg(725, 0), 5.0},
        {"normalize deg", M::NormalizeDeg(190), -170.0},
        {"normalize deg negative", M::NormalizeDeg(-370), -10.0},
        {"normalize rad", M::NormalizeRad(2 * Pi + 0.5), 0.5},
    };
    for (auto const& c : cases) {
        EXPECT_NEAR(c.result, c.expected, 1e-9) << c.what;
    }
}

// ---------------------------------------------------------------- motion models

TEST(MotionModelVelocityTest, SampleHasTheGivenVarianceAndIsBounded) {
    MotionModelVelocity model;
    double largest = 0.0;
    // The argument is a variance, so 0.04 must give a deviation of 0.2. Over 20000 draws the mean
    // itself scatters by about 0.2 / sqrt(20000) = 0.0014, well inside the 0.01 allowed below.
    Moments const m = Measure(20000, [&] {
        double const s = model.Sample(0.04);
        largest = std::max(largest, std::fabs(s));
        return s;
    });
    EXPECT_NEAR(m.mean, 0.0, 0.01);
    EXPECT_NEAR(m.deviation, 0.2, 0.02);
    EXPECT_LE(largest, 6 * 0.2); // twelve terms of at most a each, halved
    EXPECT_EQ(model.Sample(0.0), 0.0);
}

// The draws of the two models are interleaved, so exact equality also shows that each object
// advances its own generator. With one generator shared between them, the second call of each pair
// would return the next number instead.
TEST(MotionModelVelocityTest, EveryModelStartsFromTheSameSeed) {
    MotionModelVelocity first;
    MotionModelVelocity second;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first.Sample(1.0), second.Sample(1.0));
    }
}

struct VelocityCase {
    double v;
    double omega;
    Pose start;
    Pose expected;
};

// One step lasts 0.1: with v 1 and no turning, y goes from 2.0 to 2.1. For v 1 and omega 0.5 the
// radius is 1 / 0.5 = 2 and the turn 0.05 rad, so x is 2 sin 0.05, about 0.1, and y is 2 - 2 cos
// 0.05, about 0.0025. The rows with omega 0 cover the case where that radius would be a division
// by zero.
TEST(MotionModelVelocityTest, VelocityModelWithoutNoiseFollowsTheArc) {
    VelocityCase const cases[] = {
        {1.0, 0.5, Pose(0.0f, 0.0f, 0.0f),
         Pose(static_cast<float>(2 * std::sin(0.05)), static_cast<float>(2 - 2 * std::cos(0.05)), 0.05f)},
        {1.0, 0.0, Pose(1.0f, 2.0f, static_cast<float>(Pi / 2)), Pose(1.0f, 2.1f, static_cast<float>(Pi / 2))},
        {0.0, 0.0, Pose(1.0f, 2.0f, 0.3f), Pose(1.0f, 2.0f, 0.3f)}, // standing still stays put
        {0.0, 1.0, Pose(1.0f, 2.0f, 0.3f), Pose(1.0f, 2.0f, 0.4f)},
    };
    for (auto const& c : cases) {
        MotionModelVelocity model;
        // All six factors have to be zero here; one left at its default would add noise far above
        // the 1e-6 tolerance.
        model.alpha1 = model.alpha2 = model.alpha3 = model.alpha4 = model.alpha5 = model.alpha6 = 0.0;
        Pose const p = model.SampleMotionModelVelocity({c.v, c.omega}, c.start);
        SCOPED_TRACE(testing::Message() << "v " << c.v << " omega " << c.omega);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6);
        EXPECT_NEAR(p.y, c.expected.y, 1e-6);
        EXPECT_NEAR(p.heading, c.expected.heading, 1e-6);
        EXPECT_EQ(p.z, 0.0f);
    }
}

TEST(MotionModelVelocityTest, VelocityModelSpreadsAroundTheArc) {
    MotionModelVelocity model;
    // The default alphas stay in force here. The lower bound on the deviation proves that noise is
    // applied at all, the upper one that it stays small beside a step of about 0.1 m.
    Moments const x = Measure(5000, [&] { return model.SampleMotionModelVelocity({1.0, 0.5}, Pose()).x; });
    EXPECT_NEAR(x.mean, 2 * std::sin(0.05), 0.005);
    EXPECT_GT(x.deviation, 0.002);
    EXPECT_LT(x.deviation, 0.03);
}

TEST(MotionModelVelocityTest, OdometryModelTurnsDrivesAndTurns) {
    MotionModelVelocity exact;
    exact.alpha1 = exact.alpha2 = exact.alpha3 = exact.alpha4 = 0.0;
    Pose p = exact.SampleMotionModelOdometry({1.0f, 0.0f, 0.0f, 0.3}, Pose(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(p.x, 1.0f, 1e-6);
    EXPECT_NEAR(p.y, 0.0f, 1e-6);
    EXPECT_NEAR(p.heading, 0.3f, 1e-6);
    // The translation is given in map axes, not relative to the start heading. From (2, 0) facing
    // Pi / 2, a control of (0, 1) ends at (2, 1); read in the platform's own frame it would end at
    // (1, 0).
    p = exact.SampleMotionModelOdometry({0.0f, 1.0f, 0.0f, 0.0}, Pose(2.0f, 0.0f, static_cast<float>(Pi / 2)));
    EXPECT_NEAR(p.x, 2.0f, 1e-6);
    EXPECT_NEAR(p.y, 1.0f, 1e-6);
    EXPECT_NEAR(p.heading, Pi / 2, 1e-6);

    MotionModelVelocity noisy;
    Moments const x = Measure(5000, [&] { return noisy.SampleMotionModelOdometry({1.0f, 0.0f, 0.0f, 0.0}, Pose()).x; });
    EXPECT_NEAR(x.mean, 1.0, 0.01);
    EXPECT_GT(x.deviation, 0.05); // sqrt(0.01) of the translation
    EXPECT_LT(x.deviation, 0.15);
}

TEST(MotionModelVelocityTest, MecanumModelScalesTheNoiseWithEachDifference) {
    MotionModelVelocity model;
    double y = 0.0;
    // Only x changes, by 0.1, so x gets noise of deviation 0.1 while y must remain exactly 2. The
    // start heading of 0.5 must not turn the difference either, or y would shift by about 0.05.
    Moments const x = Measure(5000, [&] {
        Pose const p = model.SampleMotionModelMecanum({0.1f, 0.0f, 0.0f, 0.0}, Pose(1.0f, 2.0f, 0.5f));
        // Keeps the largest departure of y over all draws, so a single noisy one is enough to fail
        // the exact check after the loop.
        y = std::max(y, std::fabs(p.y - 2.0));
        return p.x;
    });
    EXPECT_NEAR(x.mean, 1.1, 0.01);
    EXPECT_NEAR(x.deviation, 0.1, 0.02);
    EXPECT_EQ(y, 0.0);
}

// ---------------------------------------------------------------- particle weights

// A 10 m grid of 5 cm cells with a wall across x = -1 m.
std::shared_ptr<OccupancyGrid> WallGrid() {
    // Cells are stored row by row, so column 80 of each row is index 80 + 200 * row. Column 80
    // begins 80 * 0.05 = 4 m from the left edge of a 10 m grid centred on 0, which is x = -1.
    auto grid = std::make_shared<OccupancyGrid>();
    grid->Initialize(200, 200, 0.05, 0.0, 0.0, 10.0);
    for (int row = 0; row < 200; ++row) {
        grid->cells[static_cast<std::size_t>(80 + 200 * row)].state = 1;
    }
    return grid;
}

// One scan weighed at the origin; beamCount goes to Init and maxWall replaces maxWallDistance
// before the weighing.
struct WeightCase {
    char const* what;
    std::vector<Vector3> scan;
    int beamCount;
    double maxWall;
    double expected;
};

// A beam that is 0.1 m off gets exp(-0.5), about 0.607. Each beam value is cubed, the cubes are
// added and the sum is divided by the number of beams, not of points: one exact point over eight
// beams gives 1 / 8, and one 0.1 m off gives 0.223 / 8, about 0.028. The result never falls below
// 1e-6 in these cases, including the one with zero beams, where there is nothing to divide by.
TEST(LocalizationMonteCarloTest, ParticleWeightsCompareRangesWithTheWallOppositeTheBeam) {
    double const near = std::exp(-0.5);
    std::vector<Vector3> twenty(20, Vector3(1.0f, 0.0f, 0.0f));
    // Index 8 is the ninth point, the first one past the eight beams. Were it counted, the 9 m
    // range would pull the weight away from exactly 1.0.
    twenty[8] = Vector3(9.0f, 0.0f, 0.0f);
    WeightCase const cases[] = {
        {"range equals the wall distance", {Vector3(1.0f, 0.0f, 0.0f)}, 8, 100.0, 1.0 / 8},
        {"range 0.1 m off", {Vector3(1.1f, 0.0f, 0.0f)}, 8, 100.0, near * near * near / 8},
        {"three points over eight beams", {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.9f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f)},
         8, 100.0, (2.0 + near * near * near) / 8},
        {"only the first eight of twenty", twenty, 8, 100.0, 1.0},
        {"wall beyond the usable range", {Vector3(1.0f, 0.0f, 0.0f)}, 4, 0.5, 0.015625 / 4},
        {"far off floors at 1e-6", {Vector3(5.0f, 0.0f, 0.0f)}, 8, 100.0, 1e-6},
        {"no beams", {Vector3(1.0f, 0.0f, 0.0f)}, 0, 100.0, 1e-6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter for each case keeps the best pose and weight of one case from reaching the
        // next.
        LocalizationMonteCarlo filter;
        filter.Init(WallGrid(), 1, c.beamCount, nullptr);
        filter.maxWallDistance = c.maxWall;
        double const weight = filter.CalculateWeight(Pose(0.0f, 0.0f, 0.0f), c.scan);
        EXPECT_NEAR(weight, c.expected, 1e-6 * c.expected + 1e-9);
    }
}

TEST(LocalizationMonteCarloTest, TheBestParticleKeepsItsBeamWeights) {
    LocalizationMonteCarlo filter;
    filter.Init(WallGrid(), 1, 4, nullptr);
    std::vector<Vector3> const scan{Vector3(1.1f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f)};
    // The better pose is weighed first, so a filter that simply stored the latest result would
    // fail the checks below.
    filter.CalculateWeight(Pose(0.0f, 0.0f, 0.0f), scan);
    filter.CalculateWeight(Pose(0.5f, 0.0f, 0.0f), scan); // 1.5 m from the wall: worse, not kept
    EXPECT_EQ(filter.bestPose, Pose(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(filter.bestBeamWeights.size(), 4u);
    // The stored beam values are the ones before cubing: exp(-0.5) and not its third power. The
    // two beams without a scan point keep 0.
    EXPECT_NEAR(filter.bestBeamWeights[0], std::exp(-0.5), 1e-5);
    EXPECT_NEAR(filter.bestBeamWeights[1], 1.0, 1e-5);
    EXPECT_EQ(filter.bestBeamWeights[2], 0.0);
    // The score is the weight in percent. Here the weight is (0.223 + 1) / 4, about 0.306, and the
    // score about 30.6.
    EXPECT_NEAR(filter.bestScore, filter.bestWeight * 100, 1e-12);
}

// ---------------------------------------------------------------- filter steps

TEST(LocalizationMonteCarloTest, AFreshFilterHasOnlyItsBestPose) {
    LocalizationMonteCarlo filter;
    // The vector starts with one entry and ends with two, so GetParticles appends to what the
    // caller holds and does not clear it. The added entry is the best pose, here still zero.
    std::vector<Pose> out{Pose(1.0f, 1.0f, 1.0f)};
    filter.GetParticles(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], Pose());
    EXPECT_EQ(filter.ToString(), "---------------- AMCS status:");
    filter.Update({}, {}); // nothing to move
    filter.Reset();        // no grid: particles stay as they are
    EXPECT_TRUE(filter.particles.empty());
}

TEST(LocalizationMonteCarloTest, AStepMovesByTheControlWithBoundedJitter) {
    LocalizationMonteCarlo filter;
    // With a single particle, resampling has no other to pick, so index 0 before and after a step
    // is the same particle and the difference is pure motion.
    filter.Init(nullptr, 1, 8, nullptr);
    std::vector<double> dx;
    std::vector<double> dh;
    for (int i = 0; i < 2000; ++i) {
        Pose const before = filter.workingParticles[0];
        filter.Update({}, {});
        Pose const after = filter.workingParticles[0];
        ASSERT_LE(std::fabs(after.x - before.x), 0.1 + 1e-6);
        ASSERT_LE(std::fabs(after.y - before.y), 0.1 + 1e-6);
        // The limit is 10 degrees in radians. Comparing plain differences relies on the heading
        // not being wrapped between steps, as a wrap would show up as a jump of nearly a full
        // turn.
        ASSERT_LE(std::fabs(after.heading - before.heading), 0.1745329 + 1e-6);
        dh.push_back(after.heading - before.heading);
    }
    for (int i = 0; i < 2000; ++i) {
        Pose const before = filter.workingParticles[0];
        filter.Update({0.5f, 0.0f, 0.0f, 0.0}, {}); // the filter subtracts the difference
        dx.push_back(filter.workingParticles[0].x - before.x);
    }
    double mean = 0.0;
    for (double v : dx) {
        mean += v / dx.size();
    }
    double spread = 0.0;
    for (double v : dx) {
        spread += (v - mean) * (v - mean) / dx.size();
    }
    EXPECT_NEAR(mean, -0.5, 0.01);
    // Two independent variances add up: 0.05 squared from motion noise, a tenth of the 0.5 m step,
    // and 0.1 squared / 3 from uniform jitter within 0.1 m. Together that is 0.00583, a deviation
    // of about 0.076.
    EXPECT_NEAR(std::sqrt(spread), std::sqrt(0.05 * 0.05 + 0.01 / 3), 0.01);
    double headingMean = 0.0;
    for (double v : dh) {
        headingMean += v / dh.size();
    }
    EXPECT_NEAR(headingMean, 0.0, 0.01);
}

TEST(LocalizationMonteCarloTest, ResamplingDrawsFromTheWeightBins) {
    LocalizationMonteCarlo filter;
    filter.Init(nullptr, 4, 8, nullptr);
    filter.workingParticles = {Pose(0.0f, 0.0f, 0.0f), Pose(1.0f, 0.0f, 0.0f), Pose(2.0f, 0.0f, 0.0f),
                               Pose(3.0f, 0.0f, 0.0f)};
    // These running sums stand for the weights 1, 2, 0 and 3. A bin takes its lower edge but not
    // its upper one, so 1.0 falls in bin 1, and 3.0 skips the empty bin 2 and lands in bin 3.
    // Values below zero or at the total of 6 give -1.
    filter.cumulativeWeights = {1.0, 3.0, 3.0, 6.0};
    struct {
        double x;
        int bin;
    } const bins[] = {{0.0, 0}, {0.999, 0}, {1.0, 1}, {2.9, 1}, {3.0, 3}, {5.99, 3}, {6.0, -1}, {-0.1, -1}};
    for (auto const& b : bins) {
        EXPECT_EQ(filter.DrawParticle(b.x), b.bin) << b.x;
    }

    // Only particle 2 has any width, from 0 to 5, so each draw below the total must pick it
    // whatever the random numbers are.
    filter.cumulativeWeights = {0.0, 0.0, 5.0, 5.0};
    filter.DrawParticles(3, 5.0);
    ASSERT_EQ(filter.workingParticles.size(), 4u);
    EXPECT_EQ(filter.workingParticles[0].x, 2.0f);
    EXPECT_EQ(filter.workingParticles[2].x, 2.0f);
    EXPECT_EQ(filter.workingParticles[3], Pose()); // beyond the count: the zero pose

    // Weights that are not numbers find no bin and never read outside the set.
    filter.cumulativeWeights = {NAN, NAN, NAN, NAN};
    filter.bestPose = Pose(7.0f, 7.0f, 0.0f);
    // Each comparison with NaN is false, so no bin can match. What must hold is that the set keeps
    // its size and that no index of -1 is used to read it.
    filter.DrawParticles(4, NAN);
    EXPECT_EQ(filter.workingParticles.size(), 4u);
}

TEST(LocalizationMonteCarloTest, LowVarianceResamplingFollowsUnnormalisedWeights) {
    LocalizationMonteCarlo filter;
    filter.Init(nullptr, 4, 8, nullptr);
    auto const set = std::vector<Pose>{Pose(0.0f, 0.0f, 0.0f), Pose(1.0f, 0.0f, 0.0f), Pose(2.0f, 0.0f, 0.0f),
                                       Pose(3.0f, 0.0f, 0.0f)};
    filter.workingParticles = set;
    // The whole weight sits on one particle and adds up to 5, so all four copies must come from
    // index 2.
    filter.weights = {0.0, 0.0, 5.0, 0.0};
    filter.LowVarianceResampling();
    for (auto const& p : filter.workingParticles) {
        EXPECT_EQ(p.x, 2.0f);
    }
    filter.workingParticles = set;
    // The sampling steps must scale with the sum of 4e-6. Four equal weights then give one pointer
    // per particle, and the set comes back unchanged and in order. Steps of 1 / 4, as for weights
    // adding up to 1, would run past the last particle at once.
    filter.weights = {1e-6, 1e-6, 1e-6, 1e-6}; // a sum far below 1
    filter.LowVarianceResampling();
    ASSERT_EQ(filter.workingParticles.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(filter.workingParticles[i].x, static_cast<float>(i));
    }
}

TEST(LocalizationMonteCarloTest, APendingPositionIsAppliedAtTheEndOfTheNextStep) {
    LocalizationMonteCarlo filter;
    filter.Init(nullptr, 5, 8, nullptr);
    filter.SetPosition(Pose(1.0f, 2.0f, 0.5f));
    filter.Update({}, {});
    std::vector<Pose> out;
    filter.GetParticles(out);
    // One best pose followed by five particles. The loop starts at 1 because the best pose is not
    // part of the placed set. The exact match shows that the position is written after the motion
    // and jitter of that step.
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i], Pose(1.0f, 2.0f, 0.5f));
    }
    EXPECT_FALSE(filter.positionPending);
    filter.Update({}, {});
    auto const working = filter.workingParticles;
    filter.InitializeParticlesOnRobotPosition(Pose(3.0f, 3.0f, 0.0f)); // the published set only
    for (auto const& p : filter.particles) {
        EXPECT_EQ(p, Pose(3.0f, 3.0f, 0.0f));
    }
    EXPECT_EQ(filter.workingParticles, working);
    EXPECT_EQ(filter.GenerateParticlesCOG(), filter.bestPose);
}

TEST(LocalizationMonteCarloTest, ParticlesStartInFreeCells) {
    auto grid = std::make_shared<OccupancyGrid>();
    grid->Initialize(20, 20, 0.1, 0.0, 0.0, 5.0);
    LocalizationMonteCarlo filter;
    filter.Init(grid, 50, 8, nullptr);
    for (auto const& p : filter.particles) {
        EXPECT_EQ(p, Pose()); // an empty grid: all at the origin
    }
    // The free block lies off centre and is 4 columns by 3 rows, so mixing up columns and rows
    // would place particles outside it.
    for (int c = 12; c < 16; ++c) {
        for (int r = 2; r < 5; ++r) {
            grid->cells[static_cast<std::size_t>(c + 20 * r)].state = -1;
        }
    }
    // Init has already drawn from the unknown grid, so the particles have to be drawn again before
    // the new cells count.
    filter.Reset();
    ASSERT_EQ(filter.particles.size(), 50u);
    for (auto const& p : filter.particles) {
        EXPECT_EQ(grid->GetCellState(p.x, p.y), -1) << p.x << ", " << p.y;
        EXPECT_GE(p.heading, -Pi);
        EXPECT_LT(p.heading, Pi);
    }
    EXPECT_EQ(filter.workingParticles, filter.particles);

    // Known cells but none free: the draw gives up.
    for (auto& cell : grid->cells) {
        cell.state = 1;
    }
    Tarvik::Test::LogCapture log;
    // The search for a free cell must end even when there is none. It then returns a pose in an
    // occupied cell and logs one warning, which the capture created just before counts on its own.
    Pose const p = filter.CreateRandomPose();
    EXPECT_EQ(grid->GetCellState(p.x, p.y), 1);
    EXPECT_EQ(log.Count(Logging::LogLevel::WARN), 1);
}

TEST(LocalizationMonteCarloTest, ASecondInitResizesEverySet) {
    LocalizationMonteCarlo filter;
    filter.Init(nullptr, 10, 8, nullptr);
    // Going from ten to three particles and from eight to two beams shows that the sets shrink and
    // are not merely grown. The Update that follows would index past the end of any set left at a
    // different size.
    filter.Init(nullptr, 3, 2, nullptr);
    EXPECT_EQ(filter.workingParticles.size(), 3u);
    EXPECT_EQ(filter.weights.size(), 3u);
    EXPECT_EQ(filter.bestBeamWeights.size(), 2u);
    filter.Update({0.1f, 0.1f, 0.0f, 0.1}, {Vector3(1.0f, 0.0f, 0.0f)});
    EXPECT_EQ(filter.particles.size(), 3u);
    // Negative counts are treated as zero, and a step over the empty sets must still run through.
    filter.Init(nullptr, -4, -1, nullptr);
    EXPECT_TRUE(filter.workingParticles.empty());
    filter.Update({}, {});
}

TEST(LocalizationMonteCarloTest, ParticlesPlacedAtThePoseStayWhereTheScanFits) {
    // A 4 x 3 m room with a block in one corner; the scan is what a platform
    // at the true pose gives the filter: each range against the wall opposite
    // its bearing, as the filter weighs it.
    auto grid = std::make_shared<OccupancyGrid>();
    grid->Initialize(100, 100, 0.05, 0.0, 0.0, 10.0);
    for (int c = 10; c <= 90; ++c) {
        for (int r = 20; r <= 80; ++r) {
            // The walls lie 80 cells apart in columns and 60 in rows, which is 4 m by 3 m. The
            // block keeps the room from looking the same after half a turn.
            bool const wall = c == 10 || c == 90 || r == 20 || r == 80 || (c >= 70 && c <= 75 && r >= 60);
            grid->cells[static_cast<std::size_t>(c + 100 * r)].state = wall ? 1 : -1;
        }
    }
    Pose const truth(0.5f, -0.3f, 0.2f);
    std::vector<Vector3> scan;
    for (int k = 0; k < 8; ++k) {
        double const bearing = -Pi + k * Pi / 4 + 0.1;
        Pose ray = truth;
        // The extra Pi turns the ray to the wall opposite the bearing. For k = 0 the bearing is
        // -Pi + 0.1, so the ray heads 0.2 + 0.1 = 0.3 rad.
        ray.heading = static_cast<float>(truth.heading + bearing + Pi);
        double const range = grid->GetClosestWallDistance(ray);
        scan.emplace_back(static_cast<float>(range * std::cos(bearing)), static_cast<float>(range * std::sin(bearing)),
                          0.0f);
    }
    LocalizationMonteCarlo filter;
    filter.Init(grid, 300, 8, nullptr);
    filter.SetPosition(truth);
    // This first step only puts the particles on the true pose, because a pending position is
    // applied at its end. The scan starts to matter in the loop that follows.
    filter.Update({}, scan);
    for (int step = 0; step < 20; ++step) {
        filter.Update({}, scan);
    }
    int close = 0;
    for (auto const& p : filter.particles) {
        close += std::hypot(p.x - truth.x, p.y - truth.y) < 0.25 ? 1 : 0;
    }
    // Jitter alone would spread the set by about 0.058 * sqrt(20) = 0.26 m per axis and leave only
    // some 110 of the 300 within 0.25 m. Reaching 200 needs the weights to pull the particles back
    // at each step.
    EXPECT_GT(close, 200);
    EXPECT_LT(std::hypot(filter.bestPose.x - truth.x, filter.bestPose.y - truth.y), 0.15);
    EXPECT_GT(filter.bestWeight, 0.1);
}

} // namespace
} // namespace Tarvik::Navigation
