#include "kinematics/RobotKinematicFairino.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tarvik::Kinematic {

namespace {

void SinCos(float angle, double& s, double& c) {
    float fs;
    float fc;
    ::sincosf(angle, &fs, &fc);
    s = fs;
    c = fc;
}

//   e = (s1, -c1, 0)                  axis of joints 2, 3, 4
//   u = (c1 c234, s1 c234, s234)      x axis of frame 4
//   w = (c1 s234, s1 s234, -c234)     axis of joint 5
//   z = c5 e - s5 u                   axis of joint 6 and flange z
//   m = c5 u + s5 e
//   flange x = c6 m - s6 w, flange y = -s6 m - c6 w
using ChainFrames = RobotKinematicFairino::ChainFrames;

void Frames(FairinoLinks const& l, float const (&q)[6], ChainFrames& f) {
    if (std::memcmp(f.q, q, sizeof f.q) == 0) {
        return;
    }
    std::memcpy(f.q, q, sizeof f.q);
    // Each sine and cosine once, in single precision; the sums in double.
    double s1, c1, s2, c2, s23, c23, s234, c234, s5, c5, s6, c6;
    SinCos(q[0], s1, c1);
    SinCos(q[1], s2, c2);
    SinCos(q[1] + q[2], s23, c23);
    SinCos(q[1] + q[2] + q[3], s234, c234);
    SinCos(q[4], s5, c5);
    SinCos(q[5], s6, c6);

    f.e[0] = s1;
    f.e[1] = -c1;
    f.e[2] = 0.0;
    f.u[0] = c1 * c234;
    f.u[1] = s1 * c234;
    f.u[2] = s234;
    f.w[0] = c1 * s234;
    f.w[1] = s1 * s234;
    f.w[2] = -c234;
    double m[3];
    for (int i = 0; i < 3; ++i) {
        f.z[i] = c5 * f.e[i] - s5 * f.u[i];
        m[i] = c5 * f.u[i] + s5 * f.e[i];
        f.x[i] = c6 * m[i] - s6 * f.w[i];
        f.y[i] = -s6 * m[i] - c6 * f.w[i];
    }
    double const r2 = l.a2 * c2;
    f.o2[0] = c1 * r2;
    f.o2[1] = s1 * r2;
    f.o2[2] = l.d1 + l.a2 * s2;
    double const r3 = r2 + l.a3 * c23;
    f.o3[0] = c1 * r3;
    f.o3[1] = s1 * r3;
    f.o3[2] = f.o2[2] + l.a3 * s23;
    for (int i = 0; i < 3; ++i) {
        f.o4[i] = f.o3[i] + l.d4 * f.e[i];
    }
    double const r = r3 + l.d5 * s234 - l.d6 * s5 * c234;
    double const h = l.d4 + l.d6 * c5;
    f.p[0] = c1 * r + s1 * h;
    f.p[1] = s1 * r - c1 * h;
    f.p[2] = f.o3[2] - l.d5 * c234 - l.d6 * s5 * s234;
}

} // namespace

void RobotKinematicFairino::ChainPose(FairinoLinks const& links, float const (&q)[6], float (&pose)[4][4],
                                      ChainFrames& f) {
    Frames(links, q, f);
    for (int i = 0; i < 3; ++i) {
        pose[i][0] = static_cast<float>(f.x[i]);
        pose[i][1] = static_cast<float>(f.y[i]);
        pose[i][2] = static_cast<float>(f.z[i]);
        pose[i][3] = static_cast<float>(f.p[i]);
    }
    pose[3][0] = 0.0f;
    pose[3][1] = 0.0f;
    pose[3][2] = 0.0f;
    pose[3][3] = 1.0f;
}

void RobotKinematicFairino::ChainJacobian(FairinoLinks const& links, float const (&q)[6], float (&jacobian)[6][6],
                                          ChainFrames& f) {
    Frames(links, q, f);
    // Column j: Rᵀ z_(j-1) and Rᵀ (z_(j-1) × (p - o_(j-1))), with the frame
    // axes and origins of the chain.
    double const base[3]{0.0, 0.0, 1.0};
    double const origin0[3]{0.0, 0.0, 0.0};
    double const origin1[3]{0.0, 0.0, links.d1};
    double const* const axes[6]{base, f.e, f.e, f.e, f.w, f.z};
    double const* const origins[6]{origin0, origin1, f.o2, f.o3, f.o4, f.p};
    double const* const flange[3]{f.x, f.y, f.z};
    for (int j = 0; j < 6; ++j) {
        double const* a = axes[j];
        double const d[3]{f.p[0] - origins[j][0], f.p[1] - origins[j][1], f.p[2] - origins[j][2]};
        double const v[3]{a[1] * d[2] - a[2] * d[1], a[2] * d[0] - a[0] * d[2], a[0] * d[1] - a[1] * d[0]};
        for (int i = 0; i < 3; ++i) {
            double const* axis = flange[i];
            jacobian[i][j] = static_cast<float>(axis[0] * a[0] + axis[1] * a[1] + axis[2] * a[2]);
            jacobian[3 + i][j] = static_cast<float>(axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2]);
        }
    }
}

