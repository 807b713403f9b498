#include "foundation/BezierCasteljau.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace DataTypes {

namespace {

// Curves of the path planner have at most a handful of control points; their
// de Casteljau work list lives on the stack.
constexpr std::size_t kStackPoints = 16;

double ChordLength(std::vector<float> const& a, std::vector<float> const& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Same rounding as a VectorN difference: the difference is a float.
        float const d = a[i] - b[i];
        sum += static_cast<double>(d) * d;
    }
    return std::sqrt(sum);
}

} // namespace

BezierCasteljau::BezierCasteljau(int dimension) : m_Dimension(dimension) {}

void BezierCasteljau::AddStartPoint(Vector3 const& point) {
    if (m_Dimension != 3) {
        throw std::invalid_argument("Bezier: wrong dimension!");
    }
    m_Points.push_back({point.x, point.y, point.z});
}

void BezierCasteljau::AddStartPoint(VectorN const& point) {
    if (m_Dimension < 0 || point.Size() != static_cast<std::size_t>(m_Dimension)) {
        throw std::invalid_argument("Bezier: wrong dimension!");
    }
    m_Points.emplace_back(point.Data(), point.Data() + point.Size());
}

void BezierCasteljau::AddStartPoint(float const* values) {
    std::size_t const n = static_cast<std::size_t>(std::max(m_Dimension, 0));
    m_Points.emplace_back(values, values + n);
}

void BezierCasteljau::AddStartPoint(float x) {
    std::vector<float> point(static_cast<std::size_t>(std::max(m_Dimension, 0)), 0.0f);
    if (!point.empty()) {
        point[0] = x;
    }
    m_Points.push_back(std::move(point));
}

void BezierCasteljau::Interpolate(float t, float* out) const {
    if (m_Points.size() < 2) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    std::size_t const count = m_Points.size();
    std::array<float, kStackPoints> stackWork;
    std::vector<float> heapWork;
    float* work = stackWork.data();
    if (count > kStackPoints) {
        heapWork.resize(count);
        work = heapWork.data();
    }
    for (int i = 0; i < m_Dimension; ++i) {
        for (std::size_t k = 0; k < count; ++k) {
            work[k] = m_Points[k][static_cast<std::size_t>(i)];
        }
        for (std::size_t length = count - 1; length > 0; --length) {
            for (std::size_t k = 0; k < length; ++k) {
                work[k] = work[k] + (work[k + 1] - work[k]) * t;
            }
        }
        out[i] = work[0];
    }
}

float BezierCasteljau::GetLength3D(int samples) const {
    if (samples <= 0) {
        return 0.0f;
    }
    if (m_Points.size() < 2) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    std::vector<float> previous = m_Points.front();
    std::vector<float> current(previous.size());
    float length = 0.0f;
    for (int i = 1; i <= samples; ++i) {
        Interpolate(static_cast<float>(i) / static_cast<float>(samples), current.data());
        length += static_cast<float>(ChordLength(current, previous));
        previous.swap(current);
    }
    return length;
}

VectorN BezierCasteljau::ProceedCart(double& t, double& distance, double step) const {
    std::size_t const n = static_cast<std::size_t>(std::max(m_Dimension, 0));
    VectorN result(n);
    if (t > 1.0) {
        t = 1.0;
        Interpolate(1.0f, result.Data());
        return result;
    }
    // A step that does not advance t would never cover the distance.
    if (distance > 0.0 && !(step > 0.0)) {
        throw std::invalid_argument("Bezier: step along the curve must be positive");
    }
    std::vector<float> previous(n);
    std::vector<float> current(n);
    Interpolate(static_cast<float>(t), previous.data());
    double covered = 0.0;
    while (covered < distance) {
        t += step;
        if (t >= 1.0) {
            distance = covered;
            break;
        }
        Interpolate(static_cast<float>(t), current.data());
        covered += ChordLength(current, previous);
        previous.swap(current);
    }
    t = std::min(t - step / 2.0, 1.0);
    Interpolate(static_cast<float>(t), result.Data());
    return result;
}

void BezierCasteljau::Test() const {
    // The printout shows three coordinates; smaller curves print the ones they have.
    std::size_t const shown = static_cast<std::size_t>(std::clamp(m_Dimension, 0, 3));
    std::cout << " " << std::endl;
    std::cout << " Bezier: " << m_Points.size() << " points, " << m_Dimension << " dim" << std::endl;
    for (std::size_t i = 0; i < m_Points.size(); ++i) {
        std::cout << "    Point " << i << ": ";
        for (std::size_t k = 0; k < shown; ++k) {
            std::cout << (k > 0 ? " " : "") << m_Points[i][k];
        }
        std::cout << std::endl;
    }
    std::vector<float> point(static_cast<std::size_t>(std::max(m_Dimension, 0)));
    float t = 0.0f;
    for (int i = 0; i < 50; ++i) {
        t += 0.02f;
        Interpolate(t, point.data());
        std::cout << "t: " << t << " -> ";
        for (std::size_t k = 0; k < shown; ++k) {
            std::cout << (k > 0 ? " " : "") << point[k];
        }
        std::cout << std::endl;
    }
    std::cout << " " << std::endl;
}

} // namespace DataTypes
