#include "trajectory/PathElementSpline6.h"

#include "trajectory/SplineLookUpTable.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;

namespace {

// Table walk of a joint-space spline that does not move: 2 ms steps measured
// in parameter increments of 0.0001. A step at standstill moves the parameter
// on by 0.0001 less half an increment.
constexpr double kStepMs = 2.0;
constexpr double kIncrement = 0.0001;
constexpr double kStandstillNudge = 0.0001 - kIncrement / 2.0;
constexpr int kJoints = PathElement::JointCount;

// The timing grid: 128 intervals of the curve parameter. The joints' speeds
// are kept at the grid points, their accelerations at both ends of every
// interval (within one they change linearly). 0.05 % of the speed is kept
// in hand for its small rise between grid points, 0.5 % of the
// acceleration for the float storage of the limits and the rounding of the
// passes.
constexpr int kGrid = 128;
constexpr double kSpeedMargin = 0.9995;
constexpr double kAccelerationMargin = 0.995;
// Largest squared parameter rate, (1/s)²: the whole curve in a microsecond.
constexpr double kRateCap = 1e12;
constexpr double kTableStepMs = 2.0;

// The joints' limits along the curve P(u) = P0 + u·d0 + u²·dd/2 (dd the
// constant second derivative) and the passes that time it. x stands for the
// squared parameter rate (du/dt)², w for its change d²u/dt²: a joint then
// moves with P'·√x and accelerates with P''·x + P'·w.
struct BlendTiming {
    double du{1.0 / kGrid};
    double d0[kJoints]{};
    double dd[kJoints]{};
    double vmax[kJoints]{};
    double amax[kJoints]{};
    bool vOn[kJoints]{};
    bool aOn[kJoints]{};
    double scale{0.0}; // size of the tangent, for telling a zero component

    BlendTiming(SplinePolynomial<9> const& curve, float const* jointVel, float const* jointAcc, float accFactor) {
        for (int k = 0; k < kJoints; ++k) {
            d0[k] = curve.c[1][k];
            dd[k] = 2.0 * curve.c[2][k];
            scale = std::max({scale, std::fabs(d0[k]), std::fabs(d0[k] + dd[k])});
            // A joint without a positive limit is not limited here; the joint
            // moves beside the blend refuse to move it at all.
            vOn[k] = std::isfinite(jointVel[k]) && jointVel[k] > 0.0f;
            vmax[k] = vOn[k] ? kSpeedMargin * jointVel[k] : 0.0;
            double const acc = static_cast<double>(jointAcc[k]) * accFactor;
            aOn[k] = std::isfinite(acc) && acc > 0.0;
            amax[k] = aOn[k] ? kAccelerationMargin * acc : 0.0;
        }
    }

    double U(int i) const { return i * du; }
    double Tangent(int i, int k) const { return d0[k] + U(i) * dd[k]; }
    double TangentLength(int i) const {
        double sum = 0.0;
        for (int k = 0; k < kJoints; ++k) {
            sum += Tangent(i, k) * Tangent(i, k);
        }
        return std::sqrt(sum);
    }

    // The changes w of the rate over the interval from grid point i (at
    // squared rate x there) that keep every joint's acceleration at both of
    // its ends; false when none does. The last point has no interval and is
    // checked alone.
    bool Rates(int i, double x, double& lo, double& hi) const {
        lo = -std::numeric_limits<double>::infinity();
        hi = std::numeric_limits<double>::infinity();
        // Acceleration c + p·w must stay within ±amax.
        auto keep = [&](double p, double c, double amax_) {
            if (std::fabs(p) <= 1e-12 * scale) {
                return std::fabs(c) <= amax_;
            }
            double const a1 = (-amax_ - c) / p;
            double const a2 = (amax_ - c) / p;
            lo = std::max(lo, std::min(a1, a2));
            hi = std::min(hi, std::max(a1, a2));
            return true;
        };
        for (int k = 0; k < kJoints; ++k) {
            if (!aOn[k]) {
                continue;
            }
            double const c = dd[k] * x;
            // At the start of the interval, and at its end, where the squared
            // rate has become x + 2·du·w.
            if (!keep(Tangent(i, k), c, amax[k])) {
                return false;
            }
            if (i < kGrid && !keep(Tangent(i + 1, k) + 2.0 * du * dd[k], c, amax[k])) {
                return false;
            }
        }
        return lo <= hi;
    }

