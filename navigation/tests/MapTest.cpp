/*
 * Checks how Map matches observed segments, merges and prunes its own, picks a reference and
 * answers queries, using small hand-made walls whose results can be worked out on paper. MapWith
 * puts the walls straight into features and then has the reference chosen, so a test starts from a
 * known list order. MatchFeature is driven in two modes by its last argument: false records the
 * observation, true is a search that leaves counts and observations alone. The entries of
 * observations go with those of features by index, so the tests look at both after a match or a
 * removal.
 */
#include "navigation/Map.h"

#include "navigation/tests/Segments.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Segment;
using Tarvik::Navigation::SLAM::Map;

namespace {

constexpr float Pi = 3.14159265358979323846f;

// A segment fitted to its two end points.

// A map with the usual matching parameters and these segments; the reference
// is chosen as after a load.
Map MapWith(std::vector<LineSegment> segments, float localMapSize = 10.0f) {
    Map map;
    map.Init(localMapSize, 0.3f, 0.1f, 0.2f, 0.1f, 0.1f, 0.2f, 0.8f);
    // The list is filled directly, so the reference index is only right once FindMostObservedLine
    // has run on it. With equal counts that picks the last segment, so a test that needs another
    // reference raises that segment's count before calling this.
    map.features = std::move(segments);
    map.ClearNewFeatures();
    map.FindMostObservedLine();
    return map;
}

// The sensor stands at x = 2 with heading 0, 1 m from the wall y = 1 used below. Observed segments
// are given in map coordinates, not relative to this pose.
Pose const At20(2.0f, 0.0f, 0.0f);

} // namespace

TEST(MapTest, AnEmptyMapRecordsEveryObservationAsNew) {
    Map map;
    LineSegment const seen = Segment({1, 1, 0}, {3, 1, 0});
    EXPECT_EQ(map.MatchFeature(seen, At20, true), 0.0f);
    EXPECT_TRUE(map.newFeatures.empty());
    EXPECT_EQ(map.MatchFeature(seen, At20, false), 0.0f);
    ASSERT_EQ(map.newFeatures.size(), 1u);
    EXPECT_EQ(map.newFeatures[0].startPoint, seen.startPoint);
}

TEST(MapTest, WithoutAReferenceAnExactMatchStillCountsAsNew) {
    Map map = MapWith({Segment({0, 1, 0}, {4, 1, 0})});
    map.referenceIndex = -1; // as after a reset of the reference
    EXPECT_EQ(map.MatchFeature(Segment({0, 1, 0}, {4, 1, 0}), At20, false), 0.0f);
    EXPECT_EQ(map.newFeatures.size(), 1u);
    EXPECT_EQ(map.features[0].observationCount, 0);
}

TEST(MapTest, AMatchContributesOverlapTimesExpOfMinusTheDistance) {
    Map map = MapWith({Segment({0, 1, 0}, {4, 1, 0})});
    // Overlap 4 + 2 - 4 = 2; distance sqrt(0.2 * 0.1²).
    float const expected = 2.0f * std::exp(-std::sqrt(0.2f * 0.01f));
    // The segments are parallel, so only the 0.1 m offset counts: 2 * e^-0.0447 is about 1.913.
    EXPECT_NEAR(map.MatchFeature(Segment({1, 1.1f, 0}, {3, 1.1f, 0}), At20, false), expected, 1e-5);
    EXPECT_EQ(map.features[0].observationCount, 1);
    EXPECT_TRUE(map.features[0].observed);
    ASSERT_EQ(map.observations[0].size(), 1u);
    EXPECT_TRUE(map.newFeatures.empty());

    // A search only marks the segment.
    Map searched = MapWith({Segment({0, 1, 0}, {4, 1, 0})});
    EXPECT_NEAR(searched.MatchFeature(Segment({1, 1.1f, 0}, {3, 1.1f, 0}), At20, true), expected, 1e-5);
    EXPECT_EQ(searched.features[0].observationCount, 0);
    EXPECT_TRUE(searched.observations[0].empty());
    EXPECT_TRUE(searched.features[0].observed);
}

