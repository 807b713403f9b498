#include "navigation/TargetDetection.h"

#include "foundation/Log.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Tarvik::Navigation {

void Line::ClosestPointToSegment(DataTypes::Vector3 p, float& t, DataTypes::Vector3& closest) const {
    t = DataTypes::Vector3::Dot(p - start, direction) / DataTypes::Vector3::Dot(direction, direction);
    if (t < 0.0f) {
        t = 0.0f;
    } else if (t > 1.0f) {
        t = 1.0f;
    }
    closest = start + direction * t;
}

void TargetDetection::SetKesh(DataTypes::Pose& pose) {
    windowXMin = pose.x - 0.25f;
    windowXMax = pose.x + 0.25f;
    windowYMin = pose.y - 0.4f;
    windowYMax = pose.y + 0.4f;
}

void TargetDetection::GetKeshCorners(std::array<float, 4>& corners) const {
    corners = {windowXMin, windowXMax, windowYMin, windowYMax};
}

int TargetDetection::SelectFrontalPoints(std::vector<DataTypes::Vector3>& scan) {
    frontalPoints.clear();
    for (auto const& p : scan) {
        if (windowXMin < p.x && p.x < windowXMax && windowYMin < p.y && p.y < windowYMax) {
            frontalPoints.push_back(p);
        }
    }
    return static_cast<int>(frontalPoints.size());
}

int TargetDetection::GetFrontalPoints(std::vector<DataTypes::Vector3>& out) const {
    out = frontalPoints;
    return static_cast<int>(out.size());
}

void TargetDetection::PlaceTarget(float c, float s, float x, float y, std::array<Line, 4>& lines) const {
    std::array<DataTypes::Vector3, 5> points = targetPoints;
    for (auto& p : points) {
        float const nx = c * p.x - s * p.y;
        float const ny = s * p.x + c * p.y;
        p.x = nx + x;
        p.y = ny + y;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = Line(points[i], points[i + 1]);
    }
}

void TargetDetection::TransformTarget(DataTypes::Pose pose, std::array<Line, 4>& lines) const {
    // The turn of Vector3::RotateZRad, its cosine and sine formed once for all five points.
    float const c = static_cast<float>(std::cos(static_cast<double>(pose.heading)));
    float const s = static_cast<float>(std::sin(static_cast<double>(pose.heading)));
    PlaceTarget(c, s, pose.x, pose.y, lines);
}

