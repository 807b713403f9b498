#include "kinematics/RobotKinematicGenericSixAxis.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

namespace {

constexpr double DegToRadD = 0.017453292519943295;
constexpr float RadToDegF = 57.29578f;
constexpr double Pi = 3.14159265358979323846;

float ToRadians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * DegToRadD); }

// Restarts after a failed first attempt: how many seeds, and the updates
// each may use. Their total stays within half the configured iteration
// limit, so a target that cannot be reached costs at most 1.5 times that
// limit.
constexpr int RestartUpdates = 30;
// The largest joint step of a restart, degrees.
constexpr float RestartStep = 60.0f;

// A small deterministic generator for the restart seeds, so that the same
// call always gives the same answer.
class SeedSource {
public:
    explicit SeedSource(std::uint32_t seed) : m_State(seed != 0 ? seed : 0x9E3779B9u) {}
    // Uniform in [0, 1).
    double Next() {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 17;
        m_State ^= m_State << 5;
        return static_cast<double>(m_State) / 4294967296.0;
    }

private:
    std::uint32_t m_State;
};

constexpr char const* Prefix = "RobotKinematicGenericSixAxis: ";

void Fail(std::string const& message, std::string const& reason) {
    Log::addFatal(Prefix + message);
    StateSingleton::SetOpModeSeriousFail(reason);
}

void ReadFloat(tinyxml2::XMLElement const& element, char const* name, float& value) {
    float parsed = value;
    if (element.QueryFloatAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

void ReadXYZ(tinyxml2::XMLElement const& element, float (&value)[3]) {
    ReadFloat(element, "x", value[0]);
    ReadFloat(element, "y", value[1]);
    ReadFloat(element, "z", value[2]);
}

// The rotation and translation of a pose in double precision.
struct Frame {
    double r[3][3];
    double t[3];

    explicit Frame(DataTypes::Matrix44 const& m) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                r[i][j] = m(i, j);
            }
            t[i] = m(i, 3);
        }
    }
};

} // namespace

RobotKinematicGenericSixAxis::RobotKinematicGenericSixAxis() {
    name = "RobotKinematicGenericSixAxis";
    kinematicType = "RobotKinematicGenericSixAxis";
    robotJointCount = 6;
    for (int i = 0; i < JointCount; ++i) {
        brandTrafoJointOffsets[i] = 0.0f;
        brandTrafoJointDirections[i] = 1.0f;
        maxJointVelocities[i] = 90.0f;
        jointTypes[i] = 1;
    }
    zOffset = 0.0f;
    jointLimits[6] = {-500.0f, 500.0f};
    jointLimits[7] = {-180.0f, 180.0f};
    jointLimits[8] = {-180.0f, 180.0f};
}

void RobotKinematicGenericSixAxis::CheckSingularities(DataTypes::Matrix44 const&, float const (&)[JointCount]) const {}

int RobotKinematicGenericSixAxis::RestartSeeds(DataTypes::Matrix44 const&, float (&)[MaxRestartSeeds][6]) const {
    return -1;
}

void RobotKinematicGenericSixAxis::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                        int cycleTime) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO, " ");
    log->addInternal(Logging::LogLevel::INFO, "RobotKinematicGenericSixAxis %s / %s - Kinematic Data: ", name, path);

    pose = DataTypes::Matrix44();
    pose.SetTranslation(400.0f, 50.0f, 300.0f);
    for (int i = 0; i < JointCount; ++i) {
        maxJointVelocities[i] = 90.0f;
        maxJointAccelerations[i] = 100.0f;
    }
    jointLimits[6] = {-500.0f, 500.0f};
    jointLimits[7] = {-180.0f, 180.0f};
    jointLimits[8] = {-180.0f, 180.0f};

    ReadIniFile(iniFile);

    for (int i = 0; i < 6; ++i) {
        log->addInternal(Logging::LogLevel::INFO,
                         "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf MaxAcc %.1lf JointOffset %.1lf JointDirection "
                         "%.1lf",
                         i, jointLimits[i].first, jointLimits[i].second, maxJointVelocities[i],
                         maxJointAccelerations[i], brandTrafoJointOffsets[i], brandTrafoJointDirections[i]);
    }
    for (int j = 0; j < externalAxisCount && j < ExternalAxisSlots; ++j) {
        log->addInternal(Logging::LogLevel::INFO,
                         "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", j,
                         jointLimits[6 + j].first, jointLimits[6 + j].second, maxJointVelocities[6 + j],
                         brandTrafoJointOffsets[6 + j], brandTrafoJointDirections[6 + j]);
    }
    SetMinMaxValues(jointLimits);
}

