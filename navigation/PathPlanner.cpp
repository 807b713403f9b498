/*
 * Turns the free cells of a quadtree into graph nodes and finds a route of poses through them with
 * A*. Building fills the tree, the nodes and the edges, and all later steps refer to a node by its
 * index in the node list or by its cell's location code, which the code index translates. The
 * search writes costs and parent codes into the nodes, and the path is then read backwards along
 * those parent codes. A graph therefore has to be built before it is searched, and the planner
 * uses a fresh graph for each request.
 */
#include "navigation/PathPlanner.h"

#include "foundation/Log.h"
#include "navigation/Map.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Navigation::PathPlanning {

// Serves to compare cell depths, since a location code has one digit per level. 3214 is divided
// three times and gives 3, a single digit gives 0; the missing one does not matter while only
// differences count.
int32_t countDigits(int32_t value) {
    int32_t count = 0;
    while (value / 10 != 0) {
        value /= 10;
        ++count;
    }
    return count;
}

Node::Node(QuadTree const& cell) {
    Point const centre = cell.GetCenterPoint();
    centreX = centre.x;
    centreY = centre.y;
    locationCode = cell.GetLocationCode();
    minX = cell.topLeft.x;
    maxY = cell.topLeft.y;
    maxX = cell.bottomRight.x;
    minY = cell.bottomRight.y;
}

