#include "kinematics/RobotKinematicArticulatedArm5Axis.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/ArmIniFile.h"
#include "kinematics/ArmSteps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

namespace {

constexpr char const* ClassName = "ArticulatedArm5Axis";
constexpr double MinVectorLength = 1e-4;

// Scales v to unit length when it is longer than MinVectorLength.
void NormalizeIfLong(double (&v)[3]) {
    double const length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > MinVectorLength) {
        for (double& c : v) {
            c /= length;
        }
    }
}

void Cross(double const (&a)[3], double const (&b)[3], double (&out)[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

RobotKinematicArticulatedArm5Axis::RobotKinematicArticulatedArm5Axis() {
    kinematicType = ClassName;
    ArmSteps::StartAsArticulatedArm(*this, 5);
    variantFlag = false; // the TCP's x axis points forwards ("TCPXDirToFront")
}

std::unique_ptr<RobotKinematic> RobotKinematicArticulatedArm5Axis::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicArticulatedArm5Axis(*this));
}

void RobotKinematicArticulatedArm5Axis::Init(std::string const& name_, std::string const& path_,
                                             std::string const& iniFile, int cycleTime) {
    ArmSteps::BeginInit(*this, name_, path_, iniFile, cycleTime, "ArticulatedArm5Axis");
    ArmSteps::FiveAxisDefaults(*this);

    ReadIniFile(iniFile);

    ArmSteps::LogJointsAndConvertLimits(*this, Machine::JointLines::Narrow);
    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO,
                     "   Joint length: lz0 %.1lf, lz1 %.1lf, lz2 %.1lf, lz3 %.1lf, lz4 %.1lf, lz5 %.1lf, ly0 %.1lf",
                     lz0, lz1, lz2, lz3, lz4, lz5, ly0);
    log->addInternal(Logging::LogLevel::INFO, "   Singularities: Center %.1lf, Ellbow %.1lf", m_SingularityCenter,
                     m_SingularityEllbow);
    if (variantFlag) {
        Log::addInfo("TCP X-Direction points forwards (not compatible with old programs) - Change in robot ini file, "
                     "line \"Kinematic\", tag \"TCPXDirToFront\"");
    } else {
        Log::addInfo("TCP X-Direction points backwards (legacy setting) - Change in robot ini file, line "
                     "\"Kinematic\", tag \"TCPXDirToFront\"");
    }
    log->addInternal(Logging::LogLevel::INFO, " ");

    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm5Axis::ReadIniFile(std::string const& iniFile) {
    ArmIni::Reader ini(ClassName);
    if (ini.Open(iniFile, "52 Robot Ini not correct") == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* const kinematic = ini.Section("Kinematic", "54 Robot Ini not complete");
    if (kinematic == nullptr) {
        return;
    }
    ArmIni::Read(
        *kinematic,
        {{"lz0", &lz0}, {"lz1", &lz1}, {"lz2", &lz2}, {"lz3", &lz3}, {"lz4", &lz4}, {"lz5", &lz5}, {"ly0", &ly0}});
    ArmIni::Read(*kinematic, "TCPXDirToFront", variantFlag);
    m_WristRedundancyMode = 0;
    if (char const* handling = kinematic->Attribute("WristRedundancyHandling")) {
        if (StringUtils::ToLower(handling) == "type2") {
            m_WristRedundancyMode = 1;
        }
    }
    std::string const handlingName = m_WristRedundancyMode == 1 ? "type2" : "standard";
    Log::addInfo(std::string(ClassName) + ": Wrist redundancy handling: " + handlingName);

    if (!ini.ReadJointSections(*this, "55 Robot Ini not complete")) {
        return;
    }
    tinyxml2::XMLElement const* const singularities =
        ini.Section("SINGULARITIES", "59 Robot Ini not complete", "\"SINGULARITIES\"");
    if (singularities == nullptr) {
        return;
    }
    ArmIni::Read(*singularities, {{"Center", &m_SingularityCenter}, {"Ellbow", &m_SingularityEllbow}});
}

ArmFrame RobotKinematicArticulatedArm5Axis::ForwardKinJ1toJ3(double j1, double j2, double j3) {
    // A13 = [Rz(J1) | (0, 0, lz0)]·[Ry(J2) | (0, 0, lz1)]·[Ry(J3) | (0, 0, lz2)]·Tr(0, 0, lz3)
    ArmFrame const base = ArmFrame::RotZ(j1 * DegToRad).Moved(0.0, 0.0, lz0);
    ArmFrame const shoulder = ArmFrame::RotY(j2 * DegToRad).Moved(0.0, 0.0, lz1);
    ArmFrame const elbow = ArmFrame::RotY(j3 * DegToRad).Moved(0.0, 0.0, lz2);
    ArmFrame const a13 = Chain(Chain(Chain(base, shoulder), elbow), ArmFrame::Translation(0.0, 0.0, lz3));
    m_WristCenter = a13.Position();
    return a13;
}

ArmFrame RobotKinematicArticulatedArm5Axis::ForwardKinJ4toJ6(double j4, double j5) const {
    // A45 = [Ry(J4) | (0, -ly0, 0)]·Rz(J5')·Tr(0, 0, lz4 + lz5); J5' = J5 - 180 with the forward TCP x axis.
    double const roll = variantFlag ? j5 - 180.0 : j5;
    ArmFrame const pitch = ArmFrame::RotY(j4 * DegToRad).Moved(0.0, -static_cast<double>(ly0), 0.0);
    return Chain(Chain(pitch, ArmFrame::RotZ(roll * DegToRad)),
                 ArmFrame::Translation(0.0, 0.0, static_cast<double>(lz4) + static_cast<double>(lz5)));
}

void RobotKinematicArticulatedArm5Axis::SetJoints(float const (&userJoints)[JointCount], bool check) {
    // A joint-space update ends an upright type2 motion, also when a check fails.
    m_Type2Motion = 2;

    float q[JointCount];
    ArmSteps::InternalJoints(*this, userJoints, check, q);
    ArmFrame const a13 = ForwardKinJ1toJ3(q[0], q[1], q[2]);
    ArmFrame const a45 = ForwardKinJ4toJ6(q[3], q[4]);
    DataTypes::Matrix44 const newPose = ArmSteps::CheckedTcpPose(*this, Chain(a13, a45), q, check);

    std::copy(std::begin(q), std::end(q), std::begin(joints));
    pose = newPose;

    // J3 taken as a turn in (-180, 180]: a forearm folded over the upper arm
    // (J3 beyond 180 degrees) has its elbow down.
    m_ElbowUp = WrapDegrees(q[2]) >= 0.0;
    m_Front = ArmSteps::InFront(q[0], a13);
    if (!m_Front) {
        m_ElbowUp = !m_ElbowUp;
    }
}

void RobotKinematicArticulatedArm5Axis::SetPosition(DataTypes::Matrix44 const& target,
                                                    float const (&userJoints)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());

    DataTypes::Matrix44 robotTarget = target;
    SubtractLinearAxisPositionOffset(userJoints, robotTarget);

    float result[JointCount];
    InverseKin(robotTarget, result);
    result[5] = 0.0f;
    for (int i = 6; i < JointCount; ++i) {
        result[i] = userJoints[i];
    }
    CheckJoints(result);

    // The target itself, not the limited orientation: the next forward
    // computation stores the pose actually reached.
    pose = target;
    std::copy(std::begin(result), std::end(result), std::begin(joints));
    m_ErrorLogged = false;
}

