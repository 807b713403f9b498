#include "kinematics/RobotKinematicGenericModels.h"

#include <cmath>
#include <cstring>

namespace Tarvik::Kinematic {

namespace {

// Sines and cosines in single precision, the chain in double.
double Sin(float angle) { return ::sinf(angle); }
double Cos(float angle) { return ::cosf(angle); }

// A frame of the chain in base coordinates (double precision), moved along
// by elementary steps written out per axis.
struct Frame {
    double r[3][3]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3]{0, 0, 0};

    void Translate(double x, double y, double z) {
        for (int i = 0; i < 3; ++i) {
            t[i] += r[i][0] * x + r[i][1] * y + r[i][2] * z;
        }
    }
    // Columns a and b turn by the angle (c, s) about the third axis:
    // a' = c a + s b, b' = -s a + c b.
    void Turn(int a, int b, double c, double s) {
        for (int i = 0; i < 3; ++i) {
            double const ra = r[i][a];
            double const rb = r[i][b];
            r[i][a] = c * ra + s * rb;
            r[i][b] = -s * ra + c * rb;
        }
    }
    void RotX(double c, double s) { Turn(1, 2, c, s); }
    void RotY(double c, double s) { Turn(2, 0, c, s); }
    void RotZ(double c, double s) { Turn(0, 1, c, s); }
};

// Records column `column` (negated when `negative`) of the frame as the axis
// of joint j, its origin as a point on it.
void Joint(Detail::ChainCache& chain, int j, Frame const& f, int column, bool negative = false) {
    for (int i = 0; i < 3; ++i) {
        chain.axis[j][i] = negative ? -f.r[i][column] : f.r[i][column];
        chain.point[j][i] = f.t[i];
    }
}

void Finish(Detail::ChainCache& chain, Frame const& f) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            chain.r[i][j] = f.r[i][j];
        }
        chain.t[i] = f.t[i];
    }
}

// True when the cache holds these angles; otherwise they are taken over.
bool Cached(Detail::ChainCache& chain, float const (&q)[6]) {
    if (std::memcmp(chain.q, q, sizeof chain.q) == 0) {
        return true;
    }
    std::memcpy(chain.q, q, sizeof chain.q);
    return false;
}

void QuelvaneChain(float const (&q)[6], Detail::ChainCache& chain) {
    if (Cached(chain, q)) {
        return;
    }
    Frame f;
    f.Translate(4, 0, 0);
    Joint(chain, 0, f, 2);
    f.RotZ(Cos(q[0]), Sin(q[0]));
    f.Translate(15, 0, 139);
    Joint(chain, 1, f, 1);
    f.RotY(Cos(q[1]), Sin(q[1]));
    f.Translate(0, 0, 110);
    Joint(chain, 2, f, 1);
    f.RotY(Cos(q[2]), Sin(q[2]));
    f.Translate(0, 0, 35);
    Joint(chain, 3, f, 0);
    f.RotX(Cos(q[3]), Sin(q[3]));
    f.Translate(160, 0, 0);
    Joint(chain, 4, f, 1, true);
    f.RotY(Cos(q[4]), -Sin(q[4]));
    f.Translate(45, 0, 0);
    Joint(chain, 5, f, 0);
    f.RotX(Cos(q[5]), Sin(q[5]));
    f.RotY(0.0, 1.0);
    Finish(chain, f);
}

void FarrowChain(float const (&q)[6], Detail::ChainCache& chain) {
    if (Cached(chain, q)) {
        return;
    }
    Frame f;
    Joint(chain, 0, f, 2);
    f.RotZ(Cos(q[0]), Sin(q[0]));
    f.Translate(0, 0, 252);
    Joint(chain, 1, f, 1);
    f.RotY(Cos(q[1]), Sin(q[1]));
    f.Translate(0, 0, 237);
    Joint(chain, 2, f, 1);
    f.RotY(Cos(q[2]), Sin(q[2]));
    f.Translate(0, 0, 297);
    Joint(chain, 3, f, 2);
    f.RotZ(Cos(q[3]), Sin(q[3]));
    Joint(chain, 4, f, 1);
    f.RotY(Cos(q[4]), Sin(q[4]));
    f.Translate(0, 0, 126);
    Joint(chain, 5, f, 2);
    f.RotZ(Cos(q[5]), Sin(q[5]));
    Finish(chain, f);
}

