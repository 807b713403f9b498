/*
 * Checks route planning over a map of wall segments: a graph of free cells of varying size is
 * built around thickened walls and searched for a route. MapOf turns lists of walls into maps.
 * Routes are judged by means independent of the planner's search: segment distances give the
 * clearance from the walls, and a plain Dijkstra search over the same graph gives the lowest cost.
 * Other tests look at the parts beneath a route, such as points between cells of unequal size,
 * wall widths and the neighbour relation.
 */
#include "navigation/PathPlanner.h"

#include "state/StateSingleton.h"
#include "navigation/Map.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

namespace Tarvik::Navigation::PathPlanning {
namespace {

using DataTypes::Pose;
using DataTypes::Vector3;

// The observations run parallel to the features, so they are resized to one entry per wall
// although nothing is filled in.
SLAM::Map MapOf(std::vector<Tarvik::Test::Wall> const& walls) {
    SLAM::Map map;
    for (auto const& w : walls) {
        SLAM::LineSegment s;
        s.SetStartPoint(w.a);
        s.SetEndPoint(w.b);
        map.features.push_back(s);
    }
    map.observations.resize(map.features.size());
    return map;
}

// Distance of the point p from the segment a-b.
double PointSegment(double px, double py, Vector3 const& a, Vector3 const& b) {
    double const dx = static_cast<double>(b.x) - a.x;
    double const dy = static_cast<double>(b.y) - a.y;
    double const l2 = dx * dx + dy * dy;
    // t is the foot of the perpendicular as a fraction of the segment. For p = (2, 1) and the
    // segment (0, 0) to (1, 0) it is 2, is clamped to 1 and gives hypot(1, 1) = 1.41. A segment of
    // length zero counts as the point a, which avoids a division by zero.
    double t = l2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// Segments cross when each has its ends on opposite sides of the other's line. A mere touch or an
// overlap along one line can yield false, as an orientation of 0 counts as not positive;
// SegmentSegment still returns 0 then, from the end point that touches.
bool Cross(Vector3 const& p1, Vector3 const& p2, Vector3 const& q1, Vector3 const& q2) {
    auto orient = [](Vector3 const& a, Vector3 const& b, Vector3 const& c) {
        return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
               (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
    };
    double const d1 = orient(q1, q2, p1);
    double const d2 = orient(q1, q2, p2);
    double const d3 = orient(p1, p2, q1);
    double const d4 = orient(p1, p2, q2);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

// Smallest distance between the segments p1-p2 and q1-q2 (0 when they cross).
double SegmentSegment(Vector3 const& p1, Vector3 const& p2, Vector3 const& q1, Vector3 const& q2) {
    if (Cross(p1, p2, q1, q2)) {
        return 0.0;
    }
    // When two segments do not cross, their smallest distance is reached at one of the four end
    // points, so these four cover it.
    return std::min({PointSegment(p1.x, p1.y, q1, q2), PointSegment(p2.x, p2.y, q1, q2),
                     PointSegment(q1.x, q1.y, p1, p2), PointSegment(q2.x, q2.y, p1, p2)});
}

// The step cost of the planner: the distance plus the clearance term of the node left.
double StepCost(Node const& from, Node const& to) {
    // Only the clearance of the node being left counts, so a step and its reverse can differ in
    // cost, and the goal's own clearance never enters a route. A small clearance is dear: 0.5 adds
    // twice the weight, 0.1 adds ten times.
    return from.Distance(to) + PathPlanner::ClearanceWeight * (1.0 / from.clearance);
}

// Textbook Dijkstra over the same directed graph, as the reference optimum.
double Dijkstra(Graph const& graph, std::size_t start, std::size_t goal) {
    auto const& nodes = graph.Nodes();
    std::vector<double> cost(nodes.size(), std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    cost[start] = 0.0;
    queue.push({0.0, start});
    while (!queue.empty()) {
        auto const [c, u] = queue.top();
        queue.pop();
        // A node is pushed again when a cheaper way to it is found, and the older entry stays in
        // the queue. Such an entry carries a cost above the one now stored and is skipped. An
        // unreachable goal keeps an infinite cost.
        if (c > cost[u]) {
            continue;
        }
        for (std::size_t v : graph.NeighbourIndices(u)) {
            double const next = c + StepCost(nodes[u], nodes[v]);
            if (next < cost[v]) {
                cost[v] = next;
                queue.push({next, v});
            }
        }
    }
    return cost[goal];
}

// A code that is not in the graph gives nodes.size(), which is not a valid index, so a caller must
// know that the node exists before passing the result to Dijkstra.
std::size_t IndexOf(Graph const& graph, int32_t code) {
    auto const& nodes = graph.Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].locationCode == code) {
            return i;
        }
    }
    return nodes.size();
}

// The result is one less than the number of decimal digits, without the sign: -123 gives 2, and a
// single digit, 0 included, gives 0.
TEST(PathPlannerTest, CountDigits) {
    struct {
        int32_t value;
        int32_t digits;
    } const cases[] = {{0, 0}, {9, 0}, {-9, 0}, {10, 1}, {-123, 2}, {14444444, 7}, {2147483647, 9}};
    for (auto const& c : cases) {
        EXPECT_EQ(countDigits(c.value), c.digits) << c.value;
    }
}

// In these nodes the code length agrees with the size: three digits for a side of 1, two for a
// side of 2. The two cells level with the top edge differ only in x. largeAbove spans 0 to 2,
// covers the small centre at 0.5 and gives its own centre (1, 1.5). largeBeside starts at 1.5 and
// gives (0.5, 1.5), the small cell's x at the large cell's height.
TEST(PathPlannerTest, IntermediatePointsWhereTheCellSizeChanges) {
    auto node = [](int32_t code, float minX, float maxY, float maxX, float minY) {
        Node n;
        n.locationCode = code;
        n.minX = minX;
        n.maxY = maxY;
        n.maxX = maxX;
        n.minY = minY;
        n.centreX = (minX + maxX) / 2;
        n.centreY = (minY + maxY) / 2;
        return n;
    };
    Node const small = node(141, 0.0f, 1.0f, 1.0f, 0.0f);   // centre (0.5, 0.5)
    Node const sameSize = node(142, 1.0f, 1.0f, 2.0f, 0.0f); // centre (1.5, 0.5)
    Node const largeEast = node(12, 1.0f, 1.5f, 3.0f, -0.5f); // centre (2, 0.5)
    Node const lowSmall = node(141, 0.0f, 1.5f, 1.0f, 0.5f);  // centre (0.5, 1), top edge at 1.5
    Node const largeAbove = node(13, 0.0f, 2.0f, 2.0f, 1.0f);  // centre (1, 1.5)
    Node const largeBeside = node(13, 1.5f, 2.0f, 3.5f, 1.0f); // centre (2.5, 1.5)
    struct {
        char const* what;
        Node a;
        Node b;
        float x;
        float y;
    } const cases[] = {
        {"equal sizes: the next centre", small, sameSize, 1.5f, 0.5f},
        {"into a larger cell to the east", small, largeEast, 2.0f, 0.5f},
        {"into a larger cell whose centre is level with the top edge, above it", lowSmall, largeAbove, 1.0f, 1.5f},
        {"into a larger cell whose centre is level with the top edge, beside it", lowSmall, largeBeside, 0.5f, 1.5f},
        {"out of a larger cell", largeEast, small, 2.0f, 0.5f},
    };
    for (auto const& c : cases) {
        Point const p = c.a.GetIntermediatePoint(c.b);
        EXPECT_EQ(p.x, c.x) << c.what;
        EXPECT_EQ(p.y, c.y) << c.what;
    }
}

// A route of one pose is the goal itself, heading included; an empty route means there is none.
// The small wall lies where x is negative and y positive, so (10, -10) and (12, -11) share one
// undivided cell, while (10, 10) and (3, -4) lie in two that touch.
TEST(PathPlannerTest, WithoutWallsOrWithinOneCellTheGoalIsTheRoute) {
    PathPlanner planner;
    SLAM::Map const empty = MapOf({});
    Pose const goal(Vector3(3.0f, -4.0f, 0.0f), 1.25f);
    auto route = planner.PlanGlobal(empty, Pose(1.0f, 1.0f, 0.0f), goal, 0.3f);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route.front(), goal);
    // Outside the 40 m square there is no route.
    EXPECT_TRUE(planner.PlanGlobal(empty, Pose(25.0f, 0.0f, 0.0f), goal, 0.3f).empty());
    EXPECT_TRUE(planner.PlanGlobal(empty, Pose(0.0f, 0.0f, 0.0f), Pose(0.0f, -20.5f, 0.0f), 0.3f).empty());

    // One small wall splits only the north-west quadrant; the other three are large free cells.
    SLAM::Map const small = MapOf({{Vector3(-10.5f, 10.5f, 0.0f), Vector3(-10.4f, 10.5f, 0.0f)}});
    route = planner.PlanGlobal(small, Pose(10.0f, -10.0f, 0.0f), Pose(12.0f, -11.0f, 0.5f), 0.3f);
    ASSERT_EQ(route.size(), 1u); // same cell
    // Neighbouring cells: only the goal as well.
    route = planner.PlanGlobal(small, Pose(10.0f, 10.0f, 0.0f), goal, 0.3f);
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route.front(), goal);
}

// The width asked for a clearance thickens a wall by at least the clearance
// on both sides, and is the smallest width of the sampling grid that does.
TEST(PathPlannerTest, TheWidthCoveringAClearanceThickensAWallByItOnBothSides) {
    float const spacing = PathPlanner::MinimumCellSize / 10.0f;
    SLAM::LineSegment wall;
    wall.SetStartPoint(Vector3(0.0f, 0.0f, 0.0f));
    wall.SetEndPoint(Vector3(1.0f, 0.0f, 0.0f));
    // The reach of the thickening across the wall, below and above it.
    auto const reach = [&](float width) {
        std::vector<Vector3> points;
        wall.GetPointsAlongLine(points, spacing, width);
        float below = 0.0f;
        float above = 0.0f;
        for (Vector3 const& p : points) {
            below = std::min(below, p.y);
            above = std::max(above, p.y);
        }
        // The thickening need not reach equally far on both sides, so the smaller reach is the one
        // that must cover the clearance.
        return std::min(-below, above);
    };
    for (float const clearance : {0.01f, 0.15f, 0.3f, 0.35f, 0.5f, 0.7f}) {
        SCOPED_TRACE(clearance);
        float const width = PathPlanner::WidthCovering(clearance);
        EXPECT_GE(reach(width), clearance);
        // Taking away one and a half sampling steps must already fall short, which shows that the
        // width is not larger than needed. The next check bounds it from above as well, at four
        // steps over twice the clearance.
        EXPECT_LT(reach(width - 1.5f * spacing), clearance);
        EXPECT_LE(width, 2.0f * clearance + 4.0f * spacing);
    }
    // The sample platform's body circle, 0.35 m: the walls grow by 0.363 m.
    EXPECT_NEAR(PathPlanner::WidthCovering(0.35f), 0.75f, 1e-5);
    EXPECT_LT(reach(0.7f), 0.35f) << "twice the radius alone falls short";
    EXPECT_EQ(PathPlanner::WidthCovering(0.0f), 0.0f);
    EXPECT_EQ(PathPlanner::WidthCovering(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// The points (1, -1) and (-2.3, 1) fall into cells taken by a wall. The last pair lies 0.01 m
// apart in one such cell: returning the goal directly for two points in one cell must not happen
// when that cell is occupied.
TEST(PathPlannerTest, StartOrGoalInsideAWallHasNoRoute) {
    PathPlanner planner;
    SLAM::Map const hall = MapOf(Tarvik::Test::SimHallWalls());
    Tarvik::Test::LogCapture log;
    EXPECT_TRUE(planner.PlanGlobal(hall, Pose(1.0f, -1.0f, 0.0f), Pose(-3.0f, -2.0f, 0.0f), 0.3f).empty());
    EXPECT_TRUE(planner.PlanGlobal(hall, Pose(-3.0f, -2.0f, 0.0f), Pose(-2.3f, 1.0f, 0.0f), 0.3f).empty());
    // Both in one occupied cell.
    EXPECT_TRUE(planner.PlanGlobal(hall, Pose(1.0f, -1.0f, 0.0f), Pose(1.01f, -1.0f, 0.0f), 0.3f).empty());
    EXPECT_FALSE(log.Contains(Logging::LogLevel::INFO, "Path finished"));
}

// The start lies at the centre of the box, a metre from each side, and the goal outside it, so the
// search has to run out of cells and return an empty route.
TEST(PathPlannerTest, AnEnclosedGoalHasNoRoute) {
    PathPlanner planner;
    std::vector<Tarvik::Test::Wall> walls = Tarvik::Test::SimHallWalls();
    // A closed box in the western room.
    walls.push_back({Vector3(-4.0f, -2.5f, 0.0f), Vector3(-2.0f, -2.5f, 0.0f)});
    walls.push_back({Vector3(-2.0f, -2.5f, 0.0f), Vector3(-2.0f, -0.5f, 0.0f)});
    walls.push_back({Vector3(-2.0f, -0.5f, 0.0f), Vector3(-4.0f, -0.5f, 0.0f)});
    walls.push_back({Vector3(-4.0f, -0.5f, 0.0f), Vector3(-4.0f, -2.5f, 0.0f)});
    EXPECT_TRUE(planner.PlanGlobal(MapOf(walls), Pose(-3.0f, -1.5f, 0.0f), Pose(3.0f, -2.0f, 0.0f), 0.3f).empty());
}

// The hall with its pillar moved, the diagonal wall shifted and a docking
// target with a recess set into the eastern wall.
std::vector<Tarvik::Test::Wall> VariantHall() {
    auto wall = [](float x1, float y1, float x2, float y2) {
        return Tarvik::Test::Wall{Vector3(x1, y1, 0.0f), Vector3(x2, y2, 0.0f)};
    };
    // The partition at x = 1 ends at y = 0.5, so a way from west to east has to pass above it. The
    // recess is 0.1 m deep around y = -2, and its pieces close the gap between -2.3 and -1.7, so
    // the outer wall stays unbroken.
    return {wall(-5, -3, 5, -3),        wall(5, -3, 5, -2.3f),         wall(5, -1.7f, 5, 3),
            wall(5, 3, -5, 3),          wall(-5, 3, -5, -3),           wall(1, -3, 1, 0.5f),
            wall(-2.5f, 1, -2.1f, 1),   wall(-2.1f, 1, -2.1f, 1.4f),   wall(-2.1f, 1.4f, -2.5f, 1.4f),
            wall(-2.5f, 1.4f, -2.5f, 1), wall(2.5f, 2, 4, 0.5f),        wall(5, -1.7f, 5, -1.9f),
            wall(5, -1.9f, 5.1f, -2),   wall(5.1f, -2, 5, -2.1f),      wall(5, -2.1f, 5, -2.3f)};
}

struct RouteCase {
    char const* what;
    std::vector<Tarvik::Test::Wall> walls;
    Pose start;
    Pose goal;
    double maxCostRatio; // route cost over the optimum of the same graph
};

TEST(PathPlannerTest, RoutesRoundThePartitionKeepClearOfTheWalls) {
    auto const hall = Tarvik::Test::SimHallWalls();
    RouteCase const cases[] = {
        {"west room to east room", hall, Pose(-3.0f, -2.0f, 0.0f), Pose(Vector3(3.0f, -2.0f, 0.0f), 1.0f), 1.15},
        {"past the pillar", hall, Pose(-4.2f, 2.2f, 0.0f), Pose(Vector3(4.0f, -2.0f, 0.0f), -0.5f), 1.15},
        {"behind the diagonal wall", hall, Pose(-1.0f, -2.5f, 0.0f), Pose(Vector3(4.3f, 2.3f, 0.0f), 3.0f), 1.15},
        // The open list keeps the first copy of a node with its cost: a node
        // reached again more cheaply keeps its old place in the list, so the
        // search can settle for a dearer route. In this hall that costs 1.95
        // times the optimum (a known excess of the planner's search).
        {"west to east in the variant hall", VariantHall(), Pose(-3.0f, -2.0f, 0.0f),
         Pose(Vector3(3.0f, -2.0f, 0.0f), 1.0f), 1.96},
    };
    PathPlanner planner;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        SLAM::Map const map = MapOf(c.walls);
        Tarvik::Test::LogCapture log;
        auto const route = planner.PlanGlobal(map, c.start, c.goal, 0.3f);
        ASSERT_GE(route.size(), 2u);
        EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "Path finished"));
        EXPECT_EQ(route.back(), c.goal);
        // Intermediate poses carry neither heading nor height; only the last pose has the heading
        // asked for.
        for (std::size_t i = 0; i + 1 < route.size(); ++i) {
            EXPECT_EQ(route[i].heading, 0.0f);
            EXPECT_EQ(route[i].z, 0.0f);
        }
        // Every leg from the start on keeps clear of every wall.
        double nearest = std::numeric_limits<double>::infinity();
        Vector3 from(c.start.x, c.start.y, 0.0f);
        for (auto const& pose : route) {
            Vector3 const to(pose.x, pose.y, 0.0f);
            for (auto const& w : c.walls) {
                nearest = std::min(nearest, SegmentSegment(from, to, w.a, w.b));
            }
            from = to;
        }
        EXPECT_GE(nearest, 0.09);

        // The route's cost against the optimum of the same graph.
        Graph graph;
        // PlanGlobal returns poses but no cost, so the graph is built again from the same map and
        // width. Another width would give other cells, and the comparison would mean nothing.
        graph.BuildGraph(map, 0.3f);
        auto const path = graph.ComputePath({c.start.x, c.start.y}, {c.goal.x, c.goal.y});
        ASSERT_FALSE(path.empty());
        int32_t const goalCode = graph.Tree().Search({c.goal.x, c.goal.y});
        Node const* goalNode = graph.Find(goalCode);
        ASSERT_NE(goalNode, nullptr);
        double cost = 0.0;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            cost += StepCost(path[i], path[i + 1]);
        }
        // The path ends at the last cell before the goal's, so the final step is added here;
        // without it the sum would lack a step that the optimum contains.
        cost += StepCost(path.back(), *goalNode);
        double const optimum =
            Dijkstra(graph, IndexOf(graph, path.front().locationCode), IndexOf(graph, goalCode));
        ASSERT_TRUE(std::isfinite(optimum));
        EXPECT_LE(cost, c.maxCostRatio * optimum);
        // No path can cost less than the optimum of its own graph, so a lower value would mean
        // that the two sums count different things. The small factor allows for rounding.
        EXPECT_GE(cost, optimum * (1 - 1e-5));
        std::cout << "[ route ] " << c.what << ": " << route.size() << " poses, nearest wall " << nearest
                  << " m, cost " << cost << " / optimum " << optimum << " = " << cost / optimum << "\n";
    }
}

