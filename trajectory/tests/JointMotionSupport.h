#pragma once
// Shared pieces of the joint limit tests: a seeded random source, random
// per-joint limits, joint trajectories sampled every millisecond and their
// finite-difference checks, and the shortest synchronised duration of a
// straight joint move.

#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathElementSpline6.h"
#include "trajectory/PathGenerator_02Linear.h"

#include "foundation/RobotState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace Tarvik::Programs::Test {

// A random source whose seed and case count may come from the environment;
// the seed is printed so that a failing run can be repeated.
struct RandomSource {
    unsigned seed{20240601u};
    int cases{0};
    std::mt19937 engine;

    RandomSource(char const* seedVariable, char const* countVariable, int defaultCases) : cases(defaultCases) {
        if (char const* text = std::getenv(seedVariable)) {
            seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
        }
        if (char const* text = std::getenv(countVariable)) {
            cases = std::max(1, std::atoi(text));
        }
        engine.seed(seed);
        std::printf("random seed %u (%s), %d cases (%s)\n", seed, seedVariable, cases, countVariable);
    }

    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
};

struct JointLimits {
    float vel[9]{};
    float acc[9]{};
    float jerk[9]{};

    // The limits a move at speed factor vel and acceleration factor accFactor
    // must keep: the joint element scales the speed and the acceleration,
    // not the jerk.
    JointLimits Scaled(float velFactor, float accFactor) const {
        JointLimits out = *this;
        for (int k = 0; k < 9; ++k) {
            out.vel[k] = vel[k] * velFactor;
            out.acc[k] = acc[k] * accFactor;
        }
        return out;
    }
};

// Independent limits per joint: speed 20 to 200, acceleration 100 to 1000,
// jerk 500 to 5000 (units per second, squared, cubed).
inline JointLimits RandomLimits(RandomSource& random) {
    JointLimits limits;
    for (int k = 0; k < 9; ++k) {
        limits.vel[k] = static_cast<float>(random.Uniform(20, 200));
        limits.acc[k] = static_cast<float>(random.Uniform(100, 1000));
        limits.jerk[k] = static_cast<float>(random.Uniform(500, 5000));
    }
    return limits;
}

// Joint values every millisecond, in double precision, from before the
// start to after the end.
struct Trajectory {
    std::vector<std::array<double, 9>> samples;
    double largestSetPointError{0.0}; // largest |float set-point - trajectory|
};

// The joint move sampled every millisecond from 3 ms before its start to
// 3 ms after its end: the fraction of its synchronised profile in double
// precision, and the set-points GetPosition writes compared with it.
inline Trajectory SampleMove(PathElementJointSet const& move, DataTypes::RobotState const& from,
                             DataTypes::RobotState const& to) {
    Trajectory path;
    double const duration = move.GetDuration();
    for (int i = -3; i <= static_cast<int>(std::ceil(duration)) + 3; ++i) {
        double const t = i;
        double f = 0.0;
        if (t >= duration) {
            f = 1.0;
        } else if (t > 0.0) {
            f = move.sync.GetValuePrecise(t) / static_cast<double>(move.sync.length);
        }
        std::array<double, 9> q;
        for (int k = 0; k < 9; ++k) {
            double const a = from.posJointSetPoint[k];
            double const b = to.posJointSetPoint[k];
            q[static_cast<size_t>(k)] = a + f * (b - a);
        }
        if (t >= 0.0) {
            DataTypes::RobotState out;
            move.GetPosition(static_cast<float>(t), out);
            for (int k = 0; k < 9; ++k) {
                path.largestSetPointError =
                    std::max(path.largestSetPointError, std::fabs(out.posJointSetPoint[k] - q[static_cast<size_t>(k)]));
            }
        }
        path.samples.push_back(q);
    }
    return path;
}

// Joint values 0 to 8 of a joint move or joint-space blend tMs after its
// start, in double precision.
inline void PrecisePosition(PathElement const& element, double tMs, std::array<double, 9>& q) {
    if (auto const* move = dynamic_cast<PathElementJointSet const*>(&element)) {
        double f = 1.0;
        if (tMs < move->GetDuration()) {
            f = tMs > 0.0 ? move->sync.GetValuePrecise(tMs) / static_cast<double>(move->sync.length) : 0.0;
        }
        for (int k = 0; k < 9; ++k) {
            double const from = move->startJoints[k];
            q[static_cast<size_t>(k)] = from + f * (static_cast<double>(move->targetJoints[k]) - from);
        }
        return;
    }
    auto const& blend = dynamic_cast<PathElementSpline6 const&>(element);
    double joints[9];
    blend.PositionPrecise(std::max(0.0, tMs), joints);
    std::copy(std::begin(joints), std::end(joints), q.begin());
}

