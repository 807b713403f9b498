#include "kinematics/RobotKinematicArticulatedArm4Axis.h"

#include "foundation/Log.h"
#include "kinematics/ArmIniFile.h"
#include "kinematics/ArmSteps.h"

#include <cmath>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;

std::string const RobotKinematicArticulatedArm4Axis::KIN_TYPE_CONSTANT = "ArticulatedArm4Axis";

RobotKinematicArticulatedArm4Axis::RobotKinematicArticulatedArm4Axis() {
    kinematicType = KIN_TYPE_CONSTANT;
    robotJointCount = 4;
    for (int i = 0; i < 4; ++i) {
        jointTypes[i] = 1;
        joints[i] = 10.0f;
    }
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm4Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicArticulatedArm4Axis(*this));
}

void RobotKinematicArticulatedArm4Axis::Init(std::string const& name_, std::string const& path_,
                                             std::string const& iniFile, int cycleTime) {
    ArmSteps::BeginInit(*this, name_, path_, iniFile, cycleTime, "ArticulatedArm4Axis");
    float const startJoints[4] = {0.0f, -20.0f, 110.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        joints[i] = startJoints[i];
    }
    ArmSteps::PlaneArmDefaults(*this, {&lz0, &lz1, &lz2, &lz3, &lz4}, m_SingularityCenter, m_SingularityEllbow);
    jointLimits[3] = {-150.0f, 150.0f};
    for (int i = 6; i < JointCount; ++i) {
        jointLimits[i] = {-150.0f, 150.0f};
    }
    m_ElbowUp = true;
    m_Front = true;

    ReadIniFile(iniFile);

    ArmSteps::LogJointsAndConvertLimits(*this, Machine::JointLines::Narrow);
    ArmSteps::LogLz0ToLz4(lz0, lz1, lz2, lz3, lz4);
    Log::instance()->addInternal(Logging::LogLevel::INFO, "   Singularities: Center %.1lf, Ellbow %.1lf",
                                 m_SingularityCenter, m_SingularityEllbow);
    Log::addInfo(" ");
    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm4Axis::ReadIniFile(std::string const& iniFile) {
    ArmIni::ReadLz0ToLz4Arm(*this, KIN_TYPE_CONSTANT, iniFile, {&lz0, &lz1, &lz2, &lz3, &lz4}, m_SingularityCenter,
                            m_SingularityEllbow);
}

ArmFrame RobotKinematicArticulatedArm4Axis::ForwardKinJ1toJ3(double j1, double j2, double j3) {
    ArmFrame const a13 = Chain(Chain(Chain(ArmFrame::RotZ(j1 * DegToRad).Moved(0.0, 0.0, lz0),
                                           ArmFrame::RotY(j2 * DegToRad).Moved(0.0, 0.0, lz1)),
                                     ArmFrame::RotY(j3 * DegToRad).Moved(0.0, 0.0, lz2)),
                               ArmFrame::Translation(0.0, 0.0, lz3));
    m_WristCenter = a13.Position();
    return a13;
}

ArmFrame RobotKinematicArticulatedArm4Axis::ForwardKinJ4toJ6(double j4) const {
    return Chain(ArmFrame::RotY(j4 * DegToRad), ArmFrame::Translation(0.0, 0.0, lz4));
}

void RobotKinematicArticulatedArm4Axis::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ArmSteps::InternalJoints(*this, newJoints, check, q);
    ArmFrame const a13 = ForwardKinJ1toJ3(q[0], q[1], q[2]);
    Matrix44 const newPose = ArmSteps::CheckedTcpPose(*this, Chain(a13, ForwardKinJ4toJ6(q[3])), q, check);
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = q[i];
    }
    pose = newPose;

    m_ElbowUp = q[2] >= 0.0f;
    Vector3 wrist = m_WristCenter;
    wrist.RotateZDeg(-q[0]);
    m_Front = wrist.x >= 0.0f;
    if (!m_Front) {
        m_ElbowUp = !m_ElbowUp;
    }
}

void RobotKinematicArticulatedArm4Axis::SetPosition(Matrix44 const& target, float const (&seedJoints)[JointCount]) {
    Vector3 shift;
    ArmFrame const tcp = ArmSteps::PlaneLimitedTcp(*this, target, seedJoints, shift);

    float result[JointCount];
    InverseKin(tcp, result);
    result[4] = 0.0f;
    result[5] = 0.0f;
    for (int i = 6; i < JointCount; ++i) {
        result[i] = seedJoints[i];
    }
    // The limited pose back in the frame of the target.
    Matrix44 reached = tcp.ToMatrix();
    reached.SetTranslation(reached.GetTranslation() + shift);

    CheckJoints(result);
    pose = reached;
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = result[i];
    }
    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm4Axis::LimitOrientation(ArmFrame& flange) { ArmSteps::LimitToVerticalPlane(flange); }

void RobotKinematicArticulatedArm4Axis::InverseKin(ArmFrame const& tcp, float (&out)[JointCount]) {
    ArmFrame const flange = Chain(tcp, ArmFrame::FromMatrix(tool->inverseTransform));
    double j13[3];
    ComputeA1toA3(flange, j13);
    ArmFrame const a13 = ForwardKinJ1toJ3(j13[0], j13[1], j13[2]);
    ArmFrame const wrist = Chain(a13.RigidInverse(), flange);
    double const j4 = -std::atan2(-wrist.r[0][2], wrist.r[2][2]) * RadToDeg;
    out[0] = static_cast<float>(j13[0]);
    out[1] = static_cast<float>(j13[1]);
    out[2] = static_cast<float>(j13[2]);
    out[3] = static_cast<float>(j4);
}

void RobotKinematicArticulatedArm4Axis::ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]) {
    double const cx = flange.t[0] - lz4 * flange.r[0][2];
    double const cy = flange.t[1] - lz4 * flange.r[1][2];
    double const cz = flange.t[2] - lz4 * flange.r[2][2] - (static_cast<double>(lz0) + lz1);
    ArmSteps::CheckCenter(cx, cy, m_SingularityCenter, m_ErrorLogged);
    double const phi = std::atan2(cy, cx);
    double const r = std::sqrt(cx * cx + cy * cy);
    double const d = std::sqrt(r * r + cz * cz);
    ArmSteps::ElbowAngles const angles =
        ArmSteps::SolveElbow(cz, d, lz2, lz3, m_SingularityEllbow, m_ElbowUp, m_ErrorLogged);

    double j1 = phi * RadToDeg;
    double j2 = angles.shoulder;
    double j3 = angles.elbow;
    if (!m_Front) {
        j2 = -j2;
        j3 = -j3;
        j1 = ArmSteps::TurnedHalfWay(j1);
    }
    // The elbow-down shoulder angle comes out in [0, 360]: the same joint
    // position a turn away unless it is moved into (-180, 180].
    j13[0] = j1;
    j13[1] = WrapDegrees(j2);
    j13[2] = j3;
}

} // namespace Tarvik::Kinematic
