/*
 * Checks two velocity ramps call by call: one for the joint axes and one for the paired
 * translation and rotation channels. Most tests call Init with a cycle time in milliseconds and
 * rates per second, then call SetTargetVel once per simulated cycle and compare its outputs with
 * hand-computed values. The ramped velocities live in public members, which the tests write to set
 * a starting point and read back to compare with the outputs. A disabled ramp copies targets to
 * outputs and leaves those members alone.
 */
#include "kinematics/JogAccelControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

constexpr int N = JogAccelControlJoint::JointCount;

// Nine equal rates, as the robot ini gives them.
struct Rates {
    // Wrapping the array in a struct lets AllRates return it by value. In a call such as Init(...,
    // AllRates(45.0f).values, ...) the temporary lives until that call ends, so later cycles
    // cannot read the rates through the pointer.
    float values[N];
};
Rates AllRates(float value) {
    Rates r{};
    for (float& v : r.values) {
        v = value;
    }
    return r;
}

// The ramped velocity of one axis after a given number of cycles.
struct Checkpoint {
    // Counts SetTargetVel calls from 1, so cycle 1 is the state after the first step.
    int cycle;
    int axis;
    double expected;
    bool exact; // the ramp must land exactly on the value (clamped, no rounding left over)
};

struct JointCase {
    std::string name;
    // Shorter initialiser lists leave the remaining axes at 0, so {10} moves axis 0 and {} means
    // all at rest.
    double start[N];  // ramped velocities before the first cycle
    double target[N]; // held for every cycle
    std::vector<Checkpoint> checkpoints;
};

TEST(JogAccelControlJoint, RampsTowardTheTargetsWithTheRightRate) {
    // Cycle 4 ms, acceleration 45 per second (0.18 per cycle), fast deceleration 180 (0.72 per cycle).
    std::vector<JointCase> const cases{
        {"from rest to 10 reaches it exactly after 56 cycles",
         {},
         {10},
         {{1, 0, 0.18, false},
          {2, 0, 0.36, false},
          {55, 0, 9.9, false},
          {56, 0, 10.0, true},
          {80, 0, 10.0, true},
          {80, 1, 0.0, true}}},
        {"every axis released stops with the fast deceleration",
         {10, -10},
         {},
         {{1, 0, 9.28, false},
          {2, 0, 8.56, false},
          {1, 1, -9.28, false},
          {13, 0, 0.64, false},
          {14, 0, 0.0, true},
          {14, 1, 0.0, true},
          {30, 0, 0.0, true}}},
        {"an axis released while another still jogs slows with the normal acceleration",
         {10},
         {0, 5},
         {{1, 0, 9.82, false}, {1, 1, 0.18, false}, {28, 1, 5.0, true}, {55, 0, 0.1, false}, {56, 0, 0.0, true}}},
        {"a reversal passes through rest with the normal acceleration",
         {10},
         {-10},
         {{1, 0, 9.82, false}, {56, 0, -0.08, false}, {112, 0, -10.0, true}}},
        {"a target equal to the ramped velocity leaves it unchanged", {3.5}, {3.5}, {{1, 0, 3.5, true}}},
        {"a target below the fast-stop threshold in sum still counts as released",
         {10},
         {0.00003, 0.00003, 0.00003},
         {{1, 0, 9.28, false}}},
        {"targets just above the threshold use the normal acceleration",
         {10},
         {0.00005, 0.00005},
         {{1, 0, 9.82, false}}},
    };

    for (JointCase const& c : cases) {
        SCOPED_TRACE(c.name);
        JogAccelControlJoint ramp;
        ramp.Init(true, 4, AllRates(45.0f).values, AllRates(180.0f).values);
        for (int i = 0; i < N; ++i) {
            // Starting velocities go straight into the ramp's state, since SetTargetVel could
            // reach them only through many cycles.
            ramp.currentVelocity[i] = c.start[i];
        }
        // Takes the highest cycle instead of the last entry, because checkpoints need not be
        // sorted: the release case lists cycle 2 of axis 0 before cycle 1 of axis 1.
        int lastCycle = 0;
        for (Checkpoint const& p : c.checkpoints) {
            lastCycle = std::max(lastCycle, p.cycle);
        }
        double out[N]{};
        for (int cycle = 1; cycle <= lastCycle; ++cycle) {
            ramp.SetTargetVel(c.target, out);
            for (Checkpoint const& p : c.checkpoints) {
                if (p.cycle != cycle) {
                    continue;
                }
                SCOPED_TRACE("cycle " + std::to_string(cycle) + ", axis " + std::to_string(p.axis));
                // While the ramp is enabled, the output and the stored velocity must be the same
                // number, with no tolerance.
                EXPECT_EQ(out[p.axis], ramp.currentVelocity[p.axis]);
                if (p.exact) {
                    EXPECT_EQ(out[p.axis], p.expected);
                } else {
                    EXPECT_NEAR(out[p.axis], p.expected, 1e-9);
                }
            }
        }
    }
}

