#pragma once
// The reference timing of a Cartesian blending spline: the fine walk the
// spline's lookup table was first built with. It measures the curves every
// 0.00002 of the curve parameter with de Casteljau's scheme in single
// precision and closes a table step of 1 ms as soon as the step's distance at
// the speed of its start, the tool's turn at velOri or an external axis's
// travel at its largest speed is used up. Tests compare the faster table of
// the spline with this one.

#include "trajectory/PathElementSpline.h"

#include "foundation/BezierCasteljau.h"
#include "foundation/Vector3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tarvik::Programs::SplineReference {

using DataTypes::Vector3;

struct Walked {
    std::vector<PathElement::TableElem> table;
    double duration{0.0};
    double length{0.0};
};

inline Vector3 At(DataTypes::BezierCasteljau const& curve, float u) {
    float p[3];
    curve.Interpolate(u, p);
    return {p[0], p[1], p[2]};
}

inline Vector3 NormalizedOrSame(Vector3 const& v) { return v.Normalized().value_or(v); }

inline void AxesAt(PathElementSpline const& spline, float u, Vector3 (&axes)[3]) {
    Vector3 x = NormalizedOrSame(At(spline.xAxisCurve, u));
    Vector3 const z = NormalizedOrSame(At(spline.zAxisCurve, u));
    Vector3 const y = NormalizedOrSame(Vector3::Cross(z, x));
    x = NormalizedOrSame(Vector3::Cross(y, z));
    axes[0] = x;
    axes[1] = y;
    axes[2] = z;
}

inline double TurnDeg(Vector3 const (&a)[3], Vector3 const (&b)[3]) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        double const d = (a[k] - b[k]).Length();
        sum += d * d;
    }
    double const half = std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
    return 2.0 * std::asin(half) * 180.0 / 3.14159265358979323846;
}

inline bool Spread(Vector3 const (&points)[4], double tolerance) {
    for (int i = 1; i < 4; ++i) {
        if ((points[i] - points[0]).Length() > tolerance) {
            return true;
        }
    }
    return false;
}

// How the reference walk evaluates the curves: as the table was first built,
// with de Casteljau's scheme in single precision, whose chords of 0.00002 of
// the parameter carry the rounding of coordinates of some hundred mm (their
// sum comes out up to 0.2 % long on a short blend far from the origin); or
// from the spline's power form in double precision.
enum class Precision { Single, Double };

inline Vector3 PolynomialAt(SplinePolynomial<3> const& curve, double u) {
    double p[3];
    curve.At(u, p);
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// The table, duration and length of the fine walk over the spline's curves,
// for its present speeds and limits.
inline Walked Walk(PathElementSpline const& spline, Precision precision = Precision::Single) {
    constexpr double stepMs = 1.0;
    constexpr double du = 0.00002;
    constexpr double nudge = 0.0001 - du / 2.0;
    bool const turns = Spread(spline.controlPoints[1], 1e-5) || Spread(spline.controlPoints[2], 1e-5);
    double perMs[4]{turns ? spline.velOri / 1000.0 : 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) {
        float const first = i == 0 ? spline.controlPoints[3][0].x
                                   : (i == 1 ? spline.controlPoints[3][0].y : spline.controlPoints[3][0].z);
        bool moves = false;
        for (int p = 1; p < 4; ++p) {
            Vector3 const& v = spline.controlPoints[3][p];
            float const c = i == 0 ? v.x : (i == 1 ? v.y : v.z);
            moves |= std::fabs(c - first) > 1e-4;
        }
        perMs[1 + i] = moves ? spline.jointVel[6 + i] / 1000.0 : 0.0;
    }
    auto speedAt = [&spline](double u) { return spline.GetVelOnSpline(static_cast<float>(u)); };

    bool const single = precision == Precision::Single;
    double lastPositionD[3];
    spline.positionPolynomial.At(0.0, lastPositionD);
    Vector3 lastPosition = At(spline.positionCurve, 0.0f);
    Vector3 lastExt = At(spline.extCurve, 0.0f);
    Vector3 lastAxes[3];
    AxesAt(spline, 0.0f, lastAxes);

    Walked out;
    out.table.push_back({0.0f, 0.0f, 0.0f});
    double u = 0.0;
    double walked = 0.0;
    double time = 0.0;
    while (u < 1.0) {
        float const v = speedAt(u);
        double const request = stepMs * static_cast<double>(v) / 1000.0;
        double distance = 0.0;
        double channel[4]{};
        auto measure = [&](double at) {
            float const uf = static_cast<float>(at);
            if (single) {
                Vector3 const position = At(spline.positionCurve, uf);
                distance += (position - lastPosition).Length();
                lastPosition = position;
            } else {
                double p[3];
                spline.positionPolynomial.At(at, p);
                double const dx = p[0] - lastPositionD[0], dy = p[1] - lastPositionD[1], dz = p[2] - lastPositionD[2];
                distance += std::sqrt(dx * dx + dy * dy + dz * dz);
                std::copy(std::begin(p), std::end(p), std::begin(lastPositionD));
            }
            if (turns) {
                Vector3 axes[3];
                AxesAt(spline, uf, axes);
                channel[0] += TurnDeg(lastAxes, axes);
                std::copy(std::begin(axes), std::end(axes), std::begin(lastAxes));
            }
            Vector3 const ext = single ? At(spline.extCurve, uf) : PolynomialAt(spline.extPolynomial, at);
            channel[1] += std::fabs(ext.x - lastExt.x);
            channel[2] += std::fabs(ext.y - lastExt.y);
            channel[3] += std::fabs(ext.z - lastExt.z);
            lastExt = ext;
        };
        auto channelMs = [&] {
            double ms = 0.0;
            for (int k = 0; k < 4; ++k) {
                if (perMs[k] > 0.0) {
                    ms = std::max(ms, channel[k] / perMs[k]);
                }
            }
            return ms;
        };
        double next = u;
        if (!(request > 0.0)) {
            next = std::min(1.0, u + nudge);
            measure(next);
        } else {
            do {
                next = std::min(1.0, next + du);
                measure(next);
            } while (next < 1.0 && distance < request && channelMs() < stepMs);
        }
        double const stepTime = std::max(request > 0.0 ? stepMs * distance / request : 0.0, channelMs());
        u = next;
        walked += distance;
        time += stepTime;
        out.table.push_back({static_cast<float>(u), static_cast<float>(walked), static_cast<float>(time)});
    }
    out.duration = time;
    out.length = walked;
    return out;
}

// The tool position tMs after the spline's start on the reference table.
inline Vector3 PositionAt(PathElementSpline const& spline, Walked const& walked, float tMs,
                          Precision precision = Precision::Single) {
    float u = 1.0f;
    if (tMs >= 0.0f && tMs < static_cast<float>(walked.duration)) {
        auto const later = std::upper_bound(walked.table.begin(), walked.table.end(), tMs,
                                            [](float t, PathElement::TableElem const& e) { return t < e.time; });
        if (later == walked.table.begin()) {
            u = 0.0f;
        } else if (later != walked.table.end()) {
            PathElement::TableElem const& before = *(later - 1);
            float const f = (tMs - before.time) / (later->time - before.time);
            u = (1.0f - f) * before.u + f * later->u;
        }
    }
    return precision == Precision::Single ? At(spline.positionCurve, u) : PolynomialAt(spline.positionPolynomial, u);
}

} // namespace Tarvik::Programs::SplineReference
