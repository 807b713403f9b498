#pragma once
// A Bezier curve of any dimension, evaluated with de Casteljau's algorithm and
// stepped along by Cartesian distance (the path planner's spline segments).

#include "foundation/Vector3.h"
#include "foundation/VectorN.h"

#include <vector>

namespace DataTypes {

class BezierCasteljau {
public:
    // `dimension` is the number of coordinates of every control point.
    explicit BezierCasteljau(int dimension);

    // Every overload appends at the end: control points are given from the
    // curve's start to its end. The Vector3 and VectorN forms throw
    // std::invalid_argument "Bezier: wrong dimension!" when the sizes differ.
    void AddStartPoint(Vector3 const& point);
    void AddStartPoint(VectorN const& point);
    // The first `dimension` floats of `values`.
    void AddStartPoint(float const* values);
    // (x, 0, ..., 0).
    void AddStartPoint(float x);

    // Writes the `dimension` coordinates of the curve point at t into out; t
    // outside [0, 1] extrapolates. Needs at least two control points, else
    // std::invalid_argument "BezierCasteljau: not enough points to interpolate".
    void Interpolate(float t, float* out) const;

    // Curve length approximated by `samples` chords; 0 for samples <= 0.
    float GetLength3D(int samples) const;

    // Moves from parameter t along the curve by `distance`, measuring chords of
    // parameter width `step`, and returns the point reached. On return t holds
    // the parameter reached (at most 1; half a step back from the last sample)
    // and, when the curve's end came first, distance holds the length covered.
    VectorN ProceedCart(double& t, double& distance, double step) const;
    VectorN ProceedCart(double* t, double* distance, double step) const { return ProceedCart(*t, *distance, step); }

    // Prints the control points and 50 curve points (3D curves) to stdout.
    void Test() const;

private:
    int m_Dimension;
    std::vector<std::vector<float>> m_Points;
};

} // namespace DataTypes
