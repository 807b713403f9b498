#include "navigation/LineSegment.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::LineSegment;

namespace {

constexpr double Pi = 3.14159265358979323846;

// A segment fitted to the points, end points at the first and last point.
LineSegment Fit(std::vector<Vector3> const& points) {
    double sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0;
    for (Vector3 const& p : points) {
        sxx += static_cast<double>(p.x) * p.x;
        syy += static_cast<double>(p.y) * p.y;
        sxy += static_cast<double>(p.x) * p.y;
        sx += p.x;
        sy += p.y;
    }
    LineSegment s(sxx, syy, sxy, sx, sy, static_cast<int32_t>(points.size()));
    s.SetStartPoint(points.front());
    s.SetEndPoint(points.back());
    return s;
}

LineSegment Between(Vector3 a, Vector3 b) { return Fit({a, b}); }

// Theta and rho of the ordinary least-squares line, y over x (shallow) or x over y (steep), by Eigen.
void EigenLine(std::vector<Vector3> const& points, bool steep, double& theta, double& rho) {
    Eigen::MatrixXd a(points.size(), 2);
    Eigen::VectorXd b(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        a(i, 0) = steep ? points[i].y : points[i].x;
        a(i, 1) = 1.0;
        b(i) = steep ? points[i].x : points[i].y;
    }
    Eigen::Vector2d const fit = a.colPivHouseholderQr().solve(b);
    double const root = std::sqrt(1.0 + fit(0) * fit(0));
    if (steep) { // x = c·y + d
        theta = std::atan(-fit(0));
        rho = fit(1) / root;
    } else { // y = a·x + b
        theta = std::atan(fit(0)) - Pi / 2.0;
        rho = -fit(1) / root;
    }
}

struct LineCase {
    char const* name;
    double angle;  // direction of the wall, rad
    double x0, y0; // a point of the wall
    double noise;  // standard deviation across the wall, m
    bool steep;    // |slope| above 1: x is fitted over y
};

} // namespace

TEST(LineSegmentTest, HoughParametersFollowTheLeastSquaresLine) {
    LineCase const cases[] = {
        {"shallow rising", 0.3, 1.0, 2.0, 0.0, false},   {"shallow falling", -0.5, -3.0, 1.0, 0.01, false},
        {"steep rising", 1.2, 2.0, -1.0, 0.01, true},    {"steep falling", -1.3, 4.0, 4.0, 0.0, true},
        {"through the origin", 0.1, 0.0, 0.0, 0.005, false}, {"far away", 2.8, 15.0, -12.0, 0.02, false},
    };
    std::mt19937 engine(5489);
    for (LineCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::normal_distribution<double> across(0.0, c.noise > 0 ? c.noise : 1.0);
        std::vector<Vector3> points;
        for (int i = 0; i < 40; ++i) {
            double const along = 0.05 * i;
            double const off = c.noise > 0 ? across(engine) : 0.0;
            points.emplace_back(static_cast<float>(c.x0 + along * std::cos(c.angle) - off * std::sin(c.angle)),
                                static_cast<float>(c.y0 + along * std::sin(c.angle) + off * std::cos(c.angle)), 0.0f);
        }
        LineSegment const s = Fit(points);
        double theta = 0, rho = 0;
        EigenLine(points, c.steep, theta, rho);
        EXPECT_NEAR(s.GetTheta(), theta, 2e-4);
        EXPECT_NEAR(s.GetRho(), rho, 2e-3);
        EXPECT_GT(s.GetTheta(), -Pi);
        EXPECT_LT(s.GetTheta(), Pi / 2);
    }
}

