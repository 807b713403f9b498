/*
 * Plans arcs on a circle of radius 100 and checks geometry, timing and sampled motion. PreparedArc
 * performs the set-up in the order the element needs: limits, Init, then PrepareGeometry, which
 * moves the start and end poses to the cut points. PrepareAcceleration is left to each test
 * because it can throw and because some values are checked before it. The circle object is shared
 * between arc and test, so the angle that GetPosition records in it can be compared with the pose
 * it returned.
 */
#include "trajectory/PathElementCircular.h"

#include "PathElementTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;

constexpr double Pi = 3.14159265358979323846;
constexpr float Z = 300.0f;

// A circle prepared as the path generator prepares it: the start is the
// circle's start point, the target its end point with the target orientation.
struct PreparedArc {
    // Held here as well as in the arc, so that a test can read m_ReachedAngle after sampling.
    std::shared_ptr<CircleParameters> circle;
    PathElementCircular arc;
    RobotState command; // the command's target, uncut
    RobotState start;
    RobotState end;

    PreparedArc(std::shared_ptr<CircleParameters> circle_, Vector3 const& startAbc, Vector3 const& targetAbc, float vel,
                float distStart = 0.0f, float distEnd = 0.0f, Limits const& limits = Limits(), float e1Start = 0.0f,
                float e1Target = 0.0f)
        : circle(circle_), arc(5, 6, circle_) {
        // Both positions come from the circle itself, not from the points it was built with, so a
        // circle with an explicit sweep gets the end point that belongs to that sweep.
        Vector3 const p0 = circle->CalculatePosition(0.0);
        Vector3 const p1 = circle->CalculatePosition(circle->m_Angle);
        start = Pose(p0.x, p0.y, p0.z, startAbc.x, startAbc.y, startAbc.z, e1Start);
        command = Pose(p1.x, p1.y, p1.z, targetAbc.x, targetAbc.y, targetAbc.z, e1Target);
        // PrepareGeometry overwrites start and end with the cut poses, so end begins as a copy and
        // command keeps the full target for comparison.
        end = command;
        limits.ApplyTo(arc);
        arc.SetDebugFlag(false);
        // Init gets the uncut target; the cuts follow in PrepareGeometry. The 1.0f is the
        // acceleration factor, so the limits apply unscaled.
        arc.Init(command, vel, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        arc.PrepareGeometry(start, distStart, distEnd, end);
    }
};

std::shared_ptr<CircleParameters> QuarterCircle() {
    // The helper point sits at 45 degrees, (70.7, 70.7), halfway between start and end on the
    // radius of 100.
    float const s = static_cast<float>(100.0 / std::sqrt(2.0));
    return std::make_shared<CircleParameters>(Vector3(100, 0, Z), Vector3(s, s, Z), Vector3(0, 100, Z));
}

// Measures from the z axis and ignores z, which fits because the circles here are centred on that
// axis.
float RadiusOf(Vector3 const& p) { return std::hypot(p.x, p.y); }

TEST(PathElementCircular, QuarterCircleWithoutCutsRunsOnTheCircleAndEndsOnTarget) {
    PreparedArc p(QuarterCircle(), {0, 90, 0}, {0, 90, 0}, 100.0f);
    PathElementCircular& arc = p.arc;

    // A quarter of radius 100 is 100 * pi / 2 = 157.08 mm, and at 100 mm/s that takes 1570.8 ms.
    // The estimate leaves out acceleration.
    EXPECT_NEAR(arc.distances[0], 157.08f, 0.01f);
    EXPECT_NEAR(arc.durations[0], 1570.8f, 0.1f);
    EXPECT_EQ(arc.longestIndex, 0);
    EXPECT_EQ(arc.startAngle, 0.0);
    EXPECT_EQ(arc.endAngle, p.circle->m_Angle);
    ExpectNear(p.start.posCartRobot.GetTranslation(), {100, 0, Z}, 1e-3f);
    ExpectNear(p.end.posCartRobot.GetTranslation(), p.command.posCartRobot.GetTranslation(), 1e-4f);
    EXPECT_NEAR(TurnDeg(p.end.posCartRobot, p.command.posCartRobot), 0.0f, 1e-3f);
    ExpectNear(arc.dirStart, {0, 1, 0}, 1e-5f);
    ExpectNear(arc.dirEnd, {-1, 0, 0}, 1e-5f);

    arc.PrepareAcceleration();
    EXPECT_FLOAT_EQ(arc.GetVel(), 100.0f);
    Sampled const run = Sample(arc, p.start);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_TRUE(run.reportedEnd);
    EXPECT_LE(run.maxCartSpeed, 100.0f * 1.001f);
    EXPECT_GT(run.maxCartSpeed, 99.0f);
    EXPECT_LT(run.maxOriSpeed, 0.01f);
    // The end pose must be hit exactly, while the last sample only has to come within 0.01 mm of
    // it.
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);
    EXPECT_LT(Distance(run.last.posCartRobot.GetTranslation(), {0, 100, Z}), 0.01f);
    EXPECT_DOUBLE_EQ(p.circle->m_ReachedAngle, arc.endAngle);

