/*
 * Exercises the search for a marker of four straight pieces in a flat range scan: its outline, the
 * window that selects points, the fit error and the full search. EvaluatePose works on the points
 * the detection object has selected, so the tests call SelectFrontalPoints or ComputeErrorPose
 * before it. The search tests take their scans from ScanOfTarget, which casts rays at the outline
 * TransformTarget gives, and compare the pose found with the one put in. The size of
 * ComputeErrorPose's result is the fit error; a negative sign marks unmatched pieces or a refused
 * scan.
 */
#include "navigation/TargetDetection.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Tarvik::Navigation {
namespace {

using DataTypes::Pose;
using DataTypes::Vector3;
using Logging::LogLevel;

constexpr double Pi = 3.14159265358979323846;

// What a range sensor at the origin sees of the target at `pose`: rays every
// 0.36 degrees, each ending on the nearest piece, with a relative range noise.
std::vector<Vector3> ScanOfTarget(Pose const& pose, double rangeNoise = 0.0, unsigned seed = 5489) {
    TargetDetection detection;
    std::array<Line, 4> pieces;
    detection.TransformTarget(pose, pieces);
    std::mt19937 engine(seed);
    std::normal_distribution<double> noise(0.0, rangeNoise);
    std::vector<Vector3> scan;
    for (int k = 0; k < 1000; ++k) {
        double const angle = -Pi + k * 0.36 * Pi / 180.0;
        double const cx = std::cos(angle);
        double const cy = std::sin(angle);
        double best = 1e9;
        for (auto const& piece : pieces) {
            // Ray (cx, cy)·s against piece start + direction·u.
            double const det = cx * -piece.direction.y - cy * -piece.direction.x;
            if (std::fabs(det) < 1e-12) {
                continue;
            }
            double const px = piece.start.x;
            double const py = piece.start.y;
            double const s = (px * -piece.direction.y - py * -piece.direction.x) / det;
            double const u = (cx * py - cy * px) / det;
            // s is the range along the ray and u the place on the piece. A negative s lies behind
            // the sensor, u outside 0..1 misses the piece, and the smallest s wins because a
            // nearer piece hides those behind it.
            if (s > 0 && u >= 0 && u <= 1 && s < best) {
                best = s;
            }
        }
        // A ray that hits nothing leaves best at 1e9 and adds no point, so a scan holds fewer than
        // 1000 points.
        if (best < 1e9) {
            double const range = best * (1.0 + (rangeNoise > 0 ? noise(engine) : 0.0));
            scan.emplace_back(static_cast<float>(range * cx), static_cast<float>(range * cy), 0.0f);
        }
    }
    return scan;
}

TEST(TargetDetectionTest, ClosestPointOnASegment) {
    Line const line(Vector3(1.0f, 0.0f, 0.0f), Vector3(3.0f, 0.0f, 0.0f));
    struct {
        Vector3 p;
        float t;
        Vector3 closest;
    } const cases[] = {
        {Vector3(2.0f, 1.0f, 0.0f), 0.5f, Vector3(2.0f, 0.0f, 0.0f)},
        {Vector3(5.0f, -1.0f, 0.0f), 1.0f, Vector3(3.0f, 0.0f, 0.0f)},
        {Vector3(0.0f, 2.0f, 0.0f), 0.0f, Vector3(1.0f, 0.0f, 0.0f)},
    };
    for (auto const& c : cases) {
        // Starts outside 0..1, so a t that is never written fails the comparison.
        float t = -5.0f;
        Vector3 closest;
        line.ClosestPointToSegment(c.p, t, closest);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(closest, c.closest);
    }
}

TEST(TargetDetectionTest, TheWindowFollowsTheExpectedPositionOnly) {
    TargetDetection detection;
    std::array<float, 4> corners{};
    detection.GetKeshCorners(corners);
    EXPECT_EQ(corners, (std::array<float, 4>{0.0f, 1.0f, -0.8f, 0.8f}));
    // The heading of 1 rad must not matter: the window stays parallel to the axes, 0.25 either
    // side of the expected x and 0.4 either side of the expected y.
    Pose expected(Vector3(0.6f, 0.1f, 0.0f), 1.0f);
    detection.SetKesh(expected);
    detection.GetKeshCorners(corners);
    EXPECT_NEAR(corners[0], 0.35f, 1e-6);
    EXPECT_NEAR(corners[1], 0.85f, 1e-6);
    EXPECT_NEAR(corners[2], -0.3f, 1e-6);
    EXPECT_NEAR(corners[3], 0.5f, 1e-6);
}

TEST(TargetDetectionTest, PointsOnTheWindowBorderAreNotSelected) {
    TargetDetection detection;
    std::vector<Vector3> scan{Vector3(0.0f, 0.0f, 0.0f),  Vector3(0.5f, 0.0f, 0.0f), Vector3(1.0f, 0.2f, 0.0f),
                              Vector3(0.5f, 0.8f, 0.0f),  Vector3(0.5f, -0.8f, 0.0f), Vector3(0.999f, 0.799f, 0.0f),
                              Vector3(-0.1f, 0.0f, 0.0f), Vector3(0.01f, -0.79f, 0.0f)};
    EXPECT_EQ(detection.SelectFrontalPoints(scan), 3);
    // The old entry must vanish; if points were appended, out[0] would still be (9, 9, 9).
    std::vector<Vector3> out{Vector3(9.0f, 9.0f, 9.0f)};
    EXPECT_EQ(detection.GetFrontalPoints(out), 3);
    EXPECT_EQ(out[0], Vector3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(out[2], Vector3(0.01f, -0.79f, 0.0f));
}

TEST(TargetDetectionTest, TheOutlineIsTurnedThenMoved) {
    TargetDetection detection;
    std::array<Line, 4> lines;
    // A quarter turn takes (x, y) to (-y, x), so the outline's start (0, 0.3) becomes (-0.3, 0)
    // and then (0.7, 2). Moving before turning would end at (-2.3, 1).
    detection.TransformTarget(Pose(Vector3(1.0f, 2.0f, 0.0f), static_cast<float>(Pi / 2)), lines);
    EXPECT_NEAR(lines[0].start.x, 0.7f, 1e-6);
    EXPECT_NEAR(lines[0].start.y, 2.0f, 1e-6);
    EXPECT_NEAR(lines[1].end.x, 1.0f, 1e-6); // the recess tip (0.1, 0)
    EXPECT_NEAR(lines[1].end.y, 2.1f, 1e-6);
    EXPECT_EQ(lines[2].start, lines[1].end);
    EXPECT_NEAR(lines[3].end.x, 1.3f, 1e-6);
}

TEST(TargetDetectionTest, FitErrorIsTheRootOfTheSumOverTheCount) {
    TargetDetection detection;
    std::vector<Vector3> scan{Vector3(0.53f, 0.2f, 0.0f), Vector3(0.5f, -0.2f, 0.0f), Vector3(0.56f, 0.03f, 0.0f)};
    detection.SelectFrontalPoints(scan);
    std::array<bool, 4> matched{};
    double const e = detection.EvaluatePose(Pose(0.5f, 0.0f, 0.0f), matched);
    // The points are 0.03, 0 and 0.01 / sqrt(2) away from their nearest pieces, so the sum of
    // squares is 0.00095 and e is about 0.0103. The count stands outside the root; a root mean
    // square would be about 0.0178.
    EXPECT_NEAR(e, std::sqrt(0.03 * 0.03 + 0.005 * 0.005 * 2) / 3, 1e-6);
    EXPECT_EQ(matched, (std::array<bool, 4>{true, true, false, true}));

    std::vector<Vector3> none;
    detection.SelectFrontalPoints(none);
    // Without points the sum and the count are both zero, which gives NaN. A test such as e <
    // limit is then false.
    EXPECT_TRUE(std::isnan(detection.EvaluatePose(Pose(0.5f, 0.0f, 0.0f), matched)));
}

TEST(TargetDetectionTest, PointsOffThePlaneCountTheirHeight) {
    TargetDetection detection;
    std::vector<Vector3> flat{Vector3(0.53f, 0.2f, 0.0f), Vector3(0.5f, -0.2f, 0.0f), Vector3(0.56f, 0.03f, 0.0f)};
    detection.SelectFrontalPoints(flat);
    std::array<bool, 4> matched{};
    double const e = detection.EvaluatePose(Pose(0.5f, 0.0f, 0.0f), matched);
    // The pieces lie in z = 0: a point lifted by h keeps its closest point
    // and is h² farther in square.
    std::vector<Vector3> lifted = flat;
    lifted[1].z = 0.04f;
    detection.SelectFrontalPoints(lifted);
    std::array<bool, 4> liftedMatched{};
    double const higher = detection.EvaluatePose(Pose(0.5f, 0.0f, 0.0f), liftedMatched);
    // Times 9, the squared count, turns e² back into the sum of squares: 0.00095 flat and 0.00255
    // with the second point lifted.
    EXPECT_NEAR(higher * higher * 9.0, e * e * 9.0 + 0.04 * 0.04, 1e-7);
    EXPECT_EQ(liftedMatched, matched);
}

TEST(TargetDetectionTest, TooFewPointsInTheWindowAreRefused) {
    TargetDetection detection;
    std::vector<Vector3> scan;
    for (int i = 0; i < 7; ++i) {
        // Seven points from y = -0.3 to 0.3. The one outside makes eight in the scan, so the
        // refusal shows that only points in the window count towards the minimum; an eighth inside
        // is accepted further down.
        scan.emplace_back(0.5f, -0.3f + 0.1f * i, 0.0f);
    }
    scan.emplace_back(2.0f, 0.0f, 0.0f); // outside the window
    Pose result(Vector3(9.0f, 9.0f, 9.0f), 9.0f);
    Tarvik::Test::LogCapture log;
    EXPECT_EQ(detection.ComputeErrorPose(scan, Pose(0.5f, 0.0f, 0.0f), result), -1.0);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Not enough points for marker matching"));
    EXPECT_EQ(result, Pose(Vector3(9.0f, 9.0f, 9.0f), 9.0f));

    scan.emplace_back(0.5f, 0.35f, 0.0f);
    log.Clear();
    EXPECT_NE(detection.ComputeErrorPose(scan, Pose(0.5f, 0.0f, 0.0f), result), -1.0);
    EXPECT_FALSE(log.Contains(LogLevel::ERROR, "Not enough points for marker matching"));
    EXPECT_EQ(result.z, 9.0f); // z is left as it was
}

// `truth` generates the scan and is also the pose to be found. `noise` is relative to the range:
// 0.008 at 0.5 m is a deviation of 4 mm.
struct DockCase {
    char const* what;
    Pose truth;
    double noise;
};

TEST(TargetDetectionTest, TheTargetIsFoundWithAllFourPieces) {
    DockCase const cases[] = {
        {"straight on at 0.5 m", Pose(0.5f, 0.0f, 0.0f), 0.0},
        {"straight on with range noise", Pose(0.5f, 0.0f, 0.0f), 0.008},
        {"turned and off centre", Pose(Vector3(0.55f, 0.06f, 0.0f), static_cast<float>(3.0 * Pi / 180)), 0.008},
        {"turned the other way", Pose(Vector3(0.45f, -0.08f, 0.0f), static_cast<float>(-5.0 * Pi / 180)), 0.008},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TargetDetection detection;
        auto scan = ScanOfTarget(c.truth, c.noise);
        Pose result;
        Tarvik::Test::LogCapture log;
        // Only x is given away; the offset in y and the heading must come from the search.
        double const e = detection.ComputeErrorPose(scan, Pose(c.truth.x, 0.0f, 0.0f), result);
        EXPECT_GT(e, 0.0);
        // The fit error shrinks with the number of points. About 170 rays hit the target at 0.5 m,
        // so 0.001 stands for a root mean square distance of roughly 13 mm.
        EXPECT_LT(e, 0.001);
        EXPECT_NEAR(result.x, c.truth.x, 0.01);
        EXPECT_NEAR(result.y, c.truth.y, 0.01);
        EXPECT_NEAR(result.heading, c.truth.heading, Pi / 180);
        EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    }
}

TEST(TargetDetectionTest, TheResultIsTheFitErrorOfTheReturnedPose) {
    DockCase const cases[] = {
        {"straight on", Pose(0.5f, 0.0f, 0.0f), 0.008},
        {"turned and off centre", Pose(Vector3(0.42f, 0.05f, 0.0f), static_cast<float>(-4.0 * Pi / 180)), 0.008},
        {"turned beyond the first heading step", Pose(Vector3(0.6f, -0.03f, 0.0f), static_cast<float>(7.0 * Pi / 180)),
         0.004},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TargetDetection detection;
        auto scan = ScanOfTarget(c.truth, c.noise);
        Pose result;
        double const e = detection.ComputeErrorPose(scan, Pose(c.truth.x, 0.0f, 0.0f), result);
        std::array<bool, 4> matched{};
        // EvaluatePose uses the points the search left selected in this object, so nothing may
        // select others in between.
        double const again = detection.EvaluatePose(result, matched);
        // The search's own error of the pose it ends on is the public fit
        // error of that pose, to the last bit.
        EXPECT_EQ(std::fabs(e), again);
        EXPECT_EQ(e > 0.0, matched[0] && matched[1] && matched[2] && matched[3]);
    }
}

TEST(TargetDetectionTest, PointsOnlyOnTheOuterPiecesGiveANegativeResult) {
    TargetDetection detection;
    std::vector<Vector3> scan;
    for (int i = 0; i < 10; ++i) {
        // y runs from 0.12 to 0.30 on both sides, clear of the recess between -0.1 and 0.1. The 20
        // points exceed the minimum, so the negative result comes from the inner pieces having no
        // points and not from a refused scan.
        float const y = 0.12f + 0.02f * i;
        scan.emplace_back(0.5f, y, 0.0f);
        scan.emplace_back(0.5f, -y, 0.0f);
    }
    Pose result;
    Tarvik::Test::LogCapture log;
    double const e = detection.ComputeErrorPose(scan, Pose(0.5f, 0.0f, 0.0f), result);
    EXPECT_LT(e, 0.0);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Not all Segments of the Target Marker could be matched with the latest "
                                             "range scan! Position estimate not valid!"));
}

} // namespace
} // namespace Tarvik::Navigation