    // The largest squared rate at grid point i: within every joint's speed
    // and with some rate change that keeps every joint's acceleration.
    double Largest(int i) const {
        double xv = kRateCap;
        for (int k = 0; k < kJoints; ++k) {
            double const p = Tangent(i, k);
            if (vOn[k] && std::fabs(p) > 1e-12 * scale) {
                xv = std::min(xv, (vmax[k] / p) * (vmax[k] / p));
            }
        }
        double lo = 0.0;
        double hi = 0.0;
        if (Rates(i, xv, lo, hi)) {
            return xv;
        }
        double below = 0.0;
        double above = xv;
        for (int n = 0; n < 40; ++n) {
            double const mid = 0.5 * (below + above);
            (Rates(i, mid, lo, hi) ? below : above) = mid;
        }
        return below;
    }

    // Lowers the bounds b (one per grid point) so that from each the next
    // can still be reached, ending at most at xEnd. Each joint's
    // acceleration bounds the rate change w from below and above by lines
    // in x (at both ends of the interval); reaching at most b[i + 1] needs
    // the lower bound at most (b[i + 1] - x) / 2du, not overshooting zero
    // needs the upper at least -x / 2du. Both give largest x directly.
    void Backward(std::vector<double>& b, double xEnd) const {
        b[kGrid] = std::min(b[kGrid], xEnd);
        double const inv = 1.0 / (2.0 * du);
        for (int i = kGrid - 1; i >= 0; --i) {
            double const next = b[static_cast<size_t>(i + 1)];
            double& here = b[static_cast<size_t>(i)];
            // One joint's bounds on w at one end of the interval: its
            // acceleration P''·x + p·w within ±amax.
            auto keep = [&](double p, double c2, double amax_) {
                if (std::fabs(p) <= 1e-12 * scale) {
                    return;
                }
                double const slope = -c2 / p + inv;
                double const reach = amax_ / std::fabs(p);
                // Lower bound -reach - (c2/p)·x at most (next - x)·inv.
                if (slope > 0.0) {
                    here = std::min(here, (next * inv + reach) / slope);
                }
                // Upper bound reach - (c2/p)·x at least -x·inv.
                if (slope < 0.0) {
                    here = std::min(here, reach / -slope);
                }
            };
            for (int k = 0; k < kJoints; ++k) {
                if (!aOn[k]) {
                    continue;
                }
                keep(Tangent(i, k), dd[k], amax[k]);
                keep(Tangent(i + 1, k) + 2.0 * du * dd[k], dd[k], amax[k]);
            }
            here = std::max(0.0, here);
        }
    }

    // The fastest timing under the bounds b from xStart on.
    std::vector<double> Forward(std::vector<double> const& b, double xStart) const {
        std::vector<double> x(static_cast<size_t>(kGrid + 1));
        x[0] = std::min(xStart, b[0]);
        for (int i = 0; i < kGrid; ++i) {
            double lo = 0.0;
            double hi = 0.0;
            double const here = x[static_cast<size_t>(i)];
            double next = b[static_cast<size_t>(i + 1)];
            if (Rates(i, here, lo, hi) && std::isfinite(hi)) {
                next = std::min(next, here + 2.0 * du * hi);
            }
            x[static_cast<size_t>(i + 1)] = std::max(0.0, next);
        }
        return x;
    }

    std::vector<double> Bounds() const {
        std::vector<double> b(static_cast<size_t>(kGrid + 1));
        for (int i = 0; i <= kGrid; ++i) {
            b[static_cast<size_t>(i)] = Largest(i);
        }
        return b;
    }