double TargetDetection::EvaluatePose(DataTypes::Pose const& pose, std::array<bool, 4>& matched) const {
    matched = {false, false, false, false};
    std::array<Line, 4> lines;
    TransformTarget(pose, lines);
    if (frontalPoints.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return FitError(lines, matched, Planar());
}

namespace {

// Four floats side by side, one per piece of the outline. Each operation is
// the single-precision operation of every lane on its own, rounded as the
// same operation on one float is.
typedef float Float4 __attribute__((vector_size(16)));

Float4 Sqrt4(Float4 v) {
#if defined(__SSE__)
    return _mm_sqrt_ps(v);
#else
    return Float4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The fit error of the points against the four pieces. Planar: every point
// and every piece has z 0 (of either sign); the z terms then add only zeros,
// which change no sum, and are left out.
template <bool Planar>
double FitErrorOf(std::vector<DataTypes::Vector3> const& points, std::array<Line, 4> const& lines,
                  std::array<bool, 4>& matched) {
    matched = {false, false, false, false};
    // The four closest-point computations of a point run side by side.
    Float4 sx{}, sy{}, sz{}, dx{}, dy{}, dz{}, lengthSquared{};
    for (int j = 0; j < 4; ++j) {
        Line const& line = lines[static_cast<std::size_t>(j)];
        sx[j] = line.start.x;
        sy[j] = line.start.y;
        sz[j] = line.start.z;
        dx[j] = line.direction.x;
        dy[j] = line.direction.y;
        dz[j] = line.direction.z;
        lengthSquared[j] = DataTypes::Vector3::Dot(line.direction, line.direction);
    }
    Float4 const zero{0.0f, 0.0f, 0.0f, 0.0f};
    Float4 const one{1.0f, 1.0f, 1.0f, 1.0f};
    double sum = 0.0;
    for (auto const& q : points) {
        Float4 const qx{q.x, q.x, q.x, q.x};
        Float4 const qy{q.y, q.y, q.y, q.y};
        Float4 const qz{q.z, q.z, q.z, q.z};
        // t of the closest point of each piece, clamped to [0, 1] (a t that
        // is not a number stays so).
        Float4 t = (qx - sx) * dx + (qy - sy) * dy;
        if (!Planar) {
            t = t + (qz - sz) * dz;
        }
        t = t / lengthSquared;
        t = t < zero ? zero : t;
        t = t > one ? one : t;
        Float4 const ex = qx - (sx + dx * t);
        Float4 const ey = qy - (sy + dy * t);
        Float4 squared = ex * ex + ey * ey;
        if (!Planar) {
            Float4 const ez = qz - (sz + dz * t);
            squared = squared + ez * ez;
        }
        Float4 const distance = Sqrt4(squared);
        // A later piece takes the point only when strictly nearer.
        int nearest = 0;
        for (int j = 1; j < 4; ++j) {
            if (distance[j] < distance[nearest]) {
                nearest = j;
            }
        }
        matched[static_cast<std::size_t>(nearest)] = true;
        sum += static_cast<double>(distance[nearest]) * distance[nearest];
    }
    return std::sqrt(sum) / static_cast<double>(points.size());
}

} // namespace

bool TargetDetection::Planar() const {
    for (auto const& p : targetPoints) {
        if (p.z != 0.0f) {
            return false;
        }
    }
    for (auto const& p : frontalPoints) {
        if (p.z != 0.0f) {
            return false;
        }
    }
    return true;
}

double TargetDetection::FitError(std::array<Line, 4> const& lines, std::array<bool, 4>& matched, bool planar) const {
    return planar ? FitErrorOf<true>(frontalPoints, lines, matched) : FitErrorOf<false>(frontalPoints, lines, matched);
}

double TargetDetection::ComputeErrorPose(std::vector<DataTypes::Vector3>& scan, DataTypes::Pose const& target,
                                         DataTypes::Pose& result) {
    if (SelectFrontalPoints(scan) < minFrontalPoints) {
        Log::instance()->addError("Not enough points for marker matching");
        return -1.0;
    }
    // Heading, x and y of the search, each with its step and the direction of its last move.
    std::array<float, 3> value{0.0f, target.x, 0.0f};
    std::array<float, 3> step{0.03490658503988659f, 0.1f, 0.1f};
    std::array<int, 3> lastMove{0, 0, 0};
    std::array<bool, 4> matched{};
    // EvaluatePose of the pose (heading, x, y); the x and y moves keep the
    // heading, so its cosine and sine are only formed again when it changes.
    float trigHeading = 0.0f;
    float c = 1.0f;
    float s = 0.0f;
    bool trigKnown = false;
    bool const planar = Planar();
    auto evaluate = [&](std::array<float, 3> const& v, std::array<bool, 4>& m) {
        m = {false, false, false, false};
        if (frontalPoints.empty()) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (!trigKnown || std::memcmp(&trigHeading, &v[0], sizeof trigHeading) != 0) {
            c = static_cast<float>(std::cos(static_cast<double>(v[0])));
            s = static_cast<float>(std::sin(static_cast<double>(v[0])));
            trigHeading = v[0];
            trigKnown = true;
        }
        std::array<Line, 4> lines;
        PlaceTarget(c, s, v[1], v[2], lines);
        return FitError(lines, m, planar);
    };
    // The fit error depends on the pose alone, so the error of the pose the
    // search stands on is carried along instead of being evaluated again.
    std::array<bool, 4> matchedHere{};
    double e = evaluate(value, matchedHere);
    for (int round = 0; round < 20; ++round) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            auto lower = value;
            lower[axis] -= step[axis];
            auto upper = value;
            upper[axis] += step[axis];
            double const e0 = e;
            std::array<bool, 4> matchedLower{};
            std::array<bool, 4> matchedUpper{};
            double const eMinus = evaluate(lower, matchedLower);
            double const ePlus = evaluate(upper, matchedUpper);
            if (e0 > eMinus) {
                value[axis] = lower[axis];
                e = eMinus;
                matchedHere = matchedLower;
                if (lastMove[axis] == 1) {
                    step[axis] *= 0.5f;
                }
                lastMove[axis] = -1;
            } else if (e0 > ePlus) {
                value[axis] = upper[axis];
                e = ePlus;
                matchedHere = matchedUpper;
                if (lastMove[axis] == -1) {
                    step[axis] *= 0.5f;
                }
                lastMove[axis] = 1;
            } else {
                step[axis] *= 0.5f;
            }
        }
        result.heading = value[0];
        result.x = value[1];
        result.y = value[2];
        matched = matchedHere;
    }
    if (matched[0] && matched[1] && matched[2] && matched[3]) {
        return e;
    }
    Log::instance()->addWarn("Not all Segments of the Target Marker could be matched with the latest range scan! "
                             "Position estimate not valid!");
    return -e;
}

} // namespace Tarvik::Navigation
