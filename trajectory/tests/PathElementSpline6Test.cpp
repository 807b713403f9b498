/*
 * Checks a blend in joint space that is laid through three joint states. InitSpline stores the
 * control points and speed factors; PrepareAcceleration derives entry and exit speeds from the
 * joint limits and walks the curve into a time table, which GetPosition then reads. The start and
 * end speeds are factors of the joint speeds, not speeds in mm/s. The fixture's Make runs these
 * calls in the order they need, and tests that expect a failure or a log message make them one by
 * one.
 */
#include "trajectory/PathElementSpline6.h"

#include "testsupport/LogCapture.h"
#include "foundation/StringUtils.h"
#include "trajectory/tests/SplineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Programs {
namespace {

using DataTypes::RobotState;
using Joints = std::array<float, 9>;

// Joints left out of a braced list are 0, so {10} moves the first joint and keeps the other eight
// at 0.
RobotState JointState(Joints const& joints) {
    RobotState state;
    std::copy(joints.begin(), joints.end(), state.posJointSetPoint);
    return state;
}

// Drops the end-of-element result of GetPosition, so it can also be asked for times at or after
// the duration, where it gives the end joints.
Joints JointsAt(PathElementSpline6 const& spline, float tMs) {
    RobotState state;
    spline.GetPosition(tMs, state);
    Joints joints;
    // Copies the state's whole joint array, which therefore must not be longer than the nine
    // entries of the target.
    std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), joints.begin());
    return joints;
}

double Distance(Joints const& a, Joints const& b) {
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        sum += (static_cast<double>(a[i]) - b[i]) * (a[i] - b[i]);
    }
    return std::sqrt(sum);
}

class PathElementSpline6Test : public ::testing::Test {
protected:
    // deg/s for the robot joints, mm/s for the external axes
    float jointVel[9]{50, 20, 30, 40, 60, 70, 100, 100, 100};
    // Zero is enough for both arrays: the speeds expected below follow from jointVel and the speed
    // factors alone.
    float jointAcc[9]{};
    float jointAccInc[9]{};

    // Reads jointVel at the time of the call, so a test has to change the limits before it. The
    // end factor also serves as the blend's general speed, the first of the three speed arguments.
    PathElementSpline6 Make(Joints const& p0, Joints const& p1, Joints const& p2, float velStart, float velEnd) {
        PathElementSpline6 spline(5, 6);
        spline.SetMotionParameter(jointVel, jointAcc, jointAccInc, 100, 1000, 3000, 100, 1000, 3000);
        spline.InitSpline(JointState(p0), JointState(p1), JointState(p2), velEnd, velStart, velEnd, 1, 0, 0);
        spline.PrepareAcceleration();
        return spline;
    }
};

TEST_F(PathElementSpline6Test, SingleJointBlendStartsAndEndsAtTheNeighboursSpeeds) {
    PathElementSpline6 const spline = Make({0}, {10}, {30}, 0.5f, 1.0f);

    EXPECT_DOUBLE_EQ(spline.entrySpeed, 0.5 * 50.0);
    EXPECT_DOUBLE_EQ(spline.exitSpeed, 1.0 * 50.0);
    EXPECT_FLOAT_EQ(spline.GetVel(), 1.0f);
    EXPECT_NEAR(spline.length, 30.0, 1e-3);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
    // One entry stands for about 2 ms, hence half the duration in ms.
    EXPECT_NEAR(static_cast<double>(spline.lookUpTable.size()), spline.duration / 2.0, spline.duration * 0.015);

    EXPECT_EQ(JointsAt(spline, 0.0f)[0], 0.0f);
    // The travel within 2 ms times 500 is the speed per second, here 0.5 · 50 = 25 at the entry.
    EXPECT_NEAR((JointsAt(spline, 2.0f)[0] - JointsAt(spline, 0.0f)[0]) * 500.0, 25.0, 25.0 * 0.03);
    float const end = spline.GetDuration();
    EXPECT_NEAR((JointsAt(spline, end)[0] - JointsAt(spline, end - 2.0f)[0]) * 500.0, 50.0, 50.0 * 0.03);

    // Along the curve the speed goes from 25 to 50 and never beyond.
    double fastest = 0.0;
    Joints previous = JointsAt(spline, 0.0f);
    // Running on to end + 4 puts the last sample at or after the end, so the loop covers the final
    // stretch and leaves the exact end value in previous.
    for (float t = 4.0f; t < end + 4.0f; t += 4.0f) {
        Joints const now = JointsAt(spline, t);
        fastest = std::max(fastest, Distance(now, previous) * 250.0);
        previous = now;
    }
    EXPECT_LE(fastest, 50.0 * 1.01);
    EXPECT_EQ(previous[0], 30.0f);
}

