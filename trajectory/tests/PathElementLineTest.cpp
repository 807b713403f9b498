/*
 * Checks a straight-line motion element from its limits through to its sampled positions. A test
 * sets limits, speeds and geometry, looks at the cut distances and constant-speed time estimates,
 * then calls PrepareAcceleration to plan the speed profiles and samples GetPosition over time.
 * Channel 0 is the translation, 1 the orientation and 2 to 4 the external axes, which sit in
 * joints 6 to 8. The channel with the longest estimate sets the time and the others follow its
 * progress. Geometry comes before acceleration because the profiles run over the distances left
 * after the blend cuts.
 */
#include "trajectory/PathElementLine.h"

#include "PathElementTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;

// A line prepared as the path generator prepares it.
struct PreparedLine {
    PathElementLine line{3, 4};
    // Both states are copies that PrepareGeometry moves to the cut points, so after construction
    // they hold where the element really starts and ends, not the poses passed in.
    RobotState start;
    RobotState end;

    // Stops before PrepareAcceleration, so that a test can look at the estimates first; each test
    // that needs a duration or positions has to make that call itself.
    PreparedLine(RobotState const& from, RobotState const& to, float vel, float distStart = 0.0f, float distEnd = 0.0f,
                 Limits const& limits = Limits(), float velStart = 0.0f, float velEnd = 0.0f) {
        limits.ApplyTo(line);
        line.SetDebugFlag(false);
        // The 1.0 is the acceleration factor. It is fixed here, so a test that needs another
        // factor has to set up its line by hand.
        line.Init(to, vel, velStart, velEnd, 1.0f, 0.0f, 0.0f);
        start = from;
        end = to;
        line.PrepareGeometry(start, distStart, distEnd, end);
    }
};

TEST(PathElement, FreshElementHoldsTheDefaultLimits) {
    PathElementLine const line(7, 8);
    EXPECT_EQ(line.cmdIndex, 7);
    EXPECT_EQ(line.nextCmdIndex, 8);
    EXPECT_EQ(line.vel, 100.0f);
    EXPECT_EQ(line.velStart, 0.0f);
    EXPECT_EQ(line.velEnd, 0.0f);
    EXPECT_EQ(line.velCart, 100.0f);
    EXPECT_EQ(line.accCart, 1000.0f);
    EXPECT_EQ(line.accIncCart, 3000.0f);
    EXPECT_EQ(line.velOri, 100.0f);
    EXPECT_EQ(line.accOri, 1000.0f);
    EXPECT_EQ(line.accIncOri, 3000.0f);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(line.jointVel[k] + line.jointAcc[k] + line.jointAccInc[k], 0.0f);
    }
    EXPECT_EQ(line.dirStart, Vector3());
    EXPECT_EQ(line.dirEnd, Vector3());
    EXPECT_TRUE(line.lookUpTable.empty());
    EXPECT_FALSE(line.debugFlag);
}

