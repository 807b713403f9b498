#include "navigation/FeatureExtraction.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Navigation::SLAM {

using DataTypes::Vector3;

namespace {

// Neighbouring points of a seed must lie closer than this, m.
constexpr float SeedNeighbourLimit = 0.05f;

float Range(Vector3 const& p) { return static_cast<float>(p.Length()); }

// The adaptive breakpoint distance with the factor sin(Δφ) / sin(λ − Δφ) formed once.
float Threshold(float factor, LineSegment const& s, float range) {
    float const meanResidual = static_cast<float>(s.residualSum / static_cast<double>(s.N));
    return factor * range + 3.0f * meanResidual;
}

// The distance of p from the least-squares line of the segment's sums, for
// the growing segment whose theta and rho have not been refreshed since its
// last points: the line UpdateHoughParams would pick (the same slope, chosen
// as it chooses), its normal formed from the slope in double instead of
// through the angle. Equal to the model distance but for rounding. False,
// and nothing computed, where the model distance takes its sampled form
// (end points closer than 1 mm along an axis) or would be undefined.
bool SumsLineDistance(LineSegment const& s, Vector3 const& p, float& g) {
    if (!(std::fabs(s.endPoint.x - s.startPoint.x) >= 1e-3f) || !(std::fabs(s.endPoint.y - s.startPoint.y) >= 1e-3f)) {
        return false;
    }
    double const n = static_cast<double>(s.N);
    float const num = static_cast<float>(n * s.sxy - s.sx * s.sy);
    float const denX = static_cast<float>(n * s.sxx - s.sx * s.sx);
    float const denY = static_cast<float>(n * s.syy - s.sy * s.sy);
    float const m = num / denX; // slope of y over x
    float const k = num / denY; // slope of x over y
    bool const vertical = num == 0.0f && std::fabs(denX) < std::fabs(denY);
    double c = 1.0;
    double sn = 0.0;
    if (!vertical && std::fabs(k) < std::fabs(m)) {
        // theta = atan(-k)
        double const q = 1.0 / std::sqrt(1.0 + static_cast<double>(k) * k);
        c = q;
        sn = -k * q;
    } else if (!vertical && std::isfinite(m)) {
        // theta = atan(m) - pi/2
        double const q = 1.0 / std::sqrt(1.0 + static_cast<double>(m) * m);
        c = m * q;
        sn = -q;
    } // else an infinite slope: theta 0 (or a half turn), the normal along x
    double const rho = s.meanX * c + s.meanY * sn;
    g = static_cast<float>(std::fabs(p.x * c + p.y * sn - rho));
    return true;
}

} // namespace

void FeatureExtraction::Initialize(int32_t minPointsPerFeature_, float lineMaxNeighbourDist_, float residualFactor_,
                                   float lambda_, float angularResolution_) {
    minPointsPerFeature = minPointsPerFeature_;
    lineMaxNeighbourDist = lineMaxNeighbourDist_;
    residualFactor = residualFactor_;
    lambda = lambda_;
    angularResolution = angularResolution_;
    sinResolution = std::sin(angularResolution);
    sinLambdaMinusResolution = std::sin(lambda - angularResolution);
}

void FeatureExtraction::SetParameters(int32_t minPointsPerFeature_, float lineMaxNeighbourDist_,
                                      float residualFactor_, float lambda_, float angularResolution_) {
    Initialize(minPointsPerFeature_, lineMaxNeighbourDist_, residualFactor_, lambda_, angularResolution_);
}

void FeatureExtraction::GetParameters(int32_t& minPointsPerFeature_, float& lineMaxNeighbourDist_,
                                      float& residualFactor_, float& lambda_, float& angularResolution_) const {
    minPointsPerFeature_ = minPointsPerFeature;
    lineMaxNeighbourDist_ = lineMaxNeighbourDist;
    residualFactor_ = residualFactor;
    lambda_ = lambda;
    angularResolution_ = angularResolution;
}

void FeatureExtraction::SetAccuracy(float a) {
    accuracy = a;
    residualFactor = static_cast<float>(1.5 - 1.45 * a);
    lineMaxNeighbourDist = static_cast<float>(0.33 - 0.28 * a);
    float const points = 10.0f * a + 5.0f;
    // A count outside what an int holds is not taken.
    if (std::isfinite(points) && std::fabs(points) < 2.0e9f) {
        minPointsPerFeature = static_cast<int32_t>(points);
    }
}

