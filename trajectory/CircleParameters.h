#pragma once
// The geometry of one circular arc, in base coordinates: the circle through a
// start point P1, a helper point P2 and a third point P3. The circular command
// builds it and shares it (std::shared_ptr) with the circular path element,
// which samples the arc and records how far it got, so that an interrupted
// circle can be resumed on the same circle.
//
// The arc is parametrised by an angle t in radians: the point for t is
// m_Frame · (r·sin(t + m_StartOffset), r·cos(t + m_StartOffset), 0). t = 0 is
// P1 (while the offset is 0) and t = m_Angle the end of the arc; increasing t
// runs from P1 towards P2.
//
// Every geometry error is a std::runtime_error with a text that names the
// circular command, since that is where the user defined the circle.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace Tarvik::Programs {

class CircleParameters {
public:
    // Three-point form: the arc runs from p1 through p2 to p3, m_Angle in
    // [0, 2π).
    CircleParameters(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3);
    // Angle form: the three points define the circle only; the arc starts at
    // p1 and covers angleDeg degrees, positive in the direction towards p2.
    // Not limited: 720 degrees are two full turns.
    CircleParameters(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3,
                     double angleDeg);

    // Below this height of the triangle of the three points over its longest
    // side, relative to that side, the points count as in line.
    static constexpr double InLineBound = 2e-3;
    // True when the three points span a triangle a circle can be built on:
    // none of them equal, and not in line within InLineBound.
    static bool IsTriangle(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3);

    // Computes m_Normal, m_Center, m_Radius and m_Frame from the three points.
    void CalculateCircle(DataTypes::Vector3 const& p1, DataTypes::Vector3 const& p2, DataTypes::Vector3 const& p3);

    // The point of the circle for parameter t (radians), base coordinates.
    DataTypes::Vector3 CalculatePosition(double t) const;
    // The unit tangent at parameter t in the direction of travel (negated for
    // a negative m_Angle).
    DataTypes::Vector3 CalculateDirection(double t) const;

    // Continues from the angle last reached: parameter 0 becomes the point
    // where the previous motion stopped and m_Angle the rest of the arc.
    void Resume();

    DataTypes::Vector3 m_P1;     // start point of the arc, mm
    DataTypes::Vector3 m_P2;     // helper point, mm
    DataTypes::Vector3 m_P3;     // end point (angle form: a third point on the circle), mm
    DataTypes::Vector3 m_Center; // mm
    double m_Radius{0.0};        // mm
    DataTypes::Vector3 m_Normal; // unit normal of the circle plane
    // Columns u × n, u, n and the centre, with u the unit vector from the
    // centre towards P1 and n the normal.
    DataTypes::Matrix44 m_Frame;
    double m_Angle{0.0};        // signed arc angle to travel, radians
    double m_StartOffset{0.0};  // added to every parameter, radians
    double m_ReachedAngle{0.0}; // last parameter sampled by the path element, radians
};

} // namespace Tarvik::Programs