// The sign is taken without a tolerance: even 1e-30 counts as a move, while NaN must give 0 and
// not a direction.
TEST(PathElement, SignumOfZeroNegativeZeroAndNaNIsZero) {
    EXPECT_EQ(PathElement::signumLocal(0.0f), 0.0f);
    EXPECT_EQ(PathElement::signumLocal(-0.0f), 0.0f);
    EXPECT_EQ(PathElement::signumLocal(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(PathElement::signumLocal(1e-30f), 1.0f);
    EXPECT_EQ(PathElement::signumLocal(-1e-30f), -1.0f);
}

TEST(PathElement, SetMotionParameterCopiesEveryLimit) {
    Limits limits;
    limits.jointVel[8] = 7.0f;
    limits.jointAccInc[0] = 11.0f;
    PathElementLine line(0, 1);
    limits.ApplyTo(line);
    EXPECT_EQ(line.jointVel[8], 7.0f);
    EXPECT_EQ(line.jointAccInc[0], 11.0f);
    EXPECT_EQ(line.jointAcc[6], 200.0f);
    // 250 here and 90 for velOri differ from the 100 that a fresh element holds, so they can have
    // come from the limits alone.
    EXPECT_EQ(line.velCart, 250.0f);
    EXPECT_EQ(line.accIncCart, 3000.0f);
    EXPECT_EQ(line.velOri, 90.0f);
    EXPECT_EQ(line.accOri, 500.0f);
    EXPECT_EQ(line.accIncOri, 1500.0f);
}

TEST(PathElementLine, StraightMoveKeepsSpeedAndOrientationAndEndsOnTarget) {
    RobotState const from = Pose(100, 0, 300, 10, 20, 30);
    RobotState const to = Pose(100, 300, 300, 10, 20, 30);
    PreparedLine p(from, to, 100.0f);
    PathElementLine& line = p.line;

    // 300 mm at 100 mm/s take 3 s. Durations are in ms.
    EXPECT_FLOAT_EQ(line.durations[0], 3000.0f); // estimate at constant speed
    EXPECT_EQ(line.longestIndex, 0);
    ExpectNear(line.dirStart, {0, 1, 0}, 1e-6f);
    ExpectNear(line.dirEnd, {0, 1, 0}, 1e-6f);
    // With no blend distance the start is not cut and stays exactly where it was.
    EXPECT_EQ(p.start.posCartRobot.GetTranslation(), from.posCartRobot.GetTranslation());

    line.PrepareAcceleration();
    // The ramps up from and down to standstill cost time on top of the 3000 ms estimate.
    EXPECT_GT(line.GetDuration(), 3000.0f);
    EXPECT_FLOAT_EQ(line.GetVel(), line.curves[0].velReached);
    EXPECT_FLOAT_EQ(line.GetVel(), 100.0f);

    // The samples are written into a copy of this state, so the values 11 to 66 must come out
    // unchanged at the end.
    RobotState base = from;
    for (int k = 0; k < 6; ++k) {
        base.posJointSetPoint[k] = 11.0f * (k + 1); // robot joints are not the line's
    }
    Sampled const run = Sample(line, base);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_TRUE(run.reportedEnd);
    EXPECT_LE(run.maxCartSpeed, 100.0f * 1.001f);
    // Together with the upper bound this shows that the line really reaches its cruise speed and
    // does not merely stay below it.
    EXPECT_GT(run.maxCartSpeed, 99.0f);
    EXPECT_LT(run.maxOriSpeed, 0.01f);
    // Compared exactly, because from its duration on the line gives its prepared end state; the
    // last sample only has to come close to it.
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);
    EXPECT_LT(Distance(run.last.posCartRobot.GetTranslation(), to.posCartRobot.GetTranslation()), 0.01f);
    ExpectNear(run.first.posCartRobot.GetTranslation(), from.posCartRobot.GetTranslation(), 1e-4f);
    EXPECT_NEAR(run.end.a, 10.0f, 1e-3f);
    EXPECT_NEAR(run.end.b, 20.0f, 1e-3f);
    EXPECT_NEAR(run.end.c, 30.0f, 1e-3f);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(run.end.posJointSetPoint[k], 11.0f * (k + 1));
    }
}

TEST(PathElementLine, PureRotationTurnsAboutOneAxisWithoutMoving) {
    Limits limits;
    limits.velOri = 45.0f;
    RobotState const from = Pose(200, 100, 400, 0, 0, 0);
    RobotState const to = Pose(200, 100, 400, 90, 0, 0);
    // Asks for 20 mm of blend on both sides, which must have no effect here. A cut is a share of
    // the translation, and there is none.
    PreparedLine p(from, to, 100.0f, 20.0f, 20.0f, limits);
    PathElementLine& line = p.line;

    EXPECT_EQ(line.longestIndex, 1);
    EXPECT_NEAR(line.distances[1], 90.0f, 1e-3f); // no cut without translation
    // 90 degrees at 45 degrees/s give 2000 ms.
    EXPECT_FLOAT_EQ(line.durations[1], line.distances[1] * 1000.0f / 45.0f);
    EXPECT_EQ(line.direction, Vector3());
    EXPECT_EQ(line.dirStart, Vector3());
    EXPECT_EQ(line.dirEnd, Vector3());
    ExpectNear(line.rotationAxis, {0, 0, 1}, 1e-5f);

    line.PrepareAcceleration();
    // GetVel tells the speed of the translation, so it is 0 although the tool turns.
    EXPECT_EQ(line.GetVel(), 0.0f);
    Sampled const run = Sample(line, from);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_EQ(run.maxCartSpeed, 0.0f);
    EXPECT_LE(run.maxOriSpeed, 45.0f * 1.005f);
    EXPECT_GT(run.maxOriSpeed, 44.0f);
    EXPECT_NEAR(TurnDeg(run.end.posCartRobot, to.posCartRobot), 0.0f, 1e-3f);

    // Half way in time the tool has turned half the angle about z.
    RobotState middle = from;
    // The profile starts and ends at standstill and is symmetric, so half the time means half the
    // angle, 45 of 90 degrees.
    line.GetPosition(line.GetDuration() / 2, middle);
    EXPECT_NEAR(middle.a, 45.0f, 0.01f);
    EXPECT_NEAR(middle.b, 0.0f, 1e-4f);
    EXPECT_NEAR(middle.c, 0.0f, 1e-4f);
}

