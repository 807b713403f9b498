/*
 * Divides a square around the map origin into cells, marks those touched by walls and answers
 * which cells are free and which of them adjoin. Leaves carry state -1 (undecided), 0 (free) or 1
 * (occupied). Marking creates only the branches that wall samples reach, filling adds the
 * remaining quadrants as free, and pruning merges equal ones, so the steps run in that order
 * before cells are listed or searched. A cell is named by its path from the root, one digit from 1
 * to 4 per level, and neighbours are found by rewriting these digits and descending again from the
 * root.
 */
#include "navigation/QuadTree.h"

#include "foundation/Log.h"
#include "navigation/Map.h"

#include <cmath>
#include <stdexcept>

namespace Tarvik::Navigation::PathPlanning {

namespace {

using DataTypes::Vector3;

constexpr float HalfSquare = 20.0f; // m, the root spans ±20 m around the map origin
// Integer codes stay within 32 bits: at most nine digits of 1 to 4.
constexpr std::size_t MaxDepth = 9;

// These are indices into the children; the digit in a location code is the index plus one.
constexpr std::size_t NorthWest = 0;
constexpr std::size_t NorthEast = 1;
constexpr std::size_t SouthWest = 2;
constexpr std::size_t SouthEast = 3;
// The order in which filling, pruning and listing visit the children.
constexpr std::array<std::size_t, 4> VisitOrder{NorthWest, SouthWest, NorthEast, SouthEast};

// One step of the neighbour search: the digit to write and the instruction for the next coarser
// level, where Halt means that the remaining digits stay.
struct Rewrite {
    uint32_t digit;
    FSMInstruction next;
};

// Row: instruction South, North, West, East; column: digit 1 to 4.
constexpr Rewrite RewriteTable[4][4] = {
    {{3, Halt}, {4, Halt}, {1, South}, {2, South}},
    {{3, North}, {4, North}, {1, Halt}, {2, Halt}},
    {{2, West}, {1, Halt}, {4, West}, {3, Halt}},
    {{2, Halt}, {1, East}, {4, Halt}, {3, East}},
};

// Cuts the segment a-b to its part within the distance `limit` of the
// origin; false when nothing of it lies there. The line is taken through
// its point nearest to the origin, so that end points far out do not cost
// the precision of the part that remains.
bool CutToReach(Vector3& a, Vector3& b, double limit) {
    double const dx = static_cast<double>(b.x) - a.x;
    double const dy = static_cast<double>(b.y) - a.y;
    double const length = std::hypot(dx, dy);
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(length > 0.0) || !std::isfinite(length)) {
        return false;
    }
    double const ux = dx / length;
    double const uy = dy / length;
    // Positions along the line are measured from its point nearest to the origin. For (-1000, 3)
    // to (1000, 3) that point is (0, 3), the positions are ±1000, and a limit of 31.5 leaves
    // (-31.5, 3) to (31.5, 3).
    double const sa = a.x * ux + a.y * uy;
    double const sb = b.x * ux + b.y * uy;
    double const cx = a.x - sa * ux;
    double const cy = a.y - sa * uy;
    if (std::hypot(cx, cy) > limit) {
        return false;
    }
    // As the direction runs from a to b, sa is the smaller position, so the cut segment keeps its
    // direction.
    double const s0 = std::max(std::min(sa, sb), -limit);
    double const s1 = std::min(std::max(sa, sb), limit);
    if (!(s0 < s1)) {
        return false;
    }
    a = Vector3(static_cast<float>(cx + s0 * ux), static_cast<float>(cy + s0 * uy), 0.0f);
    b = Vector3(static_cast<float>(cx + s1 * ux), static_cast<float>(cy + s1 * uy), 0.0f);
    return true;
}

// The finest cells of a root as a table, to find the cell of a point
// without walking the tree. A point on a boundary between two cells belongs
// to the western or northern one, as in the tree.
struct FinestCells {
    // Marks a point without a table entry; the caller then leaves the decision to the tree.
    static constexpr std::size_t Outside = static_cast<std::size_t>(-1);

    // The root's corners and minimum cell size must be set already. With 0.15 m the 40 m side is
    // halved until it is below 0.3 m: 0.3125 m is still divided, 0.15625 m is not, which gives
    // depth 8 and 256 cells per side.
    explicit FinestCells(QuadTree const& root) : minX(root.topLeft.x), maxY(root.topLeft.y) {
        double const side = static_cast<double>(root.bottomRight.x) - root.topLeft.x;
        float size = static_cast<float>(side);
        std::size_t depth = 0;
        // The depth at which the tree stops dividing (its finest-cell rule).
        while (!(2.0f * root.minCellSize > size) && depth < MaxDepth) {
            size *= 0.5f;
            ++depth;
        }
        count = std::size_t{1} << depth;
        cell = side / static_cast<double>(count);
        if (count <= 4096) {
            seen.assign(count * count, false);
        } else {
            count = 0; // too fine for a table: every sample walks the tree
        }
    }

