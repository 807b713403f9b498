/*
 * Checks how weights added one by one become running sums, how a number is looked up among those
 * sums, and how a particle vector is redrawn from them. The helper resets a resampler and adds the
 * weights in particle order, so weight i belongs to particle i. Resampling overwrites the vector
 * in place, which is why the tests compare its contents afterwards.
 */
#include "navigation/ImportanceResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

using Tarvik::Navigation::SLAM::ImportanceResampler;

namespace {

ImportanceResampler WithWeights(std::vector<float> const& weights) {
    ImportanceResampler r;
    r.Reset();
    for (float w : weights) {
        r.AddWeight(w);
    }
    return r;
}

} // namespace

TEST(ImportanceResamplerTest, DrawIndexIntervalsAreClosedBelowAndOpenAbove) {
    ImportanceResampler const r = WithWeights({1, 1, 1, 1});
    EXPECT_EQ(r.cumulativeWeights, (std::vector<float>{1, 2, 3, 4}));
    struct Case {
        double x;
        // Index 1 owns [1, 2), so 1.0 belongs to it and not to index 0; 4.0 equals the total and
        // lies outside every interval.
        int32_t index;
    } const cases[] = {{0.0, 0}, {0.999, 0}, {1.0, 1}, {2.0, 2}, {3.5, 3}, {4.0, -1}, {-0.1, -1}, {NAN, -1}};
    for (Case const& c : cases) {
        EXPECT_EQ(r.DrawIndex(c.x), c.index) << c.x;
    }
    EXPECT_EQ(ImportanceResampler().DrawIndex(0.0), -1);
    // A zero weight gives an empty interval.
    ImportanceResampler const gaps = WithWeights({0, 2, 0, 0, 1});
    // The sums are 0, 2, 2, 2, 3: 0.0 passes over the empty [0, 0), and 2.0 passes over indices 2
    // and 3.
    EXPECT_EQ(gaps.DrawIndex(0.0), 1);
    EXPECT_EQ(gaps.DrawIndex(2.0), 4);
}

TEST(ImportanceResamplerTest, OnlyParticlesWithWeightAreDrawn) {
    ImportanceResampler r = WithWeights({0, 1, 0, 0});
    std::vector<int> particles{10, 11, 12, 13};
    r.Resample(particles);
    EXPECT_EQ(particles, (std::vector<int>{11, 11, 11, 11}));
}

TEST(ImportanceResamplerTest, AllWeightsZeroKeepEveryParticleInItsPlace) {
    ImportanceResampler r = WithWeights({0, 0, 0});
    std::vector<int> particles{1, 2, 3};
    r.Resample(particles);
    EXPECT_EQ(particles, (std::vector<int>{1, 2, 3}));
}

TEST(ImportanceResamplerTest, DrawsAreThoseOfTheStandardUniformDistributionFromTheDefaultSeed) {
    ImportanceResampler r;
    std::mt19937 reference; // default seed 5489
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 0; i < 1000; ++i) {
        // Exact equality holds only if each call consumes the engine just as the reference does.
        ASSERT_EQ(r.DrawUniform(), uniform(reference)) << i;
    }
}

TEST(ImportanceResamplerTest, TheSameDrawsFollowEveryConstruction) {
    std::vector<int> first(50);
    std::vector<int> second(50);
    for (std::vector<int>* run : {&first, &second}) {
        ImportanceResampler r;
        std::vector<float> weights;
        for (int i = 0; i < 50; ++i) {
            weights.push_back(static_cast<float>(i % 7));
            (*run)[i] = i;
        }
        for (int step = 0; step < 3; ++step) {
            r.Reset();
            for (float w : weights) {
                r.AddWeight(w);
            }
            r.Resample(*run);
        }
    }
    EXPECT_EQ(first, second);
    // Weight proportional: particles of weight 0 never survive the first step.
    for (int v : first) {
        // Later steps weigh slots, not values, yet can only copy values that survived the first.
        EXPECT_NE(v % 7, 0);
    }
}

TEST(ImportanceResamplerTest, MoreWeightsThanParticlesReachPastTheEnd) {
    ImportanceResampler r = WithWeights({0, 0, 0});
    std::vector<int> particles{1, 2};
    // With a total of 0 each index stands for itself, and index 2 has no particle.
    EXPECT_THROW(r.Resample(particles), std::out_of_range);
}
