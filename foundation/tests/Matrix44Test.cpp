/*
 * Checks a 4x4 single-precision transform against hand-worked values, against Eigen as an
 * independent reference, and by round trips over seeded random input. Nearly all cases build their
 * matrices with the static creators or Pose and judge them through Near, which compares whole
 * matrices, or ExpectVectorNear, which compares points and axes. Three conventions run through the
 * expected values: the left operand of a product acts first, the translation sits in column 3, and
 * the angles A, B, C turn about Z, Y, X. Each test builds its own matrices and generators, so the
 * tests share no state and can run in any order.
 */
#include "foundation/Matrix44.h"

#include "foundation/tests/SeededRandom.h"

#include <Eigen/Core>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace DataTypes {
namespace {

// Pi in full double precision. The degree functions under test use a shorter value, so the two
// must not be interchanged in exact comparisons.
constexpr double kPi = 3.14159265358979323846;

::testing::AssertionResult Near(Matrix44 const& actual, Matrix44 const& expected, float tolerance) {
    // Equals is false for NaN entries at any tolerance, as the comparison test pins down, so a
    // result that degenerated into NaN fails here instead of passing unnoticed.
    if (actual.Equals(expected, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    // ToString ends each row with a line break, which is why "expected:" needs none in front of
    // it.
    return ::testing::AssertionFailure() << "\nactual:\n" << actual.ToString() << "expected:\n" << expected.ToString();
}

// The tolerance is absolute and applies to each component separately. EXPECT rather than ASSERT
// lets all three components be reported, and the caller's loop goes on.
void ExpectVectorNear(Vector3 const& actual, Vector3 const& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Builds a rigid transform from a position and the angles A, B, C in degrees. The translation is
// set on top of the finished rotation and is not turned by it, so GetTranslation returns exactly
// x, y, z.
Matrix44 Pose(float x, float y, float z, double a, double b, double c) {
    Matrix44 m = Matrix44::CreateRotation(a, b, c);
    m.SetTranslation(x, y, z);
    return m;
}

TEST(Matrix44, DefaultIsIdentityAndColumnConstructorPlacesColumns) {
    Matrix44 const id;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(id(r, c), r == c ? 1.0f : 0.0f);
        }
    }
    // The values tell columns from rows: 3 is the z of the first vector and belongs at (2, 0),
    // while 7 is the x of the third and belongs at (0, 2). Placing the vectors as rows would swap
    // the two. The bottom row is not passed in and has to come out as 0 0 0 1.
    Matrix44 const m(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9), Vector3(10, 11, 12));
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(2, 0), 3.0f);
    EXPECT_EQ(m(1, 1), 5.0f);
    EXPECT_EQ(m(0, 2), 7.0f);
    EXPECT_EQ(m(2, 3), 12.0f);
    EXPECT_EQ(m(3, 0), 0.0f);
    EXPECT_EQ(m(3, 3), 1.0f);
    EXPECT_EQ(m.GetTranslation(), Vector3(10, 11, 12));
}

TEST(Matrix44, ElementAccessOutsideTheMatrixThrows) {
    struct Case {
        int row;
        int column;
    };
    // Each pair has one index in range, so the row check and the column check are exercised
    // separately. The last row index is the smallest int, written as a subtraction because
    // 2147483648 does not fit an int.
    Case const cases[] = {{4, 0}, {0, -1}, {-1, 0}, {0, 4}, {-2147483647 - 1, 0}};
    Matrix44 m;
    // Calls through the const reference pick the const overload, which needs its own range check;
    // the call on m picks the one that returns a writable element.
    Matrix44 const& cm = m;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        EXPECT_THROW(m(c.row, c.column), std::out_of_range);
        // EXPECT_THROW cannot look at the message, hence the explicit try. The failure line is
        // reached only when the access did not throw.
        try {
            (void)cm(c.row, c.column);
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& e) {
            EXPECT_STREQ(e.what(), "matrix index out of range");
        }
    }
    m(3, 2) = 7.0f;
    EXPECT_EQ(cm(3, 2), 7.0f);
}

