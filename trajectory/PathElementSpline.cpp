#include "trajectory/PathElementSpline.h"

#include "trajectory/SplineLookUpTable.h"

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

// Table walk of the Cartesian spline: 1 ms steps, each ending on a multiple
// of 0.00002 of the curve parameter counted from its start. A step at
// standstill moves the parameter on by 0.0001 less half an increment.
constexpr double kStepMs = 1.0;
constexpr double kIncrement = 0.00002;
constexpr double kStandstillNudge = 0.0001 - kIncrement / 2.0;
// Below this length a vector is not normalised (as Vector3::Normalized).
constexpr double kMinAxisLength = 1e-4;

// Below these spreads of its control points a curve does not move: mm for the
// position, unit-vector components for the axes.
constexpr double kPositionTolerance = 1e-4;
constexpr double kAxisTolerance = 1e-5;

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

Vector3 Column(DataTypes::Matrix44 const& m, int column) { return {m(0, column), m(1, column), m(2, column)}; }

Vector3 At(SplinePolynomial<3> const& curve, double u) {
    double p[3];
    curve.At(u, p);
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

void NormalizeOrKeep(double (&v)[3]) {
    double const length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > kMinAxisLength) {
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

// Finds the parameter in [from, to] at which the travel g (0 at from,
// growing with the parameter) reaches goal, to within a small fraction of
// an increment, by a safeguarded secant search; `to` when g(to) < goal.
// gTo is g(to).
template <typename Travel>
double Crossing(Travel g, double from, double to, double gTo, double goal) {
    if (!(gTo >= goal)) {
        return to;
    }
    double lo = from;
    double gLo = 0.0;
    double hi = to;
    double gHi = gTo;
    for (int i = 0; i < 60 && hi - lo > kIncrement * 1e-3; ++i) {
        double u = lo + (hi - lo) * (goal - gLo) / (gHi - gLo);
        // Secant steps that crowd one end fall back to halving.
        double const margin = 0.05 * (hi - lo);
        if (!(u > lo + margin && u < hi - margin)) {
            u = 0.5 * (lo + hi);
        }
        double const gu = g(u);
        if (gu >= goal) {
            hi = u;
            gHi = gu;
        } else {
            lo = u;
            gLo = gu;
        }
    }
    return hi;
}

bool Spread(Vector3 const (&points)[4], double tolerance) {
    for (int i = 1; i < 4; ++i) {
        if ((points[i] - points[0]).Length() > tolerance) {
            return true;
        }
    }
    return false;
}

double Distance(Vector3 const& a, Vector3 const& b) { return (a - b).Length(); }

// Degrees between the orientations of two poses.
double TurnOfRotations(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            double const d = static_cast<double>(a(i, k)) - b(i, k);
            sum += d * d;
        }
    }
    double const half = std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
    return 2.0 * std::asin(half) * kRadToDeg;
}

[[noreturn]] void Refuse(std::string const& text) {
    Log::addError(text);
    throw std::invalid_argument(text);
}

} // namespace

PathElementSpline::PathElementSpline(int32_t cmdIndex_, int32_t nextCmdIndex_)
    : PathElementSplineBase(cmdIndex_, nextCmdIndex_) {}

