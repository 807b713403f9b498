#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/ArmIniFile.h"
#include "kinematics/ArmSteps.h"

#include <algorithm>
#include <cmath>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

namespace {

constexpr char const* ClassName = "ArticulatedArm6Axis";

} // namespace

RobotKinematicArticulatedArm6Axis::RobotKinematicArticulatedArm6Axis() {
    kinematicType = ClassName;
    ArmSteps::StartAsArticulatedArm(*this, 6);
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm6Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicArticulatedArm6Axis(*this));
}

void RobotKinematicArticulatedArm6Axis::Init(std::string const& name_, std::string const& path_,
                                             std::string const& iniFile, int cycleTime) {
    ArmSteps::BeginInit(*this, name_, path_, iniFile, cycleTime, "ArticulatedArm6Axis");

    pose = DataTypes::Matrix44();
    pose.SetTranslation(400.0f, 50.0f, 300.0f);
    for (int i = 0; i < 6; ++i) {
        maxJointVelocities[i] = 20.0f;
        maxJointAccelerations[i] = 500.0f;
        jointLimits[i] = {-180.0f, 180.0f};
    }
    jointLimits[0] = {-120.0f, 120.0f};
    jointLimits[1] = {-180.0f, 100.0f};

    ReadIniFile(iniFile);

    ArmSteps::LogJointsAndConvertLimits(*this, Machine::JointLines::NarrowWithAcceleration);
    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO,
                     "   Joint length: lz0 %.1lf, lx1 %.1lf, lz1 %.1lf, lx2 %.1lf, lx3 %.1lf, lz3 %.1lf, lx4 %.1lf, "
                     "lx6 %.1lf",
                     lz0, lx1, lz1, lx2, lx3, lz3, lx4, lx6);
    log->addInternal(Logging::LogLevel::INFO, "   Singularities: Center %.1lf, Ellbow %.1lf Wrist %.1lf",
                     m_SingularityCenter, m_SingularityEllbow, m_SingularityWrist);
    log->addInternal(Logging::LogLevel::INFO, " ");

    m_ElbowAngleOffset = std::atan(lz3 / (lx3 + lx4));
    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm6Axis::ReadIniFile(std::string const& iniFile) {
    ArmIni::Reader ini(ClassName);
    if (ini.Open(iniFile, "52 Robot Ini not valid") == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* const kinematic = ini.Section("Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    ArmIni::Read(*kinematic, {{"lz0", &lz0},
                              {"lx1", &lx1},
                              {"lz1", &lz1},
                              {"lx2", &lx2},
                              {"lx3", &lx3},
                              {"lz3", &lz3},
                              {"lx4", &lx4},
                              {"lx6", &lx6}});
    if (char const* wrist = kinematic->Attribute("Wrist")) {
        std::string const kind = StringUtils::ToLower(wrist);
        if (kind == "angular") {
            m_WristAngular = true;
        } else if (kind == "differential") {
            m_WristDifferential = true;
        }
    }

    // This arm reports a missing SoftwareMinMax with 54 and SINGULARITIES with 55.
    if (!ini.ReadJointSections(*this, "54 Robot Ini not complete")) {
        return;
    }
    tinyxml2::XMLElement const* const singularities = ini.Section("SINGULARITIES", "55 Robot Ini not complete");
    if (singularities == nullptr) {
        return;
    }
    ArmIni::Read(*singularities,
                 {{"Wrist", &m_SingularityWrist}, {"Center", &m_SingularityCenter}, {"Ellbow", &m_SingularityEllbow}});
}

ArmFrame RobotKinematicArticulatedArm6Axis::ForwardKinJ1toJ3(double j1, double j2, double j3) {
    // A13 = Rz(J1)·[Ry(J2) | (lx1, 0, lz0 + lz1)]·[Ry(J3) | (0, 0, lx2)]·Tr(-lz3, 0, lx3 + lx4)
    ArmFrame const base = ArmFrame::RotZ(j1 * DegToRad);
    ArmFrame const shoulder =
        ArmFrame::RotY(j2 * DegToRad).Moved(lx1, 0.0, static_cast<double>(lz0) + static_cast<double>(lz1));
    ArmFrame const elbow = ArmFrame::RotY(j3 * DegToRad).Moved(0.0, 0.0, lx2);
    ArmFrame const forearm =
        ArmFrame::Translation(-static_cast<double>(lz3), 0.0, static_cast<double>(lx3) + static_cast<double>(lx4));
    ArmFrame const a13 = Chain(Chain(Chain(base, shoulder), elbow), forearm);
    m_WristCenter = a13.Position();
    return a13;
}