// a * b applies a first, then b: the ordinary product b·a.
TEST(Matrix44, ProductAppliesLeftOperandFirst) {
    Matrix44 const translate = Matrix44::CreateTranslation(1, 0, 0);
    Matrix44 const rotate = Matrix44::CreateRotation(90, 0, 0);
    // Moving first takes the origin to (1, 0, 0), and the quarter turn about Z then carries it to
    // (0, 1, 0). In the other order the turn leaves the origin where it is and the move ends at
    // (1, 0, 0).
    ExpectVectorNear((translate * rotate) * Vector3(), Vector3(0, 1, 0), 1e-6f);
    ExpectVectorNear((rotate * translate) * Vector3(), Vector3(1, 0, 0), 1e-6f);

    Tarvik::Test::SeededRandom random(50);
    for (int i = 0; i < random.Count(); ++i) {
        Matrix44 a = Pose(random.Uniform(-500, 500), random.Uniform(-500, 500), random.Uniform(-500, 500),
                          random.Uniform(-180, 180), random.Uniform(-90, 90), random.Uniform(-180, 180));
        Matrix44 b = Pose(random.Uniform(-500, 500), random.Uniform(-500, 500), random.Uniform(-500, 500),
                          random.Uniform(-180, 180), random.Uniform(-90, 90), random.Uniform(-180, 180));
        // Arbitrary bottom rows too, since the product is a full 4x4 product.
        a(3, 1) = static_cast<float>(random.Uniform(-1, 1));
        // In the ordinary product b·a, element (r, 1) contains b(r, 3) * a(3, 1), with b(r, 3) as
        // large as 500. A shortcut that assumed a bottom row of 0 0 0 1 would lose that term and
        // miss the tolerance by far.
        b(3, 2) = static_cast<float>(random.Uniform(-1, 1));
        Vector3 const p(static_cast<float>(random.Uniform(-100, 100)), static_cast<float>(random.Uniform(-100, 100)),
                        static_cast<float>(random.Uniform(-100, 100)));
        SCOPED_TRACE("case " + std::to_string(i));

        // Eigen uses the ordinary order, so the operands are swapped relative to a * b.
        Eigen::Matrix4f const ordinary = b.ToEigen() * a.ToEigen();
        // Combined translations can exceed 1000, where neighbouring floats are about 1e-4 apart,
        // so a tolerance fit for pure rotations would be too tight.
        EXPECT_TRUE(Near(a * b, Matrix44(ordinary), 2e-3f));
        if (i % 2 == 0) {
            // Point transform only for rigid transforms (row 3 ignored by m * p).
            a(3, 1) = 0.0f;
            b(3, 2) = 0.0f;
            ExpectVectorNear((a * b) * p, b * (a * p), 2e-3f);
        }
    }
}

TEST(Matrix44, EigenConversionKeepsRowAndColumn) {
    Matrix44 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Each value spells its own position, row in the tens and column in the units: 13
            // belongs at (1, 3), 31 at (3, 1).
            m(r, c) = static_cast<float>(10 * r + c);
        }
    }
    Eigen::Matrix4f const e = m.ToEigen();
    // The round trip below would also pass if both conversions transposed. Looking at single
    // elements of the Eigen matrix rules that out.
    EXPECT_EQ(e(1, 3), 13.0f);
    EXPECT_EQ(e(3, 1), 31.0f);
    EXPECT_EQ(Matrix44(e), m);
}

TEST(Matrix44, ExactAndToleranceComparison) {
    Matrix44 a = Pose(1, 2, 3, 10, 20, 30);
    Matrix44 b = a;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.Equals(b, 0.0f));
    // The change of 1e-3 lies between the two tolerances used below, 2e-3 and 1e-4, so one
    // comparison has to accept it and the other reject it.
    b(1, 2) += 1e-3f;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a.Equals(b, 2e-3f));
    EXPECT_FALSE(a.Equals(b, 1e-4f));

    Matrix44 withNan = a;
    withNan(2, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(withNan == withNan);
    EXPECT_FALSE(withNan.Equals(withNan, 1e30f));
    Matrix44 withInf = a;
    withInf(0, 3) = std::numeric_limits<float>::infinity();
    // The difference of two infinities is NaN, which is not within any tolerance, so an infinite
    // entry does not even equal itself here.
    EXPECT_FALSE(withInf.Equals(withInf, std::numeric_limits<float>::infinity()));

    Matrix44 negativeZero;
    negativeZero(0, 1) = -0.0f;
    // Negative and positive zero compare equal as floats but differ in their bits, so equality
    // must not become a comparison of raw memory.
    EXPECT_TRUE(negativeZero == Matrix44());
}