PathElementSpline::~PathElementSpline() = default;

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
    TakeControlState(3, p2);
    DataTypes::BezierCasteljau* const curves[] = {&positionCurve, &xAxisCurve, &zAxisCurve, &extCurve};
    SplinePolynomial<3>* const polynomials[] = {&positionPolynomial, &xAxisPolynomial, &zAxisPolynomial,
                                                &extPolynomial};
    for (int curve = 0; curve < 4; ++curve) {
        for (int point = 0; point < 3; ++point) {
            curves[curve]->AddStartPoint(controlPoints[curve][point]);
        }
        polynomials[curve]->SetQuadratic(controlPoints[curve][0], controlPoints[curve][1], controlPoints[curve][2]);
    }
    hasCurves = true;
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
    DataTypes::BezierCasteljau* const curves[] = {&positionCurve, &xAxisCurve, &zAxisCurve, &extCurve};
    SplinePolynomial<3>* const polynomials[] = {&positionPolynomial, &xAxisPolynomial, &zAxisPolynomial,
                                                &extPolynomial};
    for (int curve = 0; curve < 4; ++curve) {
        for (int point = 0; point < 4; ++point) {
            curves[curve]->AddStartPoint(controlPoints[curve][point]);
        }
        polynomials[curve]->SetCubic(controlPoints[curve][0], controlPoints[curve][1], controlPoints[curve][2],
                                     controlPoints[curve][3]);
    }
    hasCurves = true;
    vel = vel_;
    velStart = velStart_;
    velEnd = velEnd_;
}

void PathElementSpline::TangentControlStates(RobotState const& from, RobotState const& corner, RobotState const& to,
                                             Vector3 const& dirFrom, Vector3 const& dirTo, float travelFrom,
                                             float travelTo, RobotState& inner1, RobotState& inner2) {
    Vector3 const start = from.posCartRobot.GetTranslation();
    Vector3 const end = to.posCartRobot.GetTranslation();
    double const c = Distance(end, start);
    double const handle = 0.3 * c;
    // Of the change from a to b over `travel`, a handle of 0.3·c takes
    // 0.3·c / travel; `along` sets the state that share of the change on
    // from a (turned about the axis that carries a's orientation onto b's,
    // as the main elements turn).
    auto take = [handle](float travel) { return travel > 1e-3f ? handle / travel : 0.0; };
    auto along = [](RobotState const& a, RobotState const& b, double share, RobotState& out) {
        out = a;
        Vector3 axis;
        float coarse = 0.0f;
        (a.posCartRobot.Inverse() * b.posCartRobot).GetAxisAngle(axis, coarse);
        // The angle from the distance of the rotations, which stays exact
        // for small turns: the rounding of the poses is no turn to take on.
        double const angle = TurnOfRotations(a.posCartRobot, b.posCartRobot);
        if (coarse > 0.0f) {
            out.posCartRobot.RotateAxisAngle(axis, static_cast<float>(share * angle));
        }
        for (int i = 6; i < 9; ++i) {
            out.posJointSetPoint[i] = static_cast<float>(
                a.posJointSetPoint[i] + share * (static_cast<double>(b.posJointSetPoint[i]) - a.posJointSetPoint[i]));
        }
    };
    along(from, corner, take(travelFrom), inner1);
    along(corner, to, 1.0 - take(travelTo), inner2);
    inner1.posCartRobot.SetTranslation(start + dirFrom * handle);
    inner1.UpdateABC();
    inner2.posCartRobot.SetTranslation(end - dirTo * handle);
    inner2.UpdateABC();
}

float PathElementSpline::GetVelOnSpline(float u) const {
    if (u > 1.0f) {
        return velEnd;
    }
    double const du = u;
    return static_cast<float>(static_cast<double>(velStart) * (1.0 - du) + static_cast<double>(velEnd) * du);
}

PathElementSpline::Frame PathElementSpline::FrameAt(double u) const {
    Frame f;
    double(&x)[3] = f.axis[0];
    double(&y)[3] = f.axis[1];
    double(&z)[3] = f.axis[2];
    xAxisPolynomial.At(u, x);
    zAxisPolynomial.At(u, z);
    NormalizeOrKeep(x);
    NormalizeOrKeep(z);
    Cross(z, x, y);
    NormalizeOrKeep(y);
    Cross(y, z, x);
    NormalizeOrKeep(x);
    return f;
}

double PathElementSpline::TurnBetween(Frame const& a, Frame const& b) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            double const d = a.axis[k][i] - b.axis[k][i];
            sum += d * d;
        }
    }
    double const half = std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)));
    return 2.0 * std::asin(half) * kRadToDeg;
}

