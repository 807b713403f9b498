// The lookup table of the Cartesian blending spline against the fine
// reference walk: the same positions within 0.01 mm at every millisecond and
// the same duration within 0.1 %, on short and degenerate blends and on
// every blend of a long run of lines and arcs.

#include "trajectory/PathElementSpline.h"
#include "trajectory/tests/PathGeneratorTestSupport.h"
#include "trajectory/tests/SplineReferenceWalk.h"
#include "trajectory/tests/SplineTestSupport.h"

#include "foundation/Matrix44.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace Tarvik::Programs {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using SplineTest::Pose;

// Largest distance between the spline's positions and those of the reference
// walk, sampled every millisecond and at the end.
double LargestDeviation(PathElementSpline const& spline, SplineReference::Walked const& reference,
                        SplineReference::Precision precision = SplineReference::Precision::Single) {
    double largest = 0.0;
    double const end = std::max(spline.duration, reference.duration);
    for (double t = 0.0; t <= end + 1.0; t += 1.0) {
        float const tMs = static_cast<float>(std::min(t, end));
        Vector3 const now = SplineTest::PositionAt(spline, tMs);
        Vector3 const before = SplineReference::PositionAt(spline, reference, tMs, precision);
        largest = std::max(largest, (now - before).Length());
    }
    return largest;
}

using SplineReference::Precision;

// Against the fine walk, in double precision and as it was first built in
// single precision, the table gives the same positions within 0.01 mm and
// the same duration within 0.1 % on these blends near the origin.
void ExpectLikeTheReference(PathElementSpline const& spline) {
    SplineReference::Walked const exact = SplineReference::Walk(spline, Precision::Double);
    EXPECT_LE(LargestDeviation(spline, exact, Precision::Double), 0.01);
    EXPECT_NEAR(spline.duration, exact.duration, 0.001 * exact.duration + 1e-6);
    EXPECT_NEAR(spline.length, exact.length, 0.001 * exact.length + 1e-6);
    SplineReference::Walked const first = SplineReference::Walk(spline);
    EXPECT_LE(LargestDeviation(spline, first), 0.01);
    EXPECT_NEAR(spline.duration, first.duration, 0.001 * first.duration + 1e-6);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
}