TEST(Matrix44, ElementaryRotations) {
    struct Case {
        Matrix44::Axis axis;
        Vector3 in;
        Vector3 out; // after +90 degrees
    };
    // The turns are right-handed: X carries y to z, Y carries z to x, Z carries x to y. A sign
    // slip in one of them would give the negative of the expected vector.
    Case const cases[] = {
        {Matrix44::X, Vector3(0, 1, 0), Vector3(0, 0, 1)},
        {Matrix44::Y, Vector3(0, 0, 1), Vector3(1, 0, 0)},
        {Matrix44::Z, Vector3(1, 0, 0), Vector3(0, 1, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.axis));
        Matrix44 m = Matrix44::CreateTranslation(5, 6, 7);
        m.SetRotationRad(c.axis, kPi / 2);
        // Setting the rotation replaces the 3x3 part only, so the turned vector is still shifted
        // by (5, 6, 7).
        ExpectVectorNear(m * c.in, c.out + Vector3(5, 6, 7), 1e-6f);
        EXPECT_EQ(m.GetTranslation(), Vector3(5, 6, 7));

        // The degree form converts with pi = 3.141592, not the full value.
        Matrix44 deg;
        deg.SetRotationDeg(c.axis, 90.0);
        Matrix44 truncated;
        truncated.SetRotationRad(c.axis, 90.0 * 3.141592 / 180.0);
        EXPECT_EQ(deg, truncated);
        Matrix44 full;
        full.SetRotationRad(c.axis, kPi / 2);
        // The shorter pi makes 90 degrees 1.570796 rad, whose cosine is about 3.3e-7, against
        // about 6e-17 for kPi / 2. That shows in the stored floats, so using the full pi in the
        // degree form would break this line and the exact match above.
        EXPECT_NE(deg, full);
    }
    Matrix44 const before = Pose(1, 2, 3, 10, 20, 30);
    Matrix44 m = before;
    m.SetRotationDeg(static_cast<Matrix44::Axis>(3), 45.0);
    m.SetRotationRad(static_cast<Matrix44::Axis>(-1), 1.0);
    EXPECT_EQ(m, before);
}

TEST(Matrix44, RotationFromABCMatchesElementaryProduct) {
    // R = Rz(A)·Ry(B)·Rx(C); with the product rule that is Rx * Ry * Rz.
    Matrix44 rx;
    rx.SetRotationDeg(Matrix44::X, 10.0);
    Matrix44 ry;
    ry.SetRotationDeg(Matrix44::Y, 20.0);
    Matrix44 rz;
    rz.SetRotationDeg(Matrix44::Z, 30.0);
    // CreateRotation takes the angles in the order A, B, C, so the 30 belongs to Z and the 10 to
    // X. The vector form below carries them the same way in x, y, z.
    EXPECT_TRUE(Near(Matrix44::CreateRotation(30, 20, 10), rx * ry * rz, 1e-5f));
    EXPECT_EQ(Matrix44::CreateRotation(Vector3(30, 20, 10)), Matrix44::CreateRotation(30, 20, 10));

    Matrix44 m = Matrix44::CreateTranslation(Vector3(4, 5, 6));
    m.SetRotationABCDeg(30, 20, 10);
    EXPECT_EQ(m.GetTranslation(), Vector3(4, 5, 6));
    EXPECT_EQ(m(3, 3), 1.0f);
}