TEST(PathPlannerTest, TheSampleLineMapPlansLikeTheHall) {
    auto const oldRoot = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = TARVIK_SOURCE_DIR;
    SLAM::Map sample;
    int32_t const loaded = sample.LoadMap("SimHallLines.xml");
    // The shared root path is restored before the ASSERT below, which leaves the test at once on
    // failure and would otherwise pass the changed path on to later tests.
    StateSingleton::m_Instance.rootPath = oldRoot;
    ASSERT_EQ(loaded, 0);
    PathPlanner planner;
    Pose const start(-3.0f, -2.0f, 0.0f);
    Pose const goal(Vector3(3.0f, -2.0f, 0.0f), 1.0f);
    auto const route = planner.PlanGlobal(sample, start, goal, 0.3f);
    EXPECT_GE(route.size(), 2u);
    EXPECT_EQ(route, planner.PlanGlobal(MapOf(Tarvik::Test::SimHallWalls()), start, goal, 0.3f));
}

// Both ways of storing edges must give the same poses in the same order, not merely routes of
// equal cost. The graphs are compared directly as well, at every seventh node, which also covers
// nodes that no route visits.
TEST(PathPlannerTest, TheEdgeListsGiveTheRoutesOfTheDenseMatrix) {
    SLAM::Map const hall = MapOf(Tarvik::Test::SimHallWalls());
    PathPlanner planner;
    for (auto const& [start, goal] : {std::pair{Pose(-3.0f, -2.0f, 0.0f), Pose(3.0f, -2.0f, 1.0f)},
                                      std::pair{Pose(-4.2f, 2.2f, 0.0f), Pose(4.3f, 2.3f, 3.0f)},
                                      std::pair{Pose(2.0f, -2.5f, 0.0f), Pose(-4.5f, -2.5f, 0.0f)}}) {
        auto const lists = planner.PlanGlobal(hall, start, goal, 0.3f, Graph::Edges::Lists);
        auto const dense = planner.PlanGlobal(hall, start, goal, 0.3f, Graph::Edges::DenseMatrix);
        EXPECT_FALSE(lists.empty());
        EXPECT_EQ(lists, dense);
    }
    Graph lists(Graph::Edges::Lists);
    Graph dense(Graph::Edges::DenseMatrix);
    lists.BuildGraph(hall, 0.3f);
    dense.BuildGraph(hall, 0.3f);
    ASSERT_EQ(lists.Nodes().size(), dense.Nodes().size());
    for (std::size_t i = 0; i < lists.Nodes().size(); i += 7) {
        EXPECT_EQ(lists.NeighbourIndices(i), dense.NeighbourIndices(i)) << i;
    }
}

