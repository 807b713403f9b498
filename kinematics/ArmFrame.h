#pragma once
// Rigid transforms in double precision for the closed-form arm models.
//
// The arms compute their chains in double and round to the single-precision
// Matrix44 only where a pose leaves the model, so that a pose computed from
// joints gives the same joints back as closely as the stored floats allow.
//
// Unlike Matrix44, Chain(a, b) is the ordinary product a·b: b is applied
// first. The arm chains are written in that order, as in their derivation.
// Nothing here allocates; the control cycle runs these in every cycle.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

#include <cmath>

namespace Tarvik::Kinematic {

constexpr double RadToDeg = 57.29577951308232;
constexpr double DegToRad = 1.0 / RadToDeg;
constexpr double Pi = 3.14159265358979323846;

// p -> r·p + t
struct ArmFrame {
    double r[3][3]{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double t[3]{0.0, 0.0, 0.0};

    static ArmFrame RotZ(double radians) {
        ArmFrame f;
        double const c = std::cos(radians);
        double const s = std::sin(radians);
        f.r[0][0] = c;
        f.r[0][1] = -s;
        f.r[1][0] = s;
        f.r[1][1] = c;
        return f;
    }
    static ArmFrame RotY(double radians) {
        ArmFrame f;
        double const c = std::cos(radians);
        double const s = std::sin(radians);
        f.r[0][0] = c;
        f.r[0][2] = s;
        f.r[2][0] = -s;
        f.r[2][2] = c;
        return f;
    }
    static ArmFrame Translation(double x, double y, double z) {
        ArmFrame f;
        f.t[0] = x;
        f.t[1] = y;
        f.t[2] = z;
        return f;
    }
    // The same frame with a translation.
    ArmFrame Moved(double x, double y, double z) const {
        ArmFrame f = *this;
        f.t[0] = x;
        f.t[1] = y;
        f.t[2] = z;
        return f;
    }

    static ArmFrame FromMatrix(DataTypes::Matrix44 const& m) {
        ArmFrame f;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                f.r[i][j] = m(i, j);
            }
            f.t[i] = m(i, 3);
        }
        return f;
    }
    DataTypes::Matrix44 ToMatrix() const {
        DataTypes::Matrix44 m;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m(i, j) = static_cast<float>(r[i][j]);
            }
            m(i, 3) = static_cast<float>(t[i]);
        }
        return m;
    }
    DataTypes::Vector3 Position() const {
        return {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
    }

    // The inverse of a rigid transform (the rotation transposed).
    ArmFrame RigidInverse() const {
        ArmFrame f;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                f.r[i][j] = r[j][i];
            }
        }
        for (int i = 0; i < 3; ++i) {
            f.t[i] = -(f.r[i][0] * t[0] + f.r[i][1] * t[1] + f.r[i][2] * t[2]);
        }
        return f;
    }
};

// a·b: b applied first.
inline ArmFrame Chain(ArmFrame const& a, ArmFrame const& b) {
    ArmFrame f;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            f.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
        }
        f.t[i] = a.r[i][0] * b.t[0] + a.r[i][1] * b.t[1] + a.r[i][2] * b.t[2] + a.t[i];
    }
    return f;
}

// The angle in degrees moved into (-180, 180].
inline double WrapDegrees(double degrees) {
    double w = std::remainder(degrees, 360.0);
    if (w <= -180.0) {
        w += 360.0;
    }
    return w;
}

// The angle moved by whole turns into [-180, 180]; one already there stays as it is.
inline double WithinHalfTurn(double degrees) {
    if (degrees > 180.0 || degrees < -180.0) {
        degrees = WrapDegrees(degrees);
    }
    return degrees;
}

// The value equal to `degrees` modulo 360 that lies nearest to `reference`.
inline double NearestTurn(double degrees, double reference) { return reference + WrapDegrees(degrees - reference); }

} // namespace Tarvik::Kinematic