TEST(Matrix44, ABCFromMatrixNearAndAwayFromGimbalLock) {
    struct Case {
        double a, b, c;   // built from
        float ea, eb, ec; // read back
        float tolerance;  // degrees
        float rebuilt;    // element tolerance of the rotation rebuilt from the read-back angles
    };
    // Within 0.001 rad (0.0573 degrees) of B = ±90 the rotation about the
    // vertical is reported in C alone: C - A at +90, C + A at -90. Off the
    // exact pole that split is only approximate, hence the wider rebuild
    // tolerance of those cases.
    Case const cases[] = {
        {30, 45, 10, 30, 45, 10, 1e-4f, 2e-6f},
        {30, 90, 10, 0, 90, -20, 1e-3f, 2e-6f},
        {30, -90, 10, 0, -90, 40, 1e-3f, 2e-6f},
        {30, 89.95, 10, 0, 89.95f, -20, 1e-3f, 1e-3f},
        {-50, -89.95, 20, 0, -89.95f, -30, 1e-3f, 1e-3f},
        {30, 89.9, 10, 30, 89.9f, 10, 2e-2f, 2e-6f},
        {30, -89.9, 10, 30, -89.9f, 10, 2e-2f, 2e-6f},
        {-170, 0, 175, -170, 0, 175, 1e-4f, 2e-6f},
        {180, 0, 0, 180, 0, 0, 1e-4f, 2e-6f},
        {0, 0, 0, 0, 0, 0, 0.0f, 0.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c));
        Matrix44 const m = Matrix44::CreateRotation(c.a, c.b, c.c);
        float a = 0, b = 0, cc = 0;
        m.GetABCDeg(&a, &b, &cc);
        // For {30, 90, 10} the reading is A = 0, B = 90, C = 10 - 30 = -20; at B = -90 it is C =
        // 10 + 30 = 40. At 89.9 the pole is 0.1 degrees away, outside the threshold, so A and C
        // come back separately. There cos B is only about 0.0017, which magnifies rounding in
        // them, hence the looser 2e-2.
        EXPECT_NEAR(a, c.ea, c.tolerance);
        EXPECT_NEAR(b, c.eb, c.tolerance);
        EXPECT_NEAR(cc, c.ec, c.tolerance);

        // The double form stores the same single-precision values.
        double da = 0, db = 0, dc = 0;
        m.GetABCDeg(&da, &db, &dc);
        EXPECT_EQ(da, static_cast<double>(a));
        EXPECT_EQ(db, static_cast<double>(b));
        EXPECT_EQ(dc, static_cast<double>(cc));
        EXPECT_EQ(m.GetABCDeg(), Vector3(a, b, cc));

        // Whatever the split, the angles describe the same rotation.
        EXPECT_TRUE(Near(Matrix44::CreateRotation(a, b, cc), m, c.rebuilt));
    }
}

TEST(Matrix44, ABCRoundTripOverRandomOrientations) {
    Tarvik::Test::SeededRandom random(2000);
    for (int i = 0; i < random.Count(); ++i) {
        double const a = random.Uniform(-179.9, 179.9);
        // B stays a full degree away from the poles and A and C stay short of ±180, where both
        // signs name the same angle. Within these ranges the angles of a rotation are unique and
        // can be compared one by one.
        double const b = random.Uniform(-89.0, 89.0);
        double const c = random.Uniform(-179.9, 179.9);
        Matrix44 const m = Matrix44::CreateRotation(a, b, c);
        Vector3 const abc = m.GetABCDeg();
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(a) + " " + std::to_string(b) + " " +
                     std::to_string(c));
        EXPECT_NEAR(abc.x, a, 2e-3);
        EXPECT_NEAR(abc.y, b, 2e-3);
        EXPECT_NEAR(abc.z, c, 2e-3);
        ASSERT_TRUE(Near(Matrix44::CreateRotation(abc), m, 1e-5f));
    }
}