void StorePose(Detail::ChainCache const& f, float (&pose)[4][4]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose[i][j] = static_cast<float>(f.r[i][j]);
        }
        pose[i][3] = static_cast<float>(f.t[i]);
    }
    pose[3][0] = 0.0f;
    pose[3][1] = 0.0f;
    pose[3][2] = 0.0f;
    pose[3][3] = 1.0f;
}

// Column j: Rᵀ w_j and Rᵀ (w_j × (p - r_j)).
void StoreBodyJacobian(Detail::ChainCache const& f, float (&jacobian)[6][6]) {
    for (int j = 0; j < 6; ++j) {
        double const* w = f.axis[j];
        double const d[3]{f.t[0] - f.point[j][0], f.t[1] - f.point[j][1], f.t[2] - f.point[j][2]};
        double const v[3]{w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2], w[0] * d[1] - w[1] * d[0]};
        for (int i = 0; i < 3; ++i) {
            jacobian[i][j] = static_cast<float>(f.r[0][i] * w[0] + f.r[1][i] * w[1] + f.r[2][i] * w[2]);
            jacobian[3 + i][j] = static_cast<float>(f.r[0][i] * v[0] + f.r[1][i] * v[1] + f.r[2][i] * v[2]);
        }
    }
}

// -1 while the flange lies within `reach` (and a millimetre for the
// tolerance) of `centre`, else 0: no start can bring it there.
int SeedsWithinReach(DataTypes::Matrix44 const& flange, double const (&centre)[3], double reach) {
    double const dx = flange(0, 3) - centre[0];
    double const dy = flange(1, 3) - centre[1];
    double const dz = flange(2, 3) - centre[2];
    double const distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return distance > reach + 1.0 ? 0 : -1;
}

} // namespace

int RobotKinematicGeneric_Quelvane_0103::RestartSeeds(DataTypes::Matrix44 const& flange,
                                                      float (&)[MaxRestartSeeds][6]) const {
    return SeedsWithinReach(flange, ReachCentre, Reach);
}

int RobotKinematicGeneric_Farrow::RestartSeeds(DataTypes::Matrix44 const& flange,
                                               float (&)[MaxRestartSeeds][6]) const {
    return SeedsWithinReach(flange, ReachCentre, Reach);
}

std::unique_ptr<RobotKinematic> RobotKinematicGeneric_Quelvane_0103::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicGeneric_Quelvane_0103(*this));
}

void RobotKinematicGeneric_Quelvane_0103::SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) {
    QuelvaneChain({q1, q2, q3, q4, q5, q6}, m_Chain);
    StorePose(m_Chain, poseCache);
}

void RobotKinematicGeneric_Quelvane_0103::SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) {
    QuelvaneChain({q1, q2, q3, q4, q5, q6}, m_Chain);
    StoreBodyJacobian(m_Chain, jacobianCache);
}

std::unique_ptr<RobotKinematic> RobotKinematicGeneric_Farrow::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicGeneric_Farrow(*this));
}

void RobotKinematicGeneric_Farrow::SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) {
    FarrowChain({q1, q2, q3, q4, q5, q6}, m_Chain);
    StorePose(m_Chain, poseCache);
}

void RobotKinematicGeneric_Farrow::SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) {
    FarrowChain({q1, q2, q3, q4, q5, q6}, m_Chain);
    StoreBodyJacobian(m_Chain, jacobianCache);
}

} // namespace Tarvik::Kinematic
