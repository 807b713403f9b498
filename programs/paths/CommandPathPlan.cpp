// Velocity planning of a path: corner velocities, joint-limited
// accelerations through the planner's kinematic model, and the motion parts
// of one segment (acceleration, constant velocity, braking, a blended part
// that cuts the corner, a two-phase stop), with the orientation spread over
// the parts.

#include "programs/paths/CommandPath.h"

#include "programs/paths/PathPlanning.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

using DataTypes::Vector3;

// A vector too short to have a direction comes back as the zero vector, so callers must test for
// it, by IsZero or a length below 1e-4, before they measure an angle with it.
Vector3 Unit(Vector3 const& v) { return v.Normalized().value_or(Vector3{}); }

bool IsZero(Vector3 const& v) { return v.Length() < 1e-4; }

} // namespace

// Every solve hands the model m_SeedJoints again, so the two poses that callers compare both start
// from the same joints instead of one starting from the result of the other. m_SolveModel takes
// precedence when it is set; without either model nothing can be planned and the call throws.
void CommandPath::SolveJoints(Vector3 const& p, Vector3 const& o, float (&joints)[9]) {
    Kinematic::RobotKinematic* const model = m_SolveModel != nullptr ? m_SolveModel : m_PlannerKinematic;
    if (model == nullptr) {
        throw std::runtime_error("CommandPath: no kinematic model to plan the path with");
    }
    DataTypes::Matrix44 target;
    target.SetRotationABCDeg(o.x, o.y, o.z);
    target.SetTranslation(p);
    model->ResetLastJoints(m_SeedJoints);
    model->SetPosition(target, m_SeedJoints);
    model->GetJoints(joints);
}

// Tests the first cycle of a start from rest: the joints are solved at p and one step further
// along u, and the joint that exceeds its own limit the most decides. The result can lie above
// m_AccLin when the joints have reserves, so callers take the minimum with m_AccLin.
double CommandPath::CalcJointLimitedLinearAcceleration(Vector3 const& p, Vector3 const& o, Vector3 const& u, double dt,
                                                       double segment) {
    // Distance covered from standstill in one cycle at m_AccLin, for example 0.5 * 1000 * 0.01 *
    // 0.01 = 0.05.
    double const c = m_AccLin * 0.5 * dt * dt;
    double const b = std::min(c, segment);
    float j0[9];
    float j1[9];
    SolveJoints(p, o, j0);
    SolveJoints(p + u * b, o, j1);
    // When the segment is shorter than that step, the joint change is scaled up as if the whole
    // step had been made. For tiny steps the factor stays 1, which avoids dividing by almost
    // nothing.
    double const k = b > 0.001 ? c / b : 1.0;
    double ratio = 0.0;
    for (int i = 0; i < 9; ++i) {
        if (m_JointAccelerations[i] > 0.0f) {
            // From d = a / 2 * dt * dt follows a = 2 * d / (dt * dt). A joint that moves 0.01 in
            // 0.01 s needs 200; with a limit of 100 the ratio is 2 and the path acceleration is
            // halved. Joints with a limit of 0 do not count.
            ratio = std::max(ratio, std::fabs((j1[i] - j0[i]) * k * 2.0 / (dt * dt)) / m_JointAccelerations[i]);
        }
    }
    return ratio > 0.0 ? m_AccLin / ratio : m_AccLin;
}

// Compares the joints one cycle past p on the old direction with those one cycle past p on the new
// one. Their difference over dt squared is the joint acceleration that the turn at speed v costs.
// The result never exceeds m_AccLin, so its ratio to m_AccLin can be used directly as a reduction
// factor.
double CommandPath::CalcJointLimitedCornerAcceleration(Vector3 const& p, Vector3 const& o1, Vector3 const& u1, double v,
                                                       double dt, Vector3 const& u2, Vector3 const& o2) {
    // Without two directions, a real angle between them and some movement there is no turn to
    // limit.
    if (u1.Length() < 1e-4 || u2.Length() < 1e-4 || Vector3::Angle(u1, u2) < 1e-4 || std::fabs(v) * dt < 1e-9) {
        return m_AccLin;
    }
    double const s = std::fabs(v) * dt;
    float j1[9];
    float j2[9];
    SolveJoints(p + u1 * s, o1, j1);
    SolveJoints(p + u2 * s, o2, j2);
    double peak = 0.0;
    for (int i = 0; i < 9; ++i) {
        if (m_JointAccelerations[i] > 0.0f) {
            // A joint that differs by 0.04 after 0.01 s would need 400; with a limit of 200 the
            // peak is 2 and half of m_AccLin is returned.
            peak = std::max(peak, std::fabs(j2[i] - j1[i]) / (dt * dt) / m_JointAccelerations[i]);
        }
    }
    if (!std::isfinite(peak) || peak < 1e-9) {
        return m_AccLin;
    }
    double const limited = m_AccLin / peak;
    if (!std::isfinite(limited) || limited < 0.0) {
        return m_AccLin;
    }
    return std::min(m_AccLin, limited);
}