TEST(PathElementLine, SlowExternalAxisSetsTheTimeAndAllChannelsArriveTogether) {
    Limits limits;
    limits.jointVel[6] = 10.0f;
    RobotState const from = Pose(0, 0, 500, 0, 0, 0, 0.0f, 5.0f, 0.0f);
    RobotState const to = Pose(300, 0, 500, 0, 0, 30, 100.0f, 5.0f, -20.0f);
    PreparedLine p(from, to, 200.0f, 0.0f, 0.0f, limits);
    PathElementLine& line = p.line;

    EXPECT_EQ(line.longestIndex, 2); // 100 at 10/s beats 300 mm at 200 mm/s
    // Channel distances carry no direction; the sign of each external axis is kept apart and is 0
    // for an axis that stays, as with 5 to 5 here.
    EXPECT_EQ(line.extSign[0], 1.0f);
    EXPECT_EQ(line.extSign[1], 0.0f);
    EXPECT_EQ(line.extSign[2], -1.0f);
    line.PrepareAcceleration();
    EXPECT_FLOAT_EQ(line.GetDuration(), line.curves[2].GetDurationInMs());
    // The translation's own profile would reach a higher speed. GetVel gives the speed that is
    // left once the line is stretched to the slow axis's time.
    EXPECT_LT(line.GetVel(), line.curves[0].velReached);

    Sampled const run = Sample(line, from);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_LE(run.maxJointSpeed[6], 10.0f * 1.001f);
    EXPECT_EQ(run.maxJointSpeed[7], 0.0f);
    // The translation and the other axis follow the slow axis's progress.
    EXPECT_LE(run.maxCartSpeed, 300.0f / 100.0f * 10.0f * 1.001f);
    // The third axis moves 20 while the slow one moves 100 at 10 per second, so it may reach 2 per
    // second; by the same ratio the 300 mm translation may reach 30 mm/s.
    EXPECT_LE(run.maxJointSpeed[8], 20.0f / 100.0f * 10.0f * 1.001f);
    EXPECT_LT(Distance(run.last.posCartRobot.GetTranslation(), to.posCartRobot.GetTranslation()), 0.01f);
    EXPECT_NEAR(run.last.posJointSetPoint[6], 100.0f, 0.01f);
    EXPECT_NEAR(run.last.posJointSetPoint[8], -20.0f, 0.01f);
    EXPECT_EQ(run.end.posJointSetPoint[6], 100.0f);
    EXPECT_EQ(run.end.posJointSetPoint[7], 5.0f);
    EXPECT_EQ(run.end.posJointSetPoint[8], -20.0f);
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);

    // Half way along the slow axis, the tool is half way along the line.
    RobotState middle = from;
    // Steps of 1 ms are fine enough: at 10 per second the axis passes 50 by at most 0.01, which is
    // 0.03 mm of the line and well within the tolerance below.
    for (float t = 0; t < line.GetDuration(); t += 1.0f) {
        line.GetPosition(t, middle);
        if (middle.posJointSetPoint[6] >= 50.0f) {
            break;
        }
    }
    EXPECT_NEAR(middle.posCartRobot(0, 3), 150.0f, 0.2f);
    EXPECT_NEAR(middle.c, 15.0f, 0.05f);
}

TEST(PathElementLine, EqualTimesKeepTheLowerChannel) {
    Limits limits;
    limits.jointVel[6] = 10.0f;
    // 300 mm at 100 mm/s and 30 at 10 per second both take 3 s.
    PreparedLine p(Pose(0, 0, 0, 0, 0, 0, 0), Pose(300, 0, 0, 0, 0, 0, 30), 100.0f, 0.0f, 0.0f, limits);
    EXPECT_EQ(p.line.durations[0], 3000.0f);
    EXPECT_EQ(p.line.durations[2], 3000.0f);
    // A later channel has to be strictly slower to take over the time; on a tie the translation
    // keeps it.
    EXPECT_EQ(p.line.longestIndex, 0);
}