    // Every sample lies on the circle, and the circle records the angle of
    // the point returned.
    for (float t = 0.0f; t < arc.GetDuration(); t += 37.0f) {
        // The loop stops short of the duration, because GetPosition returns true from there on and
        // the check below expects false.
        RobotState sample;
        EXPECT_FALSE(arc.GetPosition(t, sample));
        Vector3 const point = sample.posCartRobot.GetTranslation();
        EXPECT_NEAR(RadiusOf(point), 100.0f, 1e-3f);
        EXPECT_EQ(point.z, Z);
        // Exact equality holds only if the pose is computed from the very angle that is recorded.
        EXPECT_EQ(p.circle->CalculatePosition(p.circle->m_ReachedAngle), point);
    }
}

TEST(PathElementCircular, BlendingCutsAtMostAThirdOfTheArcAndEveryChannelAlike) {
    PreparedArc p(QuarterCircle(), {0, 0, 0}, {90, 0, 0}, 100.0f, 80.0f, 20.0f, Limits(), 0.0f, 30.0f);
    PathElementCircular& arc = p.arc;
    double const sweep = p.circle->m_Angle;
    // The start cut of 80 exceeds a third of the arc, 52.36 mm, and is limited to it; the end cut
    // of 20 is below and stays. That leaves 157.08 - 52.36 - 20 = 84.72 mm.
    float const third = 157.0796f / 3.0f;

    EXPECT_NEAR(arc.distances[0], 2.0f * third - 20.0f, 1e-3f);
    EXPECT_NEAR(arc.startAngle, sweep / 3.0, 1e-6);
    EXPECT_NEAR(arc.endAngle, sweep * (1.0 - 20.0 / 157.0796), 1e-6);
    EXPECT_EQ(p.start.posCartRobot.GetTranslation(), p.circle->CalculatePosition(arc.startAngle));
    EXPECT_EQ(p.end.posCartRobot.GetTranslation(), p.circle->CalculatePosition(arc.endAngle));
    // A tolerance of zero demands the same direction the circle gives at the cut angle.
    ExpectNear(arc.dirStart, p.circle->CalculateDirection(arc.startAngle), 0.0f);
    ExpectNear(arc.dirEnd, p.circle->CalculateDirection(arc.endAngle), 0.0f);
    // Orientation and external axis give up the same fractions.
    EXPECT_NEAR(p.start.a, 30.0f, 1e-2f);
    // The end keeps 1 - 20 / 157.08 = 0.873 of the way, so the angle stops at 78.54 degrees and
    // the external axis, which travels 30, at 26.18.
    EXPECT_NEAR(p.end.a, 90.0f * (1.0f - 20.0f / 157.0796f), 1e-2f);
    EXPECT_NEAR(arc.rotationAngle, 90.0f * (2.0f / 3.0f - 20.0f / 157.0796f), 1e-2f);
    EXPECT_NEAR(p.start.posJointSetPoint[6], 10.0f, 1e-3f);
    EXPECT_NEAR(p.end.posJointSetPoint[6], 30.0f * (1.0f - 20.0f / 157.0796f), 1e-3f);

    arc.PrepareAcceleration();
    Sampled const run = Sample(arc, p.start);
    EXPECT_LT(Distance(run.first.posCartRobot.GetTranslation(), p.start.posCartRobot.GetTranslation()), 1e-3f);
    EXPECT_NEAR(run.first.a, p.start.a, 1e-3f);
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);
    EXPECT_EQ(run.end.posJointSetPoint[6], p.end.posJointSetPoint[6]);
    EXPECT_LE(run.maxCartSpeed, 100.0f * 1.001f);
    EXPECT_LE(run.maxOriSpeed, 90.0f * 1.001f);
}