// Lowers v until the joints can follow the turn. Each round multiplies v by the share of m_AccLin
// that the joints allow at that speed. The joint angles do not follow the speed exactly linearly,
// so the test is repeated, at most eight times. The result is not above the v passed in, as long
// as that is not negative.
double CommandPath::CalcJointLimitedCornerVelocity(Vector3 const& p, Vector3 const& o, Vector3 const& u1, double v,
                                                   double dt, Vector3 const& u2) {
    if (u1.Length() < 1e-4 || u2.Length() < 1e-4 || Vector3::Angle(u1, u2) < 1e-4) {
        return v;
    }
    for (int i = 0; i < 8; ++i) {
        double const f = CalcJointLimitedCornerAcceleration(p, o, u1, v, dt, u2, o) / m_AccLin;
        if (f >= 0.999999) {
            break;
        }
        v *= f;
        if (v < 0.0) {
            return 0.0;
        }
    }
    return std::max(v, 0.0);
}

// Finds for each executed point the highest speed at which it may be passed, and stores the list
// in m_CornerVelocities. Speed limits and turn limits come first; the passes afterwards lower
// values until neighbouring corners can be reached from each other. With fewer than two points the
// stored list stays as it was.
void CommandPath::CalculateCornerVelocities(double overrideFraction, Vector3 const& p, Vector3 const& o, double dt) {
    std::vector<MatPoint> const& points = m_ExecutedPoints;
    std::size_t const n = points.size();
    if (n < 2) {
        Log::addInfo("Es müssen mindestens 2 Punkte vorhanden sein, um die Kurvengeschwindigkeit zu berechnen");
        return;
    }
    double const percent = m_AccelerationPercent / 100.0;
    auto position = [&](std::size_t k) { return points[k].Position(); };
    std::vector<double> acc(n, 0.0);
    {
        Vector3 const d = position(0) - p;
        acc[0] = percent * std::min(m_AccLin, CalcJointLimitedLinearAcceleration(p, o, Unit(d), dt, d.Length()));
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        Vector3 const d = position(k + 1) - position(k);
        acc[k] =
            percent * std::min(m_AccLin, CalcJointLimitedLinearAcceleration(position(k), o, Unit(d), dt, d.Length()));
    }
    acc[n - 1] = n >= 2 ? acc[n - 2] : acc[0];
    if (n == 2) {
        acc[1] = acc[0];
    }

    std::vector<double> limit(n, 0.0);
    bool contour = false;
    // A point where contour and travel moves meet is passed at the slower of the two velocities.
    double const both = std::min(m_PathVelocity, static_cast<double>(m_Velocity));
    for (std::size_t k = 0; k < n; ++k) {
        int32_t const kind = points[k].kind;
        double value = 0.0;
        if (k == 0) {
            value = kind == ContourStart ? both : m_PathVelocity;
            contour = kind == ContourStart;
        } else if (kind == ContourStart) {
            value = both;
            contour = true;
        } else if (kind == ContourEnd && k >= 2) {
            value = both;
            contour = false;
        } else if (kind != Inner) {
            value = both;
        } else {
            value = contour ? m_Velocity : m_PathVelocity;
        }
        limit[k] = value * overrideFraction;
    }

    // The direction into the first point is measured from p, the position where the path is
    // entered, since no earlier point exists.
    auto into = [&](std::size_t k) { return Unit(position(k) - (k == 0 ? p : position(k - 1))); };
    auto outOf = [&](std::size_t k) { return Unit(position(k + 1) - position(k)); };
    std::vector<double> corner(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        Vector3 const u1 = into(k);
        Vector3 const u2 = outOf(k);
        double const a = percent * m_AccLin;
        double byAngle = limit[k];
        if (!IsZero(u1) && !IsZero(u2)) {
            double const theta = Vector3::Angle(u1, u2);
            if (theta > 1e-4 && a > 0.0) {
                // The turn at the corner and the first step of the next
                // segment, which may speed up, together stay within a.
                byAngle = PathPlanning::CornerVelocityByAngle(theta, dt * a);
            }
        }
        // The joint-limited search starts at limit[k] and only goes down, so this minimum also
        // keeps the corner within the velocity limit when the angle alone would allow more.
        corner[k] = std::min(byAngle, CalcJointLimitedCornerVelocity(position(k), o, u1, limit[k], dt, u2));
    }
    // The path ends at rest. The backward pass carries this zero to the corners before it.
    corner[n - 1] = 0.0;

    // The velocity reached from v0 with acceleration a within the length.
    auto reachable = [dt](double v0, double a, double length) {
        double v = v0;
        double covered = 0.0;
        // Only whole cycles count, which gives a little less than the continuous formula. From 0
        // with a = 100, dt = 0.1 and a length of 3, two cycles cover 2.0 and the third would need
        // 2.5 more, so the result is 20 and not 24.5. An acceleration of 0 returns v0.
        for (int cycles = 0; cycles < 1000000 && a > 0.0; ++cycles) {
            double const next = v + a * dt;
            double const step = (v + next) / 2.0 * dt;
            if (covered + step > length) {
                break;
            }
            covered += step;
            v = next;
        }
        return v;
    };
    int passes = 0;
    bool changed = true;
    // Each pass can only lower values, and a corner lowered in one pass may tighten its neighbours
    // again, so the passes repeat until nothing moves by more than 1e-6 or ten rounds are done.
    while (changed && passes < 10) {
        changed = false;
        ++passes;
        // Backward: a corner may be no faster than braking to the next corner allows. Braking is
        // computed as accelerating from the next corner back to this one.
        for (std::size_t k = n - 1; k-- > 0;) {
            double const v = reachable(corner[k + 1], acc[k], (position(k + 1) - position(k)).Length());
            if (corner[k] > v + 1e-6) {
                corner[k] = v;
                changed = true;
            }
        }
        // Forward: a corner may be no faster than what can be reached from the corner before it.
        for (std::size_t k = 1; k < n; ++k) {
            double const v = reachable(corner[k - 1], acc[k - 1], (position(k) - position(k - 1)).Length());
            if (corner[k] > v + 1e-6) {
                corner[k] = v;
                changed = true;
            }
        }
        // The joint limit is tested again at the lowered speeds, because the joint positions it
        // compares depend on the speed.
        for (std::size_t k = 1; k + 1 < n; ++k) {
            double const v = CalcJointLimitedCornerVelocity(position(k), o, into(k), corner[k], dt, outOf(k));
            if (v < corner[k] - 1e-6) {
                corner[k] = v;
                changed = true;
            }
        }
    }
    // Still changing after the tenth pass: the values reached so far are used all the same.
    if (changed) {
        Log::instance()->addInternal(
            Logging::LogLevel::INFO,
            "Warnung: vCorner-Konvergenz nach %d Durchläufen nicht erreicht, Ergebnis kann suboptimal sein", 10);
    }
    m_CornerVelocities = std::move(corner);
}

