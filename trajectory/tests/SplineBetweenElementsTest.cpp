// Blending splines between real main elements, prepared in the order the path
// generator uses: geometry of both neighbours, the spline's control states
// from their cut points and directions, preparation, then speed matching.

#include "trajectory/CircleParameters.h"
#include "trajectory/PathElementCircular.h"
#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathElementLine.h"
#include "trajectory/PathElementSpline.h"
#include "trajectory/PathElementSpline6.h"
#include "trajectory/tests/PathElementTestSupport.h"
#include "trajectory/tests/SplineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace Tarvik::Programs {
namespace {

using DataTypes::RobotState;
using DataTypes::Vector3;
using SplineTest::Travel;
using SplineTest::TravelAt;
using Test::Limits;
using Test::Pose;

Travel AtStart(PathElement const& element) { return TravelAt(element, 0.0f); }
Travel AtEnd(PathElement const& element) { return TravelAt(element, element.GetDuration() - 1.0f); }

void ExpectJoins(Travel const& before, Travel const& after, char const* where) {
    SCOPED_TRACE(where);
    EXPECT_GT(before.direction * after.direction, 0.9995f); // about 1.8 degrees
    EXPECT_NEAR(after.speed, before.speed, before.speed * 0.03);
}

// A line along x into a quarter circle (centre (100, 50, 0), radius 50) and
// back out along y, blended at both corners, the tool turning as it goes.
class LineCircleLine : public ::testing::Test {
protected:
    void SetUp() override {
        limits.velOri = 360.0f;
        RobotState const lineStart = Pose(0, 0, 0, 0, 0, 0);
        RobotState const arcStart = Pose(100, 0, 0, 10, 0, 0, 5);
        RobotState const arcEnd = Pose(150, 50, 0, 20, 0, 0, 10);
        RobotState const lineEnd = Pose(150, 150, 0, 20, 0, 0, 10);

        PathElementLine& in = first;
        limits.ApplyTo(in);
        in.Init(arcStart, 100.0f, 0.0f, 100.0f, 1.0f, 0, 0);
        RobotState start = lineStart;
        in.PrepareGeometry(start, 0.0f, 20.0f, inCut);

        limits.ApplyTo(arc);
        arc.Init(arcEnd, 100.0f, 100.0f, 100.0f, 1.0f, 0, 0);
        arcCutStart = arcStart;
        arc.PrepareGeometry(arcCutStart, 20.0f, 20.0f, arcCutEnd);

        limits.ApplyTo(out);
        out.Init(lineEnd, 100.0f, 100.0f, 0.0f, 1.0f, 0, 0);
        outCutStart = arcEnd;
        RobotState end;
        out.PrepareGeometry(outCutStart, 20.0f, 0.0f, end);

        Blend(intoArc, inCut, arcStart, arcCutStart, first, arc);
        Blend(outOfArc, arcCutEnd, arcEnd, outCutStart, arc, out);

        // Speed matching: every element prepared once, then the splines again
        // with the speeds their neighbours really reach.
        PathElement* const chain[] = {&first, &intoArc, &arc, &outOfArc, &out};
        for (PathElement* element : chain) {
            element->PrepareAcceleration();
        }
        for (int k : {1, 3}) {
            chain[k]->velStart = chain[k - 1]->GetVel();
            chain[k]->velEnd = chain[k + 1]->GetVel();
            chain[k]->PrepareAcceleration();
        }
    }

    void Blend(PathElementSpline& spline, RobotState const& from, RobotState const& corner, RobotState const& to,
               PathElementCartesianBase const& before, PathElementCartesianBase const& after) {
        limits.ApplyTo(spline);
        RobotState inner1;
        RobotState inner2;
        PathElementSpline::TangentControlStates(from, corner, to, before.dirEnd, after.dirStart, before.cutEnd,
                                                after.cutStart, inner1, inner2);
        spline.InitSpline(from, inner1, inner2, to, 100.0f, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);
    }

