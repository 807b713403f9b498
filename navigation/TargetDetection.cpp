#include "navigation/TargetDetection.h"

#include "foundation/Log.h"

#include <cmath>
#include <limits>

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

void TargetDetection::TransformTarget(DataTypes::Pose pose, std::array<Line, 4>& lines) const {
    std::array<DataTypes::Vector3, 5> points = targetPoints;
    for (auto& p : points) {
        p.RotateZRad(pose.heading);
        p.x += pose.x;
        p.y += pose.y;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = Line(points[i], points[i + 1]);
    }
}

double TargetDetection::EvaluatePose(DataTypes::Pose const& pose, std::array<bool, 4>& matched) const {
    matched = {false, false, false, false};
    std::array<Line, 4> lines;
    TransformTarget(pose, lines);
    if (frontalPoints.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::array<float, 4> lengthSquared{};
    for (std::size_t j = 0; j < lines.size(); ++j) {
        lengthSquared[j] = DataTypes::Vector3::Dot(lines[j].direction, lines[j].direction);
    }
    double sum = 0.0;
    for (auto const& q : frontalPoints) {
        std::size_t nearest = 0;
        float nearestSquared = std::numeric_limits<float>::infinity();
        float nearestDistance = std::numeric_limits<float>::infinity();
        for (std::size_t j = 0; j < lines.size(); ++j) {
            Line const& line = lines[j];
            float t = DataTypes::Vector3::Dot(q - line.start, line.direction) / lengthSquared[j];
            if (t < 0.0f) {
                t = 0.0f;
            } else if (t > 1.0f) {
                t = 1.0f;
            }
            DataTypes::Vector3 const d = q - (line.start + line.direction * t);
            float const squared = d.x * d.x + d.y * d.y + d.z * d.z;
            // A later piece takes the point only when strictly nearer; the
            // root is only needed where the squares cannot decide.
            if (j == 0 || !(squared >= nearestSquared)) {
                float const distance = std::sqrt(squared);
                if (j == 0 || distance < nearestDistance) {
                    nearest = j;
                    nearestDistance = distance;
                    nearestSquared = squared;
                }
            }
        }
        matched[nearest] = true;
        sum += static_cast<double>(nearestDistance) * nearestDistance;
    }
    return std::sqrt(sum) / static_cast<double>(frontalPoints.size());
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
    auto poseOf = [](std::array<float, 3> const& v) { return DataTypes::Pose(DataTypes::Vector3(v[1], v[2], 0.0f), v[0]); };
    // The fit error depends on the pose alone, so the error of the pose the
    // search stands on is carried along instead of being evaluated again.
    std::array<bool, 4> matchedHere{};
    double e = EvaluatePose(poseOf(value), matchedHere);
    for (int round = 0; round < 20; ++round) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            auto lower = value;
            lower[axis] -= step[axis];
            auto upper = value;
            upper[axis] += step[axis];
            double const e0 = e;
            std::array<bool, 4> matchedLower{};
            std::array<bool, 4> matchedUpper{};
            double const eMinus = EvaluatePose(poseOf(lower), matchedLower);
            double const ePlus = EvaluatePose(poseOf(upper), matchedUpper);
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
