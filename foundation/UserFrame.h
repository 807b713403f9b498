#pragma once
// A user coordinate frame taught by three points: A is the origin, the x axis
// points from A towards B, and C lies in the x-y plane on the side of
// positive y.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

namespace DataTypes {

class UserFrame {
public:
    // Throws std::runtime_error "Matrix inversion: determinant is zero" when
    // the points coincide or lie on one line.
    UserFrame(Vector3 const& a, Vector3 const& b, Vector3 const& c);

    Vector3 const& PointA() const { return m_A; }
    Vector3 const& PointB() const { return m_B; }
    Vector3 const& PointC() const { return m_C; }

    Matrix44 const& GetMatrixBaseToUser() const { return m_BaseToUser; }
    Matrix44 const& GetMatrixUserToBase() const { return m_UserToBase; }

    Vector3 TransformPointBaseToUser(Vector3 const& p) const { return m_BaseToUser * p; }
    Vector3 TransformPointUserToBase(Vector3 const& p) const { return m_UserToBase * p; }

    // A pose given in base coordinates, expressed in this frame: position and
    // A, B, C (degrees).
    void GetPose(Matrix44 const& pose, Vector3& position, Vector3& abcDeg) const;
    // A pose given in this frame, expressed in base coordinates.
    void GetInversePose(Matrix44 const& pose, Vector3& position, Vector3& abcDeg) const;

private:
    Vector3 m_A;
    Vector3 m_B;
    Vector3 m_C;
    Matrix44 m_BaseToUser;
    Matrix44 m_UserToBase;
};

} // namespace DataTypes
