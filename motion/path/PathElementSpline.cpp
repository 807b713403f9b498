/*
 * Blends two Cartesian moves along Bezier curves for the position, the tool's x and z axes and the
 * external axes, which share one parameter u from 0 to 1. InitSpline must come first, as it
 * supplies control points and end speeds. PrepareAcceleration then checks that whatever moves has
 * a usable speed and walks the curves once into a table of time against u. GetPosition only looks
 * up u for a time and evaluates the curves there, so it depends on that table.
 */
#include "motion/path/PathElementSpline.h"

#include "motion/path/SplineLookUpTable.h"

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

namespace {

// Table walk of the Cartesian spline: 1 ms steps measured in parameter
// increments of 0.00002 (50 000 over the curve). A step at standstill moves
// the parameter on by 0.0001 less half an increment.
constexpr double kStepMs = 1.0;
constexpr double kIncrement = 0.00002;
// Comes to 0.00009, which is 4.5 increments.
constexpr double kStandstillNudge = 0.0001 - kIncrement / 2.0;

// Below these spreads of its control points a curve does not move: mm for the
// position, unit-vector components for the axes.
constexpr double kPositionTolerance = 1e-4;
// As a chord between unit vectors this is a turn of about 0.0006 degrees.
constexpr double kAxisTolerance = 1e-5;

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

Vector3 Column(DataTypes::Matrix44 const& m, int column) { return {m(0, column), m(1, column), m(2, column)}; }

Vector3 At(DataTypes::BezierCasteljau const& curve, float u) {
    float p[3];
    curve.Interpolate(u, p);
    return {p[0], p[1], p[2]};
}

// A vector that has no normalised form is passed on unchanged, so callers get a value in either
// case.
Vector3 NormalizedOrSame(Vector3 const& v) { return v.Normalized().value_or(v); }

// Comparing with the first point is enough: a Bezier curve stays inside the convex hull of its
// control points, so if these lie within the tolerance of the first one, the whole curve does too.
bool Spread(Vector3 const (&points)[4], double tolerance) {
    for (int i = 1; i < 4; ++i) {
        if ((points[i] - points[0]).Length() > tolerance) {
            return true;
        }
    }
    return false;
}

double Distance(Vector3 const& a, Vector3 const& b) { return (a - b).Length(); }

// Angle in degrees between two orthonormal frames given by their columns:
// ‖R1 − R2‖ (Frobenius) = 2·√2·sin(θ/2), which stays accurate for the tiny
// turns between two curve increments where an arc cosine of the trace would not.
double TurnDeg(Vector3 const (&a)[3], Vector3 const (&b)[3]) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        double const d = Distance(a[k], b[k]);
        sum += d * d;
    }
    // For a 90 degree turn about z the x and y columns each move by √2 and z not at all: the sum
    // is 4, half becomes 2 / 2.83 = 0.707, its arc sine 45 degrees, doubled 90. The limit of 1
    // keeps rounding near 180 degrees from pushing the arc sine out of its domain, which would
    // give NaN.
    double const half = std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
    return 2.0 * std::asin(half) * kRadToDeg;
}

// Logs the text and throws it as std::invalid_argument, so code after a call may rely on the
// checked condition.
[[noreturn]] void Refuse(std::string const& text) {
    Log::addError(text);
    throw std::invalid_argument(text);
}

} // namespace

PathElementSpline::PathElementSpline(int32_t cmdIndex_, int32_t nextCmdIndex_)
    : PathElementSplineBase(cmdIndex_, nextCmdIndex_) {}

PathElementSpline::~PathElementSpline() = default;

// Fills one column of controlPoints; the rows are position, x axis, z axis and external axes. The
// y axis is not kept because AxesAt derives it from the other two.
void PathElementSpline::TakeControlState(int index, RobotState const& state) {
    controlPoints[0][index] = state.posCartRobot.GetTranslation();
    controlPoints[1][index] = Column(state.posCartRobot, 0);
    controlPoints[2][index] = Column(state.posCartRobot, 2);
    controlPoints[3][index] = {state.posJointSetPoint[6], state.posJointSetPoint[7], state.posJointSetPoint[8]};
}

void PathElementSpline::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float vel_,
                                   float velStart_, float velEnd_, float, float, float) {
    TakeControlState(0, p0);
    TakeControlState(1, p1);
    TakeControlState(2, p2);
    // The curves get three points only, but Spread, ExtMoves and the texts read index 3 as the
    // end, so the last state is stored twice.
    TakeControlState(3, p2);
    DataTypes::BezierCasteljau* const curves[] = {&positionCurve, &xAxisCurve, &zAxisCurve, &extCurve};
    for (int curve = 0; curve < 4; ++curve) {
        for (int point = 0; point < 3; ++point) {
            curves[curve]->AddStartPoint(controlPoints[curve][point]);
        }
    }
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
}

