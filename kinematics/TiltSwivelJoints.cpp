/*
 * Computes the pose at the end of a small wrist from the carriage pose, and back again. Transform
 * walks the chain of offsets and rotations forward and notes the sign of the tilt.
 * TransformInverse picks the solver for the joint count; each solver finds its geometric angles
 * from the target as seen from the mounting, then hands them to Finish, which derives the carriage
 * pose and checks it. The three-joint solver reads the noted tilt sign, so a Transform call
 * decides which of two solutions follows. The solvers are const but write mutable members, so one
 * object must not solve on two threads at once.
 */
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
using Machine::RadToDeg;

namespace {

// A rotation with a translation in double precision: the solvers chain many
// of them, and the 4x4 float product is far slower.
struct Rigid {
    // Starts as the identity, so the factories below fill in only what differs from it.
    double r[3][3]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double p[3]{};

    static Rigid From(Matrix44 const& m) {
        Rigid f;
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                f.r[i][k] = m(i, k);
            }
            f.p[i] = m(i, 3);
        }
        return f;
    }
    // Drops any rotation in the matrix; used for the offsets, which are pure shifts.
    static Rigid Translation(Matrix44 const& m) {
        Rigid f;
        for (int i = 0; i < 3; ++i) {
            f.p[i] = m(i, 3);
        }
        return f;
    }
    // Rz (axis 2) or Ry (axis 1) by the angle in degrees.
    static Rigid Rotation(int axis, double degrees) {
        Rigid f;
        double const c = std::cos(degrees * Machine::DegToRad);
        double const s = std::sin(degrees * Machine::DegToRad);
        if (axis == 2) {
            f.r[0][0] = c;
            f.r[0][1] = -s;
            f.r[1][0] = s;
            f.r[1][1] = c;
        } else {
            f.r[0][0] = c;
            f.r[0][2] = s;
            f.r[2][0] = -s;
            f.r[2][2] = c;
        }
        return f;
    }
    Matrix44 ToMatrix() const {
        Matrix44 m;
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                m(i, k) = static_cast<float>(r[i][k]);
            }
            m(i, 3) = static_cast<float>(p[i]);
        }
        return m;
    }
    // Transposes the rotation instead of inverting it, which holds only while r is orthonormal.
    // The shift is turned back and negated: a quarter turn about z with shift (10, 0, 0) inverts
    // to shift (0, 10, 0).
    Rigid Inverse() const {
        Rigid f;
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                f.r[i][k] = r[k][i];
            }
        }
        for (int i = 0; i < 3; ++i) {
            f.p[i] = -(f.r[i][0] * p[0] + f.r[i][1] * p[1] + f.r[i][2] * p[2]);
        }
        return f;
    }
};

// a·b in the usual notation.
Rigid operator*(Rigid const& a, Rigid const& b) {
    // Applies b first, then a, so a chain reads from the carriage outward, left to right.
    Rigid f;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            f.r[i][k] = a.r[i][0] * b.r[0][k] + a.r[i][1] * b.r[1][k] + a.r[i][2] * b.r[2][k];
        }
        f.p[i] = a.r[i][0] * b.p[0] + a.r[i][1] * b.p[1] + a.r[i][2] * b.p[2] + a.p[i];
    }
    return f;
}

} // namespace