// Builds the one-cycle part that leaves the segment before its end and heads for a point given by
// the next segment. It changes the part passed in and advances planned, and returns a copy of that
// part for the queue. If target and next coincide there is nothing to aim at, and both stay
// unchanged.
CommandPath::MotionParameters CommandPath::ComputeBlendedDirection(Vector3 const& target, Vector3 const& next,
                                                                   double dt, double velocityLimit,
                                                                   Vector3 const& start, MotionParameters& part,
                                                                   double& planned, Vector3 const& o,
                                                                   Vector3 const& targetOrientation) {
    Vector3 const dN = Unit(next - target);
    if (IsZero(dN)) {
        return part;
    }
    // The place already reached: the part's direction must still be that of the current segment
    // here, since planned is measured along it from start.
    Vector3 const c = start + part.direction * planned;
    double const vf = part.startVelocity;
    double vl = std::min(vf + part.acceleration * dt, velocityLimit);
    double step = 0.0;
    Vector3 e;
    // The aim point depends on the step, the step on the end velocity, and the end velocity on the
    // angle to the aim point. The loop settles this circle in at most five rounds, the last of
    // which accepts the limit it finds.
    for (int iteration = 0; iteration < 5; ++iteration) {
        step = (vf + vl) / 2.0 * dt;
        Vector3 const q = PathPlanning::BlendAimPoint(target, dN, c, step);
        e = Unit(q - c);
        double const theta = Vector3::Angle(part.direction, e);
        double const A = CalcJointLimitedCornerAcceleration(start, o, part.direction, vl, dt, e, targetOrientation);
        // Turning by theta at constant speed v changes the velocity by 2 * v * sin(theta / 2),
        // which must fit into one cycle of acceleration. With A = 1000, 100 percent and dt = 0.01
        // the change may be 10, so a turn of 60 degrees allows a speed of 10. Nearly straight
        // turns are left out because the divisor goes to 0.
        double const allowed =
            theta < 1e-6 ? vl : std::min(vl, (m_AccelerationPercent / 100.0 * A * dt) / (2.0 * std::sin(theta / 2.0)));
        if (vl <= allowed + 1e-6 || iteration == 4) {
            if (vl > allowed + 1e-6) {
                vl = allowed;
            }
            break;
        }
        vl = allowed;
    }
    part.distance = static_cast<float>(step);
    part.endVelocity = static_cast<float>(vl);
    part.direction = e;
    planned += step;
    MotionParameters result = part;
    result.direction = e;
    result.distance = static_cast<float>(step);
    result.endVelocity = static_cast<float>(vl);
    return result;
}