TEST(Matrix44, InverseOfRigidTransformIsTransposedRotation) {
    Tarvik::Test::SeededRandom random(200);
    for (int i = 0; i < random.Count(); ++i) {
        Matrix44 const m =
            Pose(static_cast<float>(random.Uniform(-1000, 1000)), static_cast<float>(random.Uniform(-1000, 1000)),
                 static_cast<float>(random.Uniform(-1000, 1000)), random.Uniform(-180, 180), random.Uniform(-90, 90),
                 random.Uniform(-180, 180));
        Matrix44 rt = m;
        // The inverse of p' = R·p + t is p = Rᵀ·p' - Rᵀ·t. The translation is cleared before
        // transposing, since it would otherwise move into the bottom row, and -Rᵀ·t is worked out
        // while rt is still a pure rotation.
        rt.SetTranslation(0, 0, 0);
        rt.Transpose();
        rt.SetTranslation(rt * -m.GetTranslation());
        SCOPED_TRACE("case " + std::to_string(i));
        ASSERT_TRUE(Near(m.Inverse(), rt, 1e-3f));
        ASSERT_TRUE(Near(m * m.Inverse(), Matrix44(), 1e-3f)); // translations up to 1000 mm
    }
}

TEST(Matrix44, InverseOfGeneralMatricesMatchesEigen) {
    // Zero diagonals and permutations need the row and column swaps.
    Eigen::Matrix4f permutation;
    // Eigen's comma form fills row by row, whatever the storage order, so the first row here is 0
    // 0 1 0. The whole diagonal is zero, and elimination without swaps would divide by zero at
    // once.
    permutation << 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0;
    Eigen::Matrix4f zeroDiagonal;
    zeroDiagonal << 0, 2, 3, 1, 4, 0, 1, 2, 1, 5, 0, 3, 2, 1, 6, 0;
    // The determinant is 1e-8, small but still to be inverted. The test of refused matrices uses a
    // factor of 0.001 instead, which gives 1e-12.
    Eigen::Matrix4f scaled = Eigen::Matrix4f::Identity() * 0.01f;
    Eigen::Matrix4f const fixed[] = {permutation, zeroDiagonal, scaled};
    for (auto const& e : fixed) {
        // The tolerance grows with the largest entry: on 32-bit ARM, Eigen's
        // vectorised reference inverse divides by a refined reciprocal estimate
        // (NEON has no vector divide), a few units in the last place off at
        // entries of 100.
        Eigen::Matrix4f const reference = e.inverse();
        // For the scaled identity the inverse has entries of 100, so the tolerance becomes 1e-2;
        // for the permutation the largest entry is 1 and it stays at 1e-4.
        float const tolerance = 1e-4f * std::max(1.0f, reference.cwiseAbs().maxCoeff());
        EXPECT_TRUE(Near(Matrix44(e).Inverse(), Matrix44(reference), tolerance));
    }

    Tarvik::Test::SeededRandom random(200);
    for (int i = 0; i < random.Count(); ++i) {
        Eigen::Matrix4f e;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                e(r, c) = static_cast<float>(random.Uniform(-10, 10));
            }
        }
        if (std::fabs(e.determinant()) < 1.0f) {
            continue; // ill-conditioned: nothing to compare in single precision
        }
        SCOPED_TRACE("case " + std::to_string(i));
        Matrix44 const inverse = Matrix44(e).Inverse();
        // Checked by multiplying back, without Eigen's inverse. Under the product rule this is
        // inverse·e in the ordinary sense.
        ASSERT_TRUE(Near(Matrix44(e) * inverse, Matrix44(), 1e-3f));
    }
}

TEST(Matrix44, InverseRefusesSingularAndTinyDeterminants) {
    Eigen::Matrix4f rankDeficient;
    // The second row is twice the first, so the rank is 3 although no row or column is zero.
    rankDeficient << 1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1;
    Eigen::Matrix4f zeroColumn = Eigen::Matrix4f::Identity();
    zeroColumn(1, 1) = 0.0f;
    Matrix44 const cases[] = {
        Matrix44(Eigen::Matrix4f(Eigen::Matrix4f::Identity() * 0.001f)), // pivot product 1e-12
        Matrix44(rankDeficient),
        Matrix44(zeroColumn),
        Matrix44(Eigen::Matrix4f(Eigen::Matrix4f::Zero())),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        try {
            (void)cases[i].Inverse();
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            // Exactly singular matrices and those whose determinant is merely too small are
            // refused with the same message.
            EXPECT_STREQ(e.what(), "Matrix inversion: determinant is zero");
        }
    }
}