TiltSwivelJoints::TiltSwivelJoints(int count, Vector3 const& base, Vector3 const& joint1, Vector3 const& joint2,
                                   Vector3 const& joint3, double rot1, double rot2, double rot3,
                                   double outOfReachMargin, double wristSingularityMargin)
    : m_JointCount(count), m_WristSingularityMargin(wristSingularityMargin), m_OutOfReachMargin(outOfReachMargin) {
    // The count indexes the three-element arrays, so it is clamped before the loop below uses it.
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
    // Joints beyond the count keep a rotation offset of 0. TransformInverse subtracts all three
    // offsets, and unused joints still come out as 0 because of this.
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
    // These margins stand when the element is absent; they equal the defaults of the members.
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
    // Either element alone is enough. A base without joints gives count 0 but keeps its offset,
    // which Transform still applies.
    if (swivelBase == nullptr && joint == nullptr) {
        return {};
    }
    int count = 0;
    // A fourth and later joint element is ignored. Offsets and rotations of joints not found stay
    // 0.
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
    // Joints the wrist lacks are held at 0 whatever the caller passes. With fewer than two joints
    // there is no tilt, which is recorded as not positive.
    if (m_JointCount <= 1) {
        if (m_JointCount == 0) {
            j1 = 0.0;
        }
        j2 = 0.0;
        j3 = 0.0;
        m_TiltNotPositive = true;
    } else {
        // A tilt of exactly 0 counts as not positive. The three-joint solver reads this flag to
        // stay on the same side.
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
            // The columns of r are the axes of the frame reached so far, so an offset given in
            // that frame is added along them.
            p[i] += r[i][0] * x + r[i][1] * y + r[i][2] * z;
        }
    };
    // Columns a and b turn by the angle: (a, b) <- (a·c + b·s, b·c - a·s).
    auto turn = [&](int a, int b, double degrees) {
        double const c = std::cos(degrees * Machine::DegToRad);
        double const sn = std::sin(degrees * Machine::DegToRad);
        for (int i = 0; i < 3; ++i) {
            // Both old values are copied first, since each new column needs the other one
            // unchanged.
            double const ca = r[i][a];
            double const cb = r[i][b];
            r[i][a] = ca * c + cb * sn;
            r[i][b] = cb * c - ca * sn;
        }
    };
    move(m_BaseOffset);
    turn(0, 1, j1 + m_RotOffset[0]);
    move(m_JointOffset[0]);
    // The column order sets the sense of rotation: z before x gives a positive turn about y, while
    // (0, 2) would turn the other way.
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
                                            double& j3, double& a, double& b, double& c, Matrix44* reached) const {
    // Cleared before solving, so the joint values read 0 if a solver throws.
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
        // The constructor clamps the count, so only 0 arrives here.
        throw std::logic_error("invalid tilt swivel joint count");
    }
    // Undoes the sum made in Transform: a geometric angle of 90 with an offset of 30 gives a joint
    // value of 60. The difference is not wrapped, so 170 with an offset of -30 gives 200.
    j1 = g1 - m_RotOffset[0];
    j2 = g2 - m_RotOffset[1];
    j3 = g3 - m_RotOffset[2];
    // Valid only after a solver has returned, because Finish fills m_Reached.
    if (reached != nullptr) {
        *reached = m_Reached;
    }
    return result;
}

Matrix44 TiltSwivelJoints::Finish(Matrix44 const& target, Matrix44 const& mounting, double g1, double g2, double g3,
                                  double& a, double& b, double& c) const {
    Rigid const rz1 = Rigid::Rotation(2, g1);
    Rigid const ry2 = Rigid::Rotation(1, g2);
    Rigid const rz3 = Rigid::Rotation(2, g3);
    // F = P·(S·Rz(g1)·T1·Ry(g2)·T2·Rz(g3)·T3)⁻¹, the factors inverted in reverse order.
    Rigid const f = Rigid::From(target) * (rz3 * Rigid::Translation(m_JointOffset[2])).Inverse() *
                    (ry2 * Rigid::Translation(m_JointOffset[1])).Inverse() *
                    (rz1 * Rigid::Translation(m_JointOffset[0])).Inverse() * Rigid::Translation(m_BaseOffsetInverse);
    Matrix44 const carriage = f.ToMatrix();
    // An orientation the joints cannot produce ends up as a carriage rotated away from its
    // mounting, and that is what is measured. It runs before m_Reached and the angles are written,
    // so a refused target leaves them as they were.
    IsOrientationReachable(mounting, carriage, m_OutOfReachMargin);
    // Built on the mounting and not on the computed carriage, so it is what the wrist attains with
    // the carriage in its fixed orientation. The translation in it is that of the mounting.
    m_Reached = (Rigid::From(mounting) * rz1 * ry2 * rz3).ToMatrix();
    m_Reached.GetABCDeg(&a, &b, &c);
    return carriage;
}

Matrix44 TiltSwivelJoints::TransformInverse1Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& a, double& b, double& c) const {
    // Seen from the mounting, the target is a pure z turn if one swivel can reach it, and its
    // first column gives the angle. Tilt left in the target is not noticed here but in Finish.
    Rigid const k = Rigid::From(mounting).Inverse() * Rigid::From(target);
    g1 = std::atan2(k.r[1][0], k.r[0][0]) * RadToDeg;
    return Finish(target, mounting, g1, 0.0, 0.0, a, b, c);
}

Matrix44 TiltSwivelJoints::TransformInverse2Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& g2, double& a, double& b, double& c) const {
    Rigid const k = Rigid::From(mounting).Inverse() * Rigid::From(target);
    // For Rz(g1)·Ry(g2) the length of the first column's x and y part is the cosine of the tilt.
    // Near a tilt of 90 degrees it vanishes and g1 is undefined; with a margin of 5 degrees the
    // limit is 0.0875, reached at about 85 degrees.
    float const s = static_cast<float>(std::sqrt(k.r[0][0] * k.r[0][0] + k.r[1][0] * k.r[1][0]));
    double const limit = std::tan(m_WristSingularityMargin * Machine::DegToRad);
    // Written as a negation so that a NaN is refused too.
    if (!(static_cast<double>(s) > limit)) {
        throw GenericSingularity();
    }
    g1 = std::atan2(k.r[1][0], k.r[0][0]) * RadToDeg;
    // Taking the swivel off leaves a pure y turn, from which the tilt is read.
    Rigid const l = Rigid::Rotation(2, -g1) * k;
    g2 = -std::atan2(-l.r[0][2], l.r[2][2]) * RadToDeg;
    return Finish(target, mounting, g1, g2, 0.0, a, b, c);
}