void RobotKinematicGenericSixAxis::ReadIniFile(std::string const& iniFile) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(iniFile, error)) {
        Fail("could not find robot ini file: " + iniFile, "51 Robot Ini not found");
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(iniFile.c_str()) != tinyxml2::XML_SUCCESS) {
        Fail("could not read robot ini file correctly: " + iniFile, "52 Robot Ini not valid");
        return;
    }
    tinyxml2::XMLElement const* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        Fail("line 'Robot' not found in robot ini file!", "53 Robot Ini not complete");
        return;
    }
    tinyxml2::XMLElement const* const kinematic = robot->FirstChildElement("Kinematic");
    if (kinematic == nullptr) {
        Fail("line 'Kinematic' not found in robot ini file!", "54 Robot Ini not complete");
        return;
    }
    tinyxml2::XMLElement const* const zero = kinematic->FirstChildElement("ZeroPos");
    if (zero == nullptr) {
        Fail("zeroPos missing", "55 Robot Ini not complete");
        return;
    }
    ReadXYZ(*zero, zeroPos);
    reachRadius = std::sqrt(zeroPos[0] * zeroPos[0] + zeroPos[1] * zeroPos[1] + zeroPos[2] * zeroPos[2]);

    tinyxml2::XMLElement const* const points = kinematic->FirstChildElement("Q");
    for (int i = 0; i < 6; ++i) {
        std::string const element = "Q" + std::to_string(i + 1);
        tinyxml2::XMLElement const* const point =
            points != nullptr ? points->FirstChildElement(element.c_str()) : nullptr;
        if (point == nullptr) {
            Fail(element + " missing", "56 Robot Ini not complete");
            return;
        }
        ReadXYZ(*point, axisPoints[i]);
    }
    tinyxml2::XMLElement const* const axes = kinematic->FirstChildElement("Axes");
    if (axes == nullptr) {
        Fail("Axes missing", "57 Robot Ini not complete");
        return;
    }
    for (int i = 0; i < 6; ++i) {
        std::string const element = "A" + std::to_string(i + 1);
        tinyxml2::XMLElement const* const axis = axes->FirstChildElement(element.c_str());
        if (axis == nullptr) {
            Fail(element + " missing", "58 Robot Ini not complete");
            return;
        }
        ReadXYZ(*axis, axisDirections[i]);
    }

    for (auto& row : poseCache) {
        std::fill(std::begin(row), std::end(row), 0.0f);
    }
    for (int i = 0; i < 4; ++i) {
        poseCache[i][i] = 1.0f;
    }

    if (tinyxml2::XMLElement const* const optimization = kinematic->FirstChildElement("Optimization")) {
        float configuredStep = stepsize;
        ReadFloat(*optimization, "Stepsize", configuredStep);
        // The update is this gain times the full Gauss-Newton step: outside
        // (0, 2) the iteration cannot converge.
        if (configuredStep > 0.0f && configuredStep < 2.0f) {
            stepsize = configuredStep;
        } else {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "RobotKinematicGenericSixAxis: Stepsize %.3f outside (0, 2), using %.1f",
                                         configuredStep, DefaultStepsize);
            stepsize = DefaultStepsize;
        }
        int iterations = maxIterations;
        if (optimization->QueryIntAttribute("MaxIterations", &iterations) == tinyxml2::XML_SUCCESS) {
            // The iteration runs inside the control cycle: a limit beyond
            // this would hold the cycle for tens of milliseconds.
            if (iterations >= 0 && iterations <= MaxIterationsLimit) {
                maxIterations = iterations;
            } else {
                Log::instance()->addInternal(Logging::LogLevel::WARN,
                                             "RobotKinematicGenericSixAxis: MaxIterations %d outside 0..%d, using %d",
                                             iterations, MaxIterationsLimit, DefaultMaxIterations);
                maxIterations = DefaultMaxIterations;
            }
        }
        ReadFloat(*optimization, "EpsOrientation", epsOrientation);
        ReadFloat(*optimization, "EpsPosition", epsPosition);
        ReadFloat(*optimization, "EpsReach", epsReach);
    } else {
        Log::addWarn("Optimization Parameters not found. Using default values.");
    }

    tinyxml2::XMLElement const* const minMax = robot->FirstChildElement("SoftwareMinMax");
    if (minMax == nullptr) {
        Fail("line 'SoftwareMinMax' not found in robot ini file!", "59 Robot Ini not complete");
        return;
    }
    for (int i = 0; i < 6; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        ReadFloat(*minMax, (axis + "Min").c_str(), jointLimits[i].first);
        ReadFloat(*minMax, (axis + "Max").c_str(), jointLimits[i].second);
    }
    if (tinyxml2::XMLElement const* const unref = robot->FirstChildElement("UnrefMinMaxIgnore")) {
        for (int i = 0; i < 6; ++i) {
            bool flag = unrefMinMaxIgnore[i];
            if (unref->QueryBoolAttribute(("A" + std::to_string(i + 1)).c_str(), &flag) == tinyxml2::XML_SUCCESS) {
                unrefMinMaxIgnore[i] = flag;
            }
        }
    } else {
        Log::addWarn("RobotKinematicGenericSixAxis: line 'UnrefMinMaxIgnore' not found in robot ini file!");
    }
    ReadIniFileVelocities(robot);
    ReadIniFileJointTrafo(robot);
}