// The joint that travels furthest keeps its full speed; the others get their
// share of its travel, with the signs of their moves.
TEST_F(PathElementSpline6Test, EntryAndExitSpeedsFollowTheDominantJoint) {
    // On the way in the largest travel is 10, so the third joint with 5 gets half of its 30, which
    // is 15, and the second gets its full 20 with a minus sign. On the way out only the fourth
    // joint moves, at half of its 40.
    PathElementSpline6 const spline = Make({0, 0, 0, 0}, {10, -10, 5, 0}, {10, -10, 5, 20}, 1.0f, 0.5f);

    float const entry[9]{50, -20, 15, 0, 0, 0, 0, 0, 0};
    float const exit[9]{0, 0, 0, 20, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(spline.entrySpeeds[i], entry[i]) << i;
        EXPECT_FLOAT_EQ(spline.exitSpeeds[i], exit[i]) << i;
    }
    EXPECT_NEAR(spline.entrySpeed, std::sqrt(50.0 * 50 + 20 * 20 + 15 * 15), 1e-4);
    EXPECT_NEAR(spline.exitSpeed, 20.0, 1e-6);
}

TEST_F(PathElementSpline6Test, EqualControlPointsGiveAnEmptyBlendWhoseWalkEnds) {
    Joints const same{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // No joint moves, so both end speeds are 0 and the walk cannot advance by distance. It
    // advances by its smallest step instead: 1 / 0.00005 makes 20000 steps, plus the entry at the
    // start.
    PathElementSpline6 const spline = Make(same, same, same, 1.0f, 1.0f);

    EXPECT_EQ(spline.entrySpeed, 0.0);
    EXPECT_EQ(spline.exitSpeed, 0.0);
    EXPECT_EQ(spline.length, 0.0);
    EXPECT_EQ(spline.duration, 0.0);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
    // Every step is at standstill and moves the parameter on by 0.00005.
    EXPECT_NEAR(static_cast<double>(spline.lookUpTable.size()), 20001.0, 2.0);
    EXPECT_FALSE(spline.IsTimeInRange(0.0f));
    EXPECT_EQ(JointsAt(spline, 0.0f), same);
}

TEST_F(PathElementSpline6Test, TableWalkEndsOnDegenerateCurves) {
    struct Case {
        char const* name;
        Joints p0, p1, p2;
        float velStart, velEnd;
    };
    // Most of these have a speed of 0 at one end, since a side without travel has no joint to take
    // a speed from; a walk that relied on speed alone would stall there. The very fast one covers
    // more than the whole curve in a single step.
    Case const cases[] = {
        {"only into the corner", {0}, {10}, {10}, 1.0f, 1.0f},
        {"only out of the corner", {0}, {0}, {10}, 1.0f, 1.0f},
        {"there and back", {0, 5}, {10, 5}, {0, 5}, 1.0f, 1.0f},
        {"into standstill", {0}, {10}, {20}, 1.0f, 0.0f},
        {"a thousandth of a degree", {0}, {0.0005f}, {0.001f}, 1.0f, 1.0f},
        {"very fast", {0}, {10}, {20}, 1e8f, 1e8f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PathElementSpline6 const spline = Make(c.p0, c.p1, c.p2, c.velStart, c.velEnd);
        EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
        EXPECT_TRUE(std::isfinite(spline.duration));
        RobotState last;
        // Even if the duration is close to 0, asking for it must report the end and give the last
        // control point.
        EXPECT_TRUE(spline.GetPosition(spline.GetDuration(), last));
        EXPECT_EQ(last.posJointSetPoint[0], c.p2[0]);
    }
}

TEST_F(PathElementSpline6Test, OutsideItsTimeTheEndJointsAreWrittenAndTheRestIsLeft) {
    PathElementSpline6 const spline = Make({0, 0}, {10, 4}, {20, 8}, 1.0f, 1.0f);
    for (float t : {-1.0f, spline.GetDuration(), spline.GetDuration() + 50.0f}) {
        RobotState state;
        // A marker that has to survive, because the blend writes joints and leaves the Cartesian
        // pose to the caller.
        state.posCartRobot.SetTranslation(1, 2, 3);
        EXPECT_TRUE(spline.GetPosition(t, state)) << t;
        EXPECT_EQ(state.posJointSetPoint[0], 20.0f);
        EXPECT_EQ(state.posJointSetPoint[1], 8.0f);
        EXPECT_EQ(state.posCartRobot.GetTranslation(), DataTypes::Vector3(1, 2, 3));
    }
    RobotState inside;
    EXPECT_FALSE(spline.GetPosition(spline.GetDuration() / 2.0f, inside));
    // The middle of this even blend lies near 10; the wide bounds merely tell it from both ends.
    EXPECT_GT(inside.posJointSetPoint[0], 5.0f);
    EXPECT_LT(inside.posJointSetPoint[0], 15.0f);
    EXPECT_EQ(spline.ToString(), "PathElementSpline6 from (0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00) to "
                                 "(20.00, 8.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00)");
    EXPECT_EQ(spline.GetType(), "Spline");
}

TEST_F(PathElementSpline6Test, PreparingAgainRebuildsTheTable) {
    PathElementSpline6 spline = Make({0}, {10}, {20}, 1.0f, 1.0f);
    double const first = spline.duration;
    // Half the speed on the same curve takes twice the time. Entries left over from the first run
    // would make the table too long for the size check below.
    spline.velStart = 0.5f;
    spline.velEnd = 0.5f;
    spline.PrepareAcceleration();
    EXPECT_NEAR(spline.duration, 2.0 * first, 4.0);
    // One entry per step of about 2 ms (a step ends on the increment that covers its distance).
    EXPECT_NEAR(static_cast<double>(spline.lookUpTable.size()), spline.duration / 2.0, spline.duration * 0.015);
}

TEST_F(PathElementSpline6Test, BlendThatMovesWithoutJointSpeedsIsRefused) {
    // Has to come before SetMotionParameter, which passes the limits on. Make is of no use here,
    // as it would already throw before the log is captured.
    std::fill(std::begin(jointVel), std::end(jointVel), 0.0f);
    PathElementSpline6 spline(5, 6);
    spline.SetMotionParameter(jointVel, jointAcc, jointAccInc, 100, 1000, 3000, 100, 1000, 3000);
    spline.InitSpline(JointState({0}), JointState({10}), JointState({20}), 1, 1, 1, 1, 0, 0);
    Tarvik::Test::LogCapture log;
    EXPECT_THROW(spline.PrepareAcceleration(), std::invalid_argument);
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1);
}

TEST_F(PathElementSpline6Test, PreparingBeforeInitialisationThrowsOutOfRange) {
    PathElementSpline6 spline(5, 6);
    // Caught by hand because the message matters as well as the type; EXPECT_THROW would check the
    // type alone.
    try {
        spline.PrepareAcceleration();
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "vector component out of range");
    }
}

