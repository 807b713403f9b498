#pragma once
// A float vector of run-time length, used for joint-space interpolation (a
// vector of a robot's joints has nine entries). Unlike Vector3 and Matrix44 it
// owns heap storage, so keep it out of per-cycle code where a fixed array does.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace DataTypes {

class VectorN {
public:
    VectorN() = default;
    // `size` elements of `value`.
    explicit VectorN(std::size_t size, float value = 0.0f) : m_Values(size, value) {}
    VectorN(std::initializer_list<float> values) : m_Values(values) {}
    VectorN(float const* values, std::size_t size) : m_Values(values, values + size) {}

    std::size_t Size() const { return m_Values.size(); }
    void PushBack(float value) { m_Values.push_back(value); }
    float const* Data() const { return m_Values.data(); }
    float* Data() { return m_Values.data(); }

    // Checked element access: std::out_of_range "vector component out of range".
    float& operator[](int index);
    float operator[](int index) const;

    // Element-wise; std::invalid_argument when the lengths differ.
    VectorN operator+(VectorN const& other) const;
    VectorN operator-(VectorN const& other) const;
    VectorN& operator+=(VectorN const& other);
    VectorN& operator-=(VectorN const& other);
    VectorN operator-() const;

    VectorN operator*(float s) const;
    VectorN operator/(float s) const;
    // Computed in double and rounded to float.
    VectorN operator*(double s) const;
    VectorN operator/(double s) const;

    // Euclidean length and its square, summed in double; 0 for an empty vector.
    double Magnitude() const;
    double MagnitudeQ() const;
    // Divides every element by the magnitude; a zero vector stays as it is.
    void Normalize();

    // "(a, b, ...)" in fixed notation with `decimals` decimals; "()" when empty.
    std::string ToString(int decimals) const;

private:
    std::vector<float> m_Values;
};

} // namespace DataTypes