float FeatureExtraction::Dist2DPoints(Vector3 const& a, Vector3 const& b) {
    double const dx = static_cast<double>(a.x) - b.x;
    double const dy = static_cast<double>(a.y) - b.y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// sinResolution is sin(angularResolution): both are only ever set together.
float FeatureExtraction::WallAngle(Vector3 const& p1, Vector3 const& p2) const {
    return std::asin(sinResolution * Range(p2) / Dist2DPoints(p1, p2));
}

float FeatureExtraction::AdaptiveNeighbourDistance(Vector3 const& p, float wallAngle) const {
    return Range(p) / std::sin(wallAngle) * sinResolution * lineMaxNeighbourDist;
}

float FeatureExtraction::AdaptiveThreshold(LineSegment const& s, float range) const {
    return Threshold(sinResolution / sinLambdaMinusResolution, s, range);
}

float FeatureExtraction::AngleCriterion(LineSegment const& s, Vector3 const& p) {
    Vector3 const v = s.GetVector();
    return std::fabs(std::atan2(v.y, v.x) - std::atan2(p.y - s.startPoint.y, p.x - s.startPoint.x));
}

void FeatureExtraction::FilterScan(std::vector<Vector3>& scan) {
    scan.erase(std::remove_if(scan.begin(), scan.end(), [](Vector3 const& p) { return p.Length() < 1.0; }),
               scan.end());
}

LineSegment FeatureExtraction::LeastSquareLineFit(std::vector<Vector3> points) const {
    return FitPoints(points.data(), points.size());
}

LineSegment FeatureExtraction::FitPoints(Vector3 const* points, std::size_t count) const {
    float sxx = 0.0f;
    float syy = 0.0f;
    float sxy = 0.0f;
    float sx = 0.0f;
    float sy = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        Vector3 const& p = points[i];
        sxx += p.x * p.x;
        syy += p.y * p.y;
        sxy += p.x * p.y;
        sx += p.x;
        sy += p.y;
    }
    LineSegment s(sxx, syy, sxy, sx, sy, static_cast<int32_t>(count));
    s.SetStartPoint(points[0]);
    s.SetEndPoint(points[count - 1]);
    for (std::size_t i = 0; i < count; ++i) {
        s.UpdateResidualVariance(points[i]);
    }
    return s;
}

void FeatureExtraction::FinishSegment(std::vector<LineSegment>& features) const {
    LineSegment& s = features.back();
    if (static_cast<double>(minPointsPerFeature) > static_cast<double>(s.N)) {
        features.pop_back();
    } else {
        s.ProjectTerminalPointsOntoModel();
    }
}

void FeatureExtraction::SequentialSegmentation(std::vector<Vector3> const& scan,
                                               std::vector<LineSegment>& features) const {
    std::size_t const size = scan.size();
    std::size_t n = 0;
    bool seeking = true;
    bool modelCurrent = true; // theta and rho of the growing segment follow its sums
    float const breakpointFactor = sinResolution / sinLambdaMinusResolution;
    // The planar distance of scan[knownPair] and the next point, and the range of scan[knownRange].
    std::size_t knownPair = size;
    float knownPairDistance = 0.0f;
    std::size_t knownRange = size;
    float knownRangeValue = 0.0f;
    while (n < size) {
        if (seeking) {
            std::size_t const remaining = size - n;
            // A seed needs three points, whatever the least point count says.
            if (static_cast<int64_t>(remaining) < minPointsPerFeature || remaining < 3) {
                break;
            }
            // A failed seed test at n has already measured the next pair and
            // the next range; they are taken over instead of measured again.
            float const d01 = knownPair == n ? knownPairDistance : Dist2DPoints(scan[n], scan[n + 1]);
            if (!(d01 < SeedNeighbourLimit)) {
                ++n;
                continue;
            }
            float const r1 = knownRange == n + 1 ? knownRangeValue : Range(scan[n + 1]);
            // WallAngle and AdaptiveNeighbourDistance, on the measures at
            // hand. The neighbour distance divides by the sine of the wall
            // angle, which is the arcsine's argument itself: it is taken
            // directly, and where the arcsine is not defined (beyond ±1, or
            // not a number) no seed starts, as no wall angle exists.
            float const wallSine = sinResolution * r1 / d01;
            float const d12 = Dist2DPoints(scan[n + 1], scan[n + 2]);
            float const r2 = Range(scan[n + 2]);
            float const limit =
                std::fabs(wallSine) <= 1.0f ? r2 / wallSine * sinResolution * lineMaxNeighbourDist : NAN;
            knownPair = n + 1;
            knownPairDistance = d12;
            knownRange = n + 2;
            knownRangeValue = r2;
            if (!(limit > d12)) {
                ++n;
                continue;
            }
            // The fit already starts at scan[n] and ends at scan[n + 2].
            features.push_back(FitPoints(&scan[n], 3));
            modelCurrent = true;
            seeking = false;
            n += 3;
            continue;
        }
        // While a segment grows, its theta and rho are only needed for the
        // distance of the next point: they are refreshed when that distance
        // needs them, and when the segment is finished.
        LineSegment& s = features.back();
        float g = 0.0f;
        if (!SumsLineDistance(s, scan[n], g)) {
            if (!modelCurrent) {
                s.UpdateHoughParams();
                modelCurrent = true;
            }
            g = s.ModelLineDistance(scan[n]);
        }
        float const d = Dist2DPoints(scan[n], scan[n - 1]);
        float const t = Threshold(breakpointFactor, s, Range(scan[n]));
        if (t >= d && residualFactor >= g) {
            s.AddPoint(scan[n]);
            modelCurrent = false;
            // The stored length is not read while the segment grows; finishing
            // it moves both end points and sets the length then.
            s.endPoint.x = scan[n].x;
            s.endPoint.y = scan[n].y;
            ++n;
        } else {
            // The point that broke the segment is the first candidate of the next seed.
            if (!modelCurrent) {
                s.UpdateHoughParams();
            }
            FinishSegment(features);
            seeking = true;
        }
    }
    if (!seeking) {
        if (!modelCurrent) {
            features.back().UpdateHoughParams();
        }
        FinishSegment(features);
    }
}

} // namespace Tarvik::Navigation::SLAM