// At 10 ms the steps are 0.45, 0.9, 0 and 4.5 for axes 0, 1, 2 and 8, all short of their targets,
// so each output shows its own axis's rate directly.
TEST(JogAccelControlJoint, EachAxisUsesItsOwnRates) {
    JogAccelControlJoint ramp;
    float acc[N] = {45, 90, 0, 0, 0, 0, 0, 0, 450};
    float fast[N] = {180, 360, 0, 0, 0, 0, 0, 0, 900};
    ramp.Init(true, 10, acc, fast);
    EXPECT_DOUBLE_EQ(ramp.cycleTime, 0.01);

    double const target[N] = {1, 1, 1, 0, 0, 0, 0, 0, 10};
    double out[N];
    ramp.SetTargetVel(target, out);
    EXPECT_NEAR(out[0], 0.45, 1e-12);
    EXPECT_NEAR(out[1], 0.9, 1e-12);
    EXPECT_EQ(out[2], 0.0); // a rate of 0 holds the axis
    EXPECT_NEAR(out[8], 4.5, 1e-12);

    // With all targets at 0 the fast rates apply: 1.8 per cycle on axis 0 and 9 on axis 8. Both
    // exceed the remaining velocity, so one cycle reaches rest without overshooting into the
    // opposite direction.
    double const released[N]{};
    ramp.SetTargetVel(released, out);
    EXPECT_NEAR(out[0], 0.0, 1e-12); // 0.45 - 1.8, clamped at 0
    EXPECT_NEAR(out[8], 0.0, 1e-12); // 4.5 - 9, clamped at 0
}

// Reads the defaults of a ramp that never saw Init: off, with rates of 45 and 180 and a 1 ms
// cycle.
TEST(JogAccelControlJoint, DisabledPassesTargetsThroughAndKeepsTheRamp) {
    JogAccelControlJoint ramp;
    EXPECT_FALSE(ramp.enabled);
    EXPECT_DOUBLE_EQ(ramp.acceleration[8], 45.0);
    EXPECT_DOUBLE_EQ(ramp.fastDeceleration[0], 180.0);
    EXPECT_DOUBLE_EQ(ramp.cycleTime, 0.001);

    // A nonzero ramp value makes it visible whether the pass-through overwrites the state with the
    // target of 50.
    ramp.currentVelocity[0] = 2.0;
    double const target[N] = {50, -20, 0, 0, 0, 0, 0, 0, 7};
    double out[N]{};
    ramp.SetTargetVel(target, out);
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(out[i], target[i]) << i;
    }
    EXPECT_EQ(ramp.currentVelocity[0], 2.0);
    EXPECT_EQ(ramp.currentVelocity[1], 0.0);
}

TEST(JogAccelControlJoint, InitKeepsTheRampAndResetClearsIt) {
    JogAccelControlJoint ramp;
    ramp.currentVelocity[3] = 4.0;
    ramp.Init(true, 4, AllRates(45.0f).values, AllRates(180.0f).values);
    EXPECT_EQ(ramp.currentVelocity[3], 4.0);

    // Without Reset jogging resumes from the last ramped velocity.
    double const target[N] = {0, 0, 0, 10};
    double out[N];
    ramp.SetTargetVel(target, out);
    // One normal step of 0.18 on top of the kept 4.0; a ramp cleared by Init would give 0.18 here.
    EXPECT_NEAR(out[3], 4.18, 1e-12);

    ramp.Reset();
    for (double v : ramp.currentVelocity) {
        EXPECT_EQ(v, 0.0);
    }
    ramp.SetTargetVel(target, out);
    EXPECT_NEAR(out[3], 0.18, 1e-12);
}

