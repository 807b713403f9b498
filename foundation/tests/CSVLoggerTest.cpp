#include "foundation/CSVLogger.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace Tarvik::Logging
