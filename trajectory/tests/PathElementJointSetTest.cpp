/*
 * Plans joint moves and checks how they are cut, synchronised, sampled and refused. PreparedMove
 * applies the limits, calls Init with the uncut target and then PrepareGeometry, which moves start
 * and end along the straight line in joint space. Tests that need a duration or samples call
 * PrepareAcceleration themselves afterwards.
 */
#include "trajectory/PathElementJointSet.h"

#include "PathElementTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;

// A joint move prepared as the path generator prepares it.
struct PreparedMove {
    PathElementJointSet move{2, 3};
    RobotState start;
    RobotState end;

    PreparedMove(RobotState const& from, RobotState const& to, float vel, float distStart = 0.0f, float distEnd = 0.0f,
                 Limits const& limits = Limits(), float accFactor = 1.0f) {
        limits.ApplyTo(move);
        move.SetDebugFlag(false);
        move.Init(to, vel, 0.0f, 0.0f, accFactor, 0.0f, 0.0f);
        // Copies, since PrepareGeometry writes the cut positions into both.
        start = from;
        end = to;
        move.PrepareGeometry(start, distStart, distEnd, end);
    }
};

TEST(PathElementJointSet, SingleJointMoveIsCutAtMostAThirdAtEachEnd) {
    // The travel is 90, so cuts of 50 are limited to 30 each and the move runs from 40 to 70. The
    // second move asks for 10 at each end, below the limit, and keeps 20 to 90.
    PreparedMove limited(Joints({10, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({100, 0, 0, 0, 0, 0, 0, 0, 0}), 0.5f, 50.0f,
                         50.0f);
    EXPECT_FLOAT_EQ(limited.start.posJointSetPoint[0], 40.0f);
    EXPECT_FLOAT_EQ(limited.end.posJointSetPoint[0], 70.0f);

    PreparedMove p(Joints({10, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({100, 0, 0, 0, 0, 0, 0, 0, 0}), 0.5f, 10.0f, 10.0f);
    EXPECT_FLOAT_EQ(p.start.posJointSetPoint[0], 20.0f);
    EXPECT_FLOAT_EQ(p.end.posJointSetPoint[0], 90.0f);
    EXPECT_NEAR(p.move.length, 70.0, 1e-5);
    EXPECT_FLOAT_EQ(p.move.curves[0].length, 70.0f);
    for (int k = 1; k < 9; ++k) {
        // Joints that stand still must get curves of length zero, not leftovers.
        EXPECT_EQ(p.move.curves[k].length, 0.0f) << k;
    }
}

TEST(PathElementJointSet, StartCutRunsAlongTheLineInJointSpace) {
    // The distance is the Euclidean length over the joints: 30 and 40 give 50, so a cut of 5 is a
    // tenth of the way and moves the joints by 3 and 4.
    PreparedMove p(Joints({0, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({30, 40, 0, 0, 0, 0, 0, 0, 0}), 1.0f, 5.0f, 0.0f);
    EXPECT_NEAR(p.start.posJointSetPoint[0], 3.0f, 1e-5f);
    EXPECT_NEAR(p.start.posJointSetPoint[1], 4.0f, 1e-5f);
    EXPECT_EQ(p.end.posJointSetPoint[0], 30.0f);
    EXPECT_EQ(p.end.posJointSetPoint[1], 40.0f);
    EXPECT_NEAR(p.move.length, 45.0, 1e-4);
}

TEST(PathElementJointSet, AllJointsArriveTogetherOnTheStraightLine) {
    Limits limits;
    limits.jointVel[4] = 20.0f; // the slowest joint sets the time
    RobotState const from = Joints({0, 10, -20, 0, 0, 0, 100, 0, 0});
    RobotState const to = Joints({90, -50, 40, 0, 60, 0, 150, 0, 0});
    PreparedMove p(from, to, 0.8f, 0.0f, 0.0f, limits);
    PathElementJointSet& move = p.move;
    move.PrepareAcceleration();

    // Index 4 travels 60 at 20 * 0.8 = 16 per second, about 3.75 s before acceleration is counted.
    EXPECT_EQ(move.longestIndex, 4);
    // The slowest joint alone would take this long; the external axis,
    // which may accelerate less, stretches the synchronised move further.
    EXPECT_GT(move.GetDuration(), move.curves[4].GetDurationInMs());
    // Stretching does not lower GetVel here: for a joint move it stays the commanded fraction of
    // the limits.
    EXPECT_EQ(move.GetVel(), 0.8f);
    for (int k = 0; k < 9; ++k) {
        EXPECT_LE(move.curves[k].GetDurationInMs(), move.GetDuration());
    }

    RobotState base = from;
    // A pose of its own makes it visible that sampling writes joint values and leaves the
    // Cartesian pose alone.
    base.posCartRobot.SetTranslation(1, 2, 3); // not the joint move's
    Sampled const run = Sample(move, base);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_TRUE(run.reportedEnd);
    for (int k = 0; k < 9; ++k) {
        float const travel = std::fabs(to.posJointSetPoint[k] - from.posJointSetPoint[k]);
        // Each joint keeps its own limit and follows the slowest joint's
        // progress: the ratio of the travels.
        EXPECT_LE(run.maxJointSpeed[k], limits.jointVel[k] * 0.8f * 1.001f) << k;
        // With index 4 at 16, index 0 may reach 16 * 90 / 60 = 24 and index 6 about 13.3. The
        // added 1e-3 leaves room for rounding on joints without travel.
        EXPECT_LE(run.maxJointSpeed[k], 20.0f * 0.8f * travel / 60.0f * 1.001f + 1e-3f) << k;
        EXPECT_NEAR(run.last.posJointSetPoint[k], to.posJointSetPoint[k], 0.01f) << k;
        EXPECT_EQ(run.end.posJointSetPoint[k], to.posJointSetPoint[k]) << k;
    }
    // A lower bound as well, since a move that is merely too slow would pass the upper limits.
    EXPECT_GT(run.maxJointSpeed[4], 20.0f * 0.8f * 0.99f);
    EXPECT_EQ(run.end.posCartRobot, base.posCartRobot);

    // Half way in joint 5, every joint is half way.
    RobotState middle = from;
    // The first sample at or past 30 overshoots by at most one step; at 24 per second, index 0
    // moves 0.024 in 1 ms, within the tolerance of 0.05.
    for (float t = 0.0f; t < move.GetDuration(); t += 1.0f) {
        move.GetPosition(t, middle);
        if (middle.posJointSetPoint[4] >= 30.0f) {
            break;
        }
    }
    EXPECT_NEAR(middle.posJointSetPoint[0], 45.0f, 0.05f);
    EXPECT_NEAR(middle.posJointSetPoint[1], -20.0f, 0.05f);
    EXPECT_NEAR(middle.posJointSetPoint[6], 125.0f, 0.05f);
}

// Equal travel in opposite directions takes equal time, and a tie goes to the lower index.
TEST(PathElementJointSet, EqualDurationsKeepTheLowerJoint) {
    PreparedMove p(Joints({0, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({0, 20, -20, 0, 0, 0, 0, 0, 0}), 1.0f);
    p.move.PrepareAcceleration();
    EXPECT_EQ(p.move.curves[1].GetDurationInMs(), p.move.curves[2].GetDurationInMs());
    EXPECT_EQ(p.move.longestIndex, 1);
}

// With no travel the requested cuts of 10 shrink to zero, and no joint value may become NaN from a
// division by the length. The time range is empty, so even time 0 reports the end.
TEST(PathElementJointSet, MoveToWhereItStandsEndsAtOnce) {
    RobotState const here = Joints({1, 2, 3, 4, 5, 6, 7, 8, 9});
    PreparedMove p(here, here, 1.0f, 10.0f, 10.0f);
    EXPECT_EQ(p.move.length, 0.0);
    EXPECT_EQ(p.start.posJointSetPoint[0], 1.0f);
    EXPECT_EQ(p.end.posJointSetPoint[8], 9.0f);
    p.move.PrepareAcceleration();
    EXPECT_EQ(p.move.GetDuration(), 0.0f);
    EXPECT_EQ(p.move.longestIndex, 0);
    for (float t : {0.0f, 10.0f, -1.0f}) {
        RobotState sample;
        EXPECT_TRUE(p.move.GetPosition(t, sample));
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(sample.posJointSetPoint[k], here.posJointSetPoint[k]);
        }
    }
}

TEST(PathElementJointSet, OutsideItsTimeTheMoveIsAtItsEnd) {
    PreparedMove p(Joints({0, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({0, 0, 50, 0, 0, 0, 0, 0, 0}), 1.0f, 0.0f, 5.0f);
    p.move.PrepareAcceleration();
    float const duration = p.move.GetDuration();
    EXPECT_FALSE(p.move.IsTimeInRange(duration));
    EXPECT_FALSE(p.move.IsTimeInRange(-0.1f));
    for (float t : {duration, -1.0f}) {
        RobotState sample;
        EXPECT_TRUE(p.move.GetPosition(t, sample));
        // The end is the cut one, 50 - 5 = 45, not the commanded target.
        EXPECT_EQ(sample.posJointSetPoint[2], 45.0f);
    }
}

// Both factors are 0.5 but act separately: the speed fraction halves vel and the acceleration
// factor halves acc. This holds for idle joints too.
TEST(PathElementJointSet, AccelerationFactorScalesAccelerationButNotJerk) {
    PreparedMove p(Joints({0, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({10, 0, 0, 0, 0, 0, 0, 0, 0}), 0.5f, 0.0f, 0.0f,
                   Limits(), 0.5f);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(p.move.curves[k].acc, Limits().jointAcc[k] * 0.5f);
        EXPECT_EQ(p.move.curves[k].accInc, Limits().jointAccInc[k]);
        EXPECT_EQ(p.move.curves[k].vel, Limits().jointVel[k] * 0.5f);
    }
}

TEST(PathElementJointSet, JointWithoutSpeedIsRefused) {
    Limits limits;
    limits.jointVel[7] = 0.0f;
    // Index 7 has 5 to travel at speed 0. Preparing the geometry still succeeds;
    // PrepareAcceleration is what throws.
    PreparedMove p(Joints({0, 0, 0, 0, 0, 0, 0, 0, 0}), Joints({10, 0, 0, 0, 0, 0, 0, 5, 0}), 1.0f, 0.0f, 0.0f, limits);
    EXPECT_THROW(p.move.PrepareAcceleration(), std::invalid_argument);
}

TEST(PathElementJointSet, NamesItself) {
    PathElementJointSet const move(0, 1);
    EXPECT_EQ(move.GetType(), "Joint");
    EXPECT_EQ(move.ToString(), "PathElementJointSet");
    // Before any preparation the duration is 1, unlike the 0 of a prepared move without travel.
    EXPECT_EQ(move.GetDuration(), 1.0f);
    EXPECT_EQ(move.jointCount, 9);
}

} // namespace
} // namespace Tarvik::Programs::Test