void RobotKinematicGenericSixAxis::TcpPose(float const (&q)[6], DataTypes::Matrix44& out) {
    SymbolicFK(ToRadians(q[0]), ToRadians(q[1]), ToRadians(q[2]), ToRadians(q[3]), ToRadians(q[4]),
               ToRadians(q[5]));
    float const(&f)[4][4] = poseCache;
    DataTypes::Matrix44 const flange(DataTypes::Vector3{f[0][0], f[1][0], f[2][0]},
                                     DataTypes::Vector3{f[0][1], f[1][1], f[2][1]},
                                     DataTypes::Vector3{f[0][2], f[1][2], f[2][2]},
                                     DataTypes::Vector3{f[0][3], f[1][3], f[2][3]});
    // The tool offset on the flange side: flange · tool.
    if (tool->transform == DataTypes::Matrix44()) {
        out = flange;
    } else {
        out = tool->transform * flange;
    }
}

void RobotKinematicGenericSixAxis::ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44& out) {
    float const six[6]{q[0], q[1], q[2], q[3], q[4], q[5]};
    TcpPose(six, out);
}

void RobotKinematicGenericSixAxis::ComputeBodyJacobian(float const (&q)[JointCount]) {
    SymbolicJac(ToRadians(q[0]), ToRadians(q[1]), ToRadians(q[2]), ToRadians(q[3]), ToRadians(q[4]),
                ToRadians(q[5]));
}

