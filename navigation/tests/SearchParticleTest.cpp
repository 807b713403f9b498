/*
 * Checks how particles weigh scans against a map of line segments, draw and disturb their poses,
 * and are resampled. A SearchParticle holds its map through a shared pointer and matches without
 * recording, while a Particle owns its map and can add unmatched segments to it. The helpers build
 * a map with a single 4 m wall and a scan of four segments, so the expected weights can be worked
 * out by hand. The last test lets several threads match against one shared map at the same time.
 */
#include "navigation/ImportanceResampler.h"
#include "navigation/Map.h"
#include "navigation/MotionModel.h"
#include "navigation/Particle.h"
#include "navigation/FilterParticles.h"

#include "navigation/tests/Segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::ImportanceResampler;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Segment;
using Tarvik::Navigation::SLAM::Map;
using Tarvik::Navigation::SLAM::MappingParticle;
using Tarvik::Navigation::SLAM::MotionModel;
using Tarvik::Navigation::SLAM::Particle;
using Tarvik::Navigation::SLAM::SearchParticle;

namespace {

constexpr double Pi = 3.14159265358979323846;


// One wall along the x axis from 0 to 4 m.
Map WallMap() {
    Map map;
    // The first argument is the side of the map box: 10 m gives random poses from -5 to 5 on both
    // axes. The two angles are converted from degrees to radians.
    map.Init(10.0f, 0.05f, 0.07f, static_cast<float>(10 * Pi / 180), 0.14f, static_cast<float>(20 * Pi / 180), 0.5f,
             0.5f);
    map.features = {Segment({0, 0, 0}, {4, 0, 0})};
    map.ClearNewFeatures();
    map.FindMostObservedLine();
    return map;
}

// Four segments seen from the origin: two on the wall (0.5 m and 1 m, each
// matching with its length) and two across it that match nothing.
std::vector<LineSegment> FourFeatures() {
    return {Segment({0.5f, 0, 0}, {1, 0, 0}), Segment({0, 1, 0}, {0, 2, 0}), Segment({2, 0, 0}, {3, 0, 0}),
            Segment({3, 1, 0}, {3, 2, 0})};
}

// Every call makes a new model, so each particle starts at the beginning of the same random
// sequence. With one model in common, the draws of one particle would shift those of the next.
std::shared_ptr<MotionModel> Model() { return std::make_shared<MotionModel>(nullptr, 2.0); }

} // namespace

TEST(SearchParticleTest, WeightsOfTheParticleKinds) {
    std::vector<LineSegment> const four = FourFeatures();
    std::vector<LineSegment> const none;
    std::shared_ptr<Map> const shared = std::make_shared<Map>(WallMap());
    SearchParticle search(Model(), shared);
    MappingParticle mapping(Model(), WallMap());
    Particle standalone(Model(), Pose(), WallMap());
    struct Case {
        char const* what;
        float weight;
        float expected;
    };
    search.MatchScan(four);
    // The weight is copied out after each match because the next match on the same particle
    // overwrites it.
    float const searchFour = search.weight;
    mapping.MatchScan(four);
    float const mappingFour = mapping.weight;
    standalone.MatchScan(four, true);
    float const standaloneSearch = standalone.weight;
    standalone.MatchScan(four, false);
    float const standaloneMapping = standalone.weight;
    // After a weight of 1.5 an empty scan must bring it down to 0, not leave the old value
    // standing.
    search.MatchScan(none);
    float const searchNone = search.weight;
    // The matching lengths are 0.5 and 1, so their sum is 1.5. Two of the four segments match, a
    // share of 0.5, and 0.5 * 1.5 = 0.75.
    Case const cases[] = {
        {"search: the sum of the matches", searchFour, 1.5f},
        {"mapping: matched share times the sum", mappingFour, 0.75f},
        {"standalone, search only", standaloneSearch, 0.75f},
        {"standalone, recording", standaloneMapping, 0.75f},
        {"search, empty scan", searchNone, 0.0f},
    };
    for (Case const& c : cases) {
        EXPECT_NEAR(c.weight, c.expected, 1e-5) << c.what;
    }
}

