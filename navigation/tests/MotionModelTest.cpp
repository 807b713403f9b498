/*
 * Pins down how the motion model draws noise and moves a pose, and how a mapping particle uses
 * such a model to scatter its pose and to weigh a scan against its map. A new model starts the
 * same random sequence, so draws can be compared with fixed numbers, and a standard deviation of 0
 * makes the sampling exact. The particle tests hand over a map already set up by Init. MatchScan
 * then gathers segments without a match as new features, and UpdateMap takes them into the map.
 */
#include "navigation/MotionModel.h"
#include "navigation/FilterParticles.h"

#include "navigation/tests/Segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::ControlPosition;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Segment;
using Tarvik::Navigation::SLAM::Map;
using Tarvik::Navigation::SLAM::MappingParticle;
using Tarvik::Navigation::SLAM::MotionModel;

namespace {

constexpr double Pi = 3.14159265358979323846;

std::shared_ptr<MotionModel> Model(double sigma) { return std::make_shared<MotionModel>(nullptr, sigma); }


} // namespace

TEST(MotionModelTest, ReferenceDrawsOfANewModel) {
    // Each line uses its own new model, because a second draw from the same one would be further
    // along the sequence.
    EXPECT_DOUBLE_EQ(Model(1)->SampleRandomDouble(), 0.1354770042967805);
    EXPECT_NEAR(Model(1)->GetRandomGauss(0.0, 1.0), 0.4644308754753584, 1e-15);
    // Two models one after the other draw the same.
    auto a = Model(1);
    auto b = Model(1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a->GetRandomGauss(0, 1), b->GetRandomGauss(0, 1));
    }
}

// The displacement is given in the odometry's frame and turned by the particle heading minus the
// odometry heading. With headings 0 and pi/2, (1, 0) turns by -pi/2 into (0, -1). The rotation is
// added to the heading: 0.2 + 0.1 = 0.3.
TEST(MotionModelTest, SamplingCases) {
    struct Case {
        char const* name;
        ControlPosition control;
        Pose start;
        double sigma;
        Pose expected;
        double tolerance;
    } const cases[] = {
        {"straight on, exact", {{1, 0, 0}, 0.0, Pose(0, 0, 0)}, Pose(1, 2, 0), 0.0, Pose(2, 2, 0), 1e-6},
        {"odometry turned by a right angle", {{1, 0, 0}, 0.0, Pose(0, 0, static_cast<float>(Pi / 2))}, Pose(0, 0, 0),
         0.0, Pose(0, -1, 0), 1e-6},
        {"turning particle", {{0, 0, 0}, 0.1, Pose(0, 0, 0)}, Pose(0, 0, 0.2f), 0.0, Pose(0, 0, 0.3f), 1e-6},
        {"pure rotation with noise", {{0, 0, 0}, 0.1, Pose(0, 0, 0)}, Pose(0, 0, 0), 1.0, Pose(0, 0, 0.1f), 0.03},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = Model(c.sigma);
        Pose p = c.start;
        model->SampleMotionModel(c.control, p);
        EXPECT_NEAR(p.x, c.expected.x, c.tolerance);
        EXPECT_NEAR(p.y, c.expected.y, c.tolerance);
        EXPECT_NEAR(p.heading, c.expected.heading, c.tolerance);
    }
    // With noise, a pure rotation still moves x and y a little.
    auto model = Model(1.0);
    Pose p;
    model->SampleMotionModel({{0, 0, 0}, 0.1, Pose()}, p);
    EXPECT_NE(p.x, 0.0f);
    EXPECT_NE(p.y, 0.0f);
}

TEST(MotionModelTest, NoMotionDrawsNothing) {
    auto model = Model(1.0);
    Pose p(1, 2, 3);
    model->SampleMotionModel(ControlPosition(), p);
    EXPECT_EQ(p, Pose(1, 2, 3));
    // This is still the first number of the sequence, so the call above consumed none.
    EXPECT_DOUBLE_EQ(model->SampleRandomDouble(), 0.1354770042967805);
}

TEST(MotionModelTest, AccuracyAndBiases) {
    MotionModel model(nullptr, 0.1, 1.0, 2.0, 3.0);
    // Replaces the 0.1 from the constructor: accuracy 1.0 becomes a standard deviation of 0.25,
    // and GetAccuracy converts it back. The biases stay as constructed.
    model.SetAccuracy(1.0f);
    EXPECT_DOUBLE_EQ(model.standardDeviation, 0.25);
    EXPECT_FLOAT_EQ(model.GetAccuracy(), 1.0f);
    double x = 0, y = 0, t = 0;
    model.GetBiases(x, y, t);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(t, 3.0);
}

