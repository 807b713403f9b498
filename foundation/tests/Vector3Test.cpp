#include "foundation/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace DataTypes {
namespace {

void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Vector3, ArithmeticAndProducts) {
    Vector3 const a(1, 2, 3);
    Vector3 const b(-4, 5, 0.5f);
    EXPECT_EQ(a + b, Vector3(-3, 7, 3.5f));
    EXPECT_EQ(a - b, Vector3(5, -3, 2.5f));
    EXPECT_EQ(-a, Vector3(-1, -2, -3));
    EXPECT_EQ(a * b, 7.5f);
    EXPECT_EQ(Vector3::Dot(a, b), 7.5f);
    EXPECT_EQ(Vector3::Cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), Vector3(0, 0, 1));
    EXPECT_EQ(Vector3::Cross(a, b), Vector3(2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4));
    EXPECT_EQ(a * 2.0f, Vector3(2, 4, 6));
    EXPECT_EQ(a / 2.0f, Vector3(0.5f, 1, 1.5f));
    EXPECT_DOUBLE_EQ(Vector3(3, 4, 12).Length(), 13.0);

    // A double factor is applied in double and rounded once.
    EXPECT_EQ((Vector3(1, 1, 1) / 3.0).x, static_cast<float>(1.0 / 3.0));
}