void RobotKinematicArticulatedArm5Axis::InverseKin(DataTypes::Matrix44 const& target,
                                                   float (&internalJoints)[JointCount]) {
    ArmFrame const flange = ArmFrame::FromMatrix(m_WristRedundancyMode == 1 ? LimitOrientationType2(target)
                                                                            : LimitOrientationStandard(target));
    double j13[3];
    ComputeA1toA3(flange, j13);
    ArmFrame const a13 = ForwardKinJ1toJ3(j13[0], j13[1], j13[2]);
    ArmFrame const w = Chain(a13.RigidInverse(), flange);

    double const a4 = std::atan2(-w.r[0][2], w.r[2][2]);
    ArmFrame const w1 = Chain(ArmFrame::RotY(a4), w);
    double j5 = std::atan2(w1.r[1][0], w1.r[0][0]) * RadToDeg;
    if (variantFlag) {
        j5 = j5 >= 0.0 ? j5 - 180.0 : j5 + 180.0;
    }

    for (int i = 0; i < 3; ++i) {
        internalJoints[i] = static_cast<float>(j13[i]);
    }
    internalJoints[3] = static_cast<float>(-a4 * RadToDeg);
    internalJoints[4] = static_cast<float>(j5);
}

void RobotKinematicArticulatedArm5Axis::ComputeA1toA3(ArmFrame const& flange, double (&j13)[3]) {
    double const toFlange = static_cast<double>(lz4) + static_cast<double>(lz5);
    double const cx = flange.t[0] - toFlange * flange.r[0][2];
    double const cy = flange.t[1] - toFlange * flange.r[1][2];
    double const cz = flange.t[2] - toFlange * flange.r[2][2] - (static_cast<double>(lz0) + static_cast<double>(lz1));

    ArmSteps::CheckCenter(cx, cy, m_SingularityCenter, m_ErrorLogged);

    double const phi = std::atan2(cy, cx);
    double const r = std::sqrt(cx * cx + cy * cy);
    double const d = std::sqrt(r * r + cz * cz);
    double const upper = lz2;
    double const forearm = lz3;
    if (d > upper + forearm - m_SingularityEllbow) {
        ArmSteps::OutOfReach(m_ErrorLogged);
    }

    double const alpha = std::asin(cz / d) * RadToDeg;
    double const beta = std::acos((upper * upper + d * d - forearm * forearm) / (2.0 * d * upper)) * RadToDeg;
    double const gamma = std::acos((forearm * forearm - d * d + upper * upper) / (2.0 * forearm * upper)) * RadToDeg;

    double j1 = phi * RadToDeg;
    double j2 = m_ElbowUp ? 90.0 - (alpha + beta) : 90.0 + (beta - alpha);
    double j3 = m_ElbowUp ? 180.0 - gamma : -180.0 + gamma;
    if (!m_Front) {
        j1 = ArmSteps::TurnedHalfWay(j1);
        j2 = -j2;
        j3 = -j3;
    }

    // J2 is a full-circle angle about its axis. J3 keeps the turn of the
    // current joint, so that a forearm folded over the upper arm (J3 beyond
    // 180 degrees) stays there.
    j13[0] = j1;
    j13[1] = WithinHalfTurn(j2);
    j13[2] = NearestTurn(j3, joints[2]);
}