TEST(SearchParticleTest, MatchingOnlyMarksTheSharedMapAndTheMapOperationsLeaveItAlone) {
    std::shared_ptr<Map> const shared = std::make_shared<Map>(WallMap());
    SearchParticle a(Model(), shared);
    SearchParticle b = a; // copies share the map
    EXPECT_EQ(b.searchMap, shared);
    a.MatchScan(FourFeatures());
    EXPECT_TRUE(shared->features[0].observed);
    EXPECT_EQ(shared->features[0].observationCount, 0);
    // Two of the four segments match nothing. A recording match puts such segments into
    // newFeatures, as the standalone particle does further down; a search match drops them.
    EXPECT_TRUE(shared->newFeatures.empty());
    ASSERT_EQ(shared->observations.size(), 1u);
    EXPECT_TRUE(shared->observations[0].empty());

    std::vector<std::vector<Vector3>> lines;
    // The shared map has a wall, yet a search particle hands out no lines.
    b.GetMap(lines);
    EXPECT_TRUE(lines.empty());
    // This map has two segments, so if SetMap wrote it into the shared one, the size check below
    // would see 2 instead of 1.
    Map other;
    other.features = {Segment({0, 5, 0}, {1, 5, 0}), Segment({0, 6, 0}, {1, 6, 0})};
    b.SetMap(other);
    b.Reset();
    ASSERT_EQ(shared->features.size(), 1u);
    EXPECT_EQ(shared->features[0].endPoint, Vector3(4, 0, 0));
}

// The draws of a fresh model are the standard uniform draws of the default seed.
TEST(SearchParticleTest, RandomPoseDrawsHeadingThenXThenYInTheMapBox) {
    std::shared_ptr<Map> const shared = std::make_shared<Map>(WallMap()); // box ±5 m
    // A default constructed engine repeats the model's sequence, so the poses can be compared
    // exactly instead of within a tolerance.
    std::mt19937 reference;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    SearchParticle p(Model(), shared);
    for (int i = 0; i < 50; ++i) {
        // Weight 0 asks for a draw over the whole box; a weight left standing would keep the pose
        // near its last place.
        p.weight = 0.0f;
        p.SampleRandomPose(1000.0f);
        // Three separate statements fix the order of the draws, which the arguments of a single
        // call would not. A draw of 0.75 gives a heading of pi / 2, or 2.5 for x or y.
        float const heading = static_cast<float>(2.0 * Pi * u(reference) - Pi);
        float const x = static_cast<float>(-5.0 + 10.0 * u(reference));
        float const y = static_cast<float>(-5.0 + 10.0 * u(reference));
        ASSERT_EQ(p.pose.heading, heading) << i;
        ASSERT_EQ(p.pose.x, x) << i;
        ASSERT_EQ(p.pose.y, y) << i;
        ASSERT_GE(p.pose.heading, -Pi);
        ASSERT_LT(p.pose.heading, Pi);
    }
    // With a weight the pose stays near; the search particle's weight goes back to 0.
    p.pose = Pose(1.0f, 1.0f, 0.5f);
    p.weight = 999.0f;
    p.SampleRandomPose(1000.0f);
    // With the weight back at 0, another call without a match in between would draw from the whole
    // box again.
    EXPECT_EQ(p.weight, 0.0f);
    EXPECT_LE(std::fabs(p.pose.x - 1.0f), 0.0505f);
    EXPECT_LE(std::fabs(p.pose.y - 1.0f), 0.0505f);
    EXPECT_LE(std::fabs(p.pose.heading - 0.5f), 0.0176f);

    // The standalone particle draws the same way and keeps its weight.
    Particle s(Model(), Pose(), WallMap());
    // s and t have a new model each, so both use the first three draws of the same sequence and
    // must end at the same pose.
    s.SampleRandomPose(1000.0f);
    SearchParticle t(Model(), shared);
    t.SampleRandomPose(1000.0f);
    EXPECT_EQ(s.pose, t.pose);
    s.weight = 2.0f;
    s.SampleRandomPose(1000.0f);
    EXPECT_EQ(s.weight, 2.0f);
}

