/*
 * Checks that the logger keeps lines whole and in order when several threads write, and when a
 * thread defers its writes. The first test sends lines from many threads to a file writer and an
 * Ovix buffer that is drained meanwhile, then reads the rotated files back. The others mark a
 * thread as deferring, so its lines wait in a ring until the logger's own thread or a flush writes
 * them. They use a writer that can be held, which decides when the ring may empty.
 */
#include "foundation/Log.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
namespace fs = std::filesystem;

// The product, 4000 lines, is tied to the file length of 1000 set below and to the five files read
// back. Change one and the expected counts per file change too.
constexpr int Threads = 8;
constexpr int PerThread = 500;

// Splits "<thread> <index>" into its two numbers.
bool ParseMessage(std::string const& message, int& thread, int& index) {
    return std::sscanf(message.c_str(), "%d %d", &thread, &index) == 2;
}

TEST(LogConcurrency, ManyThreadsLogToFileAndOvixWriters) {
    Tarvik::Test::TempDir dir;
    // The file writer is given no folder and the files are looked for in the temporary one, so the
    // working directory has to change before the writer is created.
    Tarvik::Test::ScopedCwd cwd(dir.Path());

    auto file = std::make_shared<Logging::FileLogWriter>();
    file->SetMaxFileLength(1000); // rotations happen while the threads write
    auto ovix = std::make_shared<Logging::OvixLogWriter>();
    // With the limit on repeated lines active, most of these would be held back, since they share
    // one format.
    Log log({file, ovix}, ovix, false); // every line counts here

    // The main loop drains the Ovix buffer while producers write.
    std::atomic<bool> producing{true};
    // This map and the flag below have no lock: only the consumer touches them while it runs, and
    // the test reads the flag after joining it.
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
                // Order is checked within one thread, as lines of different threads may mix
                // freely. A repeated or smaller index fails, a gap does not: 3 then 5 passes, 5
                // then 5 fails.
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
        // Picks up lines that arrived after the last pass of the loop. The flag is cleared only
        // once the producers are joined, so nothing can follow this drain.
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
    // Marks the lines found, so a duplicate shows at once. With no duplicates, a total of 4000
    // means that none is missing.
    std::vector<std::vector<bool>> seen(Threads, std::vector<bool>(PerThread, false));
    int entries = 0;
    for (int n = 1; n <= 5; ++n) {
        std::ifstream in(dir / ("log0" + std::to_string(n) + ".txt"));
        ASSERT_TRUE(in.is_open()) << n;
        std::string line;
        // Skips the six header lines; the reading happens in the loop condition.
        for (int h = 0; h < 6 && std::getline(in, line); ++h) {
        }
        int inFile = 0;
        while (std::getline(in, line)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
            int const thread = std::stoi(match[2]);
            int const index = std::stoi(match[3]);
            // These two checks end the test before a bad number could index outside the table.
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

// Keeps what it is given; while held, the writing thread waits inside Write.
class HoldingWriter : public Logging::ILogWriter {
public:
    // Waiting gives up the mutex, so Hold, Release and Lines can still be called while a write is
    // blocked. The text is copied because the view need not outlive the call.
    void Write(std::string_view message, LogLevel level) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Released.wait(lock, [this] { return !m_Held; });
        lines.emplace_back(level, std::string(message));
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
    }
    // Has to follow a Hold, or a thread waiting in Write never gets on.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held = false;
        }
        m_Released.notify_all();
    }
    // Returns a copy made under the lock, so a test can look at it while the logger's thread goes
    // on writing.
    std::vector<std::pair<LogLevel, std::string>> Lines() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return lines;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_Held{false};
    std::vector<std::pair<LogLevel, std::string>> lines;
};

// Runs `body` on a thread of its own, so the deferring mark stays off the
// test's main thread.
template <typename Body>
void OnOwnThread(Body body) {
    // Joining before the return lets the body capture the caller's locals by reference.
    std::thread thread(body);
    thread.join();
}