struct CartCase {
    std::string name;
    double startTrans, startRot;
    double trans, rot; // targets, held every cycle
    // The outputs are compared after the last of these calls, not in between.
    int cycles;
    double expectedTrans, expectedRot;
};

// Both channels share one release decision. A rotation target of 5 with translation released slows
// translation from 100 to 96, not to 84. Clamping is per channel: translation needs 25 cycles to
// reach 100 and rotation 28 to reach 10, so the exact-target case runs 28.
TEST(JogAccelControlCart, RampsBothChannelsWithRatesChosenTogether) {
    // Cycle 4 ms; translation 1000 and fast 4000 mm/s² (4 and 16 per cycle),
    // rotation 90 and fast 360 °/s² (0.36 and 1.44 per cycle).
    std::vector<CartCase> const cases{
        {"from rest", 0, 0, 100, 10, 1, 4, 0.36},
        {"reaches its targets exactly", 0, 0, 100, 10, 28, 100, 10},
        {"both released stop fast", 100, 10, 0, 0, 1, 84, 8.56},
        {"fast stop lands exactly on rest", 100, 10, 0, 0, 7, 0, 0},
        {"a rotation target below the threshold counts as released", 100, 10, 0, 0.00005, 1, 84, 8.56},
        {"a rotation target keeps the translation on its normal rate", 100, 0, 0, 5, 1, 96, 0.36},
        {"a target at the ramped value stays", 50, 5, 50, 5, 3, 50, 5},
    };
    for (CartCase const& c : cases) {
        SCOPED_TRACE(c.name);
        JogAccelControlCart ramp;
        ramp.Init(true, 4, 1000.0, 4000.0, 90.0, 360.0);
        // Must come before the starting values are written, because Reset would set them back to
        // 0.
        ramp.Reset();
        ramp.currentTrans = c.startTrans;
        ramp.currentRot = c.startRot;
        // No case expects -1, so an output that SetTargetVel failed to write would show up.
        double trans = -1.0;
        double rot = -1.0;
        for (int i = 0; i < c.cycles; ++i) {
            ramp.SetTargetVel(c.trans, c.rot, trans, rot);
        }
        EXPECT_NEAR(trans, c.expectedTrans, 1e-9);
        EXPECT_NEAR(rot, c.expectedRot, 1e-9);
        EXPECT_EQ(trans, ramp.currentTrans);
        EXPECT_EQ(rot, ramp.currentRot);
    }
}

TEST(JogAccelControlCart, DisabledPassesThroughAndResetClears) {
    JogAccelControlCart ramp;
    double trans = 0.0;
    double rot = 0.0;
    // Before Init the ramp is off.
    ramp.SetTargetVel(250.0, 30.0, trans, rot);
    EXPECT_EQ(trans, 250.0);
    EXPECT_EQ(rot, 30.0);

    // Init takes over the cycle time even when it leaves the ramp off.
    ramp.Init(false, 4, 1000.0, 4000.0, 90.0, 360.0);
    EXPECT_DOUBLE_EQ(ramp.cycleTime, 0.004);
    ramp.SetTargetVel(120.0, 3.0, trans, rot);
    EXPECT_EQ(trans, 120.0);
    EXPECT_EQ(rot, 3.0);
    EXPECT_EQ(ramp.currentTrans, 0.0);

    // Switching the flag on directly uses the rates stored by the earlier Init: two cycles of 4
    // bring translation from 0 to 8.
    ramp.enabled = true;
    ramp.SetTargetVel(120.0, 3.0, trans, rot);
    ramp.SetTargetVel(120.0, 3.0, trans, rot);
    EXPECT_NEAR(ramp.currentTrans, 8.0, 1e-12);
    ramp.Reset();
    EXPECT_EQ(ramp.currentTrans, 0.0);
    EXPECT_EQ(ramp.currentRot, 0.0);
}

} // namespace
} // namespace Tarvik::Kinematic
