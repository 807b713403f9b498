#include "programs/paths/PathTour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Tarvik::Programs {

float PathDistance(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    float const dx = a.x - b.x;
    float const dy = a.y - b.y;
    float const dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool PathPointsEqual(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    auto near = [](double p, double q) { return p >= q - 0.001 && p <= q + 0.001; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

namespace {

// How two elements touch, in the order the joining tries them.
enum class Touch { None, EndToStart, StartToEnd, StartToStart, EndToEnd };

Touch TouchOf(StartEndPoint const& a, StartEndPoint const& b) {
    if (PathPointsEqual(b.start, a.end)) {
        return Touch::EndToStart;
    }
    if (PathPointsEqual(b.end, a.start)) {
        return Touch::StartToEnd;
    }
    if (PathPointsEqual(b.start, a.start)) {
        return Touch::StartToStart;
    }
    if (PathPointsEqual(b.end, a.end)) {
        return Touch::EndToEnd;
    }
    return Touch::None;
}

// The element that joins `a` and `b`, which touch as `touch`.
StartEndPoint Join(StartEndPoint const& a, StartEndPoint const& b, Touch touch, int32_t id,
                   std::vector<JoinedElements>& joined, std::vector<int32_t>& reversals) {
    StartEndPoint entry{id, {}, {}};
    switch (touch) {
    case Touch::EndToStart:
        joined.push_back({id, a.id, b.id});
        entry.start = a.start;
        entry.end = b.end;
        break;
    case Touch::StartToEnd:
        joined.push_back({id, b.id, a.id});
        entry.start = b.start;
        entry.end = a.end;
        break;
    case Touch::StartToStart:
        reversals.push_back(a.id);
        joined.push_back({id, a.id, b.id});
        entry.start = a.end;
        entry.end = b.end;
        break;
    case Touch::EndToEnd:
        reversals.push_back(b.id);
        joined.push_back({id, a.id, b.id});
        entry.start = a.start;
        entry.end = b.start;
        break;
    case Touch::None:
        break;
    }
    return entry;
}

// The elements still in the list, by the slot they were put in: slots only
// leave or are added at the end, so a slot's position in the list is the
// number of live slots before it.
class LiveSlots {
public:
    explicit LiveSlots(std::size_t capacity) : m_Tree(capacity + 1, 0) {
        while (m_TopBit * 2 <= capacity) {
            m_TopBit *= 2;
        }
    }
    void Add(std::size_t slot, int delta) {
        for (std::size_t k = slot + 1; k < m_Tree.size(); k += k & (~k + 1)) {
            m_Tree[k] += delta;
        }
    }
    // The position of a live slot.
    std::size_t Position(std::size_t slot) const {
        long count = 0;
        for (std::size_t k = slot; k > 0; k -= k & (~k + 1)) {
            count += m_Tree[k];
        }
        return static_cast<std::size_t>(count);
    }
    // The slot at a position below the number of live slots.
    std::size_t SlotAt(std::size_t position) const {
        std::size_t k = 0;
        long rest = static_cast<long>(position);
        for (std::size_t bit = m_TopBit; bit > 0; bit /= 2) {
            if (k + bit < m_Tree.size() && m_Tree[k + bit] <= rest) {
                k += bit;
                rest -= m_Tree[k];
            }
        }
        return k;
    }

private:
    std::vector<long> m_Tree;
    std::size_t m_TopBit{1};
};

// The ends of the live elements in cells twice as wide as the distance at
// which points count as equal, so an equal point lies in the same or a
// neighbouring cell.
class EndGrid {
public:
    void Insert(std::size_t slot, StartEndPoint const& element) {
        m_Cells[CellOf(element.start)].push_back(slot);
        m_Cells[CellOf(element.end)].push_back(slot);
    }
    void Remove(std::size_t slot, StartEndPoint const& element) {
        for (DataTypes::Vector3 const& end : {element.start, element.end}) {
            auto found = m_Cells.find(CellOf(end));
            if (found == m_Cells.end()) {
                continue;
            }
            std::vector<std::size_t>& slots = found->second;
            auto at = std::find(slots.begin(), slots.end(), slot);
            if (at != slots.end()) {
                *at = slots.back();
                slots.pop_back();
            }
            if (slots.empty()) {
                m_Cells.erase(found);
            }
        }
    }
    // The lowest slot from `from` on whose element touches `a`; `none` when there is none.
    std::size_t FirstTouching(std::vector<StartEndPoint> const& items, StartEndPoint const& a, std::size_t from,
                              std::size_t none) const {
        std::size_t best = none;
        for (DataTypes::Vector3 const& end : {a.start, a.end}) {
            Cell const centre = CellOf(end);
            for (int64_t dx = -1; dx <= 1; ++dx) {
                for (int64_t dy = -1; dy <= 1; ++dy) {
                    for (int64_t dz = -1; dz <= 1; ++dz) {
                        auto found = m_Cells.find({centre.x + dx, centre.y + dy, centre.z + dz});
                        if (found == m_Cells.end()) {
                            continue;
                        }
                        for (std::size_t slot : found->second) {
                            if (slot >= from && slot < best && TouchOf(a, items[slot]) != Touch::None) {
                                best = slot;
                            }
                        }
                    }
                }
            }
        }
        return best;
    }

private:
    struct Cell {
        int64_t x;
        int64_t y;
        int64_t z;
        bool operator==(Cell const& other) const { return x == other.x && y == other.y && z == other.z; }
    };
    struct CellHash {
        std::size_t operator()(Cell const& c) const {
            uint64_t h = static_cast<uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint64_t>(c.y) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
            h ^= static_cast<uint64_t>(c.z) + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
            return static_cast<std::size_t>(h);
        }
    };
    static int64_t CellIndex(float v) {
        // Far-out and undefined coordinates share the outermost cells; the
        // comparison of the points decides.
        constexpr double Limit = 4.0e15;
        double const cell = std::floor(static_cast<double>(v) / 0.002);
        if (!(cell >= -Limit)) {
            return static_cast<int64_t>(-Limit);
        }
        if (!(cell <= Limit)) {
            return static_cast<int64_t>(Limit);
        }
        return static_cast<int64_t>(cell);
    }
    static Cell CellOf(DataTypes::Vector3 const& p) { return {CellIndex(p.x), CellIndex(p.y), CellIndex(p.z)}; }

    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> m_Cells;
};

} // namespace

void JoinTouchingElementsScan(std::vector<StartEndPoint>& objects, int32_t nextId,
                              std::vector<JoinedElements>& joined, std::vector<int32_t>& reversals) {
    std::size_t i = 0;
    while (i + 1 < objects.size()) {
        std::size_t j = i + 1;
        while (j < objects.size()) {
            StartEndPoint const a = objects[i];
            StartEndPoint const b = objects[j];
            Touch const touch = TouchOf(a, b);
            if (touch == Touch::None) {
                ++j;
                continue;
            }
            objects.push_back(Join(a, b, touch, nextId++, joined, reversals));
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(i));
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(j - 1));
        }
        ++i;
    }
}

void JoinTouchingElements(std::vector<StartEndPoint>& objects, int32_t nextId, std::vector<JoinedElements>& joined,
                          std::vector<int32_t>& reversals) {
    std::size_t const n = objects.size();
    if (n < 2) {
        return;
    }
    // Each join adds one slot, and at most n - 1 joins are possible.
    std::size_t const capacity = 2 * n;
    std::vector<StartEndPoint> items;
    items.reserve(capacity);
    items.assign(objects.begin(), objects.end());
    LiveSlots live(capacity);
    EndGrid grid;
    for (std::size_t k = 0; k < n; ++k) {
        live.Add(k, 1);
        grid.Insert(k, items[k]);
    }
    std::size_t const none = std::numeric_limits<std::size_t>::max();
    std::size_t size = n;
    std::size_t i = 0;
    while (i + 1 < size) {
        std::size_t j = i + 1;
        while (j < size) {
            // The first element at or after position j that touches the one at i.
            std::size_t const a = live.SlotAt(i);
            std::size_t const b = grid.FirstTouching(items, items[a], live.SlotAt(j), none);
            if (b == none) {
                break;
            }
            j = live.Position(b);
            StartEndPoint const first = items[a];
            StartEndPoint const second = items[b];
            StartEndPoint const entry = Join(first, second, TouchOf(first, second), nextId++, joined, reversals);
            grid.Remove(a, first);
            grid.Remove(b, second);
            live.Add(a, -1);
            live.Add(b, -1);
            items.push_back(entry);
            live.Add(items.size() - 1, 1);
            grid.Insert(items.size() - 1, entry);
            --size;
        }
        ++i;
    }
    objects.clear();
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (live.Position(k + 1) != live.Position(k)) {
            objects.push_back(items[k]);
        }
    }
}