TEST(MapTest, AWallOffTheReferenceSystemIsCountedButContributesNothing) {
    LineSegment reference = Segment({0, 1, 0}, {4, 1, 0});
    // Without the higher count the second wall would become the reference, because the later one
    // wins among equals.
    reference.observationCount = 5;
    float const c = std::cos(0.5f);
    float const s = std::sin(0.5f);
    Map map = MapWith({reference, Segment({0, -1, 0}, {3 * c, -1 + 3 * s, 0})});
    ASSERT_EQ(map.referenceIndex, 0);
    // The observation lies exactly on the second wall, so the 0 comes only from that wall standing
    // 0.5 rad off the reference, neither parallel nor square to it.
    EXPECT_EQ(map.MatchFeature(Segment({0.5f * c, -1 + 0.5f * s, 0}, {2 * c, -1 + 2 * s, 0}), At20, false), 0.0f);
    EXPECT_EQ(map.features[1].observationCount, 1);
    EXPECT_EQ(map.observations[1].size(), 1u);
    EXPECT_FALSE(map.features[1].observed);
}

TEST(MapTest, CandidateSelectionCases) {
    struct Case {
        char const* name;
        LineSegment seen;
        bool search;
        float localMapSize;
        bool matches;
    } const cases[] = {
        {"on the wall", Segment({1, 1, 0}, {3, 1, 0}), false, 10.0f, true},
        {"wall line beyond the local map", Segment({1, 1, 0}, {3, 1, 0}), false, 0.5f, false},
        {"gap along the wall", Segment({5, 1, 0}, {6, 1, 0}), false, 10.0f, false},
        {"turned by more than the angle limit", Segment({1, 1, 0}, {3, 1.5f, 0}), false, 10.0f, false},
        {"opposite direction, mapping", Segment({3, 1, 0}, {1, 1, 0}), false, 10.0f, false},
        {"opposite direction, search", Segment({3, 1, 0}, {1, 1, 0}), true, 10.0f, true},
        {"turned by 90 degrees, search", Segment({2, 0, 0}, {2, 2, 0}), true, 10.0f, false},
        {"far off the line, mapping", Segment({1, 2.5f, 0}, {3, 2.5f, 0}), false, 10.0f, false},
    };
    // The gap case has a negative overlap, 4 + 1 - 6 = -1. The turned case is atan(0.5 / 2), about
    // 0.245 rad, off the wall. Start and end give a segment its direction, so swapping them is a
    // half turn, which a search accepts and mapping refuses.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Map map = MapWith({Segment({0, 1, 0}, {4, 1, 0})}, c.localMapSize);
        float const result = map.MatchFeature(c.seen, At20, c.search);
        EXPECT_EQ(result > 0.0f, c.matches) << result;
        // The only wall is also the reference, so here a match and a contribution above 0 go
        // together.
        EXPECT_EQ(map.features[0].observed, c.matches);
    }
}

TEST(MapTest, OfTwoEquallyGoodSegmentsTheLowerIndexWins) {
    Map map = MapWith({Segment({0, 1, 0}, {4, 1, 0}), Segment({0, 1, 0}, {4, 1, 0})});
    EXPECT_GT(map.MatchFeature(Segment({1, 1, 0}, {3, 1, 0}), At20, false), 0.0f);
    // MapWith made index 1 the reference, yet the tie goes to index 0: an equally good later
    // candidate does not replace an earlier one.
    EXPECT_EQ(map.features[0].observationCount, 1);
    EXPECT_EQ(map.features[1].observationCount, 0);
}

TEST(MapTest, PiecesOfOneWallMergeIntoOneWhenTheAbsorberMovesDown) {
    // A takes in C; then B takes in the grown A, which lies before it in the
    // list, so B moves down a place; the grown B then takes in E, the last one.
    Map map = MapWith({Segment({0, 0, 0}, {1, 0, 0}), Segment({1.5f, 0, 0}, {2.5f, 0, 0}),
                       Segment({0.8f, 0, 0}, {1.7f, 0, 0}), Segment({2.3f, 0, 0}, {3.3f, 0, 0})});
    // Each join overlaps by 0.2 m: A and C give 1 + 0.9 - 1.7, then 0 to 1.7 meets B, then 0 to
    // 2.5 meets E.
    map.MatchSegmentsInternal(Pose());
    ASSERT_EQ(map.features.size(), 1u);
    // Two fitted points from each of the four pieces.
    EXPECT_EQ(map.features[0].N, 8u);
    EXPECT_NEAR(std::min(map.features[0].startPoint.x, map.features[0].endPoint.x), 0.0f, 1e-5);
    EXPECT_NEAR(std::max(map.features[0].startPoint.x, map.features[0].endPoint.x), 3.3f, 1e-5);
}