ArmFrame RobotKinematicArticulatedArm6Axis::ForwardKinJ4toJ6(double j4, double j5, double j6) const {
    // A46 = Rz(J4)·Ry(J5)·Rz(J6)·Tr(0, 0, lx6)
    ArmFrame const wrist =
        Chain(Chain(ArmFrame::RotZ(j4 * DegToRad), ArmFrame::RotY(j5 * DegToRad)), ArmFrame::RotZ(j6 * DegToRad));
    return Chain(wrist, ArmFrame::Translation(0.0, 0.0, lx6));
}

void RobotKinematicArticulatedArm6Axis::SetJoints(float const (&userJoints)[JointCount], bool check) {
    float q[JointCount];
    ArmSteps::InternalJoints(*this, userJoints, check, q);
    ArmFrame const a13 = ForwardKinJ1toJ3(q[0], q[1], q[2]);
    ArmFrame const a46 = ForwardKinJ4toJ6(q[3], q[4], q[5]);
    DataTypes::Matrix44 const newPose = ArmSteps::CheckedTcpPose(*this, Chain(a13, a46), q, check);

    std::copy(std::begin(q), std::end(q), std::begin(joints));
    pose = newPose;

    // The elbow is up while the forearm, offset included, turns forward of
    // the upper arm; that turn is J3 less the offset angle. Testing J3 itself
    // would call the folded-over forearm (J3 beyond 180 degrees plus the
    // offset) elbow up and make the inverse pick the other elbow.
    m_ElbowUp = WrapDegrees(q[2] - m_ElbowAngleOffset * RadToDeg) >= 0.0;
    m_WristNegative = q[4] <= 0.0f;
    m_Front = ArmSteps::InFront(q[0], a13);
    if (!m_Front) {
        m_ElbowUp = !m_ElbowUp;
    }
}

