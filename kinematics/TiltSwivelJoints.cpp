#include "kinematics/TiltSwivelJoints.h"

#include "foundation/Log.h"
#include "kinematics/KinematicException.h"
#include "kinematics/MachineFrame.h"

#include <cmath>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Machine::Mul;
using Machine::RadToDeg;
using Machine::RigidInverse;

TiltSwivelJoints::TiltSwivelJoints(int count, Vector3 const& base, Vector3 const& joint1, Vector3 const& joint2,
                                   Vector3 const& joint3, double rot1, double rot2, double rot3,
                                   double outOfReachMargin, double wristSingularityMargin)
    : m_JointCount(count), m_WristSingularityMargin(wristSingularityMargin), m_OutOfReachMargin(outOfReachMargin) {
    if (m_JointCount < 0) {
        m_JointCount = 0;
    }
    if (m_JointCount > 3) {
        m_JointCount = 3;
    }
    m_BaseOffset.SetTranslation(base);
    m_JointOffset[0].SetTranslation(joint1);
    m_JointOffset[1].SetTranslation(joint2);
    m_JointOffset[2].SetTranslation(joint3);
    double const rots[3] = {rot1, rot2, rot3};
    for (int i = 0; i < m_JointCount; ++i) {
        m_RotOffset[i] = rots[i];
    }
    m_BaseOffsetInverse = m_BaseOffset.Inverse();
    for (int i = 0; i < 3; ++i) {
        m_JointOffsetInverse[i] = m_JointOffset[i].Inverse();
    }
}

TiltSwivelJoints TiltSwivelJoints::ParseXML(tinyxml2::XMLElement const* kinematic) {
    Vector3 base{0.0f, 0.0f, 0.0f};
    Vector3 offsets[3]{};
    double rots[3]{};
    double outOfReach = 0.5;
    double singularity = 5.0;
    if (kinematic == nullptr) {
        return {};
    }
    tinyxml2::XMLElement const* const swivelBase = kinematic->FirstChildElement("SwivelBase");
    if (swivelBase != nullptr) {
        Machine::Read(*swivelBase, {{"xOffset", &base.x}, {"yOffset", &base.y}, {"zOffset", &base.z}});
        Machine::Read(*swivelBase, "OutOfReachMargin", outOfReach);
        Machine::Read(*swivelBase, "WristSingularityMargin", singularity);
    }
    tinyxml2::XMLElement const* joint = kinematic->FirstChildElement("SwivelJoint");
    if (swivelBase == nullptr && joint == nullptr) {
        return {};
    }
    int count = 0;
    for (; joint != nullptr && count < 3; joint = joint->NextSiblingElement("SwivelJoint")) {
        Vector3& offset = offsets[count];
        Machine::Read(*joint, {{"xOffset", &offset.x}, {"yOffset", &offset.y}, {"zOffset", &offset.z}});
        Machine::Read(*joint, "rotOffset", rots[count]);
        ++count;
    }
    return TiltSwivelJoints(count, base, offsets[0], offsets[1], offsets[2], rots[0], rots[1], rots[2], outOfReach,
                            singularity);
}

Matrix44 TiltSwivelJoints::Transform(Matrix44 const& carriage, double j1, double j2, double j3) {
    if (m_JointCount <= 1) {
        if (m_JointCount == 0) {
            j1 = 0.0;
        }
        j2 = 0.0;
        j3 = 0.0;
        m_TiltNotPositive = true;
    } else {
        m_TiltNotPositive = j2 <= 0.0;
        if (m_JointCount == 2) {
            j3 = 0.0;
        }
    }
    // F·S·Rz(g1)·T1·Ry(g2)·T2·Rz(g3)·T3 with S and T pure translations:
    // each translation moves the point along the rotation reached so far,
    // each rotation turns two columns of it.
    double r[3][3];
    double p[3];
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            r[i][k] = carriage(i, k);
        }
        p[i] = carriage(i, 3);
    }
    auto move = [&](Matrix44 const& t) {
        double const x = t(0, 3);
        double const y = t(1, 3);
        double const z = t(2, 3);
        for (int i = 0; i < 3; ++i) {
            p[i] += r[i][0] * x + r[i][1] * y + r[i][2] * z;
        }
    };
    // Columns a and b turn by the angle: (a, b) <- (a·c + b·s, b·c - a·s).
    auto turn = [&](int a, int b, double degrees) {
        double const c = std::cos(degrees * Machine::DegToRad);
        double const sn = std::sin(degrees * Machine::DegToRad);
        for (int i = 0; i < 3; ++i) {
            double const ca = r[i][a];
            double const cb = r[i][b];
            r[i][a] = ca * c + cb * sn;
            r[i][b] = cb * c - ca * sn;
        }
    };
    move(m_BaseOffset);
    turn(0, 1, j1 + m_RotOffset[0]);
    move(m_JointOffset[0]);
    turn(2, 0, j2 + m_RotOffset[1]);
    move(m_JointOffset[1]);
    turn(0, 1, j3 + m_RotOffset[2]);
    move(m_JointOffset[2]);
    Matrix44 result;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            result(i, k) = static_cast<float>(r[i][k]);
        }
        result(i, 3) = static_cast<float>(p[i]);
    }
    return result;
}