    // Squared rate at grid point i for a speed along the curve.
    double SquaredRate(int i, double speed) const {
        double const length = TangentLength(i);
        if (!(length > 1e-12 * scale) || !(length > 0.0)) {
            return kRateCap;
        }
        double const rate = speed / length;
        return std::min(kRateCap, rate * rate);
    }
};

double Distance(float const (&a)[kJoints], float const (&b)[kJoints]) {
    double sum = 0.0;
    for (int i = 0; i < kJoints; ++i) {
        double const d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

float Magnitude(float const* v) {
    double sum = 0.0;
    for (int i = 0; i < kJoints; ++i) {
        sum += static_cast<double>(v[i]) * v[i];
    }
    return static_cast<float>(std::sqrt(sum));
}

PathElementSpline6::PathElementSpline6(int32_t cmdIndex_, int32_t nextCmdIndex_)
    : PathElementSplineBase(cmdIndex_, nextCmdIndex_) {}

PathElementSpline6::~PathElementSpline6() = default;

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel_,
                                    float velStart_, float velEnd_, float accFactor_, float, float) {
    RobotState const* const states[] = {&p0, &p1, &p2};
    for (int point = 0; point < 3; ++point) {
        controlPoints[point] = DataTypes::VectorN(states[point]->posJointSetPoint, kJoints);
        jointCurve.AddStartPoint(controlPoints[point]);
    }
    jointPolynomial.SetQuadratic(p0.posJointSetPoint, p1.posJointSetPoint, p2.posJointSetPoint);
    hasCurve = true;
    accFactor = std::isfinite(accFactor_) && accFactor_ > 0.0f ? accFactor_ : 1.0f;
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
}

float PathElementSpline6::GetVelOnSpline(float u) const {
    if (u > 1.0f) {
        return static_cast<float>(exitSpeed);
    }
    double const du = u;
    return static_cast<float>(entrySpeed * (1.0 - du) + exitSpeed * du);
}

bool PathElementSpline6::Moves() const {
    for (int i = 0; i < kJoints; ++i) {
        if (controlPoints[1][i] != controlPoints[0][i] || controlPoints[2][i] != controlPoints[1][i]) {
            return true;
        }
    }
    return false;
}

void PathElementSpline6::WalkStandstill(double& durationOut, double& lengthOut) {
    SplineLookUpTable::WalkSettings const settings{kStepMs, kIncrement, kStandstillNudge, {}};
    float last[kJoints];
    jointCurve.Interpolate(0.0f, last);
    auto measure = [&](double u) {
        float point[kJoints];
        jointCurve.Interpolate(static_cast<float>(u), point);
        SplineLookUpTable::Stretch const stretch{Distance(point, last)};
        std::copy(std::begin(point), std::end(point), std::begin(last));
        return stretch;
    };
    SplineLookUpTable::Walk(
        lookUpTable, settings, [this](double u) { return GetVelOnSpline(static_cast<float>(u)); }, measure,
        [](int, double, float, double, double) {}, durationOut, lengthOut);
}

void PathElementSpline6::CreateLookUpTable(double& durationOut, double& lengthOut) {
    knots.clear();
    if (!Moves()) {
        WalkStandstill(durationOut, lengthOut);
        return;
    }
    BlendTiming const timing(jointPolynomial, jointVel, jointAcc, accFactor);
    std::vector<double> const largest = GridBounds();
    double const xStart = timing.SquaredRate(0, entrySpeed);
    double const xEnd = timing.SquaredRate(kGrid, exitSpeed);

    // The speed the blend is planned for: linear in the curve parameter from
    // entry to exit. Where a joint's limit is lower, the timing follows the
    // limit; near the ends it may also keep to the entry's fastest braking
    // and the exit's latest acceleration, so that both are met.
    std::vector<double> cap(largest.size());
    std::vector<double> braking(largest.size());
    std::vector<double> speedingUp(largest.size());
    braking[0] = std::min(xStart, largest[0]);
    for (int i = 0; i < kGrid; ++i) {
        double lo = 0.0;
        double hi = 0.0;
        double const here = std::min(braking[static_cast<size_t>(i)], largest[static_cast<size_t>(i)]);
        double next = 0.0;
        if (timing.Rates(i, here, lo, hi) && std::isfinite(lo)) {
            next = std::max(0.0, here + 2.0 * timing.du * lo);
        }
        braking[static_cast<size_t>(i + 1)] = next;
    }
    speedingUp[kGrid] = std::min(xEnd, largest[kGrid]);
    for (int i = kGrid - 1; i >= 0; --i) {
        double lo = 0.0;
        double hi = 0.0;
        double const after = speedingUp[static_cast<size_t>(i + 1)];
        double before = 0.0;
        if (timing.Rates(i, std::min(after, largest[static_cast<size_t>(i)]), lo, hi) && std::isfinite(hi)) {
            before = std::max(0.0, after - 2.0 * timing.du * hi);
        }
        speedingUp[static_cast<size_t>(i)] = before;
    }
    for (int i = 0; i <= kGrid; ++i) {
        auto const at = static_cast<size_t>(i);
        double const u = timing.U(i);
        double const planned = timing.SquaredRate(i, plannedEntry * (1.0 - u) + plannedExit * u);
        cap[at] = std::min(largest[at], std::max({planned, braking[at], speedingUp[at]}));
    }
    timing.Backward(cap, xEnd);
    std::vector<double> const x = timing.Forward(cap, xStart);

    // Times of the grid points, each interval at a constant rate change.
    std::vector<double> t(x.size(), 0.0);
    for (int i = 0; i < kGrid; ++i) {
        auto const at = static_cast<size_t>(i);
        double const sum = std::sqrt(x[at]) + std::sqrt(x[at + 1]);
        t[at + 1] = t[at] + 2.0 * timing.du / std::max(sum, 1e-9);
    }
    // The element's time is kept as a float: the timing is stretched onto
    // it, so that the blend ends exactly where its time does.
    double const durationMs = static_cast<float>(t.back() * 1000.0);
    double const stretch = durationMs > 0.0 ? durationMs / (t.back() * 1000.0) : 1.0;

    knots.clear();
    for (int i = 0; i <= kGrid; ++i) {
        auto const at = static_cast<size_t>(i);
        double const change = i < kGrid ? (x[at + 1] - x[at]) / (2.0 * timing.du) : 0.0;
        knots.push_back({t[at] * 1000.0 * stretch, timing.U(i), std::sqrt(x[at]) / 1000.0 / stretch,
                         change / 1e6 / (stretch * stretch)});
    }
    knots.back().u = 1.0;
    knots.back().time = durationMs;

    // The table every 2 ms.
    lookUpTable.clear();
    double walked = 0.0;
    double lastU = 0.0;
    auto add = [&](double timeMs, double u) {
        walked += jointPolynomial.Length(lastU, u);
        lastU = u;
        lookUpTable.push_back({static_cast<float>(u), static_cast<float>(walked), static_cast<float>(timeMs)});
    };
    add(0.0, 0.0);
    for (int m = 1; kTableStepMs * m < durationMs; ++m) {
        add(kTableStepMs * m, ParameterAt(kTableStepMs * m));
    }
    add(durationMs, 1.0);
    durationOut = durationMs;
    lengthOut = walked;
}

void PathElementSpline6::SetPathSpeeds(double entry, double exit) {
    pathSpeedsSet = true;
    pathEntry = std::max(0.0, entry);
    pathExit = std::max(0.0, exit);
}

void PathElementSpline6::SpeedsFromFactors() {
    float d1[kJoints];
    float d2[kJoints];
    int a = 0;
    int b = 0;
    for (int i = 0; i < kJoints; ++i) {
        d1[i] = controlPoints[1][i] - controlPoints[0][i];
        entrySpeeds[i] = velStart * jointVel[i] * signumLocal(d1[i]);
        d2[i] = controlPoints[2][i] - controlPoints[1][i];
        exitSpeeds[i] = velEnd * jointVel[i] * signumLocal(d2[i]);
        // Only a strictly larger travel takes over: ties stay with the lower joint.
        if (std::fabs(d1[i]) > std::fabs(d1[a])) {
            a = i;
        }
        if (std::fabs(d2[i]) > std::fabs(d2[b])) {
            b = i;
        }
    }
    // The joint that travels furthest keeps its full speed; the others get
    // their share of its travel, so that all arrive along the curve together.
    float const w = d1[a];
    float const k = d2[b];
    for (int i = 0; i < kJoints; ++i) {
        if (std::fabs(w) > 0.0f) {
            entrySpeeds[i] *= std::fabs(d1[i] / w);
        }
        if (std::fabs(k) > 0.0f) {
            exitSpeeds[i] *= std::fabs(d2[i] / k);
        }
    }
    entrySpeed = Magnitude(entrySpeeds);
    exitSpeed = Magnitude(exitSpeeds);
}

void PathElementSpline6::PrepareAcceleration() {
    SpeedsFromFactors();
    plannedEntry = entrySpeed;
    plannedExit = exitSpeed;
    if (pathSpeedsSet) {
        // Along the curve's tangents: into the corner at the start, out of
        // it at the end.
        double const in = jointPolynomial.Speed(0.0);
        double const out = jointPolynomial.Speed(1.0);
        double d0[kJoints];
        double d1[kJoints];
        jointPolynomial.Derivative(0.0, d0);
        jointPolynomial.Derivative(1.0, d1);
        for (int i = 0; i < kJoints; ++i) {
            entrySpeeds[i] = in > 0.0 ? static_cast<float>(pathEntry * d0[i] / in) : 0.0f;
            exitSpeeds[i] = out > 0.0 ? static_cast<float>(pathExit * d1[i] / out) : 0.0f;
        }
        entrySpeed = pathEntry;
        exitSpeed = pathExit;
        // Between two moves at rest the blend is planned for the factors'
        // speeds, started and ended at rest; else for the moves' speeds.
        if (std::max(pathEntry, pathExit) > 0.0) {
            plannedEntry = pathEntry;
            plannedExit = pathExit;
        }
    }
    bool const moves = Moves();
    // A curve that moves with no positive speed at either end would be walked
    // at no time cost: the joints would jump.
    bool const speedsValid = std::isfinite(entrySpeed) && std::isfinite(exitSpeed);
    if (!speedsValid || (moves && std::max(plannedEntry, plannedExit) <= 0.0)) {
        std::string const text = StringUtils::Format(
            "PathElementSpline6: the blend moves but its joint speeds are %.3f and %.3f", entrySpeed, exitSpeed);
        Log::addError(text);
        throw std::invalid_argument(text);
    }

    CreateLookUpTable(duration, length);

    if (debugFlag) {
        Log::addDebug("");
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline Start %s  --  Mid %s  --  End %s",
                                     controlPoints[0].ToString(2), controlPoints[1].ToString(2),
                                     controlPoints[2].ToString(2));
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                     static_cast<double>(velStart), static_cast<double>(vel),
                                     static_cast<double>(velEnd));
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline velIn %.2f  --  velOut %.2f", entrySpeed,
                                     exitSpeed);
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline length %.2f  --  Duration %.2f", length,
                                     duration);
        Log::addDebug("");
    }
}

