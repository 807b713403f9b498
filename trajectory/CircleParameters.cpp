#include "trajectory/CircleParameters.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

constexpr double Pi = 3.14159265358979323846;

using DataTypes::Vector3;

void Store(CircleParameters& c, Vector3 const& p1, Vector3 const& p2, Vector3 const& p3) {
    c.m_P1 = p1;
    c.m_P2 = p2;
    c.m_P3 = p3;
}

} // namespace

bool CircleParameters::IsTriangle(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3) {
    // Twice the triangle's area over the square of its longest side: the
    // height above that side relative to the side, the same for a circle of
    // 1 mm and one of 1 m. Below the bound the circle through the points is
    // too large to sample in single precision: the points are in line.
    Vector3 const a = p2 - p1;
    Vector3 const b = p3 - p1;
    Vector3 const c = p3 - p2;
    double const ax = a.x, ay = a.y, az = a.z;
    double const bx = b.x, by = b.y, bz = b.z;
    double const cx = ay * bz - az * by;
    double const cy = az * bx - ax * bz;
    double const cz = ax * by - ay * bx;
    double const doubleArea = std::sqrt(cx * cx + cy * cy + cz * cz);
    auto squared = [](Vector3 const& v) {
        return static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
    };
    double const longest = std::max({squared(a), squared(b), squared(c)});
    return longest > 0.0 && doubleArea > InLineBound * longest;
}

CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3) {
    Store(*this, p1, p2, p3);
    CalculateCircle(p1, p2, p3);

    std::optional<Vector3> const u1 = (p1 - m_Center).Normalized();
    if (!u1) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P1 is at circle center");
    }
    std::optional<Vector3> const u3 = (p3 - m_Center).Normalized();
    if (!u3) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P3 is at circle center");
    }
    m_Angle = Vector3::Angle(*u1, *u3);

    // The angle between the two radii is at most π: P3 nearer to the point a
    // quarter turn backwards than to the one a quarter turn forwards lies in
    // the second half of the turn.
    Vector3 const ahead = CalculatePosition(Pi / 2.0);
    Vector3 const behind = CalculatePosition(-Pi / 2.0);
    Vector3 const toAhead = p3 - ahead;
    Vector3 const toBehind = p3 - behind;
    if (toBehind * toBehind < toAhead * toAhead) {
        m_Angle = 2.0 * Pi - m_Angle;
    }
}

CircleParameters::CircleParameters(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3, double angleDeg) {
    Store(*this, p1, p2, p3);
    CalculateCircle(p1, p2, p3);
    m_Angle = angleDeg * Pi / 180.0;
    if (std::fabs(m_Angle) < 0.001) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, target angle is 0");
    }
}

void CircleParameters::CalculateCircle(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3) {
    Vector3 const m12 = (p1 + p2) * 0.5f;
    Vector3 const m23 = (p2 + p3) * 0.5f;

    // This choice of normal makes increasing parameters run from P1 towards
    // P2, whatever the orientation of the three points in space.
    Vector3 const w = Vector3::Cross(p3 - p1, p2 - p1);
    if (!IsTriangle(p1, p2, p3)) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, points are in line");
    }
    std::optional<Vector3> const normal = w.Normalized();
    if (!normal) {
        throw std::runtime_error("CommandCircular: Invalid definition of circle, points are in line");
    }

    // The centre lies on both perpendicular bisectors, m12 + s·d1 = m23 − q·d2.
    // Built on the unit normal, the bisectors' directions are as long as the
    // chords, so the solve's tolerance means the same for small and large circles.
    Vector3 const d1 = Vector3::Cross(*normal, p2 - p1);
    Vector3 const d2 = Vector3::Cross(*normal, p2 - p3);
    DataTypes::Matrix44 const system(d1, d2, m23 - m12, Vector3());
    Vector3 solution;
    if (!system.SolveLinear2(solution)) {
        throw std::runtime_error("CommandCircular: Could not calculate center of circle");
    }
    Vector3 const center = m12 + d1 * solution.x;
    Vector3 const radius = center - p1;
    float const radiusLength = std::sqrt(radius * radius);

    std::optional<Vector3> const u = (p1 - center).Normalized();
    if (!u) {
        throw std::runtime_error("CommandCircular: Could not calculate circle, P1 is at circle center");
    }
    m_Normal = *normal;
    m_Center = center;
    m_Radius = radiusLength;
    m_Frame = DataTypes::Matrix44(Vector3::Cross(*u, m_Normal), *u, m_Normal, m_Center);
}

Vector3 CircleParameters::CalculatePosition(double t) const {
    double const angle = t + m_StartOffset;
    auto const r = static_cast<float>(m_Radius);
    Vector3 const local(static_cast<float>(std::sin(angle)) * r, static_cast<float>(std::cos(angle)) * r, 0.0f);
    return m_Frame * local;
}

Vector3 CircleParameters::CalculateDirection(double t) const {
    double const angle = t + m_StartOffset;
    float const c = static_cast<float>(std::cos(angle));
    float const s = static_cast<float>(std::sin(angle));
    // Rotation part of the frame only: columns 0 and 1.
    Vector3 const v(m_Frame(0, 0) * c - m_Frame(0, 1) * s, m_Frame(1, 0) * c - m_Frame(1, 1) * s,
                    m_Frame(2, 0) * c - m_Frame(2, 1) * s);
    std::optional<Vector3> const unit = v.Normalized();
    if (!unit) {
        throw std::runtime_error("CommandCircular: Could not calculate circle direction, invalid translation matrix");
    }
    return m_Angle >= 0.0 ? *unit : -*unit;
}

void CircleParameters::Resume() {
    m_Angle -= m_ReachedAngle;
    m_StartOffset += m_ReachedAngle;
    m_ReachedAngle = 0.0;
}

} // namespace Tarvik::Programs