void RobotKinematicGenericSixAxis::SetJoints(float const (&userJoints)[JointCount], bool check) {
    float q[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        q[i] = ToInternal(i, userJoints[i]);
    }
    if (check) {
        CheckJoints(q);
    }
    DataTypes::Matrix44 tcp;
    ForwardKin(q, tcp);
    AddLinearAxisPositionOffset(q, tcp);
    // The pose in the user's frame: the height offset that SetPosition adds
    // to a target comes off again.
    tcp(2, 3) -= zOffset;
    if (check) {
        CheckVirtualBox(tcp.GetTranslation(), pose.GetTranslation());
    }
    for (int i = 0; i < robotJointCount && i < 6; ++i) {
        joints[i] = q[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = q[i];
    }
    pose = tcp;
}

void RobotKinematicGenericSixAxis::SetPosition(DataTypes::Matrix44 const& target,
                                               float const (&userJoints)[JointCount]) {
    DataTypes::Vector3 const t = target.GetTranslation();
    float const distance = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    if (epsReach >= std::fabs(reachRadius - distance)) {
        throw OutOfReachException();
    }
    CheckVirtualBox(t, pose.GetTranslation());

    DataTypes::Matrix44 withOffset = target;
    withOffset(2, 3) += zOffset;
    DataTypes::Matrix44 robotTarget = withOffset;
    SubtractLinearAxisPositionOffset(userJoints, robotTarget);

    float solution[JointCount]{};
    InverseKinNumerical(robotTarget, solution);
    CheckSingularities(robotTarget, solution);
    for (int i = 6; i < JointCount; ++i) {
        solution[i] = userJoints[i];
    }
    CheckJoints(solution);

    pose = target;
    for (int i = 0; i < robotJointCount && i < 6; ++i) {
        joints[i] = solution[i];
    }
    for (int i = 6; i < JointCount; ++i) {
        joints[i] = solution[i];
    }
}

void RobotKinematicGenericSixAxis::JacobianAtTool(float (&j)[6][6]) const {
    // The flange body twist (w, v) seen at the TCP: w' = Rtᵀ w and
    // v' = Rtᵀ (v + w × p), with (Rt, p) the tool offset. Without a tool
    // this is the cache itself.
    DataTypes::Matrix44 const& offset = tool->transform;
    float rt[3][3];
    float p[3];
    bool identity = true;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            rt[a][b] = offset(a, b);
            identity = identity && rt[a][b] == (a == b ? 1.0f : 0.0f);
        }
        p[a] = offset(a, 3);
        identity = identity && p[a] == 0.0f;
    }
    if (identity) {
        std::copy(&jacobianCache[0][0], &jacobianCache[0][0] + 36, &j[0][0]);
        return;
    }
    for (int c = 0; c < 6; ++c) {
        float const w[3]{jacobianCache[0][c], jacobianCache[1][c], jacobianCache[2][c]};
        float const v[3]{jacobianCache[3][c] + w[1] * p[2] - w[2] * p[1],
                         jacobianCache[4][c] + w[2] * p[0] - w[0] * p[2],
                         jacobianCache[5][c] + w[0] * p[1] - w[1] * p[0]};
        for (int a = 0; a < 3; ++a) {
            j[a][c] = rt[0][a] * w[0] + rt[1][a] * w[1] + rt[2][a] * w[2];
            j[3 + a][c] = rt[0][a] * v[0] + rt[1][a] * v[1] + rt[2][a] * v[2];
        }
    }
}

void RobotKinematicGenericSixAxis::DampedLLT(float const (&twist)[6], float (&step)[6]) {
    float j[6][6];
    JacobianAtTool(j);
    // A = JᵀJ + λI (symmetric: the lower half is enough) and b = Jᵀe, summed
    // row by row of J so that the inner loops run over contiguous entries.
    float a[6][6]{};
    float b[6]{};
    for (int k = 0; k < 6; ++k) {
        float const* const row = j[k];
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c <= r; ++c) {
                a[r][c] += row[r] * row[c];
            }
            b[r] += row[r] * twist[k];
        }
    }
    for (int r = 0; r < 6; ++r) {
        a[r][r] += Damping;
    }
    // Cholesky factor L (A = L Lᵀ), column by column in place of the lower
    // half. The outcome is not looked at: at a pivot that rounding made
    // non-positive the factorisation stops, the remaining columns keep their
    // values and the step is solved with them as they are; its error shows
    // in the next error test.
    // The reciprocals of the diagonal of L, so that each division happens once.
    float inverse[6];
    int k = 0;
    for (; k < 6; ++k) {
        float pivot = a[k][k];
        for (int m = 0; m < k; ++m) {
            pivot -= a[k][m] * a[k][m];
        }
        if (!(pivot > 0.0f)) {
            break;
        }
        float const root = std::sqrt(pivot);
        a[k][k] = root;
        inverse[k] = 1.0f / root;
        for (int i = k + 1; i < 6; ++i) {
            float sum = a[i][k];
            for (int m = 0; m < k; ++m) {
                sum -= a[i][m] * a[k][m];
            }
            a[i][k] = sum * inverse[k];
        }
    }
    for (; k < 6; ++k) {
        inverse[k] = 1.0f / a[k][k];
    }
    // L y = b, then Lᵀ x = y.
    float y[6];
    for (int i = 0; i < 6; ++i) {
        float sum = b[i];
        for (int m = 0; m < i; ++m) {
            sum -= a[i][m] * y[m];
        }
        y[i] = sum * inverse[i];
    }
    for (int i = 5; i >= 0; --i) {
        float sum = y[i];
        for (int m = i + 1; m < 6; ++m) {
            sum -= a[m][i] * y[m];
        }
        y[i] = sum * inverse[i];
        step[i] = y[i];
    }
}