// A planned joint run sampled every millisecond from 3 ms before its start
// to 3 ms after its end, element by element in double precision.
inline Trajectory SamplePath(PathGenerator_02Linear const& generator) {
    Trajectory path;
    auto const& elements = generator.elements;
    double total = 0.0;
    std::vector<double> starts;
    for (auto const& element : elements) {
        starts.push_back(total);
        total += element->GetDuration();
    }
    size_t k = 0;
    for (int i = -3; i <= static_cast<int>(std::ceil(total)) + 3; ++i) {
        double const t = std::clamp(static_cast<double>(i), 0.0, total);
        while (k + 1 < elements.size() && t >= starts[k] + elements[k]->GetDuration()) {
            ++k;
        }
        std::array<double, 9> q;
        PrecisePosition(*elements[k], t - starts[k], q);
        path.samples.push_back(q);
    }
    return path;
}

struct LimitReport {
    bool ok{true};
    std::string text;
    double worst[3]{}; // largest ratio to the limit: speed, acceleration, jerk
};

// Finite differences at 1 ms against the limits (0.1 % allowed for their
// float storage); the jerk is bounded only when asked, and always reported.
inline LimitReport CheckLimits(Trajectory const& path, JointLimits const& limits, bool jerk, double tolerance = 1e-3) {
    LimitReport report;
    auto const& s = path.samples;
    char const* const names[3] = {"speed", "acceleration", "jerk"};
    for (size_t i = 1; i < s.size(); ++i) {
        for (size_t k = 0; k < 9; ++k) {
            double values[3];
            bool has[3]{true, i >= 2, i >= 3};
            values[0] = (s[i][k] - s[i - 1][k]) * 1e3;
            values[1] = i >= 2 ? (s[i][k] - 2.0 * s[i - 1][k] + s[i - 2][k]) * 1e6 : 0.0;
            values[2] = i >= 3 ? (s[i][k] - 3.0 * s[i - 1][k] + 3.0 * s[i - 2][k] - s[i - 3][k]) * 1e9 : 0.0;
            double const limit[3] = {limits.vel[k], limits.acc[k], limits.jerk[k]};
            for (int c = 0; c < 3; ++c) {
                if (!has[c]) {
                    continue;
                }
                double const ratio = std::fabs(values[c]) / limit[c];
                report.worst[c] = std::max(report.worst[c], ratio);
                if (ratio > 1.0 + tolerance && report.ok && (c < 2 || jerk)) {
                    report.ok = false;
                    char text[200];
                    std::snprintf(text, sizeof text, "joint %zu: %s %.3f at sample %zu, limit %.3f (%.3fx)", k + 1,
                                  names[c], values[c], i, limit[c], ratio);
                    report.text = text;
                }
            }
        }
    }
    return report;
}

// Time in s of the fastest rest-to-rest move over `distance` with speed,
// acceleration and jerk limits v, a, j: the seven-phase profile, with the
// phases that the distance leaves no room for dropped.
inline double FastestRestToRest(double distance, double v, double a, double j) {
    if (!(distance > 0.0)) {
        return 0.0;
    }
    // Speeding up to v: with a constant-acceleration phase when v > a²/j.
    double const rampToV = v * j >= a * a ? v / a + a / j : 2.0 * std::sqrt(v / j);
    if (distance >= v * rampToV) {
        return distance / v + rampToV;
    }
    // v is not reached. Without a constant-acceleration phase the distance
    // is 2·j·t1³ (t1 each of the four jerk phases).
    double const t1 = std::cbrt(distance / (2.0 * j));
    if (j * t1 <= a) {
        return 4.0 * t1;
    }
    // With one: peak acceleration a, jerk phases a/j, constant phase ta.
    double const tj = a / j;
    double const ta = (-3.0 * tj + std::sqrt(tj * tj + 4.0 * distance / a)) / 2.0;
    return 2.0 * (2.0 * tj + ta);
}

// The shortest duration (ms) of a straight rest-to-rest move in joint space
// from `from` to `to` in which every joint keeps its limits: the profile
// along the line may have at most each joint's limit scaled by L / d_k.
inline double ShortestSynchronisedMs(DataTypes::RobotState const& from, DataTypes::RobotState const& to,
                                     JointLimits const& limits) {
    double length = 0.0;
    double d[9];
    for (int k = 0; k < 9; ++k) {
        d[k] = std::fabs(static_cast<double>(to.posJointSetPoint[k]) - from.posJointSetPoint[k]);
        length += d[k] * d[k];
    }
    length = std::sqrt(length);
    double v = 1e300;
    double a = 1e300;
    double j = 1e300;
    for (int k = 0; k < 9; ++k) {
        if (d[k] > 0.0) {
            v = std::min(v, limits.vel[k] * length / d[k]);
            a = std::min(a, limits.acc[k] * length / d[k]);
            j = std::min(j, limits.jerk[k] * length / d[k]);
        }
    }
    return FastestRestToRest(length, v, a, j) * 1000.0;
}

} // namespace Tarvik::Programs::Test
