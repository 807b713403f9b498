#include "trajectory/PathBasicCurve.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

using Logging::LogLevel;

template <typename... Args>
void Debug(std::string const& format, Args const&... args) {
    Log::instance()->addInternal(LogLevel::DEBUG, format, args...);
}

template <typename... Args>
void Error(std::string const& format, Args const&... args) {
    Log::instance()->addInternal(LogLevel::ERROR, format, args...);
}

void EmptyDebugLine() { Log::instance()->addInternal(LogLevel::DEBUG, std::string()); }

std::string FormatProfile(char const* prefix, float length, float velocity, float durationMs) {
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), "%s%.2f with %.2f units/s in %.2f ms", prefix, static_cast<double>(length),
                  static_cast<double>(velocity), static_cast<double>(durationMs));
    return buffer;
}

// Prepares one section of a composite profile; a failure is logged with the
// case and the section named and passed on unchanged.
template <typename Section>
void PrepareSection(Section& section, char const* what) {
    try {
        section.PrepareAcceleration();
    } catch (std::exception const& e) {
        Error(std::string("PathBasicCurve: Exception in ") + what + ": %s", e.what());
        throw;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// PathBasicCurveAcc

void PathBasicCurveAcc::ComputeAccValues() {
    float const j = accInc;
    float const a = accReached;
    float const T1 = duration0;
    float const T2 = durationPhase1;
    vel1 = 0.5f * j * T1 * T1;
    vel2 = vel1 + a * T2;
    velocityReached = vel2 + a * T1 - vel1;
    pos1 = j * T1 * T1 * T1 / 6.0f;
    pos2 = pos1 + vel1 * T2 + 0.5f * a * T2 * T2;
    pos3 = pos2 + vel2 * T1 + 0.5f * a * T1 * T1 - j * T1 * T1 * T1 / 6.0f;
}

float PathBasicCurveAcc::PrepareAcceleration() {
    float const v = velSetPoint;
    float const A = acc;
    float const j = accInc;
    float const L = maxLength;

    if (debugFlag) {
        Debug("PathBasicCurveAcc - PrepareAcceleration: from 0.0 to %.2f in max %.2f units. acc=%.2f, accInc=%.2f", v,
              L, A, j);
    }
    if (!(A > 0.0f)) {
        throw std::invalid_argument("PathBasicCurveAcc: acceleration must be greater than 0");
    }
    if (j == 0.0f) {
        throw std::invalid_argument("PathBasicCurveAcc: accInc must not be 0!");
    }
    // A ramp to a speed of 0 (or NaN) has no duration that makes sense: the
    // constant-acceleration phase would be 0/0.
    if (!(v > 0.0f)) {
        throw std::invalid_argument("PathBasicCurveAcc: speed must be greater than 0");
    }

    velocityReached = v;
    accReached = A;
    duration0 = A / j;
    vel1 = 0.5f * j * duration0 * duration0;

    // The two jerk phases alone would overshoot the speed: no constant
    // acceleration, and the peak acceleration drops below A.
    if (v < 2.0f * vel1) {
        float const twiceVel1 = 2.0f * vel1;
        duration0 = std::sqrt(v / j);
        accReached = duration0 * j;
        vel1 = v / 2.0f;
        if (debugFlag) {
            Debug("*********** Test1: 2.0f * v0 %.2f > velSetPoint %.2f ****************", twiceVel1, v);
            Debug("*********** Results: new acc %.2f, original acc %.2f", accReached, A);
        }
    }
    durationPhase1 = (v - 2.0f * vel1) / accReached;
    ComputeAccValues();

    // Distance of the ramp without a constant-acceleration phase.
    float const p = j * duration0 * duration0 * duration0;
    if (p > L) {
        // Too short even for the jerk phases: shorter jerk phases, lower speed.
        float const oldT1 = duration0;
        duration0 = static_cast<float>(std::cbrt(static_cast<double>(L) / static_cast<double>(j)));
        accReached = j * duration0;
        durationPhase1 = 0.0f;
        ComputeAccValues();
        if (debugFlag) {
            Debug("*********** Test2: tmpP2Inc %.2f > maxLength %.2f ****************", p, L);
            Debug("Limiting duration0 from %.2f to %.2f", oldT1, duration0);
        }
    } else if (pos3 > L) {
        // Too short for the whole constant-acceleration phase. The larger root
        // of (A/2)·T2² + vel1·T2 − (L − p) = 0 overestimates T2 (the true
        // linear coefficient is larger), so T2 is then shortened in 10 ms
        // steps until the ramp fits.
        if (debugFlag) {
            Debug("*********** Test3: p2 %.2f > maxLength %.2f ****************", pos3, L);
        }
        double const dA = A;
        double const dVel1 = vel1;
        double const root = std::sqrt(dVel1 * dVel1 + 2.0 * dA * (static_cast<double>(L) - p));
        double const r1 = (-dVel1 + root) / dA;
        double const r2 = (-dVel1 - root) / dA;
        durationPhase1 = static_cast<float>(std::max(r1, r2));
        accReached = duration0 * j;
        ComputeAccValues();
        int passes = 0;
        while (pos3 > L && durationPhase1 > 0.0f) {
            durationPhase1 = durationPhase1 > 0.01f ? durationPhase1 - 0.01f : 0.0f;
            ComputeAccValues();
            ++passes;
        }
        if (debugFlag) {
            Debug("Iteration finished after %d loops", passes);
            Debug("*********** Results: new duration phase1 %.2f, length %.2f, accReached %.2f (planned: %.2f)",
                  durationPhase1, pos3, accReached, A);
        }
    }

    lengthReached = pos3;
    t1Ms = duration0 * 1000.0f;
    t2Ms = (duration0 + durationPhase1) * 1000.0f;
    durationInMs = (2.0f * duration0 + durationPhase1) * 1000.0f;

    if (debugFlag) {
        Debug("CurveAcc: lengthReached %.2f, velocityReached %.2f duration %.2f", lengthReached, velocityReached,
              durationInMs);
        Debug("CurveAcc Duration AccInc: %.2f  - Acc: %.2f  - AccInc: %.2f  - Complete: %.2f", duration0,
              durationPhase1, duration0, durationInMs);
        EmptyDebugLine();
    }
    return durationInMs;
}

float PathBasicCurveAcc::GetValue(float tMs) const {
    float const t = mirrored ? durationInMs - tMs : tMs;
    float x;
    if (t >= durationInMs) {
        x = lengthReached;
    } else if (t > t2Ms) {
        float const u = (t - t2Ms) / 1000.0f;
        x = pos2 + vel2 * u + 0.5f * accReached * u * u - accInc * u * u * u / 6.0f;
    } else if (t > t1Ms) {
        float const u = (t - t1Ms) / 1000.0f;
        x = pos1 + vel1 * u + 0.5f * accReached * u * u;
    } else {
        float const u = t / 1000.0f;
        x = accInc * u * u * u / 6.0f;
    }
    return mirrored ? lengthReached - x : x;
}

std::string PathBasicCurveAcc::ToString() const {
    return FormatProfile("From 0 to ", lengthReached, velocityReached, durationInMs);
}

// ---------------------------------------------------------------------------
// PathBasicCurveConst

float PathBasicCurveConst::PrepareAcceleration() {
    if (!(velocity > 0.0f)) {
        throw std::invalid_argument("PathBasicCurveConst: speed must be greater than 0");
    }
    durationInMs = length / velocity * 1000.0f;
    if (debugFlag) {
        Debug("PathBasicCurveConst - PrepareAcceleration: Length %.2f with %.2f units/s in %.2f ms", length, velocity,
              durationInMs);
    }
    return durationInMs;
}

float PathBasicCurveConst::GetValue(float tMs) const {
    if (tMs >= durationInMs) {
        return length;
    }
    if (tMs > 0.0f) {
        return velocity * tMs / 1000.0f;
    }
    return 0.0f;
}

std::string PathBasicCurveConst::ToString() const {
    return FormatProfile("From 0 to ", length, velocity, durationInMs);
}

// ---------------------------------------------------------------------------
// PathBasicCurve

float PathBasicCurve::PrepareAcceleration() {
    curveFront.debugFlag = debugFlag;
    curveMiddle.debugFlag = debugFlag;
    curveBack.debugFlag = debugFlag;

    if (std::fabs(length) < 0.01f) {
        if (debugFlag) {
            Debug("PathBasicCurve::PrepareAcceleration - Element with length < 0.01 units");
        }
        return 0.0f;
    }
    if (debugFlag) {
        EmptyDebugLine();
        Debug("PathBasicCurve - PrepareAcceleration");
        Debug("Length %.2f", length);
        Debug("Vel  %.2f VelStart %.2f VelEnd %.2f", vel, velStart, velEnd);
        Debug("Acc  %.2f AccInc %.2f", acc, accInc);
        EmptyDebugLine();
    }
    if (!(length >= 0.0f)) {
        Error("PathBasicCurve::PrepareAcceleration: Negative length %.2f!", length);
        throw std::invalid_argument("PathBasicCurve: length must not be negative");
    }
    // A channel that has to move but may not move at all would get an
    // infinite or undefined duration and jump to its end when sampled.
    if (!(vel > 0.0f)) {
        Error("PathBasicCurve::PrepareAcceleration: Speed %.2f for a length of %.2f units!", vel, length);
        throw std::invalid_argument("PathBasicCurve: speed must be greater than 0");
    }

    frontBase = 0.0f;
    backBase = 0.0f;
    if (velStart == 0.0f && velEnd == 0.0f) {
        curveFront.velSetPoint = vel;
        curveFront.acc = acc;
        curveFront.accInc = accInc;
        curveFront.maxLength = length / 2.0f;
        PrepareSection(curveFront, "single motion, curveFront");

        // The braking ramp is the accelerating ramp run backwards. Planned on
        // its own from the front's reached speed it would be the same ramp,
        // except where rounding lifts its length just above half the
        // distance: it would then shorten itself and brake from a lower
        // speed than the cruise, a jump in speed.
        curveBack = curveFront;
        curveBack.mirrored = true;
        curveBack.velSetPoint = curveFront.velocityReached;

        velReached = curveFront.velocityReached;
        curveMiddle.velocity = velReached;
        curveMiddle.length = length - curveFront.lengthReached - curveBack.lengthReached;
        PrepareSection(curveMiddle, "single motion, curveMiddle");
    } else if (velStart == 0.0f && velEnd == vel) {
        curveFront.velSetPoint = vel;
        curveFront.acc = acc;
        curveFront.accInc = accInc;
        curveFront.maxLength = length;
        PrepareSection(curveFront, "motion start, curveFront");

        velReached = curveFront.velocityReached;
        curveMiddle.velocity = velReached;
        curveMiddle.length = length - curveFront.lengthReached;
        PrepareSection(curveMiddle, "motion start, curveMiddle");
    } else if (velStart == vel && velEnd == 0.0f) {
        curveBack.mirrored = true;
        curveBack.velSetPoint = vel;
        curveBack.acc = acc;
        curveBack.accInc = accInc;
        curveBack.maxLength = length;
        PrepareSection(curveBack, "motion end, curveBack");

        velReached = curveBack.velocityReached;
        curveMiddle.velocity = velReached;
        curveMiddle.length = length - curveBack.lengthReached;
        PrepareSection(curveMiddle, "motion end, curveMiddle");
    } else if (velStart == vel && velEnd == vel) {
        curveMiddle.velocity = vel;
        curveMiddle.length = length;
        velReached = vel;
        PrepareSection(curveMiddle, "middle motion, curveMiddle");
    } else if (velStart >= 0.0f && velEnd >= 0.0f && velStart <= vel && velEnd <= vel) {
        PrepareBetween();
    } else {
        Error("PathBasicCurve::PrepareAcceleration: Not planned element sequence!");
        throw std::runtime_error("PathBasicCurve: not planned motion type!");
    }
    return 0.0f;
}

float PathBasicCurve::FrontLength() const {
    return curveFront.lengthReached + frontBase * curveFront.GetDurationInMs() / 1000.0f;
}

float PathBasicCurve::BackLength() const {
    return curveBack.lengthReached + backBase * curveBack.GetDurationInMs() / 1000.0f;
}

void PathBasicCurve::PrepareBetween() {
    frontBase = velStart;
    backBase = velEnd;
    // Plans both ramps for the cruise speed `cruise`; true when they reach
    // it within the distance.
    auto plan = [&](float cruise) {
        PathBasicCurveAcc const fresh;
        curveFront = fresh;
        curveBack = fresh;
        curveFront.debugFlag = debugFlag;
        curveBack.debugFlag = debugFlag;
        curveBack.mirrored = true;
        bool reached = true;
        for (PathBasicCurveAcc* ramp : {&curveFront, &curveBack}) {
            float const rise = cruise - (ramp == &curveFront ? velStart : velEnd);
            if (rise <= 1e-4f * cruise) {
                continue; // no ramp: the end runs at the cruise speed
            }
            ramp->velSetPoint = rise;
            ramp->acc = acc;
            ramp->accInc = accInc;
            ramp->maxLength = length;
            PrepareSection(*ramp, "blended motion, ramp");
            reached = reached && ramp->velocityReached >= 0.999f * rise;
        }
        return reached && FrontLength() + BackLength() <= length;
    };
    float cruise = vel;
    if (!plan(cruise)) {
        // The highest cruise speed whose ramps fit, by bisection.
        float low = std::max(velStart, velEnd);
        float high = vel;
        if (!plan(low) && velEnd > velStart) {
            // Too short to speed up from the start speed to the end speed:
            // it speeds up as far as the distance allows and ends slower
            // than velEnd (velReached says how fast), as a motion start
            // too short for its cruise speed does.
            low = RiseWithin();
        } else if (!plan(low)) {
            // Too short to slow from the start speed to the end speed: it
            // runs at the higher of them, never faster.
            curveFront = PathBasicCurveAcc{};
            curveBack = PathBasicCurveAcc{};
            curveBack.mirrored = true;
            frontBase = 0.0f;
            backBase = 0.0f;
        } else {
            for (int i = 0; i < 24 && high - low > 1e-3f * vel; ++i) {
                float const middle = 0.5f * (low + high);
                if (plan(middle)) {
                    low = middle;
                } else {
                    high = middle;
                }
            }
            plan(low);
        }
        cruise = low;
    }
    velReached = cruise;
    curveMiddle.velocity = cruise;
    curveMiddle.length = std::max(0.0f, length - FrontLength() - BackLength());
    PrepareSection(curveMiddle, "blended motion, curveMiddle");
}

float PathBasicCurve::RiseWithin() {
    curveBack = PathBasicCurveAcc{};
    curveBack.mirrored = true;
    backBase = 0.0f;
    frontBase = velStart;
    // The front ramp alone, rising by `rise` from velStart; true when it
    // and the start speed it rides on fit the distance.
    auto rising = [&](float rise) {
        curveFront = PathBasicCurveAcc{};
        curveFront.debugFlag = debugFlag;
        curveFront.velSetPoint = rise;
        curveFront.acc = acc;
        curveFront.accInc = accInc;
        curveFront.maxLength = length;
        PrepareSection(curveFront, "blended motion, rising ramp");
        return FrontLength() <= length;
    };
    float low = 0.0f;
    float high = velEnd - velStart;
    if (!rising(high)) {
        for (int i = 0; i < 24 && high - low > 1e-3f * vel; ++i) {
            float const middle = 0.5f * (low + high);
            if (rising(middle)) {
                low = middle;
            } else {
                high = middle;
            }
        }
        if (!(low > 0.0f) || !rising(low)) {
            // Not even the smallest rise fits: the start speed throughout.
            curveFront = PathBasicCurveAcc{};
            return velStart;
        }
    }
    return velStart + curveFront.velocityReached;
}

float PathBasicCurve::GetValue(float tMs) const {
    float const tau = tMs * scale;
    float const d1 = curveFront.GetDurationInMs();
    float const d2 = curveMiddle.GetDurationInMs();
    float const d3 = curveBack.GetDurationInMs();
    float x;
    if (tau >= d1 + d2 + d3) {
        x = length;
    } else if (frontBase > 0.0f || backBase > 0.0f) {
        if (tau >= d1 + d2) {
            float const u = tau - d1 - d2;
            x = FrontLength() + curveMiddle.length + curveBack.GetValue(u) + backBase * u / 1000.0f;
        } else if (tau >= d1) {
            x = FrontLength() + curveMiddle.GetValue(tau - d1);
        } else if (tau >= 0.0f) {
            x = curveFront.GetValue(tau) + frontBase * tau / 1000.0f;
        } else {
            x = 0.0f;
        }
        x = std::min(length, x);
    } else if (tau >= d1 + d2) {
        // The three sections' lengths add up to length only within float
        // rounding: never report more than the whole distance.
        x = std::min(length, curveFront.lengthReached + curveMiddle.length + curveBack.GetValue(tau - d1 - d2));
    } else if (tau >= d1) {
        x = std::min(length, curveFront.lengthReached + curveMiddle.GetValue(tau - d1));
    } else if (tau >= 0.0f) {
        x = curveFront.GetValue(tau);
    } else {
        x = 0.0f;
    }
    if (debugFlag) {
        Debug("Curve: t=%.2f, pos=%.2f", tau, x);
    }
    return x;
}

double PathBasicCurve::GetValuePrecise(double tMs) const { return PathBasicCurvePrecise(*this).GetValue(tMs); }

float PathBasicCurve::GetDurationInMs() const {
    return curveFront.GetDurationInMs() + curveMiddle.GetDurationInMs() + curveBack.GetDurationInMs();
}

float PathBasicCurve::StartSpeed() const {
    if (GetDurationInMs() <= 0.0f) {
        return velStart;
    }
    return curveFront.GetDurationInMs() > 0.0f ? frontBase : velReached;
}

float PathBasicCurve::EndSpeed() const {
    if (GetDurationInMs() <= 0.0f) {
        return velEnd;
    }
    return curveBack.GetDurationInMs() > 0.0f ? backBase : velReached;
}

float PathBasicCurve::ReachableSpeed(float from, float distance) const {
    double const top = vel;
    double const low = std::clamp(static_cast<double>(from), 0.0, top);
    double const a = acc;
    double const j = accInc;
    if (!(a > 0.0) || !(j > 0.0) || !(distance > 0.0f)) {
        return static_cast<float>(low);
    }
    // The ramp's own float planning rounds: a little of the distance is
    // kept back.
    double const room = 0.98 * distance;
    // A ramp by dv lasts 2·sqrt(dv/j) below a²/j, dv/a + a/j above, and its
    // speed is symmetric about the mean of its two ends.
    auto covers = [&](double dv) {
        double const t = dv <= a * a / j ? 2.0 * std::sqrt(dv / j) : dv / a + a / j;
        return (low + 0.5 * dv) * t;
    };
    if (covers(top - low) <= room) {
        return vel;
    }
    double lo = 0.0;
    double hi = top - low;
    for (int i = 0; i < 40 && hi - lo > 1e-6 * (top + 1.0); ++i) {
        double const middle = 0.5 * (lo + hi);
        if (covers(middle) <= room) {
            lo = middle;
        } else {
            hi = middle;
        }
    }
    return static_cast<float>(low + lo);
}

void PathBasicCurve::AdaptToDuration(float durationMs) {
    float const current = GetDurationInMs();
    if (!(durationMs >= current)) {
        Error("JointElementSingle: Duration to adapt to is smaller then current duration! Cannot accelerate motion!");
        throw std::invalid_argument("JointElementSingle: Illegal acceleration requested!");
    }
    scale = current == 0.0f ? 1.0f : current / durationMs;
    if (debugFlag) {
        Debug("Scale set to %.2f, new duration is %.2f ms", scale, durationMs);
    }
}

void PathBasicCurve::SetDebugFlag(bool flag) {
    debugFlag = flag;
    curveFront.debugFlag = flag;
    curveMiddle.debugFlag = flag;
    curveBack.debugFlag = flag;
}

std::string PathBasicCurve::ToString() const {
    return FormatProfile("PathBasicCurve from 0 to ", length, velReached * scale, GetDurationInMs());
}

// ---------------------------------------------------------------------------
// PathBasicCurvePrecise

void PathBasicCurvePrecise::Ramp::From(PathBasicCurveAcc const& ramp) {
    t1 = ramp.duration0;
    t2 = ramp.durationPhase1;
    a = ramp.accReached;
    j = ramp.accInc;
    vel1 = 0.5 * j * t1 * t1;
    vel2 = vel1 + a * t2;
    velocity = vel2 + a * t1 - vel1;
    pos1 = j * t1 * t1 * t1 / 6.0;
    pos2 = pos1 + vel1 * t2 + 0.5 * a * t2 * t2;
    length = pos2 + vel2 * t1 + 0.5 * a * t1 * t1 - j * t1 * t1 * t1 / 6.0;
    durationMs = (2.0 * t1 + t2) * 1000.0;
}

double PathBasicCurvePrecise::Ramp::At(double tMs) const {
    double const t = std::clamp(tMs, 0.0, durationMs) / 1000.0;
    if (t > t1 + t2) {
        double const u = t - t1 - t2;
        return pos2 + vel2 * u + 0.5 * a * u * u - j * u * u * u / 6.0;
    }
    if (t > t1) {
        double const u = t - t1;
        return pos1 + vel1 * u + 0.5 * a * u * u;
    }
    return j * t * t * t / 6.0;
}

PathBasicCurvePrecise::PathBasicCurvePrecise(PathBasicCurve const& curve) : length(curve.length) {
    double const stored = curve.GetDurationInMs();
    planned = stored > 0.0;
    if (!planned) {
        return;
    }
    bool const hasFront = curve.curveFront.GetDurationInMs() > 0.0f;
    bool const hasBack = curve.curveBack.GetDurationInMs() > 0.0f;
    front.From(curve.curveFront);
    back.From(curve.curveBack);
    frontLength = hasFront ? front.length : 0.0;
    backLength = hasBack ? back.length : 0.0;
    frontMs = hasFront ? front.durationMs : 0.0;
    backMs = hasBack ? back.durationMs : 0.0;
    // The constant section runs at the speed the ramps reach, over what
    // they leave of the distance.
    cruise = hasFront ? front.velocity : (hasBack ? back.velocity : curve.curveMiddle.velocity);
    middleLength = std::max(0.0, length - frontLength - backLength);
    middleMs = cruise > 0.0 ? middleLength / cruise * 1000.0 : 0.0;
    timeScale = static_cast<double>(curve.scale) * (frontMs + middleMs + backMs) / stored;
}

double PathBasicCurvePrecise::GetValue(double tMs) const {
    if (!planned) {
        return tMs >= 0.0 ? length : 0.0;
    }
    double const tau = tMs * timeScale;
    if (tau <= 0.0) {
        return 0.0;
    }
    double x;
    if (tau >= frontMs + middleMs + backMs) {
        x = length;
    } else if (tau >= frontMs + middleMs) {
        x = frontLength + middleLength + backLength - back.At(frontMs + middleMs + backMs - tau);
    } else if (tau >= frontMs) {
        x = frontLength + cruise * (tau - frontMs) / 1000.0;
    } else {
        x = front.At(tau);
    }
    return std::min(x, length);
}

} // namespace Tarvik::Programs
