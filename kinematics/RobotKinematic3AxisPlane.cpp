#include "kinematics/RobotKinematic3AxisPlane.h"

#include "foundation/Log.h"
#include "kinematics/ArmIniFile.h"
#include "kinematics/ArmSteps.h"

#include <cmath>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;

std::string const RobotKinematic3AxisPlane::KIN_TYPE_CONSTANT = "RobotKinematic3AxisPlane";

RobotKinematic3AxisPlane::RobotKinematic3AxisPlane() {
    kinematicType = KIN_TYPE_CONSTANT;
    robotJointCount = 3;
    for (int i = 0; i < 3; ++i) {
        jointTypes[i] = 1;
    }
    for (int i = 0; i < 4; ++i) {
        joints[i] = 10.0f;
    }
}

std::unique_ptr<RobotKinematic> RobotKinematic3AxisPlane::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematic3AxisPlane(*this));
}

void RobotKinematic3AxisPlane::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                    int cycleTime) {
    ArmSteps::BeginInit(*this, name_, path_, iniFile, cycleTime, "RK3AxisPlane");
    joints[0] = 0.0f;
    joints[1] = -20.0f;
    joints[2] = 110.0f;
    ArmSteps::PlaneArmDefaults(*this, {&lz0, &lz1, &lz2, &lz3, &lz4}, m_SingularityCenter, m_SingularityEllbow);
    for (int i = 0; i < JointCount; ++i) {
        jointAccelerationIncs[i] = 100.0f;
    }
    m_ElbowUp = true;
    m_Front = true;

    ReadIniFile(iniFile);

    ArmSteps::LogJointsAndConvertLimits(*this, Machine::JointLines::Narrow);
    ArmSteps::LogLz0ToLz4(lz0, lz1, lz2, lz3, lz4);
    Log::addInfo(" ");
    m_ErrorLogged = false;
}

void RobotKinematic3AxisPlane::ReadIniFile(std::string const& iniFile) {
    ArmIni::ReadLz0ToLz4Arm(*this, KIN_TYPE_CONSTANT, iniFile, {&lz0, &lz1, &lz2, &lz3, &lz4}, m_SingularityCenter,
                            m_SingularityEllbow);
}

ArmFrame RobotKinematic3AxisPlane::ForwardKinJ1toJ3(double j1, double j2) {
    ArmFrame const a12 =
        Chain(Chain(Chain(ArmFrame::Translation(0.0, 0.0, lz0), ArmFrame::RotY(j1 * DegToRad).Moved(0.0, 0.0, lz1)),
                    ArmFrame::RotY(j2 * DegToRad).Moved(0.0, 0.0, lz2)),
              ArmFrame::Translation(0.0, 0.0, lz3));
    m_WristCenter = a12.Position();
    return a12;
}

ArmFrame RobotKinematic3AxisPlane::ForwardKinJ4toJ6(double j3) const {
    return Chain(ArmFrame::RotY(j3 * DegToRad), ArmFrame::Translation(0.0, 0.0, lz4));
}

void RobotKinematic3AxisPlane::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ArmSteps::InternalJoints(*this, newJoints, check, q);
    ArmFrame const a12 = ForwardKinJ1toJ3(q[0], q[1]);
    Matrix44 const newPose = ArmSteps::CheckedTcpPose(*this, Chain(a12, ForwardKinJ4toJ6(q[2])), q, check);
    // The arm has three joints; entries 3 to 5 are not its own.
    for (int i = 0; i < 3; ++i) {
        joints[i] = q[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = q[i];
    }
    pose = newPose;

    m_ElbowUp = q[1] >= 0.0f;
    m_Front = m_WristCenter.x >= 0.0f;
    if (!m_Front) {
        m_ElbowUp = !m_ElbowUp;
    }
}

void RobotKinematic3AxisPlane::SetPosition(Matrix44 const& target, float const (&seedJoints)[JointCount]) {
    Vector3 shift; // not needed: the target itself is stored
    ArmFrame const tcp = ArmSteps::PlaneLimitedTcp(*this, target, seedJoints, shift);

    float result[JointCount];
    InverseKin(tcp, result);
    for (int i = 3; i < 6; ++i) {
        result[i] = 0.0f;
    }
    for (int i = 6; i < JointCount; ++i) {
        result[i] = seedJoints[i];
    }
    CheckJoints(result);
    pose = target;
    for (int i = 0; i < 3; ++i) {
        joints[i] = result[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = result[i];
    }
    m_ErrorLogged = false;
}

void RobotKinematic3AxisPlane::LimitOrientation(ArmFrame& flange) const { ArmSteps::LimitToVerticalPlane(flange); }

void RobotKinematic3AxisPlane::InverseKin(ArmFrame const& tcp, float (&out)[JointCount]) {
    ArmFrame const flange = Chain(tcp, ArmFrame::FromMatrix(tool->inverseTransform));
    double j12[2];
    ComputeA1toA3(flange, j12);
    ArmFrame const a12 = ForwardKinJ1toJ3(j12[0], j12[1]);
    ArmFrame const wrist = Chain(a12.RigidInverse(), flange);
    double const j3 = -std::atan2(-wrist.r[0][2], wrist.r[2][2]) * RadToDeg;
    out[0] = static_cast<float>(j12[0]);
    out[1] = static_cast<float>(j12[1]);
    out[2] = static_cast<float>(j3);
}

void RobotKinematic3AxisPlane::ComputeA1toA3(ArmFrame const& flange, double (&j12)[2]) {
    double const cx = flange.t[0] - lz4 * flange.r[0][2];
    double const cy = flange.t[1] - lz4 * flange.r[1][2];
    double const cWrist = flange.t[2] - lz4 * flange.r[2][2];
    if (std::fabs(cy) > m_PlaneTolerance) {
        ArmSteps::OutOfReach(m_ErrorLogged);
    }
    m_WristCenter = {static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cWrist)};
    double const cz = cWrist - (static_cast<double>(lz0) + lz1);
    ArmSteps::CheckCenter(cx, cy, m_SingularityCenter, m_ErrorLogged);
    double const r = std::sqrt(cx * cx + cy * cy);
    double const d = std::sqrt(r * r + cz * cz);
    ArmSteps::ElbowAngles const angles =
        ArmSteps::SolveElbow(cz, d, lz2, lz3, m_SingularityEllbow, m_ElbowUp, m_ErrorLogged);
    double j1 = angles.shoulder;
    double j2 = angles.elbow;
    // Without a base axis the side of the base is where the target lies: the
    // solution for the other side would be its mirror image.
    if (cx < 0.0) {
        j1 = -j1;
        j2 = -j2;
    }
    // The elbow-down shoulder angle comes out in [0, 360]: the same joint
    // position a turn away unless it is moved into (-180, 180].
    j12[0] = WrapDegrees(j1);
    j12[1] = j2;
}

} // namespace Tarvik::Kinematic
