/*
 * Pins down how CircleParameters turns three points, or three points and an angle in degrees, into
 * an arc sampled by an angle in radians from the start point. The expected positions are either
 * worked out by hand on a circle of radius 100 about the origin, or checked by properties that
 * hold in any plane: constant radius, end points met, helper point passed. Refusals are told by
 * the exact text of the exception, which ErrorOf turns into a string. The last test changes the
 * object's state and checks that the remaining arc keeps its place in space.
 */
#include "trajectory/CircleParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DataTypes::Vector3;
using Tarvik::Programs::CircleParameters;

constexpr double Pi = 3.14159265358979323846;

// Compares each coordinate on its own, so the tolerance is per axis and not a distance. Failures
// are reported at these lines, which is why the looping tests add a trace naming the case.
void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Returns the refusal's message, or an empty string when the circle could be built. Another type
// of exception is not caught here and fails the calling test.
std::string ErrorOf(Vector3 const& p1, Vector3 const& p2, Vector3 const& p3) {
    try {
        CircleParameters circle(p1, p2, p3);
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "";
}

TEST(CircleParameters, ThreePointsGiveCentreRadiusNormalAndHalfTurn) {
    CircleParameters const circle({100, 0, 0}, {0, 100, 0}, {-100, 0, 0});

    ExpectNear(circle.m_Center, {0, 0, 0}, 1e-4f);
    EXPECT_NEAR(circle.m_Radius, 100.0, 1e-4);
    // The normal points along -z although the arc runs from +x to +y, which is counterclockwise
    // seen from +z: positive travel is opposite to the right-hand sense about m_Normal.
    ExpectNear(circle.m_Normal, {0, 0, -1}, 1e-6f);
    EXPECT_NEAR(circle.m_Angle, Pi, 1e-6);
    ExpectNear(circle.CalculatePosition(0.0), {100, 0, 0}, 1e-3f);
    ExpectNear(circle.CalculatePosition(Pi / 2), {0, 100, 0}, 1e-3f);
    ExpectNear(circle.CalculatePosition(circle.m_Angle), {-100, 0, 0}, 1e-3f);
    ExpectNear(circle.CalculateDirection(0.0), {0, 1, 0}, 1e-6f);
    ExpectNear(circle.CalculateDirection(Pi / 2), {-1, 0, 0}, 1e-6f);
    EXPECT_DOUBLE_EQ(circle.m_StartOffset, 0.0);
    EXPECT_DOUBLE_EQ(circle.m_ReachedAngle, 0.0);
}

TEST(CircleParameters, EndPointInTheSecondHalfOfTheTurnGivesTheLongArc) {
    CircleParameters const circle({100, 0, 0}, {0, 100, 0}, {0, -100, 0});

    // The end point lies at 270 degrees and the helper at 90, so the arc has to take the long way
    // round; the short way of 90 degrees would miss the helper.
    EXPECT_NEAR(circle.m_Angle, 3 * Pi / 2, 1e-5);
    ExpectNear(circle.CalculatePosition(Pi), {-100, 0, 0}, 1e-3f);
    ExpectNear(circle.CalculatePosition(circle.m_Angle), {0, -100, 0}, 1e-3f);
}

// The arc passes the helper point and ends on the end point in any plane and
// with the points in either order around the circle.
TEST(CircleParameters, ArcRunsThroughHelperToEndInAnyPlane) {
    struct Case {
        Vector3 p1, p2, p3;
    };
    Case const cases[] = {
        {{400, 0, 300}, {400, 50, 350}, {400, 0, 400}},      // in a vertical plane
        {{400, 0, 400}, {400, 50, 350}, {400, 0, 300}},      // the same arc backwards
        {{10, 20, 30}, {60, 80, 10}, {-40, 90, 70}},         // oblique
        {{500, 200, 100}, {480, 230, 110}, {450, 240, 120}}, // short arc
        {{100, 0, 0}, {-100, 1, 0}, {99.99f, -1.5f, 0}},     // nearly a full turn
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.p1.ToString() + " " + c.p2.ToString() + " " + c.p3.ToString());
        CircleParameters const circle(c.p1, c.p2, c.p3);
        // Scaled with the radius, so that small and large circles are held to the same relative
        // accuracy: 0.2 mm at a radius of 100 mm.
        float const tolerance = 2e-3f * static_cast<float>(circle.m_Radius);
        ExpectNear(circle.CalculatePosition(0.0), c.p1, tolerance);
        ExpectNear(circle.CalculatePosition(circle.m_Angle), c.p3, tolerance);
        EXPECT_GE(circle.m_Angle, 0.0);
        // The nearly full turn comes closest to this bound: its end lies about 1.5 mm short of the
        // start, which leaves the angle roughly 0.015 rad below 2 Pi.
        EXPECT_LT(circle.m_Angle, 2 * Pi);

        // Every sampled point lies on the circle, and the helper point is passed.
        double closestToHelper = 1e30;
        for (int i = 0; i <= 1000; ++i) {
            Vector3 const p = circle.CalculatePosition(circle.m_Angle * i / 1000.0);
            Vector3 const r = p - circle.m_Center;
            EXPECT_NEAR(std::sqrt(r * r), circle.m_Radius, tolerance);
            Vector3 const toHelper = p - c.p2;
            closestToHelper = std::min(closestToHelper, std::sqrt(static_cast<double>(toHelper * toHelper)));
        }
        // Neighbouring samples are radius * angle / 1000 apart along the arc, so an arc through
        // the helper has a sample within that distance of it.
        EXPECT_LT(closestToHelper, circle.m_Radius * circle.m_Angle / 1000.0 + tolerance);

        // The tangent is the numerical derivative.
        double const t = circle.m_Angle * 0.37;
        // Central difference over 2e-3 rad. A position moves by one radius per radian, so dividing
        // by the radius below leaves a unit tangent; the small step magnifies rounding, hence the
        // wider tolerance there.
        Vector3 const slope = (circle.CalculatePosition(t + 1e-3) - circle.CalculatePosition(t - 1e-3)) * (1.0 / 2e-3);
        ExpectNear(circle.CalculateDirection(t), slope * (1.0 / circle.m_Radius), 1e-2f);
    }
}

