#pragma once
// The working order of a drawing's elements: a tour built by cheapest
// insertion (each element may be run backwards), cut open at its largest
// travel gap. Two versions give the same tour: a scan that tries every
// element at every tour position in each round, and a faster one that keeps
// each element's best position and renews it only where the tour changed.

#include "foundation/Vector3.h"

#include <cstdint>
#include <vector>

namespace Tarvik::Programs {

// One element to be ordered: its id and its start and end point in the
// direction it has.
struct StartEndPoint {
    int32_t id{0};
    DataTypes::Vector3 start;
    DataTypes::Vector3 end;
};

// One entry of the tour: the element, with start and end exchanged when it
// is to be run backwards (`reversed`).
struct TourEntry {
    StartEndPoint element;
    bool reversed{false};
};

// Euclidean distance in single precision.
float PathDistance(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b);
// Each coordinate within 0.001 of the other's.
bool PathPointsEqual(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b);

// Two elements joined into one: the new element `id` runs `first`, then
// `second`.
struct JoinedElements {
    int32_t id{0};
    int32_t first{0};
    int32_t second{0};
};

// One pass of joining elements whose ends meet (PathPointsEqual). The list
// is walked in order; each element is tried against the ones after it, and
// the first that touches it is joined with it: the joined element goes to
// the end of the list (new ids count up from `nextId`), the two leave it,
// and the walk goes on at the same positions. A pair is tried as end to
// start, start to end, start to start (the first element reversed) and end
// to end (the second reversed). Appends each join to `joined` and each
// element to be reversed, in order, to `reversals`.
void JoinTouchingElements(std::vector<StartEndPoint>& objects, int32_t nextId, std::vector<JoinedElements>& joined,
                          std::vector<int32_t>& reversals);
// The same pass, done by comparing each element with every later one.
void JoinTouchingElementsScan(std::vector<StartEndPoint>& objects, int32_t nextId,
                              std::vector<JoinedElements>& joined, std::vector<int32_t>& reversals);

// The tour of `objects`, each used once. Ties go to the element listed
// first, then to the earlier tour position, then to the forward direction.
std::vector<TourEntry> OrderByCheapestInsertion(std::vector<StartEndPoint> objects);
// The same tour, found by scanning every element at every position in each round.
std::vector<TourEntry> OrderByCheapestInsertionScan(std::vector<StartEndPoint> objects);

} // namespace Tarvik::Programs