DataTypes::Matrix44
RobotKinematicArticulatedArm5Axis::LimitOrientationStandard(DataTypes::Matrix44 const& target) const {
    ArmFrame const t = ArmFrame::FromMatrix(target);
    // The heading of the target seen from the J1 axis (0 on the axis).
    double const theta = std::atan2(t.t[1], t.t[0]);
    double const c = std::cos(theta);
    double const s = std::sin(theta);

    // The tool axis in the vertical plane of that heading, without its part
    // across the plane.
    double v[3] = {c * t.r[0][2] + s * t.r[1][2], 0.0, t.r[2][2]};
    NormalizeIfLong(v);
    double const n[3] = {c * v[0], s * v[0], v[2]};
    double const o[3] = {t.r[0][1], t.r[1][1], t.r[2][1]};
    double x[3];
    Cross(o, n, x);
    double y[3];
    Cross(n, x, y);

    ArmFrame limited = t;
    for (int i = 0; i < 3; ++i) {
        limited.r[i][0] = x[i];
        limited.r[i][1] = y[i];
        limited.r[i][2] = n[i];
    }
    return Chain(limited, ArmFrame::FromMatrix(tool->inverseTransform)).ToMatrix();
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::LimitOrientationType2(DataTypes::Matrix44 const& target) {
    ArmFrame const toolInverse = ArmFrame::FromMatrix(tool->inverseTransform);
    ArmFrame const flange = Chain(ArmFrame::FromMatrix(target), toolInverse);
    if (flange.r[0][2] * flange.r[0][2] + flange.r[1][2] * flange.r[1][2] < 0.0001) {
        m_Type2Motion = 1;
        return flange.ToMatrix();
    }
    if (m_Type2Motion == 1) {
        throw std::runtime_error("ToolComp type2: cannot change from upright motion to free motion. Please use joint "
                                 "motion inbetween!");
    }
    if (m_Type2Motion == 0) {
        m_Type2Motion = 2;
    }

    // Walk the heading until the flange axis points at or away from the J1
    // axis: past a minimum the walk turns back with half the step.
    double angle = 0.0;
    double step = 10.0 * DegToRad;
    double previousError = 999999.9;
    double bestError = 9999999.9;
    double bestErrorDegrees = 99999.9;
    double bestAngle = 0.0;
    for (int evaluation = 0; evaluation < 101 && bestErrorDegrees > 0.005; ++evaluation) {
        double const error = GetErrorForAngle(angle, target);
        if (error >= previousError) {
            step = -step / 2.0;
        } else if (error < bestError) {
            bestError = error;
            bestAngle = angle;
            bestErrorDegrees = error * RadToDeg;
        }
        previousError = error;
        angle += step;
    }
    return Chain(ArmFrame::FromMatrix(RotateFlangeZ(bestAngle, target)), toolInverse).ToMatrix();
}

DataTypes::Matrix44 RobotKinematicArticulatedArm5Axis::RotateFlangeZ(double angle,
                                                                     DataTypes::Matrix44 const& target) const {
    DataTypes::Matrix44 normalized = target;
    normalized.Normalize();
    ArmFrame const t = ArmFrame::FromMatrix(normalized);
    return Chain(ArmFrame::RotZ(angle), t).Moved(t.t[0], t.t[1], t.t[2]).ToMatrix();
}

double RobotKinematicArticulatedArm5Axis::GetErrorForAngle(double angle, DataTypes::Matrix44 const& target) const {
    ArmFrame const flange =
        Chain(ArmFrame::FromMatrix(RotateFlangeZ(angle, target)), ArmFrame::FromMatrix(tool->inverseTransform));
    double u[3] = {flange.r[0][2], flange.r[1][2], 0.0};
    double p[3] = {flange.t[0], flange.t[1], 0.0};
    NormalizeIfLong(u);
    NormalizeIfLong(p);
    double const cosine = std::clamp(u[0] * p[0] + u[1] * p[1], -1.0, 1.0);
    double const between = std::acos(cosine);
    return between > Pi / 2.0 ? std::fabs(between - Pi) : between;
}

} // namespace Tarvik::Kinematic
