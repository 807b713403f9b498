// Seeded random joint moves with independent limits per joint: no joint
// leaves its own speed, acceleration or jerk limit, and each move takes no
// more than 2 % longer than the shortest move on the straight line in joint
// space that keeps all of them.
//
// The seed is printed; TARVIK_JOINT_LIMIT_SEED picks another one and
// TARVIK_JOINT_LIMIT_CASES raises the number of moves (default 150).
//
// The joints are sampled every millisecond and differentiated by finite
// differences. A first, second or third difference is an average of the
// speed, acceleration or jerk over its window, so it never exceeds the
// largest value; what it may add is rounding. The trajectory is taken in
// double precision from the move's synchronised profile, and each limit is
// allowed 0.1 % for the limits being stored as floats. The float set-points
// the element writes are checked to lie on that trajectory within their own
// rounding (1e-4 units).

#include "motion/path/PathElementJointSet.h"
#include "motion/path/tests/JointMotionSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;

struct Scenario {
    char const* name;
    int movingJoints; // the first joints that move: 6 for the arm, 9 with external axes
};

class RandomJointMoves : public ::testing::TestWithParam<Scenario> {};

TEST_P(RandomJointMoves, KeepEveryJointsLimitsInTheShortestSynchronisedTime) {
    Scenario const scenario = GetParam();
    RandomSource random("TARVIK_JOINT_LIMIT_SEED", "TARVIK_JOINT_LIMIT_CASES", 150);
    std::vector<double> ratios;
    for (int n = 0; n < random.cases; ++n) {
        JointLimits const limits = RandomLimits(random);
        RobotState from;
        RobotState to;
        for (int k = 0; k < 9; ++k) {
            from.posJointSetPoint[k] = k < scenario.movingJoints ? static_cast<float>(random.Uniform(-150, 150)) : 0.0f;
            to.posJointSetPoint[k] = from.posJointSetPoint[k];
            // Now and then a joint stays where it is.
            if (k < scenario.movingJoints && random.Uniform(0, 1) > 0.1) {
                to.posJointSetPoint[k] = static_cast<float>(random.Uniform(-150, 150));
            }
        }
        float const vel = static_cast<float>(random.Uniform(0.2, 1.0));
        float const accFactor = static_cast<float>(random.Uniform(0.3, 1.0));
        SCOPED_TRACE("move " + std::to_string(n) + " of seed " + std::to_string(random.seed));

        PathElementJointSet move(0, 1);
        move.SetMotionParameter(limits.vel, limits.acc, limits.jerk, 100, 1000, 3000, 100, 1000, 3000);
        move.Init(to, vel, 0.0f, 0.0f, accFactor, 0.0f, 0.0f);
        RobotState start = from;
        RobotState end = to;
        move.PrepareGeometry(start, 0.0f, 0.0f, end);
        move.PrepareAcceleration();

        JointLimits const effective = limits.Scaled(vel, accFactor);
        Trajectory const path = SampleMove(move, from, to);
        LimitReport const report = CheckLimits(path, effective, true);
        ASSERT_TRUE(report.ok) << report.text;
        ASSERT_LE(path.largestSetPointError, 1e-4);

        double const shortest = ShortestSynchronisedMs(from, to, effective);
        if (shortest > 0.0) {
            double const ratio = move.GetDuration() / shortest;
            ratios.push_back(ratio);
            ASSERT_LE(ratio, 1.02) << "duration " << move.GetDuration() << " ms, shortest " << shortest << " ms";
            ASSERT_GE(ratio, 0.999) << "duration " << move.GetDuration() << " ms, shortest " << shortest << " ms";
        }
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
        std::printf("%s: seed %u, %d moves, duration over the shortest: median %.4f, largest %.4f\n", scenario.name,
                    random.seed, random.cases, ratios[ratios.size() / 2], ratios.back());
    }
}

INSTANTIATE_TEST_SUITE_P(JointLimits, RandomJointMoves,
                         ::testing::Values(Scenario{"six-axis arm", 6}, Scenario{"with external axes", 9}),
                         [](::testing::TestParamInfo<Scenario> const& info) {
                             return info.param.movingJoints == 6 ? std::string("SixAxisArm")
                                                                 : std::string("WithExternalAxes");
                         });

} // namespace
} // namespace Tarvik::Programs::Test
