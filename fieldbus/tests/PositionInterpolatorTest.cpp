// Playback of streamed targets with an injected clock, so rhythm and jitter
// are exact.

#include "fieldbus/PositionInterpolator.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;
using DataTypes::RobotState;
using Tarvik::Network::PositionInterface::Interpolator;
using Tarvik::Network::PositionInterface::TargetPosition;
using Tarvik::Test::PoseEchoArm;

// Drives an interpolator by hand: a test pushes targets stamped with `now`, and each Cycle feeds
// the blended set-points back as the start of the next. The clock callback holds `this`, so a
// Stream has to stay where it was built; a copy would go on reading the first object's time.
struct Stream {
    Stream() : interpolator(std::make_unique<PoseEchoArm>(), [this] { return now; }) {}

    // The stamp is the clock at the call, so targets get distinct times only if `now` moves
    // between calls.
    TargetPosition Joint(float a1) {
        TargetPosition target;
        target.isJoint = true;
        target.joints[0] = a1;
        target.timestamp = now;
        return target;
    }
    // One control cycle of 1 ms: the set-points follow the interpolator.
    void Cycle() {
        // GetJoints has to run before the clock moves: the set-points then belong to the instant
        // at which a target was pushed in the same pass.
        auto const next = interpolator.GetJoints(state);
        std::copy(next.begin(), next.end(), state.posJointSetPoint);
        now += 1ms;
    }

    // Declared ahead of the interpolator because members are built in this order and the callback
    // reads it. The start far from zero keeps instants before the first push positive.
    std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
    RobotState state;
    Interpolator interpolator;
};

TEST(PositionInterpolator, EmptyQueueHoldsTheSetPoints) {
    Stream s;
    s.state.posJointSetPoint[1] = 12.5f;
    auto const joints = s.interpolator.GetJoints(s.state);
    EXPECT_FLOAT_EQ(joints[1], 12.5f);
}

TEST(PositionInterpolator, WithoutModelTheSetPointsAreHeld) {
    Interpolator interpolator(nullptr);
    TargetPosition target;
    target.isJoint = true;
    target.joints[0] = 50.0f;
    target.timestamp = std::chrono::steady_clock::now() - 10s;
    // Stamped ten seconds ago, so the target is long due and only the missing model can keep A1 at
    // 3 instead of 50.
    interpolator.Push(target);
    RobotState state;
    state.posJointSetPoint[0] = 3.0f;
    EXPECT_FLOAT_EQ(interpolator.GetJoints(state)[0], 3.0f);
}

TEST(PositionInterpolator, KeepsTheTenNewestTargets) {
    Stream s;
    // Eleven pushes carry 0 to 10; the target with 0 drops out. InterpolateLatest then takes the
    // 10 and leaves a single entry.
    for (int i = 0; i < 11; ++i) {
        s.interpolator.Push(s.Joint(static_cast<float>(i)));
    }
    EXPECT_EQ(s.interpolator.QueuedTargets(), 10u);
    EXPECT_FLOAT_EQ(s.interpolator.InterpolateLatest(s.state)[0], 10.0f);
    EXPECT_EQ(s.interpolator.QueuedTargets(), 1u);
}

TEST(PositionInterpolator, PlaybackLagsTwoMeanIntervals) {
    Stream s;
    // A target every 10 ms on a ramp of 1 degree per 10 ms.
    for (int ms = 0; ms <= 300; ++ms) {
        if (ms % 10 == 0) {
            s.interpolator.Push(s.Joint(static_cast<float>(ms) / 10.0f));
        }
        s.Cycle();
        // The first 100 ms stay unchecked while the playback settles. At 100 ms the target 10 has
        // just been pushed and the set-point must be 8.1, the ramp's value at 81 ms.
        if (ms >= 100) {
            // The set-point of this cycle is where the stream was 20 ms earlier (one cycle ahead).
            double const expected = (ms - 20 + 1) / 10.0;
            ASSERT_NEAR(s.state.posJointSetPoint[0], expected, 1e-3) << "at " << ms << " ms";
        }
    }
    EXPECT_FLOAT_EQ(s.interpolator.MeanInterval(), 10.0f);
}

TEST(PositionInterpolator, OldSingleTargetIsReachedExactly) {
    Stream s;
    s.interpolator.Push(s.Joint(7.0f));
    s.now += 50ms;
    s.Cycle();
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[0], 7.0f);
    EXPECT_EQ(s.interpolator.QueuedTargets(), 0u);
    // Moving the set-point away shows that the finished target is gone: if it were still played,
    // A1 would return to 7.
    s.state.posJointSetPoint[0] = 1.0f;
    s.Cycle();
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[0], 1.0f);
}

