/*
 * Checks curve evaluation, length measurement, stepping along the curve and the diagnostic
 * printout against values worked out by hand. A curve is built with a fixed dimension, control
 * points are appended in order, and only then is it evaluated; the number of points decides the
 * degree. Several tests share one straight curve from (0,0,0) to (10,0,0), on which x is 10·t, so
 * lengths and positions can be read straight from the parameter. Failure tests also look at the
 * exception text or at the arguments afterwards, because both are part of the expected behaviour.
 */
#include "foundation/BezierCasteljau.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace DataTypes {
namespace {

BezierCasteljau Line3D() {
    BezierCasteljau curve(3);
    curve.AddStartPoint(Vector3(0, 0, 0));
    curve.AddStartPoint(Vector3(10, 0, 0));
    return curve;
}

TEST(BezierCasteljau, InterpolateNeedsTwoPoints) {
    // Two control points are the minimum. Both the empty curve and the single point must throw
    // instead of treating one point as a constant curve.
    for (int points : {0, 1}) {
        SCOPED_TRACE(points);
        BezierCasteljau curve(3);
        for (int i = 0; i < points; ++i) {
            curve.AddStartPoint(Vector3(1, 2, 3));
        }
        float out[3];
        try {
            curve.Interpolate(0.5f, out);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "BezierCasteljau: not enough points to interpolate");
        }
    }
}

