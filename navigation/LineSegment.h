#pragma once
// A straight wall piece seen by the range sensor: the running sums of a
// least-squares line fit of its points and two end points giving its visible
// extent. The sums and the end points are independent: the sums describe
// every point ever fitted, the end points what is seen of the wall.
//
// Geometry lies in the plane (z is 0 in every use); units are those of the
// scan points (metres). The line model is x·cos(theta) + y·sin(theta) = rho.
// A plain value type, copied freely and held by value in vectors.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <vector>

namespace Tarvik::Navigation::SLAM {

class LineSegment {
public:
    // The tolerance of IsOrthogonal: 5 degrees in radians.
    static constexpr float DefaultAngleTolerance = 0.0872665f;

    // A segment without points (sums 0, N 0).
    LineSegment();
    // From the fit sums; the end points are cleared, the line follows from the sums.
    LineSegment(double sxx, double syy, double sxy, double sx, double sy, int32_t N);

    // Copy x and y of p into the end point (z unchanged) and refresh `length`.
    void SetStartPoint(DataTypes::Vector3 const& p);
    void SetEndPoint(DataTypes::Vector3 const& p);

    // Adds one point to the fit; the end points are not touched.
    void SequentialUpdate(DataTypes::Vector3 const& p);
    // SequentialUpdate without refreshing theta and rho: they keep their
    // values until UpdateHoughParams, which then gives what SequentialUpdate
    // would have given.
    void AddPoint(DataTypes::Vector3 const& p);
    // Adds the squared distance of p from the end-point line to `residualSum`.
    void UpdateResidualVariance(DataTypes::Vector3 const& p);
    // Recomputes theta and rho from the sums.
    void UpdateHoughParams();
    // Moves both end points perpendicularly onto the model line.
    void ProjectTerminalPointsOntoModel();
    // Absorbs `other` when its inner end points lie close enough to both lines
    // (mean distance strictly below threshold); false and nothing changed otherwise.
    bool Merge(LineSegment const& other, float threshold);

    double GetTheta() const { return theta; }
    double GetRho() const { return rho; }
    // End point minus start point.
    DataTypes::Vector3 GetVector() const { return endPoint - startPoint; }
    // Distance of the end points, computed now in single precision.
    float GetLength() const;
    // y of the least-squares line (y over x) at x; the mean x when the slope is undefined.
    double GetY(double x) const;
    // Two points of the model line, sampled at the end points' y (near-vertical
    // line) or x (otherwise).
    void GetModelPoints(DataTypes::Vector3& m1, DataTypes::Vector3& m2) const;
    // Distance of p from the infinite line through the end points.
    float PerpendicularDistance(DataTypes::Vector3 const& p) const;
    // Distance of p from the model line, as the distance from the line
    // through two points sampled on the model (GetModelPoints).
    float PerpendicularDistanceToModel(DataTypes::Vector3 const& p) const;
    // The same distance taken from the line equation, |x·cos θ + y·sin θ − ρ|:
    // equal but for rounding, and cheaper. When the two sampled points lie
    // closer than 1 mm along their sampling axis (or coincide, which leaves
    // no line), the sampled form is used instead.
    float ModelLineDistance(DataTypes::Vector3 const& p) const;
    // Sum of both lengths minus the largest end-point distance: positive when
    // the segments overlap along their direction, negative across a gap.
    float ComputeOverlap(LineSegment const& other) const;
    // True when the mean of the four cross distances of the end points from
    // the other's line is strictly below threshold.
    bool MatchableDistance(LineSegment const& other, float threshold) const;
    // Parallel, or other turned by minus a right angle, within `angleTolerance`.
    bool IsOrthogonal(LineSegment const& other) const;
    // True when the two segments share a point (parallel ones never do).
    bool SegmentsIntersect(LineSegment const& other) const;
    // Distance from p to where the segment p–q crosses this one; -1 when they do not cross.
    float Intersection(DataTypes::Vector3 const& p, DataTypes::Vector3 const& q) const;
    // 0 for crossing segments, else the smallest cross distance of MatchableDistance.
    float DistanceToLine(LineSegment const& other) const;
    // Sample points: along the segment every `spacing` plus the end point,
    // and for each of them offsets along the map axes up to about width/2.
    void GetPointsAlongLine(std::vector<DataTypes::Vector3>& out, float spacing, float width) const;

    // Transformed copies; this segment is left unchanged.
    LineSegment Rotate(float angle) const;
    LineSegment Shift(float dx, float dy) const;
    // From the sensor frame into the map frame of a platform at `pose`.
    LineSegment RotateAndShift(DataTypes::Pose const& pose) const;
    // Turned by the angle difference to other modulo a right angle, end points
    // projected onto the result's model line.
    LineSegment Align(LineSegment const& other) const;

    // Fit sums of all points ever fitted.
    double sxx{0.0};
    double syy{0.0};
    double sxy{0.0};
    double meanX{0.0}; // sx / N
    double meanY{0.0}; // sy / N
    double sx{0.0};
    double sy{0.0};
    uint32_t N{0};
    DataTypes::Vector3 startPoint;
    DataTypes::Vector3 endPoint;
    float length{0.0f};            // m, stored distance of the end points
    int32_t observationCount{0};   // how often the line map matched it
    double residualSum{0.0};       // m², squared distances of the points added one by one
    float angleTolerance{DefaultAngleTolerance}; // rad
    float theta{0.0f};             // rad, angle of the line's normal
    float rho{0.0f};               // m, distance of the line from the origin
    bool predictedVisible{false};
    bool observed{false};
    int32_t missedCount{0};

private:
    // cos and sin of `theta` as UpdateHoughParams formed them, kept for the
    // model points while `theta` keeps the value (bit for bit) they belong to.
    void TrigOfTheta(float angle, float& c, float& s) const;
    float trigTheta{0.0f};
    float cosTheta{1.0f};
    float sinTheta{0.0f};

    // Signed distance of p from the infinite line through a and b.
    static float SignedDistance(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b,
                                DataTypes::Vector3 const& p);
    // A transformed copy carrying these sums and end points (in single precision).
    LineSegment Transformed(double sxx_, double syy_, double sxy_, double sx_, double sy_,
                            DataTypes::Vector3 const& start, DataTypes::Vector3 const& end) const;
    void RefreshLength();
};

} // namespace Tarvik::Navigation::SLAM
