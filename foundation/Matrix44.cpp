/*
 * Builds and reads rotations, inverts, and solves small linear systems on a 4x4 float matrix kept
 * row by row in m, with the rotation in the upper-left 3x3 block and the translation in m[3], m[7]
 * and m[11]. The rotation setters compute in double and pass their entries to SetRotationBlock.
 * ComputeABCRad reads the angles back for the GetABCDeg overloads, on which ComputeDifference
 * relies. Degenerate input makes Normalize, Inverse and RotateAxisAngle throw, while SolveLinear2,
 * which reads the 3x3 block as equations, returns false.
 */
#include "foundation/Matrix44.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace DataTypes {

// ToEigen builds an Eigen::Matrix4f and returns it as EigenMatrix4f; should the two names drift
// apart, the build stops here.
static_assert(std::is_same_v<EigenMatrix4f, Eigen::Matrix4f>, "EigenMatrix4f must name Eigen::Matrix4f");

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// SetRotationDeg has always converted with this truncated pi; stored
// configurations depend on the exact rotations it produces.
constexpr double kPiSetRotationDeg = 3.141592;
// Within this distance (radians) of B = ±90 degrees A and C are not separable.
constexpr double kGimbalLockTolerance = 0.001;
constexpr double kMinColumnLength = 1e-4;
// Limit on the product of the pivots found so far in Inverse. It is absolute, so scale counts: a
// uniform scale of 0.001 gives 1e-9 and passes, one of 0.0001 gives 1e-12 and is refused.
constexpr double kMinPivotProduct = 1e-10;
// SolveLinear2 uses this one value three ways: smallest coefficient it divides by, largest
// disagreement between equations, and limit for a column's sum of squares.
constexpr double kUsableCoefficient = 1e-4;

// A, B, C in radians (double) of the rotation block.
void ComputeABCRad(float const* m, double& a, double& b, double& c) {
    float const r00 = m[0];
    float const r01 = m[1];
    float const r10 = m[4];
    float const r11 = m[5];
    float const r20 = m[8];
    float const r21 = m[9];
    float const r22 = m[10];
    float const squares = r00 * r00 + r10 * r10;
    // The root is not negative, so B stays within ±90 degrees. A rotation set with B = 120
    // therefore reads back as a different triple that describes the same rotation.
    b = std::atan2(-static_cast<double>(r20), std::sqrt(static_cast<double>(squares)));
    // At B = 90 the block depends on C − A alone: r01 is sin(C − A) and r11 is cos(C − A). A is
    // fixed at 0 and C takes the whole turn, so A = 30, C = 50 reads back as A = 0, C = 20.
    if (std::fabs(b - kPi / 2.0) < kGimbalLockTolerance) {
        a = 0.0;
        c = std::atan2(static_cast<double>(r01), static_cast<double>(r11));
    } else if (std::fabs(b + kPi / 2.0) < kGimbalLockTolerance) {
        // At B = -90 the block depends on A + C instead, with r01 = -sin(A + C), hence the changed
        // sign: A = 30, C = 50 reads back as C = 80.
        a = 0.0;
        c = -std::atan2(static_cast<double>(r01), static_cast<double>(r11));
    } else {
        // Outside the tolerance cos(B) is positive, about 0.001 at the least, so the divisions
        // neither blow up nor move an angle into another quadrant.
        double const cb = std::cos(b);
        a = std::atan2(r10 / cb, r00 / cb);
        c = std::atan2(r21 / cb, r22 / cb);
    }
}

} // namespace

Matrix44::Matrix44(EigenMatrix4f const& eigen) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Copied by index because Eigen stores a Matrix4f by columns and m is stored by rows;
            // a block copy would transpose the matrix.
            m[4 * r + c] = eigen(r, c);
        }
    }
}

EigenMatrix4f Matrix44::ToEigen() const {
    Eigen::Matrix4f eigen;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            eigen(r, c) = m[4 * r + c];
        }
    }
    return eigen;
}

// Compares element by element with an absolute tolerance, the same for rotation and translation. A
// NaN or infinity on either side gives false, even when a matrix is compared with itself.
bool Matrix44::Equals(Matrix44 const& other, float tolerance) const {
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i]) || !std::isfinite(other.m[i])) {
            return false;
        }
        // Written as a negated <= so that a NaN tolerance also counts as unequal.
        if (!(std::fabs(m[i] - other.m[i]) <= tolerance)) {
            return false;
        }
    }
    return true;
}

