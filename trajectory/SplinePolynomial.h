#pragma once
// A quadratic or cubic Bezier curve of N coordinates in power form,
//   B(u) = c0 + c1·u + c2·u² + c3·u³,
// evaluated by Horner's rule in double precision. The blending splines keep
// their control points in BezierCasteljau curves as well; this form is what
// they evaluate, which costs a handful of multiplications per coordinate
// instead of the repeated interpolations of de Casteljau's scheme, and
// allocates nothing.

#include "foundation/Vector3.h"

#include <cmath>

namespace Tarvik::Programs {

namespace SplinePolynomialDetail {

inline double Coordinate(DataTypes::Vector3 const& p, int i) { return i == 0 ? p.x : (i == 1 ? p.y : p.z); }

template <typename Point>
double Coordinate(Point const& p, int i) {
    return p[i];
}

} // namespace SplinePolynomialDetail

template <int N>
struct SplinePolynomial {
    double c[4][N]{}; // power-form coefficients, c[k] multiplies u^k

    // Quadratic curve through the control points p0, p1, p2.
    template <typename Point>
    void SetQuadratic(Point const& p0, Point const& p1, Point const& p2) {
        for (int i = 0; i < N; ++i) {
            double const a = SplinePolynomialDetail::Coordinate(p0, i);
            double const b = SplinePolynomialDetail::Coordinate(p1, i);
            double const d = SplinePolynomialDetail::Coordinate(p2, i);
            c[0][i] = a;
            c[1][i] = 2.0 * (b - a);
            c[2][i] = a - 2.0 * b + d;
            c[3][i] = 0.0;
        }
    }

    // Cubic curve through the control points p0 to p3.
    template <typename Point>
    void SetCubic(Point const& p0, Point const& p1, Point const& p2, Point const& p3) {
        for (int i = 0; i < N; ++i) {
            double const a = SplinePolynomialDetail::Coordinate(p0, i);
            double const b = SplinePolynomialDetail::Coordinate(p1, i);
            double const d = SplinePolynomialDetail::Coordinate(p2, i);
            double const e = SplinePolynomialDetail::Coordinate(p3, i);
            c[0][i] = a;
            c[1][i] = 3.0 * (b - a);
            c[2][i] = 3.0 * (a - 2.0 * b + d);
            c[3][i] = e - 3.0 * d + 3.0 * b - a;
        }
    }

    // The curve point at u.
    void At(double u, double (&out)[N]) const {
        for (int i = 0; i < N; ++i) {
            out[i] = c[0][i] + u * (c[1][i] + u * (c[2][i] + u * c[3][i]));
        }
    }

    // The first derivative dB/du at u.
    void Derivative(double u, double (&out)[N]) const {
        for (int i = 0; i < N; ++i) {
            out[i] = c[1][i] + u * (2.0 * c[2][i] + u * 3.0 * c[3][i]);
        }
    }

    // The second derivative d²B/du² at u.
    void SecondDerivative(double u, double (&out)[N]) const {
        for (int i = 0; i < N; ++i) {
            out[i] = 2.0 * c[2][i] + 6.0 * c[3][i] * u;
        }
    }

    // |dB/du| at u: the speed of the curve point per unit of parameter.
    double Speed(double u) const {
        double d[N];
        Derivative(u, d);
        double sum = 0.0;
        for (int i = 0; i < N; ++i) {
            sum += d[i] * d[i];
        }
        return std::sqrt(sum);
    }

    // Length of the curve between the parameters a <= b, by five-point
    // Gauss-Legendre quadrature of the speed on panels of at most 1/64.
    double Length(double a, double b) const {
        static constexpr double nodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                            0.9061798459386640};
        static constexpr double weights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                              0.4786286704993665, 0.2369268850561891};
        if (!(b > a)) {
            return 0.0;
        }
        int const panels = static_cast<int>(std::ceil((b - a) * 64.0));
        double const width = (b - a) / panels;
        double sum = 0.0;
        for (int p = 0; p < panels; ++p) {
            double const mid = a + (p + 0.5) * width;
            double panel = 0.0;
            for (int k = 0; k < 5; ++k) {
                panel += weights[k] * Speed(mid + 0.5 * width * nodes[k]);
            }
            sum += panel * 0.5 * width;
        }
        return sum;
    }
};

} // namespace Tarvik::Programs
