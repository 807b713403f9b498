#include "foundation/RNG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace Tarvik::Utils {
namespace {

TEST(RNG, Normalize) {
    struct Case {
        double value, min, max, expected;
    };
    Case const cases[] = {
        {5, 0, 5, 1},     {0, 0, 5, 0},  {2.5, 0, 5, 0.5},
        {7, 0, 5, 1},     {-1, 0, 5, 0}, {3, 3, 3, 1}, // max is tested first
        {-2, -4, 0, 0.5},
    };
    for (auto const& c : cases) {
        EXPECT_DOUBLE_EQ(RNG::Normalize(c.value, c.min, c.max), c.expected) << c.value;
    }
}

TEST(RNG, ProbabilityGaussIsNotNormalised) {
    EXPECT_FLOAT_EQ(static_cast<float>(RNG::GetProbabilityGauss(1.0, 2.0, 1.0, 0.5)), 2.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(RNG::GetProbabilityGauss(2.0, 1.0, 1.0, 1.0)), std::exp(-0.5f));
    EXPECT_FLOAT_EQ(static_cast<float>(RNG::GetProbabilityGauss(0.0, 3.0, 1.0, 1.0)), 3.0f * std::exp(-0.5f));
}

TEST(RNG, DrawsStayInTheirRanges) {
    RNG rng;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int const value = rng.GetRandomInt(-3, 3);
        ASSERT_GE(value, -3);
        ASSERT_LE(value, 3);
        seen.insert(value);
        double const sample = rng.SampleRandomDouble();
        ASSERT_GE(sample, 0.0);
        ASSERT_LT(sample, 1.0);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(rng.GetRandomInt(5, 5), 5);
}

TEST(RNG, GaussHasItsMeanAndDeviation) {
    RNG rng;
    constexpr int Count = 20000;
    double sum = 0;
    double squares = 0;
    for (int i = 0; i < Count; ++i) {
        double const value = rng.GetRandomGauss(10.0, 2.0);
        ASSERT_TRUE(std::isfinite(value));
        sum += value;
        squares += value * value;
    }
    double const mean = sum / Count;
    double const deviation = std::sqrt(squares / Count - mean * mean);
    // The engine starts from a fixed seed, so these bounds are not flaky.
    EXPECT_NEAR(mean, 10.0, 0.1);
    EXPECT_NEAR(deviation, 2.0, 0.1);
}

TEST(RNG, EveryObjectDrawsTheSameSequence) {
    RNG a;
    RNG b;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a.GetRandomInt(0, 1000000), b.GetRandomInt(0, 1000000));
        EXPECT_EQ(a.SampleRandomDouble(), b.SampleRandomDouble());
    }
}

} // namespace
} // namespace Tarvik::Utils