TEST(SearchParticleTest, DisturbancesOfTheParticleKinds) {
    std::shared_ptr<Map> const shared = std::make_shared<Map>(WallMap());
    Pose const start(1.0f, -2.0f, 0.3f);
    SearchParticle search(Model(), shared);
    Particle standalone(Model(), start, WallMap());
    double maxHeading = 0.0;
    for (int i = 0; i < 200; ++i) {
        // Even rounds move the position alone and must leave the heading exactly as it was; odd
        // rounds, 100 of the 200, turn the heading as well.
        bool const alsoHeading = i % 2 == 1;
        // Pose and weight are set anew in every round. Otherwise the offsets could add up past the
        // limits, and a weight already at 0 would hide whether the call clears it.
        search.pose = start;
        search.weight = 3.0f;
        search.DisturbPose(alsoHeading);
        ASSERT_EQ(search.weight, 0.0f);
        // The 1e-6 allows for float rounding when an offset is added to the start value and taken
        // off again.
        ASSERT_LE(std::fabs(search.pose.x - start.x), 0.1f + 1e-6f);
        ASSERT_LE(std::fabs(search.pose.y - start.y), 0.1f + 1e-6f);
        if (alsoHeading) {
            ASSERT_LE(std::fabs(search.pose.heading - start.heading), 0.1f + 1e-6f);
        } else {
            ASSERT_EQ(search.pose.heading, start.heading);
        }

        standalone.pose = start;
        standalone.weight = 3.0f;
        standalone.DisturbPose(alsoHeading);
        ASSERT_EQ(standalone.weight, 3.0f);
        ASSERT_LE(std::fabs(standalone.pose.x - start.x), 0.15f + 1e-6f);
        ASSERT_LE(std::fabs(standalone.pose.y - start.y), 0.15f + 1e-6f);
        if (alsoHeading) {
            // The plain difference stays within pi because the heading is not wrapped: 0.3 + 3.0 =
            // 3.3, wrapped to -2.98, would differ from the start by 3.28.
            double const d = std::fabs(standalone.pose.heading - start.heading);
            ASSERT_LE(d, Pi + 1e-6);
            maxHeading = std::max(maxHeading, d);
        } else {
            ASSERT_EQ(standalone.pose.heading, start.heading);
        }
    }
    // A half turn either way: over a hundred draws some go beyond 0.1 rad.
    EXPECT_GT(maxHeading, 1.0);
}

TEST(SearchParticleTest, StandaloneParticleFromAMapFileName) {
    // A map that cannot be read leaves no segments; the pose is drawn in the empty box.
    Particle p(Model(), std::string("../outside.xml"));
    EXPECT_TRUE(p.map.features.empty());
    EXPECT_EQ(p.weight, 0.0f);
    // Matching records the features as new ones, which ResetImportance empties.
    Particle q(Model(), Pose(), Map());
    // The map has no segments, so nothing can match and all four features become new ones.
    q.map.Init(0, 0, 0, 0, 0, 0, 0, 0);
    q.MatchScan(FourFeatures(), false);
    EXPECT_EQ(q.map.newFeatures.size(), 4u);
    // A weight other than 0 shows that ResetImportance empties the new features without touching
    // the weight.
    q.weight = 1.0f;
    q.ResetImportance();
    EXPECT_TRUE(q.map.newFeatures.empty());
    EXPECT_EQ(q.weight, 1.0f);
    // Unlike a search particle, this one does take over the map it is given.
    q.SetMap(WallMap());
    EXPECT_EQ(q.map.features.size(), 1u);
}

TEST(SearchParticleTest, ResamplingSearchParticles) {
    std::shared_ptr<Map> const shared = std::make_shared<Map>(WallMap());
    // pose.x holds the index, so after resampling it tells which particle an entry was copied
    // from.
    auto particles = [&shared](int n) {
        std::vector<SearchParticle> list;
        for (int i = 0; i < n; ++i) {
            list.emplace_back(Model(), shared);
            list.back().pose = Pose(static_cast<float>(i), 0.0f, 0.0f);
        }
        return list;
    };
    auto xs = [](std::vector<SearchParticle> const& list) {
        std::vector<float> out;
        for (SearchParticle const& p : list) {
            out.push_back(p.pose.x);
        }
        return out;
    };
    // With the whole weight on particle 1, every place goes to a copy of it. If the weights sum to
    // 0 the list stays as it was; with no weights at all it ends up empty, although three
    // particles went in.
    struct Case {
        std::vector<float> weights;
        int particles;
        std::vector<float> expected;
    } const cases[] = {
        {{0, 1, 0}, 3, {1, 1, 1}},
        {{0, 0, 0}, 3, {0, 1, 2}},
        {{}, 3, {}},
    };
    for (Case const& c : cases) {
        ImportanceResampler r;
        r.Reset();
        for (float w : c.weights) {
            // Weights belong to particles by position, so they are added in the order of the list
            // passed to Resample.
            r.AddWeight(w);
        }
        std::vector<SearchParticle> list = particles(c.particles);
        r.Resample(list);
        EXPECT_EQ(xs(list), c.expected);
        for (SearchParticle const& p : list) {
            // The copies must still point to the one map, not to duplicates of it.
            EXPECT_EQ(p.searchMap, shared);
        }
    }
}