TEST(LineSegmentTest, AxisParallelFitsHaveTheirExactAngles) {
    // All points on x = 2: the slope counts as infinite.
    LineSegment const vertical = Fit({{2, 0, 0}, {2, 1, 0}, {2, 3, 0}});
    EXPECT_FLOAT_EQ(vertical.theta, 4.371139e-8f);
    EXPECT_FLOAT_EQ(vertical.rho, static_cast<float>(2.0 + 4.371139e-8 * (4.0 / 3.0)));
    // All points on y = 3.
    LineSegment const horizontal = Fit({{0, 3, 0}, {1, 3, 0}, {5, 3, 0}});
    EXPECT_FLOAT_EQ(horizontal.theta, -static_cast<float>(Pi / 2));
    EXPECT_NEAR(horizontal.rho, -3.0 - 4.371139e-8 * 2.0, 1e-6);
}

// Diagonal walls: a slope steeper than 1 is fitted as x over y (theta =
// atan(-dx/dy)), any other as y over x (theta = atan(dy/dx) - pi/2), an exact
// slope of +-1 the latter way. A rising diagonal gets -pi/4 from either side.
// A falling one sits where the two fits meet: at a slope just steeper than -1
// its normal points at about +pi/4, at -1 and just flatter at about -3pi/4,
// so the same wall turned by a hair swaps theta by pi and rho's sign; the
// line described is the same one.
TEST(LineSegmentTest, DiagonalWallsTakeTheirAngleFromTheFittedSlope) {
    struct Case {
        char const* name;
        double slope; // dy/dx of the wall
        double theta; // expected
    } const cases[] = {
        {"rising", 1.0, -Pi / 4},
        {"rising, a little steeper", 1.001, std::atan(-1 / 1.001)},
        {"rising, a little flatter", 0.999, std::atan(0.999) - Pi / 2},
        {"falling", -1.0, -3 * Pi / 4},
        {"falling, a little steeper", -1.001, std::atan(1 / 1.001)},
        {"falling, a little flatter", -0.999, std::atan(-0.999) - Pi / 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vector3> points;
        for (int i = 0; i < 12; ++i) {
            double const dx = 0.25 * i;
            points.emplace_back(static_cast<float>(1.0 + dx), static_cast<float>(1.0 + c.slope * dx), 0.0f);
        }
        LineSegment const s = Fit(points);
        EXPECT_NEAR(s.GetTheta(), c.theta, 1e-5);
        // rho is the distance of the wall from the origin along the normal.
        double const rho = 1.0 * std::cos(c.theta) + 1.0 * std::sin(c.theta);
        EXPECT_NEAR(s.GetRho(), rho, 1e-5);
        for (Vector3 const& p : points) {
            EXPECT_NEAR(p.x * std::cos(s.GetTheta()) + p.y * std::sin(s.GetTheta()), s.GetRho(), 1e-5);
        }
    }
    // Point by point the same fit: the falling wall keeps -3pi/4 when it is grown.
    std::vector<Vector3> const falling{{1, 1, 0}, {1.25f, 0.75f, 0}, {1.5f, 0.5f, 0}};
    LineSegment grown = Fit({falling[0], falling[1]});
    grown.SequentialUpdate(falling[2]);
    EXPECT_NEAR(grown.GetTheta(), -3 * Pi / 4, 1e-6);
    EXPECT_NEAR(grown.GetRho(), -std::sqrt(2.0), 1e-6);
}

TEST(LineSegmentTest, AVerticalSegmentFromItsEndPointsStaysVertical) {
    // Single-precision sums of two end points at x = 5.01: the spread along x
    // is not exactly 0 after rounding, yet the line is vertical.
    float const x = 5.01f;
    LineSegment s(x * x + x * x, 1.0f + 1.0f, x * -1.0f + x * 1.0f, x + x, 0.0f, 2);
    s.SetStartPoint({x, -1, 0});
    s.SetEndPoint({x, 1, 0});
    EXPECT_NEAR(s.theta, 0.0f, 1e-6);
    EXPECT_NEAR(s.rho, x, 1e-5);
    LineSegment const moved = s.RotateAndShift(Pose(0, 0, 0));
    EXPECT_NEAR(moved.theta, 0.0f, 1e-6);
    EXPECT_NEAR(moved.rho, x, 1e-5);
    // The horizontal counterpart keeps its angle.
    LineSegment h(1.0f + 1.0f, x * x + x * x, x * -1.0f + x * 1.0f, 0.0f, x + x, 2);
    EXPECT_FLOAT_EQ(h.theta, -static_cast<float>(Pi / 2));
}

TEST(LineSegmentTest, SequentialUpdateGivesTheSameLineAsTheSums) {
    std::vector<Vector3> const points{{1, 1, 0}, {1.5f, 1.4f, 0}, {2, 1.9f, 0}, {2.5f, 2.6f, 0}, {3, 3.1f, 0}};
    LineSegment grown = Fit({points[0], points[1], points[2]});
    for (std::size_t i = 3; i < points.size(); ++i) {
        grown.SequentialUpdate(points[i]);
        grown.SetEndPoint(points[i]);
    }
    LineSegment const whole = Fit(points);
    EXPECT_EQ(grown.N, 5u);
    EXPECT_NEAR(grown.GetTheta(), whole.GetTheta(), 1e-6);
    EXPECT_NEAR(grown.GetRho(), whole.GetRho(), 1e-6);
    EXPECT_GT(grown.residualSum, 0.0);
}

TEST(LineSegmentTest, CollinearSegmentsEndToEndMerge) {
    LineSegment a = Between({0, 0, 0}, {1, 0, 0});
    LineSegment const b = Between({1, 0, 0}, {2, 0, 0});
    a.observationCount = 2;
    ASSERT_TRUE(a.Merge(b, 0.01f));
    EXPECT_EQ(a.N, 4u);
    EXPECT_FLOAT_EQ(a.theta, -static_cast<float>(Pi / 2));
    EXPECT_NEAR(a.startPoint.x, 0.0f, 1e-6);
    EXPECT_NEAR(a.startPoint.y, 0.0f, 1e-6);
    EXPECT_NEAR(a.endPoint.x, 2.0f, 1e-6);
    EXPECT_NEAR(a.endPoint.y, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(a.length, 2.0f);
    EXPECT_EQ(a.observationCount, 2);
}

TEST(LineSegmentTest, MergeThresholdIsStrictAndARefusalChangesNothing) {
    // Parallel walls 0.5 m apart: the inner points lie 0.5 m off the longer line.
    LineSegment const wide = Between({0, 0, 0}, {4, 0, 0});
    LineSegment const narrow = Between({1, 0.5f, 0}, {3, 0.5f, 0});

    LineSegment refused = wide;
    EXPECT_FALSE(refused.Merge(narrow, 0.5f));
    EXPECT_EQ(refused.N, 2u);
    EXPECT_EQ(refused.startPoint, wide.startPoint);
    EXPECT_EQ(refused.endPoint, wide.endPoint);
    EXPECT_EQ(refused.rho, wide.rho);

    LineSegment merged = wide;
    ASSERT_TRUE(merged.Merge(narrow, 0.51f));
    // The four points fit y = 0.25; the outer end points are projected onto it.
    EXPECT_NEAR(merged.rho, -0.25f, 1e-6);
    EXPECT_NEAR(merged.startPoint.x, 0.0f, 1e-5);
    EXPECT_NEAR(merged.startPoint.y, 0.25f, 1e-5);
    EXPECT_NEAR(merged.endPoint.x, 4.0f, 1e-5);
    EXPECT_NEAR(merged.endPoint.y, 0.25f, 1e-5);
}

TEST(LineSegmentTest, OverlapAndMatchableDistance) {
    LineSegment const a = Between({0, 0, 0}, {1, 0, 0});
    EXPECT_FLOAT_EQ(a.ComputeOverlap(Between({1, 0, 0}, {2, 0, 0})), 0.0f);
    EXPECT_FLOAT_EQ(a.ComputeOverlap(Between({1.5f, 0, 0}, {2.5f, 0, 0})), -0.5f);
    EXPECT_FLOAT_EQ(a.ComputeOverlap(Between({0.5f, 0, 0}, {1.5f, 0, 0})), 0.5f);

    // Two parallel unit segments 0.5 apart: all four cross distances are 0.5.
    LineSegment const b = Between({0, 0.5f, 0}, {1, 0.5f, 0});
    EXPECT_FALSE(a.MatchableDistance(b, 0.5f));
    EXPECT_TRUE(a.MatchableDistance(b, 0.5001f));
}

TEST(LineSegmentTest, IsOrthogonalAcceptsEqualAnglesAndPlusARightAngle) {
    struct Case {
        float thetaA, thetaB;
        bool expected;
    } const cases[] = {
        {0.3f, 0.3f, true},
        {0.3f + static_cast<float>(Pi / 2), 0.3f, true},
        {0.3f - static_cast<float>(Pi / 2), 0.3f, false},
        {0.3f + 0.08f, 0.3f, true},
        {0.3f + 0.1f, 0.3f, false},
        {0.3f + static_cast<float>(Pi / 2) + 0.1f, 0.3f, false},
    };
    for (Case const& c : cases) {
        LineSegment a;
        LineSegment b;
        a.theta = c.thetaA;
        b.theta = c.thetaB;
        EXPECT_EQ(a.IsOrthogonal(b), c.expected) << c.thetaA << " vs " << c.thetaB;
    }
}

TEST(LineSegmentTest, IntersectionOfSegments) {
    LineSegment const wall = Between({0, 0, 0}, {2, 0, 0});
    struct Case {
        Vector3 p, q;
        float expected;
    } const cases[] = {
        {{1, -1, 0}, {1, 1, 0}, 1.0f},       // crossing in the middle
        {{0.5f, 2, 0}, {0.5f, -1, 0}, 2.0f}, // distance measured from p
        {{0, 0, 0}, {0, 1, 0}, 0.0f},        // exactly at the start point
        {{2, -1, 0}, {2, 0, 0}, 1.0f},       // exactly at the end point of both
        {{3, -1, 0}, {3, 1, 0}, -1.0f},      // beyond the wall's end
        {{1, 0.5f, 0}, {1, 1, 0}, -1.0f},    // beyond the ray's end
        {{0, 1, 0}, {2, 1, 0}, -1.0f},       // parallel
    };
    for (Case const& c : cases) {
        EXPECT_FLOAT_EQ(wall.Intersection(c.p, c.q), c.expected) << c.p.ToString() << " " << c.q.ToString();
    }
    EXPECT_TRUE(wall.SegmentsIntersect(Between({1, -1, 0}, {1, 1, 0})));
    EXPECT_FALSE(wall.SegmentsIntersect(Between({0, 0, 0}, {2, 0, 0}))); // collinear: determinant 0
    EXPECT_FLOAT_EQ(wall.DistanceToLine(Between({1, -1, 0}, {1, 1, 0})), 0.0f);
    // Apart: the smallest of the four cross distances, here the wall's start
    // (0, 0) from the other's line through (1, 0.5) and (3, 2): |2·(−0.5) − 1.5·(−1)| / 2.5.
    EXPECT_FLOAT_EQ(wall.DistanceToLine(Between({1, 0.5f, 0}, {3, 2, 0})), 0.2f);
}

TEST(LineSegmentTest, PointsAlongLine) {
    LineSegment const s = Between({0, 0, 0}, {1, 0, 0});
    std::vector<Vector3> points{{9, 9, 9}};
    s.GetPointsAlongLine(points, 0.3f, 0.0f);
    ASSERT_EQ(points.size(), 4u);
    float const expectedX[] = {0.0f, 0.3f, 0.6f, 1.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i].x, expectedX[i], 1e-6);
        EXPECT_FLOAT_EQ(points[i].y, 0.0f);
    }

    s.GetPointsAlongLine(points, 0.3f, 0.6f);
    ASSERT_EQ(points.size(), 4u + 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        Vector3 const alongX = points[4 + 2 * i];
        Vector3 const alongY = points[5 + 2 * i];
        EXPECT_NEAR(alongX.x, expectedX[i] - 0.24f, 1e-6);
        EXPECT_FLOAT_EQ(alongX.y, 0.0f);
        EXPECT_FLOAT_EQ(alongY.x, points[i].x);
        EXPECT_NEAR(alongY.y, -0.24f, 1e-6);
    }

    // A segment without length gives its end point, whatever the width.
    LineSegment const dot = Between({1, 1, 0}, {1, 1, 0});
    dot.GetPointsAlongLine(points, 0.3f, 0.0f);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], Vector3(1, 1, 0));
    dot.GetPointsAlongLine(points, 0.0f, 0.6f);
    EXPECT_EQ(points.size(), 1u);
}

