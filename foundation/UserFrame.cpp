/*
 * Builds both matrices of a three-point frame once, in the constructor; the pose methods then only
 * multiply a pose by the matching matrix and split the product into translation and angles.
 */
#include "foundation/UserFrame.h"

namespace DataTypes {

UserFrame::UserFrame(Vector3 const& a, Vector3 const& b, Vector3 const& c) : m_A(a), m_B(b), m_C(c) {
    Vector3 x = (b - a).Normalized().value_or(Vector3());
    Vector3 y = (c - a).Normalized().value_or(Vector3());
    // For A (0,0,0), B (2,0,0) and C (1,1,0), y is still the slanted (0.71, 0.71, 0) here, so z is
    // (0, 0, 0.71), not yet of unit length.
    Vector3 z = Vector3::Cross(x, y);
    Vector3::GramSchmidt(x, z, y);
    m_UserToBase = Matrix44(x, y, z, a);
    // Degenerate points leave a zero axis, and the inversion refuses them.
    m_BaseToUser = m_UserToBase.Inverse();
}

void UserFrame::GetPose(Matrix44 const& pose, Vector3& position, Vector3& abcDeg) const {
    Matrix44 const inUser = pose * m_BaseToUser;
    position = inUser.GetTranslation();
    abcDeg = inUser.GetABCDeg();
}

void UserFrame::GetInversePose(Matrix44 const& pose, Vector3& position, Vector3& abcDeg) const {
    Matrix44 const inBase = pose * m_UserToBase;
    position = inBase.GetTranslation();
    abcDeg = inBase.GetABCDeg();
}

} // namespace DataTypes
