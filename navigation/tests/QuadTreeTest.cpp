/*
 * Checks a quadtree over a square from -20 to 20 on both axes: how points and wall segments become
 * occupied leaves, and how leaves are then found, merged and linked to neighbours. A location code
 * lists quadrant digits from the top level down, 1 north-west, 2 north-east, 3 south-west, 4
 * south-east; 0 is the root and -1 means outside. A tree is created from a map, in some tests
 * given points by hand, then completed by Fill and, where used, Prune before its leaves are read.
 */
#include "navigation/QuadTree.h"

#include "navigation/Map.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Navigation::PathPlanning {
namespace {

using DataTypes::Vector3;
using Code = QuadTree::Code;

SLAM::LineSegment Segment(float x1, float y1, float x2, float y2) {
    SLAM::LineSegment s;
    s.SetStartPoint(Vector3(x1, y1, 0.0f));
    s.SetEndPoint(Vector3(x2, y2, 0.0f));
    return s;
}

// Keeps observations as long as features, with one empty entry for every segment.
SLAM::Map MapOf(std::vector<SLAM::LineSegment> const& segments) {
    SLAM::Map map;
    map.features = segments;
    map.observations.resize(segments.size());
    return map;
}

// A tree over the map, completed as the planner completes it.
void Build(QuadTree& tree, SLAM::Map const& map, float width) {
    // With the argument 0.15 the tree ends eight levels down, at cells of 40 / 256 = 0.15625 a
    // side.
    tree.CreateFromMap(map, 0.15f, width);
    tree.Fill();
    tree.Prune();
}

// The order of the list matters too: tests compare it whole or look at its front.
std::vector<int32_t> FreeCells(QuadTree const& tree) {
    std::vector<int32_t> free;
    tree.FindAllFreeNodes(free);
    return free;
}

TEST(QuadTreeTest, AMapWithoutSegmentsIsOneFreeCell) {
    QuadTree tree;
    Build(tree, MapOf({}), 0.3f);
    EXPECT_EQ(FreeCells(tree), std::vector<int32_t>{0});
    EXPECT_TRUE(tree.GetNeighboursOf(0).empty());
    EXPECT_EQ(tree.Search({0.0f, 0.0f}), 0);
    // The border belongs to the tree, so 20 is found and 20.001 is not. NaN lies in no cell and
    // also gives -1; 0 could not signal that, being the root's own code.
    EXPECT_EQ(tree.Search({20.0f, 0.0f}), 0);
    EXPECT_EQ(tree.Search({0.0f, -20.0f}), 0);
    EXPECT_EQ(tree.Search({20.001f, 0.0f}), -1);
    EXPECT_EQ(tree.Search({0.0f, 20.001f}), -1);
    EXPECT_EQ(tree.Search({NAN, 0.0f}), -1);
    EXPECT_EQ(tree.GetCenterPoint().x, 0.0f);
    EXPECT_TRUE(tree.inBoundary({-20.0f, 20.0f}));
    EXPECT_FALSE(tree.inBoundary({-20.01f, 0.0f}));
}

TEST(QuadTreeTest, APointOnTheMiddleLinesGoesWestAndNorth) {
    QuadTree tree;
    tree.CreateFromMap(MapOf({}), 0.15f, 0.0f);
    tree.InsertNode({0.0f, 0.0f}, 1);
    tree.InsertNode({0.0f, 0.0f}, 0); // the first value stays
    tree.Fill();
    // West and north at the root, then the south-east corner at every level below.
    EXPECT_EQ(tree.Search({0.0f, 0.0f}), 14444444);
    // GoTo takes the finest digit first, so code 14444444 is passed with its 1 at the end.
    EXPECT_EQ(tree.GoTo({4, 4, 4, 4, 4, 4, 4, 1}).state, 1);
    // 0.01 lies east of the middle line while y = 0 still counts as north, hence quadrant 2.
    EXPECT_EQ(tree.Search({0.01f, 0.0f}), 2); // a large free leaf
    // Eight levels, three free siblings at each.
    EXPECT_EQ(FreeCells(tree).size(), 24u);
    tree.Prune(); // one occupied finest cell among free ones: nothing merges
    EXPECT_EQ(FreeCells(tree).size(), 24u);
    EXPECT_EQ(FreeCells(tree).front(), 11);
}

TEST(QuadTreeTest, FourOccupiedFinestCellsMergeIntoTheirParent) {
    QuadTree tree;
    tree.CreateFromMap(MapOf({}), 0.15f, 0.0f);
    // The points fall at about 0.047 and 0.266 on each axis, in the first two cells east and north
    // of the centre. These four cells share the parent 2333333, which is 0.3125 wide.
    float const cell = 40.0f / 256.0f;
    for (Point p : {Point{0.3f * cell, 0.3f * cell}, Point{1.7f * cell, 0.3f * cell}, Point{0.3f * cell, 1.7f * cell},
                    Point{1.7f * cell, 1.7f * cell}}) {
        tree.InsertNode(p, 1);
    }
    tree.Fill();
    std::size_t const before = FreeCells(tree).size();
    tree.Prune();
    // Four occupied leaves become one occupied leaf, so the free count, three siblings on seven
    // levels = 21, does not move.
    EXPECT_EQ(FreeCells(tree).size(), before);
    int32_t const merged = tree.Search({0.3f * cell, 0.3f * cell});
    EXPECT_EQ(QuadTree::Digits(merged).size(), 7u);
    EXPECT_EQ(tree.Search({1.7f * cell, 1.7f * cell}), merged);
}

// Codes are top level first here, the reverse of what GoTo takes. An empty expected code means
// there is no such neighbour.
struct NeighbourIdCase {
    Code code;
    FSMInstruction direction;
    Code expected;
};

TEST(QuadTreeTest, NeighbourCodesAreRewrittenDigitByDigit) {
    QuadTree tree;
    // The results can be worked from the last digit, carrying upwards while the step crosses a
    // parent's edge. {3, 4, 4} East: 4 becomes 3 and carries, 4 becomes 3 and carries, 3 becomes 4
    // and ends it. {1, 2} North carries out of the first digit, so nothing is left.
    NeighbourIdCase const cases[] = {
        {{1, 4}, East, {2, 3}},     {{1, 4}, South, {3, 2}},   {{1, 4}, North, {1, 2}},
        {{1, 4}, West, {1, 3}},     {{1, 2}, North, {}},        {{3, 3}, South, {}},
        {{1}, West, {}},            {{4}, West, {3}},           {{2, 2, 2}, West, {2, 2, 1}},
        {{1, 1, 1}, East, {1, 1, 2}}, {{3, 4, 4}, East, {4, 3, 3}}, {{}, East, {}},
        {{1, 4}, Halt, {1, 4}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " code size " << c.code.size());
        EXPECT_EQ(tree.GetNeighbourID(c.code, c.direction, 0), c.expected);
    }
    // The capture has to exist before the call whose message it should hold.
    Tarvik::Test::LogCapture log;
    EXPECT_TRUE(tree.GetNeighbourID({1, 7}, East, 0).empty());
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, "impossible"));
    EXPECT_TRUE(tree.GetNeighbourID({1, 4}, static_cast<FSMInstruction>(9), 0).empty());
}