    Limits limits;
    std::shared_ptr<CircleParameters> circle{
        std::make_shared<CircleParameters>(Vector3(100, 0, 0), Vector3(135.355f, 14.645f, 0), Vector3(150, 50, 0))};
    PathElementLine first{0, 1};
    PathElementSpline intoArc{1, 2};
    PathElementCircular arc{1, 2, circle};
    PathElementSpline outOfArc{2, 3};
    PathElementLine out{2, 3};
    RobotState inCut, arcCutStart, arcCutEnd, outCutStart;
};

TEST_F(LineCircleLine, SplinesNextToTheCircleStartAndEndOnTheirNeighboursWithoutAKink) {
    ASSERT_GT(intoArc.GetDuration(), 0.0f);
    ASSERT_GT(outOfArc.GetDuration(), 0.0f);

    // Cubic position curves with the inner points at 0.3 of the chord along
    // the neighbours' directions.
    for (PathElementSpline const* spline : {&intoArc, &outOfArc}) {
        Vector3 const* p = spline->controlPoints[0];
        double const c = (p[3] - p[0]).Length();
        EXPECT_NEAR((p[1] - p[0]).Length(), 0.3 * c, 1e-3);
        EXPECT_NEAR((p[3] - p[2]).Length(), 0.3 * c, 1e-3);
    }
    Programs::Test::ExpectNear(
        intoArc.controlPoints[0][1] - intoArc.controlPoints[0][0],
        first.dirEnd * (0.3 * (intoArc.controlPoints[0][3] - intoArc.controlPoints[0][0]).Length()), 1e-3f);

    // Each spline starts where its predecessor ends and ends where its
    // successor starts, pose and external axes alike.
    PathElement const* const chain[] = {&first, &intoArc, &arc, &outOfArc, &out};
    for (int k = 0; k + 1 < 5; ++k) {
        SCOPED_TRACE(k);
        RobotState end;
        RobotState start;
        EXPECT_TRUE(chain[k]->GetPosition(chain[k]->GetDuration(), end));
        EXPECT_FALSE(chain[k + 1]->GetPosition(0.0f, start));
        EXPECT_LT(Programs::Test::Distance(end.posCartRobot.GetTranslation(), start.posCartRobot.GetTranslation()),
                  1e-3f);
        EXPECT_LT(Programs::Test::TurnDeg(end.posCartRobot, start.posCartRobot), 0.01f);
        EXPECT_NEAR(end.posJointSetPoint[6], start.posJointSetPoint[6], 1e-3f);
    }

    // Direction and speed carry over at all four joins.
    ExpectJoins(AtEnd(first), AtStart(intoArc), "line into spline");
    ExpectJoins(AtEnd(intoArc), AtStart(arc), "spline into circle");
    ExpectJoins(AtEnd(arc), AtStart(outOfArc), "circle into spline");
    ExpectJoins(AtEnd(outOfArc), AtStart(out), "spline into line");

    // Within the blends neither speed exceeds its limit.
    for (PathElementSpline const* spline : {&intoArc, &outOfArc}) {
        Programs::Test::Sampled const run = Programs::Test::Sample(*spline, RobotState());
        EXPECT_LE(run.maxCartSpeed, 100.0f * 1.02f);
        EXPECT_LE(run.maxOriSpeed, limits.velOri * 1.05f);
    }
}

// The tool's turn per mm of its travel over the millisecond from tMs.
double TurnPerMm(PathElement const& element, float tMs) {
    RobotState a;
    RobotState b;
    element.GetPosition(tMs, a);
    element.GetPosition(tMs + 1.0f, b);
    return Programs::Test::TurnDeg(a.posCartRobot, b.posCartRobot) /
           Programs::Test::Distance(a.posCartRobot.GetTranslation(), b.posCartRobot.GetTranslation());
}

// A line that turns the tool, blended into a quarter circle (centre (100,
// 50, 0), radius 50, some 78.5 mm): the blend takes up to a third of each
// element, so a short line gives it far less of its travel than the arc
// does. However unequal the two sides, the tool's turn per mm of travel
// carries over where the blend meets the line and where it meets the arc:
// a jump there is a jump of the wrist's speed from one cycle to the next.
TEST(SplineBetweenLineAndCircle, TheTurnPerMmCarriesOverAtBothEndsOfTheBlend) {
    struct Case {
        char const* name;
        RobotState lineStart;
        float arcEndA; // degrees
        float blend;   // mm asked for
    };
    Case const cases[] = {
        // 12 mm turning by 8 degrees: 4 mm of it and 26 mm of the arc blended.
        {"a short line that turns, into an arc that keeps the orientation", Pose(88, 0, 0, 8, 0, 0), 0.0f, 40.0f},
        {"a short line that turns, into an arc that turns on", Pose(88, 0, 0, 8, 0, 0), -20.0f, 40.0f},
        {"a short line that turns, into an arc that turns back", Pose(88, 0, 0, 8, 0, 0), 20.0f, 40.0f},
        // 20 mm of each side.
        {"a long line into an arc, both turning", Pose(0, 0, 0, 30, 0, 0), -20.0f, 20.0f},
    };
    Limits limits;
    limits.velOri = 360.0f;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RobotState const arcStart = Pose(100, 0, 0, 0, 0, 0);
        RobotState const arcEnd = Pose(150, 50, 0, c.arcEndA, 0, 0);
        auto const circle =
            std::make_shared<CircleParameters>(Vector3(100, 0, 0), Vector3(135.355f, 14.645f, 0), Vector3(150, 50, 0));

        PathElementLine line(0, 1);
        limits.ApplyTo(line);
        line.Init(arcStart, 100.0f, 0.0f, 100.0f, 1.0f, 0, 0);
        RobotState start = c.lineStart;
        RobotState lineCut;
        line.PrepareGeometry(start, 0.0f, c.blend, lineCut);

        PathElementCircular arc(1, 2, circle);
        limits.ApplyTo(arc);
        arc.Init(arcEnd, 100.0f, 100.0f, 0.0f, 1.0f, 0, 0);
        RobotState arcCut = arcStart;
        RobotState end;
        arc.PrepareGeometry(arcCut, c.blend, 0.0f, end);

        PathElementSpline blend(1, 2);
        limits.ApplyTo(blend);
        RobotState inner1;
        RobotState inner2;
        PathElementSpline::TangentControlStates(lineCut, arcStart, arcCut, line.dirEnd, arc.dirStart, line.cutEnd,
                                                arc.cutStart, inner1, inner2);
        blend.InitSpline(lineCut, inner1, inner2, arcCut, 100.0f, 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);
        line.PrepareAcceleration();
        arc.PrepareAcceleration();
        blend.velStart = line.GetEndVel();
        blend.velEnd = arc.GetStartVel();
        blend.PrepareAcceleration();
        ASSERT_GT(blend.GetDuration(), 2.0f);

        double const lineRate = TurnPerMm(line, line.GetDuration() - 1.0f);
        double const arcRate = TurnPerMm(arc, 0.0f);
        // What the elements turn per mm all along them.
        EXPECT_NEAR(lineRate, c.lineStart.a / (100.0 - c.lineStart.posCartRobot(0, 3)), 0.01);
        EXPECT_NEAR(arcRate, std::fabs(c.arcEndA) / (50.0 * 3.14159265 / 2.0), 0.01);
        EXPECT_NEAR(TurnPerMm(blend, 0.0f), lineRate, 0.03 * lineRate + 0.005) << "where the line hands over";
        EXPECT_NEAR(TurnPerMm(blend, blend.GetDuration() - 1.0f), arcRate, 0.03 * arcRate + 0.005)
            << "where the arc takes over";
    }
}

