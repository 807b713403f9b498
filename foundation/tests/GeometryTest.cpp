/*
 * Checks the plane and line geometry against results worked out by hand. The pose tests cover
 * angle wrapping, arithmetic and a distance that leaves out z. The line tests cover segments
 * crossing in the plane, then closest points in space, where a position on a line is given as a
 * multiple of its direction vector.
 */
#include "foundation/Line.h"
#include "foundation/Pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace DataTypes {
namespace {

TEST(Pose, NormalizeAngleWrapsIntoOneTurn) {
    struct Case {
        double in;
        float out;
    };
    // The result lies above -pi and goes up to and including pi, so -pi comes back as +pi. Inputs
    // may be many turns away: -20 pi - 0.5 loses ten turns and leaves -0.5.
    Case const cases[] = {
        {4, static_cast<float>(4 - 2 * M_PI)},
        {-4, static_cast<float>(-4 + 2 * M_PI)},
        {1, 1},
        {7, static_cast<float>(7 - 2 * M_PI)},
        {M_PI, static_cast<float>(M_PI)},
        {-M_PI, static_cast<float>(M_PI)},
        {0, 0},
        {-20 * M_PI - 0.5, -0.5f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(Pose::NormalizeAngle(c.in), c.out, 1e-5f);
    }
}

TEST(Pose, ConstructionArithmeticAndDistance) {
    Pose const p(1, 2, 0.5f);
    EXPECT_EQ(p.heading, 0.5f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 0.0f);
    Pose const q(Vector3(3, 4, 5), -1.0f);
    EXPECT_EQ(q, Pose(Vector3(3, 4, 5), -1.0f));
    EXPECT_FALSE(q == Pose(3, 4, -1.0f)); // z differs

    // Neither z nor heading counts: the offsets 3 and 4 give 5 although z differs by 100.
    EXPECT_DOUBLE_EQ(Pose(0, 0, 1).Distance(Pose(Vector3(3, 4, 100), -2)), 5.0);

    Pose sum = p;
    sum += q;
    EXPECT_EQ(sum, Pose(Vector3(4, 6, 5), -0.5f));
    EXPECT_EQ(q * 2.0f, Pose(Vector3(6, 8, 10), -2.0f));
    Pose half = q;
    half /= 2.0f;
    EXPECT_EQ(half, Pose(Vector3(1.5f, 2, 2.5f), -0.5f));

    // The modifiable form gives a planar difference; the constant form keeps z.
    Pose modifiable(Vector3(5, 5, 9), 1.0f);
    // The const on the left operand picks the overload. Without it the z of the difference would
    // be 0 instead of 9 - 5 = 4.
    Pose const constant(Vector3(5, 5, 9), 1.0f);
    EXPECT_EQ(modifiable - q, Pose(Vector3(2, 1, 0), 2.0f));
    EXPECT_EQ(constant - q, Pose(Vector3(2, 1, 4), 2.0f));

    EXPECT_THROW((void)p.ToString(), std::exception);
}

TEST(Line, SegmentIntersectionInThePlane) {
    struct Case {
        char const* name;
        Line a, b;
        bool result; // false means: they cross
        Vector3 point;
    };
    // A value none of the crossings yields. Finding it again after the call shows that the output
    // point is left alone when the segments do not cross.
    Vector3 const untouched(9, 9, 9);
    // A shared end point counts as a crossing, while collinear segments do not, even where they
    // overlap. In the "too short" case the second segment would meet the first at (2, 0) only if
    // it were extended below y = 1. A crossing is reported with z = 0 whatever the heights of the
    // ends.
    Case const cases[] = {
        {"crossing", Line(0, 0, 2, 0), Line(1, -1, 1, 1), false, Vector3(1, 0, 0)},
        {"apart", Line(0, 0, 1, 0), Line(2, -1, 2, 1), true, untouched},
        {"parallel", Line(0, 0, 1, 0), Line(0, 1, 1, 1), true, untouched},
        {"collinear overlapping", Line(0, 0, 2, 0), Line(1, 0, 3, 0), true, untouched},
        {"touching at an end", Line(0, 0, 1, 0), Line(1, 0, 1, 5), false, Vector3(1, 0, 0)},
        {"other segment too short", Line(0, 0, 4, 0), Line(2, 1, 2, 3), true, untouched},
        {"z ignored", Line(Vector3(0, 0, 5), Vector3(2, 2, 5)), Line(Vector3(0, 2, -3), Vector3(2, 0, 7)), false,
         Vector3(1, 1, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 point = untouched;
        EXPECT_EQ(c.a.Intersection(c.b, point), c.result);
        EXPECT_NEAR(point.x, c.point.x, 1e-6f);
        EXPECT_NEAR(point.y, c.point.y, 1e-6f);
        EXPECT_NEAR(point.z, c.point.z, 1e-6f);
    }
}

TEST(Line, ClosestPoints) {
    Line const segment(Vector3(0, 0, 0), Vector3(10, 0, 0));
    // The direction is end minus start and keeps its length, so t = 1 is the end of the segment.
    EXPECT_EQ(segment.direction, Vector3(10, 0, 0));
    struct Case {
        Vector3 p;
        float segmentT;
        Vector3 segmentPoint;
        float lineT;
        Vector3 linePoint;
    };
    // For x = 15 the line gives t = 15 / 10 = 1.5, and the segment form clamps this to 1 and
    // returns its end point. For x = -5 the clamp works at 0. Between the ends both forms agree.
    Case const cases[] = {
        {Vector3(15, 3, 0), 1.0f, Vector3(10, 0, 0), 1.5f, Vector3(15, 0, 0)},
        {Vector3(-5, 0, 2), 0.0f, Vector3(0, 0, 0), -0.5f, Vector3(-5, 0, 0)},
        {Vector3(4, -1, 7), 0.4f, Vector3(4, 0, 0), 0.4f, Vector3(4, 0, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.p.ToString());
        float t = -7;
        Vector3 closest;
        segment.ClosestPointToSegment(c.p, t, closest);
        EXPECT_FLOAT_EQ(t, c.segmentT);
        EXPECT_EQ(closest, c.segmentPoint);
        segment.ClosestPointToLine(c.p, t, closest);
        EXPECT_FLOAT_EQ(t, c.lineT);
        EXPECT_EQ(closest, c.linePoint);
    }

    Line const yLine(Vector3(5, 0, 3), Vector3(5, 1, 3));
    EXPECT_FLOAT_EQ(segment.ClosestPoint(yLine), 0.5f); // x = 5 at s = 0.5 of the 10 mm direction
    // With a direction of length 1 the same crossing at x = 5 has parameter 5. It lies past the
    // end point, so this parameter is not clamped.
    EXPECT_FLOAT_EQ(Line(Vector3(), Vector3(1, 0, 0)).ClosestPoint(yLine), 5.0f);
    try {
        (void)segment.ClosestPoint(Line(Vector3(0, 1, 0), Vector3(3, 1, 0)));
        // Reached only if the call returns; without it a missing exception would let the test
        // pass.
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Lines Parallel");
    }
}

} // namespace
} // namespace DataTypes