void CommandPath::AppendPart(MotionParameters const& part, double& planned) {
    m_Queue.push_back(part);
    planned += std::fabs(part.distance);
    m_Template.endVelocity = part.endVelocity;
    m_Template.acceleration = part.acceleration;
}

// Queues the parts that bring the speed Q to rest within the distance R. The split supplies two
// decelerations, each held for a whole number of cycles, so that the stop need not fall on a
// fraction of a cycle. D is the full segment length and serves only for the overrun message.
void CommandPath::StopSearch(double Q, double R, double D, double a, double dt, double& planned) {
    PathPlanning::StopSplit const split = PathPlanning::FindStopSplit(Q, R, a, dt);
    auto phase = [&](double v0, double d, int count) {
        double v = v0;
        for (int i = 0; i < count; ++i) {
            MotionParameters part = m_Template;
            part.startVelocity = static_cast<float>(v);
            part.acceleration = static_cast<float>(d);
            double end = v - d * dt;
            double distance = std::fabs(v * dt - d * dt * dt / 2.0);
            // The speed would turn negative within this cycle, so it is held at 0 and the distance
            // becomes that of a ramp down to rest: from 3 with dt = 0.01 it is 3 / 2 * 0.01 =
            // 0.015.
            if (end < 0.0) {
                end = 0.0;
                distance = std::fabs(v / 2.0 * dt);
            }
            part.endVelocity = static_cast<float>(end);
            part.distance = static_cast<float>(distance);
            AppendPart(part, planned);
            if (planned > D) {
                Log::addInfo("Der Punkt wurde überschritten");
            }
            v = end;
        }
        return v;
    };
    if (split.found) {
        double const v1 = phase(Q, split.d1, split.b);
        // The second phase has to begin at the speed where the first one ended.
        phase(v1, split.d2, split.k);
    } else {
        Log::addInfo("Keine gültige Aufteilung der Bremsphase gefunden, es wird mit maximaler Beschleunigung gebremst");
        // Without a split the full deceleration is used for as many cycles as reaching rest takes,
        // wherever that ends. For Q = 95, a = 1000 and dt = 0.01 this is 10 cycles, the last one
        // clamped to 0.
        double const count = std::ceil(Q / (a * dt));
        if (count >= 1.0) {
            phase(Q, a, static_cast<int>(std::min(count, 1e7)));
        }
    }
}

