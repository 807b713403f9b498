#pragma once
// Judges the tool's speed per control cycle against what the program asked
// for: in every cycle of a Cartesian motion the tool runs at no less than
// 95 % of its programmed speed (times the override), unless a joint shows
// why it must not: one at 90 % of its velocity limit or more, or one whose
// acceleration is at 90 % of its limit or more; or unless the tool's speed
// changes, by 2 mm/s² or more in this cycle or the one before (a ramp, a
// brake, a blend between two speeds, an override's ramp), or the tool
// turns at 50 mm/s² or more (a blend's corner, a tight arc). A cycle asked for
// no speed (0: a joint move, a wait) and a tool below 2 % of the speed asked
// (at rest, or the first cycles of a ramp from rest) are not judged.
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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Test {

class ToolSpeedJudge {
public:
    ToolSpeedJudge(std::vector<double> velocityLimits, std::vector<double> accelerationLimits, double cycleSeconds)
        : m_Velocity(std::move(velocityLimits)), m_Acceleration(std::move(accelerationLimits)), m_Dt(cycleSeconds) {}

    // One cycle: the tool's position, the joints' set-points and the speed
    // the running command asks for (mm/s times the override; 0 for none).
    void Add(std::array<double, 3> const& tool, std::vector<double> const& q, double programmed) {
        std::size_t const n = std::min(q.size(), m_Velocity.size());
        std::vector<double> v(n, 0.0);
        bool jointShows = false;
        if (m_Have) {
            for (std::size_t j = 0; j < n; ++j) {
                v[j] = (q[j] - m_Previous[j]) / m_Dt;
                if (m_Velocity[j] > 0.0 && std::fabs(v[j]) >= JointShare * m_Velocity[j]) {
                    jointShows = true;
                }
                if (m_HaveVelocity && j < m_Acceleration.size() && m_Acceleration[j] > 0.0 &&
                    std::fabs(v[j] - m_PreviousVelocity[j]) / m_Dt >= JointShare * m_Acceleration[j]) {
                    jointShows = true;
                }
            }
        }
        double speed = -1.0;
        std::array<double, 3> velocity{};
        if (m_Have) {
            for (int i = 0; i < 3; ++i) {
                velocity[static_cast<std::size_t>(i)] =
                    (tool[static_cast<std::size_t>(i)] - m_Tool[static_cast<std::size_t>(i)]) / m_Dt;
            }
            speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
        }
        // The tool's change of speed, and its turn (a blend's, an arc's),
        // from the cycle before to this one.
        bool ramping = m_ToolSpeed >= 0.0 && speed >= 0.0 && std::fabs(speed - m_ToolSpeed) / m_Dt >= RampAcceleration;
        if (m_ToolSpeed >= 0.0 && speed >= 0.0) {
            double change = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                change += (velocity[i] - m_ToolVelocity[i]) * (velocity[i] - m_ToolVelocity[i]);
            }
            ramping = ramping || std::sqrt(change) / m_Dt >= TurnAcceleration;
        }
        bool const wasRamping = m_Ramping;
        if (programmed > 0.0 && speed >= 0.02 * programmed && speed < 0.95 * programmed && !jointShows && !ramping &&
            !wasRamping) {
            ++m_Slow;
            if (m_Slow <= 5) {
                std::ostringstream line;
                line << "cycle " << m_Cycle << ": " << speed << " mm/s of " << programmed << " asked";
                m_Lines.push_back(line.str());
            }
            m_Slowest = std::min(m_Slowest, speed / programmed);
        }
        if (programmed > 0.0 && speed >= 0.0) {
            ++m_Judged;
        }
        m_Ramping = ramping;
        m_ToolSpeed = speed;
        m_ToolVelocity = velocity;
        m_Tool = tool;
        if (m_Have) {
            m_PreviousVelocity = v;
            m_HaveVelocity = true;
        }
        m_Previous.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
        m_Have = true;
        ++m_Cycle;
    }

    // Forgets the motion so far (a test's own pause between two runs).
    void Restart() {
        m_Have = false;
        m_HaveVelocity = false;
        m_ToolSpeed = -1.0;
        m_Ramping = false;
    }

    bool Passed() const { return m_Slow == 0; }
    std::size_t SlowCycles() const { return m_Slow; }
    std::size_t JudgedCycles() const { return m_Judged; }
    std::string Report() const {
        std::ostringstream out;
        out << m_Slow << " of " << m_Judged << " cycles slower than asked with no joint at a limit";
        if (m_Slow > 0) {
            out << " (slowest at " << m_Slowest << " of the speed asked)";
        }
        for (std::string const& line : m_Lines) {
            out << "\n  " << line;
        }
        return out.str();
    }

private:
    static constexpr double RampAcceleration = 2.0;  // mm/s²
    static constexpr double TurnAcceleration = 50.0; // mm/s²
    // 90 % of a joint's limit, less the rounding of float set-points.
    static constexpr double JointShare = 0.9 * (1.0 - 1e-4);

    std::vector<double> m_Velocity;
    std::vector<double> m_Acceleration;
    double m_Dt;
    std::vector<double> m_Previous;
    std::vector<double> m_PreviousVelocity;
    std::array<double, 3> m_Tool{};
    std::array<double, 3> m_ToolVelocity{};
    double m_ToolSpeed{-1.0};
    bool m_Have{false};
    bool m_HaveVelocity{false};
    bool m_Ramping{false};
    std::size_t m_Cycle{0};
    std::size_t m_Slow{0};
    std::size_t m_Judged{0};
    double m_Slowest{1.0};
    std::vector<std::string> m_Lines;
};

} // namespace Tarvik::Test