double PathElementSpline6::ParameterAt(double tMs) const {
    // The grid point at or before tMs, then the rate changing at its pace.
    auto const later =
        std::upper_bound(knots.begin(), knots.end(), tMs, [](double t, Knot const& knot) { return t < knot.time; });
    if (later == knots.end()) {
        return 1.0;
    }
    if (later == knots.begin()) {
        return 0.0;
    }
    Knot const& a = *(later - 1);
    double const tau = tMs - a.time;
    return std::clamp(a.u + a.rate * tau + 0.5 * a.change * tau * tau, a.u, later->u);
}

std::vector<double> const& PathElementSpline6::GridBounds() const {
    // The bounds depend on the curve and the limits only; they are kept for
    // the limits they were found for.
    bool same = boundsFor.size() == 2 * kJoints + 1;
    for (int k = 0; same && k < kJoints; ++k) {
        same = boundsFor[static_cast<size_t>(k)] == jointVel[k] &&
               boundsFor[static_cast<size_t>(kJoints + k)] == jointAcc[k];
    }
    same = same && boundsFor.back() == accFactor;
    if (!same || bounds.empty()) {
        BlendTiming const timing(jointPolynomial, jointVel, jointAcc, accFactor);
        bounds = timing.Bounds();
        boundsFor.assign(jointVel, jointVel + kJoints);
        boundsFor.insert(boundsFor.end(), jointAcc, jointAcc + kJoints);
        boundsFor.push_back(accFactor);
    }
    return bounds;
}