TEST(CircleParameters, AngleFormCoversFullTurnsAndRunsBackwardsWhenNegative) {
    // With an angle given, the third point only helps to define the circle and no longer ends the
    // arc: the full turn passes it at Pi and returns to the start.
    CircleParameters const full({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 360.0);
    EXPECT_NEAR(full.m_Angle, 2 * Pi, 1e-12);
    ExpectNear(full.CalculatePosition(Pi), {-100, 0, 0}, 1e-3f);
    ExpectNear(full.CalculatePosition(full.m_Angle), {100, 0, 0}, 1e-3f);

    CircleParameters const twice({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 720.0);
    EXPECT_NEAR(twice.m_Angle, 4 * Pi, 1e-12);
    ExpectNear(twice.CalculatePosition(3 * Pi), {-100, 0, 0}, 1e-3f);

    CircleParameters const backwards({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, -90.0);
    EXPECT_NEAR(backwards.m_Angle, -Pi / 2, 1e-12);
    ExpectNear(backwards.CalculatePosition(backwards.m_Angle), {0, -100, 0}, 1e-3f);
    // The direction follows the travel: with a negative angle the tangent at the start is
    // reversed, while positions are still asked for with the signed angle.
    ExpectNear(backwards.CalculateDirection(0.0), {0, -1, 0}, 1e-6f);

    // 0.06 degrees is about 0.00105 rad and just accepted; 0.05 degrees is about 0.00087 rad and
    // refused, so the two calls enclose the limit of 0.001 rad.
    EXPECT_NO_THROW(CircleParameters({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 0.06));
    try {
        CircleParameters({100, 0, 0}, {0, 100, 0}, {-100, 0, 0}, 0.05);
        ADD_FAILURE() << "an angle below 0.001 rad was accepted";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "CommandCircular: Invalid definition of circle, target angle is 0");
    }
}

TEST(CircleParameters, PointsInLineOrEqualAreRefused) {
    std::string const inLine = "CommandCircular: Invalid definition of circle, points are in line";
    EXPECT_EQ(ErrorOf({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), inLine);
    EXPECT_EQ(ErrorOf({0, 0, 0}, {0, 0, 0}, {2, 3, 0}), inLine);
    EXPECT_EQ(ErrorOf({0, 0, 0}, {2, 3, 0}, {0, 0, 0}), inLine);
    EXPECT_EQ(ErrorOf({5, 5, 5}, {5, 5, 5}, {5, 5, 5}), inLine);
    EXPECT_EQ(ErrorOf({100, 200, 300}, {150, 250, 350}, {300, 400, 500}), inLine);
    // The angle form needs a circle as well.
    EXPECT_THROW(CircleParameters({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 90.0), std::runtime_error);
}

// Whether three points are in line is told relative to their distances: a
// start point measured a thousandth of a millimetre off the line through
// helper and end is in line, at any size and anywhere in the workspace; a
// flat arc that can still be sampled is built and ends on its end point.
TEST(CircleParameters, PointsInLineAreToldApartFromFlatArcsAtEveryScale) {
    std::string const inLine = "CommandCircular: Invalid definition of circle, points are in line";
    struct Case {
        char const* name;
        Vector3 p1, p2, p3;
        bool inLine;
    };
    // With the helper above mid-chord, the refused cases reach up to an offset of 1/1000 of the
    // chord (1 mm on a metre) and the accepted ones start at 5/1000 (0.5 mm on 100 mm). A changed
    // threshold has to stay between the two.
    std::vector<Case> cases{
        {"exactly in line along x", {450, -100, 300}, {500, -100, 300}, {550, -100, 300}, true},
        {"exactly in line, oblique", {100, 200, 300}, {150, 250, 350}, {300, 400, 500}, true},
        {"start measured off the line", {450.0008f, -99.9993f, 300.0011f}, {500, -100, 300}, {550, -100, 300}, true},
        {"helper off the line by 1e-5 of the chord", {0, 0, 0}, {50, 0.001f, 0}, {100, 0, 0}, true},
        {"a metre long, helper 1 mm off", {-500, 800, 200}, {0, 801, 200}, {500, 800, 200}, true},
        {"a millimetre long, helper 0.1 µm off", {450, 0, 300}, {450.5f, 0.0001f, 300}, {451, 0, 300}, true},
        {"helper equal to the start", {450, -100, 300}, {450, -100, 300}, {550, -100, 300}, true},
        {"helper next to the start", {450, -100, 300}, {450.0001f, -100, 300}, {550, -100, 300}, true},
        {"end equal to the start", {450, -100, 300}, {500, -50, 300}, {450, -100, 300}, true},
        {"end beyond the helper, nearly in line", {0, 0, 0}, {100, 0.01f, 0}, {50, 0, 0}, true},
        {"flat arc, helper 0.5 mm off a 100 mm chord", {450, -100, 300}, {500, -99.5f, 300}, {550, -100, 300}, false},
        {"flat arc a metre long, helper 10 mm off", {-500, 800, 200}, {0, 810, 200}, {500, 800, 200}, false},
        {"small arc of 1 mm", {450, 0, 300}, {450.5f, 0.1f, 300}, {451, 0, 300}, false},
        {"half circle", {450, -100, 300}, {500, -50, 300}, {550, -100, 300}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const error = ErrorOf(c.p1, c.p2, c.p3);
        if (c.inLine) {
            EXPECT_EQ(error, inLine);
            continue;
        }
        // Fatal on purpose: the constructor below would throw again for a case that was refused
        // unexpectedly.
        ASSERT_EQ(error, "");
        CircleParameters const circle(c.p1, c.p2, c.p3);
        Vector3 const chord = c.p3 - c.p1;
        // Taken from the chord, not the radius, because a flat arc has a huge radius: 0.5 mm of
        // height on a 100 mm chord gives about 2500 mm. The chord yields 0.02 mm, well below that
        // height.
        float const tolerance = 2e-4f * std::sqrt(chord * chord);
        ExpectNear(circle.CalculatePosition(0.0), c.p1, tolerance);
        ExpectNear(circle.CalculatePosition(circle.m_Angle), c.p3, tolerance);
        // The arc passes the helper point.
        double closest = 1e30;
        for (int i = 0; i <= 4000; ++i) {
            Vector3 const toHelper = circle.CalculatePosition(circle.m_Angle * i / 4000.0) - c.p2;
            closest = std::min(closest, std::sqrt(static_cast<double>(toHelper * toHelper)));
        }
        // For that flat arc the bound is about 0.025 + 0.02 mm, so a straight line from start to
        // end, 0.5 mm away from the helper, would not pass.
        EXPECT_LT(closest, circle.m_Radius * circle.m_Angle / 4000.0 + tolerance);
    }
}

TEST(CircleParameters, ResumeContinuesFromTheReachedAngle) {
    CircleParameters circle({100, 0, 0}, {0, 100, 0}, {-100, 0, 0});
    circle.m_ReachedAngle = Pi / 4;
    // Both points are taken before Resume, since afterwards angle 0 means the stopping point and
    // m_Angle only the rest of the arc: Pi - Pi/4 = 3 Pi/4.
    Vector3 const stop = circle.CalculatePosition(Pi / 4);
    Vector3 const end = circle.CalculatePosition(circle.m_Angle);

    circle.Resume();

    EXPECT_NEAR(circle.m_Angle, 3 * Pi / 4, 1e-6);
    EXPECT_DOUBLE_EQ(circle.m_ReachedAngle, 0.0);
    ExpectNear(circle.CalculatePosition(0.0), stop, 1e-4f);
    ExpectNear(circle.CalculatePosition(circle.m_Angle), end, 1e-4f);
}

} // namespace