TEST(Matrix44, AxisAngleOfKnownRotations) {
    struct Case {
        char const* name;
        Matrix44 m;
        Vector3 axis;
        float degrees;
    };
    Matrix44 rxNeg;
    // The angle is expected as a positive number and the sense of the turn goes into the axis: -45
    // degrees about +X reads back as 45 about -X.
    rxNeg.SetRotationRad(Matrix44::X, -kPi / 4);
    Case const cases[] = {
        {"identity", Matrix44(), Vector3(0, 0, 0), 0.0f},
        {"A 90", Matrix44::CreateRotation(90, 0, 0), Vector3(0, 0, 1), 90.0f},
        {"X -45", rxNeg, Vector3(-1, 0, 0), 45.0f},
        {"B 120", Matrix44::CreateRotation(0, 120, 0), Vector3(0, 1, 0), 120.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // These start values match no expected result, so the identity case also shows that both
        // outputs are written, as zero axis and zero angle, and not left alone.
        Vector3 axis(9, 9, 9);
        float degrees = -1;
        c.m.GetAxisAngle(axis, degrees);
        ExpectVectorNear(axis, c.axis, 1e-5f);
        EXPECT_NEAR(degrees, c.degrees, 1e-4f);
    }
}

TEST(Matrix44, AxisAngleOfHalfTurnsGivesAUsableAxis) {
    Vector3 const axes[] = {Vector3(1, 0, 0),  Vector3(0, 1, 0),  Vector3(0, 0, 1),  Vector3(1, 1, 0),
                            Vector3(1, -1, 0), Vector3(1, -2, 2), Vector3(-3, 1, 2), Vector3(0, -1, 1)};
    for (auto const& raw : axes) {
        // Dereferenced without a check, which needs every entry of the table to be a non-zero
        // vector.
        Vector3 const k = *raw.Normalized();
        SCOPED_TRACE(k.ToString());
        Matrix44 m;
        // At 180 degrees the rotation is 2·k·kᵀ - 1 and symmetric, so the usual difference of
        // mirrored elements is zero and tells nothing about the axis. The signs have to come from
        // the products: for k along (1, -1, 0), element (0, 1) is -1, so x and y must have
        // opposite signs.
        m.RotateAxisAngle(k, 180.0f);
        Vector3 axis;
        float degrees = 0;
        m.GetAxisAngle(axis, degrees);
        EXPECT_NEAR(degrees, 180.0f, 1e-3f);
        EXPECT_NEAR(axis.Length(), 1.0, 1e-5);
        // ±k both describe the half turn; the signs must agree with each other.
        EXPECT_NEAR(std::fabs(axis * k), 1.0f, 1e-5f);
        Matrix44 rebuilt;
        rebuilt.RotateAxisAngle(axis, degrees);
        EXPECT_TRUE(Near(rebuilt, m, 1e-5f));
    }
}

TEST(Matrix44, AxisAngleRoundTripOverRandomRotations) {
    Tarvik::Test::SeededRandom random(1000);
    for (int i = 0; i < random.Count(); ++i) {
        Vector3 const raw(static_cast<float>(random.Uniform(-1, 1)), static_cast<float>(random.Uniform(-1, 1)),
                          static_cast<float>(random.Uniform(-1, 1)));
        auto const k = raw.Normalized();
        // Normalized yields no value for a vector it cannot scale to unit length; such a draw is
        // skipped.
        if (!k) {
            continue;
        }
        // Keeps clear of 0, where there is no axis, and of 180, where k and -k are equally right.
        // In between the axis is unique, so it can be compared with its sign.
        float const degrees = static_cast<float>(random.Uniform(0.5, 179.5));
        Matrix44 m = Matrix44::CreateTranslation(1, 2, 3);
        m.RotateAxisAngle(*k, degrees);
        Vector3 axis;
        float angle = 0;
        m.GetAxisAngle(axis, angle);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + k->ToString() + " " + std::to_string(degrees));
        ASSERT_NEAR(angle, degrees, 2e-3f);
        ASSERT_NEAR(axis.x, k->x, 1e-4f);
        ASSERT_NEAR(axis.y, k->y, 1e-4f);
        ASSERT_NEAR(axis.z, k->z, 1e-4f);
    }
}