void RobotKinematicGenericSixAxis::Skew(double const (&v)[3], double (&out)[3][3]) {
    out[0][0] = 0.0;
    out[0][1] = -v[2];
    out[0][2] = v[1];
    out[1][0] = v[2];
    out[1][1] = 0.0;
    out[1][2] = -v[0];
    out[2][0] = -v[1];
    out[2][1] = v[0];
    out[2][2] = 0.0;
}

namespace {

// The rotation vector of r; `sine` and `cosine` receive those of its angle.
// v = 2 sin(theta) · axis is read from the skew part; the angle from both
// parts with atan2 stays accurate at small angles, where the arc cosine of
// the trace loses everything below about 3.5e-4 rad in single precision.
void LogSO3(double const (&r)[3][3], double (&phi)[3], double& sine, double& cosine) {
    double const v[3]{r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
    double const s = 0.5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double const c = std::clamp(0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0), -1.0, 1.0);
    double const theta = std::atan2(s, c);
    double const length = std::sqrt(s * s + c * c);
    sine = length > 0.0 ? s / length : 0.0;
    cosine = length > 0.0 ? c / length : 1.0;
    if (theta < 1e-4) {
        // theta / (2 sin theta) = (1 + theta²/6) / 2 + O(theta⁴)
        double const b = 0.5 * (1.0 + theta * theta / 6.0);
        for (int i = 0; i < 3; ++i) {
            phi[i] = b * v[i];
        }
        return;
    }
    if (theta < Pi - 1e-3) {
        double const b = theta / (2.0 * s);
        for (int i = 0; i < 3; ++i) {
            phi[i] = b * v[i];
        }
        return;
    }
    // Near half a turn the skew part vanishes: the axis comes from the
    // symmetric part, R + Rᵀ = 2 c I + 2 (1 - c) a aᵀ, its sign from v.
    int k = 0;
    for (int i = 1; i < 3; ++i) {
        if (r[i][i] > r[k][k]) {
            k = i;
        }
    }
    double const oneMinusC = 1.0 - c;
    double axis[3];
    axis[k] = std::sqrt(std::max(0.0, (r[k][k] - c) / oneMinusC));
    for (int i = 0; i < 3; ++i) {
        if (i != k) {
            axis[i] = (r[i][k] + r[k][i]) / (2.0 * oneMinusC * axis[k]);
        }
    }
    double const norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    double const sign = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i) {
        phi[i] = sign * theta * axis[i] / norm;
    }
}

// The inverse left Jacobian at phi, whose angle has this sine and cosine.
void JinvSO3(double const (&phi)[3], double sine, double cosine, double (&out)[3][3]) {
    double const theta2 = phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2];
    double s[3][3];
    RobotKinematicGenericSixAxis::Skew(phi, s);
    double coefficient;
    if (theta2 < 1e-6) {
        coefficient = 1.0 / 12.0 + theta2 / 720.0;
    } else {
        // 1 - cos from the sine where the difference would cancel.
        double const oneMinusCos = cosine > 0.0 ? sine * sine / (1.0 + cosine) : 1.0 - cosine;
        coefficient = (1.0 / theta2) * (1.0 - std::sqrt(theta2) * sine / (2.0 * oneMinusCos));
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                s2 += s[i][k] * s[k][j];
            }
            out[i][j] = (i == j ? 1.0 : 0.0) - 0.5 * s[i][j] + coefficient * s2;
        }
    }
}

} // namespace

void RobotKinematicGenericSixAxis::LogarithmicMap_SO3(double const (&r)[3][3], double (&phi)[3]) {
    double sine;
    double cosine;
    LogSO3(r, phi, sine, cosine);
}

