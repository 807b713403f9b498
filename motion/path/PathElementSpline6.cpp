/*
 * Blends two joint moves along one quadratic Bezier curve through joint space, external axes
 * included. InitSpline supplies three control points and the speed factors, PrepareAcceleration
 * turns the factors into one path speed for each end and walks the curve into a table of time
 * against parameter, and GetPosition reads that table. The speeds must be known before the walk,
 * because it asks GetVelOnSpline for them.
 */
#include "motion/path/PathElementSpline6.h"

#include "motion/path/SplineLookUpTable.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;

namespace {

// Table walk of the joint-space spline: 2 ms steps measured in parameter
// increments of 0.0001 (10 000 over the curve). A step at standstill moves the
// parameter on by 0.0001 less half an increment.
constexpr double kStepMs = 2.0;
constexpr double kIncrement = 0.0001;
// Comes to 0.00005, half an increment.
constexpr double kStandstillNudge = 0.0001 - kIncrement / 2.0;
constexpr int kJoints = PathElement::JointCount;

// Euclidean distance over the joints, with each entry weighted alike whatever its unit. The sum is
// kept in double because neighbouring curve points differ very little.
double Distance(float const (&a)[kJoints], float const (&b)[kJoints]) {
    double sum = 0.0;
    for (int i = 0; i < kJoints; ++i) {
        double const d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

// Reads kJoints values from v, so the caller's array must hold at least that many.
float Magnitude(float const* v) {
    double sum = 0.0;
    for (int i = 0; i < kJoints; ++i) {
        sum += static_cast<double>(v[i]) * v[i];
    }
    return static_cast<float>(std::sqrt(sum));
}

PathElementSpline6::PathElementSpline6(int32_t cmdIndex_, int32_t nextCmdIndex_)
    : PathElementSplineBase(cmdIndex_, nextCmdIndex_) {}

PathElementSpline6::~PathElementSpline6() = default;

void PathElementSpline6::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel_,
                                    float velStart_, float velEnd_, float, float, float) {
    RobotState const* const states[] = {&p0, &p1, &p2};
    for (int point = 0; point < 3; ++point) {
        controlPoints[point] = DataTypes::VectorN(states[point]->posJointSetPoint, kJoints);
        jointCurve.AddStartPoint(controlPoints[point]);
    }
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
}

// Uses the path speeds that PrepareAcceleration derives, not the factors velStart and velEnd.
// Between 30 and 60 the speed is 45 at u = 0.5; past the end it stays at the exit speed.
float PathElementSpline6::GetVelOnSpline(float u) const {
    if (u > 1.0f) {
        return static_cast<float>(exitSpeed);
    }
    double const du = u;
    return static_cast<float>(entrySpeed * (1.0 - du) + exitSpeed * du);
}

void PathElementSpline6::CreateLookUpTable(double& durationOut, double& lengthOut) {
    // The trailing 0.0, here and in each stretch, leaves the extra channel without a limit or
    // travel: joint limits enter only through the end speeds.
    SplineLookUpTable::WalkSettings const settings{kStepMs, kIncrement, kStandstillNudge, 0.0};
    float last[kJoints];
    jointCurve.Interpolate(0.0f, last);
    // Measures from the point of the previous call, so the calls must follow the curve in rising
    // u.
    auto measure = [&](double u) {
        float point[kJoints];
        jointCurve.Interpolate(static_cast<float>(u), point);
        SplineLookUpTable::Stretch const stretch{Distance(point, last), 0.0};
        std::copy(std::begin(point), std::end(point), std::begin(last));
        return stretch;
    };
    SplineLookUpTable::Walk(
        lookUpTable, settings, [this](double u) { return GetVelOnSpline(static_cast<float>(u)); }, measure,
        [](int, double, float, double, double) {}, durationOut, lengthOut);
}

void PathElementSpline6::PrepareAcceleration() {
    float d1[kJoints];
    float d2[kJoints];
    int a = 0;
    int b = 0;
    for (int i = 0; i < kJoints; ++i) {
        // d1 is the leg from the start to the corner and d2 the leg from the corner to the end;
        // each has its own leading joint. The scaling needs a second loop, because the leaders are
        // known only after all joints have been compared.
        d1[i] = controlPoints[1][i] - controlPoints[0][i];
        entrySpeeds[i] = velStart * jointVel[i] * signumLocal(d1[i]);
        d2[i] = controlPoints[2][i] - controlPoints[1][i];
        exitSpeeds[i] = velEnd * jointVel[i] * signumLocal(d2[i]);
        // Only a strictly larger travel takes over: ties stay with the lower joint.
        if (std::fabs(d1[i]) > std::fabs(d1[a])) {
            a = i;
        }
        if (std::fabs(d2[i]) > std::fabs(d2[b])) {
            b = i;
        }
    }
    // The joint that travels furthest keeps its full speed; the others get
    // their share of its travel, so that all arrive along the curve together.
    float const w = d1[a];
    float const k = d2[b];
    for (int i = 0; i < kJoints; ++i) {
        // A leg without travel has no leader, and dividing by it would give NaN. Otherwise, with
        // travels 10 and -5, jointVel 100 and 80 and velStart 0.5, the speeds are 50 and 40 in
        // size before scaling and 50 and 20 after it.
        if (std::fabs(w) > 0.0f) {
            entrySpeeds[i] *= std::fabs(d1[i] / w);
        }
        if (std::fabs(k) > 0.0f) {
            exitSpeeds[i] *= std::fabs(d2[i] / k);
        }
    }
    // The speeds are combined by the same Euclidean norm that Distance uses for the path, so speed
    // and length fit together in the walk. For 50 and 20 this gives about 53.9.
    entrySpeed = Magnitude(entrySpeeds);
    exitSpeed = Magnitude(exitSpeeds);

    // A curve that moves with no positive speed at either end would be walked
    // at no time cost: the joints would jump.
    bool const moves = std::fabs(w) > 0.0f || std::fabs(k) > 0.0f;
    // A magnitude cannot be negative, so for a moving curve the test below refuses just the case
    // of both ends at 0; one end at standstill is allowed. Speeds that are not finite are refused
    // even if nothing moves.
    bool const speedsValid = std::isfinite(entrySpeed) && std::isfinite(exitSpeed);
    if (!speedsValid || (moves && std::max(entrySpeed, exitSpeed) <= 0.0)) {
        std::string const text = StringUtils::Format(
            "PathElementSpline6: the blend moves but its joint speeds are %.3f and %.3f", entrySpeed, exitSpeed);
        Log::addError(text);
        throw std::invalid_argument(text);
    }

    // Has to precede the debug output, which prints the length and duration found here.
    CreateLookUpTable(duration, length);

    if (debugFlag) {
        Log::addDebug("");
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline Start %s  --  Mid %s  --  End %s",
                                     controlPoints[0].ToString(2), controlPoints[1].ToString(2),
                                     controlPoints[2].ToString(2));
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                     static_cast<double>(velStart), static_cast<double>(vel),
                                     static_cast<double>(velEnd));
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline velIn %.2f  --  velOut %.2f", entrySpeed,
                                     exitSpeed);
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline length %.2f  --  Duration %.2f", length,
                                     duration);
        Log::addDebug("");
    }
}

bool PathElementSpline6::GetPosition(float tMs, RobotState& out) const {
    // Times before 0 also give the end of the curve and return true. Only joint values are
    // written, so the pose in out stays as it was.
    if (!IsTimeInRange(tMs)) {
        jointCurve.Interpolate(1.0f, out.posJointSetPoint);
        return true;
    }
    jointCurve.Interpolate(SplineLookUpTable::ParameterAtTime(lookUpTable, tMs), out.posJointSetPoint);
    return false;
}

// The plain factor from InitSpline; the speed along the curve does not depend on it.
float PathElementSpline6::GetVel() const { return vel; }

std::string PathElementSpline6::ToString() const {
    return "PathElementSpline6 from " + controlPoints[0].ToString(2) + " to " + controlPoints[2].ToString(2);
}

} // namespace Tarvik::Programs
