/*
 * Checks a running mean over a window of samples by feeding known values and comparing the
 * returned means with ones worked out by hand. The tests cover filling and wrapping, the limits
 * put on the window size at both ends, and that a reset or a new size drops the samples held.
 */
#include "foundation/FilterAverage.h"

#include <gtest/gtest.h>

#include <vector>

namespace DataTypes {
namespace {

TEST(FilterAverage, MeanOfTheLastSamples) {
    struct Case {
        char const* name;
        int size;
        std::vector<float> samples;
        std::vector<float> averages;
    };
    // Until the window is full, the sum is divided by the samples seen so far: with size 3, 1 and
    // 2 give 1.5. The fourth sample pushes out the first, so (2 + 3 + 4) / 3 = 3.
    Case const cases[] = {
        {"size 3", 3, {1, 2, 3, 4}, {1, 1.5f, 2, 3}},
        {"size 3 after wrapping twice", 3, {1, 2, 3, 4, 5, 6, 7}, {1, 1.5f, 2, 3, 4, 5, 6}},
        {"size 0 means 1", 0, {5, -2, 7}, {5, -2, 7}},
        {"negative size means 1", -4, {5, -2}, {5, -2}},
        {"size 1", 1, {0.5f, 1.5f}, {0.5f, 1.5f}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FilterAverage filter(c.size);
        EXPECT_EQ(filter.GetAverage(), 0.0f);
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_FLOAT_EQ(filter.GetNewAverage(c.samples[i]), c.averages[i]) << "sample " << i;
            // Reading the mean takes in no sample, so it repeats the value just returned.
            EXPECT_FLOAT_EQ(filter.GetAverage(), c.averages[i]);
        }
    }
}

TEST(FilterAverage, WindowIsLimitedTo250) {
    FilterAverage filter(300);
    float last = 0;
    for (int i = 1; i <= 300; ++i) {
        last = filter.GetNewAverage(static_cast<float>(i));
    }
    // Mean of 51 to 300.
    EXPECT_FLOAT_EQ(last, 175.5f);

    // Without a size the window holds one sample, so 9 replaces 3.
    FilterAverage defaulted;
    EXPECT_FLOAT_EQ(defaulted.GetNewAverage(3), 3);
    EXPECT_FLOAT_EQ(defaulted.GetNewAverage(9), 9);
}

TEST(FilterAverage, ResetAndResizeClear) {
    FilterAverage filter(4);
    filter.GetNewAverage(10);
    filter.GetNewAverage(20);
    filter.ResetFilter();
    EXPECT_EQ(filter.GetAverage(), 0.0f);
    // 10 and 20 count neither in the sum nor in the divisor: 2 / 1, then (2 + 4) / 2.
    EXPECT_FLOAT_EQ(filter.GetNewAverage(2), 2);
    EXPECT_FLOAT_EQ(filter.GetNewAverage(4), 3);

    filter.SetFilterSize(2);
    EXPECT_EQ(filter.GetAverage(), 0.0f);
    EXPECT_FLOAT_EQ(filter.GetNewAverage(1), 1);
    EXPECT_FLOAT_EQ(filter.GetNewAverage(3), 2);
    EXPECT_FLOAT_EQ(filter.GetNewAverage(5), 4);

    // Limited to 250 as well; a window of 1000 would end at 501 / 251, just under 2.
    filter.SetFilterSize(1000);
    for (int i = 0; i < 250; ++i) {
        filter.GetNewAverage(1);
    }
    EXPECT_FLOAT_EQ(filter.GetNewAverage(251), 2); // (249 + 251) / 250
}

} // namespace
} // namespace DataTypes