// A joint-space blend between two joint moves starts and ends on them.
TEST(SplineBetweenJointMoves, StartsAndEndsOnTheNeighbouringMoves) {
    Limits const limits;
    RobotState const a = Programs::Test::Joints({0, 0, 0, 0, 0, 0});
    RobotState const corner = Programs::Test::Joints({40, 20, 0, 0, 0, 0});
    RobotState const b = Programs::Test::Joints({40, 60, 30, 0, 0, 0});

    PathElementJointSet first(0, 1);
    limits.ApplyTo(first);
    first.Init(corner, 0.5f, 0.0f, 0.5f, 1.0f, 0, 0);
    RobotState start = a;
    RobotState firstCut;
    first.PrepareGeometry(start, 0.0f, 10.0f, firstCut);

    PathElementJointSet second(1, 2);
    limits.ApplyTo(second);
    second.Init(b, 0.5f, 0.5f, 0.0f, 1.0f, 0, 0);
    RobotState secondCut = corner;
    RobotState end;
    second.PrepareGeometry(secondCut, 10.0f, 0.0f, end);

    PathElementSpline6 spline(1, 2);
    limits.ApplyTo(spline);
    spline.InitSpline(firstCut, corner, secondCut, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f);
    first.PrepareAcceleration();
    spline.PrepareAcceleration();
    second.PrepareAcceleration();
    spline.velStart = first.GetVel();
    spline.velEnd = second.GetVel();
    spline.PrepareAcceleration();
    ASSERT_GT(spline.GetDuration(), 0.0f);

    RobotState firstEnd;
    RobotState splineStart;
    RobotState splineEnd;
    RobotState secondStart;
    first.GetPosition(first.GetDuration(), firstEnd);
    spline.GetPosition(0.0f, splineStart);
    spline.GetPosition(spline.GetDuration(), splineEnd);
    second.GetPosition(0.0f, secondStart);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(splineStart.posJointSetPoint[i], firstEnd.posJointSetPoint[i], 1e-3f) << i;
        EXPECT_NEAR(splineEnd.posJointSetPoint[i], secondStart.posJointSetPoint[i], 1e-3f) << i;
    }
    // The dominant joint enters at the speed of the move before it.
    RobotState early;
    spline.GetPosition(2.0f, early);
    EXPECT_NEAR((early.posJointSetPoint[0] - splineStart.posJointSetPoint[0]) * 500.0f,
                first.GetVel() * limits.jointVel[0], first.GetVel() * limits.jointVel[0] * 0.03f);
}

} // namespace
} // namespace Tarvik::Programs
