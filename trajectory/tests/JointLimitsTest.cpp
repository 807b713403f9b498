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
//
// Blended runs of joint moves (TARVIK_JOINT_BLEND_SEED and
// TARVIK_JOINT_BLEND_CASES, default 30 runs) keep every joint's speed and
// acceleration along the whole path, blends included; their jerk is only
// reported.

#include "trajectory/PathElementJointSet.h"
#include "trajectory/tests/JointMotionSupport.h"
#include "trajectory/tests/PathGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;

struct Scenario {
    char const* name;
    int movingJoints; // the first joints that move: 6 for the arm, 9 with external axes
};

void PrintTo(Scenario const& scenario, std::ostream* out) { *out << scenario.name; }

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

class RandomBlendedJointRuns : public ::testing::TestWithParam<Scenario> {};

TEST_P(RandomBlendedJointRuns, KeepEveryJointsSpeedAndAccelerationAlongThePath) {
    Scenario const scenario = GetParam();
    RandomSource random("TARVIK_JOINT_BLEND_SEED", "TARVIK_JOINT_BLEND_CASES", 30);
    double worst[3]{};
    for (int n = 0; n < random.cases; ++n) {
        JointLimits const limits = RandomLimits(random);
        float const accFactor = static_cast<float>(random.Uniform(0.3, 1.0));
        int const commands = 2 + static_cast<int>(random.Uniform(0, 5));
        SCOPED_TRACE("run " + std::to_string(n) + " of seed " + std::to_string(random.seed));

        TestGenerator generator(20.0f, static_cast<float>(random.Uniform(1, 40)), commands + 1);
        generator.Init(false, 50, true);
        generator.InitVelAcc(const_cast<float*>(limits.vel), const_cast<float*>(limits.acc),
                             const_cast<float*>(limits.jerk), 250, 1000, 3000, 90, 500, 1500);
        RobotState start;
        for (int k = 0; k < scenario.movingJoints; ++k) {
            start.posJointSetPoint[k] = static_cast<float>(random.Uniform(-150, 150));
        }
        float velPercentMin = 100.0f;
        for (int c = 0; c < commands; ++c) {
            RobotState target;
            for (int k = 0; k < scenario.movingJoints; ++k) {
                target.posJointSetPoint[k] = static_cast<float>(random.Uniform(-150, 150));
            }
            float const velPercent = static_cast<float>(random.Uniform(20, 100));
            velPercentMin = std::min(velPercentMin, velPercent);
            // Now and then a corner without blending.
            float const smooth = random.Uniform(0, 1) < 0.15 ? 0.0f : static_cast<float>(random.Uniform(10, 100));
            auto command = JointTo(target, velPercent, smooth, accFactor * 100.0f);
            if (c == 0) {
                generator.SetFirstCmd(command, &start, 0, 1);
            } else {
                generator.SetNextCmd(command, c, c + 1);
            }
        }
        generator.ComputePath();
        ASSERT_EQ(generator.elements.size(), static_cast<size_t>(2 * commands - 1));

        // Every move keeps its joints' speed limits at its own speed factor,
        // and so within the joints' full speeds; the accelerations are the
        // joints' scaled by the acceleration factor.
        JointLimits const effective = limits.Scaled(1.0f, accFactor);
        Trajectory const path = SamplePath(generator);
        LimitReport const report = CheckLimits(path, effective, false);
        for (int c = 0; c < 3; ++c) {
            worst[c] = std::max(worst[c], report.worst[c]);
        }
        ASSERT_LE(report.worst[0], 1.0 + 1e-3) << report.text;
        ASSERT_LE(report.worst[1], 1.0 + 1e-3) << report.text;
        // The run ends on its last target.
        RobotState last;
        generator.elements.back()->GetPosition(generator.elements.back()->GetDuration(), last);
        for (int k = 0; k < 9; ++k) {
            ASSERT_NEAR(path.samples.back()[static_cast<size_t>(k)], last.posJointSetPoint[k], 1e-3);
        }
    }
    std::printf("%s: seed %u, %d runs, largest share of the limit: speed %.4f, acceleration %.4f, jerk %.2f\n",
                scenario.name, random.seed, random.cases, worst[0], worst[1], worst[2]);
}

