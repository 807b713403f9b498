#pragma once
// The global planner of mobile-platform routes on the line-segment map. Each
// request builds a quadtree of free space, makes every free cell a graph
// node and every pair of free cells sharing an edge a graph edge, searches
// the graph with A* from the start cell to the goal cell, and returns cell
// centres (with corner points where the cell size changes) followed by the
// goal pose. Nothing outlives a request.

#include "foundation/Pose.h"
#include "navigation/QuadTree.h"

#include <cfloat>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace Tarvik::Navigation::SLAM {
class Map;
} // namespace Tarvik::Navigation::SLAM

namespace Tarvik::Navigation::PathPlanning {

// The number of decimal digits of the value minus one (0 for -9 to 9).
int32_t countDigits(int32_t value);

// A free cell as a graph node.
struct Node {
    Node() = default;
    explicit Node(QuadTree const& cell);

    // Distance of the two centres.
    float Distance(Node const& other) const;
    // Distance from the centre to the nearest map segment; kept as clearance.
    float ComputeClosestMapDist(SLAM::Map const& map);
    // The corner point between this cell and the next one on a route.
    Point GetIntermediatePoint(Node const& next) const;

    float centreX{0.0f}; // m
    float centreY{0.0f};
    int32_t locationCode{0};
    float minX{0.0f};
    float maxY{0.0f};
    float maxX{0.0f};
    float minY{0.0f};
    float fCost{0.0f}; // estimated length of the best route through this node
    float gCost{0.0f}; // cost of the best known route from the start
    int32_t parentCode{-1};
    float clearance{FLT_MAX}; // m
};

class Graph {
public:
    // How the edges are held: lists of neighbours sorted by node index, or
    // the full n x n matrix of edge lengths, which expands in the same order
    // and is kept as the reference the lists are measured against.
    enum class Edges { Lists, DenseMatrix };

    explicit Graph(Edges edges = Edges::Lists);

    void BuildGraph(SLAM::Map const& map, float width);
    void AddNode(QuadTree const& cell, SLAM::Map const& map);
    // The route from the start cell to the last cell before the goal cell;
    // empty when there is none.
    std::vector<Node> ComputePath(Point start, Point goal);
    // The goal node when it was reached, otherwise the start node.
    Node AStar(int32_t startCode, int32_t goalCode);
    void ExpandNode(Node const& current);

    QuadTree const& Tree() const { return m_Tree; }
    std::vector<Node> const& Nodes() const { return m_Nodes; }
    // The graph node of a free cell, or nullptr.
    Node const* Find(int32_t code) const;
    // The indices of the nodes sharing an edge with node i, ascending.
    std::vector<std::size_t> NeighbourIndices(std::size_t i) const;

private:
    struct Edge {
        std::size_t node;
        float length;
    };

    struct OpenEntry {
        Node node;
        std::size_t index; // of the node in m_Nodes
    };

    void Push(Node const& node, std::size_t index);
    OpenEntry Pop();
    void Expand(Node const& current, std::size_t index);
    bool OnOpenList(int32_t code, std::size_t index) const;
    float EdgeLength(std::size_t i, std::size_t k) const;

    Edges m_EdgeForm;
    QuadTree m_Tree;
    std::map<int32_t, std::size_t> m_NodeIndex;
    std::vector<Node> m_Nodes;
    std::vector<std::vector<Edge>> m_Neighbours; // sorted by node index
    std::vector<std::vector<float>> m_EdgeLengths; // the dense form only; 0: no edge
    std::vector<OpenEntry> m_OpenList;           // binary heap, smallest f cost on top
    std::vector<uint32_t> m_OpenCopies;          // per node: its copies on the open list
    std::vector<char> m_Closed;                  // per node
    Point m_GoalPoint;
};

class PathPlanner {
public:
    PathPlanner() = default;

    // The intermediate goals from the start pose to the goal pose around
    // the map's walls, thickened by `width`; empty when there is no route.
    std::deque<DataTypes::Pose> PlanGlobal(SLAM::Map const& map, DataTypes::Pose start, DataTypes::Pose goal,
                                           float width, Graph::Edges edges = Graph::Edges::Lists) const;

    // The smallest width whose thickening reaches at least `clearance` (m)
    // to each side of a wall along a map axis. The walls are sampled every
    // MinimumCellSize / 10, and the samples fall short of half the width by
    // up to about one spacing, on one side more than on the other.
    static float WidthCovering(float clearance);

    static constexpr float MinimumCellSize = 0.15f; // m
    static constexpr float ClearanceWeight = 0.5f;
};

} // namespace Tarvik::Navigation::PathPlanning