void PathElementSpline::InitSpline(RobotState const& p0, RobotState const& p1, RobotState const& p2,
                                   RobotState const& p3, float vel_, float velStart_, float velEnd_, float, float,
                                   float) {
    TakeControlState(0, p0);
    TakeControlState(1, p1);
    TakeControlState(2, p2);
    TakeControlState(3, p3);
    for (int point = 0; point < 4; ++point) {
        positionCurve.AddStartPoint(controlPoints[0][point]);
    }
    // p1 and p2 carry the same corner orientation and external axes, so the
    // quadratic curves over p0, p1, p3 blend them as the three-state form does.
    DataTypes::BezierCasteljau* const others[] = {&xAxisCurve, &zAxisCurve, &extCurve};
    // The array others begins with the x axis, hence the offset of one against the rows of
    // controlPoints. The p2 state is skipped as a curve point here but stays stored, so Turns and
    // ExtMoves still look at it.
    for (int curve = 1; curve < 4; ++curve) {
        for (int point : {0, 1, 3}) {
            others[curve - 1]->AddStartPoint(controlPoints[curve][point]);
        }
    }
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
}

void PathElementSpline::TangentControlStates(RobotState const& from, RobotState const& corner, RobotState const& to,
                                             Vector3 const& dirFrom, Vector3 const& dirTo, RobotState& inner1,
                                             RobotState& inner2) {
    // A cubic Bezier curve leaves along the line to its second point and arrives along the line
    // from its third, so these inner points make it tangent to dirFrom and dirTo. Both need unit
    // length for 0.3 to be a share of the chord. From (0,0,0) along x to (100,100,0) along y the
    // chord is 141.4, which puts the inner points at (42.4,0,0) and (100,57.6,0).
    Vector3 const start = from.posCartRobot.GetTranslation();
    Vector3 const end = to.posCartRobot.GetTranslation();
    double const c = Distance(end, start);
    inner1 = corner;
    inner1.posCartRobot.SetTranslation(start + dirFrom * (0.3 * c));
    inner2 = corner;
    inner2.posCartRobot.SetTranslation(end - dirTo * (0.3 * c));
}

// The speed is linear in the curve parameter, not in time or distance: from 100 to 200 it is 125
// at u = 0.25. Past the end it holds velEnd instead of extrapolating.
float PathElementSpline::GetVelOnSpline(float u) const {
    if (u > 1.0f) {
        return velEnd;
    }
    double const du = u;
    return static_cast<float>(static_cast<double>(velStart) * (1.0 - du) + static_cast<double>(velEnd) * du);
}

void PathElementSpline::AxesAt(float u, Vector3& x, Vector3& y, Vector3& z) const {
    x = NormalizedOrSame(At(xAxisCurve, u));
    z = NormalizedOrSame(At(zAxisCurve, u));
    // Interpolated axes are neither of unit length nor perpendicular. The z direction is kept and
    // x gives way: with x (1,0,0) and z (0.6,0,0.8), y becomes (0,1,0) and x is rebuilt as
    // (0.8,0,-0.6). The order matters, since x can only be rebuilt from the finished y.
    y = NormalizedOrSame(Vector3::Cross(z, x));
    x = NormalizedOrSame(Vector3::Cross(y, z));
}

bool PathElementSpline::Turns() const {
    return Spread(controlPoints[1], kAxisTolerance) || Spread(controlPoints[2], kAxisTolerance);
}

// Looks at the inner control points too, so an axis that swings out and returns to its start value
// still counts as moving.
bool PathElementSpline::ExtMoves(int axis) const {
    auto component = [axis](Vector3 const& v) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); };
    float const first = component(controlPoints[3][0]);
    for (int point = 1; point < 4; ++point) {
        if (std::fabs(component(controlPoints[3][point]) - first) > kPositionTolerance) {
            return true;
        }
    }
    return false;
}