TEST(MapTest, SegmentsOfDifferentWallsStaySeparate) {
    Map map = MapWith({Segment({0, 0, 0}, {2, 0, 0}), Segment({0, 0.5f, 0}, {2, 0.5f, 0}),
                       Segment({3, 0, 0}, {3, 2, 0}), Segment({2.5f, 0, 0}, {4, 0, 0})});
    // The second wall is parallel but 0.5 m off, the third is perpendicular, and the fourth lies
    // on the first one's line with a 0.5 m gap.
    map.MatchSegmentsInternal(Pose());
    EXPECT_EQ(map.features.size(), 4u);
}

TEST(MapTest, ShortSegmentsAreRemoved) {
    Map map = MapWith({Segment({0, 0, 0}, {0.1f, 0, 0}), Segment({0, 1, 0}, {0.2f, 1, 0}),
                       Segment({0, 2, 0}, {0.29f, 2, 0}), Segment({0, 3, 0}, {0.3f, 3, 0})});
    // The three short ones stand next to each other, so a removal that skipped the following
    // element would leave one behind. The 0.3 m segment shows that a length equal to the limit
    // stays.
    map.RemoveShortFeatures();
    ASSERT_EQ(map.features.size(), 1u);
    EXPECT_FLOAT_EQ(map.features[0].startPoint.y, 3.0f);
}

TEST(MapTest, TheMostObservedSegmentIsTheReferenceTheLaterAmongEquals) {
    Map map = MapWith({Segment({0, 0, 0}, {1, 0, 0}), Segment({0, 1, 0}, {1, 1, 0}), Segment({0, 2, 0}, {1, 2, 0})});
    EXPECT_EQ(map.referenceIndex, 2);
    map.features[0].observationCount = 3;
    map.features[1].observationCount = 3;
    map.FindMostObservedLine();
    EXPECT_EQ(map.referenceIndex, 1);
    map.features.clear();
    map.FindMostObservedLine();
    EXPECT_EQ(map.referenceIndex, -1);
}

TEST(MapTest, MarkerQueriesAppendOrReplace) {
    Map map;
    map.markers = {Pose(1, 2, 0.5f), Pose(3, 4, -0.5f)};
    std::vector<Pose> out;
    map.GetMarkerPoses(out);
    map.GetMarkerPoses(out);
    EXPECT_EQ(out.size(), 4u);
    map.GetLoopClosurePoints(out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], Pose(3, 4, -0.5f));
}

TEST(MapTest, ClosestDistanceIsToTheInfiniteLine) {
    EXPECT_EQ(Map().FindClosestDistance({0, 0, 0}), FLT_MAX);
    Map map = MapWith({Segment({0, 1, 0}, {4, 1, 0}), Segment({5, -3, 0}, {5, 3, 0})});
    EXPECT_FLOAT_EQ(map.FindClosestDistance({10, 1, 0}), 0.0f); // beyond the end, on the line
    EXPECT_FLOAT_EQ(map.FindClosestDistance({2, 0.25f, 0}), 0.75f);
    // The point is 7 m below the end of the wall x = 5, but its line passes 0.5 m away.
    EXPECT_FLOAT_EQ(map.FindClosestDistance({4.5f, -10, 0}), 0.5f);
}

TEST(MapTest, RectangleFreeCases) {
    struct Case {
        char const* name;
        LineSegment s;
        bool free;
    } const cases[] = {
        {"wholly inside", Segment({0.2f, 0.2f, 0}, {0.8f, 0.8f, 0}), false},
        {"wholly outside", Segment({2, 2, 0}, {3, 3, 0}), true},
        {"crossing two edges", Segment({-1, 0.5f, 0}, {2, 0.5f, 0}), false},
        {"one end inside", Segment({0.5f, 0.5f, 0}, {0.5f, 3, 0}), false},
    };
    // A segment wholly inside crosses no edge, and one crossing two edges has no end inside, so
    // neither an end point test nor an edge test is enough alone.
    for (Case const& c : cases) {
        EXPECT_EQ(MapWith({c.s}).IsRectangleFree({0, 0, 0}, {1, 1, 0}), c.free) << c.name;
    }
    EXPECT_TRUE(Map().IsRectangleFree({0, 0, 0}, {1, 1, 0}));
}