TEST(LineSegmentTest, TransformsAgreeWithAFitOfTheTransformedPoints) {
    std::vector<Vector3> const points{{1, 0.2f, 0}, {1.5f, 0.45f, 0}, {2, 0.62f, 0}, {2.5f, 0.95f, 0}};
    LineSegment const s = Fit(points);
    Pose const pose(0.4f, -1.5f, 0.7f); // x, y, heading
    std::vector<Vector3> moved;
    for (Vector3 const& p : points) {
        float const c = std::cos(pose.heading);
        float const n = std::sin(pose.heading);
        moved.emplace_back(c * p.x - n * p.y + pose.x, n * p.x + c * p.y + pose.y, 0.0f);
    }
    LineSegment const expected = Fit(moved);
    LineSegment const r = s.RotateAndShift(pose);
    EXPECT_EQ(r.N, s.N);
    EXPECT_NEAR(r.GetTheta(), expected.GetTheta(), 1e-5);
    EXPECT_NEAR(r.GetRho(), expected.GetRho(), 1e-5);
    EXPECT_NEAR(r.startPoint.x, moved.front().x, 1e-5);
    EXPECT_NEAR(r.endPoint.y, moved.back().y, 1e-5);
    EXPECT_NEAR(r.length, s.length, 1e-5);
    EXPECT_EQ(r.observationCount, 0);
}