TEST(LogConcurrency, DeferredLinesKeepTheirOrderAndAreWrittenByFlush) {
    auto writer = std::make_shared<HoldingWriter>();
    auto ovix = std::make_shared<Logging::OvixLogWriter>();
    Log log({writer, ovix}, ovix);
    std::string const longLine(600, 'x');
    std::chrono::steady_clock::time_point loggedBefore;
    OnOwnThread([&] {
        // Logged before the thread defers and before the writer is held; with the writer held
        // first, this call would block.
        log.addInternal(LogLevel::INFO, "at once");
        log.DeferWritesOfThisThread();
        writer->Hold(); // nothing deferred can reach the writer now
        log.addInternal(LogLevel::INFO, "kept %d", 1);
        log.addInternal(LogLevel::WARN, "kept %d", 2);
        loggedBefore = std::chrono::steady_clock::now();
        // Must come before the long line: that one is written at once, and with the writer still
        // held the call would not return to release it.
        writer->Release();
        // A line too long for the ring and a FATAL line are written at once,
        // after what was kept before them.
        log.addInternal(LogLevel::INFO, longLine);
        log.addInternal(LogLevel::FATAL, "fatal");
        log.addInternal(LogLevel::INFO, "kept %d", 3);
    });
    // The last kept line may still be in the ring when its thread has ended, so the comparison has
    // to wait for it.
    log.Flush();
    std::vector<std::pair<LogLevel, std::string>> const expected{
        {LogLevel::INFO, "at once"}, {LogLevel::INFO, "kept 1"}, {LogLevel::WARN, "kept 2"},
        {LogLevel::INFO, longLine},  {LogLevel::FATAL, "fatal"}, {LogLevel::INFO, "kept 3"}};
    EXPECT_EQ(writer->Lines(), expected);
    // A kept line carries the moment it was logged, not when it was written.
    std::chrono::steady_clock::time_point stamp;
    LogLevel level;
    std::string message;
    // The first fetch takes out "at once", the second the line whose time is checked.
    ASSERT_TRUE(ovix->FetchEntry(stamp, level, message));
    ASSERT_TRUE(ovix->FetchEntry(stamp, level, message));
    EXPECT_EQ(message, "kept 1");
    EXPECT_LE(stamp, loggedBefore);
}

TEST(LogConcurrency, FullRingLosesLinesAndSaysHowMany) {
    auto writer = std::make_shared<HoldingWriter>();
    Log log({writer}, nullptr, false); // every line counts here
    // Has to be more than the ring can hold, or nothing is lost and the last line is no loss
    // report.
    constexpr int Logged = 400;
    OnOwnThread([&] {
        log.DeferWritesOfThisThread();
        writer->Hold(); // the logger's thread blocks in the first line it writes
        for (int i = 0; i < Logged; ++i) {
            log.addInternal(LogLevel::INFO, "line %d", i);
        }
    });
    // Released only after all lines are logged, so the ring could not empty in between. It also
    // has to come before the flush, which needs the writer to finish.
    writer->Release();
    log.Flush();
    auto const lines = writer->Lines();
    ASSERT_FALSE(lines.empty());
    unsigned long long lost = 0;
    ASSERT_EQ(std::sscanf(lines.back().second.c_str(), "Log: %llu lines were lost, the log could not keep up", &lost),
              1)
        << lines.back().second;
    EXPECT_EQ(lines.back().first, LogLevel::WARN);
    EXPECT_GT(lost, 0u);
    // Every line is either written, in order, or counted as lost.
    EXPECT_EQ(lines.size() - 1 + lost, static_cast<std::size_t>(Logged));
    int previous = -1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        int index = -1;
        ASSERT_EQ(std::sscanf(lines[i].second.c_str(), "line %d", &index), 1) << lines[i].second;
        EXPECT_GT(index, previous);
        previous = index;
    }
}

TEST(LogConcurrency, DeferredLinesReachTheWritersWithoutAFlush) {
    auto writer = std::make_shared<HoldingWriter>();
    Log log({writer}, nullptr);
    OnOwnThread([&] {
        log.DeferWritesOfThisThread();
        log.addInternal(LogLevel::INFO, "written by the logger's thread");
    });
    // Polls because there is no flush to wait on. The deadline turns a line that never arrives
    // into a failure instead of a hang.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer->Lines().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(writer->Lines().size(), 1u);
    EXPECT_EQ(writer->Lines()[0].second, "written by the logger's thread");
}

} // namespace
} // namespace Tarvik