TEST(MappingParticleTest, DisturbAndRandomPoses) {
    Map map;
    // The size of 10 bounds the random poses below to half of it on each side, -5 to 5.
    map.Init(10.0f, 0, 0, 0, 0, 0, 0, 0);
    MappingParticle p(Model(1.0), map);
    p.pose = Pose(1, 1, 0.5f);
    p.weight = 2.0f;
    // With false the heading stays exactly as it was; the weight of 2 is reset to 0.
    p.DisturbPose(false);
    EXPECT_EQ(p.pose.heading, 0.5f);
    EXPECT_LE(std::fabs(p.pose.x - 1.0f), 0.1f);
    EXPECT_EQ(p.weight, 0.0f);
    p.DisturbPose(true);
    EXPECT_LE(std::fabs(p.pose.heading - 0.5f), 0.1f);
    // With the weight reset, far below the reference of 1000, the draws may spread over the whole
    // map.
    for (int i = 0; i < 50; ++i) {
        p.SampleRandomPose(1000.0f);
        EXPECT_GE(p.pose.heading, -Pi);
        EXPECT_LT(p.pose.heading, Pi);
        EXPECT_GE(p.pose.x, -5.0f);
        EXPECT_LE(p.pose.x, 5.0f);
        EXPECT_GE(p.pose.y, -5.0f);
        EXPECT_LE(p.pose.y, 5.0f);
    }
    // A weight close to the reference keeps the pose near, and the weight stays.
    p.pose = Pose(2, -1, 0.3f);
    p.weight = 999.0f;
    p.SampleRandomPose(1000.0f);
    EXPECT_LE(std::fabs(p.pose.x - 2.0f), 0.051f);
    EXPECT_LE(std::fabs(p.pose.heading - 0.3f), 0.0176f);
    EXPECT_EQ(p.weight, 999.0f);
}

TEST(MappingParticleTest, AnEmptyMapTakesTheScanAsNewSegments) {
    Map map;
    map.Init(10.0f, 0.05f, 0.07f, 0.17f, 0.14f, 0.35f, 0.5f, 0.5f);
    MappingParticle p(Model(0.0), map);
    p.pose = Pose(1, 0, 0);
    std::vector<LineSegment> const scan{Segment({1, -1, 0}, {1, 1, 0}), Segment({1, 1, 0}, {1.05f, 1, 0})};
    EXPECT_EQ(p.MatchScan(scan), 0.0f);
    // Both pieces are held as new features at this point; the short one goes only in UpdateMap.
    EXPECT_EQ(p.map.newFeatures.size(), 2u);
    p.UpdateMap(1);
    ASSERT_EQ(p.map.features.size(), 1u); // the 0.05 m piece is dropped
    // Particle x 1 plus scan x 1 gives map x 2.
    EXPECT_NEAR(p.map.features[0].startPoint.x, 2.0f, 1e-6);
}

TEST(MappingParticleTest, WeightIsTheMatchedShareTimesTheSum) {
    Map map;
    map.Init(10.0f, 0.05f, 0.07f, 0.17f, 0.14f, 0.35f, 0.5f, 0.5f);
    map.features = {Segment({-5, -3, 0}, {5, -3, 0}), Segment({5, -3, 0}, {5, 3, 0})};
    map.features[0].observationCount = 1; // the horizontal wall is the reference
    map.ClearNewFeatures();
    // Has to follow the count set above, since the reference line is picked by observation count.
    map.FindMostObservedLine();
    MappingParticle p(Model(0.0), map);
    std::vector<LineSegment> const scan{Segment({-1, -3.02f, 0}, {1, -3.02f, 0}), Segment({5.01f, -1, 0}, {5.01f, 1, 0}),
                                        Segment({-2, 2, 0}, {-1, 2.5f, 0}), Segment({0, 1, 0}, {0.5f, 1, 0})};
    // The same matches, summed by hand on a copy of the map.
    Map copy = map;
    float const s1 = copy.MatchFeature(scan[0], Pose(), false);
    float const s2 = copy.MatchFeature(scan[1], Pose(), false);
    ASSERT_GT(s1, 0.0f);
    ASSERT_GT(s2, 0.0f);
    // Two of the four segments lie on a wall, so the sum is scaled by 2/4 = 0.5. The last two are
    // metres away from both walls.
    EXPECT_FLOAT_EQ(p.MatchScan(scan), 0.5f * (s1 + s2));
    EXPECT_EQ(p.weight, p.MatchScan(scan));
    // An empty scan has no share to compute and gives 0.
    EXPECT_EQ(p.MatchScan({}), 0.0f);
}