void RobotKinematicGenericSixAxis::LeftJacobianInv_SO3(double const (&phi)[3], double (&out)[3][3]) {
    double const theta = std::sqrt(phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2]);
    double sine;
    double cosine;
    ::sincos(theta, &sine, &cosine);
    JinvSO3(phi, sine, cosine, out);
}

RobotKinematicGenericSixAxis::TwistError RobotKinematicGenericSixAxis::DeltaTwist(DataTypes::Matrix44 const& current,
                                                                                  DataTypes::Matrix44 const& target,
                                                                                  float (&twist)[6]) {
    // C = T⁻¹·T* with T⁻¹ = (Rᵀ, -Rᵀ t): the error in the frame of T.
    Frame const a(current);
    Frame const b(target);
    double rc[3][3];
    double tc[3];
    double const dt[3]{b.t[0] - a.t[0], b.t[1] - a.t[1], b.t[2] - a.t[2]};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rc[i][j] = a.r[0][i] * b.r[0][j] + a.r[1][i] * b.r[1][j] + a.r[2][i] * b.r[2][j];
        }
        tc[i] = a.r[0][i] * dt[0] + a.r[1][i] * dt[1] + a.r[2][i] * dt[2];
    }
    // The angle's sine and cosine come with the logarithm, so the inverse
    // left Jacobian needs no further trigonometry.
    double w[3];
    double sine;
    double cosine;
    LogSO3(rc, w, sine, cosine);
    double jinv[3][3];
    JinvSO3(w, sine, cosine, jinv);
    double v[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = jinv[i][0] * tc[0] + jinv[i][1] * tc[1] + jinv[i][2] * tc[2];
    }
    for (int i = 0; i < 3; ++i) {
        twist[i] = static_cast<float>(w[i]);
        twist[3 + i] = static_cast<float>(v[i]);
    }
    return {static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])),
            static_cast<float>(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]))};
}

bool RobotKinematicGenericSixAxis::Iterate(DataTypes::Matrix44 const& target, float (&q)[6], int budget, int& updates,
                                           float maxStep) {
    DataTypes::Matrix44 current;
    TcpPose(q, current);
    float twist[6];
    TwistError error = DeltaTwist(current, target, twist);
    int i = 0;
    // A NaN makes both comparisons false and ends the loop; the joint check
    // then refuses the joints.
    while (error.position > epsPosition || error.orientation > epsOrientation) {
        SymbolicJac(ToRadians(q[0]), ToRadians(q[1]), ToRadians(q[2]), ToRadians(q[3]), ToRadians(q[4]),
                    ToRadians(q[5]));
        float step[6];
        DampedLLT(twist, step);
        float scale = stepsize * RadToDegF;
        if (maxStep > 0.0f) {
            float largest = 0.0f;
            for (float v : step) {
                largest = std::max(largest, std::fabs(v));
            }
            if (largest * scale > maxStep) {
                scale = maxStep / largest;
            }
        }
        for (int j = 0; j < 6; ++j) {
            q[j] += scale * step[j];
        }
        ++updates;
        TcpPose(q, current);
        error = DeltaTwist(current, target, twist);
        if (i >= budget) {
            return false;
        }
        ++i;
    }
    return true;
}

bool RobotKinematicGenericSixAxis::WrapIntoLimits(DataTypes::Matrix44 const& target, float (&q)[6]) {
    bool inside = true;
    bool turned = false;
    for (int j = 0; j < 6; ++j) {
        Limit const& limit = jointLimits[j];
        bool const configured = std::fabs(limit.first) > 0.001f || std::fabs(limit.second) > 0.001f;
        if (!configured || (q[j] >= limit.first && q[j] <= limit.second)) {
            continue;
        }
        // The same joint position a number of turns away.
        if (!std::isfinite(q[j])) {
            inside = false;
            continue;
        }
        float const value = q[j] - 360.0f * std::floor((q[j] - limit.first) / 360.0f);
        if (value >= limit.first && value <= limit.second) {
            q[j] = value;
            turned = true;
        } else {
            inside = false;
        }
    }
    // Far from zero a float joint is coarse: the turned joints are refined
    // by a step or two at their new value.
    if (inside && turned) {
        int updates = 0;
        float refined[6];
        std::copy(std::begin(q), std::end(q), std::begin(refined));
        if (Iterate(target, refined, 3, updates, 0.0f)) {
            std::copy(std::begin(refined), std::end(refined), std::begin(q));
        }
        lastIterations += updates;
    }
    return inside;
}