TEST(Vector3, NormalizedNeedsALengthAbove1e4) {
    struct Case {
        Vector3 in;
        bool valid;
        Vector3 out;
    };
    Case const cases[] = {
        {Vector3(0, 0, 0.0001f), false, Vector3()},
        {Vector3(0, 0, 0.00011f), true, Vector3(0, 0, 1)},
        {Vector3(), false, Vector3()},
        {Vector3(3, -4, 0), true, Vector3(0.6f, -0.8f, 0)},
        {Vector3(1e20f, 1e20f, 0), true, Vector3(0.70710678f, 0.70710678f, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in.ToString());
        auto const n = c.in.Normalized();
        ASSERT_EQ(n.has_value(), c.valid);
        if (n) {
            ExpectNear(*n, c.out);
        }
    }
}

TEST(Vector3, CosAndAngle) {
    EXPECT_FLOAT_EQ(Vector3::Cos(Vector3(1, 0, 0), Vector3(-1, 0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(Vector3::Cos(Vector3(2, 0, 0), Vector3(1, 1, 0)), std::sqrt(0.5f));
    EXPECT_EQ(Vector3::Cos(Vector3(1, 0, 0), Vector3(0, 3, 0)), 0.0f);
    EXPECT_EQ(Vector3::Cos(Vector3(), Vector3(1, 0, 0)), 0.0f);
    EXPECT_EQ(Vector3::Cos(Vector3(1e-5f, 0, 0), Vector3(1e-4f, 0, 0)), 0.0f); // |a|·|b| below 1e-8

    EXPECT_FLOAT_EQ(Vector3::Angle(Vector3(1, 0, 0), Vector3(0, 1, 0)), static_cast<float>(M_PI / 2));
    // Rounding may put the dot product of unit vectors just outside [-1, 1].
    Vector3 const u(0.6f, 0.8f, 0.0f);
    EXPECT_FALSE(std::isnan(Vector3::Angle(u * 1.0000001f, u)));
    EXPECT_EQ(Vector3::Angle(Vector3(2, 0, 0), Vector3(3, 0, 0)), 0.0f);
    EXPECT_FLOAT_EQ(Vector3::Angle(Vector3(2, 0, 0), Vector3(-3, 0, 0)), static_cast<float>(M_PI));
}

TEST(Vector3, RotationsAreRightHanded) {
    struct Case {
        char axis;
        Vector3 in;
        Vector3 out; // after +90 degrees
    };
    Case const cases[] = {
        {'x', Vector3(0, 1, 0), Vector3(0, 0, 1)}, {'x', Vector3(0, 0, 1), Vector3(0, -1, 0)},
        {'y', Vector3(0, 0, 1), Vector3(1, 0, 0)}, {'y', Vector3(1, 0, 0), Vector3(0, 0, -1)},
        {'z', Vector3(1, 0, 0), Vector3(0, 1, 0)}, {'z', Vector3(0, 1, 2), Vector3(-1, 0, 2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(1, c.axis) + " " + c.in.ToString());
        Vector3 deg = c.in;
        Vector3 rad = c.in;
        switch (c.axis) {
        case 'x':
            deg.RotateXDeg(90);
            rad.RotateXRad(static_cast<float>(M_PI / 2));
            break;
        case 'y':
            deg.RotateYDeg(90);
            rad.RotateYRad(static_cast<float>(M_PI / 2));
            break;
        default:
            deg.RotateZDeg(90);
            rad.RotateZRad(static_cast<float>(M_PI / 2));
            break;
        }
        ExpectNear(deg, c.out);
        EXPECT_EQ(deg, rad);
    }
}

TEST(Vector3, CreateCoordSystem) {
    struct Case {
        char const* name;
        Vector3 x, up;
        Vector3 ex, eup, eside;
    };
    Case const cases[] = {
        {"perpendicular", Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0)},
        {"within 5 degrees", Vector3(0, 0, 1), Vector3(0, 0.01f, 1), Vector3(0, 0, 1), Vector3(1, 0, 0),
         Vector3(0, -1, 0)},
        {"antiparallel", Vector3(0, 0, 2), Vector3(0, 0.01f, -1), Vector3(0, 0, 1), Vector3(1, 0, 0),
         Vector3(0, -1, 0)},
        // Not perpendicular: side and up are not normalised again.
        {"oblique", Vector3(2, 0, 0), Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 0.70710678f),
         Vector3(0, 0.70710678f, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 x = c.x;
        Vector3 up = c.up;
        Vector3 side(7, 7, 7);
        Vector3::CreateCoordSystem(x, up, side);
        ExpectNear(x, c.ex);
        ExpectNear(up, c.eup);
        ExpectNear(side, c.eside);
    }

    struct Bad {
        Vector3 x, up;
        char const* what;
    };
    Bad const bad[] = {
        {Vector3(0, 0, 0.0001f), Vector3(0, 0, 1), "could not create coordinate system, vector x is 0"},
        {Vector3(1, 0, 0), Vector3(), "could not create coordinate system, vector up is 0"},
    };
    for (auto const& b : bad) {
        SCOPED_TRACE(b.what);
        Vector3 x = b.x;
        Vector3 up = b.up;
        Vector3 side(7, 7, 7);
        try {
            Vector3::CreateCoordSystem(x, up, side);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), b.what);
        }
        EXPECT_EQ(x, b.x);
        EXPECT_EQ(up, b.up);
        EXPECT_EQ(side, Vector3(7, 7, 7));
    }
}

TEST(Vector3, GramSchmidtUsesTheOriginalThirdVector) {
    Vector3 a(2, 0, 0);
    Vector3 b(1, 3, 0);
    Vector3 c(1, 1, 5);
    Vector3::GramSchmidt(a, b, c);
    ExpectNear(a, Vector3(1, 0, 0));
    ExpectNear(b, Vector3(0, 1, 0));
    ExpectNear(c, Vector3(0, 0, 1));

    // A dependent vector becomes zero and the next ones go on with it.
    Vector3 p(1, 1, 0);
    Vector3 q(2, 2, 0);
    Vector3 r(0, 1, 0);
    Vector3::GramSchmidt(p, q, r);
    ExpectNear(p, Vector3(0.70710678f, 0.70710678f, 0));
    EXPECT_EQ(q, Vector3());
    ExpectNear(r, Vector3(-0.70710678f, 0.70710678f, 0));
}

TEST(Vector3, ToString) {
    EXPECT_EQ(Vector3(1.26f, -2, 0.04f).ToString(), "(1.3, -2.0, 0.0)");
    // The largest floats print in full, without truncation.
    std::string const huge = Vector3(-3.4e38f, 3.4e38f, -3.4e38f).ToString();
    EXPECT_EQ(huge.size(), 131u);
    EXPECT_EQ(huge.back(), ')');
}

} // namespace
} // namespace DataTypes