TEST(PathElementLine, BlendingCutsAtMostAThirdAndCutsEveryChannelAlike) {
    RobotState const from = Pose(0, 0, 0, 0, 0, 0, 0.0f);
    RobotState const to = Pose(300, 0, 0, 60, 0, 0, 30.0f);
    // Of the 200 mm asked for at the start only 300 / 3 = 100 mm are granted, while the 50 mm at
    // the end are below that bound and stay.
    PreparedLine p(from, to, 100.0f, 200.0f, 50.0f);
    PathElementLine& line = p.line;

    EXPECT_NEAR(line.distances[0], 300.0f - 100.0f - 50.0f, 1e-3f);
    ExpectNear(p.start.posCartRobot.GetTranslation(), {100, 0, 0}, 1e-3f);
    ExpectNear(p.end.posCartRobot.GetTranslation(), {250, 0, 0}, 1e-3f);
    EXPECT_NEAR(p.start.a, 20.0f, 1e-3f); // a third of the turn
    // 50 of 300 mm is a sixth of the line, so the turn loses 60 / 6 = 10 degrees here and the
    // external axis 30 / 6 = 5.
    EXPECT_NEAR(p.end.a, 60.0f - 10.0f, 1e-3f);
    EXPECT_NEAR(line.distances[1], 30.0f, 1e-3f);
    EXPECT_NEAR(p.start.posJointSetPoint[6], 10.0f, 1e-4f);
    EXPECT_NEAR(p.end.posJointSetPoint[6], 25.0f, 1e-4f);
    EXPECT_NEAR(line.distances[2], 15.0f, 1e-4f);
    ExpectNear(line.dirStart, {1, 0, 0}, 1e-6f);
    ExpectNear(line.dirEnd, {1, 0, 0}, 1e-6f);
    // The five profiles must be planned over the cut distances; with the full ones the element
    // would run past its cut points.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(line.curves[i].length, line.distances[i]);
    }

    // The element runs between the two cut points.
    line.PrepareAcceleration();
    RobotState sample = from;
    EXPECT_FALSE(line.GetPosition(0.0f, sample));
    EXPECT_LT(Distance(sample.posCartRobot.GetTranslation(), {100, 0, 0}), 1e-3f);
    EXPECT_NEAR(sample.a, 20.0f, 1e-3f);
    EXPECT_TRUE(line.GetPosition(line.GetDuration(), sample));
    EXPECT_EQ(sample.posCartRobot, p.end.posCartRobot);
    EXPECT_EQ(sample.posJointSetPoint[6], p.end.posJointSetPoint[6]);
}

// For so short a line the share to cut is no sound measure for the other channels, so they keep
// their full 40 degrees and 10 units.
TEST(PathElementLine, NearlyZeroLineCutsNeitherOrientationNorAxes) {
    RobotState const from = Pose(0, 0, 0, 0, 0, 0, 0.0f);
    RobotState const to = Pose(0.0005f, 0, 0, 40, 0, 0, 10.0f);
    PreparedLine p(from, to, 100.0f, 1.0f, 1.0f);
    EXPECT_NEAR(p.line.distances[1], 40.0f, 1e-3f);
    EXPECT_NEAR(p.line.distances[2], 10.0f, 1e-6f);
    EXPECT_NEAR(p.line.distances[0], 0.0005f / 3.0f, 1e-7f); // the translation is still cut
    EXPECT_NEAR(p.start.a, 0.0f, 1e-4f);
    EXPECT_NEAR(p.end.a, 40.0f, 1e-3f);
}

TEST(PathElementLine, OutsideItsTimeTheLineIsAtItsEnd) {
    // The 10 mm cut puts the end of the element at z = 90, not at the target's 100, and it is this
    // cut end that must be given.
    PreparedLine p(Pose(0, 0, 0, 0, 0, 0), Pose(0, 0, 100, 0, 0, 0), 100.0f, 0.0f, 10.0f);
    p.line.PrepareAcceleration();
    float const duration = p.line.GetDuration();
    EXPECT_TRUE(p.line.IsTimeInRange(0.0f));
    // The range includes 0 and excludes the duration; nextafter gives the largest float below it,
    // so the limit is checked to the last bit.
    EXPECT_TRUE(p.line.IsTimeInRange(std::nextafter(duration, 0.0f)));
    EXPECT_FALSE(p.line.IsTimeInRange(duration));
    EXPECT_FALSE(p.line.IsTimeInRange(-0.001f));
    // A time before the start also gives the end, not the start, so a caller must not ask for a
    // position before time 0.
    for (float t : {duration, duration + 100.0f, -1.0f}) {
        RobotState sample;
        EXPECT_TRUE(p.line.GetPosition(t, sample)) << t;
        EXPECT_EQ(sample.posCartRobot, p.end.posCartRobot) << t;
    }
}

