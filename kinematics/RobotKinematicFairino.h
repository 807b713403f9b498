#pragma once
// The nine Fairino six-axis cobots. All share one Denavit-Hartenberg chain
// (standard convention, no joint offsets):
//
//   joint  d    a    alpha
//   1      d1   0    +90°
//   2      0    a2   0
//   3      0    a3   0
//   4      d4   0    +90°
//   5      d5   0    -90°
//   6      d6   0    0
//
// and differ only in the six lengths (mm; a2 and a3 negative). Forward
// kinematics and the body Jacobian are closed forms of that chain; the
// inverse is the generic numeric one. The common base adds the wrist test:
// a solution with the fifth joint within 2 degrees of a multiple of 180
// degrees is refused.

#include "kinematics/RobotKinematicGenericSixAxis.h"

#include <cmath>
#include <memory>

namespace Tarvik::Kinematic {

// The six lengths of one arm, mm.
struct FairinoLinks {
    double d1;
    double a2;
    double a3;
    double d4;
    double d5;
    double d6;
};

class RobotKinematicFairino : public RobotKinematicGenericSixAxis {
public:
    ~RobotKinematicFairino() override = default;

    // WristSingularityException when |joints[4]| mod 180 lies below 2 or
    // above 178 degrees; a NaN passes.
    void CheckSingularities(DataTypes::Matrix44 const& pose, float const (&solution)[JointCount]) const override;

    // The frames of the chain that both closed forms need, in base
    // coordinates, for the angles `q` (radians).
    struct ChainFrames {
        float q[6]{NAN, NAN, NAN, NAN, NAN, NAN}; // no angles yet
        double e[3]{NAN, NAN, NAN};  // axis of joints 2, 3, 4
        double u[3]{NAN, NAN, NAN};  // x axis of frame 4
        double w[3]{NAN, NAN, NAN};  // axis of joint 5
        double z[3]{NAN, NAN, NAN};  // axis of joint 6, flange z
        double x[3]{NAN, NAN, NAN};  // flange x
        double y[3]{NAN, NAN, NAN};  // flange y
        double o2[3]{NAN, NAN, NAN}; // origin of frame 2
        double o3[3]{NAN, NAN, NAN}; // origin of frame 3
        double o4[3]{NAN, NAN, NAN}; // origin of frame 4
        double p[3]{NAN, NAN, NAN};  // flange origin
    };

    // The closed forms of the chain with these lengths (angles in radians);
    // `frames` keeps the frames of the last angles and is reused for the same ones.
    static void ChainPose(FairinoLinks const& links, float const (&q)[6], float (&pose)[4][4], ChainFrames& frames);
    static void ChainJacobian(FairinoLinks const& links, float const (&q)[6], float (&jacobian)[6][6],
                              ChainFrames& frames);
    // The closed-form solutions of the chain for a flange pose: both
    // shoulder sides, both wrist flips and both elbow branches, up to eight
    // joint sets (degrees, turned into `limits` where a whole turn does
    // it). Near the elbow or the wrist singularity the nearest joints are
    // given. 0 when the wrist centre lies out of reach. `current` fills the
    // sixth joint (and with it the fourth) where the wrist is straight.
    static int ChainSeeds(FairinoLinks const& links, DataTypes::Matrix44 const& flange, float const (&current)[6],
                          Limit const (&limits)[JointCount], float (&seeds)[MaxRestartSeeds][6]);

protected:
    RobotKinematicFairino() = default;
    RobotKinematicFairino(RobotKinematicFairino const&) = default;
};

namespace Detail {
// One arm: its lengths are `Model::Links`.
template <typename Model>
class FairinoArm : public RobotKinematicFairino {
public:
    std::unique_ptr<RobotKinematic> clone() const override {
        return std::unique_ptr<RobotKinematic>(new Model(static_cast<Model const&>(*this)));
    }
    void SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) override {
        float const q[6]{q1, q2, q3, q4, q5, q6};
        ChainPose(Model::Links, q, poseCache, m_Frames);
    }
    void SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) override {
        float const q[6]{q1, q2, q3, q4, q5, q6};
        ChainJacobian(Model::Links, q, jacobianCache, m_Frames);
    }
    int RestartSeeds(DataTypes::Matrix44 const& flange, float (&seeds)[MaxRestartSeeds][6]) const override {
        float const current[6]{joints[0], joints[1], joints[2], joints[3], joints[4], joints[5]};
        return ChainSeeds(Model::Links, flange, current, jointLimits, seeds);
    }

private:
    // The chain's frames of the last evaluation, for the other closed form
    // at the same angles.
    ChainFrames m_Frames;
};
} // namespace Detail

class RobotKinematicFairino_FR3 : public Detail::FairinoArm<RobotKinematicFairino_FR3> {
public:
    static constexpr FairinoLinks Links{140, -280, -240, 102, 102, 100};
};
class RobotKinematicFairino_FR3_WML : public Detail::FairinoArm<RobotKinematicFairino_FR3_WML> {
public:
    static constexpr FairinoLinks Links{140, -425, -395, 102, 102, 100};
};
class RobotKinematicFairino_FR5 : public Detail::FairinoArm<RobotKinematicFairino_FR5> {
public:
    static constexpr FairinoLinks Links{152, -425, -395, 102, 102, 100};
};
class RobotKinematicFairino_FR5_C : public Detail::FairinoArm<RobotKinematicFairino_FR5_C> {
public:
    static constexpr FairinoLinks Links{140, -425, -395, 102, 102, 100};
};
class RobotKinematicFairino_FR5_WML : public Detail::FairinoArm<RobotKinematicFairino_FR5_WML> {
public:
    static constexpr FairinoLinks Links{180, -970, -816, 159, 114, 106};
};
class RobotKinematicFairino_FR10 : public Detail::FairinoArm<RobotKinematicFairino_FR10> {
public:
    static constexpr FairinoLinks Links{180, -700, -586, 159, 114, 106};
};
class RobotKinematicFairino_FR16 : public Detail::FairinoArm<RobotKinematicFairino_FR16> {
public:
    static constexpr FairinoLinks Links{180, -520, -400, 159, 114, 106};
};
class RobotKinematicFairino_FR20 : public Detail::FairinoArm<RobotKinematicFairino_FR20> {
public:
    static constexpr FairinoLinks Links{215, -1000, -716, 166, 138, 120};
};
class RobotKinematicFairino_FR30 : public Detail::FairinoArm<RobotKinematicFairino_FR30> {
public:
    static constexpr FairinoLinks Links{215, -700, -536, 166, 138, 120};
};

// The Fairino model of a kinematic type text ("Fairino_FR3" ... "Fairino_FR30"), or none.
std::shared_ptr<RobotKinematic> MakeFairinoKinematic(std::string const& type);

} // namespace Tarvik::Kinematic