// The explicit sweep of -90 degrees overrides the direction given by the helper point: the arc
// leaves (100, 0) towards (0, -100), and its angles fall from start to end.
TEST(PathElementCircular, NegativeSweepRunsAwayFromTheHelperAndNeverPassesItsEnd) {
    auto circle =
        std::make_shared<CircleParameters>(Vector3(100, 0, Z), Vector3(0, 100, Z), Vector3(-100, 0, Z), -90.0);
    PreparedArc p(circle, {0, 0, 0}, {0, 0, 0}, 100.0f, 10.0f, 10.0f);
    PathElementCircular& arc = p.arc;
    EXPECT_LT(arc.endAngle, arc.startAngle);
    ExpectNear(arc.dirStart, p.circle->CalculateDirection(arc.startAngle), 0.0f);
    // The start cut of 10 mm turns the tangent by only 0.1 rad, so y is about -0.995.
    EXPECT_LT(arc.dirStart.y, -0.9f); // away from the helper point

    arc.PrepareAcceleration();
    double previous = arc.startAngle;
    // Runs 8 ms past the duration so that samples beyond the end are checked against endAngle too.
    for (float t = 0.0f; t <= arc.GetDuration() + 8.0f; t += 4.0f) {
        RobotState sample;
        arc.GetPosition(t, sample);
        double const reached = circle->m_ReachedAngle;
        EXPECT_GE(reached, arc.endAngle);
        // Angles decrease here, so each reached angle may equal the previous one but not exceed
        // it.
        EXPECT_LE(reached, previous);
        previous = reached;
        // Element (1, 3) is the y translation; the arc stays on the side of negative y, opposite
        // the helper.
        EXPECT_LE(sample.posCartRobot(1, 3), 0.0f);
    }
    Sampled const run = Sample(arc, p.start);
    EXPECT_LE(run.maxCartSpeed, 100.0f * 1.001f);
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);
}

TEST(PathElementCircular, FullCircleComesBackToItsStart) {
    auto circle =
        std::make_shared<CircleParameters>(Vector3(100, 0, Z), Vector3(0, 100, Z), Vector3(-100, 0, Z), 360.0);
    PreparedArc p(circle, {0, 0, 0}, {0, 0, 0}, 200.0f);
    PathElementCircular& arc = p.arc;
    EXPECT_NEAR(arc.distances[0], 628.32f, 0.01f);
    ExpectNear(p.end.posCartRobot.GetTranslation(), {100, 0, Z}, 1e-3f);

    arc.PrepareAcceleration();
    RobotState half;
    // Half the time must mean half the path, which requires speeding up and braking to mirror each
    // other.
    double const halfTime = arc.GetDuration() / 2.0;
    arc.GetPosition(static_cast<float>(halfTime), half);
    ExpectNear(half.posCartRobot.GetTranslation(), {-100, 0, Z}, 0.05f);
    Sampled const run = Sample(arc, p.start);
    EXPECT_FALSE(run.endedEarly);
    EXPECT_LE(run.maxCartSpeed, 200.0f * 1.001f);
    EXPECT_LT(Distance(run.last.posCartRobot.GetTranslation(), {100, 0, Z}), 0.01f);
    EXPECT_EQ(run.end.posCartRobot, p.end.posCartRobot);
}