TEST(MapTest, AlignSnapsNearlyParallelNeighboursOntoTheReference) {
    LineSegment reference = Segment({0, 0, 0}, {4, 0, 0});
    reference.observationCount = 4;
    Map map = MapWith({reference, Segment({0, 0.1f, 0}, {3, 0.25f, 0}), Segment({0, 5, 0}, {1, 6, 0})});
    map.AlignMap();
    Vector3 const v = map.features[1].GetVector();
    // The slope was 0.15 / 3 = 0.05 before; the ratio is the same whichever way the segment
    // points.
    EXPECT_NEAR(v.y / v.x, 0.0f, 1e-4);
    // The far diagonal wall is not part of the reference's wall system.
    EXPECT_FLOAT_EQ(map.features[2].endPoint.y, 6.0f);
}

TEST(MapTest, SegmentsPredictedVisibleButUnseenGoOnTheThirdMiss) {
    Map map = MapWith({Segment({-5, 2, 0}, {5, 2, 0}), Segment({-5, 4, 0}, {5, 4, 0})});
    map.features[0].observationCount = 1;
    for (int miss = 1; miss <= 2; ++miss) {
        // Nothing is matched between the calls, so each one is another miss for the visible wall.
        map.DeleteUnobservedFeatures({0, 0, 0});
        ASSERT_EQ(map.features.size(), 2u);
        EXPECT_EQ(map.features[0].missedCount, miss);
        // Sight lines from the origin to the ends (±5, 4) cross y = 2 at x = ±2.5, well within the
        // first wall. A hidden wall must not be charged with misses.
        EXPECT_FALSE(map.features[1].predictedVisible); // hidden behind the first wall
    }
    map.DeleteUnobservedFeatures({0, 0, 0});
    ASSERT_EQ(map.features.size(), 1u);
    EXPECT_FLOAT_EQ(map.features[0].startPoint.y, 4.0f);
    EXPECT_EQ(map.observations.size(), 1u);
    // The reference was index 1; with the wall before it gone, the index has to move down to stay
    // in the list.
    EXPECT_EQ(map.referenceIndex, 0);
}

TEST(MapTest, SetMapAndCopyFromPointerTakeOverWhatTheySay) {
    auto source = std::make_shared<Map>(MapWith({Segment({0, 0, 0}, {1, 0, 0})}));
    source->markers = {Pose(1, 1, 0)};
    source->pruneMaxAngleDiff = 0.7f;
    source->localMapSize = 99.0f;

    Map target;
    target.Init(5.0f, 0, 0, 0, 0, 0, 0, 0);
    target.markers = {Pose(2, 2, 0)};
    target.newFeatures.push_back(Segment({0, 0, 0}, {1, 1, 0}));
    target.SetMap(*source);
    EXPECT_EQ(target.features.size(), 1u);
    EXPECT_EQ(target.observations.size(), 1u);
    EXPECT_TRUE(target.newFeatures.empty());
    EXPECT_EQ(target.markers.size(), 1u);
    // SetMap takes the segments but leaves the parameters of the target, whereas CopyFromPointer
    // below takes this one over.
    EXPECT_EQ(target.pruneMaxAngleDiff, 0.0f);
    EXPECT_EQ(target.referenceIndex, 0);

    target.CopyFromPointer(source);
    // Markers are added to those already there, 1 + 1, while localMapSize stays the target's own,
    // so the limits remain half of 5 to each side.
    EXPECT_EQ(target.markers.size(), 2u);
    EXPECT_EQ(target.pruneMaxAngleDiff, 0.7f);
    EXPECT_EQ(target.localMapSize, 5.0f);
    float minX, minY, maxX, maxY;
    target.GetMapLimits(minX, minY, maxX, maxY);
    EXPECT_EQ(minX, -2.5f);
    EXPECT_EQ(maxY, 2.5f);
}

TEST(MapTest, AnObservationIdenticalToItsSegmentMatchesDespiteRounding) {
    // For this direction the single-precision cosine of the angle between two
    // equal vectors rounds above 1.
    Vector3 const end(0.006f, 0.9982f, 0);
    float const dot = end * end;
    // Guards the premise: if the ratio did not round above 1, the test would pass without trying
    // the case. The arc cosine of such a value is NaN, and ordered comparisons with NaN are false.
    ASSERT_GT(dot / (std::sqrt(dot) * std::sqrt(dot)), 1.0f);
    Map map = MapWith({Segment({0, 0, 0}, end)});
    LineSegment const seen = Segment({0, 0, 0}, end);
    // Identical segments overlap by L + L - L = L at distance 0, and e^0 = 1, so the contribution
    // is the length itself.
    EXPECT_NEAR(map.MatchFeature(seen, Pose(1, 0, 0), false), seen.length, 1e-5);
}