VectorN Matrix44::operator*(VectorN const& v) const {
    if (v.Size() != 4) {
        throw std::length_error("Matrix44: multiplication with VectorN of this length is not implemented");
    }
    float const* p = v.Data();
    VectorN result(4);
    float* out = result.Data();
    for (int i = 0; i < 4; ++i) {
        float const* row = m + 4 * i;
        float sum = row[0] * p[0];
        // Each fma rounds once per step, so replacing it with separate multiplications and
        // additions can change the last bits of the result.
        sum = std::fma(row[1], p[1], sum);
        sum = std::fma(row[2], p[2], sum);
        sum = std::fma(row[3], p[3], sum);
        out[i] = sum;
    }
    return result;
}

// Takes the nine entries row by row and rounds them to float here, after the trigonometry.
// Translation and bottom row keep their values, so a rotation can be replaced without moving the
// origin.
void Matrix44::SetRotationBlock(double const r[9]) {
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            m[4 * row + col] = static_cast<float>(r[3 * row + col]);
        }
    }
}

// Replaces the rotation block rather than turning the existing one; RotateAxisAngle is the method
// that adds to a rotation. An axis other than X, Y or Z leaves the matrix unchanged.
void Matrix44::SetRotationRad(Axis axis, double radians) {
    double const c = std::cos(radians);
    double const s = std::sin(radians);
    switch (axis) {
    case X: {
        double const r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
        SetRotationBlock(r);
        break;
    }
    case Y: {
        double const r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
        SetRotationBlock(r);
        break;
    }
    case Z: {
        double const r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
        SetRotationBlock(r);
        break;
    }
    default:
        break;
    }
}

// 180 degrees becomes 3.141592 rad, about 6.5e-7 short of a half turn, so the sine entries are not
// quite zero. SetRotationABCDeg converts with the full constant, and the two can differ slightly
// for the same angle.
void Matrix44::SetRotationDeg(Axis axis, double degrees) { SetRotationRad(axis, degrees * kPiSetRotationDeg / 180.0); }

// The block is the product Rz(a)·Ry(b)·Rx(c): C turns about X first, then B about Y, then A about
// Z. ComputeABCRad inverts exactly this layout, so the two must change together.
void Matrix44::SetRotationABCDeg(double a, double b, double c) {
    double const ca = std::cos(a * kDegToRad);
    double const sa = std::sin(a * kDegToRad);
    double const cb = std::cos(b * kDegToRad);
    double const sb = std::sin(b * kDegToRad);
    double const cc = std::cos(c * kDegToRad);
    double const sc = std::sin(c * kDegToRad);
    // clang-format off
    double const r[9] = {
        ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc,
        sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc,
        -sb,     cb * sc,                cb * cc,
    };
    // clang-format on
    SetRotationBlock(r);
}

Matrix44 Matrix44::CreateRotation(double a, double b, double c) {
    Matrix44 r;
    r.SetRotationABCDeg(a, b, c);
    return r;
}

Matrix44 Matrix44::CreateRotation(Vector3 const& abc) { return CreateRotation(abc.x, abc.y, abc.z); }

void Matrix44::GetABCDeg(float* a, float* b, float* c) const {
    double ar = 0.0;
    double br = 0.0;
    double cr = 0.0;
    ComputeABCRad(m, ar, br, cr);
    *a = static_cast<float>(ar * kRadToDeg);
    *b = static_cast<float>(br * kRadToDeg);
    *c = static_cast<float>(cr * kRadToDeg);
}

// Goes through the float overload, so the results have float precision and agree with what that
// overload reports.
void Matrix44::GetABCDeg(double* a, double* b, double* c) const {
    float af = 0.0f;
    float bf = 0.0f;
    float cf = 0.0f;
    GetABCDeg(&af, &bf, &cf);
    *a = af;
    *b = bf;
    *c = cf;
}

Vector3 Matrix44::GetABCDeg() const {
    Vector3 abc;
    GetABCDeg(&abc.x, &abc.y, &abc.z);
    return abc;
}

