#pragma once
// Homogeneous transform: sixteen floats, row-major, rotation in the upper-left
// 3x3 block, translation in column 3, row 3 (0, 0, 0, 1).
//
// Product order: `a * b` is the ordinary product b·a, so a point is moved by a
// first and then by b: (a * b) * p == b * (a * p). Chains are therefore written
// from the point outwards: base·T2·T3·flange is `flange * T3 * T2 * base`.
//
// Orientation angles A, B, C are degrees with R = Rz(A)·Ry(B)·Rx(C). Within
// 0.001 rad of B = ±90 degrees A is reported as 0 and the whole rotation about
// the vertical goes into C.
//
// The control cycle uses these operations in every cycle: none allocates.

#include "foundation/Vector3.h"
#include "foundation/VectorN.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Eigen {
// Declared here so that users of Matrix44 need not compile Eigen; include
// <Eigen/Core> where the conversions are called.
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
} // namespace Eigen

namespace DataTypes {

// Eigen's 4x4 single-precision matrix (Eigen::Matrix4f, column-major).
using EigenMatrix4f = Eigen::Matrix<float, 4, 4, 0, 4, 4>;

class Matrix44 {
public:
    enum Axis : int { X = 0, Y = 1, Z = 2 };

    // The identity.
    constexpr Matrix44() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    // Columns 0 to 2 are x, y, z; column 3 is t; row 3 is (0, 0, 0, 1).
    constexpr Matrix44(Vector3 const& x, Vector3 const& y, Vector3 const& z, Vector3 const& t)
        : m{x.x, y.x, z.x, t.x, x.y, y.y, z.y, t.y, x.z, y.z, z.z, t.z, 0, 0, 0, 1} {}
    explicit Matrix44(EigenMatrix4f const& eigen);
    EigenMatrix4f ToEigen() const;

    // Element (row, column); std::out_of_range "matrix index out of range"
    // outside 0 to 3.
    float& operator()(int row, int column) {
        CheckIndex(row, column);
        return m[4 * row + column];
    }
    float operator()(int row, int column) const {
        CheckIndex(row, column);
        return m[4 * row + column];
    }

    // Exact comparison of all sixteen floats (a NaN makes them unequal).
    bool operator==(Matrix44 const& other) const {
        for (int i = 0; i < 16; ++i) {
            if (!(m[i] == other.m[i])) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(Matrix44 const& other) const { return !(*this == other); }
    // Every element pair within the tolerance and every element finite.
    bool Equals(Matrix44 const& other, float tolerance) const;

    // The ordinary product other·this (see the header comment), with fused
    // multiply-adds in single precision.
    Matrix44 operator*(Matrix44 const& other) const {
        Matrix44 r;
        float const* a = m;
        float const* b = other.m;
        for (int i = 0; i < 4; ++i) {
            float const* bi = b + 4 * i;
            for (int j = 0; j < 4; ++j) {
                float sum = bi[0] * a[j];
                sum = std::fma(bi[1], a[4 + j], sum);
                sum = std::fma(bi[2], a[8 + j], sum);
                sum = std::fma(bi[3], a[12 + j], sum);
                r.m[4 * i + j] = sum;
            }
        }
        return r;
    }
    // The transformed point R·p + t.
    Vector3 operator*(Vector3 const& p) const {
        return {std::fma(m[2], p.z, std::fma(m[1], p.y, std::fma(m[0], p.x, m[3]))),
                std::fma(m[6], p.z, std::fma(m[5], p.y, std::fma(m[4], p.x, m[7]))),
                std::fma(m[10], p.z, std::fma(m[9], p.y, std::fma(m[8], p.x, m[11])))};
    }
    // Full 4x4 product with a vector of length 4; any other length gives
    // std::length_error.
    VectorN operator*(VectorN const& v) const;

    // Overwrite the rotation block with an elementary rotation; translation and
    // row 3 stay. An axis outside X, Y, Z changes nothing. SetRotationDeg
    // converts with pi taken as 3.141592, as stored configurations expect.
    void SetRotationDeg(Axis axis, double degrees);
    void SetRotationRad(Axis axis, double radians);
    // Overwrite the rotation block with Rz(A)·Ry(B)·Rx(C) (degrees), formed in
    // double and rounded to float.
    void SetRotationABCDeg(double a, double b, double c);
    static Matrix44 CreateRotation(double a, double b, double c);
    static Matrix44 CreateRotation(Vector3 const& abc);

    void SetTranslation(float x, float y, float z) {
        m[3] = x;
        m[7] = y;
        m[11] = z;
    }
    void SetTranslation(Vector3 const& t) { SetTranslation(t.x, t.y, t.z); }
    static Matrix44 CreateTranslation(float x, float y, float z) {
        Matrix44 r;
        r.SetTranslation(x, y, z);
        return r;
    }
    static Matrix44 CreateTranslation(Vector3 const& t) { return CreateTranslation(t.x, t.y, t.z); }
    Vector3 GetTranslation() const { return {m[3], m[7], m[11]}; }

    // Orientation angles in degrees: A and C in [-180, 180], B in [-90, 90].
    void GetABCDeg(float* a, float* b, float* c) const;
    void GetABCDeg(double* a, double* b, double* c) const;
    Vector3 GetABCDeg() const;

    // The rotation as a unit axis and an angle in [0, 180] degrees; the
    // identity gives axis (0, 0, 0) and angle 0.
    void GetAxisAngle(Vector3& axis, float& degrees) const;
    // R becomes Rot(axis, degrees)·R: the orientation turns about an axis given
    // in base coordinates. Nothing happens below 1e-4 degrees; a zero axis
    // gives std::invalid_argument "rotation axis vector has 0 length".
    void RotateAxisAngle(Vector3 const& axis, float degrees);

    // Scales the three rotation columns to unit length (without making them
    // orthogonal); std::runtime_error and no change when one is (nearly) zero.
    void Normalize();
    float Trace3x3() const { return m[0] + m[5] + m[10]; }
    // Transposes the whole 4x4 matrix in place.
    void Transpose();
    // General 4x4 inverse (Gauss-Jordan, full pivoting); std::runtime_error
    // "Matrix inversion: determinant is zero" when the running product of the
    // pivots falls below 1e-10.
    Matrix44 Inverse() const;

    // Reads rows 0 to 2 of the rotation block as x·r(i,0) + y·r(i,1) = r(i,2)
    // and solves for (x, y); false, with out = (0, 0, 0), when there is no
    // usable solution. Used to intersect two lines in a plane.
    bool SolveLinear2(Vector3& out) const;

    // Angle in radians between the two orientations.
    float RotationalDistance(Matrix44 const& other) const;
    // Translation and A, B, C (radians) of this⁻¹·other.
    std::array<float, 6> ComputeDifference(Matrix44 const& other) const;

    // Four lines "( v v v v )" with three decimals.
    std::string ToString() const;

private:
    static void CheckIndex(int row, int column) {
        if (static_cast<unsigned>(row) > 3u || static_cast<unsigned>(column) > 3u) {
            throw std::out_of_range("matrix index out of range");
        }
    }
    void SetRotationBlock(double const r[9]);

    float m[16];
};

} // namespace DataTypes