TEST(LineSegmentTest, AlignTurnsOntoTheOtherLineModuloARightAngle) {
    LineSegment const reference = Between({0, 0, 0}, {4, 0, 0});    // horizontal
    LineSegment const tilted = Between({1, 1, 0}, {1.05f, 3, 0});   // nearly vertical
    LineSegment const aligned = tilted.Align(reference);
    // The remainder of the angle difference by a right angle is applied: the
    // result is parallel or perpendicular to the reference.
    EXPECT_TRUE(aligned.IsOrthogonal(reference) || reference.IsOrthogonal(aligned));
    Vector3 const v = aligned.GetVector();
    EXPECT_NEAR(std::min(std::fabs(v.x), std::fabs(v.y)), 0.0f, 1e-4);
    EXPECT_NEAR(aligned.PerpendicularDistanceToModel(aligned.startPoint), 0.0f, 1e-5);
}

TEST(LineSegmentTest, ProjectionPutsEndPointsOnTheModelLine) {
    LineSegment s = Fit({{0, 0.1f, 0}, {1, -0.1f, 0}, {2, 0.1f, 0}, {3, -0.1f, 0}});
    s.ProjectTerminalPointsOntoModel();
    EXPECT_NEAR(s.PerpendicularDistanceToModel(s.startPoint), 0.0f, 1e-6);
    EXPECT_NEAR(s.PerpendicularDistanceToModel(s.endPoint), 0.0f, 1e-6);
    // The fit is y = −0.04·(x − 1.5); the foot of (0, 0.1) lies at x = 1.5 − 1.504/1.0016.
    EXPECT_NEAR(s.startPoint.x, 1.5 - 1.504 / 1.0016, 1e-5);
    EXPECT_NEAR(s.endPoint.x, 1.5 + 1.504 / 1.0016, 1e-5);
    EXPECT_FLOAT_EQ(s.length, s.GetLength());
}