namespace {

// Cost of putting `o` between `t` and `u`, forwards or backwards.
float InsertionCost(StartEndPoint const& t, StartEndPoint const& o, StartEndPoint const& u, bool reversed) {
    float const base = PathDistance(t.end, u.start);
    if (!reversed) {
        return PathDistance(t.end, o.start) + PathDistance(o.end, u.start) - base;
    }
    return PathDistance(t.end, o.end) + PathDistance(o.start, u.start) - base;
}

TourEntry Reverse(StartEndPoint const& o) {
    TourEntry entry{o, true};
    std::swap(entry.element.start, entry.element.end);
    return entry;
}

// The closest ordered pair (end of p to start of q); the first minimum wins.
std::vector<TourEntry> StartPair(std::vector<StartEndPoint>& objects) {
    std::size_t bestP = 0;
    std::size_t bestQ = 1;
    float best = PathDistance(objects[0].end, objects[1].start);
    for (std::size_t p = 0; p < objects.size(); ++p) {
        for (std::size_t q = 0; q < objects.size(); ++q) {
            if (p == q) {
                continue;
            }
            float const d = PathDistance(objects[p].end, objects[q].start);
            if (d < best) {
                best = d;
                bestP = p;
                bestQ = q;
            }
        }
    }
    std::vector<TourEntry> tour{{objects[bestP], false}, {objects[bestQ], false}};
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(std::max(bestP, bestQ)));
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(std::min(bestP, bestQ)));
    return tour;
}

