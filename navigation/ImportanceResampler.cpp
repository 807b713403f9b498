/*
 * Turns weights into running totals and finds the index for a draw by binary search, which relies
 * on weights that are not negative, so that the totals never fall.
 */
#include "navigation/ImportanceResampler.h"

#include <cmath>

namespace Tarvik::Navigation::SLAM {

void ImportanceResampler::Reset() {
    totalWeight = 0.0f;
    cumulativeWeights.clear();
}

void ImportanceResampler::AddWeight(float weight) {
    totalWeight += weight;
    cumulativeWeights.push_back(totalWeight);
}

int32_t ImportanceResampler::DrawIndex(double x) const {
    if (std::isnan(x)) {
        return -1;
    }
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(cumulativeWeights.size()) - 1;
    while (lo <= hi) {
        int32_t const mid = (lo + hi) / 2;
        double const previous = mid == 0 ? 0.0 : static_cast<double>(cumulativeWeights[mid - 1]);
        // A zero weight has an empty interval: with totals 1, 1, 3 a draw of 1.0 passes over index
        // 1 and returns 2.
        if (previous > x) {
            hi = mid - 1;
        } else if (static_cast<double>(cumulativeWeights[mid]) <= x) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

double ImportanceResampler::DrawUniform() {
    double const lo = static_cast<double>(generator());
    double const hi = static_cast<double>(generator());
    double value = (lo + hi * 4294967296.0) * 0x1p-64;
    // Rounding 64 bits to a double can give exactly 1.0, and a draw equal to the total lies in no
    // interval.
    if (value >= 1.0) {
        value = 0.9999999999999999; // the largest double below 1
    }
    return 0.0 + (1.0 - 0.0) * value;
}

} // namespace Tarvik::Navigation::SLAM