bool RobotKinematicGenericSixAxis::Restart(DataTypes::Matrix44 const& target, float (&q)[6]) {
    // The model's own seeds first: each is close to a solution, so a few
    // updates settle it. Those nearest the current joints come first.
    float seeds[MaxRestartSeeds][6];
    // The flange pose T* · X⁻¹ with the tool offset X = (R, p), whose
    // inverse is (Rᵀ, -Rᵀ p).
    DataTypes::Matrix44 flange = target;
    DataTypes::Matrix44 const& offset = tool->transform;
    if (offset != DataTypes::Matrix44()) {
        DataTypes::Matrix44 inverse;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                inverse(i, j) = offset(j, i);
            }
            inverse(i, 3) = -(offset(0, i) * offset(0, 3) + offset(1, i) * offset(1, 3) + offset(2, i) * offset(2, 3));
        }
        flange = inverse * target;
    }
    int const count = std::min(RestartSeeds(flange, seeds), static_cast<int>(MaxRestartSeeds));
    if (count >= 0) {
        int order[MaxRestartSeeds];
        float distance[MaxRestartSeeds];
        for (int n = 0; n < count; ++n) {
            order[n] = n;
            distance[n] = 0.0f;
            for (int j = 0; j < 6; ++j) {
                distance[n] += std::fabs(seeds[n][j] - joints[j]);
            }
        }
        std::stable_sort(order, order + count, [&](int a, int b) { return distance[a] < distance[b]; });
        int remaining = std::max(0, maxIterations / 2);
        for (int n = 0; n < count && remaining > 0; ++n) {
            std::copy(std::begin(seeds[order[n]]), std::end(seeds[order[n]]), std::begin(q));
            int updates = 0;
            bool const met = Iterate(target, q, std::min(SeedUpdates, remaining) - 1, updates, 0.0f);
            lastIterations += updates;
            remaining -= updates;
            if (met && WrapIntoLimits(target, q)) {
                return true;
            }
        }
        return false;
    }

    // Starts spread over the limits, each with a short budget and a limited step.
    int const restarts = std::max(0, maxIterations / 2) / RestartUpdates;
    DataTypes::Vector3 const t = target.GetTranslation();
    std::uint32_t seed = 2166136261u;
    for (float value : {t.x, t.y, t.z}) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        seed = (seed ^ bits) * 16777619u;
    }
    SeedSource random(seed);
    for (int attempt = 0; attempt < restarts; ++attempt) {
        for (int j = 0; j < 6; ++j) {
            float low = jointLimits[j].first;
            float high = jointLimits[j].second;
            if (!(high - low > 0.001f)) {
                low = -180.0f;
                high = 180.0f;
            }
            q[j] = static_cast<float>(low + (high - low) * random.Next());
        }
        if (Iterate(target, q, RestartUpdates - 1, lastIterations, RestartStep) && WrapIntoLimits(target, q)) {
            return true;
        }
    }
    return false;
}

void RobotKinematicGenericSixAxis::InverseKinNumerical(DataTypes::Matrix44 const& target, float (&out)[JointCount]) {
    float q[6];
    for (int j = 0; j < 6; ++j) {
        q[j] = joints[j];
    }
    lastIterations = 0;
    bool const solved = Iterate(target, q, maxIterations, lastIterations, 0.0f);
    bool const inside = solved && WrapIntoLimits(target, q);

    // The iteration from the current joints failed, or ended outside the
    // software limits: restarts follow, from the model's seeds or spread over
    // the limits. Targets the first attempt solves within the limits keep
    // its answer.
    if (!inside) {
        float first[6];
        std::copy(std::begin(q), std::end(q), std::begin(first));
        bool const found = Restart(target, q);
        if (!found) {
            if (!solved) {
                throw GenericSingularity();
            }
            // The first solution stands; the joint check refuses it.
            std::copy(std::begin(first), std::end(first), std::begin(q));
        }
    }
    for (int j = 0; j < robotJointCount && j < 6; ++j) {
        out[j] = q[j];
    }
}

} // namespace Tarvik::Kinematic