TEST(PositionInterpolator, ExternalAxesOnlyMoveTheExternalAxes) {
    Stream s;
    s.state.posJointSetPoint[0] = 5.0f;
    TargetPosition target;
    target.hasExternal = true;
    target.external[0] = 100.0f;
    target.external[2] = -4.0f;
    target.timestamp = s.now;
    s.interpolator.Push(target);
    s.now += 5ms;
    s.Cycle();
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[0], 5.0f);
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[6], 100.0f);
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[8], -4.0f);
}

TEST(PositionInterpolator, OrientationBlendsTheShorterWay) {
    struct Case {
        float current;
        float target;
    };
    // The shorter ways are +1, +2, -20 and +20 degrees; the first three cross the ±180 seam.
    Case const cases[] = {{179.0f, -180.0f}, {179.0f, -179.0f}, {-170.0f, 170.0f}, {10.0f, 30.0f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " to " + std::to_string(c.target));
        Stream s;
        s.state.c = c.current;
        s.state.b = 0.0f;
        s.state.a = 0.0f;
        // Two targets 10 ms apart set the mean; the first lies 10 ms ahead of the render time.
        TargetPosition target;
        target.position = DataTypes::Vector3(100.0f, 0.0f, 300.0f);
        target.orientation = DataTypes::Vector3(0.0f, 0.0f, c.target);
        target.timestamp = s.now;
        s.interpolator.Push(target);
        s.now += 10ms;
        target.timestamp = s.now;
        s.interpolator.Push(target);
        auto const joints = s.interpolator.GetJoints(s.state);
        // The echo arm returns the blended pose; C moved a little, never through 0.
        float const c0 = joints[5];
        // Adding 540 before the modulo and taking 180 off wraps a difference into -180 to 180. For
        // 179 to -180: -359 + 540 = 181, less 180 gives +1.
        double difference = std::fmod(static_cast<double>(c0) - c.current + 540.0, 360.0) - 180.0;
        double wanted = std::fmod(static_cast<double>(c.target) - c.current + 540.0, 360.0) - 180.0;
        EXPECT_LT(std::fabs(difference), std::fabs(wanted) + 1e-3);
        EXPECT_GE(difference * wanted, 0.0);
        EXPECT_GT(std::fabs(difference), 0.0);
        EXPECT_NEAR(joints[0], 100.0f * 0.1f, 1e-3); // x blended a tenth of the way from 0
    }
}

TEST(PositionInterpolator, NoStepAfterAPause) {
    Stream s;
    float value = 0.0f;
    double largestStep = 0.0;
    auto run = [&](int milliseconds) {
        for (int ms = 0; ms < milliseconds; ++ms) {
            if (ms % 10 == 0) {
                // The value carries on over the pause: 50 after the first run, 51 with the first
                // target of the second, so even taking that target in one cycle is a step of only
                // 1 degree.
                value += 1.0f;
                s.interpolator.Push(s.Joint(value));
            }
            float const before = s.state.posJointSetPoint[0];
            s.Cycle();
            largestStep = std::max(largestStep, std::fabs(static_cast<double>(s.state.posJointSetPoint[0] - before)));
        }
    };
    run(500);
    // Ten seconds without targets.
    for (int ms = 0; ms < 10000; ++ms) {
        s.Cycle();
    }
    EXPECT_FLOAT_EQ(s.state.posJointSetPoint[0], value);
    run(1000);
    // The ramp moves 0.1 degree per cycle; nothing more than one target's step.
    EXPECT_LT(largestStep, 1.0 + 1e-3);
    // The ten-second gap must no longer weigh on the mean once the second run's hundred targets
    // are in.
    EXPECT_FLOAT_EQ(s.interpolator.MeanInterval(), 10.0f);
}

TEST(PositionInterpolator, VelocityLimitLeavesTheQueueUsable) {
    Stream s;
    std::unique_ptr<Tarvik::Kinematic::RobotKinematic> slow = std::make_unique<PoseEchoArm>();
    slow->maxJointVelocities[0] = 10.0f; // degrees per second
    s.interpolator.SetKinematics(slow);
    s.interpolator.Push(s.Joint(90.0f));
    s.now += 10ms;
    s.interpolator.Push(s.Joint(90.0f));
    // A tenth of the way to 90 is 9 degrees in a 1 ms cycle, far above 10 degrees per second.
    EXPECT_THROW(s.interpolator.GetJoints(s.state), Tarvik::Kinematic::VelocityLimitExceededException);
    EXPECT_GT(s.interpolator.QueuedTargets(), 0u);
    // After the exception the same queue must still yield a step towards the target through the
    // linear path.
    auto const next = s.interpolator.InterpolateLinear(s.state);
    EXPECT_GT(next[0], 0.0f);
}

} // namespace