float Node::Distance(Node const& other) const {
    double const dx = centreX - other.centreX;
    double const dy = centreY - other.centreY;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Has to run before the node is expanded, because the search divides by the stored clearance.
// Until then the default FLT_MAX makes the wall penalty practically zero.
float Node::ComputeClosestMapDist(SLAM::Map const& map) {
    clearance = map.FindClosestDistance(DataTypes::Vector3(centreX, centreY, 0.0f));
    return clearance;
}

// More digits mean a smaller cell. Between cells of equal size the result is the next centre
// itself, which PlanGlobal recognises as "no corner needed".
Point Node::GetIntermediatePoint(Node const& next) const {
    int32_t const depth = countDigits(locationCode);
    int32_t const nextDepth = countDigits(next.locationCode);
    if (depth == nextDepth) {
        return {next.centreX, next.centreY};
    }
    if (depth > nextDepth) {
        // The exact comparison of floats works because cell borders and centres come from halving
        // 40 m at most nine times plus half a step, which a float holds without rounding.
        if (next.centreY == maxY) {
            float const x = minX <= next.centreX && next.centreX <= maxX ? next.centreX : centreX;
            return {x, next.centreY};
        }
        return {next.centreX, centreY};
    }
    // From a larger cell into a smaller one the y changes first: from centre (1, 1) to centre
    // (2.5, 1.5) the corner is (1, 1.5), and the last piece runs level into the small cell.
    return {centreX, next.centreY};
}

Graph::Graph(Edges edges) : m_EdgeForm(edges) {}

Node const* Graph::Find(int32_t code) const {
    auto const it = m_NodeIndex.find(code);
    return it == m_NodeIndex.end() ? nullptr : &m_Nodes[it->second];
}

// Applies the same rule as Expand for the matrix, where length 0 means no edge. An index out of
// range gives an empty list.
std::vector<std::size_t> Graph::NeighbourIndices(std::size_t i) const {
    std::vector<std::size_t> indices;
    if (m_EdgeForm == Edges::DenseMatrix) {
        for (std::size_t k = 0; i < m_EdgeLengths.size() && k < m_EdgeLengths[i].size(); ++k) {
            if (k != i && m_EdgeLengths[i][k] > 0.0f) {
                indices.push_back(k);
            }
        }
    } else if (i < m_Neighbours.size()) {
        for (Edge const& edge : m_Neighbours[i]) {
            indices.push_back(edge.node);
        }
    }
    return indices;
}

void Graph::AddNode(QuadTree const& cell, SLAM::Map const& map) {
    Node node(cell);
    node.ComputeClosestMapDist(map);
    m_Nodes.push_back(node);
    m_NodeIndex[node.locationCode] = m_Nodes.size() - 1;
}

// Expects a graph without nodes, because neighbourCodes[i] is matched with m_Nodes[i] by position.
// The tree steps have a fixed order: Fill supplies the missing children that Prune needs to
// compare, and codes may be listed only after Prune, which removes cells.
void Graph::BuildGraph(SLAM::Map const& map, float width) {
    m_Tree.CreateFromMap(map, PathPlanner::MinimumCellSize, width);
    m_Tree.Fill();
    m_Tree.Prune();
    std::vector<int32_t> free;
    m_Tree.FindAllFreeNodes(free);

    std::vector<std::vector<int32_t>> neighbourCodes;
    neighbourCodes.reserve(free.size());
    m_Nodes.reserve(free.size());
    for (int32_t code : free) {
        neighbourCodes.push_back(m_Tree.GetNeighboursOf(code));
        QuadTree::Code digits = QuadTree::Digits(code);
        // Digits puts the root's digit first, but GoTo takes digits from the back. For 321 the
        // list {3, 2, 1} becomes {1, 2, 3}, so that 3 is followed first.
        std::reverse(digits.begin(), digits.end());
        AddNode(m_Tree.GoTo(digits), map);
    }

    std::size_t const n = m_Nodes.size();
    m_Neighbours.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        // Twice the count, because a pair is found from both of its cells and each find adds an
        // entry on both sides.
        m_Neighbours[i].reserve(2 * neighbourCodes[i].size());
    }
    if (m_EdgeForm == Edges::DenseMatrix) {
        m_EdgeLengths.assign(n, std::vector<float>(n, 0.0f));
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (int32_t q : neighbourCodes[i]) {
            if (q == m_Nodes[i].locationCode) {
                continue;
            }
            auto const it = m_NodeIndex.find(q);
            if (it == m_NodeIndex.end()) {
                continue;
            }
            std::size_t const j = it->second;
            float const length = m_Nodes[i].Distance(m_Nodes[j]);
            if (m_EdgeForm == Edges::DenseMatrix) {
                m_EdgeLengths[i][j] = length;
                m_EdgeLengths[j][i] = length;
            } else {
                m_Neighbours[i].push_back({j, length});
                m_Neighbours[j].push_back({i, length});
            }
        }
    }
    // One entry per neighbour, in node order: the order in which the matrix row is scanned.
    for (auto& list : m_Neighbours) {
        std::sort(list.begin(), list.end(), [](Edge const& a, Edge const& b) { return a.node < b.node; });
        // Dropping either duplicate is fine, since the distance is the same in both directions.
        list.erase(std::unique(list.begin(), list.end(), [](Edge const& a, Edge const& b) { return a.node == b.node; }),
                   list.end());
    }
    m_OpenCopies.assign(n, 0);
    m_Closed.assign(n, 0);
}

// Sifts the new entry up while its f cost is strictly smaller than its parent's, so an equal one
// stays below. The entry holds a copy of the node as it is now, and the counter must change
// together with the list.
void Graph::Push(Node const& node, std::size_t index) {
    m_OpenList.push_back({node, index});
    std::size_t hole = m_OpenList.size() - 1;
    while (hole > 0) {
        std::size_t const parent = (hole - 1) / 2;
        if (!(m_OpenList[hole].node.fCost < m_OpenList[parent].node.fCost)) {
            break;
        }
        std::swap(m_OpenList[hole], m_OpenList[parent]);
        hole = parent;
    }
    ++m_OpenCopies[index];
}

