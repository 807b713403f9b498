#include "foundation/CSVLogger.h"

#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace Tarvik::Logging {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(fs::path const& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The message texts of the console lines the process-wide logger printed.
std::vector<std::string> LoggedMessages(std::string const& captured) {
    std::vector<std::string> messages;
    std::istringstream in(captured);
    std::regex const line(R"(^\S+\t[A-Z_]+:\t(.*)$)");
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            messages.push_back(match[1]);
        }
    }
    return messages;
}

class CSVLoggerTest : public ::testing::Test {
protected:
    // The tests read the logger's lines on the console: the log's limit for
    // repeated lines starts afresh, whatever ran before.
    void SetUp() override { Log::instance()->ResetRateLimit(); }

    Tarvik::Test::TempDir m_Dir;
    Tarvik::Test::ScopedCwd m_Cwd{m_Dir.Path()};
};

TEST(CSVLoggerStrings, MakeFormatString) {
    EXPECT_EQ(CSVLogger::MakeFormatString({"a", "b", "c"}, ';'), "a;b;c");
    EXPECT_EQ(CSVLogger::MakeFormatString({"only"}, ';'), "only");
    EXPECT_EQ(CSVLogger::MakeFormatString({}, ';'), "");
    EXPECT_EQ(CSVLogger::MakeFormatString({"", ""}, ','), ",");
}