void PathElementSpline::CreateLookUpTable(double& durationOut, double& lengthOut) {
    if (debugFlag) {
        Log::addDebug("");
        Log::addDebug("CreateLookUpTable");
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "TableEntry: %d: t=%lf vel=%lf dur=%lf dist=%lf", 0, 0.0,
                                     0.0, 0.0, 0.0);
    }
    // A channel limits the timing only where it moves, so a spline that keeps
    // its orientation or an external axis needs no speed for it.
    bool const turns = Turns();
    SplineLookUpTable::WalkSettings settings{kStepMs, kIncrement, kStandstillNudge, {}};
    // The limits are per millisecond while the configured speeds are per second: 90 becomes 0.09.
    // A channel at rest gets 0.
    settings.channelPerMs[0] = turns ? velOri / 1000.0 : 0.0;
    for (int i = 0; i < 3; ++i) {
        settings.channelPerMs[1 + i] = ExtMoves(i) ? jointVel[6 + i] / 1000.0 : 0.0;
    }

    Vector3 lastPosition = At(positionCurve, 0.0f);
    Vector3 lastExt = At(extCurve, 0.0f);
    Vector3 lastAxes[3];
    AxesAt(0.0f, lastAxes[0], lastAxes[1], lastAxes[2]);
    // Returns the travel since the previous call, not since the start, and moves the last values
    // on. It therefore has to be called along the curve in rising u, beginning after 0, for the
    // stretches to add up to the path.
    auto measure = [&](double u) {
        float const uf = static_cast<float>(u);
        Vector3 const position = At(positionCurve, uf);
        SplineLookUpTable::Stretch stretch{Distance(position, lastPosition)};
        lastPosition = position;
        if (turns) {
            Vector3 axes[3];
            AxesAt(uf, axes[0], axes[1], axes[2]);
            stretch.channel[0] = TurnDeg(lastAxes, axes);
            std::copy(std::begin(axes), std::end(axes), std::begin(lastAxes));
        }
        Vector3 const ext = At(extCurve, uf);
        Vector3 const extStep = ext - lastExt;
        stretch.channel[1] = std::fabs(extStep.x);
        stretch.channel[2] = std::fabs(extStep.y);
        stretch.channel[3] = std::fabs(extStep.z);
        lastExt = ext;
        return stretch;
    };
    auto onEntry = [this](int n, double u, float v, double time, double walked) {
        if (debugFlag) {
            Log::instance()->addInternal(Logging::LogLevel::DEBUG, "TableEntry: %d: t=%lf vel=%lf dur=%lf dist=%lf", n,
                                         u, static_cast<double>(v), time, walked);
        }
    };
    SplineLookUpTable::Walk(
        lookUpTable, settings, [this](double u) { return GetVelOnSpline(static_cast<float>(u)); }, measure, onEntry,
        durationOut, lengthOut);
    if (debugFlag) {
        Log::addDebug("");
    }
}

void PathElementSpline::PrepareAcceleration() {
    if (debugFlag) {
        Log::addDebug("");
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline Start %s  --  Mid %s  --  End %s",
                                     controlPoints[0][0].ToString(), controlPoints[0][1].ToString(),
                                     controlPoints[0][3].ToString());
        Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Spline veloc %.2f  --  Mid %.2f  --  End %.2f",
                                     static_cast<double>(velStart), static_cast<double>(vel),
                                     static_cast<double>(velEnd));
        Log::addDebug("");
    }
    // A speed below 0 or not a number would walk the curve at no time cost,
    // which is a jump of the tool; so would a curve that moves at speed 0.
    if (!(std::isfinite(velStart) && std::isfinite(velEnd) && velStart >= 0.0f && velEnd >= 0.0f)) {
        Refuse(StringUtils::Format("PathElementSpline: invalid blend speeds %.3f and %.3f",
                                   static_cast<double>(velStart), static_cast<double>(velEnd)));
    }
    // One end at 0 is accepted, because the speed then still rises above 0 along the curve. The
    // finite check has to come first, since std::max gives no reliable answer with NaN.
    if (std::max(velStart, velEnd) <= 0.0f && Spread(controlPoints[0], kPositionTolerance)) {
        Refuse("PathElementSpline: the blend moves but its speeds are 0");
    }
    // The table walk receives 0 for a channel that does not move, so a turning tool with speed 0
    // would look like one at rest. The negated condition also catches NaN. The external axes below
    // are checked for the same reason.
    if (Turns() && !(std::isfinite(velOri) && velOri > 0.0f)) {
        Refuse(StringUtils::Format("PathElementSpline: the blend turns the tool but the orientation speed is %.3f",
                                   static_cast<double>(velOri)));
    }
    for (int i = 0; i < 3; ++i) {
        float const largest = jointVel[6 + i];
        if (ExtMoves(i) && !(std::isfinite(largest) && largest > 0.0f)) {
            Refuse(StringUtils::Format("PathElementSpline: external axis E%d moves in the blend but its speed is %.3f",
                                       i + 1, static_cast<double>(largest)));
        }
    }
    CreateLookUpTable(duration, length);
}

bool PathElementSpline::GetPosition(float tMs, RobotState& out) const {
    bool const inRange = IsTimeInRange(tMs);
    // Out of range, before 0 as well as after the end, the end of the curve is delivered and true
    // returned. An empty table gives the end point too.
    float const u = inRange && !lookUpTable.empty() ? SplineLookUpTable::ParameterAtTime(lookUpTable, tMs) : 1.0f;
    Vector3 x;
    Vector3 y;
    Vector3 z;
    AxesAt(u, x, y, z);
    out.posCartRobot = DataTypes::Matrix44(x, y, z, At(positionCurve, u));
    // Brings the angles in line with the matrix just written. Of the joints only the external axes
    // are set below; the six robot joints in out keep their old values.
    out.UpdateABC();
    float ext[3];
    extCurve.Interpolate(u, ext);
    for (int i = 0; i < 3; ++i) {
        out.posJointSetPoint[6 + i] = ext[i];
    }
    return !inRange;
}

// The speed runs linearly between the two ends, so the larger one is the highest on the curve; vel
// has no part in it.
float PathElementSpline::GetVel() const { return std::max(velStart, velEnd); }

std::string PathElementSpline::ToString() const {
    return "PathElementSpline from " + controlPoints[0][0].ToString() + " to " + controlPoints[0][3].ToString();
}

} // namespace Tarvik::Programs
