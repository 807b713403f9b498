#include "foundation/VectorN.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace DataTypes {
namespace {

void ExpectElements(VectorN const& v, std::initializer_list<float> expected) {
    ASSERT_EQ(v.Size(), expected.size());
    int i = 0;
    for (float e : expected) {
        EXPECT_FLOAT_EQ(v[i], e) << "element " << i;
        ++i;
    }
}

TEST(VectorN, ElementWiseArithmetic) {
    VectorN const a{1, 2, 3};
    VectorN const b{0.5f, -1, 4};
    ExpectElements(a + b, {1.5f, 1, 7});
    ExpectElements(a - b, {0.5f, 3, -1});
    ExpectElements(-a, {-1, -2, -3});
    ExpectElements(a * 2.0f, {2, 4, 6});
    ExpectElements(a / 4.0f, {0.25f, 0.5f, 0.75f});
    ExpectElements(a * 0.1, {static_cast<float>(1 * 0.1), static_cast<float>(2 * 0.1), static_cast<float>(3 * 0.1)});
    ExpectElements(a / 3.0, {static_cast<float>(1 / 3.0), static_cast<float>(2 / 3.0), 1});

    VectorN c = a;
    c += b;
    ExpectElements(c, {1.5f, 1, 7});
    c -= b;
    ExpectElements(c, {1, 2, 3});
    c = c;
    ExpectElements(c, {1, 2, 3});
}

TEST(VectorN, DifferentLengthsAreRefused) {
    VectorN const nine(9, 1.0f);
    VectorN const three{1, 2, 3};
    struct Case {
        char const* what;
        std::function<void(VectorN&)> op;
    };
    Case const cases[] = {
        {"tried to add VectorN with different sizes", [&](VectorN& v) { (void)(v + nine); }},
        {"tried to subtract VectorN with different sizes", [&](VectorN& v) { (void)(v - nine); }},
        {"tried to add VectorN with different sizes", [&](VectorN& v) { v += nine; }},
        {"tried to subtract VectorN with different sizes", [&](VectorN& v) { v -= nine; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        VectorN v = three;
        try {
            c.op(v);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
        ExpectElements(v, {1, 2, 3});
    }
}

TEST(VectorN, CheckedElementAccess) {
    VectorN v{1, 2};
    v[1] = 5;
    EXPECT_EQ(v[1], 5.0f);
    for (int index : {-1, 2, 100}) {
        SCOPED_TRACE(index);
        try {
            v[index] = 0;
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& e) {
            EXPECT_STREQ(e.what(), "vector component out of range");
        }
        VectorN const& cv = v;
        EXPECT_THROW((void)cv[index], std::out_of_range);
    }
}

TEST(VectorN, MagnitudeAndNormalize) {
    VectorN v{3, 4, 12};
    EXPECT_DOUBLE_EQ(v.Magnitude(), 13.0);
    EXPECT_DOUBLE_EQ(v.MagnitudeQ(), 169.0);
    v.Normalize();
    ExpectElements(v, {3.0f / 13, 4.0f / 13, 12.0f / 13});

    VectorN zero(9);
    zero.Normalize();
    ExpectElements(zero, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(VectorN().Magnitude(), 0.0);

    // Squares are summed in double: no overflow for large floats.
    VectorN big{3e20f, 4e20f};
    EXPECT_NEAR(big.Magnitude(), 5e20, 1e14);
}

TEST(VectorN, ToString) {
    EXPECT_EQ((VectorN{1, 2.5f}).ToString(2), "(1.00, 2.50)");
    EXPECT_EQ(VectorN().ToString(2), "()");
    EXPECT_EQ((VectorN{-1.25f}).ToString(0), "(-1)");
    EXPECT_EQ((VectorN{1, -2, 3}).ToString(1), "(1.0, -2.0, 3.0)");
}

} // namespace
} // namespace DataTypes