// A corner without blending joins two moves of different directions: the
// joints come to rest there instead of turning at cruise speed, which no
// acceleration could do.
TEST(JointCorner, WithoutBlendingTheJointsComeToRest) {
    JointLimits limits;
    for (int k = 0; k < 9; ++k) {
        limits.vel[k] = 100.0f;
        limits.acc[k] = 500.0f;
        limits.jerk[k] = 2000.0f;
    }
    TestGenerator generator(20.0f, 10.0f, 4);
    generator.Init(false, 50, true);
    generator.InitVelAcc(limits.vel, limits.acc, limits.jerk, 250, 1000, 3000, 90, 500, 1500);
    RobotState start;
    RobotState corner;
    corner.posJointSetPoint[0] = 60.0f;
    RobotState end = corner;
    end.posJointSetPoint[1] = 60.0f;
    generator.SetFirstCmd(JointTo(corner, 100, 0), &start, 0, 1);
    generator.SetNextCmd(JointTo(end, 100, 0), 1, 2);
    generator.ComputePath();
    ASSERT_EQ(generator.elements.size(), 3u);
    auto const& first = static_cast<PathElementJointSet const&>(*generator.elements[0]);
    auto const& second = static_cast<PathElementJointSet const&>(*generator.elements[2]);
    EXPECT_EQ(first.GetEndSpeed(), 0.0);
    EXPECT_EQ(second.GetStartSpeed(), 0.0);
    Trajectory const path = SamplePath(generator);
    LimitReport const report = CheckLimits(path, limits, true);
    EXPECT_TRUE(report.ok) << report.text;
}

// Between two moves at rest a blend still moves: it starts and ends at rest
// and keeps the joints' limits.
TEST(JointBlend, BetweenMovesAtRestStartsAndEndsAtRest) {
    float vel[9]{50, 50, 50, 50, 50, 50, 50, 50, 50};
    float acc[9]{200, 200, 200, 200, 200, 200, 200, 200, 200};
    float jerk[9]{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    PathElementSpline6 blend(1, 2);
    blend.SetMotionParameter(vel, acc, jerk, 100, 1000, 3000, 100, 1000, 3000);
    RobotState p0;
    RobotState p1;
    RobotState p2;
    p1.posJointSetPoint[0] = 10.0f;
    p2.posJointSetPoint[0] = 10.0f;
    p2.posJointSetPoint[1] = 10.0f;
    blend.InitSpline(p0, p1, p2, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
    blend.SetPathSpeeds(0.0, 0.0);
    blend.PrepareAcceleration();
    ASSERT_GT(blend.duration, 0.0);
    ASSERT_TRUE(std::isfinite(blend.duration));
    Trajectory path;
    for (int i = -3; i <= static_cast<int>(std::ceil(blend.duration)) + 3; ++i) {
        std::array<double, 9> q;
        PrecisePosition(blend, std::clamp(static_cast<double>(i), 0.0, blend.duration), q);
        path.samples.push_back(q);
    }
    JointLimits limits;
    std::copy(std::begin(vel), std::end(vel), limits.vel);
    std::copy(std::begin(acc), std::end(acc), limits.acc);
    std::copy(std::begin(jerk), std::end(jerk), limits.jerk);
    LimitReport const report = CheckLimits(path, limits, false);
    EXPECT_TRUE(report.ok) << report.text;
    EXPECT_NEAR(path.samples.back()[1], 10.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(JointLimits, RandomBlendedJointRuns,
                         ::testing::Values(Scenario{"six-axis arm", 6}, Scenario{"with external axes", 9}),
                         [](::testing::TestParamInfo<Scenario> const& info) {
                             return info.param.movingJoints == 6 ? std::string("SixAxisArm")
                                                                 : std::string("WithExternalAxes");
                         });

INSTANTIATE_TEST_SUITE_P(JointLimits, RandomJointMoves,
                         ::testing::Values(Scenario{"six-axis arm", 6}, Scenario{"with external axes", 9}),
                         [](::testing::TestParamInfo<Scenario> const& info) {
                             return info.param.movingJoints == 6 ? std::string("SixAxisArm")
                                                                 : std::string("WithExternalAxes");
                         });

} // namespace
} // namespace Tarvik::Programs::Test
