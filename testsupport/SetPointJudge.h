#pragma once
// Judges a stream of joint set-points the way a drive does: per control
// cycle, each joint's speed (Δq per cycle) against its velocity limit and its
// acceleration (Δv per cycle) against its acceleration limit. The tests of
// jogging, program motion, the position stream and the bus protocols feed it
// the set-points the protocol received, one call per cycle, and assert on its
// verdict.
//
//     SetPointJudge judge({60, 60, 75, 120, 120, 180}, {300, 300, 400, 600, 600, 900}, 0.004);
//     for (auto const& q : setPoints) judge.Add(q);
//     EXPECT_TRUE(judge.Passed()) << judge.Report();
//
// Units are the joints' own (degrees or mm); limits per second and per second².
// A joint whose limit is 0 or negative is not judged for that quantity.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Test {

class SetPointJudge {
public:
    enum class Kind { Velocity, Acceleration, NotFinite };

    struct Violation {
        std::size_t cycle; // index of the set-point that broke the limit
        std::size_t joint; // 0-based
        Kind kind;
        double value;      // per s or per s², signed
        double limit;
    };

    // tolerance: the share by which a value may exceed its limit (0.05 = 5 %).
    SetPointJudge(std::vector<double> velocityLimits, std::vector<double> accelerationLimits, double cycleSeconds,
                  double tolerance = 0.05)
        : m_Velocity(std::move(velocityLimits)), m_Acceleration(std::move(accelerationLimits)), m_Dt(cycleSeconds),
          m_Tolerance(tolerance), m_PeakVelocity(m_Velocity.size(), 0.0),
          m_PeakAcceleration(m_Velocity.size(), 0.0) {}

    // One cycle's set-points; joints beyond the limits' count are ignored.
    void Add(std::vector<double> const& q) {
        std::size_t const n = std::min(q.size(), m_Velocity.size());
        std::vector<double> v(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            if (!std::isfinite(q[j])) {
                Record({m_Cycle, j, Kind::NotFinite, q[j], 0.0});
                continue;
            }
            if (m_HavePrevious && j < m_Previous.size() && std::isfinite(m_Previous[j])) {
                v[j] = (q[j] - m_Previous[j]) / m_Dt;
                m_PeakVelocity[j] = std::max(m_PeakVelocity[j], std::fabs(v[j]));
                if (m_Velocity[j] > 0.0 && std::fabs(v[j]) > m_Velocity[j] * (1.0 + m_Tolerance) + m_Slack) {
                    Record({m_Cycle, j, Kind::Velocity, v[j], m_Velocity[j]});
                }
                if (m_HaveVelocity && j < m_PreviousVelocity.size() && j < m_Acceleration.size()) {
                    double const a = (v[j] - m_PreviousVelocity[j]) / m_Dt;
                    m_PeakAcceleration[j] = std::max(m_PeakAcceleration[j], std::fabs(a));
                    if (m_Acceleration[j] > 0.0 &&
                        std::fabs(a) > m_Acceleration[j] * (1.0 + m_Tolerance) + m_Slack / m_Dt) {
                        Record({m_Cycle, j, Kind::Acceleration, a, m_Acceleration[j]});
                    }
                }
            }
        }
        if (m_HavePrevious) {
            m_PreviousVelocity = v;
            m_HaveVelocity = true;
        }
        m_Previous.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
        m_HavePrevious = true;
        ++m_Cycle;
    }

    // Forgets the motion so far: the next set-point starts a new judgement.
    // For the cycles a test exempts on purpose (an E-stop, a disable, a fault
    // stop); peaks and violations are kept.
    void Restart() {
        m_HavePrevious = false;
        m_HaveVelocity = false;
    }

    // An absolute allowance added to each limit, in units per second: covers
    // the rounding of set-points that travel as fixed-point numbers.
    void SetSlack(double perSecond) { m_Slack = perSecond; }

    bool Passed() const { return m_Count == 0; }
    std::size_t Violations() const { return m_Count; }
    std::size_t Cycles() const { return m_Cycle; }
    std::vector<Violation> const& First() const { return m_First; }
    double PeakVelocity(std::size_t joint) const { return m_PeakVelocity.at(joint); }
    double PeakAcceleration(std::size_t joint) const { return m_PeakAcceleration.at(joint); }

    // The count and the first violations, one a line, and the peaks.
    std::string Report() const {
        std::ostringstream out;
        out << m_Count << " violation(s) in " << m_Cycle << " cycles";
        for (Violation const& v : m_First) {
            out << "\n  cycle " << v.cycle << " A" << (v.joint + 1) << ' ' << Name(v.kind) << ' ' << v.value;
            if (v.kind != Kind::NotFinite) {
                out << " (limit " << v.limit << ')';
            }
        }
        out << "\n  peaks:";
        for (std::size_t j = 0; j < m_PeakVelocity.size(); ++j) {
            out << " A" << (j + 1) << ' ' << m_PeakVelocity[j] << "/s " << m_PeakAcceleration[j] << "/s²";
        }
        return out.str();
    }

private:
    static char const* Name(Kind kind) {
        switch (kind) {
        case Kind::Velocity:
            return "velocity";
        case Kind::Acceleration:
            return "acceleration";
        case Kind::NotFinite:
            return "not finite";
        }
        return "?";
    }

    void Record(Violation const& v) {
        if (m_First.size() < MaxKept) {
            m_First.push_back(v);
        }
        ++m_Count;
    }

    static constexpr std::size_t MaxKept = 10;

    std::vector<double> m_Velocity;
    std::vector<double> m_Acceleration;
    double m_Dt;
    double m_Tolerance;
    double m_Slack{0.0};
    std::vector<double> m_PeakVelocity;
    std::vector<double> m_PeakAcceleration;
    std::vector<double> m_Previous;
    std::vector<double> m_PreviousVelocity;
    bool m_HavePrevious{false};
    bool m_HaveVelocity{false};
    std::size_t m_Cycle{0};
    std::size_t m_Count{0};
    std::vector<Violation> m_First;
};

} // namespace Tarvik::Test