TEST(SplineTable, GivesTheReferenceTimingOnShortAndDegenerateBlends) {
    struct Case {
        char const* name;
        RobotState p0, p1, p2;
        float velStart, velEnd;
        float velOri{100.0f};
        float e2{100.0f}; // largest speed of external axis 2
    };
    Case const cases[] = {
        {"straight", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 100, 100},
        {"right angle", Pose(0, 0, 0), Pose(20, 0, 0), Pose(20, 20, 0), 150, 80},
        {"all control states equal", Pose(1, 2, 3, 10), Pose(1, 2, 3, 10), Pose(1, 2, 3, 10), 100, 100},
        {"short straight", Pose(0, 0, 0), Pose(1, 1, 1), Pose(2, 2, 2), 100, 100},
        {"corner and back", Pose(0, 0, 0), Pose(10, 0, 0), Pose(0, 0, 0), 100, 100},
        {"from standstill", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 0, 100},
        {"into standstill", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 100, 0},
        {"a micrometre long", Pose(0, 0, 0), Pose(0.0005f, 0, 0), Pose(0.001f, 0, 0), 100, 100},
        {"very fast", Pose(0, 0, 0), Pose(20, 0, 0), Pose(40, 0, 0), 1e9f, 1e9f},
        {"tiny moves, 90 degrees", Pose(0, 0, 0, 0), Pose(0.001f, 0, 0, 45), Pose(0.001f, 0.001f, 0, 90), 100, 100},
        {"turn only", Pose(5, 5, 5, 0, 0, 10), Pose(5, 5, 5, 0, 0, 40), Pose(5, 5, 5, 0, 0, 70), 100, 100, 45.0f},
        {"tilt about two axes", Pose(0, 0, 0, 0, 0, 0), Pose(1, 0, 0, 0, 30, 0), Pose(1, 1, 0, 0, 30, 30), 100, 100,
         30.0f},
        {"turn on a long blend", Pose(0, 0, 0, 0), Pose(100, 0, 0, 5), Pose(200, 0, 0, 10), 100, 100},
        {"turn that limits part of the blend", Pose(0, 0, 0, 0), Pose(10, 0, 0, 20), Pose(10, 10, 0, 25), 200, 50,
         60.0f},
        {"external axis", Pose(0, 0, 0, 0, 0, 0, 0, 0), Pose(0.001f, 0, 0, 0, 0, 0, 0, 10),
         Pose(0.001f, 0.001f, 0, 0, 0, 0, 0, 30), 100, 100, 100.0f, 50.0f},
        {"external axis and length", Pose(0, 0, 0, 0, 0, 0, 0, 0), Pose(10, 0, 0, 0, 0, 0, 0, 5),
         Pose(10, 10, 0, 0, 0, 0, 5, 20), 100, 100, 100.0f, 20.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PathElementSpline spline(1, 2);
        float const joints[9]{100, 100, 100, 100, 100, 100, 100, c.e2, 100};
        spline.SetMotionParameter(joints, joints, joints, 100, 1000, 3000, c.velOri, 1000, 3000);
        spline.InitSpline(c.p0, c.p1, c.p2, c.velEnd, c.velStart, c.velEnd, 1.0f, 0.0f, 0.0f);
        spline.PrepareAcceleration();
        ExpectLikeTheReference(spline);
    }
}

// A = 0, 180, 0: the interpolated X axis keeps its direction and shrinks to
// zero length at the middle of the curve only. The fine walk met that one
// parameter and counted the jump into and out of the degenerate frame as
// two turns of 60 degrees (1.2 s at 100 degrees/s); the tool does not turn,
// and the table now says so.
TEST(SplineTable, AxisThatVanishesAtOneParameterIsNoTurn) {
    PathElementSpline spline(1, 2);
    float const joints[9]{100, 100, 100, 100, 100, 100, 100, 100, 100};
    spline.SetMotionParameter(joints, joints, joints, 100, 1000, 3000, 100, 1000, 3000);
    spline.InitSpline(Pose(0, 0, 0, 0), Pose(0, 0, 0, 180), Pose(0, 0, 0, 0), 100, 100, 100, 1.0f, 0.0f, 0.0f);
    spline.PrepareAcceleration();
    EXPECT_NEAR(SplineReference::Walk(spline).duration, 1200.0, 1.0);
    EXPECT_EQ(spline.duration, 0.0);
    EXPECT_TRUE(SplineTest::TableWellFormed(spline.lookUpTable));
    RobotState end;
    EXPECT_TRUE(spline.GetPosition(0.0f, end));
    EXPECT_LT(SplineTest::TurnDeg(end.posCartRobot, Pose(0, 0, 0, 0).posCartRobot), 1e-3);
}

TEST(SplineTable, GivesTheReferenceTimingOnACubicBlend) {
    PathElementSpline spline(1, 2);
    float const joints[9]{100, 100, 100, 100, 100, 100, 100, 100, 100};
    spline.SetMotionParameter(joints, joints, joints, 100, 1000, 3000, 90, 1000, 3000);
    spline.InitSpline(Pose(0, 0, 0), Pose(6, 0, 0, 0, 0, 10), Pose(20, 14, 0, 0, 0, 10), Pose(20, 20, 0, 0, 0, 20),
                      120.0f, 90.0f, 120.0f, 1.0f, 0.0f, 0.0f);
    spline.PrepareAcceleration();
    ExpectLikeTheReference(spline);
}

// The run of the path generator's benchmark: 50 moves round a rectangle of
// 60 by 40 mm (a sharper corner is not blended), every fourth move an arc
// that bulges sideways, all blended at 20 mm and 150 mm/s, from the six-axis
// arm's pose at its start joints.
TEST(SplineTable, GivesTheReferenceTimingOnEveryBlendOfALongRun) {
    RobotState start;
    start.posCartRobot = DataTypes::Matrix44(
        Vector3(-0.881893873f, 0.129765391f, -0.453237355f), Vector3(0.0120071992f, 0.967243552f, 0.253566146f),
        Vector3(0.471295029f, 0.218176335f, -0.85456425f), Vector3(373.484039f, 76.6612625f, 449.624664f));
    start.UpdateABC();
    float const startJoints[9]{10, -10, 20, 10, 50, 10, 0, 0, 0};
    std::copy(std::begin(startJoints), std::end(startJoints), start.posJointSetPoint);

    constexpr int Commands = 50;
    Programs::Test::TestGenerator generator(20.0f, 5.0f, Commands);
    float jointVel[9]{90, 90, 90, 180, 180, 180, 0, 0, 0};
    float jointAcc[9]{500, 500, 500, 1000, 1000, 1000, 0, 0, 0};
    float jointAccInc[9]{2000, 2000, 2000, 4000, 4000, 4000, 0, 0, 0};
    generator.Init(false, 50, true);
    generator.InitVelAcc(jointVel, jointAcc, jointAccInc, 250, 1000, 2944, 180, 1000, 2944);
    Vector3 const p0 = start.posCartRobot.GetTranslation();
    for (int k = 0; k < Commands; ++k) {
        // Round a rectangle of 60 by 40 mm: every corner a right angle.
        float const x = (k % 4 == 0 || k % 4 == 1) ? 60.0f : 0.0f;
        float const y = (k % 4 == 1 || k % 4 == 2) ? 40.0f : 0.0f;
        RobotState target = start;
        target.posCartRobot.SetTranslation(p0 + Vector3{x, y, 0});
        target.UpdateABC();
        std::shared_ptr<Programs::Test::TestCommand> command;
        if (k % 4 == 3) {
            command = std::make_shared<Programs::Test::TestCircle>(p0 + Vector3{30.0f, y - 5.0f, 15.0f}, target, 150.0f,
                                                                   100.0f);
        } else {
            command = Programs::Test::LineTo(target, 150.0f, 100.0f);
        }
        if (k == 0) {
            generator.SetFirstCmd(command, &start, 0, 1);
        } else {
            generator.SetNextCmd(command, k, k + 1);
        }
    }
    generator.ComputePath();
    ASSERT_EQ(generator.elements.size(), 99u);

    // Far from the origin the single-precision chords of the first walk come
    // out up to 0.2 % long on the shortest blends: its positions lag the
    // table's by up to 0.05 mm there, while the walk in double precision
    // agrees within 0.01 mm. The path's duration agrees within 0.1 %.
    double before = 0.0;
    double now = 0.0;
    for (size_t k = 1; k < generator.elements.size(); k += 2) {
        SCOPED_TRACE("element " + std::to_string(k));
        auto const spline = std::dynamic_pointer_cast<PathElementSpline>(generator.elements[k]);
        ASSERT_TRUE(spline);
        SplineReference::Walked const reference = SplineReference::Walk(*spline);
        SplineReference::Walked const exact = SplineReference::Walk(*spline, Precision::Double);
        EXPECT_LE(LargestDeviation(*spline, exact, Precision::Double), 0.01);
        EXPECT_NEAR(spline->duration, exact.duration, 0.001 * exact.duration);
        EXPECT_LE(LargestDeviation(*spline, reference), 0.05);
        before += reference.duration;
        now += spline->duration;
    }
    for (size_t k = 0; k < generator.elements.size(); k += 2) {
        before += generator.elements[k]->GetDuration();
        now += generator.elements[k]->GetDuration();
    }
    EXPECT_NEAR(now, before, 0.001 * before);
    EXPECT_NEAR(generator.elementEndTimes.back(), now, 0.05);
}

} // namespace
} // namespace Tarvik::Programs