    // Must choose the same cell as ChildFor, or a sample could be skipped for a cell that was
    // never marked. Rounding up and subtracting one sends borders west and north: 0.3125 m from
    // the western edge is 2 cells, so the column is 1 and not 2. NaN fails the first test.
    std::size_t Key(float x, float y) const {
        if (count == 0 || !(x >= minX) || !(y <= maxY)) {
            return Outside;
        }
        double const column = std::ceil((static_cast<double>(x) - minX) / cell) - 1.0;
        double const row = std::ceil((maxY - static_cast<double>(y)) / cell) - 1.0;
        // The western and northern edges of the root belong to the first cells.
        std::size_t const c = column < 0.0 ? 0 : static_cast<std::size_t>(column);
        std::size_t const r = row < 0.0 ? 0 : static_cast<std::size_t>(row);
        if (!(column < static_cast<double>(count)) || !(row < static_cast<double>(count))) {
            return Outside;
        }
        return c + count * r;
    }

    float minX;
    float maxY;
    std::size_t count{0};
    double cell{0.0};
    std::vector<bool> seen;
};

bool Finite(Vector3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

} // namespace

QuadTree::QuadTree() = default;

QuadTree::QuadTree(Point topLeft_, Point bottomRight_, Code const& locationCode_, float minCellSize_)
    : minCellSize(minCellSize_), topLeft(topLeft_), bottomRight(bottomRight_), locationCode(locationCode_) {}

// An untouched root is a leaf as well, so an empty map ends up as one free cell.
bool QuadTree::IsLeaf() const {
    return !children[0] && !children[1] && !children[2] && !children[3];
}

// The depth limit ends the division even when the minimum size is tiny, zero or NaN.
bool QuadTree::IsFinest() const {
    float const twice = 2.0f * minCellSize;
    return (twice > std::fabs(topLeft.x - bottomRight.x) && twice > std::fabs(topLeft.y - bottomRight.y)) ||
           locationCode.size() >= MaxDepth;
}

// Insertion and search both choose through this method, so a point on a middle line is looked up
// in the cell where it was marked.
std::size_t QuadTree::ChildFor(Point p) const {
    float const midX = (bottomRight.x + topLeft.x) * 0.5f;
    float const midY = (bottomRight.y + topLeft.y) * 0.5f;
    bool const west = p.x <= midX;
    bool const north = p.y >= midY;
    return north ? (west ? NorthWest : NorthEast) : (west ? SouthWest : SouthEast);
}

// Uses the same middle lines as ChildFor, so a point sent to a child lies within that child's
// borders. The caller takes ownership and places the child at the same position, because the digit
// in its code is derived from it.
std::unique_ptr<QuadTree> QuadTree::MakeChild(std::size_t position) const {
    float const minX = topLeft.x;
    float const maxY = topLeft.y;
    float const maxX = bottomRight.x;
    float const minY = bottomRight.y;
    float const midX = (maxX + minX) * 0.5f;
    float const midY = (minY + maxY) * 0.5f;
    Code code = locationCode;
    code.push_back(static_cast<uint32_t>(position + 1));
    switch (position) {
    case NorthWest:
        return std::make_unique<QuadTree>(Point{minX, maxY}, Point{midX, midY}, code, minCellSize);
    case NorthEast:
        return std::make_unique<QuadTree>(Point{midX, maxY}, Point{maxX, midY}, code, minCellSize);
    case SouthWest:
        return std::make_unique<QuadTree>(Point{minX, midY}, Point{midX, minY}, code, minCellSize);
    default:
        return std::make_unique<QuadTree>(Point{midX, midY}, Point{maxX, minY}, code, minCellSize);
    }
}

// Discards the previous tree and leaves quadrants without a wall sample missing. Fill has to run
// before free cells can be listed.
void QuadTree::CreateFromMap(SLAM::Map const& map, float minCellSize_, float width) {
    minCellSize = minCellSize_;
    topLeft = {-HalfSquare, HalfSquare};
    bottomRight = {HalfSquare, -HalfSquare};
    state = -1;
    locationCode.clear();
    for (auto& child : children) {
        child.reset();
    }

    std::vector<SLAM::LineSegment> segments;
    map.GetLineSegments(segments);
    float const spacing = minCellSize / 10.0f;
    // Samples beyond the square are dropped anyway; a segment reaching far
    // beyond it is cut first (with room for the thickening), so that its
    // length does not decide how long sampling takes.
    double const reach = HalfSquare + (std::isfinite(width) ? std::fabs(width) : 0.0) + 1.0;
    std::vector<Vector3> points;
    FinestCells finest(*this);
    // Iterates over copies, as a long segment gets new end points below.
    for (SLAM::LineSegment segment : segments) {
        Vector3 a = segment.startPoint;
        Vector3 b = segment.endPoint;
        // A segment without a direction, or with end points that are not numbers, marks nothing.
        if (!Finite(a) || !Finite(b) || !(segment.GetLength() > 0.0f)) {
            continue;
        }
        if (std::fabs(a.x) > reach || std::fabs(a.y) > reach || std::fabs(b.x) > reach || std::fabs(b.y) > reach) {
            // The factor 1.5 exceeds the square root of 2, so the circle contains the whole square
            // of half side `reach`, corners included, and no part that could mark a cell is lost.
            if (!CutToReach(a, b, reach * 1.5)) {
                continue;
            }
            segment.SetStartPoint(a);
            segment.SetEndPoint(b);
            // Checked again, since rounding the cut end points to float could make them coincide.
            if (!(segment.GetLength() > 0.0f)) {
                continue;
            }
        }
        segment.GetPointsAlongLine(points, spacing, width);
        for (auto const& p : points) {
            // Most samples fall into a finest cell that an earlier sample
            // already decided; the first value stays there, so they are skipped.
            std::size_t const key = finest.Key(p.x, p.y);
            if (key != FinestCells::Outside) {
                if (finest.seen[key]) {
                    continue;
                }
                finest.seen[key] = true;
            }
            InsertNode({p.x, p.y}, 1);
        }
    }
}

// All four edges count as inside; a NaN coordinate does not.
bool QuadTree::inBoundary(Point p) const {
    return topLeft.x <= p.x && p.x <= bottomRight.x && bottomRight.y <= p.y && p.y <= topLeft.y;
}

// Walks down from this cell, creating only the children on the way to the point, and marks one
// finest cell. The first value stays, and points outside or with NaN change nothing.
void QuadTree::InsertNode(Point p, int32_t value) {
    QuadTree* node = this;
    while (true) {
        if (p.x < node->topLeft.x || p.x > node->bottomRight.x || p.y > node->topLeft.y || p.y < node->bottomRight.y ||
            std::isnan(p.x) || std::isnan(p.y)) {
            return;
        }
        if (node->IsFinest()) {
            if (node->state == -1) {
                node->state = value;
            }
            return;
        }
        std::size_t const position = node->ChildFor(p);
        if (!node->children[position]) {
            node->children[position] = node->MakeChild(position);
        }
        node = node->children[position].get();
    }
}

// A missing child becomes a single free leaf for its whole quadrant, however large. Leaves that
// already have a state keep it.
void QuadTree::Fill() {
    if (IsLeaf()) {
        if (state == -1) {
            state = 0;
        }
        return;
    }
    for (std::size_t position : VisitOrder) {
        if (!children[position]) {
            children[position] = MakeChild(position);
            children[position]->state = 0;
        } else {
            children[position]->Fill();
        }
    }
}

// Tests a node before its children and merges four children of equal, decided state into it, so
// that the node becomes a leaf with a code one digit shorter. Codes and references obtained
// earlier may then no longer lead to a cell.
void QuadTree::Prune() {
    bool const complete = children[0] && children[1] && children[2] && children[3];
    if (complete) {
        int32_t const first = children[0]->state;
        if (first != -1 && children[1]->state == first && children[2]->state == first && children[3]->state == first) {
            state = first;
            for (auto& child : children) {
                child.reset();
            }
            return;
        }
    }
    for (std::size_t position : VisitOrder) {
        if (children[position]) {
            children[position]->Prune();
        }
    }
}

// Appends without clearing the list. The visiting order sets the order of the graph nodes and with
// it the order in which the search looks at neighbours.
void QuadTree::FindAllFreeNodes(std::vector<int32_t>& out) const {
    if (IsLeaf()) {
        if (state == 0) {
            out.push_back(GetLocationCode());
        }
        return;
    }
    for (std::size_t position : VisitOrder) {
        if (children[position]) {
            children[position]->FindAllFreeNodes(out);
        }
    }
}

// Returns the code of a free or occupied leaf, so a valid code does not mean free. Points outside,
// NaN and undecided cells give -1, while 0 is the undivided root.
int32_t QuadTree::Search(Point p) const {
    if (p.x < topLeft.x || p.x > bottomRight.x || p.y > topLeft.y || p.y < bottomRight.y || std::isnan(p.x) ||
        std::isnan(p.y)) {
        return -1;
    }
    QuadTree const* node = this;
    while (!node->IsLeaf()) {
        QuadTree const* child = node->children[node->ChildFor(p)].get();
        if (child == nullptr) {
            return -1;
        }
        node = child;
    }
    return node->state == 0 || node->state == 1 ? node->GetLocationCode() : -1;
}

Point QuadTree::GetCenterPoint() const {
    float const minX = topLeft.x;
    float const maxX = bottomRight.x;
    float const minY = bottomRight.y;
    float const maxY = topLeft.y;
    return {minX + std::fabs(maxX - minX) * 0.5f, minY + std::fabs(maxY - minY) * 0.5f};
}

// Joins the digits in decimal, {3, 2, 1} to 321. As no digit is 0, the number of digits equals the
// depth and Digits can reverse it.
int32_t QuadTree::GetLocationCode() const {
    int32_t code = 0;
    for (uint32_t digit : locationCode) {
        code = code * 10 + static_cast<int32_t>(digit);
    }
    return code;
}

// Works from the last digit towards the root, like a carry in addition. South of 13: 3 becomes 1
// and South continues, then 1 becomes 3 and halts, giving 31. South of 3 still carries when no
// digit is left, so the edge of the square yields an empty code.
QuadTree::Code QuadTree::GetNeighbourID(Code code, FSMInstruction instruction, int32_t depth) const {
    while (instruction != Halt) {
        if (instruction < South || instruction > East || depth > static_cast<int32_t>(code.size()) - 1) {
            return {};
        }
        uint32_t& digit = code[code.size() - 1 - static_cast<std::size_t>(depth)];
        if (digit < 1 || digit > 4) {
            Log::instance()->addError("impossible");
            return {};
        }
        Rewrite const rewrite = RewriteTable[instruction][digit - 1];
        digit = rewrite.digit;
        instruction = rewrite.next;
        ++depth;
    }
    return code;
}

// Follows the code down and collects the free leaves at its end. If a leaf comes first, the
// neighbour is a larger cell and that leaf is the answer: 31 ends at 3 when 3 is undivided.
void QuadTree::GetNodeAt(Code code, FSMInstruction instruction, std::vector<int32_t>& out) const {
    if (IsLeaf()) {
        if (state == 0) {
            out.push_back(GetLocationCode());
        }
        return;
    }
    if (!code.empty()) {
        uint32_t const digit = code.front();
        if (digit < 1 || digit > 4 || !children[digit - 1]) {
            return;
        }
        code.erase(code.begin());
        children[digit - 1]->GetNodeAt(std::move(code), instruction, out);
        return;
    }
    // The neighbour is divided more finely, so only the two children on the shared side are
    // followed, at each level. Going south these are the northern ones.
    std::array<std::size_t, 2> facing{};
    switch (instruction) {
    case South:
        facing = {NorthWest, NorthEast};
        break;
    case North:
        facing = {SouthWest, SouthEast};
        break;
    case East:
        facing = {SouthWest, NorthWest};
        break;
    case West:
        facing = {SouthEast, NorthEast};
        break;
    default:
        return;
    }
    for (std::size_t position : facing) {
        if (children[position]) {
            children[position]->GetNodeAt({}, instruction, out);
        }
    }
}

// The root's digit comes first. Zero and negative codes give an empty list.
QuadTree::Code QuadTree::Digits(int32_t code) {
    Code digits;
    while (code > 0) {
        digits.insert(digits.begin(), static_cast<uint32_t>(code % 10));
        code /= 10;
    }
    return digits;
}

// Must be called on the root, since the rewritten codes start there. Lists free cells that share
// an edge, not those touching only at a corner; the undivided root, code 0, has none.
std::vector<int32_t> QuadTree::GetNeighboursOf(int32_t code) const {
    std::vector<int32_t> result;
    if (code <= 0) {
        return result;
    }
    Code const digits = Digits(code);
    for (FSMInstruction direction : {South, North, East, West}) {
        Code neighbour = GetNeighbourID(digits, direction, 0);
        if (!neighbour.empty()) {
            GetNodeAt(std::move(neighbour), direction, result);
        }
    }
    return result;
}

// Takes digits from the back, so the root's digit must be last, the reverse of what Digits
// returns. An empty code gives this cell, and a path without a child throws. The reference is
// valid only while the tree keeps that cell.
QuadTree const& QuadTree::GoTo(Code code) const {
    QuadTree const* node = this;
    while (!code.empty()) {
        uint32_t const digit = code.back();
        code.pop_back();
        if (digit < 1 || digit > 4 || !node->children[digit - 1]) {
            throw std::runtime_error("A runtime error has occured.");
        }
        node = node->children[digit - 1].get();
    }
    return *node;
}

} // namespace Tarvik::Navigation::PathPlanning
