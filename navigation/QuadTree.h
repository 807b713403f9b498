#pragma once
// A region quadtree of free space over a 40 m square around the map origin:
// cells that a wall (thickened by a safety width) passes through at the
// finest level are occupied, everything else is free, in cells as large as
// the tree allows. A cell is named by its location code, the quadrant digits
// from the root (1 north-west, 2 north-east, 3 south-west, 4 south-east);
// neighbours across an edge are found by rewriting the code digit by digit.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tarvik::Navigation::SLAM {
class Map;
} // namespace Tarvik::Navigation::SLAM

namespace Tarvik::Navigation::PathPlanning {

// A point of the map plane: x to the east, y to the north, metres.
struct Point {
    float x{0.0f};
    float y{0.0f};
};

// The step direction of neighbour finding.
enum FSMInstruction : int32_t {
    South = 0,
    North = 1,
    West = 2,
    East = 3,
    Halt = 4,
};

class QuadTree {
public:
    using Code = std::vector<uint32_t>;

    // An empty node at (0, 0); the minimum cell size is set by CreateFromMap.
    QuadTree();
    QuadTree(Point topLeft, Point bottomRight, Code const& locationCode, float minCellSize);
    QuadTree(QuadTree const&) = delete;
    QuadTree& operator=(QuadTree const&) = delete;

    // Makes this node the root of the 40 m square and occupies the finest
    // cells that the map's segments, thickened by `width`, pass through.
    void CreateFromMap(SLAM::Map const& map, float minCellSize, float width);
    // Gives the finest cell holding the point the value, unless it has one already.
    void InsertNode(Point p, int32_t value);
    // Completes the tree: every inner node gets four children, every leaf is free or occupied.
    void Fill();
    // One top-down pass merging four equal leaves into their parent.
    void Prune();
    // Appends the integer codes of the free leaves below this node, depth first.
    void FindAllFreeNodes(std::vector<int32_t>& out) const;
    // The integer code of the leaf holding the point (free or occupied), or -1.
    int32_t Search(Point p) const;
    bool inBoundary(Point p) const;
    Point GetCenterPoint() const;
    int32_t GetLocationCode() const;

    // The code of the equal-sized region across the edge in the given
    // direction, or an empty code when it would leave the root square.
    Code GetNeighbourID(Code code, FSMInstruction instruction, int32_t depth) const;
    // Walks to the region of `code` and appends the free leaves of it that face the direction's origin.
    void GetNodeAt(Code code, FSMInstruction instruction, std::vector<int32_t>& out) const;
    // The integer codes of the free leaves sharing an edge with the cell.
    std::vector<int32_t> GetNeighboursOf(int32_t code) const;
    // The node reached along the digits, the last element being the top
    // level. Throws std::runtime_error for a digit outside 1 to 4 or a cell
    // that does not exist.
    QuadTree const& GoTo(Code code) const;

    // The digits of an integer code, top level first.
    static Code Digits(int32_t code);

    float minCellSize{0.0f}; // m
    Point topLeft;           // min x, max y
    Point bottomRight;       // max x, min y
    int32_t state{-1};       // -1 inner or undecided, 0 free, 1 occupied
    std::array<std::unique_ptr<QuadTree>, 4> children; // north-west, north-east, south-west, south-east
    Code locationCode;

private:
    bool IsLeaf() const;
    bool IsFinest() const;
    // The child position (0 to 3) of the point at this node.
    std::size_t ChildFor(Point p) const;
    std::unique_ptr<QuadTree> MakeChild(std::size_t position) const;
};

} // namespace Tarvik::Navigation::PathPlanning
