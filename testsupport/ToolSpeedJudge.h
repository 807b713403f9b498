#pragma once
// Judges the tool's speed per control cycle against what the program asked
// for: in every cycle of a Cartesian motion the tool runs at no less than
// 95 % of its programmed speed (times the override), unless a joint shows
// why it must not: one at 90 % of its velocity limit or more, or one whose
// acceleration is at 90 % of its limit or more.
//
// The tool's velocity from one cycle to the next changes along the motion
// (the speed's change) and across it (the turn, v²/r on a circle). Two
// kinds of cycle are let off:
// - a speed change: the speed changes by 2 mm/s² or more in a cycle within
//   0.1 s before or after this one (a ramp, a brake, a blend between two
//   speeds, an override's ramp, the top of a ramp that turns into a brake);
// - a corner: the turn is not steady within 0.1 s before and after the
//   cycle, its largest and smallest there apart by more than 20 mm/s² and
//   10 % of the largest (a blend's corner, the ends of an arc entered or
//   left through a blend).
// The cycles in between are steady stretches, each at one speed asked. A
// steady turn is judged as a line is: an arc run at a constant speed turns
// at the same v²/r cycle after cycle, so a crawling arc fails. A stretch
// runs at one speed, which its joints' heaviest load sets: a joint that
// shows in one of its cycles, or within 0.1 s of them in a cycle of no
// speed change, shows for all of them (an arc, or a line near a
// singularity, slowed where a joint moves fastest or bends most is as slow
// where the joints have room left).
//
// Each cycle is judged once the 0.1 s after it are known: the cycles of the
// last 0.1 s before the end or a Restart() are not judged (a motion ends
// braking). A cycle asked for no speed (0: a joint move, a wait) and a tool
// below 2 % of the speed asked (at rest, or the first cycles of a ramp from
// rest) are not judged either.
//
//     ToolSpeedJudge speed(velocityLimits, accelerationLimits, 0.004);
//     speed.Add(tool, joints, programmedSpeed);    // once per cycle
//     EXPECT_TRUE(speed.Passed()) << speed.Report();
//
// Tool positions in mm; joints in their own units, limits per s and per s².

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Test {

class ToolSpeedJudge {
public:
    ToolSpeedJudge(std::vector<double> velocityLimits, std::vector<double> accelerationLimits, double cycleSeconds)
        : m_Velocity(std::move(velocityLimits)), m_Acceleration(std::move(accelerationLimits)), m_Dt(cycleSeconds),
          m_Window(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(SteadyWindow / cycleSeconds)))) {}

    // One cycle: the tool's position, the joints' set-points and the speed
    // the running command asks for (mm/s times the override; 0 for none).
    void Add(std::array<double, 3> const& tool, std::vector<double> const& q, double programmed) {
        std::size_t const n = std::min(q.size(), m_Velocity.size());
        std::vector<double> v(n, 0.0);
        Cycle cycle;
        cycle.index = m_Cycle;
        cycle.programmed = programmed;
        if (m_Have) {
            for (std::size_t j = 0; j < n; ++j) {
                v[j] = (q[j] - m_Previous[j]) / m_Dt;
                if (m_Velocity[j] > 0.0 && std::fabs(v[j]) >= JointShare * m_Velocity[j]) {
                    cycle.jointShows = true;
                }
                if (m_HaveVelocity && j < m_Acceleration.size() && m_Acceleration[j] > 0.0 &&
                    std::fabs(v[j] - m_PreviousVelocity[j]) / m_Dt >= JointShare * m_Acceleration[j]) {
                    cycle.jointShows = true;
                }
            }
        }
        std::array<double, 3> velocity{};
        if (m_Have) {
            for (std::size_t i = 0; i < 3; ++i) {
                velocity[i] = (tool[i] - m_Tool[i]) / m_Dt;
            }
            cycle.speed = Length(velocity);
        }
        // The change of the tool's velocity from the cycle before: along
        // the motion (the speed's change) and across it (the turn).
        if (m_ToolSpeed >= 0.0 && cycle.speed >= 0.0) {
            double const tangential = (cycle.speed - m_ToolSpeed) / m_Dt;
            cycle.speedChanges = std::fabs(tangential) >= RampAcceleration;
            std::array<double, 3> change{};
            for (std::size_t i = 0; i < 3; ++i) {
                change[i] = (velocity[i] - m_ToolVelocity[i]) / m_Dt;
            }
            double const whole = Length(change);
            cycle.turn = std::sqrt(std::max(0.0, whole * whole - tangential * tangential));
        }
        m_ToolSpeed = cycle.speed;
        m_ToolVelocity = velocity;
        m_Tool = tool;
        if (m_Have) {
            m_PreviousVelocity = v;
            m_HaveVelocity = true;
        }
        m_Previous.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
        m_Have = true;
        ++m_Cycle;

        m_Pending.push_back(cycle);
        // The cycle in the middle of the window has its neighbours on both
        // sides now.
        if (m_Pending.size() == 2 * m_Window + 1) {
            Judge(m_Pending[m_Window]);
            m_Pending.pop_front();
        }
    }

    // Forgets the motion so far (a test's own pause between two runs).
    void Restart() {
        m_Have = false;
        m_HaveVelocity = false;
        m_ToolSpeed = -1.0;
        m_Pending.clear();
        EndStretch();
    }

    bool Passed() const { return SlowCycles() == 0; }
    std::size_t SlowCycles() const { return m_Slow + (m_Stretch.shown ? 0 : m_Stretch.slow); }
    std::size_t JudgedCycles() const { return m_Judged; }
    std::string Report() const {
        std::size_t const slow = SlowCycles();
        std::vector<std::string> lines = m_Lines;
        double slowest = m_Slowest;
        if (!m_Stretch.shown) {
            lines.insert(lines.end(), m_Stretch.lines.begin(), m_Stretch.lines.end());
            slowest = std::min(slowest, m_Stretch.slowest);
        }
        std::ostringstream out;
        out << slow << " of " << m_Judged << " cycles slower than asked with no joint at a limit";
        if (slow > 0) {
            out << " (slowest at " << slowest << " of the speed asked)";
        }
        for (std::size_t k = 0; k < lines.size() && k < 5; ++k) {
            out << "\n  " << lines[k];
        }
        return out.str();
    }

