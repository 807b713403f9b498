#pragma once
// Two six-axis arms on the generic numeric base, given as chains of
// elementary rotations Rx, Ry, Rz and translations T (mm), read from the
// base to the flange:
//
//   Quelvane 0103: T(4,0,0) Rz(q1) T(15,0,139) Ry(q2) T(0,0,110) Ry(q3)
//                  T(0,0,35) Rx(q4) T(160,0,0) Ry(-q5) T(45,0,0) Rx(q6) Ry(90°)
//   Farrow:        Rz(q1) T(0,0,252) Ry(q2) T(0,0,237) Ry(q3) T(0,0,297)
//                  Rz(q4) Ry(q5) T(0,0,126) Rz(q6)
//
// The Quelvane arm's base joint stands 4 mm off the base origin and its tool
// axis points horizontally in the zero pose; the Farrow arm stands straight
// up. No kinematic type selects the Farrow arm.

#include "kinematics/RobotKinematicGenericSixAxis.h"

#include <cmath>

#include <memory>

namespace Tarvik::Kinematic::Detail {
// The joint axes and the flange frame of a chain at six angles, kept for
// the other closed form at the same angles.
struct ChainCache {
    float q[6]{NAN, NAN, NAN, NAN, NAN, NAN}; // no angles yet
    // NaN until the first evaluation, so a NaN angle that matches the empty
    // cache still gives NaN results.
    double axis[6][3]{{NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN},
                      {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}};
    double point[6][3]{{NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN},
                       {NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}};
    double r[3][3]{{NAN, NAN, NAN}, {NAN, NAN, NAN}, {NAN, NAN, NAN}}; // flange rotation
    double t[3]{NAN, NAN, NAN};                                        // flange origin, mm
};
} // namespace Tarvik::Kinematic::Detail

namespace Tarvik::Kinematic {

class RobotKinematicGeneric_Quelvane_0103 : public RobotKinematicGenericSixAxis {
public:
    RobotKinematicGeneric_Quelvane_0103() = default;
    ~RobotKinematicGeneric_Quelvane_0103() override = default;
    std::unique_ptr<RobotKinematic> clone() const override;
    void SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) override;
    void SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) override;
    // No seeds of its own (-1), but 0 for a flange farther from the first
    // axis than the links reach.
    int RestartSeeds(DataTypes::Matrix44 const& flange, float (&seeds)[MaxRestartSeeds][6]) const override;

    // Every flange position lies within Reach (mm) of this point on the
    // first axis: the sum of the distances between consecutive joint axes.
    static constexpr double ReachCentre[3]{4.0, 0.0, 139.0};
    static constexpr double Reach = 15.0 + 110.0 + 35.0 + 160.0 + 45.0;

private:
    Detail::ChainCache m_Chain;
};

class RobotKinematicGeneric_Farrow : public RobotKinematicGenericSixAxis {
public:
    RobotKinematicGeneric_Farrow() = default;
    ~RobotKinematicGeneric_Farrow() override = default;
    std::unique_ptr<RobotKinematic> clone() const override;
    void SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) override;
    void SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) override;
    // No seeds of its own (-1), but 0 for a flange farther from the first
    // axis than the links reach.
    int RestartSeeds(DataTypes::Matrix44 const& flange, float (&seeds)[MaxRestartSeeds][6]) const override;

    // Every flange position lies within Reach (mm) of this point on the
    // first axis: the sum of the distances between consecutive joint axes.
    static constexpr double ReachCentre[3]{0.0, 0.0, 252.0};
    static constexpr double Reach = 237.0 + 297.0 + 126.0;

private:
    Detail::ChainCache m_Chain;
};

} // namespace Tarvik::Kinematic