namespace {

constexpr double Deg = 57.29577951308232;
constexpr double PiD = 3.14159265358979323846;

// An angle (radians) in degrees, turned by whole turns into the limits
// where that is possible, else into (-180, 180].
float Seed(double angle, RobotKinematic::Limit const& limit) {
    double degrees = std::remainder(angle * Deg, 360.0);
    if (limit.second - limit.first > 0.001f) {
        for (double turned : {degrees, degrees - 360.0, degrees + 360.0}) {
            if (turned >= limit.first && turned <= limit.second) {
                degrees = turned;
                break;
            }
        }
    }
    return static_cast<float>(degrees);
}

// acos of a value that rounding or a near-singular target put slightly
// beyond ±1; NaN when it lies clearly beyond.
double Acos(double c) {
    if (c > 1.0 + 1e-3 || c < -1.0 - 1e-3 || !std::isfinite(c)) {
        return NAN;
    }
    return std::acos(std::clamp(c, -1.0, 1.0));
}

} // namespace

int RobotKinematicFairino::ChainSeeds(FairinoLinks const& l, DataTypes::Matrix44 const& flange,
                                      float const (&current)[6], Limit const (&limits)[JointCount],
                                      float (&seeds)[MaxRestartSeeds][6]) {
    double x[3];
    double y[3];
    double z[3];
    double p[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = flange(i, 0);
        y[i] = flange(i, 1);
        z[i] = flange(i, 2);
        p[i] = flange(i, 3);
    }
    // The wrist point p - d6 z has, with e = (s1, -c1, 0) the axis of
    // joints 2 to 4: P·e = d4, which gives the shoulder side.
    double const wx = p[0] - l.d6 * z[0];
    double const wy = p[1] - l.d6 * z[1];
    double const radius = std::hypot(wx, wy);
    if (!(radius >= std::fabs(l.d4) * (1.0 - 1e-6))) {
        return 0;
    }
    double const psi = std::atan2(wy, wx);
    double const offset = std::asin(std::clamp(l.d4 / radius, -1.0, 1.0));
    int count = 0;
    for (double q1 : {psi + offset, psi + PiD - offset}) {
        double const s1 = std::sin(q1);
        double const c1 = std::cos(q1);
        // p·e = d4 + d6 c5.
        double const q5Abs = Acos((p[0] * s1 - p[1] * c1 - l.d4) / l.d6);
        if (std::isnan(q5Abs)) {
            continue;
        }
        for (double q5 : {q5Abs, -q5Abs}) {
            double const s5 = std::sin(q5);
            // x·e = c6 s5 and y·e = -s6 s5; a straight wrist keeps the
            // current sixth joint.
            double const xe = x[0] * s1 - x[1] * c1;
            double const ye = y[0] * s1 - y[1] * c1;
            double q6 = current[5] / Deg;
            if (std::fabs(s5) > 1e-6) {
                q6 = std::atan2(-ye / s5, xe / s5);
            }
            double const s6 = std::sin(q6);
            double const c6 = std::cos(q6);
            // The axis of joint 5, w = -(s6 x + c6 y) = (c1 s234, s1 s234, -c234).
            double const w[3]{-(s6 * x[0] + c6 * y[0]), -(s6 * x[1] + c6 * y[1]), -(s6 * x[2] + c6 * y[2])};
            double const q234 = std::atan2(w[0] * c1 + w[1] * s1, -w[2]);
            double const s234 = std::sin(q234);
            double const c234 = std::cos(q234);
            // The planar pair of joints 2 and 3.
            double const px = (p[0] - l.d6 * z[0]) * c1 + (p[1] - l.d6 * z[1]) * s1 - l.d5 * s234;
            double const py = p[2] - l.d6 * z[2] - l.d1 + l.d5 * c234;
            double const q3Abs = Acos((px * px + py * py - l.a2 * l.a2 - l.a3 * l.a3) / (2.0 * l.a2 * l.a3));
            if (std::isnan(q3Abs)) {
                continue;
            }
            for (double q3 : {q3Abs, -q3Abs}) {
                double const q2 = std::atan2(py, px) - std::atan2(l.a3 * std::sin(q3), l.a2 + l.a3 * std::cos(q3));
                double const q4 = q234 - q2 - q3;
                double const angles[6]{q1, q2, q3, q4, q5, q6};
                for (int j = 0; j < 6; ++j) {
                    seeds[count][j] = Seed(angles[j], limits[j]);
                }
                ++count;
            }
        }
    }
    return count;
}

void RobotKinematicFairino::CheckSingularities(DataTypes::Matrix44 const&, float const (&solution)[JointCount]) const {
    float const x = static_cast<float>(std::fmod(std::fabs(static_cast<double>(solution[4])), 180.0));
    if (x < 2.0f || x > 178.0f) {
        throw WristSingularityException();
    }
}

std::shared_ptr<RobotKinematic> MakeFairinoKinematic(std::string const& type) {
    if (type == "Fairino_FR3") {
        return std::make_shared<RobotKinematicFairino_FR3>();
    }
    if (type == "Fairino_FR3_WML") {
        return std::make_shared<RobotKinematicFairino_FR3_WML>();
    }
    if (type == "Fairino_FR5") {
        return std::make_shared<RobotKinematicFairino_FR5>();
    }
    if (type == "Fairino_FR5_C") {
        return std::make_shared<RobotKinematicFairino_FR5_C>();
    }
    if (type == "Fairino_FR5_WML") {
        return std::make_shared<RobotKinematicFairino_FR5_WML>();
    }
    if (type == "Fairino_FR10") {
        return std::make_shared<RobotKinematicFairino_FR10>();
    }
    if (type == "Fairino_FR16") {
        return std::make_shared<RobotKinematicFairino_FR16>();
    }
    if (type == "Fairino_FR20") {
        return std::make_shared<RobotKinematicFairino_FR20>();
    }
    if (type == "Fairino_FR30") {
        return std::make_shared<RobotKinematicFairino_FR30>();
    }
    return nullptr;
}

} // namespace Tarvik::Kinematic
