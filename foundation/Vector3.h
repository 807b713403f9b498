#pragma once
// A point or direction in three dimensions. A plain value (three floats, no
// virtual functions) that the control cycle uses in every geometric step, so
// nothing here allocates.

#include <cmath>
#include <optional>
#include <string>

namespace DataTypes {

struct Vector3 {
    float x{0.0f};
    float y{0.0f};
    float z{0.0f};

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3 operator+(Vector3 const& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector3 operator-(Vector3 const& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3& operator+=(Vector3 const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vector3& operator-=(Vector3 const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }

    // Dot product.
    constexpr float operator*(Vector3 const& o) const { return x * o.x + y * o.y + z * o.z; }

    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    // With a double factor the product is formed in double and rounded to float.
    constexpr Vector3 operator*(double s) const {
        return {static_cast<float>(x * s), static_cast<float>(y * s), static_cast<float>(z * s)};
    }
    constexpr Vector3 operator/(double s) const {
        return {static_cast<float>(x / s), static_cast<float>(y / s), static_cast<float>(z / s)};
    }

    // Exact comparison of the three components.
    constexpr bool operator==(Vector3 const& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(Vector3 const& o) const { return !(*this == o); }

    static constexpr float Dot(Vector3 const& a, Vector3 const& b) { return a * b; }
    static constexpr Vector3 Cross(Vector3 const& a, Vector3 const& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }

    // Euclidean length, summed and rooted in double.
    double Length() const {
        return std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
    }

    // |a·b| / (|a|·|b|) in [0, 1]; 0 when |a|·|b| is below 1e-8.
    static float Cos(Vector3 const& a, Vector3 const& b);
    // acos of a·b limited to [-1, 1], in radians; a and b must already be unit vectors.
    static float Angle(Vector3 const& a, Vector3 const& b);

    // The unit vector, or empty when the length is not above 1e-4.
    std::optional<Vector3> Normalized() const;

    // In-place rotations about the named axis (right-handed, radians or degrees).
    void RotateXRad(float angle);
    void RotateYRad(float angle);
    void RotateZRad(float angle);
    void RotateXDeg(float degrees);
    void RotateYDeg(float degrees);
    void RotateZDeg(float degrees);

    // Normalises x and builds side = up' × x and up = x × side, where up' is up
    // normalised, or (1, 0, 0) when up is within 5 degrees of the line of x.
    // Throws std::invalid_argument (and changes nothing) when x or up is zero.
    static void CreateCoordSystem(Vector3& x, Vector3& up, Vector3& side);
    // Orthonormalises a, then b against a, then c against both; a vector that
    // is (nearly) zero before its normalisation becomes (0, 0, 0).
    static void GramSchmidt(Vector3& a, Vector3& b, Vector3& c);

    // "(x, y, z)" with one decimal each.
    std::string ToString() const;
};

} // namespace DataTypes