void RobotKinematicArticulatedArm6Axis::SetPosition(DataTypes::Matrix44 const& target,
                                                    float const (&userJoints)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());

    DataTypes::Matrix44 withOffset = target;
    withOffset(2, 3) += zOffset;
    DataTypes::Matrix44 robotTarget = withOffset;
    SubtractLinearAxisPositionOffset(userJoints, robotTarget);
    ArmFrame const flange = Chain(ArmFrame::FromMatrix(robotTarget), ArmFrame::FromMatrix(tool->inverseTransform));

    double j13[3];
    ComputeA1toA3(flange, j13);
    ArmFrame const a13 = ForwardKinJ1toJ3(j13[0], j13[1], j13[2]);
    double j46[3];
    ComputeA4toA6(flange, a13, j46);

    float result[JointCount];
    for (int i = 0; i < 3; ++i) {
        result[i] = static_cast<float>(j13[i]);
        result[3 + i] = static_cast<float>(j46[i]);
    }
    for (int i = 6; i < JointCount; ++i) {
        result[i] = userJoints[i];
    }
    CheckJoints(result);

    pose = withOffset;
    std::copy(std::begin(result), std::end(result), std::begin(joints));
    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm6Axis::ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]) {
    double const cx = flange.t[0] - lx6 * flange.r[0][2];
    double const cy = flange.t[1] - lx6 * flange.r[1][2];
    double const cz = flange.t[2] - lx6 * flange.r[2][2] - (static_cast<double>(lz0) + static_cast<double>(lz1));

    ArmSteps::CheckCenter(cx, cy, m_SingularityCenter, m_ErrorLogged);

    double const phi = std::atan2(cy, cx);
    double const horizontal = std::sqrt(cx * cx + cy * cy);
    double const r = m_Front ? horizontal - lx1 : horizontal + lx1;
    double const d = std::sqrt(r * r + cz * cz);
    double const forearm = static_cast<double>(lx3) + static_cast<double>(lx4);
    double const upper = lx2;
    double const f = std::sqrt(static_cast<double>(lz3) * lz3 + forearm * forearm);
    if (d > upper + forearm - m_SingularityEllbow) {
        // In the band below the stretched arm: refused, unless the arm is in
        // the band already (its present joints) and the pose lies nearer to
        // the shoulder than it does (by more than a pose's rounding), so that
        // a move out of the band is not refused.
        double const present = std::sqrt(std::max(
            0.0, upper * upper + f * f +
                     2.0 * upper * f *
                         std::cos((static_cast<double>(joints[2]) - m_ElbowAngleOffset * RadToDeg) * DegToRad)));
        if (d > upper + f || d > present - 1e-4) {
            ArmSteps::OutOfReach(m_ErrorLogged);
        }
    }

    double const alpha = std::asin(cz / d) * RadToDeg;
    double const beta = std::acos((d * d - f * f + upper * upper) / (2.0 * d * upper)) * RadToDeg;
    double const gamma = std::acos((f * f - d * d + upper * upper) / (2.0 * f * upper)) * RadToDeg;
    double const delta = m_ElbowAngleOffset * RadToDeg;

    double j1 = phi * RadToDeg;
    double j2;
    if (r > 0.0) {
        j2 = m_ElbowUp ? 90.0 - (beta + alpha) : 90.0 + (beta - alpha);
    } else {
        // The wrist centre lies between the J1 axis and the shoulder: the
        // line from the shoulder to it points backwards.
        j2 = m_ElbowUp ? -90.0 + (alpha - beta) : -90.0 + (alpha + beta);
    }
    double j3 = m_ElbowUp ? 180.0 - (gamma - delta) : -180.0 + (gamma + delta);

    if (!m_Front) {
        // The mirror image of the front solution through the J1 axis. The
        // forearm's offset angle mirrors with it, so J3 is mirrored about
        // the offset angle, not about 0.
        j1 = ArmSteps::TurnedHalfWay(j1);
        j2 = -j2;
        j3 = 2.0 * delta - j3;
    }

    // J2 is a full-circle angle about its axis. J3 keeps the turn of the
    // current joint, so that a forearm folded over the upper arm (J3 beyond
    // 180 degrees) stays there.
    j13[0] = j1;
    j13[1] = WithinHalfTurn(j2);
    j13[2] = NearestTurn(j3, joints[2]);
}

void RobotKinematicArticulatedArm6Axis::ComputeA4toA6(ArmFrame const& flange, ArmFrame const& a13, double (&j46)[3]) {
    ArmFrame const w = Chain(a13.RigidInverse(), flange);

    double const s = std::sqrt(w.r[0][2] * w.r[0][2] + w.r[1][2] * w.r[1][2]);
    if (std::tan(m_SingularityWrist * DegToRad) > s) {
        ArmSteps::LogOnce(m_ErrorLogged, "InvKin: Wrist singularity: %.3f", s);
        throw WristSingularityException();
    }

    double const a4 = std::atan2(w.r[1][2], -w.r[0][2]);
    ArmFrame const w1 = Chain(ArmFrame::RotZ(a4), w);
    double const a5 = std::atan2(-w1.r[0][2], w1.r[2][2]);
    ArmFrame const w2 = Chain(ArmFrame::RotY(a5), w1);
    double const a6 = std::atan2(w2.r[1][0], w2.r[0][0]);

    bool const flip = m_WristNegative ? a5 < 0.0 : a5 > 0.0;
    double j4;
    double j5;
    double j6;
    if (!flip) {
        j4 = -a4;
        j5 = -a5;
        j6 = a6;
    } else {
        j4 = a4 < 0.0 ? -a4 - Pi : -a4 + Pi;
        j5 = a5;
        j6 = a6 > 0.0 ? a6 - Pi : a6 + Pi;
    }
    j46[0] = j4 * RadToDeg;
    j46[1] = j5 * RadToDeg;
    j46[2] = j6 * RadToDeg;
}

} // namespace Tarvik::Kinematic