// Neighbours come in the order north, south, east, west. East of 12 the rewritten code is 21, but
// quadrant 2 was not split, so leaf 2 itself is the neighbour.
TEST(QuadTreeTest, NeighboursAreTheFreeLeavesAlongTheSharedEdge) {
    QuadTree tree;
    tree.CreateFromMap(MapOf({}), 0.15f, 0.0f);
    tree.InsertNode({0.0f, 0.0f}, 1); // splits the north-west quadrant down to its south-east corner
    tree.Fill();
    tree.Prune();
    // The north-east quadrant: the south-east one below it, and along its
    // western edge every free leaf of the split quadrant, nearest to the
    // corner first; the occupied corner cell is left out.
    EXPECT_EQ(tree.GetNeighboursOf(2),
              (std::vector<int32_t>{4, 14444442, 1444442, 144442, 14442, 1442, 142, 12}));
    // A small cell beside a large one lists it once.
    EXPECT_EQ(tree.GetNeighboursOf(12), (std::vector<int32_t>{141, 142, 2, 11}));
    // Beside the occupied corner cell: nothing to the south.
    EXPECT_EQ(tree.GetNeighboursOf(14444442), (std::vector<int32_t>{1444442, 2, 14444441}));
}

TEST(QuadTreeTest, GoToFollowsTheDigitsFromTheTopLevel) {
    QuadTree tree;
    // The short wall lies in cell 11. That splits quadrant 1 and so gives it a cell 12, while
    // quadrant 2 stays a leaf.
    Build(tree, MapOf({Segment(-10.5f, 10.5f, -10.4f, 10.5f)}), 0.0f);
    QuadTree const& cell = tree.GoTo({2, 1});
    EXPECT_EQ(cell.GetLocationCode(), 12);
    EXPECT_EQ(cell.topLeft.x, -10.0f);
    EXPECT_EQ(cell.topLeft.y, 20.0f);
    EXPECT_EQ(cell.bottomRight.x, 0.0f);
    EXPECT_EQ(cell.bottomRight.y, 10.0f);
    EXPECT_EQ(&tree.GoTo({}), &tree);
    try {
        // The message is checked as well as the type, which EXPECT_THROW alone does not do.
        tree.GoTo({7});
        FAIL() << "no error";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "A runtime error has occured.");
    }
    EXPECT_THROW(tree.GoTo({1, 2}), std::runtime_error); // quadrant 2 has no children
}

