// The tool-speed judge of the program tests tells an arc's steady turn from
// a corner: an arc run at a constant speed is judged as a line is, so an arc
// that crawls with its joints far from their limits fails, one slowed by a
// joint at its velocity limit passes, be it along the whole arc or where the
// joint moves fastest. From synthetic set-points: the tool on a circle of
// radius 100 mm at a constant speed, asked for 150 mm/s (a turn of 225 mm/s²
// at full speed, 56 mm/s² at half of it); one joint turning with the tool's
// angle about the circle's centre, in degrees, the other by 20 degrees times
// 1 - cos of twice that angle (fastest at 45 degrees into the arc).

#include "testsupport/ToolSpeedJudge.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Tarvik {
namespace {

struct ArcCase {
    char const* name;
    double speed;                       // mm/s the tool runs at
    std::vector<double> velocityLimits; // degrees/s of the two joints
    bool passes;
};

TEST(ToolSpeedJudge, JudgesAnArcRunAtAConstantSpeedAsALine) {
    constexpr double Asked = 150.0;    // mm/s
    constexpr double Radius = 100.0;   // mm
    constexpr double Dt = 0.01;        // s
    constexpr int Cycles = 200;        // 1.5 radians at half speed
    constexpr std::size_t Window = 10; // cycles: 0.1 s on either side of a judged one
    // At half speed the first joint runs at 43 degrees/s, the second at up
    // to 30: at 95 % of limits of 45 and 31.6, at 21 % and 15 % of 200.
    for (ArcCase const& c :
         {ArcCase{"a steady arc at full speed", Asked, {200.0, 200.0}, true},
          ArcCase{"an arc at half speed, its joints far from their limits", 0.5 * Asked, {200.0, 200.0}, false},
          ArcCase{"an arc at half speed, a joint at its velocity limit", 0.5 * Asked, {45.0, 200.0}, true},
          ArcCase{"an arc at half speed, a joint at its velocity limit where it moves fastest",
                  0.5 * Asked,
                  {200.0, 31.6},
                  true}}) {
        SCOPED_TRACE(c.name);
        Tarvik::Test::ToolSpeedJudge judge(c.velocityLimits, {1000.0, 1000.0}, Dt);
        for (int k = 0; k < Cycles; ++k) {
            double const angle = c.speed * Dt * k / Radius; // radians
            std::array<double, 3> const tool{400.0 + Radius * std::cos(angle), Radius * std::sin(angle), 300.0};
            judge.Add(tool, {angle * 180.0 / M_PI, 20.0 * (1.0 - std::cos(2.0 * angle))}, Asked);
        }
        // The first cycle has no speed yet; the last 0.1 s wait for the
        // cycles after them.
        EXPECT_EQ(judge.JudgedCycles(), Cycles - 2 * Window);
        EXPECT_EQ(judge.Passed(), c.passes) << judge.Report();
        EXPECT_EQ(judge.SlowCycles(), c.passes ? 0u : judge.JudgedCycles());
    }
}

} // namespace
} // namespace Tarvik
