#include "trajectory/SplineLookUpTable.h"

#include <algorithm>

namespace Tarvik::Programs::SplineLookUpTable {

float ParameterAtTime(Table const& table, float tMs) {
    // Times ascend, so the first entry later than tMs is found by bisection;
    // entries of equal time (steps at standstill) resolve to the last of them.
    auto const later = std::upper_bound(table.begin(), table.end(), tMs,
                                        [](float t, PathElement::TableElem const& entry) { return t < entry.time; });
    if (later == table.end()) {
        return 1.0f;
    }
    if (later == table.begin()) {
        return 0.0f;
    }
    PathElement::TableElem const& before = *(later - 1);
    float const f = (tMs - before.time) / (later->time - before.time);
    return (1.0f - f) * before.u + f * later->u;
}

} // namespace Tarvik::Programs::SplineLookUpTable