void PathElementSpline::AxesAt(float u, Vector3& x, Vector3& y, Vector3& z) const {
    Frame const f = FrameAt(u);
    Vector3* const out[] = {&x, &y, &z};
    for (int k = 0; k < 3; ++k) {
        *out[k] = {static_cast<float>(f.axis[k][0]), static_cast<float>(f.axis[k][1]),
                   static_cast<float>(f.axis[k][2])};
    }
}

bool PathElementSpline::Turns() const {
    return Spread(controlPoints[1], kAxisTolerance) || Spread(controlPoints[2], kAxisTolerance);
}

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
    double perMs[SplineLookUpTable::MaxChannels]{};
    perMs[0] = turns ? velOri / 1000.0 : 0.0;
    for (int i = 0; i < 3; ++i) {
        perMs[1 + i] = ExtMoves(i) ? jointVel[6 + i] / 1000.0 : 0.0;
    }
    bool const limited = perMs[0] > 0.0 || perMs[1] > 0.0 || perMs[2] > 0.0 || perMs[3] > 0.0;

    double u = 0.0;
    double walked = 0.0;
    double time = 0.0;
    int n = 0;
    double const totalLength = positionPolynomial.Length(0.0, 1.0);
    // One entry per step: room for as many as the mean of the two speeds
    // takes over the curve (a blend slowed by its turn takes more).
    lookUpTable.clear();
    double const mean = 0.5 * (static_cast<double>(velStart) + static_cast<double>(velEnd));
    if (mean > 0.0) {
        constexpr double MostReserved = 65536.0;
        lookUpTable.reserve(static_cast<std::size_t>(std::min(MostReserved, totalLength * 1000.0 / (mean * kStepMs))) +
                            2);
    }
    lookUpTable.push_back({0.0f, 0.0f, 0.0f});
    Frame frameAtU = turns ? FrameAt(0.0) : Frame{};
    double extAtU[3];
    extPolynomial.At(0.0, extAtU);

    // What each limited channel travels from u to `to`: degrees, then the
    // external axes' units.
    auto channelTravel = [&](int k, double to, Frame const* frameAtTo) {
        if (k == 0) {
            return TurnBetween(frameAtU, frameAtTo != nullptr ? *frameAtTo : FrameAt(to));
        }
        double ext[3];
        extPolynomial.At(to, ext);
        return std::fabs(ext[k - 1] - extAtU[k - 1]);
    };

    while (u < 1.0) {
        float const v = GetVelOnSpline(static_cast<float>(u));
        double const request = kStepMs * static_cast<double>(v) / 1000.0;
        double next;
        double distance;
        if (!(request > 0.0)) {
            // Standstill: the parameter moves on, the distance is the chord.
            next = std::min(1.0, u + kStandstillNudge);
            distance = Distance(At(positionPolynomial, next), At(positionPolynomial, u));
        } else {
            // Where the step's distance is covered: at the curve's end when
            // less than that is left, else by Newton steps on the arc length,
            // kept inside a shrinking bracket.
            double target = 1.0;
            // The arc length from u to target, where the search found it.
            double covered = -1.0;
            double const toEnd = 1.0 - u;
            if (totalLength - walked > request) {
                double const speed0 = positionPolynomial.Speed(u);
                double lo = u;
                double hi = 1.0;
                double guess = speed0 > 0.0 ? u + request / speed0 : 0.5 * (lo + hi);
                target = hi;
                for (int i = 0; i < 40; ++i) {
                    if (!(guess > lo && guess < hi)) {
                        guess = 0.5 * (lo + hi);
                    }
                    double const s = positionPolynomial.Length(u, guess);
                    if (s >= request) {
                        hi = guess;
                    } else {
                        lo = guess;
                    }
                    if (std::fabs(s - request) <= request * 1e-10 || hi - lo < kIncrement * 1e-4) {
                        target = guess;
                        covered = s;
                        break;
                    }
                    target = hi;
                    double const slope = positionPolynomial.Speed(guess);
                    guess = slope > 0.0 ? guess - (s - request) / slope : 0.5 * (lo + hi);
                }
            }
            // A limited channel that uses up its travel first ends the step there.
            if (limited) {
                for (int k = 0; k < SplineLookUpTable::MaxChannels; ++k) {
                    if (!(perMs[k] > 0.0)) {
                        continue;
                    }
                    double const goal = perMs[k] * kStepMs;
                    double const atTarget = channelTravel(k, target, nullptr);
                    double const crossing =
                        Crossing([&](double w) { return channelTravel(k, w, nullptr); }, u, target, atTarget, goal);
                    if (crossing != target) {
                        covered = -1.0;
                    }
                    target = crossing;
                }
            }
            // The step ends on the first increment at or beyond that point.
            double const increments = std::max(1.0, std::ceil((target - u) / kIncrement));
            next = increments * kIncrement >= toEnd ? 1.0 : u + increments * kIncrement;
            if (covered >= 0.0 && next >= target && next - target <= 2.0 * kIncrement) {
                // The length found up to target and the short rest to the
                // increment by its midpoint: within 1e-13 of the whole step's
                // quadrature, at a fifth of its cost.
                distance = covered + positionPolynomial.Speed(0.5 * (target + next)) * (next - target);
            } else {
                distance = positionPolynomial.Length(u, next);
            }
        }
        Frame frameAtNext{};
        if (turns) {
            frameAtNext = FrameAt(next);
        }
        double channelMs = 0.0;
        for (int k = 0; k < SplineLookUpTable::MaxChannels; ++k) {
            if (perMs[k] > 0.0) {
                channelMs = std::max(channelMs, channelTravel(k, next, &frameAtNext) / perMs[k]);
            }
        }
        double const stepTime = std::max(request > 0.0 ? kStepMs * distance / request : 0.0, channelMs);
        u = next;
        frameAtU = frameAtNext;
        extPolynomial.At(u, extAtU);
        walked += distance;
        time += stepTime;
        ++n;
        lookUpTable.push_back({static_cast<float>(u), static_cast<float>(walked), static_cast<float>(time)});
        if (debugFlag) {
            Log::instance()->addInternal(Logging::LogLevel::DEBUG, "TableEntry: %d: t=%lf vel=%lf dur=%lf dist=%lf", n,
                                         u, static_cast<double>(v), time, walked);
        }
    }
    durationOut = time;
    lengthOut = walked;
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
    if (std::max(velStart, velEnd) <= 0.0f && Spread(controlPoints[0], kPositionTolerance)) {
        Refuse("PathElementSpline: the blend moves but its speeds are 0");
    }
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
    if (!hasCurves) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    bool const inRange = IsTimeInRange(tMs);
    float const u = inRange && !lookUpTable.empty() ? SplineLookUpTable::ParameterAtTime(lookUpTable, tMs) : 1.0f;
    PoseAt(u, out);
    return !inRange;
}

void PathElementSpline::PoseAt(float u, RobotState& out) const {
    if (!hasCurves) {
        throw std::invalid_argument("BezierCasteljau: not enough points to interpolate");
    }
    Vector3 x;
    Vector3 y;
    Vector3 z;
    AxesAt(u, x, y, z);
    out.posCartRobot = DataTypes::Matrix44(x, y, z, At(positionPolynomial, u));
    out.UpdateABC();
    double ext[3];
    extPolynomial.At(u, ext);
    for (int i = 0; i < 3; ++i) {
        out.posJointSetPoint[6 + i] = static_cast<float>(ext[i]);
    }
}

float PathElementSpline::GetVel() const { return std::max(velStart, velEnd); }

std::string PathElementSpline::ToString() const {
    return "PathElementSpline from " + controlPoints[0][0].ToString() + " to " + controlPoints[0][3].ToString();
}

} // namespace Tarvik::Programs