private:
    static constexpr double RampAcceleration = 2.0; // mm/s²
    // A turn is steady while its largest and smallest over the window on
    // either side of a cycle are apart by no more than SteadyTurn and
    // SteadyTurnShare of the largest: the noise of float set-points, and of
    // a circle sampled per cycle.
    static constexpr double SteadyTurn = 20.0; // mm/s²
    static constexpr double SteadyTurnShare = 0.1;
    static constexpr double SteadyWindow = 0.1; // s
    // 90 % of a joint's limit, less the rounding of float set-points.
    static constexpr double JointShare = 0.9 * (1.0 - 1e-4);

    struct Cycle {
        std::size_t index{0};
        double programmed{0.0};
        double speed{-1.0}; // mm/s; negative in the first cycle
        double turn{-1.0};  // mm/s²; negative until two speeds are known
        bool jointShows{false};
        bool speedChanges{false}; // by RampAcceleration or more from the cycle before
    };

    static double Length(std::array<double, 3> const& x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }

    // A speed change in the window about the cycle.
    bool SpeedChanges() const {
        return std::any_of(m_Pending.begin(), m_Pending.end(), [](Cycle const& c) { return c.speedChanges; });
    }

    // A corner: the turn over the window about the cycle is not steady.
    bool Corner() const {
        double most = 0.0;
        double least = 0.0;
        bool first = true;
        for (Cycle const& c : m_Pending) {
            if (c.turn < 0.0) {
                continue;
            }
            most = first ? c.turn : std::max(most, c.turn);
            least = first ? c.turn : std::min(least, c.turn);
            first = false;
        }
        return most - least > SteadyTurn + SteadyTurnShare * most;
    }

    // The steady stretch under way: its slow cycles count once it ends
    // with no joint shown in it.
    struct Stretch {
        double programmed{0.0};
        bool shown{false};
        std::size_t slow{0};
        double slowest{1.0};
        std::vector<std::string> lines;
    };

    void EndStretch() {
        if (!m_Stretch.shown) {
            m_Slow += m_Stretch.slow;
            m_Slowest = std::min(m_Slowest, m_Stretch.slowest);
            for (std::size_t k = 0; k < m_Stretch.lines.size() && m_Lines.size() < 5; ++k) {
                m_Lines.push_back(m_Stretch.lines[k]);
            }
        }
        m_Stretch = Stretch{};
    }

    void Judge(Cycle const& cycle) {
        if (cycle.programmed <= 0.0 || cycle.speed < 0.0) {
            EndStretch();
            return;
        }
        ++m_Judged;
        if (cycle.speed < 0.02 * cycle.programmed || SpeedChanges() || Corner()) {
            EndStretch();
            return;
        }
        if (cycle.programmed != m_Stretch.programmed) {
            EndStretch();
            m_Stretch.programmed = cycle.programmed;
        }
        m_Stretch.shown = m_Stretch.shown || std::any_of(m_Pending.begin(), m_Pending.end(), [](Cycle const& c) {
                              return c.jointShows && !c.speedChanges;
                          });
        if (cycle.speed < 0.95 * cycle.programmed) {
            ++m_Stretch.slow;
            if (m_Stretch.lines.size() < 5) {
                std::ostringstream line;
                line << "cycle " << cycle.index << ": " << cycle.speed << " mm/s of " << cycle.programmed
                     << " asked, turning at " << cycle.turn << " mm/s²";
                m_Stretch.lines.push_back(line.str());
            }
            m_Stretch.slowest = std::min(m_Stretch.slowest, cycle.speed / cycle.programmed);
        }
    }

    std::vector<double> m_Velocity;
    std::vector<double> m_Acceleration;
    double m_Dt;
    std::size_t m_Window; // cycles on either side of a judged one
    std::vector<double> m_Previous;
    std::vector<double> m_PreviousVelocity;
    std::array<double, 3> m_Tool{};
    std::array<double, 3> m_ToolVelocity{};
    double m_ToolSpeed{-1.0};
    bool m_Have{false};
    bool m_HaveVelocity{false};
    std::deque<Cycle> m_Pending; // the cycles not judged yet, with their window
    Stretch m_Stretch;
    std::size_t m_Cycle{0};
    std::size_t m_Slow{0};
    std::size_t m_Judged{0};
    double m_Slowest{1.0};
    std::vector<std::string> m_Lines;
};

} // namespace Tarvik::Test