TEST(PathElementLine, LineShorterThanTheProfileThresholdHasNoDuration) {
    PreparedLine p(Pose(0, 0, 0, 0, 0, 0), Pose(0.005f, 0, 0, 0, 0, 0), 100.0f);
    p.line.PrepareAcceleration();
    // With duration 0 no time is in range, not even 0, so the first call already reports the end.
    EXPECT_EQ(p.line.GetDuration(), 0.0f);
    RobotState sample;
    EXPECT_TRUE(p.line.GetPosition(0.0f, sample));
    EXPECT_EQ(sample.posCartRobot, p.end.posCartRobot);
}

TEST(PathElementLine, CruisingLineStartsAndEndsAtFullSpeed) {
    PreparedLine p(Pose(0, 0, 0, 0, 0, 0), Pose(100, 0, 0, 0, 0, 0), 100.0f, 0.0f, 0.0f, Limits(), 100.0f, 100.0f);
    p.line.PrepareAcceleration();
    // Start, cruise and end speed are all 100 mm/s, so there are no ramps and 100 mm take exactly
    // 1000 ms.
    EXPECT_NEAR(p.line.GetDuration(), 1000.0f, 0.01f);
    RobotState a;
    RobotState b;
    p.line.GetPosition(0.0f, a);
    p.line.GetPosition(4.0f, b);
    // 4 ms at 100 mm/s make 0.4 mm, already in the first cycle.
    EXPECT_NEAR(Distance(a.posCartRobot.GetTranslation(), b.posCartRobot.GetTranslation()), 0.4f, 1e-3f);
}

// Planning failures leave PrepareAcceleration; they never give a line that
// jumps to its target.
TEST(PathElementLine, ImpossibleProfilesAreRefused) {
    struct Case {
        char const* name;
        float extVel;  // E1 speed
        float extMove; // E1 travel
        float vel;
        float velStart;
        // Scales the acceleration in Init; 0 leaves nothing to reach the cruise speed with.
        float accFactor;
    };
    Case const cases[] = {
        {"external axis without speed", 0.0f, 50.0f, 100.0f, 0.0f, 1.0f},
        {"line without speed", 50.0f, 0.0f, 0.0f, 0.0f, 1.0f},
        {"start speed above the cruise speed", 50.0f, 0.0f, 100.0f, 150.0f, 1.0f},
        {"no acceleration", 50.0f, 0.0f, 100.0f, 0.0f, 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Limits limits;
        limits.jointVel[6] = c.extVel;
        // Set up by hand because PreparedLine has no parameter for the acceleration factor.
        PathElementLine line(0, 1);
        limits.ApplyTo(line);
        RobotState start = Pose(0, 0, 0, 0, 0, 0, 0.0f);
        RobotState end = Pose(300, 0, 0, 0, 0, 0, c.extMove);
        line.Init(end, c.vel, c.velStart, 0.0f, c.accFactor, 0.0f, 0.0f);
        line.PrepareGeometry(start, 0.0f, 0.0f, end);
        // A speed of 0 must not turn an estimate into infinity or NaN, since the longest channel
        // is chosen by comparing these values. The refusal comes later, in PrepareAcceleration.
        for (float d : line.durations) {
            EXPECT_TRUE(std::isfinite(d));
        }
        EXPECT_ANY_THROW(line.PrepareAcceleration());
    }
}

// An external axis without a configured speed that moves less than the
// profiles plan must not take over the line's time.
TEST(PathElementLine, UnplannedAxisWithoutSpeedDoesNotSetTheTime) {
    Limits limits;
    limits.jointVel[7] = 0.0f;
    // The second external axis moves 0.005 at speed 0. Taken as endless, its time would win over
    // the 3000 ms of the translation and stop the whole line.
    PreparedLine p(Pose(0, 0, 0, 0, 0, 0, 0, 0), Pose(300, 0, 0, 0, 0, 0, 0, 0.005f), 100.0f, 0.0f, 0.0f, limits);
    EXPECT_EQ(p.line.longestIndex, 0);
    p.line.PrepareAcceleration();
    EXPECT_GT(p.line.GetDuration(), 3000.0f);
}

TEST(PathElementLine, TextNamesBothEnds) {
    PreparedLine p(Pose(1, 2, 3, 0, 0, 0), Pose(4, 5, 6, 0, 0, 0), 100.0f);
    EXPECT_EQ(p.line.ToString(), "PathElementLine from (1.0, 2.0, 3.0) to (4.0, 5.0, 6.0)");
    EXPECT_EQ(p.line.GetType(), "Line");
}

} // namespace
} // namespace Tarvik::Programs::Test