// Works through the rotation vector, axis times angle in radians. The skew part v is
// 2·sin(angle)·axis and the trace gives the cosine. For 90 degrees about Z, v = (0, 0, 2), c = 0
// and s = 1; scaling by theta / 2 gives (0, 0, pi/2), hence axis Z and 90 degrees.
void Matrix44::GetAxisAngle(Vector3& axis, float& degrees) const {
    double const r[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    double v[3] = {r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
    // Rounding can push the cosine slightly outside [-1, 1]; the clamp keeps it in range for the
    // steps below.
    double const c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0);
    double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 2.0;
    bool halfTurn = false;
    if (s > 1.0) {
        // Only a block that is not a pure rotation gets here.
        s = 1.0;
        double const theta = std::atan2(1.0, c);
        for (double& vi : v) {
            vi *= theta / 2.0;
        }
    } else {
        double const theta = std::atan2(s, c);
        if (std::fabs(s) > 1e-6) {
            for (double& vi : v) {
                vi *= theta / (2.0 * s);
            }
        } else if (c > 0.0) {
            // No rotation or a tiny one: v is about twice the rotation vector.
            for (double& vi : v) {
                vi *= 0.5;
            }
        } else {
            // Half turn: the skew part vanishes, R = 2·k·kᵀ − I, so the
            // magnitudes come from the diagonal and the signs from the
            // symmetric part relative to the largest component.
            halfTurn = true;
            double mag[3];
            int largest = 0;
            for (int i = 0; i < 3; ++i) {
                // On the diagonal (r[i][i] - c) / (1 - c) is the squared axis component. For
                // diag(-1, -1, 1), c = -1 and the components are 0, 0 and 1. The max keeps a
                // rounding error below zero out of the root.
                mag[i] = theta * std::sqrt(std::max(0.0, (r[i][i] - c) / (1.0 - c)));
                if (mag[i] > mag[largest]) {
                    largest = i;
                }
            }
            for (int i = 0; i < 3; ++i) {
                // The largest component may stay positive, since an axis and its opposite describe
                // the same half turn. Taking signs relative to it avoids reading them from
                // products near zero.
                bool const negative = i != largest && (r[largest][i] + r[i][largest]) < 0.0;
                v[i] = negative ? -mag[i] : mag[i];
            }
        }
    }
    double const angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Below this limit the vector is not divided by its length, so for no rotation the axis comes
    // back near zero, not as a unit vector.
    if (angle > 1e-6) {
        for (double& vi : v) {
            vi /= angle;
        }
    }
    double deg = angle * kRadToDeg;
    if (halfTurn) {
        // An angle rounded to just above 180 is folded back: 180.00001 becomes -179.99999, then
        // 179.99999 with the axis reversed.
        if (deg > 180.0) {
            deg -= 360.0;
        } else if (deg < -180.0) {
            deg += 360.0;
        }
        if (deg < 0.0) {
            deg = -deg;
            for (double& vi : v) {
                vi = -vi;
            }
        }
    }
    axis = Vector3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    degrees = static_cast<float>(deg);
}

// Turns the present rotation about an axis given in the outer frame, applying Rodrigues' formula
// to each column of the block. The translation stays as it is.
void Matrix44::RotateAxisAngle(Vector3 const& axis, float degrees) {
    // This test comes before the axis check, so a zero axis with a zero angle is accepted. Steps
    // smaller than this are dropped and do not add up over repeated calls.
    if (std::fabs(degrees) < 1e-4f) {
        return;
    }
    std::optional<Vector3> const unit = axis.Normalized();
    if (!unit) {
        throw std::invalid_argument("rotation axis vector has 0 length");
    }
    double const k[3] = {unit->x, unit->y, unit->z};
    double const theta = degrees * kDegToRad;
    double const ct = std::cos(theta);
    double const st = std::sin(theta);
    for (int col = 0; col < 3; ++col) {
        // The column is copied first because the row loop below overwrites it while the formula
        // still needs all three old values.
        double const v[3] = {m[col], m[4 + col], m[8 + col]};
        double const kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        double const kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        for (int row = 0; row < 3; ++row) {
            m[4 * row + col] = static_cast<float>(v[row] * ct + kxv[row] * st + k[row] * kv * (1.0 - ct));
        }
    }
}

// Scales each column of the block to length 1; it does not make the columns perpendicular to one
// another.
void Matrix44::Normalize() {
    double lengths[3];
    for (int col = 0; col < 3; ++col) {
        double const x = m[col];
        double const y = m[4 + col];
        double const z = m[8 + col];
        lengths[col] = std::sqrt(x * x + y * y + z * z);
        // All lengths are checked before anything is written, so a throw leaves the matrix as it
        // was. The negated form also catches a NaN length.
        if (!(lengths[col] > kMinColumnLength)) {
            throw std::runtime_error("Tried to normalize matrix with zero column");
        }
    }
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            m[4 * row + col] = static_cast<float>(m[4 * row + col] / lengths[col]);
        }
    }
}