TEST(CSVLoggerStrings, ReplaceDecimalSeparator) {
    struct Case {
        char const* text;
        char separator;
        char const* expected;
    };
    Case const cases[] = {
        {"1.500;-2.250;.5;7.", ',', "1,500;-2,250;.5;7."},
        {"3.14;0.5;12.;.7", ',', "3,14;0,5;12.;.7"},
        {"3.14;0.5", '.', "3.14;0.5"},
        {"1.2.3", ',', "1,2,3"},
        {"1..2;a.5;5.a;1. 2", ',', "1..2;a.5;5.a;1. 2"},
        {"1.", ',', "1."},
        {".5", ',', ".5"},
        {"", ',', ""},
    };
    for (auto const& c : cases) {
        std::string text = c.text;
        CSVLogger::ReplaceDecimalSeparator(text, c.separator);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST_F(CSVLoggerTest, OpenWritesTheHeaderAndLinesFollow) {
    CSVLogger logger({"%f", "%s"}, {"time(s)", "SerialMessage"}, ';', false);
    EXPECT_EQ(logger.GetFormatString(), "%f;%s");
    EXPECT_FALSE(logger.GetDecimalComma());
    EXPECT_FALSE(logger.IsOpen());
    logger.AddLine("dropped while closed");

    logger.Open("serial.csv");
    EXPECT_TRUE(logger.IsOpen());
    EXPECT_TRUE(logger.IsGood());
    EXPECT_EQ(ReadFile(m_Dir / "serial.csv"), "time(s);SerialMessage\n");

    // Records as the owner builds them: format, decimal comma, add.
    char* line = nullptr;
    ASSERT_GT(asprintf(&line, logger.GetFormatString().c_str(), 1.25, "CMD 1.5"), 0);
    std::string record = line;
    free(line);
    CSVLogger::ReplaceDecimalSeparator(record, ',');
    logger.AddLine(record);
    EXPECT_EQ(ReadFile(m_Dir / "serial.csv"), "time(s);SerialMessage\n1,250000;CMD 1,5\n");
}

TEST_F(CSVLoggerTest, ReopenClosesFirstAndTruncates) {
    CSVLogger logger({"%f"}, {"t"}, ';', true);
    EXPECT_TRUE(logger.GetDecimalComma());
    logger.Open("a.csv");
    logger.AddLine("1,0");

    ::testing::internal::CaptureStdout();
    logger.Open("a.csv");
    logger.Close();
    logger.Close();
    auto const messages = LoggedMessages(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(messages, (std::vector<std::string>{"CSVLogger: Closing file", "CSVLogger: Opening file 'a.csv'",
                                                  "CSVLogger: Closing file"}));
    EXPECT_EQ(ReadFile(m_Dir / "a.csv"), "t\n");
    EXPECT_FALSE(logger.IsOpen());
}

TEST_F(CSVLoggerTest, MissingFolderIsReportedAndLeavesTheLoggerClosed) {
    CSVLogger logger({"%f"}, {"t"}, ';', false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logger.Open("missing/a.csv");
    logger.AddLine("nothing");
    logger.Close();
    auto const out = LoggedMessages(::testing::internal::GetCapturedStdout());
    auto const err = LoggedMessages(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(out, std::vector<std::string>{"CSVLogger: Opening file 'missing/a.csv'"});
    EXPECT_EQ(err, std::vector<std::string>{"CSVLogger: Could not open file 'missing/a.csv'"});
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_FALSE(fs::exists(m_Dir / "missing"));

    // A later successful open works normally.
    logger.Open("b.csv");
    EXPECT_TRUE(logger.IsOpen());
}

TEST_F(CSVLoggerTest, DestroyingAnOpenLoggerClosesIt) {
    ::testing::internal::CaptureStdout();
    {
        CSVLogger logger({"%f", "%f"}, {"x", "y"}, ',', false);
        logger.Open("p.csv");
        logger.AddLine("1.0,2.0");
    }
    auto const messages = LoggedMessages(::testing::internal::GetCapturedStdout());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "CSVLogger: Closing file");
    EXPECT_EQ(ReadFile(m_Dir / "p.csv"), "x,y\n1.0,2.0\n");
}

TEST_F(CSVLoggerTest, ConcurrentReopenKeepsLinesWhole) {
    CSVLogger logger({"%s"}, {"value"}, ';', false);
    logger.Open("c.csv");
    std::atomic<bool> running{true};
    ::testing::internal::CaptureStdout();
    std::thread writer([&] {
        std::string const line(200, 'v');
        while (running.load()) {
            std::lock_guard<std::recursive_mutex> lock(logger.GetMutex());
            if (logger.IsGood()) {
                logger.AddLine(line);
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        logger.Open("c.csv");
        std::this_thread::yield();
    }
    running = false;
    writer.join();
    logger.Close();
    ::testing::internal::GetCapturedStdout();

    std::istringstream in(ReadFile(m_Dir / "c.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "value");
    while (std::getline(in, line)) {
        ASSERT_EQ(line, std::string(200, 'v'));
    }
}

// --- records handed over as numbers, written by the logger's thread ---

class CSVLoggerWriterThread : public CSVLoggerTest {};

// The writer's line is the one the owner would have formatted: each column's
// format with its value, the separator between, the decimal comma; the
// header comes first, the records follow in the order they were kept.
TEST_F(CSVLoggerWriterThread, RecordsBecomeTheLinesTheFormatGives) {
    struct Case {
        std::vector<std::string> formats;
        char separator;
        bool decimalComma;
        std::vector<double> values;
    };
    std::vector<Case> const cases{
        {{"%f", "%f", "%f"}, ';', false, {1.25, -0.5, 1e6}},
        {{"%f", "%f"}, ';', true, {3.75, -12.125}},
        {{"%4.4f ", "%lf ", "%lf ;"}, ';', false, {0.05, 10.0, -3.1415926535}},
        {{"%.2e", "%g"}, ',', false, {123456.0, 0.0001}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(CSVLogger::MakeFormatString(c.formats, c.separator));
        std::string expected = "a" + std::string(1, c.separator) + "b\n";
        {
            CSVLogger logger(c.formats, {"a", "b"}, c.separator, c.decimalComma);
            EXPECT_EQ(logger.GetColumnCount(), c.formats.size());
            logger.DeferWrites(8);
            ASSERT_TRUE(logger.Open("r.csv", true));
            for (int round = 0; round < 20; ++round) {
                std::vector<double> values = c.values;
                for (double& v : values) {
                    v *= round + 1;
                }
                ASSERT_TRUE(logger.AddRecord(values.data(), values.size())) << round;
                char* line = nullptr;
                std::string const format = logger.GetFormatString();
                int const n = values.size() == 3 ? asprintf(&line, format.c_str(), values[0], values[1], values[2])
                                                 : asprintf(&line, format.c_str(), values[0], values[1]);
                ASSERT_GT(n, 0);
                std::string record = line;
                free(line);
                if (c.decimalComma) {
                    CSVLogger::ReplaceDecimalSeparator(record, ',');
                }
                expected += record + "\n";
                if (round % 8 == 7) {
                    logger.Flush(); // the ring holds eight: the writer or this flush empties it
                }
            }
            logger.Flush();
            EXPECT_EQ(ReadFile(m_Dir / "r.csv"), expected);
            EXPECT_EQ(logger.GetLostRecords(), 0u);
            // Another number of values than columns is refused.
            std::vector<double> const longer(c.formats.size() + 1, 1.0);
            EXPECT_FALSE(logger.AddRecord(longer.data(), longer.size()));
            EXPECT_FALSE(logger.AddRecord(longer.data(), c.formats.size() - 1));
        }
        // The end of the logger writes what it still kept.
        EXPECT_EQ(ReadFile(m_Dir / "r.csv"), expected);
    }
}

// While the file is busy (its lock held here, as a slow disk would), the ring
// fills: a record beyond it is lost and counted, the kept ones are written
// once the file is free, and the loss is reported once.
TEST_F(CSVLoggerWriterThread, AFullRingLosesAndCountsRecords) {
    CSVLogger logger(std::vector<std::string>{"%.0f"}, std::vector<std::string>{"n"}, ';', false);
    logger.DeferWrites(4);
    ASSERT_TRUE(logger.Open("full.csv", true));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    {
        std::lock_guard<std::recursive_mutex> busy(logger.GetMutex());
        for (int i = 0; i < 7; ++i) {
            double const value = i;
            EXPECT_EQ(logger.AddRecord(&value, 1), i < 4) << i;
        }
        EXPECT_EQ(logger.GetLostRecords(), 3u);
    }
    logger.Flush();
    EXPECT_EQ(ReadFile(m_Dir / "full.csv"), "n\n0\n1\n2\n3\n");
    // Room again: the next records are kept.
    for (int i = 7; i < 9; ++i) {
        double const value = i;
        EXPECT_TRUE(logger.AddRecord(&value, 1));
    }
    logger.Flush();
    EXPECT_EQ(ReadFile(m_Dir / "full.csv"), "n\n0\n1\n2\n3\n7\n8\n");
    EXPECT_EQ(logger.GetLostRecords(), 3u);
    std::string const out = ::testing::internal::GetCapturedStdout();
    std::string const err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> messages = LoggedMessages(out);
    std::vector<std::string> const errors = LoggedMessages(err);
    messages.insert(messages.end(), errors.begin(), errors.end());
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         std::string("CSVLogger: 3 records were lost, the file could not keep up")),
              1)
        << out << err;
}

// Records from a cycle thread while another thread flushes and the writer
// writes: every record arrives once, whole and in order.
TEST_F(CSVLoggerWriterThread, RecordsFromACycleThreadArriveInOrder) {
    CSVLogger logger(std::vector<std::string>{"%.0f", "%.0f"}, std::vector<std::string>{"i", "twice"}, ';', false);
    logger.DeferWrites(64);
    ASSERT_TRUE(logger.Open("cycle.csv", true));
    constexpr int Records = 5000;
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        for (int i = 0; i < Records; ++i) {
            double const values[2] = {static_cast<double>(i), 2.0 * i};
            while (!logger.AddRecord(values, 2)) {
                std::this_thread::yield(); // the ring is full: this test wants every record
            }
        }
        done = true;
    });
    while (!done) {
        logger.Flush();
        std::this_thread::yield();
    }
    cycle.join();
    logger.Flush();
    std::istringstream in(ReadFile(m_Dir / "cycle.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "i;twice");
    int expected = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line, std::to_string(expected) + ";" + std::to_string(2 * expected));
        ++expected;
    }
    EXPECT_EQ(expected, Records);
}

// An owner that must not wait for the file asks the writer to open and
// close it: what it kept before a request goes to the file open until then,
// what it keeps after it to the next; records while no file is open are
// dropped; a failed opening is told.
TEST_F(CSVLoggerWriterThread, TheWriterOpensAndClosesTheFilesAskedFor) {
    CSVLogger logger(std::vector<std::string>{"%.0f"}, std::vector<std::string>{"n"}, ';', false);
    logger.DeferWrites(16);
    auto const add = [&](double value) { EXPECT_TRUE(logger.AddRecord(&value, 1)); };
    add(0); // no file yet
    logger.OpenLater("a.csv");
    add(1);
    logger.Flush();
    EXPECT_TRUE(logger.IsOpen());
    EXPECT_FALSE(logger.RequestPending());
    {
        // The file busy: the requests wait for the writer.
        std::lock_guard<std::recursive_mutex> busy(logger.GetMutex());
        add(2);
        logger.OpenLater("b.csv");
        EXPECT_TRUE(logger.RequestPending());
        add(3);
    }
    logger.Flush();
    logger.CloseLater();
    add(4);
    logger.Flush();
    EXPECT_FALSE(logger.IsOpen());
    add(5);
    logger.Flush();
    EXPECT_EQ(ReadFile(m_Dir / "a.csv"), "n\n1\n2\n");
    EXPECT_EQ(ReadFile(m_Dir / "b.csv"), "n\n3\n");
    EXPECT_FALSE(logger.OpenFailed());

    Tarvik::Test::LogCapture logs;
    logger.OpenLater((m_Dir / "missing" / "c.csv").string());
    logger.Flush();
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_TRUE(logger.OpenFailed());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CSVLogger: Could not open file '" +
                                                   (m_Dir / "missing" / "c.csv").string() + "'"));
    // The writer thread carries a request out by itself.
    logger.OpenLater("d.csv");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((logger.RequestPending() || !logger.IsOpen()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(logger.IsOpen());
    EXPECT_FALSE(logger.OpenFailed());
    EXPECT_EQ(ReadFile(m_Dir / "d.csv"), "n\n");
    // An opening and a closing asked for before the writer came to either:
    // both are carried out, in their order, with the record between them.
    {
        std::lock_guard<std::recursive_mutex> busy(logger.GetMutex());
        logger.OpenLater("e.csv");
        add(6);
        logger.CloseLater();
        add(7);
    }
    logger.Flush();
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_EQ(ReadFile(m_Dir / "e.csv"), "n\n6\n");
}

// Lines of a logger with a ring for them wait there for the writer, in
// order and whole across the ring's end; a line that finds no room is lost
// and counted.
TEST_F(CSVLoggerWriterThread, KeptLinesArriveInOrderAndAFullRingLosesThem) {
    CSVLogger logger({"%f", "%s"}, {"time(s)", "SerialMessage"}, ';', false);
    logger.DeferWrites(0, 64); // two lines of 20 characters and their lengths
    ASSERT_TRUE(logger.Open("lines.csv", true));
    std::string expected = "time(s);SerialMessage\n";
    int next = 0;
    auto const line = [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%05d.000000;frame%02d", next, next);
        ++next;
        return std::string(text);
    };
    for (int round = 0; round < 3; ++round) {
        std::string const before = expected;
        {
            std::lock_guard<std::recursive_mutex> busy(logger.GetMutex());
            for (int i = 0; i < 3; ++i) {
                std::string const text = line();
                ASSERT_EQ(text.size(), 20u);
                logger.AddLine(text);
                if (i < 2) {
                    expected += text + "\n";
                }
            }
            EXPECT_EQ(ReadFile(m_Dir / "lines.csv"), before) << "written only by the writer";
        }
        logger.Flush();
        EXPECT_EQ(ReadFile(m_Dir / "lines.csv"), expected) << round;
    }
    EXPECT_EQ(logger.GetLostRecords(), 3u);
}

} // namespace
} // namespace Tarvik::Logging