TEST(PathElementCircular, SlowOrientationSetsTheTimeAndSlowsTheArc) {
    Limits limits;
    limits.velOri = 30.0f;
    // 157 mm at 200 mm/s take 0.8 s, 90 degrees at 30 degrees/s take 3 s.
    PreparedArc p(QuarterCircle(), {0, 0, 0}, {0, 0, 90}, 200.0f, 0.0f, 0.0f, limits);
    PathElementCircular& arc = p.arc;
    // Index 0 is the path and 1 the orientation. The choice is already made in PrepareGeometry,
    // from the estimated durations.
    EXPECT_EQ(arc.longestIndex, 1);
    arc.PrepareAcceleration();
    EXPECT_FLOAT_EQ(arc.GetDuration(), arc.curves[1].GetDurationInMs());
    EXPECT_LT(arc.GetVel(), arc.curves[0].velReached);
    // The reported speed shrinks by the ratio of the arc's own duration to the stretched one.
    EXPECT_NEAR(arc.GetVel(), 200.0f * arc.curves[0].GetDurationInMs() / arc.GetDuration(), 1e-3f);

    Sampled const run = Sample(arc, p.start);
    EXPECT_LE(run.maxOriSpeed, 30.0f * 1.001f);
    // Each degree of rotation goes with 157.08 / 90 = 1.745 mm of arc, so 30 degrees/s allow about
    // 52.4 mm/s instead of the commanded 200.
    EXPECT_LE(run.maxCartSpeed, 157.08f / 90.0f * 30.0f * 1.005f);
    EXPECT_NEAR(TurnDeg(run.end.posCartRobot, p.command.posCartRobot), 0.0f, 1e-3f);
    EXPECT_LT(Distance(run.last.posCartRobot.GetTranslation(), {0, 100, Z}), 0.01f);
}

TEST(PathElementCircular, OutsideItsTimeTheArcIsAtItsEnd) {
    PreparedArc p(QuarterCircle(), {0, 0, 0}, {0, 0, 0}, 100.0f, 0.0f, 30.0f);
    p.arc.PrepareAcceleration();
    float const duration = p.arc.GetDuration();
    // The valid range includes 0 but not the duration itself.
    EXPECT_FALSE(p.arc.IsTimeInRange(duration));
    EXPECT_FALSE(p.arc.IsTimeInRange(-0.5f));
    EXPECT_TRUE(p.arc.IsTimeInRange(0.0f));
    // A negative time also yields the end pose, not the start pose, and the circle then records
    // endAngle.
    for (float t : {duration, -1.0f}) {
        RobotState sample;
        EXPECT_TRUE(p.arc.GetPosition(t, sample)) << t;
        EXPECT_EQ(sample.posCartRobot, p.end.posCartRobot) << t;
        EXPECT_EQ(p.circle->m_ReachedAngle, p.arc.endAngle);
    }
}

TEST(PathElementCircular, ExternalAxisWithoutSpeedIsRefused) {
    Limits limits;
    limits.jointVel[6] = 0.0f;
    PreparedArc p(QuarterCircle(), {0, 0, 0}, {0, 0, 0}, 100.0f, 0.0f, 0.0f, limits, 0.0f, 40.0f);
    // The axis has 40 to travel at speed 0, yet the estimates must stay finite; the refusal comes
    // later, from PrepareAcceleration.
    for (float d : p.arc.durations) {
        EXPECT_TRUE(std::isfinite(d));
    }
    EXPECT_THROW(p.arc.PrepareAcceleration(), std::invalid_argument);
}

TEST(PathElementCircular, TextNamesBothEnds) {
    PreparedArc p(QuarterCircle(), {0, 0, 0}, {0, 0, 0}, 100.0f);
    EXPECT_EQ(p.arc.GetType(), "Circular");
    // The end point's x is a rounding error of 0 and may print as -0.0.
    EXPECT_THAT(
        p.arc.ToString(),
        ::testing::MatchesRegex(R"(PathElementCircular from \(100\.0, 0\.0, 300\.0\) to \(-?0\.0, 100\.0, 300\.0\))"));
}

} // namespace
} // namespace Tarvik::Programs::Test
