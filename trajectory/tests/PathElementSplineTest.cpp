#include "trajectory/PathElementSpline.h"

#include "testsupport/LogCapture.h"
#include "trajectory/tests/SplineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using SplineTest::Pose;
using SplineTest::PositionAt;
using SplineTest::Travel;
using SplineTest::TravelAt;

// Limits with the given orientation speed (degrees/s) and largest speeds of
// the external axes; the robot joints do not limit a Cartesian blend.
void Limit(PathElementSpline& spline, float velOri, float e1 = 100.0f, float e2 = 100.0f, float e3 = 100.0f) {
    float const joints[9]{100, 100, 100, 100, 100, 100, e1, e2, e3};
    spline.SetMotionParameter(joints, joints, joints, 100, 1000, 3000, velOri, 1000, 3000);
}

PathElementSpline Spline(RobotState const& p0, RobotState const& p1, RobotState const& p2, float velStart,
                         float velEnd) {
    PathElementSpline spline(3, 4);
    Limit(spline, 100.0f);
    spline.InitSpline(p0, p1, p2, velEnd, velStart, velEnd, 1.0f, 0.0f, 0.0f);
    spline.PrepareAcceleration();
    return spline;
}

TEST(PathElementSpline, StraightBlendTakesLengthOverSpeedWithOneEntryPerMillisecond) {
    PathElementSpline const spline = Spline(Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 100.0f, 100.0f);

    EXPECT_NEAR(spline.length, 40.0, 0.01);
    EXPECT_NEAR(spline.duration, 400.0, 2.0);
    EXPECT_FLOAT_EQ(spline.GetDuration(), static_cast<float>(spline.duration));
    EXPECT_NEAR(static_cast<double>(spline.lookUpTable.size()), 401.0, 3.0);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
    EXPECT_NEAR(PositionAt(spline, 200.0f).x, 20.0f, 0.2f);

    SplineTest::Motion const motion = SplineTest::Sample(spline, 4.0f);
    EXPECT_LE(motion.maxSpeed, 100.0 * 1.01);
    EXPECT_NEAR(motion.travelled, 40.0, 0.01);
    EXPECT_EQ(motion.maxOriSpeed, 0.0);
}

TEST(PathElementSpline, TimeRangeEndsAtTheDurationAndOutsideItTheEndIsWritten) {
    PathElementSpline const spline = Spline(Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0, 0, 0, 0, 1, 2, 3), 100, 100);
    float const end = spline.GetDuration();

    EXPECT_TRUE(spline.IsTimeInRange(0.0f));
    EXPECT_TRUE(spline.IsTimeInRange(std::nextafter(end, 0.0f)));
    EXPECT_FALSE(spline.IsTimeInRange(end));
    EXPECT_FALSE(spline.IsTimeInRange(-0.001f));
    EXPECT_FALSE(spline.IsTimeInRange(std::numeric_limits<float>::quiet_NaN()));

    for (float t : {-5.0f, end, end + 100.0f}) {
        RobotState state;
        state.posJointSetPoint[0] = 77.0f; // robot joints are left to the caller
        EXPECT_TRUE(spline.GetPosition(t, state)) << t;
        EXPECT_EQ(state.posCartRobot.GetTranslation(), Vector3(40, 0, 0)) << t;
        EXPECT_FLOAT_EQ(state.posJointSetPoint[6], 1.0f);
        EXPECT_FLOAT_EQ(state.posJointSetPoint[8], 3.0f);
        EXPECT_FLOAT_EQ(state.posJointSetPoint[0], 77.0f);
    }
    RobotState inside;
    EXPECT_FALSE(spline.GetPosition(end / 2.0f, inside));
    EXPECT_NEAR(inside.posJointSetPoint[7], 0.5f, 0.02f); // quadratic: u² · 2 at u = 0.5
}