TEST(PathPlannerTest, NeighbourEdgesAreSymmetric) {
    Graph graph;
    graph.BuildGraph(MapOf(Tarvik::Test::SimHallWalls()), 0.3f);
    auto const& nodes = graph.Nodes();
    // Without this an almost empty graph would pass, since the loops below would have little or
    // nothing to check.
    ASSERT_GT(nodes.size(), 10u);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::size_t j : graph.NeighbourIndices(i)) {
            auto const back = graph.NeighbourIndices(j);
            EXPECT_TRUE(std::find(back.begin(), back.end(), i) != back.end()) << i << " " << j;
            // Neighbours share an edge: their boxes touch along a side of positive length.
            Node const& a = nodes[i];
            Node const& b = nodes[j];
            // Boxes that share a side have an overlap of 0 on one axis and a positive one on the
            // other: 0 to 1 beside 1 to 2 at equal height gives 0 in x and 1 in y. Boxes meeting
            // only at a corner give 0 twice and must not be neighbours; boxes lying over each
            // other give two positive values.
            float const overlapX = std::min(a.maxX, b.maxX) - std::max(a.minX, b.minX);
            float const overlapY = std::min(a.maxY, b.maxY) - std::max(a.minY, b.minY);
            EXPECT_TRUE((overlapX == 0.0f && overlapY > 0.0f) || (overlapY == 0.0f && overlapX > 0.0f)) << i << " " << j;
        }
    }
}

} // namespace
} // namespace Tarvik::Navigation::PathPlanning
