#include "foundation/VariableFilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Tarvik::Utils {
namespace {

TEST(VariableFilter, KeepsTheFirstValuesUpToItsCapacity) {
    VariableFilter filter(2);
    EXPECT_TRUE(filter.empty());
    filter.push(1);
    filter.push(2);
    filter.push(3);
    EXPECT_EQ(filter.size(), 2u);
    EXPECT_DOUBLE_EQ(filter.GetAverage(), 1.5);
    EXPECT_DOUBLE_EQ(filter.GetMin(), 1);
    EXPECT_DOUBLE_EQ(filter.GetMax(), 2);
    filter.clear();
    EXPECT_TRUE(filter.empty());
    filter.push(4);
    EXPECT_DOUBLE_EQ(filter.GetAverage(), 4);
}

TEST(VariableFilter, EmptyAndExtremeReadings) {
    struct Case {
        char const* name;
        std::vector<double> values;
        double average, min, max;
    };
    Case const cases[] = {
        {"empty", {}, 0.0, 1.7976931348623157e308, 2.2250738585072014e-308},
        {"all negative", {-5.0, -2.0, -9.0}, -16.0 / 3, -9.0, -2.0},
        {"zeros", {0.0, 0.0}, 0.0, 0.0, 0.0},
        {"mixed", {-1.0, 3.0, 2.0}, 4.0 / 3, -1.0, 3.0},
        {"one", {24.5}, 24.5, 24.5, 24.5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VariableFilter filter(100);
        for (double value : c.values) {
            filter.push(value);
        }
        EXPECT_DOUBLE_EQ(filter.GetAverage(), c.average);
        EXPECT_EQ(filter.GetMin(), c.min);
        EXPECT_EQ(filter.GetMax(), c.max);
    }
}

TEST(VariableFilter, SwapExchangesValuesButNotCapacity) {
    VariableFilter small(2);
    small.push(1);
    small.push(2);
    VariableFilter large(100000);
    large.push(7);
    small.swap(large);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(large.size(), 2u);
    EXPECT_DOUBLE_EQ(large.GetAverage(), 1.5);
    // small keeps capacity 2: one more value fits, then it is full.
    small.push(8);
    small.push(9);
    EXPECT_EQ(small.size(), 2u);
    small.swap(small);
    EXPECT_EQ(small.size(), 2u);
}

TEST(VariableFilter, CopyAndMove) {
    VariableFilter source(3);
    source.push(1);
    source.push(2);
    VariableFilter copy(source);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(source.size(), 2u);
    VariableFilter moved(std::move(source));
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(source.empty()); // NOLINT(bugprone-use-after-move): the source is left empty
    moved.push(3);
    moved.push(4);
    EXPECT_EQ(moved.size(), 3u);
}

TEST(VariableFilterConcurrency, WritersAndADrainingReaderLoseNothing) {
    VariableFilter filter(1000000);
    constexpr int Writers = 3;
    constexpr int PerWriter = 2000;
    std::atomic<bool> done{false};
    double drained = 0;
    std::size_t drainedCount = 0;
    std::thread reader([&] {
        auto drain = [&] {
            VariableFilter local(100000);
            filter.swap(local);
            drained += local.GetAverage() * static_cast<double>(local.size());
            drainedCount += local.size();
            (void)local.GetMax();
        };
        while (!done.load()) {
            drain();
        }
        drain();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([&filter] {
            for (int i = 0; i < PerWriter; ++i) {
                filter.push(1.0);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(drainedCount, static_cast<std::size_t>(Writers * PerWriter));
    EXPECT_DOUBLE_EQ(drained, Writers * PerWriter);
}

TEST(VariableFilterConcurrency, OppositeSwapsDoNotDeadlock) {
    VariableFilter a(10);
    VariableFilter b(10);
    a.push(1);
    std::thread first([&] {
        for (int i = 0; i < 5000; ++i) {
            a.swap(b);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < 5000; ++i) {
            b.swap(a);
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(a.size() + b.size(), 1u);
}

} // namespace
} // namespace Tarvik::Utils