// The blend joins its neighbours without a kink or a jump in speed: it leaves
// along the previous element's direction at its speed and enters the next one
// along its direction at its speed.
TEST(PathElementSpline, CornerBlendStartsAndEndsWithTheNeighboursTangentsAndSpeeds) {
    PathElementSpline const spline = Spline(Pose(-20, 0, 0), Pose(0, 0, 0), Pose(0, 20, 0), 50.0f, 150.0f);

    EXPECT_EQ(PositionAt(spline, 0.0f), Vector3(-20, 0, 0));
    Travel const leaving = TravelAt(spline, 0.0f);
    EXPECT_NEAR(leaving.direction.x, 1.0f, 1e-3f);
    EXPECT_NEAR(leaving.speed, 50.0, 50.0 * 0.02);

    float const end = spline.GetDuration();
    Travel const entering = TravelAt(spline, end - 1.0f);
    EXPECT_NEAR(entering.direction.y, 1.0f, 1e-3f);
    EXPECT_NEAR(entering.speed, 150.0, 150.0 * 0.02);
    Vector3 const last = PositionAt(spline, end);
    EXPECT_NEAR(last.x, 0.0f, 1e-5f);
    EXPECT_NEAR(last.y, 20.0f, 1e-5f);

    SplineTest::Motion const motion = SplineTest::Sample(spline, 4.0f);
    EXPECT_LE(motion.maxSpeed, 150.0 * 1.01);
    EXPECT_NEAR(motion.travelled, spline.length, 0.05);
}

// Next to a circle the blend is cubic: its inner points lie at 0.3 of the
// chord along the previous element's end direction and back along the next
// element's start direction, so it leaves and enters along those tangents;
// the orientation and the external axes take handles of the same shape, so
// they leave and enter at their neighbours' change per mm of travel.
TEST(PathElementSpline, NextToACircleTheCubicFormFollowsTheNeighboursTangents) {
    // The blend takes 20 mm of the element before the corner (which turns
    // A by 30 degrees and E1 by 5 over them) and 40 mm of the one after it
    // (A by 30, E1 by 5 over those).
    RobotState const from = Pose(0, 0, 0, 0, 0, 0, 0, 0, 0);
    RobotState const corner = Pose(20, 0, 0, 30, 0, 0, 5, 0, 0);
    RobotState const to = Pose(30, 20, 0, 60, 0, 0, 10, 0, 0);
    Vector3 const dirFrom(1, 0, 0);
    Vector3 const dirTo = Vector3(1, 2, 0).Normalized().value();
    double const c = (to.posCartRobot.GetTranslation() - from.posCartRobot.GetTranslation()).Length();
    float const travelFrom = 20.0f;
    float const travelTo = 40.0f;

    RobotState inner1;
    RobotState inner2;
    PathElementSpline::TangentControlStates(from, corner, to, dirFrom, dirTo, travelFrom, travelTo, inner1, inner2);
    Vector3 const expected1 = dirFrom * (0.3 * c);
    Vector3 const expected2 = to.posCartRobot.GetTranslation() - dirTo * (0.3 * c);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(inner1.posCartRobot(i, 3), (&expected1.x)[i], 1e-5f);
        EXPECT_NEAR(inner2.posCartRobot(i, 3), (&expected2.x)[i], 1e-5f);
    }
    // 0.3·c of each side's change per mm: on from `from`, back from `to`.
    EXPECT_NEAR(inner1.a, 0.3 * c * 30.0 / travelFrom, 1e-3);
    EXPECT_NEAR(inner2.a, 60.0 - 0.3 * c * 30.0 / travelTo, 1e-3);
    EXPECT_NEAR(inner1.b, 0.0f, 1e-4f);
    EXPECT_NEAR(inner2.c, 0.0f, 1e-4f);
    EXPECT_NEAR(inner1.posJointSetPoint[6], 0.3 * c * 5.0 / travelFrom, 1e-4);
    EXPECT_NEAR(inner2.posJointSetPoint[6], 10.0 - 0.3 * c * 5.0 / travelTo, 1e-4);

    // A side without travel keeps the orientation and axes of its end.
    RobotState still1;
    RobotState still2;
    PathElementSpline::TangentControlStates(from, corner, to, dirFrom, dirTo, 0.0f, 0.0f, still1, still2);
    EXPECT_NEAR(still1.a, 0.0f, 1e-4f);
    EXPECT_NEAR(still2.a, 60.0f, 1e-4f);
    EXPECT_EQ(still1.posJointSetPoint[6], 0.0f);
    EXPECT_EQ(still2.posJointSetPoint[6], 10.0f);

    PathElementSpline spline(3, 4);
    // Fast enough a turn that the orientation leaves the timing to the speeds.
    Limit(spline, 1000.0f);
    spline.InitSpline(from, inner1, inner2, to, 120.0f, 80.0f, 120.0f, 1.0f, 0.0f, 0.0f);
    spline.PrepareAcceleration();

    Travel const leaving = TravelAt(spline, 0.0f);
    EXPECT_NEAR(leaving.direction.x, 1.0f, 1e-3f);
    EXPECT_NEAR(leaving.speed, 80.0, 80.0 * 0.02);
    float const end = spline.GetDuration();
    Travel const entering = TravelAt(spline, end - 1.0f);
    EXPECT_NEAR(entering.direction * dirTo, 1.0f, 1e-3f);
    EXPECT_NEAR(entering.speed, 120.0, 120.0 * 0.02);

    RobotState last;
    EXPECT_TRUE(spline.GetPosition(end, last));
    EXPECT_EQ(last.posCartRobot.GetTranslation(), to.posCartRobot.GetTranslation());
    EXPECT_NEAR(last.a, 60.0f, 1e-3f);
    EXPECT_FLOAT_EQ(last.posJointSetPoint[6], 10.0f);
    EXPECT_EQ(spline.ToString(), "PathElementSpline from (0.0, 0.0, 0.0) to (30.0, 20.0, 0.0)");

    // Orientation and external axes leave and enter at the neighbours'
    // change per mm: 1.5 degrees and 0.25 per mm before the corner, 0.75
    // degrees and 0.125 per mm after it. The turn within 2 %: the frame is
    // rebuilt from its interpolated axes, which makes the first handle's
    // turn of 16 degrees count by its sine.
    RobotState first;
    RobotState early;
    RobotState late;
    RobotState final_;
    spline.PoseAt(0.0f, first);
    spline.PoseAt(0.001f, early);
    spline.PoseAt(0.999f, late);
    spline.PoseAt(1.0f, final_);
    auto travelled = [](RobotState const& a, RobotState const& b) {
        return (b.posCartRobot.GetTranslation() - a.posCartRobot.GetTranslation()).Length();
    };
    EXPECT_NEAR((early.a - first.a) / travelled(first, early), 1.5, 0.03);
    EXPECT_NEAR((early.posJointSetPoint[6] - first.posJointSetPoint[6]) / travelled(first, early), 0.25, 0.002);
    EXPECT_NEAR((final_.a - late.a) / travelled(late, final_), 0.75, 0.015);
    EXPECT_NEAR((final_.posJointSetPoint[6] - late.posJointSetPoint[6]) / travelled(late, final_), 0.125, 0.002);
}