TEST(LineSegmentTest, TheModelDistanceFollowsAThetaWrittenDirectly) {
    // Near-vertical and steep models, and a heading beyond a half turn.
    struct Case {
        float theta;
        float rho;
    } const cases[] = {{0.05f, 2.0f}, {-0.0f, 1.0f}, {-1.2f, -0.5f}, {4.0f, 0.7f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.theta);
        // A fitted segment knows the cosine and sine of its own theta ...
        LineSegment s = Fit({{0.5f, -1.0f, 0}, {0.6f, 0.0f, 0}, {0.7f, 1.0f, 0}});
        s.theta = c.theta;
        s.rho = c.rho;
        // ... a segment that was never fitted gets them from theta only.
        LineSegment fresh;
        fresh.startPoint = s.startPoint;
        fresh.endPoint = s.endPoint;
        fresh.theta = c.theta;
        fresh.rho = c.rho;
        Vector3 const p(1.5f, 0.25f, 0.0f);
        float a = c.theta;
        if (std::fabs(a) > static_cast<float>(Pi)) {
            a = std::fmod(a, static_cast<float>(Pi));
        }
        float const expected = std::fabs(p.x * std::cos(a) + p.y * std::sin(a) - c.rho);
        EXPECT_EQ(s.PerpendicularDistanceToModel(p), fresh.PerpendicularDistanceToModel(p));
        EXPECT_NEAR(s.PerpendicularDistanceToModel(p), expected, 1e-5);
    }
}