Matrix44 TiltSwivelJoints::TransformInverse(Matrix44 const& target, Matrix44 const& mounting, double& j1, double& j2,
                                            double& j3, double& a, double& b, double& c) const {
    j1 = j2 = j3 = 0.0;
    double g1 = 0.0;
    double g2 = 0.0;
    double g3 = 0.0;
    Matrix44 result;
    switch (m_JointCount) {
    case 1:
        result = TransformInverse1Axis(target, mounting, g1, a, b, c);
        break;
    case 2:
        result = TransformInverse2Axis(target, mounting, g1, g2, a, b, c);
        break;
    case 3:
        result = TransformInverse3Axis(target, mounting, g1, g2, g3, a, b, c);
        break;
    default:
        throw std::logic_error("invalid tilt swivel joint count");
    }
    j1 = g1 - m_RotOffset[0];
    j2 = g2 - m_RotOffset[1];
    j3 = g3 - m_RotOffset[2];
    return result;
}

Matrix44 TiltSwivelJoints::Finish(Matrix44 const& target, Matrix44 const& mounting, double g1, double g2, double g3,
                                  double& a, double& b, double& c) const {
    Matrix44 const rz1 = Machine::RotZ(g1);
    Matrix44 const ry2 = Machine::RotY(g2);
    Matrix44 const rz3 = Machine::RotZ(g3);
    // F = P·(S·Rz(g1)·T1·Ry(g2)·T2·Rz(g3)·T3)⁻¹, the factors inverted in reverse order.
    Matrix44 f = Mul(target, RigidInverse(Mul(rz3, m_JointOffset[2])));
    f = Mul(f, RigidInverse(Mul(ry2, m_JointOffset[1])));
    f = Mul(f, RigidInverse(Mul(rz1, m_JointOffset[0])), m_BaseOffsetInverse);
    IsOrientationReachable(mounting, f, m_OutOfReachMargin);
    Matrix44 const reached = Mul(Mul(mounting, rz1), ry2, rz3);
    reached.GetABCDeg(&a, &b, &c);
    return f;
}

Matrix44 TiltSwivelJoints::TransformInverse1Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& a, double& b, double& c) const {
    Matrix44 const k = Mul(RigidInverse(mounting), target);
    g1 = std::atan2(k(1, 0), k(0, 0)) * RadToDeg;
    return Finish(target, mounting, g1, 0.0, 0.0, a, b, c);
}

Matrix44 TiltSwivelJoints::TransformInverse2Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& g2, double& a, double& b, double& c) const {
    Matrix44 const k = Mul(RigidInverse(mounting), target);
    float const s = std::sqrt(k(0, 0) * k(0, 0) + k(1, 0) * k(1, 0));
    double const limit = std::tan(m_WristSingularityMargin * Machine::DegToRad);
    if (!(static_cast<double>(s) > limit)) {
        throw GenericSingularity();
    }
    g1 = std::atan2(k(1, 0), k(0, 0)) * RadToDeg;
    Matrix44 const l = Mul(Machine::RotZ(-g1), k);
    g2 = -std::atan2(-l(0, 2), l(2, 2)) * RadToDeg;
    return Finish(target, mounting, g1, g2, 0.0, a, b, c);
}

Matrix44 TiltSwivelJoints::TransformInverse3Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& g2, double& g3, double& a, double& b, double& c) const {
    Matrix44 const k = Mul(RigidInverse(mounting), target);
    float const r = std::sqrt(k(0, 2) * k(0, 2) + k(1, 2) * k(1, 2));
    float const t = static_cast<float>(std::tan(m_WristSingularityMargin * Machine::DegToRad));
    if (r < t && t > 0.0f) {
        if (!m_SingularityReported) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Tilt/swivel joint: Wrist singularity: %.3f",
                                         static_cast<double>(r));
            m_SingularityReported = true;
        }
        throw WristSingularityException();
    }
    float const sa = std::atan2(k(1, 2), -k(0, 2));
    Matrix44 const l1 = Mul(Machine::RotZ(sa * RadToDeg), k);
    float const sb = std::atan2(-l1(0, 2), l1(2, 2));
    Matrix44 const l2 = Mul(Machine::RotY(sb * RadToDeg), l1);
    float const sc = std::atan2(l2(1, 0), l2(0, 0));
    float const pi = static_cast<float>(M_PI);

    bool useX;
    if (!m_TiltNotPositive) {
        useX = sb <= 0.0f;
    } else {
        useX = !(sb < 0.0f);
    }
    float r1;
    float r2;
    float r3;
    if (useX) {
        r1 = -sa;
        r2 = -sb;
        r3 = sc;
    } else {
        r1 = sa < 0.0f ? -sa - pi : -sa + pi;
        r2 = sb;
        r3 = sc > 0.0f ? sc - pi : sc + pi;
    }
    g1 = r1 * RadToDeg;
    g2 = r2 * RadToDeg;
    g3 = r3 * RadToDeg;
    if (m_JointCount < 3) {
        g3 = 0.0;
        if (m_JointCount < 2) {
            g2 = 0.0;
        }
    }
    return Finish(target, mounting, g1, g2, g3, a, b, c);
}

void TiltSwivelJoints::IsOrientationReachable(Matrix44 const& mounting, Matrix44 const& carriage, double margin) const {
    if (!(margin > 0.0)) {
        return;
    }
    double first[3];
    double second[3];
    carriage.GetABCDeg(&first[0], &first[1], &first[2]);
    mounting.GetABCDeg(&second[0], &second[1], &second[2]);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        double d = std::fabs(first[i] - second[i]);
        if (d > 180.0) {
            d = std::fabs(d - 360.0);
        }
        sum += d;
    }
    if (sum > margin) {
        if (!m_OutOfReachReported) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Tilt/swivel joint: out of reach: %.3f degrees", sum);
            m_OutOfReachReported = true;
        }
        throw OutOfReachException();
    }
}

} // namespace Tarvik::Kinematic