// Rotates the closed tour so that it starts after its largest gap.
void CutAtLargestGap(std::vector<TourEntry>& tour) {
    if (tour.size() < 3) {
        return;
    }
    auto gap = [&](std::size_t i) {
        std::size_t const before = i == 0 ? tour.size() - 1 : i - 1;
        return PathDistance(tour[before].element.end, tour[i].element.start);
    };
    std::size_t best = 1;
    float largest = gap(1);
    for (std::size_t i = 0; i < tour.size(); ++i) {
        float const g = gap(i);
        if (g > largest) {
            largest = g;
            best = i;
        }
    }
    std::rotate(tour.begin(), tour.begin() + static_cast<std::ptrdiff_t>(best), tour.end());
}

} // namespace

std::vector<TourEntry> OrderByCheapestInsertionScan(std::vector<StartEndPoint> objects) {
    std::vector<TourEntry> tour;
    if (objects.empty()) {
        return tour;
    }
    if (objects.size() == 1) {
        tour.push_back({objects[0], false});
        return tour;
    }
    tour = StartPair(objects);
    while (!objects.empty()) {
        std::size_t bestObject = 0;
        std::size_t bestPosition = 0;
        bool bestReversed = false;
        float best = InsertionCost(tour[0].element, objects[0], tour[1 % tour.size()].element, false);
        for (std::size_t o = 0; o < objects.size(); ++o) {
            for (std::size_t t = 0; t < tour.size(); ++t) {
                StartEndPoint const& u = tour[(t + 1) % tour.size()].element;
                for (bool reversed : {false, true}) {
                    float const cost = InsertionCost(tour[t].element, objects[o], u, reversed);
                    if (cost < best) {
                        best = cost;
                        bestObject = o;
                        bestPosition = t;
                        bestReversed = reversed;
                    }
                }
            }
        }
        TourEntry const entry = bestReversed ? Reverse(objects[bestObject]) : TourEntry{objects[bestObject], false};
        tour.insert(tour.begin() + static_cast<std::ptrdiff_t>(bestPosition + 1), entry);
        objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(bestObject));
    }
    CutAtLargestGap(tour);
    return tour;
}