// A blend between two very short moves that turn the tool would pass its
// whole turn within a cycle if timed by its length alone.
TEST(PathElementSpline, OrientationSpeedStaysBoundedInAShortBlendThatTurns) {
    struct Case {
        char const* name;
        RobotState p0, p1, p2;
        float velOri; // degrees/s
    };
    Case const cases[] = {
        {"tiny moves, 90 degrees", Pose(0, 0, 0, 0), Pose(0.001f, 0, 0, 45), Pose(0.001f, 0.001f, 0, 90), 100.0f},
        {"no move at all, 60 degrees", Pose(5, 5, 5, 0, 0, 10), Pose(5, 5, 5, 0, 0, 40), Pose(5, 5, 5, 0, 0, 70),
         45.0f},
        {"tilt about two axes", Pose(0, 0, 0, 0, 0, 0), Pose(1, 0, 0, 0, 30, 0), Pose(1, 1, 0, 0, 30, 30), 30.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PathElementSpline spline(1, 2);
        Limit(spline, c.velOri);
        spline.InitSpline(c.p0, c.p1, c.p2, 100.0f, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);
        spline.PrepareAcceleration();

        double const turn = SplineTest::TurnDeg(c.p0.posCartRobot, c.p2.posCartRobot);
        EXPECT_GE(spline.duration, 0.99 * turn / c.velOri * 1000.0);
        EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
        for (float cycle : {1.0f, 4.0f}) {
            SplineTest::Motion const motion = SplineTest::Sample(spline, cycle);
            EXPECT_LE(motion.maxOriSpeed, c.velOri * 1.05) << cycle;
            EXPECT_LE(motion.maxSpeed, 100.0 * 1.05) << cycle;
        }
        RobotState last;
        EXPECT_TRUE(spline.GetPosition(spline.GetDuration(), last));
        EXPECT_LT(SplineTest::TurnDeg(last.posCartRobot, c.p2.posCartRobot), 1e-3);
    }
}

TEST(PathElementSpline, SmallTurnOnALongBlendLeavesTheTimingToTheLength) {
    PathElementSpline const spline = Spline(Pose(0, 0, 0, 0), Pose(100, 0, 0, 5), Pose(200, 0, 0, 10), 100.0f, 100.0f);
    EXPECT_NEAR(spline.duration, 2000.0, 5.0);
    EXPECT_LE(SplineTest::Sample(spline, 4.0f).maxSpeed, 100.0 * 1.01);
}

// Likewise an external axis that travels far in a blend whose tool hardly
// moves keeps to its largest speed.
TEST(PathElementSpline, ExternalAxisSpeedStaysBoundedInAShortBlend) {
    PathElementSpline spline(1, 2);
    Limit(spline, 100.0f, 100.0f, 50.0f);
    spline.InitSpline(Pose(0, 0, 0, 0, 0, 0, 0, 0), Pose(0.001f, 0, 0, 0, 0, 0, 0, 10),
                      Pose(0.001f, 0.001f, 0, 0, 0, 0, 0, 30), 100.0f, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);
    spline.PrepareAcceleration();

    EXPECT_GE(spline.duration, 0.99 * 30.0 / 50.0 * 1000.0);
    double fastest = 0.0;
    RobotState previous;
    spline.GetPosition(0.0f, previous);
    for (float t = 4.0f; t < spline.GetDuration() + 4.0f; t += 4.0f) {
        RobotState now;
        spline.GetPosition(t, now);
        fastest = std::max(fastest, std::fabs(now.posJointSetPoint[7] - previous.posJointSetPoint[7]) * 250.0);
        previous = now;
    }
    EXPECT_LE(fastest, 50.0 * 1.05);
    EXPECT_EQ(previous.posJointSetPoint[7], 30.0f);
}

// Degenerate curves: the table walk ends, its last parameter is exactly 1 and
// the end of the spline is reached.
TEST(PathElementSpline, TableWalkEndsOnDegenerateCurves) {
    struct Case {
        char const* name;
        RobotState p0, p1, p2;
        float velStart, velEnd;
        double minDuration, maxDuration; // ms
    };
    Case const cases[] = {
        {"all control states equal", Pose(1, 2, 3, 10), Pose(1, 2, 3, 10), Pose(1, 2, 3, 10), 100, 100, 0.0, 0.0},
        {"straight", Pose(0, 0, 0), Pose(1, 1, 1), Pose(2, 2, 2), 100, 100, 34.0, 35.0},
        {"corner and back", Pose(0, 0, 0), Pose(10, 0, 0), Pose(0, 0, 0), 100, 100, 99.0, 101.0},
        {"from standstill", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 0, 100, 400.0, 10000.0},
        {"into standstill", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 100, 0, 400.0, 10000.0},
        {"a micrometre long", Pose(0, 0, 0), Pose(0.0005f, 0, 0), Pose(0.001f, 0, 0), 100, 100, 0.0, 0.1},
        {"very fast", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 1e9f, 1e9f, 0.0, 0.01},
        {"tool axis through zero", Pose(0, 0, 0, 0), Pose(0, 0, 0, 180), Pose(0, 0, 0, 0), 100, 100, 0.0, 1e5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PathElementSpline const spline = Spline(c.p0, c.p1, c.p2, c.velStart, c.velEnd);
        EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
        EXPECT_GE(spline.duration, c.minDuration);
        EXPECT_LE(spline.duration, c.maxDuration);
        EXPECT_TRUE(std::isfinite(spline.length));
        RobotState last;
        EXPECT_TRUE(spline.GetPosition(spline.GetDuration(), last));
        EXPECT_EQ(last.posCartRobot.GetTranslation(), c.p2.posCartRobot.GetTranslation());
    }
}

TEST(PathElementSpline, BlendWithoutLengthOrTurnIsOverAtOnce) {
    PathElementSpline const spline =
        Spline(Pose(1, 2, 3, 10, 20, 30), Pose(1, 2, 3, 10, 20, 30), Pose(1, 2, 3, 10, 20, 30), 100, 100);
    EXPECT_EQ(spline.length, 0.0);
    EXPECT_EQ(spline.duration, 0.0);
    EXPECT_EQ(spline.lookUpTable.size(), 2u);
    EXPECT_FALSE(spline.IsTimeInRange(0.0f));
    RobotState state;
    EXPECT_TRUE(spline.GetPosition(0.0f, state));
    EXPECT_EQ(state.posCartRobot.GetTranslation(), Vector3(1, 2, 3));
    EXPECT_NEAR(state.c, 30.0f, 1e-3f);
}

TEST(PathElementSpline, FromStandstillTheBlendAcceleratesWithoutJumping) {
    PathElementSpline const spline = Spline(Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 0.0f, 100.0f);
    // The first step requests no distance and only moves the parameter on.
    ASSERT_GE(spline.lookUpTable.size(), 2u);
    EXPECT_EQ(spline.lookUpTable[1].time, 0.0f);
    EXPECT_NEAR(spline.lookUpTable[1].u, 0.00009f, 1e-7f);
    SplineTest::Motion const motion = SplineTest::Sample(spline, 4.0f);
    EXPECT_LE(motion.maxSpeed, 100.0 * 1.01);
    EXPECT_NEAR(motion.travelled, 40.0, 0.01);
}

TEST(PathElementSpline, PreparingAgainRebuildsTheTableForTheMatchedSpeeds) {
    PathElementSpline spline = Spline(Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 100.0f, 100.0f);
    spline.velStart = 200.0f;
    spline.velEnd = 200.0f;
    spline.PrepareAcceleration();
    EXPECT_NEAR(spline.duration, 200.0, 1.5);
    EXPECT_NEAR(static_cast<double>(spline.lookUpTable.size()), 201.0, 3.0);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
    EXPECT_FLOAT_EQ(spline.GetVel(), 200.0f);
}

TEST(PathElementSpline, SpeedsAlongTheCurveAndDescriptions) {
    PathElementSpline spline(3, 4);
    EXPECT_EQ(spline.length, 50.0);
    EXPECT_EQ(spline.duration, 1.0);
    spline.InitSpline(Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 70.0f, 40.0f, 80.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(spline.vel, 70.0f);
    struct {
        float u, v;
    } const speeds[] = {{0.0f, 40.0f}, {0.25f, 50.0f}, {1.0f, 80.0f}, {1.5f, 80.0f}};
    for (auto const& s : speeds) {
        EXPECT_FLOAT_EQ(spline.GetVelOnSpline(s.u), s.v) << s.u;
    }
    EXPECT_FLOAT_EQ(spline.GetVel(), 80.0f);
    EXPECT_EQ(spline.GetType(), "Spline");
    EXPECT_EQ(spline.ToString(), "PathElementSpline from (0.0, 0.0, 0.0) to (40.0, 0.0, 0.0)");
}

TEST(PathElementSpline, AxesThatAreNotPerpendicularGiveAnOrthonormalRotationAlongZ) {
    RobotState skew = Pose(0, 0, 0);
    // X tilted towards Z, Z twice as long as a unit vector.
    skew.posCartRobot(0, 0) = 1.0f;
    skew.posCartRobot(2, 0) = 1.0f;
    skew.posCartRobot(2, 2) = 2.0f;
    RobotState end = skew;
    end.posCartRobot.SetTranslation(10, 0, 0);
    PathElementSpline const spline = Spline(skew, skew, end, 100, 100);

    RobotState state;
    spline.GetPosition(spline.GetDuration() / 2.0f, state);
    DataTypes::Matrix44 const& m = state.posCartRobot;
    Vector3 const x = SplineTest::Column(m, 0);
    Vector3 const y = SplineTest::Column(m, 1);
    Vector3 const z = SplineTest::Column(m, 2);
    EXPECT_NEAR(z.x, 0.0f, 1e-6f);
    EXPECT_NEAR(z.z, 1.0f, 1e-6f);
    EXPECT_NEAR(x.x, 1.0f, 1e-6f);
    EXPECT_NEAR(x * z, 0.0f, 1e-6f);
    EXPECT_NEAR(y * z, 0.0f, 1e-6f);
    EXPECT_NEAR(Vector3::Cross(x, y) * z, 1.0f, 1e-6f);
}

TEST(PathElementSpline, SpeedsThatWouldMakeTheToolJumpAreRefused) {
    struct Case {
        char const* name;
        RobotState p0, p1, p2;
        float velStart, velEnd, velOri;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    Case const cases[] = {
        {"negative start speed", Pose(0, 0, 0), Pose(10, 0, 0), Pose(20, 0, 0), -1.0f, 100.0f, 100.0f},
        {"end speed not a number", Pose(0, 0, 0), Pose(10, 0, 0), Pose(20, 0, 0), 100.0f, nan, 100.0f},
        {"moves at speed 0", Pose(0, 0, 0), Pose(10, 0, 0), Pose(20, 0, 0), 0.0f, 0.0f, 100.0f},
        {"turns at orientation speed 0", Pose(0, 0, 0, 0), Pose(10, 0, 0, 10), Pose(20, 0, 0, 20), 100.0f, 100.0f,
         0.0f},
        {"external axis without a speed", Pose(0, 0, 0), Pose(10, 0, 0, 0, 0, 0, 0, 0, 5),
         Pose(20, 0, 0, 0, 0, 0, 0, 0, 10), 100.0f, 100.0f, 100.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PathElementSpline spline(1, 2);
        Limit(spline, c.velOri, 100.0f, 100.0f, 0.0f);
        spline.InitSpline(c.p0, c.p1, c.p2, 100.0f, c.velStart, c.velEnd, 1.0f, 0.0f, 0.0f);
        Tarvik::Test::LogCapture log;
        EXPECT_THROW(spline.PrepareAcceleration(), std::invalid_argument);
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1);
    }

    // Without a turn the orientation speed plays no part, nor the speed of an
    // external axis that stays.
    PathElementSpline straight(1, 2);
    float limits[9]{};
    straight.SetMotionParameter(limits, limits, limits, 100, 1000, 3000, 0.0f, 1000, 3000);
    straight.InitSpline(Pose(0, 0, 0), Pose(10, 0, 0), Pose(20, 0, 0), 100, 100, 100, 1, 0, 0);
    EXPECT_NO_THROW(straight.PrepareAcceleration());
    EXPECT_NEAR(straight.duration, 200.0, 1.0);
}

TEST(PathElementSpline, DebugFlagLogsTheBlendAndEveryTableEntry) {
    PathElementSpline spline(1, 2);
    spline.SetDebugFlag(true);
    spline.InitSpline(Pose(0, 0, 0), Pose(1, 0, 0), Pose(2, 0, 0), 100, 100, 100, 1, 0, 0);
    Tarvik::Test::LogCapture log;
    spline.PrepareAcceleration();
    EXPECT_TRUE(log.Contains(Logging::LogLevel::DEBUG,
                             "Spline Start (0.0, 0.0, 0.0)  --  Mid (1.0, 0.0, 0.0)  --  End (2.0, 0.0, 0.0)"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::DEBUG, "Spline veloc 100.00  --  Mid 100.00  --  End 100.00"));
    EXPECT_TRUE(
        log.Contains(Logging::LogLevel::DEBUG, "TableEntry: 0: t=0.000000 vel=0.000000 dur=0.000000 dist=0.000000"));
    int entries = 0;
    for (auto const& entry : log.Fetch()) {
        entries += entry.message.rfind("TableEntry: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entries, static_cast<int>(spline.lookUpTable.size()));

    // Without the flag nothing is logged.
    log.Clear();
    spline.SetDebugFlag(false);
    spline.PrepareAcceleration();
    EXPECT_TRUE(log.Fetch().empty());
}

TEST(PathElementSpline, SamplingBeforeInitialisationThrows) {
    PathElementSpline const spline(1, 2);
    RobotState state;
    EXPECT_THROW(spline.GetPosition(0.5f, state), std::invalid_argument);
}

} // namespace
} // namespace Tarvik::Programs