double PathElementSpline6::LargestEntrySpeed(double exitSpeed_) const {
    if (!Moves()) {
        return 0.0;
    }
    BlendTiming const timing(jointPolynomial, jointVel, jointAcc, accFactor);
    std::vector<double> reachable = GridBounds();
    timing.Backward(reachable, timing.SquaredRate(kGrid, exitSpeed_));
    return std::sqrt(reachable[0]) * timing.TangentLength(0);
}

double PathElementSpline6::ReachableExitSpeed(double entrySpeed_, double exitSpeed_) const {
    if (!Moves()) {
        return 0.0;
    }
    BlendTiming const timing(jointPolynomial, jointVel, jointAcc, accFactor);
    std::vector<double> reachable = GridBounds();
    timing.Backward(reachable, timing.SquaredRate(kGrid, exitSpeed_));
    std::vector<double> const x = timing.Forward(reachable, timing.SquaredRate(0, entrySpeed_));
    return std::sqrt(x.back()) * timing.TangentLength(kGrid);
}

void PathElementSpline6::PositionPrecise(double tMs, double (&joints)[9]) const {
    if (!hasCurve) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    double u = 1.0;
    if (IsTimeInRange(static_cast<float>(tMs)) && tMs >= 0.0 && tMs < duration) {
        u = knots.size() >= 2 ? ParameterAt(tMs)
                              : SplineLookUpTable::ParameterAtTime(lookUpTable, static_cast<float>(tMs));
    }
    if (u >= 1.0) {
        for (int i = 0; i < kJoints; ++i) {
            joints[i] = controlPoints[2][i];
        }
        return;
    }
    jointPolynomial.At(u, joints);
}

bool PathElementSpline6::GetPosition(float tMs, RobotState& out) const {
    double joints[9];
    PositionPrecise(tMs, joints);
    for (int i = 0; i < kJoints; ++i) {
        out.posJointSetPoint[i] = static_cast<float>(joints[i]);
    }
    return !IsTimeInRange(tMs);
}

float PathElementSpline6::GetVel() const { return vel; }

std::string PathElementSpline6::ToString() const {
    return "PathElementSpline6 from " + controlPoints[0].ToString(2) + " to " + controlPoints[2].ToString(2);
}

} // namespace Tarvik::Programs