// The open list must not be empty. AStar ensures this by pushing the start first and testing the
// list after each expansion.
Graph::OpenEntry Graph::Pop() {
    OpenEntry const top = m_OpenList.front();
    OpenEntry const last = m_OpenList.back();
    m_OpenList.pop_back();
    std::size_t const size = m_OpenList.size();
    if (size > 0) {
        // The hole at the top moves down into the child with the smaller f
        // cost (the right one when both are equal) ...
        std::size_t hole = 0;
        while (2 * hole + 2 < size) {
            std::size_t const left = 2 * hole + 1;
            std::size_t const right = left + 1;
            std::size_t const child = m_OpenList[left].node.fCost < m_OpenList[right].node.fCost ? left : right;
            m_OpenList[hole] = m_OpenList[child];
            hole = child;
        }
        // An even number of remaining entries can leave one left child without a sibling. With two
        // entries left, entry 1 moves to the top without a comparison.
        if (2 * hole + 1 < size) {
            m_OpenList[hole] = m_OpenList[2 * hole + 1];
            hole = 2 * hole + 1;
        }
        // ... and the former last element fills it and moves up.
        m_OpenList[hole] = last;
        while (hole > 0) {
            std::size_t const parent = (hole - 1) / 2;
            if (!(m_OpenList[hole].node.fCost < m_OpenList[parent].node.fCost)) {
                break;
            }
            std::swap(m_OpenList[hole], m_OpenList[parent]);
            hole = parent;
        }
    }
    --m_OpenCopies[top.index];
    return top;
}

// Both branches give the same answer, as a code belongs to one node: the matrix form scans the
// whole list, the list form reads the counter kept by Push and Pop.
bool Graph::OnOpenList(int32_t code, std::size_t index) const {
    if (m_EdgeForm == Edges::DenseMatrix) {
        return std::any_of(m_OpenList.begin(), m_OpenList.end(),
                           [&](OpenEntry const& e) { return e.node.locationCode == code; });
    }
    return m_OpenCopies[index] > 0;
}

void Graph::ExpandNode(Node const& current) {
    auto const found = m_NodeIndex.find(current.locationCode);
    if (found != m_NodeIndex.end()) {
        Expand(current, found->second);
    }
}

// Offers each neighbour the route through the current node. The goal point must be set, which
// AStar does before its first expansion.
void Graph::Expand(Node const& current, std::size_t i) {
    auto relax = [&](std::size_t k) {
        Node& node = m_Nodes[k];
        // A closed node is never changed again. This also keeps the start's parent untouched, so
        // that the walk back ends there.
        if (m_Closed[k]) {
            return;
        }
        // The penalty belongs to the cell being left and grows near walls. With a step of 0.3 m, a
        // cost so far of 1.0 and a clearance of 0.25 m the result is 0.3 + 1.0 + 0.5 · 4 = 3.3.
        float const tentative =
            current.Distance(node) + current.gCost + PathPlanner::ClearanceWeight * (1.0f / current.clearance);
        bool const open = OnOpenList(node.locationCode, k);
        if (open && !(node.gCost > tentative)) {
            return;
        }
        node.gCost = tentative;
        node.parentCode = current.locationCode;
        double const dx = node.centreX - m_GoalPoint.x;
        double const dy = node.centreY - m_GoalPoint.y;
        // The straight line to the goal is never longer than the remaining way through cell
        // centres, so the estimate does not exceed the remaining length.
        node.fCost = static_cast<float>(tentative + std::sqrt(dx * dx + dy * dy));
        if (!open) {
            Push(node, k);
        }
    };
    if (m_EdgeForm == Edges::DenseMatrix) {
        auto const& row = m_EdgeLengths[i];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k != i && row[k] > 0.0f) {
                relax(k);
            }
        }
    } else {
        for (Edge const& edge : m_Neighbours[i]) {
            if (edge.node != i && edge.length > 0.0f) {
                relax(edge.node);
            }
        }
    }
}

Node Graph::AStar(int32_t startCode, int32_t goalCode) {
    auto const goal = m_NodeIndex.find(goalCode);
    auto const start = m_NodeIndex.find(startCode);
    if (goal == m_NodeIndex.end() || start == m_NodeIndex.end()) {
        // An unknown start gives a default node with code 0 and no parent. Callers detect failure
        // by comparing the returned code with the goal's.
        return start != m_NodeIndex.end() ? m_Nodes[start->second] : Node();
    }
    m_GoalPoint = {m_Nodes[goal->second].centreX, m_Nodes[goal->second].centreY};
    Node const startCopy = m_Nodes[start->second];
    m_OpenList.clear();
    // Counters and closed flags from an earlier search would otherwise block nodes in this one.
    std::fill(m_OpenCopies.begin(), m_OpenCopies.end(), 0);
    std::fill(m_Closed.begin(), m_Closed.end(), 0);
    Push(startCopy, start->second);
    while (true) {
        OpenEntry const current = Pop();
        if (current.node.locationCode == goalCode) {
            return current.node;
        }
        m_Closed[current.index] = 1;
        Expand(current.node, current.index);
        if (m_OpenList.empty()) {
            return startCopy;
        }
    }
}

