#pragma once
// Cuts one planar range scan into straight wall segments in a single pass
// over the points in their angular order: a seed of three neighbouring points
// is accepted when their spacing is what a wall seen at the sensor's angular
// resolution gives, a least-squares line is fitted to it, and the line grows
// point by point while each next point stays close to its predecessor (an
// adaptive breakpoint distance) and to the fitted line. A segment that ends
// with too few points is dropped.
//
// Scan points are in the sensor frame (metres, sensor at the origin); only x
// and y are used for distances between points, the range of a point is its
// full norm. A plain value without a lock.

#include "navigation/LineSegment.h"

#include "foundation/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class FeatureExtraction {
public:
    // The segmentation parameters; the angular resolution in radians.
    void Initialize(int32_t minPointsPerFeature, float lineMaxNeighbourDist, float residualFactor, float lambda,
                    float angularResolution);
    // As Initialize, when the parameters change at run time.
    void SetParameters(int32_t minPointsPerFeature, float lineMaxNeighbourDist, float residualFactor, float lambda,
                       float angularResolution);
    void GetParameters(int32_t& minPointsPerFeature, float& lineMaxNeighbourDist, float& residualFactor,
                       float& lambda, float& angularResolution) const;
    // Derives the residual factor, the neighbour factor and the least point
    // count from one accuracy value.
    void SetAccuracy(float a);
    float GetAccuracy() const { return accuracy; }

    // Appends the segments found in `scan` to `features`.
    void SequentialSegmentation(std::vector<DataTypes::Vector3> const& scan, std::vector<LineSegment>& features) const;
    // The least-squares segment of the points (at least one), end points at the first and last point.
    LineSegment LeastSquareLineFit(std::vector<DataTypes::Vector3> points) const;

    // Planar distance of two points.
    static float Dist2DPoints(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b);
    // The angle at p1 between the ray to p1 and the wall through p1 and p2.
    float WallAngle(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2) const;
    // The spacing of two neighbouring rays on a wall at that angle, times the neighbour factor.
    float AdaptiveNeighbourDistance(DataTypes::Vector3 const& p, float wallAngle) const;
    // The largest distance of the next point from its predecessor at this range.
    float AdaptiveThreshold(LineSegment const& s, float range) const;
    // Angle between the segment's direction and the direction from its start point to p.
    static float AngleCriterion(LineSegment const& s, DataTypes::Vector3 const& p);
    // Removes the points nearer than 1 m to the sensor.
    static void FilterScan(std::vector<DataTypes::Vector3>& scan);

private:
    // The least-squares segment of `count` points (at least one).
    LineSegment FitPoints(DataTypes::Vector3 const* points, std::size_t count) const;
    // Drops the growing (last) segment when it has too few points, else puts
    // its end points onto its model line.
    void FinishSegment(std::vector<LineSegment>& features) const;

    float accuracy{0.0f};
    float residualFactor{1.1f};        // m, largest distance of a new point from the model line
    int32_t minPointsPerFeature{15};   // least points of a kept segment
    float lineMaxNeighbourDist{0.0f};  // factor on the expected neighbour spacing of a seed
    float lambda{0.0f};                // rad, angle of the adaptive breakpoint distance
    float angularResolution{0.0f};     // rad between two neighbouring rays
    float sinResolution{0.0f};
    float sinLambdaMinusResolution{0.0f};
};

} // namespace Tarvik::Navigation::SLAM