TEST(LineSegmentTest, TheLineEquationGivesTheSampledModelDistance) {
    struct Case {
        char const* name;
        std::vector<Vector3> points;
        Vector3 p;
    } const cases[] = {
        {"near-vertical", {{2.0f, -1.0f, 0}, {2.01f, 0.0f, 0}, {2.0f, 1.0f, 0}}, {2.3f, 1.2f, 0}},
        {"shallow", {{-1.0f, 0.5f, 0}, {0.0f, 0.52f, 0}, {1.0f, 0.49f, 0}}, {1.4f, 0.3f, 0}},
        {"diagonal far out", {{6.0f, 6.0f, 0}, {6.5f, 6.51f, 0}, {7.0f, 7.0f, 0}}, {7.3f, 7.2f, 0}},
        {"short seed", {{3.0f, 1.0f, 0}, {3.006f, 1.0105f, 0}, {3.012f, 1.021f, 0}}, {3.02f, 1.03f, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LineSegment const s = Fit(c.points);
        long double const theta = s.theta;
        long double const exact = std::fabs(c.p.x * std::cos(theta) + c.p.y * std::sin(theta) - s.rho);
        EXPECT_NEAR(s.ModelLineDistance(c.p), exact, 1e-6);
        // The sampled points carry the rounding of their division: a few
        // micrometres on a seed's short span.
        EXPECT_NEAR(s.PerpendicularDistanceToModel(c.p), exact, 1e-5);
    }
    // End points that coincide along the sampling axis leave the sampled
    // form without a line; the same answer (not a number) comes back.
    LineSegment degenerate = Fit({{1.0f, 0.0f, 0}, {1.2f, 0.3f, 0}, {1.0f, 0.6f, 0}});
    degenerate.theta = 0.5f;
    degenerate.SetEndPoint({1.0f, 0.6f, 0});
    Vector3 const p(1.5f, 0.2f, 0.0f);
    EXPECT_TRUE(std::isnan(degenerate.PerpendicularDistanceToModel(p)));
    EXPECT_TRUE(std::isnan(degenerate.ModelLineDistance(p)));
    // Closer than 1 mm the sampled form is taken as it is.
    LineSegment close = degenerate;
    close.SetEndPoint({1.0005f, 0.6f, 0});
    EXPECT_EQ(close.ModelLineDistance(p), close.PerpendicularDistanceToModel(p));
}