// Walks from the goal's parent back to the start and then reverses. For a route 1, 2, 4 it
// collects 2 and 1 and returns 1, 2.
std::vector<Node> Graph::ComputePath(Point start, Point goal) {
    std::vector<Node> path;
    int32_t const s = m_Tree.Search(start);
    int32_t const g = m_Tree.Search(goal);
    // A start or goal in an occupied cell has no node.
    if (s == -1 || g == -1 || s == g || Find(s) == nullptr || Find(g) == nullptr) {
        return path;
    }
    Node const reached = AStar(s, g);
    if (reached.locationCode != g) {
        return path;
    }
    int32_t parent = reached.parentCode;
    // A route visits every node at most once; the bound only guards the walk.
    for (std::size_t steps = 0; steps <= m_Nodes.size(); ++steps) {
        Node const* node = parent == -1 ? nullptr : Find(parent);
        if (node == nullptr) {
            return {};
        }
        path.push_back(*node);
        if (node->locationCode == s) {
            Log::instance()->addInfo("Path finished");
            std::reverse(path.begin(), path.end());
            return path;
        }
        parent = node->parentCode;
    }
    return {};
}

// For 0.3 m, spacing is 0.015 m, half is ceil(19.8) + 1 = 21 and the width 0.63 m; its samples
// reach 20 · 0.015 + 0.003 = 0.303 m. Zero, negative, infinite or NaN clearances give 0.
float PathPlanner::WidthCovering(float clearance) {
    if (!(clearance > 0.0f) || !std::isfinite(clearance)) {
        return 0.0f;
    }
    // With half = trunc(ceil(width / spacing) / 2), the samples reach
    // (half - 1) * spacing + spacing / 5 on their shorter side.
    double const spacing = MinimumCellSize / 10.0f;
    double const half = std::ceil((clearance - spacing / 5.0) / spacing) + 1.0;
    return static_cast<float>(2.0 * std::max(half, 1.0) * spacing);
}

std::deque<DataTypes::Pose> PathPlanner::PlanGlobal(SLAM::Map const& map, DataTypes::Pose start,
                                                    DataTypes::Pose goal, float width, Graph::Edges edges) const {
    std::deque<DataTypes::Pose> route;
    Graph graph(edges);
    graph.BuildGraph(map, width);
    Point const from{start.x, start.y};
    Point const to{goal.x, goal.y};
    // Start and goal in one free cell: nothing lies between them.
    int32_t const startCell = graph.Tree().Search(from);
    // Search also returns codes of occupied cells, so Find must confirm that the shared cell is
    // free.
    if (startCell != -1 && startCell == graph.Tree().Search(to) && graph.Find(startCell) != nullptr) {
        route.push_back(goal);
        return route;
    }
    std::vector<Node> const path = graph.ComputePath(from, to);
    if (path.empty()) {
        return route;
    }
    // The centre of the start cell is left out, as the platform is already in that cell. A path of
    // one node skips the loop and leads straight to the goal pose.
    for (std::size_t n = 0; n + 1 < path.size(); ++n) {
        Node const& next = path[n + 1];
        Point const p = path[n].GetIntermediatePoint(next);
        if (p.x != next.centreX || p.y != next.centreY) {
            route.emplace_back(p.x, p.y, 0.0f);
        }
        route.emplace_back(next.centreX, next.centreY, 0.0f);
    }
    route.push_back(goal);
    return route;
}

} // namespace Tarvik::Navigation::PathPlanning