// Transposes all 16 elements, so a translation moves into the bottom row. Starting at c = r + 1
// swaps each pair once; a full loop would swap it back.
void Matrix44::Transpose() {
    for (int r = 0; r < 4; ++r) {
        for (int c = r + 1; c < 4; ++c) {
            std::swap(m[4 * r + c], m[4 * c + r]);
        }
    }
}

Matrix44 Matrix44::Inverse() const {
    // In-place Gauss-Jordan with full pivoting: each step moves the largest
    // remaining element onto the diagonal by swapping rows and columns, so the
    // matrix inverted is P·A·Q; the swaps are undone at the end.
    float a[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[4 * r + c];
        }
    }
    int rowSwap[4];
    int colSwap[4];
    float pivotProduct = 1.0f;
    for (int k = 0; k < 4; ++k) {
        int pr = k;
        int pc = k;
        float best = std::fabs(a[k][k]);
        for (int r = k; r < 4; ++r) {
            for (int c = k; c < 4; ++c) {
                if (std::fabs(a[r][c]) > best) {
                    best = std::fabs(a[r][c]);
                    pr = r;
                    pc = c;
                }
            }
        }
        // The product equals the determinant up to its sign once all four pivots are in. Row and
        // column swaps affect the sign alone, which the magnitude test ignores.
        pivotProduct *= a[pr][pc];
        if (std::fabs(static_cast<double>(pivotProduct)) < kMinPivotProduct) {
            throw std::runtime_error("Matrix inversion: determinant is zero");
        }
        rowSwap[k] = pr;
        colSwap[k] = pc;
        if (pr != k) {
            // Whole rows are swapped, including the columns already processed, because those hold
            // parts of the inverse by now.
            for (int c = 0; c < 4; ++c) {
                std::swap(a[k][c], a[pr][c]);
            }
        }
        if (pc != k) {
            for (int r = 0; r < 4; ++r) {
                std::swap(a[r][k], a[r][pc]);
            }
        }
        float const pivot = a[k][k];
        // The 1 stands for the identity's entry in this column, so the division leaves 1 / pivot
        // here. This lets the inverse grow in the same array.
        a[k][k] = 1.0f;
        for (int c = 0; c < 4; ++c) {
            a[k][c] /= pivot;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == k) {
                continue;
            }
            float const factor = a[r][k];
            // Same trick as for the pivot: with pivot 4 and factor 2 this element ends as 0 - 2 ·
            // 0.25 = -0.5. The factor has to be saved first.
            a[r][k] = 0.0f;
            for (int c = 0; c < 4; ++c) {
                a[r][c] -= factor * a[k][c];
            }
        }
    }
    // (P·A·Q)⁻¹ = Q⁻¹·A⁻¹·P⁻¹: column swaps come back as row swaps and row
    // swaps as column swaps, both in reverse order.
    for (int k = 3; k >= 0; --k) {
        if (colSwap[k] != k) {
            for (int c = 0; c < 4; ++c) {
                std::swap(a[k][c], a[colSwap[k]][c]);
            }
        }
        if (rowSwap[k] != k) {
            for (int r = 0; r < 4; ++r) {
                std::swap(a[r][k], a[r][rowSwap[k]]);
            }
        }
    }
    Matrix44 result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            result.m[4 * r + c] = a[r][c];
        }
    }
    return result;
}

