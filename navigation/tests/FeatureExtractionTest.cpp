#include "navigation/FeatureExtraction.h"

#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Navigation::SLAM::FeatureExtraction;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Wall;
using Tarvik::Test::WallScanner;

namespace {

constexpr double Pi = 3.14159265358979323846;

// The platform file's default segmentation values.
FeatureExtraction Defaults() {
    FeatureExtraction f;
    f.Initialize(15, 1.05f, 0.03f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
    return f;
}

std::vector<Vector3> NoiseFreeScan(std::vector<Wall> const& walls) {
    WallScanner scanner;
    scanner.relativeNoise = 0.0;
    return scanner.Scan(walls, Pose());
}

std::vector<LineSegment> Segments(FeatureExtraction const& f, std::vector<Vector3> const& scan) {
    std::vector<LineSegment> features;
    f.SequentialSegmentation(scan, features);
    return features;
}

} // namespace

TEST(FeatureExtractionTest, OneStraightWallGivesOneSegmentFromFirstToLastPoint) {
    std::vector<Vector3> const scan = NoiseFreeScan({{{2, -1, 0}, {2, 1, 0}}});
    ASSERT_GT(scan.size(), 100u);
    std::vector<LineSegment> const features = Segments(Defaults(), scan);
    ASSERT_EQ(features.size(), 1u);
    LineSegment const& s = features[0];
    EXPECT_EQ(s.N, scan.size());
    EXPECT_NEAR(s.GetTheta(), 0.0, 1e-4);
    EXPECT_NEAR(s.GetRho(), 2.0, 1e-4);
    EXPECT_NEAR(s.startPoint.y, scan.front().y, 1e-4);
    EXPECT_NEAR(s.endPoint.y, scan.back().y, 1e-4);
    EXPECT_NEAR(s.PerpendicularDistanceToModel(s.startPoint), 0.0f, 1e-5);
    EXPECT_NEAR(s.PerpendicularDistanceToModel(s.endPoint), 0.0f, 1e-5);
}

TEST(FeatureExtractionTest, ACornerGivesTwoSegmentsOnTheTwoWalls) {
    // Walls x = 2 and y = 1.5 meeting at (2, 1.5).
    for (double noise : {0.0, 0.008}) {
        SCOPED_TRACE(noise);
        WallScanner scanner;
        scanner.relativeNoise = noise;
        FeatureExtraction f = Defaults();
        if (noise > 0) {
            f.Initialize(15, 1.05f, 0.06f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
        }
        std::vector<Vector3> const scan = scanner.Scan({{{2, -1.5f, 0}, {2, 1.5f, 0}}, {{2, 1.5f, 0}, {-1, 1.5f, 0}}}, Pose());
        std::vector<LineSegment> const features = Segments(f, scan);
        ASSERT_EQ(features.size(), 2u);
        LineSegment const& first = features[0];
        LineSegment const& second = features[1];
        EXPECT_NEAR(first.GetTheta(), 0.0, 0.01);
        EXPECT_NEAR(first.GetRho(), 2.0, 0.01);
        EXPECT_NEAR(second.GetTheta(), -Pi / 2, 0.01);
        EXPECT_NEAR(second.GetRho(), -1.5, 0.01);
        // Both meet near the corner.
        EXPECT_NEAR(first.endPoint.x, 2.0f, 0.01f);
        // Along the walls, noise can cost a few points next to the corner.
        float const along = noise > 0 ? 0.2f : 0.05f;
        EXPECT_NEAR(first.endPoint.y, 1.5f, along);
        EXPECT_NEAR(second.startPoint.x, 2.0f, along);
        EXPECT_NEAR(second.startPoint.y, 1.5f, 0.01f);
        EXPECT_EQ(first.N + second.N <= scan.size(), true);
    }
}

TEST(FeatureExtractionTest, TheCornerPointStartsTheNextSeed) {
    std::vector<Vector3> const scan = NoiseFreeScan({{{2, -1.5f, 0}, {2, 1.5f, 0}}, {{2, 1.5f, 0}, {-1, 1.5f, 0}}});
    std::vector<LineSegment> const features = Segments(Defaults(), scan);
    ASSERT_EQ(features.size(), 2u);
    // Noise-free, no point is lost at the corner: the first point off the
    // first wall is the second segment's first point.
    EXPECT_EQ(features[0].N + features[1].N, scan.size());
}

TEST(FeatureExtractionTest, CasesWithoutSegments) {
    struct Case {
        char const* name;
        std::vector<Wall> walls;
        int minPoints;
        float residualFactor;
        double noise;
    } const cases[] = {
        // At 9 m neighbouring rays lie 0.057 m apart, beyond the seed limit.
        {"wall too far for the seed spacing", {{{9, -1, 0}, {9, 1, 0}}}, 15, 0.03f, 0.0},
        // At 2 m, 0.1 m of wall gives about 8 points.
        {"run shorter than the least point count", {{{2, -0.05f, 0}, {2, 0.05f, 0}}}, 15, 0.03f, 0.0},
        // With noise no point lies exactly on the model line.
        {"residual factor 0 ends every segment after its seed", {{{2, 0.3f, 0}, {1, 1.3f, 0}}}, 4, 0.0f, 0.001},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureExtraction f;
        f.Initialize(c.minPoints, 1.05f, c.residualFactor, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
        WallScanner scanner;
        scanner.relativeNoise = c.noise;
        EXPECT_TRUE(Segments(f, scanner.Scan(c.walls, Pose())).empty());
    }
    // Fewer points than the least point count.
    std::vector<Vector3> const scan = NoiseFreeScan({{{2, -1, 0}, {2, 1, 0}}});
    EXPECT_TRUE(Segments(Defaults(), std::vector<Vector3>(scan.begin(), scan.begin() + 14)).empty());
    // Not initialised: no seed passes.
    EXPECT_TRUE(Segments(FeatureExtraction(), scan).empty());
}

TEST(FeatureExtractionTest, ResidualFactorZeroKeepsBareSeedsWhenThreePointsSuffice) {
    FeatureExtraction f;
    f.Initialize(3, 1.05f, 0.0f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
    std::vector<Vector3> const scan = NoiseFreeScan({{{2, 0.3f, 0}, {1, 1.3f, 0}}});
    std::vector<LineSegment> const features = Segments(f, scan);
    ASSERT_FALSE(features.empty());
    for (LineSegment const& s : features) {
        EXPECT_LE(s.N, 4u); // a seed, perhaps with a point exactly on its line
    }
}

TEST(FeatureExtractionTest, FewerThanThreePointsNeverStartASeed) {
    FeatureExtraction f;
    f.Initialize(1, 1.05f, 0.03f, 0.03f, static_cast<float>(0.36 * Pi / 180.0));
    std::vector<Vector3> const two{{2, 0, 0}, {2, 0.01f, 0}};
    EXPECT_TRUE(Segments(f, two).empty());
}

TEST(FeatureExtractionTest, AdaptiveDistances) {
    FeatureExtraction const f = Defaults();
    LineSegment s;
    s.N = 3;
    EXPECT_NEAR(f.AdaptiveThreshold(s, 2.0f), 0.2649f * 2.0f, 0.001f);
    s.residualSum = 0.0003; // mean squared residual 1e-4, tripled
    EXPECT_NEAR(f.AdaptiveThreshold(s, 2.0f), 0.2649f * 2.0f + 0.0003f, 0.001f);
    // Wall x = 2 seen at 30 degrees: the rays 0.36 degrees apart meet it at
    // 60 degrees (the sine of the inner angle at p1 is that of its supplement).
    double const phi = 30 * Pi / 180.0;
    double const step = 0.36 * Pi / 180.0;
    Vector3 const p1(2, static_cast<float>(2 * std::tan(phi)), 0);
    Vector3 const p2(2, static_cast<float>(2 * std::tan(phi + step)), 0);
    EXPECT_NEAR(f.WallAngle(p1, p2), Pi / 2 - phi, 1e-3);
    // Seen straight on, the sine argument rounds above 1: no wall angle.
    EXPECT_TRUE(std::isnan(f.WallAngle({2, 0, 0}, {2, static_cast<float>(2 * std::tan(step)), 0})) ||
                f.WallAngle({2, 0, 0}, {2, static_cast<float>(2 * std::tan(step)), 0}) > 1.5f);
    EXPECT_NEAR(f.AdaptiveNeighbourDistance(p2, static_cast<float>(Pi / 2)),
                2 / std::cos(phi + step) * std::sin(step) * 1.05, 1e-5);
    EXPECT_FLOAT_EQ(FeatureExtraction::Dist2DPoints({0, 0, 5}, {3, 4, 0}), 5.0f);
}

TEST(FeatureExtractionTest, LeastSquareFitSetsEndPointsAndResiduals) {
    FeatureExtraction const f = Defaults();
    LineSegment const s = f.LeastSquareLineFit({{0, 0, 0}, {1, 0.1f, 0}, {2, 0, 0}});
    EXPECT_EQ(s.N, 3u);
    EXPECT_EQ(s.startPoint, Vector3(0, 0, 0));
    EXPECT_EQ(s.endPoint, Vector3(2, 0, 0));
    EXPECT_NEAR(s.residualSum, 0.01, 1e-7); // only the middle point lies off the end-point line
    EXPECT_NEAR(s.GetRho(), -0.1 / 3, 1e-6);
}

TEST(FeatureExtractionTest, ParametersAndAccuracy) {
    FeatureExtraction f;
    f.SetParameters(12, 0.5f, 0.04f, 0.1f, 0.01f);
    int32_t points = 0;
    float neighbour = 0, residual = 0, lambda = 0, resolution = 0;
    f.GetParameters(points, neighbour, residual, lambda, resolution);
    EXPECT_EQ(points, 12);
    EXPECT_EQ(neighbour, 0.5f);
    EXPECT_EQ(residual, 0.04f);
    EXPECT_EQ(lambda, 0.1f);
    EXPECT_EQ(resolution, 0.01f);
    f.SetAccuracy(0.5f);
    f.GetParameters(points, neighbour, residual, lambda, resolution);
    EXPECT_EQ(f.GetAccuracy(), 0.5f);
    EXPECT_EQ(points, 10);
    EXPECT_FLOAT_EQ(residual, 0.775f);
    EXPECT_FLOAT_EQ(neighbour, 0.19f);

    std::vector<Vector3> scan{{0.5f, 0, 0}, {2, 0, 0}, {0, 0.99f, 0.1f}, {0, 0.999f, 0.1f}};
    FeatureExtraction::FilterScan(scan);
    ASSERT_EQ(scan.size(), 2u);
    EXPECT_EQ(scan[0].x, 2.0f);
}

namespace {

// The segmentation written out from the class's public steps, one after the
// other as the pass describes them, without any shortcut.
std::vector<LineSegment> StepByStep(FeatureExtraction const& f, std::vector<Vector3> const& scan) {
    int32_t minPoints = 0;
    float neighbour = 0, residual = 0, lambda = 0, resolution = 0;
    f.GetParameters(minPoints, neighbour, residual, lambda, resolution);
    std::vector<LineSegment> features;
    auto finish = [&] {
        if (static_cast<double>(minPoints) > static_cast<double>(features.back().N)) {
            features.pop_back();
        } else {
            features.back().ProjectTerminalPointsOntoModel();
        }
    };
    std::size_t const size = scan.size();
    std::size_t n = 0;
    bool seeking = true;
    while (n < size) {
        if (seeking) {
            if (static_cast<int64_t>(size - n) < minPoints || size - n < 3) {
                break;
            }
            float const d01 = FeatureExtraction::Dist2DPoints(scan[n], scan[n + 1]);
            if (!(d01 < 0.05f)) {
                ++n;
                continue;
            }
            float const wall = f.WallAngle(scan[n], scan[n + 1]);
            float const d12 = FeatureExtraction::Dist2DPoints(scan[n + 1], scan[n + 2]);
            if (!(f.AdaptiveNeighbourDistance(scan[n + 2], wall) > d12)) {
                ++n;
                continue;
            }
            LineSegment seed = f.LeastSquareLineFit({scan[n], scan[n + 1], scan[n + 2]});
            seed.SetStartPoint(scan[n]);
            seed.SetEndPoint(scan[n + 2]);
            features.push_back(seed);
            seeking = false;
            n += 3;
            continue;
        }
        LineSegment& s = features.back();
        float const g = s.PerpendicularDistanceToModel(scan[n]);
        float const d = FeatureExtraction::Dist2DPoints(scan[n], scan[n - 1]);
        float const t = f.AdaptiveThreshold(s, static_cast<float>(scan[n].Length()));
        if (t >= d && residual >= g) {
            s.SequentialUpdate(scan[n]);
            s.SetEndPoint(scan[n]);
            ++n;
        } else {
            finish();
            seeking = true;
        }
    }
    if (!seeking) {
        finish();
    }
    return features;
}

} // namespace

// The pass reuses measures, refreshes a growing segment's line model only
// where it is read, and takes two distances in cheaper forms that are equal
// to the steps' but can round differently in the last bits; no decision on
// these scans lies that close to its limit, so the segments agree to the
// last bit. Noise-free walls along the axes take the model's own distance.
TEST(FeatureExtractionTest, ThePassGivesWhatItsStepsWrittenOutGive) {
    FeatureExtraction loose;
    loose.Initialize(5, 1.5f, 0.06f, 0.05f, static_cast<float>(0.36 * Pi / 180.0));
    Pose const poses[] = {Pose(-3.0f, -1.0f, 0.3f), Pose(2.0f, 1.0f, -2.0f), Pose(0.0f, -2.0f, 1.5f),
                          Pose(-4.2f, 2.4f, -0.7f), Pose(3.5f, -2.5f, 3.0f)};
    std::size_t compared = 0;
    for (Pose const& pose : poses) {
        for (auto const& [f, noise] : {std::pair{Defaults(), 0.008}, std::pair{loose, 0.008}, std::pair{Defaults(), 0.0}}) {
            WallScanner scanner;
            scanner.relativeNoise = noise;
            std::vector<Vector3> const scan = scanner.Scan(Tarvik::Test::SimHallWalls(), pose);
            std::vector<LineSegment> const fast = Segments(f, scan);
            std::vector<LineSegment> const plain = StepByStep(f, scan);
            ASSERT_EQ(fast.size(), plain.size()) << pose.x << " " << pose.y;
            for (std::size_t i = 0; i < fast.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(fast[i].N, plain[i].N);
                EXPECT_EQ(fast[i].sxx, plain[i].sxx);
                EXPECT_EQ(fast[i].syy, plain[i].syy);
                EXPECT_EQ(fast[i].sxy, plain[i].sxy);
                EXPECT_EQ(fast[i].sx, plain[i].sx);
                EXPECT_EQ(fast[i].sy, plain[i].sy);
                EXPECT_EQ(fast[i].theta, plain[i].theta);
                EXPECT_EQ(fast[i].rho, plain[i].rho);
                EXPECT_EQ(fast[i].residualSum, plain[i].residualSum);
                EXPECT_EQ(fast[i].startPoint, plain[i].startPoint);
                EXPECT_EQ(fast[i].endPoint, plain[i].endPoint);
                EXPECT_EQ(fast[i].length, plain[i].length);
            }
            compared += fast.size();
        }
    }
    EXPECT_GT(compared, 20u);
}