TEST(Matrix44, RotateAxisAngleTurnsAboutBaseAxes) {
    // Rot(z, 90)·Rx(90): the base-frame turn is applied after the existing rotation.
    Matrix44 m = Matrix44::CreateRotation(0, 0, 90);
    m.SetTranslation(1, 2, 3);
    // The axis has length 5 and must act like the unit axis. The position stays as well: if it
    // were turned along, (1, 2, 3) would become (-2, 1, 3).
    m.RotateAxisAngle(Vector3(0, 0, 5), 90.0f);
    EXPECT_TRUE(Near(m, Pose(1, 2, 3, 90, 0, 90), 1e-6f));

    Matrix44 const before = Pose(1, 2, 3, 10, 20, 30);
    Matrix44 tiny = before;
    // An angle this small counts as no turn and returns before the axis matters, so even a zero
    // axis raises no error. With 10 degrees the same axis is refused.
    tiny.RotateAxisAngle(Vector3(), 0.00005f);
    EXPECT_EQ(tiny, before);
    try {
        tiny.RotateAxisAngle(Vector3(), 10.0f);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "rotation axis vector has 0 length");
    }
    // A refused call must leave the matrix exactly as it was.
    EXPECT_EQ(tiny, before);
}

TEST(Matrix44, NormalizeScalesColumnsOrRefusesZeroColumn) {
    Matrix44 m(Vector3(2, 0, 0), Vector3(0, 0, -3), Vector3(0, 0.5f, 0), Vector3(7, 8, 9));
    // Each rotation column is divided by its own length, here 2, 3 and 0.5, and keeps its sign:
    // (0, 0, -3) becomes (0, 0, -1). The translation is not scaled.
    m.Normalize();
    EXPECT_EQ(m, Matrix44(Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0), Vector3(7, 8, 9)));

    // A column of length 0.0001 already counts as zero. After the exception the matrix still has
    // to equal its starting value.
    Matrix44 const zero(Vector3(1, 0, 0), Vector3(0, 0.0001f, 0), Vector3(0, 0, 2), Vector3(7, 8, 9));
    Matrix44 n = zero;
    try {
        n.Normalize();
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Tried to normalize matrix with zero column");
    }
    EXPECT_EQ(n, zero);
}

TEST(Matrix44, SolveLinear2) {
    struct Case {
        char const* name;
        // Each row is one equation a·x + b·y = r, giving three equations for two unknowns. A
        // solution counts only if all three hold. In "elimination", x + y = 1 and x - y = 3 give x
        // = 2, y = -1, and the third row, 2·2 - 1 = 3, agrees.
        float rows[3][3]; // x coefficient, y coefficient, right side
        bool solved;
        Vector3 out;
    };
    Case const cases[] = {
        {"separate rows", {{1, 0, 2}, {0, 1, 3}, {0, 0, 0}}, true, Vector3(2, 3, 0)},
        {"y only, inconsistent", {{0, 1, 1}, {0, 2, 4}, {0, 0, 0}}, false, Vector3()},
        {"y only, consistent", {{0, 1, 1}, {0, 2, 2}, {0, -3, -3}}, true, Vector3(0, 1, 0)},
        {"x only", {{2, 0, 4}, {0, 0, 0}, {-1, 0, -2}}, true, Vector3(2, 0, 0)},
        {"x only, inconsistent", {{2, 0, 4}, {1, 0, 3}, {0, 0, 0}}, false, Vector3()},
        {"x in last row only", {{0, 2, 4}, {0, 0, 0}, {1, 1, 5}}, true, Vector3(3, 2, 0)},
        {"nothing usable", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, false, Vector3()},
        {"elimination", {{1, 1, 1}, {1, -1, 3}, {2, 1, 3}}, true, Vector3(2, -1, 0)},
        {"pivot on row 1", {{0, 2, -2}, {3, 1, 5}, {1, 0, 2}}, true, Vector3(2, -1, 0)},
        {"two crossing lines in 3D", {{1, -1, 1}, {0, 1, 2}, {1, 0, 3}}, true, Vector3(3, 2, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix44 m;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                // The coefficients go into columns 0 and 1 and the right side into column 2 of the
                // upper three rows; the rest stays as in the identity.
                m(r, k) = c.rows[r][k];
            }
        }
        // Start values that no case expects show that out is written on failure too, where it
        // becomes zero. An unknown without any coefficient is also reported as 0: "y only,
        // consistent" is solved with x = 0.
        Vector3 out(9, 9, 9);
        EXPECT_EQ(m.SolveLinear2(out), c.solved);
        ExpectVectorNear(out, c.out, 1e-5f);
    }
}

