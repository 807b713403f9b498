#pragma once
// Finds a docking target of known shape in a 2D range scan: a flat face
// with a V-shaped recess in its middle, four straight pieces seen from the
// front. The scan points inside a window in front of the sensor are fitted
// with the target's outline by a coordinate search over heading, x and y;
// the result is the target's pose in the sensor frame.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Tarvik::Navigation {

// A straight segment of the target's outline.
struct Line {
    DataTypes::Vector3 start;
    DataTypes::Vector3 end;
    DataTypes::Vector3 direction; // end - start

    Line() = default;
    Line(DataTypes::Vector3 a, DataTypes::Vector3 b) : start(a), end(b), direction(b - a) {}

    // The point of the segment closest to p and its parameter t in [0, 1].
    void ClosestPointToSegment(DataTypes::Vector3 p, float& t, DataTypes::Vector3& closest) const;
};

class TargetDetection {
public:
    TargetDetection() = default;

    // Places the window around the expected target position (x ± 0.25 m,
    // y ± 0.4 m); the heading is not used.
    void SetKesh(DataTypes::Pose& pose);
    // windowXMin, windowXMax, windowYMin, windowYMax.
    void GetKeshCorners(std::array<float, 4>& corners) const;
    // Keeps the scan points strictly inside the window; returns their number.
    int SelectFrontalPoints(std::vector<DataTypes::Vector3>& scan);
    int GetFrontalPoints(std::vector<DataTypes::Vector3>& out) const;
    // The four pieces of the outline at the pose.
    void TransformTarget(DataTypes::Pose pose, std::array<Line, 4>& lines) const;
    // The fit error of the frontal points against the outline at the pose
    // (root of the summed squares over the point count; not a number
    // without points); `matched` tells which pieces were nearest to a point.
    double EvaluatePose(DataTypes::Pose const& pose, std::array<bool, 4>& matched) const;
    // Fits the target near `target` and writes the fit into `result`
    // (heading, x, y). Returns the fit error, negated when a piece was left
    // without points, or -1.0 when too few points lie in the window.
    double ComputeErrorPose(std::vector<DataTypes::Vector3>& scan, DataTypes::Pose const& target,
                            DataTypes::Pose& result);

    std::array<DataTypes::Vector3, 5> targetPoints{
        DataTypes::Vector3(0.0f, 0.3f, 0.0f), DataTypes::Vector3(0.0f, 0.1f, 0.0f), DataTypes::Vector3(0.1f, 0.0f, 0.0f),
        DataTypes::Vector3(0.0f, -0.1f, 0.0f), DataTypes::Vector3(0.0f, -0.3f, 0.0f)};
    float windowYMin{-0.8f}; // m
    float windowXMin{0.0f};
    float windowYMax{0.8f};
    float windowXMax{1.0f};
    std::vector<DataTypes::Vector3> frontalPoints;
    int32_t minFrontalPoints{8};

private:
    // The four pieces of the outline turned by the angle whose cosine and
    // sine are c and s, then moved by (x, y).
    void PlaceTarget(float c, float s, float x, float y, std::array<Line, 4>& lines) const;
    // True when the outline and every frontal point lie in z = 0.
    bool Planar() const;
    // EvaluatePose on pieces already placed, with at least one frontal
    // point; `planar` as Planar() gives it.
    double FitError(std::array<Line, 4> const& lines, std::array<bool, 4>& matched, bool planar) const;
};

} // namespace Tarvik::Navigation