TEST_F(PathElementSpline6Test, SpeedOnTheCurveIsInterpolatedFromEntryToExit) {
    PathElementSpline6 const spline = Make({0}, {10}, {30}, 0.5f, 1.0f);
    // Linear in the curve parameter: at 0.5 it is 25 + 0.5 · (50 - 25) = 37.5. Beyond 1 the exit
    // speed is held.
    EXPECT_FLOAT_EQ(spline.GetVelOnSpline(0.0f), 25.0f);
    EXPECT_FLOAT_EQ(spline.GetVelOnSpline(0.5f), 37.5f);
    EXPECT_FLOAT_EQ(spline.GetVelOnSpline(2.0f), 50.0f);
}

TEST_F(PathElementSpline6Test, DebugFlagLogsTheBlend) {
    PathElementSpline6 spline(5, 6);
    spline.SetMotionParameter(jointVel, jointAcc, jointAccInc, 100, 1000, 3000, 100, 1000, 3000);
    spline.SetDebugFlag(true);
    spline.InitSpline(JointState({0}), JointState({10}), JointState({30}), 1.0f, 0.5f, 1.0f, 1, 0, 0);
    // Capturing starts after InitSpline, so the messages found must come from PrepareAcceleration.
    Tarvik::Test::LogCapture log;
    spline.PrepareAcceleration();
    EXPECT_TRUE(log.Contains(Logging::LogLevel::DEBUG, "Spline velIn 25.00  --  velOut 50.00"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::DEBUG, "Spline veloc 0.50  --  Mid 1.00  --  End 1.00"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::DEBUG, StringUtils::Format("Spline length %.2f  --  Duration %.2f",
                                                                           spline.length, spline.duration)));
}

TEST(SplineMagnitude, IsTheNormOfNineValues) {
    // 3 and 4 give √25 = 5; nine ones give √9 = 3, which fails if any of the nine is left out.
    float const v[9]{3, 4, 0, 0, 0, 0, 0, 0, 0};
    float const ones[9]{1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_FLOAT_EQ(Magnitude(v), 5.0f);
    EXPECT_FLOAT_EQ(Magnitude(ones), 3.0f);
}

} // namespace
} // namespace Tarvik::Programs