TEST(Matrix44, ProductWithVectorN) {
    Matrix44 const m = Pose(1, 2, 3, 90, 0, 0);
    VectorN const v{1, 0, 0, 1};
    VectorN const r = m * v;
    ASSERT_EQ(r.Size(), 4u);
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and the translation (1, 2, 3) is added
    // because the fourth component is 1, giving (1, 3, 3).
    EXPECT_NEAR(r[0], 1.0f, 1e-6f);
    EXPECT_NEAR(r[1], 3.0f, 1e-6f);
    EXPECT_NEAR(r[2], 3.0f, 1e-6f);
    EXPECT_EQ(r[3], 1.0f);
    // Length 3 is refused as well: no fourth component is filled in for a plain point.
    for (std::size_t size : {0u, 3u, 5u, 9u}) {
        SCOPED_TRACE(size);
        try {
            (void)(m * VectorN(size));
            ADD_FAILURE() << "no exception";
        } catch (std::length_error const& e) {
            EXPECT_STREQ(e.what(), "Matrix44: multiplication with VectorN of this length is not implemented");
        }
    }
}

TEST(Matrix44, RotationalDistanceAndDifference) {
    Matrix44 const a = Pose(10, 20, 30, 15, 25, 35);
    EXPECT_NEAR(a.RotationalDistance(a), 0.0f, 1e-3f);
    // The distance is an angle in radians, pi / 6 for 30 degrees, with a half turn giving pi.
    EXPECT_NEAR(Matrix44::CreateRotation(30, 0, 0).RotationalDistance(Matrix44()), kPi / 6, 1e-6);
    EXPECT_NEAR(Matrix44::CreateRotation(0, 0, 180).RotationalDistance(Matrix44()), kPi, 1e-6);

    // b = a·D in the ordinary sense, written D * a.
    Matrix44 const d = Pose(4, 5, 6, 0, 0, 20);
    Matrix44 const b = d * a;
    std::array<float, 6> const diff = a.ComputeDifference(b);
    // With b = a·D the difference as seen from a is D itself. The first three entries are its
    // translation, the last three its angles A, B, C in radians. The 20 degrees about X are angle
    // C and so appear in the last slot, not in the fourth.
    float const expected[6] = {4, 5, 6, 0, 0, static_cast<float>(20 * kPi / 180)};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(diff[i], expected[i], 1e-4f) << i;
    }
}

TEST(Matrix44, ToStringGivesFourRows) {
    Matrix44 m = Matrix44::CreateTranslation(1.5f, -2.25f, 1000);
    // Three decimals, each row closed by a line break including the last, and the translation at
    // the end of the first three rows.
    EXPECT_EQ(m.ToString(), "( 1.000 0.000 0.000 1.500 )\n"
                            "( 0.000 1.000 0.000 -2.250 )\n"
                            "( 0.000 0.000 1.000 1000.000 )\n"
                            "( 0.000 0.000 0.000 1.000 )\n");
}

} // namespace
} // namespace DataTypes