std::vector<TourEntry> OrderByCheapestInsertion(std::vector<StartEndPoint> objects) {
    if (objects.size() < 2) {
        return OrderByCheapestInsertionScan(std::move(objects));
    }
    std::vector<TourEntry> const pair = StartPair(objects);
    std::size_t const total = objects.size() + 2;
    // Nodes: 0 and 1 the start pair, 2 + k the remaining object k.
    std::vector<TourEntry> nodes(total);
    nodes[0] = pair[0];
    nodes[1] = pair[1];
    for (std::size_t k = 0; k < objects.size(); ++k) {
        nodes[2 + k] = {objects[k], false};
    }
    std::vector<std::size_t> order{0, 1};        // tour as node numbers
    std::vector<std::size_t> position(total, 0); // tour position of each node in the tour
    position[1] = 1;

    // Best insertion of each remaining object: the node after which it goes.
    // A stale best lost its edge to an insertion: its cost is then only a
    // lower bound of the object's cheapest insertion, renewed by a scan when
    // the object would be chosen.
    struct Best {
        float cost;
        std::size_t after;
        bool reversed;
        bool stale;
    };
    auto next = [&](std::size_t node) { return order[(position[node] + 1) % order.size()]; };
    // Whether (cost, position of after, reversed) comes before the best.
    auto better = [&](float cost, std::size_t after, bool reversed, Best const& best) {
        if (cost != best.cost) {
            return cost < best.cost;
        }
        if (position[after] != position[best.after]) {
            return position[after] < position[best.after];
        }
        return !reversed && best.reversed;
    };
    auto scan = [&](std::size_t node) {
        StartEndPoint const& o = nodes[node].element;
        Best best{InsertionCost(nodes[order[0]].element, o, nodes[order[1 % order.size()]].element, false), order[0],
                  false, false};
        for (std::size_t t = 0; t < order.size(); ++t) {
            StartEndPoint const& from = nodes[order[t]].element;
            StartEndPoint const& to = nodes[order[(t + 1) % order.size()]].element;
            for (bool reversed : {false, true}) {
                float const cost = InsertionCost(from, o, to, reversed);
                if (cost < best.cost) {
                    best = {cost, order[t], reversed, false};
                }
            }
        }
        return best;
    };

    std::vector<std::size_t> remaining; // in list order
    std::vector<Best> bests(total, Best{0.0f, 0, false, false});
    for (std::size_t k = 0; k < objects.size(); ++k) {
        remaining.push_back(2 + k);
        bests[2 + k] = scan(2 + k);
    }
    while (!remaining.empty()) {
        // The cheapest object, the first listed among equals; a stale one is
        // scanned and the choice made again.
        std::size_t chosen = 0;
        while (true) {
            chosen = 0;
            for (std::size_t r = 1; r < remaining.size(); ++r) {
                if (bests[remaining[r]].cost < bests[remaining[chosen]].cost) {
                    chosen = r;
                }
            }
            if (!bests[remaining[chosen]].stale) {
                break;
            }
            bests[remaining[chosen]] = scan(remaining[chosen]);
        }
        std::size_t const node = remaining[chosen];
        Best const best = bests[node];
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(chosen));
        std::size_t const after = best.after;
        std::size_t const before = next(after);
        if (best.reversed) {
            nodes[node] = Reverse(nodes[node].element);
        }
        std::size_t const at = position[after] + 1;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), node);
        for (std::size_t i = at; i < order.size(); ++i) {
            position[order[i]] = i;
        }
        // The edge after -> before is gone; after -> node and node -> before are new.
        StartEndPoint const& a = nodes[after].element;
        StartEndPoint const& n = nodes[node].element;
        StartEndPoint const& b = nodes[before].element;
        for (std::size_t other : remaining) {
            Best& current = bests[other];
            if (!current.stale && current.after == after) {
                current.stale = true;
            }
            StartEndPoint const& o = nodes[other].element;
            for (auto const& [from, fromNode, to] : {std::make_tuple(&a, after, &n), std::make_tuple(&n, node, &b)}) {
                for (bool reversed : {false, true}) {
                    float const cost = InsertionCost(*from, o, *to, reversed);
                    // Below the lower bound of a stale best, a new edge is the cheapest.
                    if (current.stale ? cost < current.cost : better(cost, fromNode, reversed, current)) {
                        current = {cost, fromNode, reversed, false};
                    }
                }
            }
        }
    }
    std::vector<TourEntry> tour;
    tour.reserve(order.size());
    for (std::size_t node : order) {
        tour.push_back(nodes[node]);
    }
    CutAtLargestGap(tour);
    return tour;
}

} // namespace Tarvik::Programs
