#include "foundation/Log.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
namespace fs = std::filesystem;

constexpr int Threads = 8;
constexpr int PerThread = 500;

// Splits "<thread> <index>" into its two numbers.
bool ParseMessage(std::string const& message, int& thread, int& index) {
    return std::sscanf(message.c_str(), "%d %d", &thread, &index) == 2;
}

TEST(LogConcurrency, ManyThreadsLogToFileAndOvixWriters) {
    Tarvik::Test::TempDir dir;
    Tarvik::Test::ScopedCwd cwd(dir.Path());

    auto file = std::make_shared<Logging::FileLogWriter>();
    file->SetMaxFileLength(1000); // rotations happen while the threads write
    auto ovix = std::make_shared<Logging::OvixLogWriter>();
    Log log({file, ovix}, ovix);

    // The main loop drains the Ovix buffer while producers write.
    std::atomic<bool> producing{true};
    std::map<int, int> lastFetched; // thread -> last index fetched
    bool fetchedInOrder = true;
    std::thread consumer([&] {
        std::chrono::steady_clock::time_point stamp;
        LogLevel level;
        std::string message;
        auto drain = [&] {
            while (ovix->FetchEntry(stamp, level, message)) {
                int thread = 0;
                int index = 0;
                if (!ParseMessage(message, thread, index)) {
                    fetchedInOrder = false;
                    continue;
                }
                auto const it = lastFetched.find(thread);
                if (it != lastFetched.end() && it->second >= index) {
                    fetchedInOrder = false;
                }
                lastFetched[thread] = index;
            }
        };
        while (producing.load()) {
            drain();
            std::this_thread::yield();
        }
        drain();
    });

    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t) {
        producers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i) {
                log.addInternal(i % 2 == 0 ? LogLevel::INFO : LogLevel::ERROR, "%d %d", t, i);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    producing = false;
    consumer.join();
    EXPECT_TRUE(fetchedInOrder);

    // 4000 lines with 1000 per file: log02 to log05 are full, log01 has only its header.
    std::regex const entry(R"(^\d\d:\d\d:\d\d\.\d{3}\t(INFO|ERROR):\t(\d+) (\d+)$)");
    std::vector<std::vector<bool>> seen(Threads, std::vector<bool>(PerThread, false));
    int entries = 0;
    for (int n = 1; n <= 5; ++n) {
        std::ifstream in(dir / ("log0" + std::to_string(n) + ".txt"));
        ASSERT_TRUE(in.is_open()) << n;
        std::string line;
        for (int h = 0; h < 6 && std::getline(in, line); ++h) {
        }
        int inFile = 0;
        while (std::getline(in, line)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
            int const thread = std::stoi(match[2]);
            int const index = std::stoi(match[3]);
            ASSERT_LT(thread, Threads);
            ASSERT_LT(index, PerThread);
            EXPECT_FALSE(seen[thread][index]) << line;
            seen[thread][index] = true;
            ++inFile;
        }
        EXPECT_EQ(inFile, n == 1 ? 0 : 1000) << n;
        entries += inFile;
    }
    EXPECT_EQ(entries, Threads * PerThread);
}

} // namespace
} // namespace Tarvik
