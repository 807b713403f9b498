#include "trajectory/PlaybackRate.h"

#include "kinematics/JogAccelControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tarvik::Programs {

namespace {

constexpr double Infinite = std::numeric_limits<double>::infinity();

} // namespace

PlaybackRate::Bend PlaybackRate::BendOf(DataTypes::Vector3 const& before, DataTypes::Vector3 const& here,
                                        DataTypes::Vector3 const& after) {
    double const g[3] = {static_cast<double>(after.x) - 2.0 * here.x + before.x,
                         static_cast<double>(after.y) - 2.0 * here.y + before.y,
                         static_cast<double>(after.z) - 2.0 * here.z + before.z};
    double t[3] = {static_cast<double>(after.x) - before.x, static_cast<double>(after.y) - before.y,
                   static_cast<double>(after.z) - before.z};
    double const tLength = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    Bend bend;
    bend.step = (after - here).Length();
    double along = 0.0;
    if (tLength > 1e-9) {
        for (double& c : t) {
            c /= tLength;
        }
        along = g[0] * t[0] + g[1] * t[1] + g[2] * t[2];
    }
    double across2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        double const c = g[i] - along * (tLength > 1e-9 ? t[i] : 0.0);
        across2 += c * c;
    }
    bend.along = along;
    bend.across = std::sqrt(across2);
    bend.turn = true;
    return bend;
}

PlaybackRate::Bend PlaybackRate::BendOf(double before, double here, double after) {
    // Along the direction of travel: a coordinate that runs backwards speeds
    // up while its second difference is negative.
    double const g = after - 2.0 * here + before;
    double const direction = after - before;
    Bend bend;
    bend.step = std::fabs(after - here);
    bend.along = direction > 0.0 ? g : direction < 0.0 ? -g : 0.0;
    bend.across = direction == 0.0 ? std::fabs(g) : 0.0;
    return bend;
}

void PlaybackRate::Start(double rate) {
    m_Rate = std::max(rate, 0.0);
    m_Change = 0.0;
    Clear();
}

void PlaybackRate::Clear() {
    m_Low = -Infinite;
    m_High = Infinite;
    m_Jerk = Infinite;
}

void PlaybackRate::Keep(Bend const& bend, double acceleration, double jerk) {
    if (!(acceleration > 0.0)) {
        return;
    }
    double const r = m_Rate;
    double const m = std::max(r, r * r);
    double const step = bend.step / acceleration;
    if (step > 1e-12) {
        double const room = Margin - bend.across / acceleration * m;
        double const along = bend.along / acceleration * m;
        m_High = std::min(m_High, (room - along) / step);
        // Slowing down along a turn: the turn shrinks as the rate falls, and
        // the change along the way has the share of the limit it has on a
        // straight line, so that an override or a brake acts inside a blend
        // as soon as on a line.
        m_Low = std::max(m_Low, ((bend.turn ? -Margin : -room) - along) / step);
    }
    if (jerk > 0.0 && bend.step > 0.0) {
        m_Jerk = std::min(m_Jerk, jerk / bend.step);
    }
}

double PlaybackRate::Advance(double target) {
    double const r = m_Rate;
    double high = m_High;
    double low = m_Low;
    double const jerk = m_Jerk;
    Clear();
    if (r <= 1.0) {
        // At or below the planned rate, keeping the rate stays within the plan.
        high = std::max(high, 0.0);
        low = std::min(low, 0.0);
    }
    if (high < low) {
        high = low = std::min(high, low);
    }
    double const error = target - r;
    double wanted = 0.0;
    if (error != 0.0) {
        double const size = std::isinf(jerk)
                                ? std::fabs(error)
                                : std::sqrt(2.0 * jerk * std::fabs(error) + jerk * jerk / 4.0) - jerk / 2.0;
        wanted = std::copysign(size, error);
    }
    wanted = std::clamp(wanted, low, high);
    double q = m_Change;
    if (std::isinf(jerk)) {
        q = wanted;
    } else {
        Kinematic::RampStep(q, wanted, jerk, 1.0);
    }
    q = std::clamp(q, low, high);
    double next = r + q;
    if ((error >= 0.0 && next > target) || (error <= 0.0 && next < target)) {
        next = target;
    }
    next = std::max(next, 0.0);
    m_Change = next - r;
    m_Rate = next;
    return next;
}

void PlaybackRate::HoldBelow(double rate) {
    if (m_Rate > rate) {
        double const previous = m_Rate - m_Change;
        m_Rate = std::max(rate, 0.0);
        m_Change = m_Rate - previous;
    }
}

} // namespace Tarvik::Programs