TEST(QuadTreeTest, WallsAreThickenedByTheWidth) {
    QuadTree tree;
    // Half the width goes to either side: the wall covers y from -0.1 to 0.2 and touches the cell
    // rows between -0.15625 and 0.3125. So -0.1 is occupied, while -0.2 and 0.35 are free.
    Build(tree, MapOf({Segment(-1.0f, 0.05f, 1.0f, 0.05f)}), 0.3f);
    // Search gives the top digit first and GoTo wants it last, hence the reversal. A point outside
    // the tree counts as not occupied.
    auto occupied = [&](float x, float y) {
        int32_t const code = tree.Search({x, y});
        return code != -1 && tree.GoTo([&] {
                                   Code digits = QuadTree::Digits(code);
                                   std::reverse(digits.begin(), digits.end());
                                   return digits;
                               }())
                                     .state == 1;
    };
    EXPECT_TRUE(occupied(0.5f, 0.1f));
    EXPECT_TRUE(occupied(0.5f, -0.1f)); // the thickening reaches below the wall's row
    EXPECT_FALSE(occupied(0.5f, 0.35f));
    EXPECT_FALSE(occupied(0.5f, -0.2f));
    // Cells meet at 1.09375, so 1.1 is one cell past the wall's end at 1.0; the cell of 1.4 starts
    // at 1.25, beyond the thickened end at 1.15.
    EXPECT_TRUE(occupied(1.1f, 0.05f)); // and beyond its end
    EXPECT_FALSE(occupied(1.4f, 0.05f));
}

TEST(QuadTreeTest, SegmentsWithoutLengthOrNumbersMarkNothingAndHugeOnesAreCut) {
    QuadTree tree;
    Build(tree, MapOf({Segment(1.0f, 1.0f, 1.0f, 1.0f), Segment(NAN, 0.0f, 1.0f, 1.0f),
                       Segment(0.0f, INFINITY, 1.0f, 1.0f)}),
          0.3f);
    EXPECT_EQ(FreeCells(tree), std::vector<int32_t>{0});

    QuadTree crossing;
    // Sampled uncut at steps of 0.015, the first segment would need over 1e32 points. The second
    // lies wholly above the top border.
    Build(crossing, MapOf({Segment(-1e30f, 3.0f, 1e30f, 3.0f), Segment(5.0f, 1e9f, 5.0f, 25.0f)}), 0.3f);
    int32_t const wall = crossing.Search({7.0f, 3.0f});
    // -1 is not a leaf's code, so without this stop a failed search would pass the count below as
    // an occupied wall.
    ASSERT_NE(wall, -1);
    std::vector<int32_t> const free = FreeCells(crossing);
    EXPECT_EQ(std::count(free.begin(), free.end(), wall), 0);
    EXPECT_EQ(std::count(free.begin(), free.end(), crossing.Search({7.0f, 6.0f})), 1);
}

} // namespace
} // namespace Tarvik::Navigation::PathPlanning

namespace Tarvik::Navigation::PathPlanning {
namespace {

TEST(QuadTreeTest, BuildingFromTheMapMatchesInsertingEverySample) {
    std::vector<SLAM::LineSegment> segments;
    for (auto const& w : Tarvik::Test::SimHallWalls()) {
        segments.push_back(Segment(w.a.x, w.a.y, w.b.x, w.b.y));
    }
    segments.push_back(Segment(-20.0f, 20.0f, -19.0f, 20.0f)); // along the root's border
    segments.push_back(Segment(19.9f, -19.9f, 25.0f, -19.9f));  // leaving the root
    SLAM::Map const map = MapOf(segments);
    for (float width : {0.0f, 0.3f, 0.55f}) {
        SCOPED_TRACE(width);
        QuadTree built;
        Build(built, map, width);
        QuadTree direct;
        // The empty map gives this tree the same square but no walls; they come in through
        // InsertNode below.
        direct.CreateFromMap(MapOf({}), 0.15f, width);
        std::vector<Vector3> points;
        for (auto const& s : segments) {
            s.GetPointsAlongLine(points, 0.015f, width);
            for (auto const& p : points) {
                // A repeated sample does no harm: the first value stays, and all of them are 1.
                direct.InsertNode({p.x, p.y}, 1);
            }
        }
        direct.Fill();
        direct.Prune();
        EXPECT_EQ(FreeCells(built), FreeCells(direct));
        // 0.0625 is a power of two, so the sums are exact and the last x is exactly 20, on the
        // border. Searching also compares the codes of occupied leaves, which the free lists leave
        // out.
        for (float x = -20.0f; x <= 20.0f; x += 0.0625f) {
            for (float y : {-19.95f, -3.0f, -2.0f, 0.5f, 1.0f, 1.2f, 3.0f, 20.0f}) {
                ASSERT_EQ(built.Search({x, y}), direct.Search({x, y})) << x << ", " << y;
            }
        }
    }
}

} // namespace
} // namespace Tarvik::Navigation::PathPlanning
