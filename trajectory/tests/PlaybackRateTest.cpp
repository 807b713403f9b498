// The playback rate slowing a planned motion down: along a straight line and
// along a turn planned at the tool's whole acceleration (a blend's or an
// arc's), a lower target brings the rate down from the first cycle on, along
// the same ramp, within the acceleration along the way.

#include "trajectory/PlaybackRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Tarvik::Programs {
namespace {

using DataTypes::Vector3;

constexpr double Limit = 500.0; // mm/s², the tool's acceleration
constexpr double Dt = 0.01;     // s, one cycle and one frame
constexpr double Speed = 150.0; // mm/s, as planned

// The bend of the tool at a frame of a circle of `radius` run at the planned
// speed (a straight line where the radius is 0).
PlaybackRate::Bend ToolBend(double radius) {
    double const step = Speed * Dt;
    if (radius <= 0.0) {
        return PlaybackRate::BendOf(Vector3{0, 0, 0}, Vector3{static_cast<float>(step), 0, 0},
                                    Vector3{static_cast<float>(2 * step), 0, 0});
    }
    double const angle = step / radius;
    auto at = [radius](double a) {
        return Vector3{static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)), 0.0f};
    };
    return PlaybackRate::BendOf(at(-angle), at(0.0), at(angle));
}

// The rates of the cycles after a change of target from 1 to `target`.
std::vector<double> Ramp(PlaybackRate::Bend const& bend, double target, int cycles) {
    PlaybackRate rate;
    rate.Start(1.0);
    std::vector<double> rates;
    for (int i = 0; i < cycles; ++i) {
        rate.Keep(bend, Limit * Dt * Dt, 0.0);
        rates.push_back(rate.Advance(target));
    }
    return rates;
}

TEST(PlaybackRate, SlowingDownAlongATurnAtTheWholeAccelerationRampsAsOnALine) {
    // v²/r: 150 mm/s on a radius of 45 mm turns at 500 mm/s², the whole limit.
    struct Case {
        char const* name;
        double radius;
    };
    std::vector<double> const line = Ramp(ToolBend(0.0), 0.1, 40);
    ASSERT_LT(line[0], 1.0) << "on a line the rate falls from the first cycle";
    for (Case const& c : {Case{"a blend turning at the whole acceleration", 45.0}, Case{"a turn at half of it", 90.0},
                          Case{"a gentle turn", 300.0}}) {
        SCOPED_TRACE(c.name);
        PlaybackRate::Bend const bend = ToolBend(c.radius);
        ASSERT_NEAR(bend.across / (Dt * Dt), Speed * Speed / c.radius, 0.03 * Speed * Speed / c.radius); // float frames
        std::vector<double> const turn = Ramp(bend, 0.1, 40);
        for (std::size_t i = 0; i < turn.size(); ++i) {
            EXPECT_NEAR(turn[i], line[i], 1e-4) << "cycle " << i; // a chord is a little shorter
            // Along the way the change of speed keeps within the limit.
            double const before = i == 0 ? 1.0 : turn[i - 1];
            EXPECT_LE((before - turn[i]) * bend.step / (Dt * Dt), Limit * (1.0 + 1e-9)) << "cycle " << i;
        }
        EXPECT_NEAR(turn.back(), 0.1, 1e-9);
    }
}

} // namespace
} // namespace Tarvik::Programs
