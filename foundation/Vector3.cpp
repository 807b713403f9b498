/*
 * Compares, normalises and rotates three-float vectors and builds orthogonal axes from them.
 * Normalized decides whether a vector has a direction: its empty result becomes an exception in
 * CreateCoordSystem and a zero vector in GramSchmidt. The degree rotations convert their angle and
 * hand over to the radian ones, which change the vector in place.
 */
#include "foundation/Vector3.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace DataTypes {

// Callers copy vectors as three packed floats.
static_assert(sizeof(Vector3) == 3 * sizeof(float));

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
// Below this length a vector has no usable direction.
constexpr double kMinLength = 1e-4;

float DegToRadFloat(float degrees) { return static_cast<float>(degrees * kDegToRad); }

} // namespace

// The sign of the dot product is dropped, so opposite directions count as parallel: (1, 0, 0) and
// (-2, 0, 0) give |-2| / 2 = 1.
float Vector3::Cos(Vector3 const& a, Vector3 const& b) {
    double const lengths = a.Length() * b.Length();
    if (lengths < 1e-8) {
        return 0.0f;
    }
    double const dot = static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
    // Rounding can push the quotient of (nearly) parallel vectors just above 1.
    return static_cast<float>(std::min(1.0, std::fabs(dot) / lengths));
}

float Vector3::Angle(Vector3 const& a, Vector3 const& b) {
    // Rounding can carry the dot product of two unit vectors past 1, where acos would return NaN.
    // Unlike Cos, the sign is kept, so opposite vectors give pi.
    float const dot = std::clamp(a * b, -1.0f, 1.0f);
    return static_cast<float>(std::acos(static_cast<double>(dot)));
}

std::optional<Vector3> Vector3::Normalized() const {
    double const length = Length();
    // Written as a negated "greater than" so that a NaN length is also refused.
    if (!(length > kMinLength)) {
        return std::nullopt;
    }
    return Vector3(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
}

void Vector3::RotateXRad(float angle) {
    float const c = static_cast<float>(std::cos(static_cast<double>(angle)));
    float const s = static_cast<float>(std::sin(static_cast<double>(angle)));
    // Both new components need both old ones, so neither member is written until both results
    // exist. The other two rotations do the same.
    float const ny = c * y - s * z;
    float const nz = s * y + c * z;
    y = ny;
    z = nz;
}

void Vector3::RotateYRad(float angle) {
    float const c = static_cast<float>(std::cos(static_cast<double>(angle)));
    float const s = static_cast<float>(std::sin(static_cast<double>(angle)));
    float const nx = c * x + s * z;
    float const nz = -s * x + c * z;
    x = nx;
    z = nz;
}

void Vector3::RotateZRad(float angle) {
    float const c = static_cast<float>(std::cos(static_cast<double>(angle)));
    float const s = static_cast<float>(std::sin(static_cast<double>(angle)));
    // A quarter turn takes (1, 0, 0) to (0, 1, 0), up to rounding.
    float const nx = c * x - s * y;
    float const ny = s * x + c * y;
    x = nx;
    y = ny;
}

void Vector3::RotateXDeg(float degrees) { RotateXRad(DegToRadFloat(degrees)); }
void Vector3::RotateYDeg(float degrees) { RotateYRad(DegToRadFloat(degrees)); }
void Vector3::RotateZDeg(float degrees) { RotateZRad(DegToRadFloat(degrees)); }

void Vector3::CreateCoordSystem(Vector3& x, Vector3& up, Vector3& side) {
    // Both inputs are checked before anything is written.
    std::optional<Vector3> const xn = x.Normalized();
    if (!xn) {
        throw std::invalid_argument("could not create coordinate system, vector x is 0");
    }
    std::optional<Vector3> un = up.Normalized();
    if (!un) {
        throw std::invalid_argument("could not create coordinate system, vector up is 0");
    }
    double const lengths = xn->Length() * un->Length();
    if (lengths >= 1e-8) {
        double const dot = static_cast<double>(xn->x) * un->x + static_cast<double>(xn->y) * un->y +
                           static_cast<double>(xn->z) * un->z;
        // The absolute value folds antiparallel onto parallel, so one test below 5 degrees catches
        // both.
        double const cosine = std::min(1.0, std::fabs(dot) / lengths);
        // Nearly parallel (or antiparallel) directions give no usable plane.
        if (std::acos(cosine) / kDegToRad < 5.0) {
            un = Vector3(1.0f, 0.0f, 0.0f);
        }
    }
    // The order matters: side is built from the unit x, and up from that x and the new side. With
    // x = (0, 0, 2) and up = (0, 3, 0), side becomes (1, 0, 0) and up (0, 1, 0).
    x = *xn;
    side = Cross(*un, x);
    up = Cross(x, side);
}

void Vector3::GramSchmidt(Vector3& a, Vector3& b, Vector3& c) {
    Vector3 const cIn = c;
    a = a.Normalized().value_or(Vector3());
    // Subtracting a * (b * a) removes the part of b along a, which holds only because a already
    // has unit length. For a = (2, 0, 0) and b = (1, 1, 0) this leaves (0, 1, 0); a b parallel to
    // a ends as zero.
    b = (b - a * (b * a)).Normalized().value_or(Vector3());
    c = (cIn - a * (cIn * a) - b * (cIn * b)).Normalized().value_or(Vector3());
}

std::string Vector3::ToString() const {
    // The largest float prints with 39 digits before the point, so three numbers with sign and
    // decimal plus the punctuation take at most 132 characters.
    char buffer[192];
    std::snprintf(buffer, sizeof(buffer), "(%.1lf, %.1lf, %.1lf)", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return buffer;
}

} // namespace DataTypes