// Finds x and y from up to three equations held in the first three columns of the upper rows. The
// solution goes into out with z = 0; on failure out is reset, so no earlier value remains in it.
bool Matrix44::SolveLinear2(Vector3& out) const {
    // e[i] = {x coefficient, y coefficient, right side} of equation i.
    double e[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            e[i][j] = m[4 * i + j];
        }
    }
    auto usable = [](double v) { return std::fabs(v) > kUsableCoefficient; };
    auto fail = [&out]() {
        out = Vector3();
        return false;
    };
    auto columnSquares = [&e](int col) {
        return e[0][col] * e[0][col] + e[1][col] * e[1][col] + e[2][col] * e[2][col];
    };

    // Only one unknown occurs: every usable equation must give the same value.
    for (int unknown = 1; unknown >= 0; --unknown) {
        int const absent = 1 - unknown;
        // The sum of squares is compared, so an unknown counts as absent when its column is
        // shorter than 0.01.
        if (!(columnSquares(absent) < kUsableCoefficient)) {
            continue;
        }
        bool found = false;
        double value = 0.0;
        for (int i = 0; i < 3; ++i) {
            if (!usable(e[i][unknown])) {
                continue;
            }
            double const vi = e[i][2] / e[i][unknown];
            // Each value is compared with that of the previous usable equation: 2y = 4 and 3y = 6
            // agree on 2, while 2y = 4 and 3y = 9 fail.
            if (found && std::fabs(vi - value) > kUsableCoefficient) {
                return fail();
            }
            value = vi;
            found = true;
        }
        if (found) {
            out = unknown == 1 ? Vector3(0.0f, static_cast<float>(value), 0.0f)
                               : Vector3(static_cast<float>(value), 0.0f, 0.0f);
            return true;
        }
    }

    // Neither of the first two equations contains x, so y comes from the first of them that can
    // give it, or is 0, and the third equation then yields x.
    if (!usable(e[0][0]) && !usable(e[1][0])) {
        if (!usable(e[2][0])) {
            return fail();
        }
        double y = 0.0;
        if (usable(e[0][1])) {
            y = e[0][2] / e[0][1];
        } else if (usable(e[1][1])) {
            y = e[1][2] / e[1][1];
        }
        double const x = (e[2][2] - e[2][1] * y) / e[2][0];
        out = Vector3(static_cast<float>(x), static_cast<float>(y), 0.0f);
        return true;
    }

    int const p = usable(e[0][0]) ? 0 : 1;
    // Saved before the loop, which overwrites e[p][0] with 1 in its first step.
    double const px = e[p][0];
    for (double& v : e[p]) {
        v /= px;
    }
    for (int i = p + 1; i < 3; ++i) {
        if (!usable(e[i][0])) {
            continue;
        }
        double const ix = e[i][0];
        for (int j = 0; j < 3; ++j) {
            // Removes x from the row. With x + y = 3 and 2x - y = 0 the second row becomes (0,
            // -1.5, -3), so y = 2 and then x = 3 - 2 = 1.
            e[i][j] = e[i][j] / ix - e[p][j];
        }
    }
    // If p is 1, row 0 was skipped by the elimination, but its x coefficient is unusable anyway,
    // so it already serves as an equation for y.
    int const other = p == 0 ? 1 : 0;
    double y = 0.0;
    if (usable(e[other][1])) {
        y = e[other][2] / e[other][1];
    } else if (usable(e[2][1])) {
        y = e[2][2] / e[2][1];
    }
    double const x = e[p][2] - e[p][1] * y;
    out = Vector3(static_cast<float>(x), static_cast<float>(y), 0.0f);
    return true;
}

// Angle in radians, from 0 to pi, of the rotation between the two matrices, taken from the trace:
// a quarter turn has trace 1, so cosine 0 and pi/2. Both blocks must be pure rotations.
float Matrix44::RotationalDistance(Matrix44 const& other) const {
    Matrix44 otherT = other;
    otherT.Transpose();
    Matrix44 const d = *this * otherT;
    double const cosine = (static_cast<double>(d.m[0]) + d.m[5] + d.m[10] - 1.0) / 2.0;
    // Without the clamp, a cosine rounded to just above 1 for equal rotations would make acos
    // return NaN.
    return static_cast<float>(std::acos(std::clamp(cosine, -1.0, 1.0)));
}

// Returns the translation followed by A, B and C in radians, although GetABCDeg delivers degrees.
// Throws when this matrix cannot be inverted. Near B = ±90 degrees A is reported as 0 and C
// carries the combined turn.
std::array<float, 6> Matrix44::ComputeDifference(Matrix44 const& other) const {
    // other * this⁻¹ is the ordinary product this⁻¹·other.
    Matrix44 const d = other * Inverse();
    Vector3 const abc = d.GetABCDeg();
    return {d.m[3],
            d.m[7],
            d.m[11],
            static_cast<float>(abc.x * kDegToRad),
            static_cast<float>(abc.y * kDegToRad),
            static_cast<float>(abc.z * kDegToRad)};
}

std::string Matrix44::ToString() const {
    std::string text;
    char buffer[64];
    for (int r = 0; r < 4; ++r) {
        text += "(";
        for (int c = 0; c < 4; ++c) {
            // Even the largest float needs 45 characters here, so the buffer suffices. Three
            // decimals make this a display format: 0.0004 prints as 0.000.
            std::snprintf(buffer, sizeof(buffer), " %.3f", static_cast<double>(m[4 * r + c]));
            text += buffer;
        }
        text += " )\n";
    }
    return text;
}

} // namespace DataTypes