// A weight whose particle is missing is an error, not a read past the end.
TEST(SearchParticleTest, ResamplingWithMoreWeightsThanParticlesThrowsAndKeepsTheList) {
    ImportanceResampler r;
    r.Reset();
    // All the weight lies on index 1, which a list of one particle lacks, so a pick cannot settle
    // on particle 0 and miss the error.
    r.AddWeight(0.0f);
    r.AddWeight(1.0f);
    std::vector<SearchParticle> list(1);
    list[0].pose = Pose(7.0f, 0.0f, 0.0f);
    EXPECT_THROW(r.Resample(list), std::out_of_range);
    // The list must come through the exception unchanged, so that a caller can go on with the
    // particles it had.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pose.x, 7.0f);
}

// The search particles of the global localisation share one map; weighing
// them on several threads at once reads that map only, and every thread gets
// the weights one thread alone would get. Also for a map whose segments came
// without their match lists, which a recording match would add.
TEST(SearchMapConcurrency, ParticlesOnSeveralThreadsMatchAgainstTheOneSharedMap) {
    struct Case {
        char const* what;
        bool withLists;
    } const cases[] = {{"loaded map", true}, {"segments without match lists", false}};
    std::vector<LineSegment> const features = FourFeatures();
    Pose const poses[] = {Pose(), Pose(0.0f, 0.5f, 0.1f), Pose(0.2f, -0.5f, 0.0f), Pose(-0.3f, 1.0f, 0.05f)};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const shared = std::make_shared<Map>(WallMap());
        if (!c.withLists) {
            shared->observations.clear();
        }
        std::size_t const lists = shared->observations.size();
        std::vector<float> expected;
        for (Pose const& pose : poses) {
            // The expected weights come from a copy of the map, so these single-threaded runs
            // leave no trace in the shared one.
            SearchParticle alone(Model(), std::make_shared<Map>(*shared));
            alone.pose = pose;
            expected.push_back(alone.MatchScan(features));
        }
        // If nothing matched, all weights would be 0 and the comparison below would prove little.
        ASSERT_GT(expected[0], 0.0f);

        constexpr int Threads = 4;
        constexpr int Rounds = 200;
        // Sized before the first thread starts, since growing the outer vector would move the
        // inner ones while threads append to them. Each thread writes to its own entry.
        std::vector<std::vector<float>> seen(Threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < Threads; ++t) {
            // t is captured by value because the loop changes it while the thread may still be
            // starting. What is captured by reference outlives the threads, which are joined
            // below.
            workers.emplace_back([&, t] {
                std::vector<SearchParticle> particles;
                for (Pose const& pose : poses) {
                    // Particles and their motion models belong to one thread; the map and the
                    // features are what the threads have in common.
                    particles.emplace_back(Model(), shared);
                    particles.back().pose = pose;
                }
                for (int round = 0; round < Rounds; ++round) {
                    // Round 6 uses pose 6 % 4 = 2, and the check below picks its expected weight
                    // with the same remainder. Each thread matches every pose 50 times.
                    SearchParticle& p = particles[static_cast<std::size_t>(round) % particles.size()];
                    seen[static_cast<std::size_t>(t)].push_back(p.MatchScan(features));
                }
            });
        }
        for (std::thread& worker : workers) {
            // Joining comes before seen is read, so all results are complete and the assertions
            // run on the test's own thread.
            worker.join();
        }
        for (int t = 0; t < Threads; ++t) {
            ASSERT_EQ(seen[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(Rounds));
            for (int round = 0; round < Rounds; ++round) {
                ASSERT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)],
                          expected[static_cast<std::size_t>(round) % expected.size()])
                    << "thread " << t << ", round " << round;
            }
        }
        // The search marks the wall and records nothing.
        EXPECT_TRUE(shared->features[0].observed);
        EXPECT_EQ(shared->features[0].observationCount, 0);
        EXPECT_TRUE(shared->newFeatures.empty());
        // In the second case the count must still be 0: a search match does not add the lists that
        // were cleared.
        EXPECT_EQ(shared->observations.size(), lists);
    }
}
