// The limit for lines one source repeats: the first lines of a window pass,
// the rest are counted, and the count is told once the window has ended.

#include "foundation/Log.h"
#include "foundation/LogRateLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Logging {
namespace {

using namespace std::chrono_literals;

struct Limited {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    LogRateLimit limit{[this] { return now; }};
    std::vector<std::string> written;

    // The lines written for one line of `source` at `level`.
    void Line(std::string const& source, std::string const& text, int level = 3) {
        char summary[LogRateLimit::SummaryLength];
        std::size_t length = 0;
        int summaryLevel = -1;
        bool const pass = limit.Admit(LogRateLimit::Key(source, level), level, text, summary, length, summaryLevel);
        if (length > 0) {
            written.emplace_back(summary, length);
        }
        if (pass) {
            written.push_back(text);
        }
    }
};

TEST(LogRateLimit, TheFirstLinesPassAndTheRestAreCountedOnceTheWindowEnds) {
    Limited t;
    for (int i = 0; i < 5000; ++i) {
        t.Line("Could not parse robot command '%s'!", "Could not parse robot command 'x" + std::to_string(i) + "'!");
        t.now += 10ms;
    }
    // 50 s of lines: the first ones only.
    ASSERT_EQ(t.written.size(), LogRateLimit::LinesPerWindow);
    EXPECT_EQ(t.written.front(), "Could not parse robot command 'x0'!");
    // Another source is not held back by this one.
    t.Line("Modbus: Accepted new client", "Modbus: Accepted new client");
    EXPECT_EQ(t.written.back(), "Modbus: Accepted new client");
    t.written.clear();
    t.now += 10s;
    t.Line("Could not parse robot command '%s'!", "Could not parse robot command 'last'!");
    ASSERT_EQ(t.written.size(), 2u);
    EXPECT_EQ(t.written[0], "Could not parse robot command 'x4999'! … 4,980 more like this in the last 60 s");
    EXPECT_EQ(t.written[1], "Could not parse robot command 'last'!");
}

TEST(LogRateLimit, ASourceThatFellSilentIsCountedOutByTheLinesOfOthers) {
    Limited t;
    for (int i = 0; i < 30; ++i) {
        t.Line("NAN in %c%d", "Error in computation, NAN in A1: nan");
    }
    t.now += 61s;
    t.written.clear();
    for (std::size_t i = 0; i < LogRateLimit::Sources; ++i) {
        t.Line("other " + std::to_string(i), "other");
    }
    EXPECT_EQ(std::count(t.written.begin(), t.written.end(),
                         "Error in computation, NAN in A1: nan … 10 more like this in the last 60 s"),
              1);
}

TEST(LogRateLimit, LevelsAreSourcesOfTheirOwnAndCountsReadWithSeparators) {
    Limited t;
    for (int i = 0; i < 25; ++i) {
        t.Line("same", "same", 3);
        t.Line("same", "same", 5);
    }
    EXPECT_EQ(t.written.size(), 2 * LogRateLimit::LinesPerWindow);
    char out[32];
    for (auto const& [count, text] : std::vector<std::pair<unsigned long long, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {4212, "4,212"}, {1234567, "1,234,567"}}) {
        LogRateLimit::FormatCount(count, out, sizeof(out));
        EXPECT_EQ(std::string(out), text);
    }
}

// Through a logger: a repeated format passes its first lines; FATAL lines
// and DEBUG lines (which a debug flag asked for) are never held back.
TEST(LogRateLimit, TheLoggerHoldsBackARepeatedFormatButNoFatalOrDebugLine) {
    class Recorder : public ILogWriter {
    public:
        void Write(std::string_view message, LogLevel) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto const recorder = std::make_shared<Recorder>();
    Log log({recorder}, nullptr);
    for (int i = 0; i < 1000; ++i) {
        log.addInternal(LogLevel::ERROR, "App \"%s\" unknown!", std::to_string(i));
        log.addInternal(LogLevel::FATAL, "fatal %d", i);
        log.addInternal(LogLevel::DEBUG, "TableEntry: %d", i);
    }
    int apps = 0;
    int fatal = 0;
    int debug = 0;
    for (std::string const& line : recorder->lines) {
        apps += line.rfind("App", 0) == 0 ? 1 : 0;
        fatal += line.rfind("fatal", 0) == 0 ? 1 : 0;
        debug += line.rfind("TableEntry", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(apps, static_cast<int>(LogRateLimit::LinesPerWindow));
    EXPECT_EQ(fatal, 1000);
    EXPECT_EQ(debug, 1000);
}

// A plain line's kind ends before its first word that carries a value: a
// caller that splices ever new names or numbers into one line makes one
// source, and lines of other kinds pass beside it.
TEST(LogRateLimit, PlainLinesThatDifferInTheirValuesAreOneSource) {
    class Recorder : public ILogWriter {
    public:
        void Write(std::string_view message, LogLevel) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    struct Kind {
        std::string prefix;
        std::function<std::string(int)> value; // the part of line i after the prefix
    };
    std::vector<Kind> const kinds = {
        {"Download failed: could not find ", [](int i) { return "/data/Data/x" + std::to_string(i); }},
        {"Download failed: could not find ", [](int i) { return "/data/Data/" + std::string(1 + i % 40, 'q'); }},
        {"Setting kinematic limits, number of received values: ", [](int i) { return std::to_string(i); }},
        {"Unknown frame ", [](int i) { return "\"" + std::string(1 + i % 40, 'z') + "\" dropped"; }},
        {"Client refused: ", [](int i) { return "10.0.0." + std::to_string(i % 250) + " is not allowed"; }},
    };
    auto const recorder = std::make_shared<Recorder>();
    Log log({recorder}, nullptr);
    for (int i = 0; i < 500; ++i) {
        for (Kind const& kind : kinds) {
            log.addInternal(LogLevel::WARN, kind.prefix + kind.value(i));
        }
    }
    log.addInternal(LogLevel::WARN, std::string("Client refused: already connected"));
    auto const count = [&](std::string const& prefix) {
        return std::count_if(recorder->lines.begin(), recorder->lines.end(),
                             [&](std::string const& line) { return line.rfind(prefix, 0) == 0; });
    };
    long const perWindow = static_cast<long>(LogRateLimit::LinesPerWindow);
    EXPECT_EQ(count("Download failed: could not find "), perWindow) << "two callers, one kind of line";
    EXPECT_EQ(count("Setting kinematic limits"), perWindow);
    EXPECT_EQ(count("Unknown frame "), perWindow);
    // A line without a value is a kind of its own beside the flooded one.
    EXPECT_EQ(count("Client refused: "), perWindow + 1);

    // Lines that open with a value word (the start-up's headings framed in
    // stars, blank lines between them) are each a kind of their own: none
    // of the headings is lost however many the start-up writes.
    recorder->lines.clear();
    int const headings = static_cast<int>(perWindow) + 10;
    for (int i = 0; i < headings; ++i) {
        log.addInternal(LogLevel::INFO, std::string());
        log.addInternal(LogLevel::INFO, std::string(20, '*') + " Heading " + std::string(1 + i, 'h') + " " +
                                            std::string(20, '*'));
    }
    EXPECT_EQ(count(std::string(20, '*') + " Heading "), headings);
}

} // namespace
} // namespace Tarvik::Logging