TEST(BezierCasteljau, CurvePoints) {
    struct Case {
        char const* name;
        std::vector<Vector3> points;
        float t;
        Vector3 expected;
    };
    // The parameter is not clamped: t = 2 on the line gives x = 20, twice the end point. At t =
    // 0.25 the cubic weights for P1, P2 and P3 are 0.421875, 0.140625 and 0.015625, so x = 1.125 +
    // 0.125 = 1.25, y = 3.375 + 1.125 = 4.5 and z = 0.0625.
    Case const cases[] = {
        {"line midpoint", {Vector3(0, 0, 0), Vector3(10, 0, 0)}, 0.5f, Vector3(5, 0, 0)},
        {"line extrapolated", {Vector3(0, 0, 0), Vector3(10, 0, 0)}, 2.0f, Vector3(20, 0, 0)},
        {"quadratic midpoint", {Vector3(0, 0, 0), Vector3(5, 5, 0), Vector3(10, 0, 0)}, 0.5f, Vector3(5, 2.5f, 0)},
        {"quadratic start", {Vector3(0, 0, 0), Vector3(5, 5, 0), Vector3(10, 0, 0)}, 0.0f, Vector3(0, 0, 0)},
        {"quadratic end", {Vector3(0, 0, 0), Vector3(5, 5, 0), Vector3(10, 0, 0)}, 1.0f, Vector3(10, 0, 0)},
        // Cubic: (1-t)³P0 + 3(1-t)²tP1 + 3(1-t)t²P2 + t³P3 at t = 0.25.
        {"cubic",
         {Vector3(0, 0, 0), Vector3(0, 8, 0), Vector3(8, 8, 0), Vector3(8, 0, 4)},
         0.25f,
         Vector3(3 * 0.75f * 0.0625f * 8 + 0.015625f * 8, 3 * 0.5625f * 0.25f * 8 + 3 * 0.75f * 0.0625f * 8,
                 0.015625f * 4)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BezierCasteljau curve(3);
        for (auto const& p : c.points) {
            curve.AddStartPoint(p);
        }
        // Prefilled with -1, which no case expects, so a component that Interpolate leaves
        // unwritten fails the comparison.
        float out[3] = {-1, -1, -1};
        curve.Interpolate(c.t, out);
        EXPECT_NEAR(out[0], c.expected.x, 1e-5f);
        EXPECT_NEAR(out[1], c.expected.y, 1e-5f);
        EXPECT_NEAR(out[2], c.expected.z, 1e-5f);
    }
}

TEST(BezierCasteljau, ControlPointForms) {
    BezierCasteljau nine(9);
    try {
        nine.AddStartPoint(Vector3(1, 2, 3));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Bezier: wrong dimension!");
    }
    // A VectorN must have exactly the curve's dimension; shorter and longer ones are both refused.
    EXPECT_THROW(nine.AddStartPoint(VectorN(8)), std::invalid_argument);
    EXPECT_THROW(BezierCasteljau(3).AddStartPoint(VectorN(9)), std::invalid_argument);

    // VectorN, float array and single float forms all append at the end.
    float const joints[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 99};
    // The refused points above must not have been kept: the quadratic weights expected below only
    // come out with exactly these three points.
    nine.AddStartPoint(VectorN(9, 0.0f));
    // The array carries no size, so the curve's dimension decides how much is used. The tenth
    // value, 99, appears in no expected result.
    nine.AddStartPoint(joints);
    // A single float fills the first component and leaves the others zero. That gives out[0] = 0.5
    // · 1 + 0.25 · 18 = 5, while out[1] is just 0.5 · 2 = 1.
    nine.AddStartPoint(18.0f);
    float out[9];
    nine.Interpolate(0.5f, out);
    // Quadratic: 0.25·P0 + 0.5·P1 + 0.25·P2.
    EXPECT_FLOAT_EQ(out[0], 0.5f * 1 + 0.25f * 18);
    for (int i = 1; i < 9; ++i) {
        EXPECT_FLOAT_EQ(out[i], 0.5f * static_cast<float>(i + 1)) << i;
    }
}

TEST(BezierCasteljau, LengthByChords) {
    BezierCasteljau const line = Line3D();
    EXPECT_FLOAT_EQ(line.GetLength3D(10), 10.0f);
    // A count of zero or below gives length 0 instead of a division by zero or an exception.
    EXPECT_EQ(line.GetLength3D(0), 0.0f);
    EXPECT_EQ(line.GetLength3D(-3), 0.0f);

    // A quarter-circle-like arc is longer than its chord and converges.
    BezierCasteljau arc(3);
    arc.AddStartPoint(Vector3(10, 0, 0));
    arc.AddStartPoint(Vector3(10, 10, 0));
    arc.AddStartPoint(Vector3(0, 10, 0));
    // Chords cut the corners of a curve, so a coarse division comes out shorter than a fine one.
    // The straight line between the ends is about 14.14 long, well below the arc's 16.23.
    float const coarse = arc.GetLength3D(2);
    float const fine = arc.GetLength3D(1000);
    EXPECT_GT(fine, coarse);
    EXPECT_NEAR(fine, 16.23225f, 1e-3f); // exact length of this parabola
}

TEST(BezierCasteljau, ProceedCartByDistance) {
    BezierCasteljau const line = Line3D(); // 10 mm long, uniform in t
    struct Case {
        char const* name;
        double t, distance, step;
        double endT, endDistance;
        float x;
    };
    // Steps of 1/16 keep the parameter sums exact.
    Case const cases[] = {
        {"within the curve", 0.0, 3.0, 0.0625, 0.3125 - 0.03125, 3.0, 2.8125f},
        {"end reached first", 0.5, 100.0, 0.0625, 1.0 - 0.03125, 4.375, 9.6875f},
        {"no distance", 0.5, 0.0, 0.0625, 0.5 - 0.03125, 0.0, 4.6875f},
        {"negative distance", 0.5, -1.0, 0.0625, 0.5 - 0.03125, -1.0, 4.6875f},
        {"beyond the end", 1.5, 2.0, 0.0625, 1.0, 2.0, 10.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        double t = c.t;
        double distance = c.distance;
        VectorN const p = line.ProceedCart(t, distance, c.step);
        // Both arguments are read and written: t receives the new parameter, and distance changes
        // only in the case where the end is reached first.
        EXPECT_DOUBLE_EQ(t, c.endT);
        EXPECT_NEAR(distance, c.endDistance, 1e-5);
        ASSERT_EQ(p.Size(), 3u);
        EXPECT_NEAR(p[0], c.x, 1e-5f);
        EXPECT_EQ(p[1], 0.0f);

        double t2 = c.t;
        double distance2 = c.distance;
        // The pointer form must give exactly the same results as the reference form, hence the
        // comparison without tolerance.
        VectorN const q = line.ProceedCart(&t2, &distance2, c.step);
        EXPECT_EQ(t2, t);
        EXPECT_EQ(distance2, distance);
        EXPECT_EQ(q[0], p[0]);
    }
}

TEST(BezierCasteljau, ProceedCartRefusesAStepThatNeverAdvances) {
    BezierCasteljau const line = Line3D();
    for (double step : {0.0, -0.0625}) {
        SCOPED_TRACE(step);
        double t = 0.25;
        double distance = 3.0;
        EXPECT_THROW(line.ProceedCart(t, distance, step), std::invalid_argument);
        // The step is refused before either argument is touched, so a caller that catches the
        // exception still holds its old position.
        EXPECT_EQ(t, 0.25);
        EXPECT_EQ(distance, 3.0);
    }
    // Nothing to travel: the step does not matter.
    double t = 0.5;
    double distance = 0.0;
    EXPECT_NO_THROW(line.ProceedCart(t, distance, 0.0));
}

TEST(BezierCasteljau, TestPrintout) {
    BezierCasteljau const line = Line3D();
    ::testing::internal::CaptureStdout();
    line.Test();
    std::string const text = ::testing::internal::GetCapturedStdout();
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    // One blank line, one heading, two control points, 50 samples and a closing blank line make
    // 55. Sample k stands at index 3 + k with t = k · 0.02, so index 28 is k = 25 and t = 0.5. The
    // blank lines hold a single space.
    ASSERT_EQ(lines.size(), 1u + 1u + 2u + 50u + 1u);
    EXPECT_EQ(lines[0], " ");
    EXPECT_EQ(lines[1], " Bezier: 2 points, 3 dim");
    EXPECT_EQ(lines[2], "    Point 0: 0 0 0");
    EXPECT_EQ(lines[3], "    Point 1: 10 0 0");
    EXPECT_EQ(lines[4], "t: 0.02 -> 0.2 0 0");
    EXPECT_EQ(lines[28], "t: 0.5 -> 5 0 0");
    EXPECT_EQ(lines.back(), " ");
}

} // namespace
} // namespace DataTypes
