#include "foundation/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::uuid {
namespace {

void ExpectVersion4Form(std::string const& id) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
        }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(Uuid, Version4Form) {
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 500; ++i) {
        std::string const id = generate_uuid_v4();
        ExpectVersion4Form(id);
        variants.insert(id[19]);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_EQ(variants.size(), 4u); // all of 8, 9, a, b occur
}

TEST(UuidConcurrency, ThreadsGetDistinctWellFormedIds) {
    constexpr int Threads = 4;
    constexpr int PerThread = 200;
    std::vector<std::vector<std::string>> ids(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < PerThread; ++i) {
                ids[t].push_back(generate_uuid_v4());
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> all;
    for (auto const& list : ids) {
        for (auto const& id : list) {
            ExpectVersion4Form(id);
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
}

} // namespace
} // namespace Tarvik::uuid
