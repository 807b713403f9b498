/*
 * Does checked element access, element-wise arithmetic and formatting for a float vector of
 * run-time length. The operators that return a new vector copy the left operand and change the
 * copy, while the compound ones work in place. Normalize rests on Magnitude, which is the root of
 * MagnitudeQ.
 */
#include "foundation/VectorN.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace DataTypes {

float& VectorN::operator[](int index) {
    // Negative indexes are refused before the cast to the unsigned size type. On an empty vector
    // every index throws.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Values.size()) {
        throw std::out_of_range("vector component out of range");
    }
    return m_Values[static_cast<std::size_t>(index)];
}

float VectorN::operator[](int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Values.size()) {
        throw std::out_of_range("vector component out of range");
    }
    return m_Values[static_cast<std::size_t>(index)];
}

VectorN VectorN::operator+(VectorN const& other) const {
    // Lengths must match exactly; a shorter operand is not padded with zeros. The loop relies on
    // this check, since it indexes both vectors by the size of the left one.
    if (Size() != other.Size()) {
        throw std::invalid_argument("tried to add VectorN with different sizes");
    }
    VectorN result(*this);
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        result.m_Values[i] += other.m_Values[i];
    }
    return result;
}

VectorN VectorN::operator-(VectorN const& other) const {
    if (Size() != other.Size()) {
        throw std::invalid_argument("tried to subtract VectorN with different sizes");
    }
    VectorN result(*this);
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        result.m_Values[i] -= other.m_Values[i];
    }
    return result;
}

VectorN& VectorN::operator+=(VectorN const& other) {
    // Checked before the first write, so a throw leaves this vector unchanged. Adding a vector to
    // itself also works, because each element is read and written once: {1, 2} becomes {2, 4}.
    if (Size() != other.Size()) {
        throw std::invalid_argument("tried to add VectorN with different sizes");
    }
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        m_Values[i] += other.m_Values[i];
    }
    return *this;
}

VectorN& VectorN::operator-=(VectorN const& other) {
    if (Size() != other.Size()) {
        throw std::invalid_argument("tried to subtract VectorN with different sizes");
    }
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        m_Values[i] -= other.m_Values[i];
    }
    return *this;
}

VectorN VectorN::operator-() const {
    VectorN result(*this);
    for (float& v : result.m_Values) {
        v = -v;
    }
    return result;
}

VectorN VectorN::operator*(float s) const {
    VectorN result(*this);
    for (float& v : result.m_Values) {
        v *= s;
    }
    return result;
}

VectorN VectorN::operator/(float s) const {
    VectorN result(*this);
    for (float& v : result.m_Values) {
        v /= s;
    }
    return result;
}

VectorN VectorN::operator*(double s) const {
    VectorN result(*this);
    for (float& v : result.m_Values) {
        // The float is widened for the product, so the factor keeps its double precision and
        // rounding happens once, on the way back.
        v = static_cast<float>(v * s);
    }
    return result;
}

VectorN VectorN::operator/(double s) const {
    VectorN result(*this);
    for (float& v : result.m_Values) {
        v = static_cast<float>(v / s);
    }
    return result;
}

double VectorN::MagnitudeQ() const {
    double sum = 0.0;
    for (float v : m_Values) {
        // Widening before the multiplication keeps the square of a large float from overflowing;
        // {3, 4} sums to 25.
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

double VectorN::Magnitude() const { return std::sqrt(MagnitudeQ()); }

void VectorN::Normalize() {
    // Taken once before the loop, because the elements it is computed from are overwritten there.
    // {3, 4} has magnitude 5 and becomes {0.6, 0.8}.
    double const magnitude = Magnitude();
    // True for an empty vector too. There is no minimum length as in Vector3::Normalized, so a
    // tiny nonzero vector is still scaled to unit length.
    if (magnitude == 0.0) {
        return;
    }
    for (float& v : m_Values) {
        v = static_cast<float>(v / magnitude);
    }
}

std::string VectorN::ToString(int decimals) const {
    std::string text = "(";
    for (std::size_t i = 0; i < m_Values.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        double const value = m_Values[i];
        // This first call only measures: the result is the number of characters without the
        // terminator. For 2.5 with two decimals it is 4, so the string gets 5 characters for the
        // second call, and the resize then cuts the terminator off again.
        int const length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
        if (length > 0) {
            std::string number(static_cast<std::size_t>(length) + 1, '\0');
            std::snprintf(number.data(), number.size(), "%.*f", decimals, value);
            number.resize(static_cast<std::size_t>(length));
            text += number;
        }
    }
    text += ")";
    return text;
}

} // namespace DataTypes