Matrix44 TiltSwivelJoints::TransformInverse3Axis(Matrix44 const& target, Matrix44 const& mounting, double& g1,
                                                 double& g2, double& g3, double& a, double& b, double& c) const {
    Rigid const k = Rigid::From(mounting).Inverse() * Rigid::From(target);
    // For Rz(g1)·Ry(g2)·Rz(g3) this is the size of the sine of the tilt. Near 0 both swivels turn
    // about the same line and only their sum is fixed. With a margin of 5 degrees a tilt of 3
    // gives 0.052 and is refused, a tilt of 6 gives 0.105 and passes. A margin of 0 switches the
    // test off.
    float const r = static_cast<float>(std::sqrt(k.r[0][2] * k.r[0][2] + k.r[1][2] * k.r[1][2]));
    float const t = static_cast<float>(std::tan(m_WristSingularityMargin * Machine::DegToRad));
    if (r < t && t > 0.0f) {
        // Logged once per object, as nothing clears the flag; the exception is thrown each time.
        if (!m_SingularityReported) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Tilt/swivel joint: Wrist singularity: %.3f",
                                         static_cast<double>(r));
            m_SingularityReported = true;
        }
        throw WristSingularityException();
    }
    // Chosen so that the turn by sa brings the tilt direction onto negative x. That makes sb zero
    // or positive, and the sign of the tilt is settled further down.
    float const sa = std::atan2(static_cast<float>(k.r[1][2]), static_cast<float>(-k.r[0][2]));
    Rigid const l1 = Rigid::Rotation(2, sa * RadToDeg) * k;
    float const sb = std::atan2(static_cast<float>(-l1.r[0][2]), static_cast<float>(l1.r[2][2]));
    Rigid const l2 = Rigid::Rotation(1, sb * RadToDeg) * l1;
    float const sc = std::atan2(static_cast<float>(l2.r[1][0]), static_cast<float>(l2.r[0][0]));
    float const pi = static_cast<float>(M_PI);

    // Two angle sets reach the same orientation. For swivel 30, tilt 40, swivel 10 the steps above
    // give sa = 150, sb = 40, sc = -170. After a positive tilt the result is 30, 40, 10; otherwise
    // it is -150, -40, -170.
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
        // The half turn is added or taken off according to sign, which keeps both swivels within
        // -180 to 180 degrees.
        r1 = sa < 0.0f ? -sa - pi : -sa + pi;
        r2 = sb;
        r3 = sc > 0.0f ? sc - pi : sc + pi;
    }
    g1 = r1 * RadToDeg;
    g2 = r2 * RadToDeg;
    g3 = r3 * RadToDeg;
    // Matters for a direct call only, since TransformInverse comes here with three joints.
    if (m_JointCount < 3) {
        g3 = 0.0;
        if (m_JointCount < 2) {
            g2 = 0.0;
        }
    }
    return Finish(target, mounting, g1, g2, g3, a, b, c);
}

void TiltSwivelJoints::MountingABC(Matrix44 const& mounting, double (&abc)[3]) const {
    // The angles are recomputed only when the mounting changes, which saves the conversion on
    // repeated solves.
    if (!m_MountingKnown || m_KnownMounting != mounting) {
        mounting.GetABCDeg(&m_KnownMountingABC[0], &m_KnownMountingABC[1], &m_KnownMountingABC[2]);
        m_KnownMounting = mounting;
        m_MountingKnown = true;
    }
    for (int i = 0; i < 3; ++i) {
        abc[i] = m_KnownMountingABC[i];
    }
}

void TiltSwivelJoints::IsOrientationReachable(Matrix44 const& mounting, Matrix44 const& carriage, double margin) const {
    if (!(margin > 0.0)) {
        return;
    }
    double first[3];
    double second[3];
    carriage.GetABCDeg(&first[0], &first[1], &first[2]);
    MountingABC(mounting, second);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        double d = std::fabs(first[i] - second[i]);
        // Angles wrap: 179 and -179 differ by 358, which becomes 2.
        if (d > 180.0) {
            d = std::fabs(d - 360.0);
        }
        sum += d;
    }
    // The sum counts, not the single angle: three differences of 0.2 make 0.6 and exceed a margin
    // of 0.5.
    if (sum > margin) {
        if (!m_OutOfReachReported) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Tilt/swivel joint: out of reach: %.3f degrees", sum);
            m_OutOfReachReported = true;
        }
        throw OutOfReachException();
    }
}

} // namespace Tarvik::Kinematic
