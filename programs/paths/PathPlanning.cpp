#include "programs/paths/PathPlanning.h"

#include "programs/paths/PathTour.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Programs::PathPlanning {

using DataTypes::Vector3;

namespace {

constexpr double AimStep = 0.001;
constexpr long MaxAimSteps = 100'000'000;

Vector3 AimAt(Vector3 const& corner, Vector3 const& direction, long steps) {
    return corner + direction * (AimStep * static_cast<double>(steps));
}

} // namespace

double CornerVelocityByAngle(double theta, double step) {
    // With k = 1 − cos θ and v = x·step the condition reads
    // 2k·x² + k·x − 3/4 <= 0; x is its positive root.
    double const k = 1.0 - std::cos(theta);
    if (!(k > 1e-12)) {
        return HUGE_VAL;
    }
    return step * (std::sqrt(k * k + 6.0 * k) - k) / (4.0 * k);
}

Vector3 BlendAimPointScan(Vector3 const& corner, Vector3 const& direction, Vector3 const& current, double step) {
    long steps = 0;
    while (PathDistance(AimAt(corner, direction, steps), current) < step && steps < MaxAimSteps) {
        ++steps;
    }
    return AimAt(corner, direction, steps);
}

Vector3 BlendAimPoint(Vector3 const& corner, Vector3 const& direction, Vector3 const& current, double step) {
    // |w + t·d|² = step² with w = corner − current, d a unit vector: the
    // larger root t, rounded up to whole steps, then settled on the exact
    // comparison of the step search.
    Vector3 const w = corner - current;
    double const wd = static_cast<double>(w.x) * direction.x + static_cast<double>(w.y) * direction.y +
                      static_cast<double>(w.z) * direction.z;
    double const ww = static_cast<double>(w.x) * w.x + static_cast<double>(w.y) * w.y + static_cast<double>(w.z) * w.z;
    double const dd = static_cast<double>(direction.x) * direction.x + static_cast<double>(direction.y) * direction.y +
                      static_cast<double>(direction.z) * direction.z;
    if (PathDistance(corner, current) >= step || dd < 1e-12) {
        return corner;
    }
    double const disc = wd * wd - dd * (ww - step * step);
    double const t = (-wd + std::sqrt(std::max(disc, 0.0))) / dd;
    long steps = std::clamp(static_cast<long>(std::ceil(t / AimStep)), 0L, MaxAimSteps);
    while (steps > 0 && PathDistance(AimAt(corner, direction, steps - 1), current) >= step) {
        --steps;
    }
    while (steps < MaxAimSteps && PathDistance(AimAt(corner, direction, steps), current) < step) {
        ++steps;
    }
    return AimAt(corner, direction, steps);
}

namespace {

// d1 and d2 of the split (b, k), and whether it is valid.
bool Candidate(double q, double r, double a, double dt, int b, int k, double& d1, double& d2) {
    double const denominator = dt * dt * b * (b + k);
    if (denominator < 0.001) {
        return false;
    }
    d1 = (dt * q * (2.0 * b + k) - 2.0 * r) / denominator;
    double const v1 = q - dt * d1 * b;
    d2 = v1 / (k * dt);
    return d1 >= 0.001 && d1 <= a + 0.001 && v1 >= 0.001 && d2 >= 0.001 && d2 <= a + 0.001;
}

long Bound(double q, double r, double a, double dt) {
    double const value = 2.0 * std::max(2.0 * r / (dt * q), q / (a * dt));
    return static_cast<long>(std::min(value, 1e9)) + 50;
}

} // namespace

StopSplit FindStopSplitScan(double q, double r, double a, double dt) {
    StopSplit best;
    long const K = Bound(q, r, a, dt);
    long bestCycles = -1;
    for (long b = 1; b + 1 <= K; ++b) {
        if (bestCycles >= 0 && b + 1 >= bestCycles) {
            break;
        }
        for (long k = 1; k <= K; ++k) {
            if (bestCycles >= 0 && b + k > bestCycles) {
                break;
            }
            double d1 = 0.0;
            double d2 = 0.0;
            if (!Candidate(q, r, a, dt, static_cast<int>(b), static_cast<int>(k), d1, d2)) {
                continue;
            }
            if (bestCycles < 0 || b + k < bestCycles || d1 > best.d1) {
                best = {true, static_cast<int>(b), static_cast<int>(k), d1, d2};
                bestCycles = b + k;
            }
        }
    }
    return best;
}

StopSplit FindStopSplit(double q, double r, double a, double dt) {
    // Every valid split needs more than r / (dt·q) cycles (its velocity stays
    // below q) and at least q / ((a + 0.001)·dt) (no deceleration above a):
    // the cycle counts are tried from there upward, each with all its splits.
    long const K = Bound(q, r, a, dt);
    double const lower = std::max(r / (dt * q), q / ((a + 0.001) * dt));
    long const start = std::max(2L, static_cast<long>(std::floor(lower)) - 2);
    // A search that would pass this many candidates finds nothing (the
    // caller then brakes at full deceleration).
    long budget = 20'000'000;
    for (long n = start; n <= 2 * K && budget > 0; ++n) {
        budget -= n;
        StopSplit best;
        // The step search stops at b + 1 = n once it holds a split of n cycles.
        for (long b = std::max(1L, n - K); b < n && b + 1 <= K; ++b) {
            if (best.found && b + 1 >= n) {
                break;
            }
            double d1 = 0.0;
            double d2 = 0.0;
            if (!Candidate(q, r, a, dt, static_cast<int>(b), static_cast<int>(n - b), d1, d2)) {
                continue;
            }
            if (!best.found || d1 > best.d1) {
                best = {true, static_cast<int>(b), static_cast<int>(n - b), d1, d2};
            }
        }
        if (best.found) {
            return best;
        }
    }
    return {};
}

} // namespace Tarvik::Programs::PathPlanning