// Plans one segment from p to the target and appends its parts to m_Queue. Segments must be
// planned in path order starting with point 0, because that call fills m_CornerVelocities and
// resets m_RememberedVelocity, and each later call continues with the speed the one before it
// left.
void CommandPath::CalculateNextMotionPartVelocityMode(Vector3 const& p, Vector3 const& o, MatPoint const& target,
                                                      double dt, double overrideFraction,
                                                      Vector3 const& targetOrientation) {
    Vector3 const T = target.Position();
    double const D = (T - p).Length();
    Vector3 const u = Unit(T - p);
    double planned = 0.0;
    std::size_t const queuedBefore = m_Queue.size();
    if (m_PointIndex == 0) {
        CalculateCornerVelocities(overrideFraction, p, o, dt);
        m_RememberedVelocity = 0.0;
    }
    double const vb = m_RememberedVelocity;
    double const aJ = CalcJointLimitedLinearAcceleration(p, o, u, dt, D);
    double vs = m_Contour ? m_Velocity : m_PathVelocity;
    if (D < 1e-4) {
        // The position is already right, but an orientation may still have to be reached.
        // CalculateOrientationSteps does nothing with an empty queue, so one part is queued to
        // carry it.
        if (target.hasOrientation) {
            MotionParameters part = m_Template;
            part.startVelocity = part.endVelocity = static_cast<float>(vb);
            part.direction = u;
            part.orientation = targetOrientation;
            m_Queue.push_back(part);
        }
        Log::addInfo("Punkt schon erreicht, gehe zum nächsten Punkt weiter");
        return;
    }
    m_Template.startVelocity = m_Template.endVelocity = static_cast<float>(vb);
    m_Template.orientation = targetOrientation;
    std::size_t const nextIndex = static_cast<std::size_t>(m_PointIndex) + 1;
    bool hasNext = nextIndex < m_ExecutedPoints.size();
    Vector3 const N = hasNext ? m_ExecutedPoints[nextIndex].Position() : T;

    double vc = 0.0;
    // Without smoothing each point is a full stop: vc stays 0 and no blended part is made.
    if (m_Smoothing == 0.0f) {
        hasNext = false;
    } else if (static_cast<std::size_t>(m_PointIndex) < m_CornerVelocities.size()) {
        vc = m_CornerVelocities[static_cast<std::size_t>(m_PointIndex)];
    } else {
        Log::addInfo("vCorner für den nächsten Punkt kann nicht berücksichtigt werden, da es keinen nächsten Punkt "
                     "mehr gibt");
    }
    vs *= overrideFraction;
    // The percentage acts on the weaker of path and joint limit. The test below is written as a
    // negation so that it also rejects a value that is not a number.
    double const a = m_AccelerationPercent / 100.0 * std::min(aJ, m_AccLin);
    if (!(a > 0.0)) {
        throw std::runtime_error("CommandPath: the acceleration of the path is 0, the path cannot be planned");
    }
    m_PlannedAcceleration = a;

    int nA = 0;
    double aA = 0.0;
    double dA = 0.0;
    if (std::fabs(vb - vs) >= 0.001) {
        // The ramp is stretched to whole cycles and its acceleration lowered so that it ends
        // exactly at vs. From 0 to 95 with a = 1000 and dt = 0.01, 9.5 cycles become 10, aA
        // becomes 950 and dA is 4.75.
        nA = static_cast<int>(std::ceil((vs - vb) / a / dt));
        aA = nA != 0 ? (vs - vb) / (nA * dt) : 0.0;
        dA = aA / 2.0 * (nA * dt) * (nA * dt) + vb * nA * dt;
    }
    int nB = 0;
    double dB = 0.0;
    if (vc != vs) {
        // Braking distance divided by the mean speed gives the time, rounded up to whole cycles.
        // From 100 to 25 with a = 1000 and dt = 0.01, 7.5 cycles become 8, and dB is 8 * 0.01 *
        // 62.5 = 5.
        nB = static_cast<int>(std::ceil((vs * vs - vc * vc) / (2.0 * a) * 2.0 / (vs + vc) / dt));
        dB = nB * dt * (vs + vc) / 2.0;
    }
    if (vb < vc && D < dt * dt * aA / 2.0 + vb * dt) {
        nB = 0;
    }
    m_Template.direction = u;

    // Adds the part that cuts the corner, starting at the speed last reached. It overwrites the
    // template's direction, distance and end velocity and can carry planned past D, so it has to
    // be the last part of a segment.
    auto blend = [&]() {
        if (!hasNext) {
            return;
        }
        m_Template.startVelocity = m_Template.endVelocity;
        m_Queue.push_back(ComputeBlendedDirection(T, N, dt, vs, p, m_Template, planned, o, targetOrientation));
    };

    double vq = vs;
    double w = vs;
    bool const shortSegment = D < dA + dB;
    if (shortSegment) {
        // The full velocity does not fit into the segment, so this is the peak of a profile that
        // speeds up from vb and brakes to vc over D. With both at 0, a = 1000, D = 1 and dt = 0.01
        // it is 31.6; cut to whole cycles, m is 3 and vr is 30.
        double const vp = std::sqrt(vc * vc / 2.0 + D * a + vb * vb / 2.0);
        int const m = static_cast<int>(((vs < vp) ? (vs - vb) : (vp - vb)) / (a * dt));
        double vr = vb + m * a * dt;
        int const k = static_cast<int>(std::ceil((vr - vc) / (a * dt)));
        double const dm = vb * m * dt + a / 2.0 * (m * dt) * (m * dt);
        bool directCase1 = false;
        if (k > 0) {
            // Speeding up and then braking in whole cycles must fit into D, otherwise one
            // accelerating cycle is given up. In the example each half takes 0.45, together 0.9 of
            // 1, so the peak of 30 stays.
            if (D < vr * k * dt - a / 2.0 * (k * dt) * (k * dt) + dm) {
                vr = vb + std::max(m - 1, 0) * a * dt;
            }
            vq = w = std::min(vs, vr);
        } else if (D < dm) {
            if (vr >= vc) {
                vq = vs;
                w = vc;
            } else if (vr > vs) {
                vq = w = vs;
            } else {
                w = vr;
                directCase1 = true;
            }
        } else {
            vq = w = std::min(vs, vr);
        }
        bool decisiveZero = false;
        if (directCase1 || vc > vq) {
            if (!directCase1) {
                w = vq;
            }
            // The corner is faster than the speed reached, so the segment is used for speeding up
            // as far as whole cycles fit. With vb = 10, a = 1000, D = 0.5 and dt = 0.01 the root
            // is 33.2, which gives 2 cycles.
            nA = static_cast<int>((std::sqrt(vb * vb + 2.0 * a * D) - vb) / (a * dt));
            aA = a;
            decisiveZero = nA == 0;
        } else if (vb > w) {
            nA = 0;
            decisiveZero = nB == 0;
        } else {
            nA = static_cast<int>((w - vb) / (a * dt));
            aA = nA > 0 ? (w - vb) / (nA * dt) : 0.0;
            decisiveZero = nA == 0 && nB == 0;
        }
        // Not even one cycle of speeding up or braking fits, so the segment consists of the cut
        // toward the next point, if there is one.
        if (decisiveZero) {
            blend();
        }
    } else {
        vq = w = vs;
        // The count is negative when the segment starts faster than vs; there is no acceleration
        // phase then.
        nA = std::max(nA, 0);
    }

    double const aPrime = std::min(a, aA);
    double lastDistance = 0.0;
    double lastEnd = vb;
    for (int i = 0; i < nA; ++i) {
        MotionParameters part = m_Template;
        double const start = vb + i * aPrime * dt;
        double const end = std::min(w, start + aPrime * dt);
        part.startVelocity = static_cast<float>(start);
        part.acceleration = static_cast<float>(aPrime);
        part.endVelocity = static_cast<float>(end);
        part.distance = static_cast<float>(std::fabs((start + end) / 2.0 * dt));
        part.direction = u;
        AppendPart(part, planned);
        lastDistance = part.distance;
        lastEnd = end;
    }
    // Ends the segment early when less than one more part of the last length is left and the speed
    // is already low enough for the corner. It is asked after the acceleration and again after the
    // constant phase.
    auto blendIfDue = [&]() {
        double const R = D - planned;
        if (lastEnd < vc + 0.001 && R > 0.0 && R < lastDistance && hasNext) {
            blend();
            return true;
        }
        return false;
    };
    if (nA > 0 && blendIfDue()) {
        m_RememberedVelocity = m_Queue.empty() ? vb : m_Queue.back().endVelocity;
        return;
    }
    if (!shortSegment && vq > 0.0) {
        double const R = D - planned;
        // Only whole cycles that leave the braking distance untouched are run at constant speed.
        // With 5.5 available at speed 100 and dt = 0.01 there are 5 parts, and the remaining 0.5
        // falls to the braking phase.
        int const c = static_cast<int>(std::min((R - dB) / vq / dt, 1e7));
        for (int i = 0; i < c; ++i) {
            MotionParameters part = m_Template;
            part.startVelocity = part.endVelocity = static_cast<float>(vq);
            part.acceleration = 0.0f;
            part.distance = static_cast<float>(std::fabs(vq * dt));
            part.direction = u;
            AppendPart(part, planned);
            lastDistance = part.distance;
            lastEnd = vq;
        }
        if (c > 0 && blendIfDue()) {
            m_RememberedVelocity = m_Queue.back().endVelocity;
            return;
        }
    }

    // Braking toward the corner velocity.
    double const ve = m_Template.endVelocity;
    double R = D - planned;
    double W = 2.0 * R;
    // A corner faster than the speed aimed for needs no braking. With W at 0 the cycle count below
    // becomes 0 as well.
    if (vc > w) {
        R = W = 0.0;
    }
    // How the segment is completed. Orientation first makes sure that a part exists and then turns
    // into End or Stop; the two braking cases turn into End when their parts are queued. Stop
    // alone goes through StopSearch.
    enum class Finish { End, Stop, Orientation, Brake, BrakeOne } finish = Finish::Stop;
    int z = 0;
    if (std::fabs(ve - vc) < 1e-4) {
        finish = target.hasOrientation ? Finish::Orientation : (vc != 0.0 ? Finish::End : Finish::Stop);
    } else {
        // Cycles needed to cover the rest at the mean of the present and the corner speed. With R
        // = 4.6, speeds of 100 and 20 and dt = 0.01 this gives 7.67, so 8. The sum of the speeds
        // is not 0 here, because equal speeds were handled above. The bounds keep the conversion
        // to int valid.
        double const cycles = std::ceil(W / (vc + ve) / dt);
        z = static_cast<int>(std::min(std::max(cycles, -1.0), 1e7));
        if (nA == 0 && z == 1) {
            if (vb < vc) {
                finish = target.hasOrientation ? Finish::Orientation : (vc != 0.0 ? Finish::End : Finish::Stop);
            } else {
                finish = hasNext && vc != 0.0 ? Finish::BrakeOne : Finish::Stop;
            }
        } else if (z < 1 && target.hasOrientation) {
            finish = Finish::Orientation;
        } else if (vc != 0.0 && (z < 1 || hasNext)) {
            finish = z < 1 ? Finish::End : Finish::Brake;
        } else {
            finish = Finish::Stop;
        }
    }
    if (finish == Finish::Orientation) {
        // Only an otherwise empty segment needs an extra part, and its distance may not run past
        // what is left.
        if (m_Queue.size() == queuedBefore) {
            MotionParameters part = m_Template;
            part.startVelocity = static_cast<float>(ve);
            part.orientation = targetOrientation;
            part.distance = static_cast<float>(std::min<double>(std::fabs(part.distance), std::max(R, 0.0)));
            AppendPart(part, planned);
        }
        finish = vc != 0.0 ? Finish::End : Finish::Stop;
    }
    if (finish == Finish::Brake || finish == Finish::BrakeOne) {
        int j = finish == Finish::BrakeOne ? 1 : z;
        // Braking toward a corner reaches the corner velocity two cycles
        // short of it: from here on evenly, at the deceleration that covers
        // what is left up to there (no more than the full one, whose braking
        // distance the parts before left room for), each part taking the
        // speed and the distance of that profile at its cycle. The parts
        // before the corner's then run at the corner velocity, so that the
        // turn has the whole acceleration to itself, as the corner velocity
        // is set for. Braking at the full deceleration would reach the
        // corner velocity too soon and creep on to the corner.
        double const approach = 2.0 * vc * dt;
        bool const timed = finish == Finish::Brake && ve > vc && R - approach >= (ve * ve - vc * vc) / (2.0 * a);
        // With ve = 100, vc = 20, a = 1000, dt = 0.01 and R = 6.4, the approach takes 0.4 and
        // braking gets 6.0. Full braking would need only 4.8, so the deceleration drops to 9600 /
        // 12 = 800 and takes 10 cycles.
        double const decelerate = timed ? std::min(a, (ve * ve - vc * vc) / (2.0 * (R - approach))) : a;
        double const brakeTime = (ve - vc) / decelerate;
        auto speedAt = [&](double t) { return t >= brakeTime ? vc : ve - decelerate * t; };
        auto distanceAt = [&](double t) {
            double const braked = std::min(t, brakeTime);
            return ve * braked - decelerate / 2.0 * braked * braked + vc * std::max(t - brakeTime, 0.0);
        };
        if (timed) {
            // The extra cycles leave room for the stretch at corner velocity and for the blended
            // part, which ends the loop before the count does.
            j = static_cast<int>(std::min(std::ceil(brakeTime / dt) + 3.0, 1e7));
        }
        double q = ve;
        bool blended = false;
        for (int i = 0; i < j; ++i) {
            MotionParameters part = m_Template;
            double end = q - a * dt;
            double distance = std::fabs(dt * q - a / 2.0 * dt * dt);
            if (timed) {
                end = speedAt((i + 1) * dt);
                distance = distanceAt((i + 1) * dt) - distanceAt(i * dt);
            } else if (end < vc) {
                end = vc;
                distance = std::fabs((vc + q) / 2.0 * dt);
            }
            double const acceleration = timed ? (end - q) / dt : -a;
            // A full part would run past the corner, so the cut replaces it and starts from the
            // speed q of this moment.
            if (hasNext && D - planned < distance) {
                m_Template.startVelocity = static_cast<float>(q);
                m_Template.endVelocity = static_cast<float>(q);
                m_Template.acceleration = static_cast<float>(acceleration);
                blend();
                blended = true;
                break;
            }
            part.startVelocity = static_cast<float>(q);
            part.acceleration = static_cast<float>(acceleration);
            part.endVelocity = static_cast<float>(end);
            part.distance = static_cast<float>(distance);
            part.direction = u;
            AppendPart(part, planned);
            q = end;
        }
        if (!blended) {
            // Covers what is left when the braking loop ran out of cycles short of the target, at
            // the speed it ended with.
            for (int creep = 0; planned < D - 1e-9; ++creep) {
                MotionParameters part = m_Template;
                part.acceleration = 0.0f;
                double v = q;
                if (v <= 0.0 && vc <= 0.0) {
                    v = 1.0;
                    Log::addInfo("Die Geschwindigkeit ist zu niedrig, es wird mit 1 mm/s weitergefahren, damit der "
                                 "Punkt erreicht wird");
                }
                // A speed of 0 would give parts without length and the loop would never reach the
                // target.
                v = std::max(v, 1e-3);
                // Short of a corner the last part cuts it, as in braking: a
                // part cut short at the corner would slow the tool down and
                // speed it up again within two cycles.
                if (hasNext && D - planned < v * dt) {
                    m_Template.startVelocity = static_cast<float>(v);
                    m_Template.endVelocity = static_cast<float>(v);
                    m_Template.acceleration = 0.0f;
                    blend();
                    break;
                }
                part.startVelocity = part.endVelocity = static_cast<float>(v);
                // Past a million parts the rest goes into one.
                part.distance = static_cast<float>(creep < 1'000'000 ? std::min(v * dt, D - planned) : D - planned);
                part.direction = u;
                AppendPart(part, planned);
            }
        }
        finish = Finish::End;
    }
    if (finish == Finish::Stop) {
        double const remaining = D - planned;
        if (ve < 0.001 || a < 0.001 || dt < 0.001 || remaining < 0.001) {
            Log::addInfo("Ungültige Parameter für die Berechnung der Bremsphase");
            return;
        }
        StopSearch(ve, remaining, D, a, dt, planned);
    } else {
        m_Template.acceleration = static_cast<float>(-a);
    }

    // Segment end: the velocity carried into the next segment, and a check
    // that the corner can be reached.
    m_RememberedVelocity = m_Queue.size() > queuedBefore ? m_Queue.back().endVelocity : m_Template.endVelocity;
    float joints[9];
    if (hasNext && vc > 0.0) {
        SolveJoints(T, o, joints);
        SolveJoints(T + Unit(N - T) * (vc * dt), o, joints);
    } else {
        Vector3 const reached = p + u * planned;
        SolveJoints(reached, o, joints);
        SolveJoints(reached + u * (m_RememberedVelocity * dt), o, joints);
    }
}

