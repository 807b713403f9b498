/*
 * Puts path elements, each with a start and an end, into an order with little travel between them,
 * turning an element round where that costs less. Both ordering functions begin with the pair from
 * StartPair, insert the rest one at a time where InsertionCost is lowest, and treat the tour as a
 * closed ring until CutAtLargestGap opens it. The scan version recomputes every cost in each
 * round, while the other keeps one best insertion per object and renews it as edges change. The
 * method is greedy, so the result need not be the shortest tour.
 */
#include "programs/PathTour.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace Tarvik::Programs {

float PathDistance(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    float const dx = a.x - b.x;
    float const dy = a.y - b.y;
    float const dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compares each axis on its own with an inclusive tolerance of 0.001, not the distance. Equality
// does not carry over: x values 0, 0.0008 and 0.0016 match their neighbours, but the first and
// last differ.
bool PathPointsEqual(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) {
    auto near = [](double p, double q) { return p >= q - 0.001 && p <= q + 0.001; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

namespace {

// Cost of putting `o` between `t` and `u`, forwards or backwards.
float InsertionCost(StartEndPoint const& t, StartEndPoint const& o, StartEndPoint const& u, bool reversed) {
    // The travel between t and u that the insertion saves. The length of `o` itself is not
    // counted, so a cost can be negative: with t.end at x = 0, u.start at 10 and `o` running from
    // 2 to 8, forwards costs 2 + 2 - 10 = -6 and backwards 8 + 8 - 10 = 6.
    float const base = PathDistance(t.end, u.start);
    if (!reversed) {
        return PathDistance(t.end, o.start) + PathDistance(o.end, u.start) - base;
    }
    return PathDistance(t.end, o.end) + PathDistance(o.start, u.start) - base;
}

// Swaps the end points in a copy and sets the flag, so that later distances use the direction of
// travel.
TourEntry Reverse(StartEndPoint const& o) {
    TourEntry entry{o, true};
    std::swap(entry.element.start, entry.element.end);
    return entry;
}

// The closest ordered pair (end of p to start of q); the first minimum wins.
std::vector<TourEntry> StartPair(std::vector<StartEndPoint>& objects) {
    // Needs at least two objects, and takes the chosen pair out of the caller's list. Both keep
    // their own direction; only later insertions may reverse an element.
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
    // The higher index goes first, because erasing the lower one would shift it: for 1 and 3,
    // erasing 1 first would leave the wanted element at 2.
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
        // Gap 0 is the closing edge from the last element back to the first.
        std::size_t const before = i == 0 ? tour.size() - 1 : i - 1;
        return PathDistance(tour[before].element.end, tour[i].element.start);
    };
    // Gaps of 2, 5 and 1 give best = 1 and the order 1, 2, 0, so the gap of 5 falls between last
    // and first and is not travelled. If gap 0 ties with gap 1, gap 1 wins.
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
        // Seeded with the first candidate of the loops below. With the strict comparison, ties go
        // to the earlier object, then the earlier position, then forwards.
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
        // After the last position this appends, which fills the closing edge of the ring.
        tour.insert(tour.begin() + static_cast<std::ptrdiff_t>(bestPosition + 1), entry);
        objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(bestObject));
    }
    CutAtLargestGap(tour);
    return tour;
}

// Makes the same greedy choices as the scan, with the same tie rules, but rescans the whole tour
// for an object only when its stored best is stale and would be chosen.
std::vector<TourEntry> OrderByCheapestInsertion(std::vector<StartEndPoint> objects) {
    // StartPair reads two elements, so shorter lists go to the scan version, which handles none
    // and one.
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
    // `order` and `position` are inverse to each other for nodes in the tour: order[position[n]]
    // == n. Both must change together.
    std::vector<std::size_t> order{0, 1};        // tour as node numbers
    std::vector<std::size_t> position(total, 0); // tour position of each node in the tour
    position[1] = 1;

    // Best insertion of each remaining object: the node after which it goes.
    // A stale best lost its edge to an insertion: its cost is then only a
    // lower bound of the object's cheapest insertion, renewed by a scan when
    // the object would be chosen.
    struct Best {
        float cost;
        // A node number and not a position, because positions shift with each insertion.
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
        // Ends because a scan clears the stale mark. With a stale 3 and a fresh 4, the 3 is
        // scanned first; if it becomes 5, the 4 is chosen.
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
        // Read before the insertion, after which next(after) would give the new node.
        std::size_t const before = next(after);
        if (best.reversed) {
            // Turned before the new edges are measured below, since their costs depend on which
            // end the node now leaves from.
            nodes[node] = Reverse(nodes[node].element);
        }
        std::size_t const at = position[after] + 1;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), node);
        // Nodes from the insertion point on have moved by one; `better` compares these positions,
        // so they must be current before the bests are updated.
        for (std::size_t i = at; i < order.size(); ++i) {
            position[order[i]] = i;
        }
        // The edge after -> before is gone; after -> node and node -> before are new.
        StartEndPoint const& a = nodes[after].element;
        StartEndPoint const& n = nodes[node].element;
        StartEndPoint const& b = nodes[before].element;
        for (std::size_t other : remaining) {
            Best& current = bests[other];
            // The same `after` now names the edge to the new node, so the stored cost no longer
            // belongs to it. Marking comes before the new edges are tried, so that they are
            // compared with a bound and not with a lost edge.
            if (!current.stale && current.after == after) {
                current.stale = true;
            }
            StartEndPoint const& o = nodes[other].element;
            for (auto const& [from, fromNode, to] : {std::make_tuple(&a, after, &n), std::make_tuple(&n, node, &b)}) {
                for (bool reversed : {false, true}) {
                    float const cost = InsertionCost(*from, o, *to, reversed);
                    // Below the lower bound of a stale best, a new edge is the cheapest.
                    if (current.stale ? cost < current.cost : better(cost, fromNode, reversed, current)) {
                        // The new edge exists in the tour, so this best is exact again and needs
                        // no scan.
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