// Spreads the turn from o to the target orientation over all parts in the queue, so it has to run
// after the parts are planned and while m_PointIndex still names their target. With an empty queue
// or a target without orientation it changes nothing.
bool CommandPath::CalculateOrientationSteps(Vector3 const& o, double dt) {
    std::size_t const index = static_cast<std::size_t>(m_PointIndex);
    if (m_Queue.empty() || index >= m_ExecutedPoints.size() || !m_ExecutedPoints[index].hasOrientation) {
        return true;
    }
    MatPoint const& target = m_ExecutedPoints[index];
    Vector3 const delta{target.a - o.x, target.b - o.y, target.c - o.z};
    double const largest = std::max({std::fabs(delta.x), std::fabs(delta.y), std::fabs(delta.z)});
    // Speed of the axis that turns the furthest, with one cycle per part. A turn of 30 over 10
    // parts at dt = 0.01 needs 300; with a limit of 100 the factor is 3, and 30 parts bring it
    // down to the limit.
    double const omega = largest / (static_cast<double>(m_Queue.size()) * dt);
    if (omega > m_VelOri && m_VelOri > 0.0) {
        int const factor = static_cast<int>(std::min(std::ceil(omega / m_VelOri), 1e5));
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "calculateOrientationSteps: requiredOmega=%f > limit=%f, Faktor=%d", omega,
                                     m_VelOri, factor);
        std::deque<MotionParameters> split;
        for (MotionParameters const& part : m_Queue) {
            for (int i = 0; i < factor; ++i) {
                MotionParameters piece = part;
                // The pieces of a part together cover its distance, so splitting leaves the path
                // where it was and only gives the turn more cycles.
                piece.distance = std::fabs(part.distance / factor);
                piece.startVelocity =
                    part.startVelocity + (static_cast<float>(i) / factor) * (part.endVelocity - part.startVelocity);
                piece.endVelocity =
                    part.startVelocity + (static_cast<float>(i + 1) / factor) * (part.endVelocity - part.startVelocity);
                split.push_back(piece);
            }
        }
        m_Queue = std::move(split);
    }
    std::size_t const n = m_Queue.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A single part takes the target orientation.
        double const share = n == 1 ? 1.0 : static_cast<double>(i) / static_cast<double>(n - 1);
        // The first part keeps the starting orientation and the last one has the target's. Five
        // parts get the shares 0, 0.25, 0.5, 0.75 and 1.
        m_Queue[i].orientation = o + delta * share;
    }
    return true;
}

} // namespace Tarvik::Programs
