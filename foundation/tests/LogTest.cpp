/*
 * Drives the logging code through GoogleTest, from message formatting to the console, in-memory
 * and file writers. Formatting tests build a Log over writers that record or throw, log through
 * addInternal, and compare what reached the recorder. File tests run in a temporary folder that is
 * also the current directory, then read the files back and compare header, messages and folder
 * contents. Tests of reopening pass in a clock they move by hand and capture stderr around single
 * writes. Tests that end the process or change its file size limit run in a child, which reports
 * through its exit code.
 */
#include "foundation/Log.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
namespace fs = std::filesystem;

// Keeps every message it receives.
class RecordingWriter : public Logging::ILogWriter {
public:
    struct Entry {
        LogLevel level;
        std::string message;
    };
    void Write(std::string_view message, LogLevel level) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The view belongs to the caller, so the text is copied before the call returns.
        m_Entries.push_back({level, std::string(message)});
    }
    // Returns a copy made under the lock, so callers can walk the result while other threads go on
    // writing.
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        // Takes no lock of its own: Entries() locks m_Mutex, and locking the non-recursive mutex a
        // second time here would deadlock. The returned copy lives until the loop ends.
        for (auto const& entry : Entries()) {
            messages.push_back(entry.message);
        }
        return messages;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};

// Throws for one message text, passes all others.
class ThrowingWriter : public Logging::ILogWriter {
public:
    explicit ThrowingWriter(std::string trigger) : m_Trigger(std::move(trigger)) {}
    void Write(std::string_view message, LogLevel) override {
        // Compares the whole text, so a longer message that merely contains the trigger passes.
        // The failure entry that Log writes after an exception relies on this to get through.
        if (message == m_Trigger) {
            throw std::runtime_error("writer failed");
        }
    }

private:
    std::string m_Trigger;
};

// A file that cannot be opened gives an empty list, the same as an empty file. A final line feed
// adds no extra element, and a last line without one still counts.
std::vector<std::string> ReadLines(fs::path const& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Same line rules as ReadLines, for captured output: "two\nlines\n" gives "two" and "lines".
std::vector<std::string> SplitLines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Lists folders as well as files, without descending into them. The set gives a fixed order, which
// directory iteration does not promise.
std::set<std::string> DirectoryNames(fs::path const& dir) {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Replaces earlier content. The temporary stream is closed at the end of the statement, so the
// text is in the file when the function returns.
void WriteFile(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }

// Has no day prefix, so a full match needs an elapsed time below 24 hours.
std::string const TimePattern = R"(\d\d:\d\d:\d\d\.\d{3})";

// A log file: the header, then its entry lines (with the messages only).
struct LogFile {
    // Holds fewer than HeaderLines elements when the file is shorter than a header.
    std::vector<std::string> header;
    // One element per line after the header, not per logged entry: a message with a line feed
    // takes two elements.
    std::vector<std::string> messages;
};

// Title, startup time, current time, version, a row of stars and a blank line.
constexpr std::size_t HeaderLines = 6;

// Splits by position, not by content: the first six lines become the header whatever they say. A
// file without a header therefore has to be read with ReadLines.
LogFile ReadLogFile(fs::path const& path) {
    auto lines = ReadLines(path);
    LogFile file;
    // Limits the split to the lines present, so a short or missing file gives a short header and
    // no messages instead of an iterator past the end.
    std::size_t const headerEnd = std::min(lines.size(), HeaderLines);
    file.header.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    // The level has to look like one but is not returned, so tests that care about it match the
    // raw lines instead.
    std::regex const entry("^" + TimePattern + "\t[A-Z_]+:\t(.*)$");
    for (std::size_t i = headerEnd; i < lines.size(); ++i) {
        std::smatch match;
        if (std::regex_match(lines[i], match, entry)) {
            file.messages.push_back(match[1]);
        } else {
            // Lines of another shape are kept with a mark rather than dropped, so they break the
            // comparison and show up in the failure text. The second line of "first\nsecond" would
            // come back as "<malformed> second".
            file.messages.push_back("<malformed> " + lines[i]);
        }
    }
    return file;
}

TEST(LogLevel, Names) {
    struct Case {
        int value;
        char const* text;
    };
    // Pins the numeric value of each level as well as its name. 7 and -1 lie just outside the
    // range at either end.
    Case const cases[] = {{0, "DEBUG"}, {1, "APP_INFO"}, {2, "APP_ERROR"}, {3, "INFO"},    {4, "WARN"},
                          {5, "ERROR"}, {6, "FATAL"},    {7, "UNKNOWN"},   {-1, "UNKNOWN"}};
    for (auto const& c : cases) {
        EXPECT_EQ(Logging::LogLevelToString(static_cast<LogLevel>(c.value)), c.text) << c.value;
    }
}

TEST(LogTimeStamp, FormatsHoursAndDays) {
    using namespace std::chrono;
    struct Case {
        nanoseconds elapsed;
        char const* text;
    };
    // Fractions of a millisecond are cut, not rounded: 999999 ns still shows .000, and 7999999 ns
    // shows .007. The day prefix starts at exactly 24 hours, and the hours then count from zero
    // again: 49 hours are 2d 01.
    Case const cases[] = {
        {nanoseconds(0), "00:00:00.000"},
        {nanoseconds(999999), "00:00:00.000"},
        {hours(1) + minutes(2) + seconds(3) + milliseconds(4), "01:02:03.004"},
        {hours(24) - milliseconds(1), "23:59:59.999"},
        {hours(24), "1d 00:00:00.000"},
        {hours(49) + minutes(5) + nanoseconds(7999999), "2d 01:05:00.007"},
        {hours(24 * 400), "400d 00:00:00.000"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Logging::FormatElapsed(c.elapsed), c.text);
    }
}

class LogFormatting : public ::testing::Test {
protected:
    // Has to be declared before m_Log, whose initializer copies this pointer; members are built in
    // declaration order. GoogleTest builds a new fixture for each test, so the recorder starts
    // empty.
    std::shared_ptr<RecordingWriter> m_Recorder = std::make_shared<RecordingWriter>();
    Log m_Log{{m_Recorder}, nullptr};

    // Returns a placeholder when nothing was logged, so a comparison fails with a readable value
    // instead of calling back() on an empty vector.
    std::string Last() const {
        auto const entries = m_Recorder->Entries();
        return entries.empty() ? "<none>" : entries.back().message;
    }
};

TEST_F(LogFormatting, ArgumentsOfEveryKindInUse) {
    std::string const text = "text";
    std::string const longer = "abcdef";
    // The view covers "bcd" inside "abcdef". Code that ignored its length and read on to the
    // terminator would print "bcdef".
    std::string_view const view = std::string_view(longer).substr(1, 3); // not zero-terminated
    char array512[512];
    std::strcpy(array512, "array");
    char mutableText[] = "mutable";
    char* mutablePointer = mutableText;

    m_Log.addInternal(LogLevel::INFO, "%s|%s|%s|%s", text, view, array512, mutablePointer);
    EXPECT_EQ(Last(), "text|bcd|array|mutable");

    // The two wrapper types are passed to %d as they are and have to arrive as plain integers:
    // 0x123 is 291.
    m_Log.addInternal(LogLevel::INFO, "%d|%d", Hardware::CanId(0x123), Hardware::DeviceID(7u));
    EXPECT_EQ(Last(), "291|7");

    // Covers the small types: 200 must not turn into -56 through a signed char, nor 65535 into -1
    // through a signed short.
    m_Log.addInternal(LogLevel::INFO, "%.2f|%.3f|%d|%c|%d|%d", 1.5f, 2.25, true, 'x', static_cast<unsigned char>(200),
                      static_cast<unsigned short>(65535));
    EXPECT_EQ(Last(), "1.50|2.250|1|x|200|65535");

    m_Log.addInternal(LogLevel::INFO, "%lld|%llu|%d|%u", LLONG_MIN, ULLONG_MAX, -3, 4u);
    EXPECT_EQ(Last(), "-9223372036854775808|18446744073709551615|-3|4");

    float const f = 0.5f;
    // Twelve floating-point values come before one string, so a long argument list that got out of
    // step would show in the final "end".
    m_Log.addInternal(LogLevel::INFO, "%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %s", f, f, f, f, f,
                      f, f, f, f, f, f, f, "end");
    EXPECT_EQ(Last(), "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 end");

    // No fixed buffer: long results are not cut.
    std::string const big(20000, 'z');
    m_Log.addInternal(LogLevel::WARN, "<%s>", big);
    EXPECT_EQ(Last(), "<" + big + ">");
    EXPECT_EQ(m_Recorder->Entries().back().level, LogLevel::WARN);
}

// A text argument from outside (a name a client sent, an app's output) that
// holds a line feed or another control character cannot start a line of its
// own: the argument is quoted escaped, whatever its type. The format itself is
// the caller's and stays as written.
TEST_F(LogFormatting, ControlCharactersOfTextArgumentsAreEscaped) {
    std::string const forged = "nothere\n00:00:09.000\tINFO:\tOvix-Server: Received software shutdown request";
    // The doubled backslashes stand for two visible characters, a backslash and a letter, where
    // the forged text holds one control character.
    std::string const escaped = "nothere\\n00:00:09.000\\tINFO:\\tOvix-Server: Received software shutdown request";
    // The closing bracket follows the viewed part directly, so reading past the end of the view
    // would add a ">" to the output.
    std::string const backing = "<" + forged + ">";
    std::string_view const view = std::string_view(backing).substr(1, forged.size()); // not zero-terminated
    char array1024[1024];
    std::strcpy(array1024, forged.c_str());
    std::vector<char> writable(forged.begin(), forged.end());
    // The iterator range leaves out the terminator, which %s needs when it is given a bare char
    // pointer.
    writable.push_back('\0');
    char* pointer = writable.data();
    char const* constPointer = forged.c_str();

    m_Log.addInternal(LogLevel::INFO, "Ovix-Server: Download failed: could not find %s", forged);
    EXPECT_EQ(Last(), "Ovix-Server: Download failed: could not find " + escaped);
    m_Log.addInternal(LogLevel::INFO, "%s|%s|%s|%s", view, array1024, pointer, constPointer);
    EXPECT_EQ(Last(), escaped + "|" + escaped + "|" + escaped + "|" + escaped);
    // The length of 8 counts c, r, the carriage return, d, e, l, 0x7f and 0x1b. The carriage
    // return has a short escape of its own; the other two control characters come out as \x and
    // two hex digits.
    m_Log.addInternal(LogLevel::INFO, "[%s]", std::string("cr\rdel\x7f\x1b", 8));
    EXPECT_EQ(Last(), "[cr\\rdel\\x7f\\x1b]");
    // Tabs of the format are the caller's own.
    m_Log.addInternal(LogLevel::INFO, "\t%s", std::string("plain"));
    EXPECT_EQ(Last(), "\tplain");
}

// A call with a finished string and no arguments must not go through the formatter, which would
// read %s and %d as requests for values that were not passed.
TEST_F(LogFormatting, FinishedTextIsNotFormatted) {
    m_Log.addInternal(LogLevel::INFO, std::string("100% %s %d"));
    EXPECT_EQ(Last(), "100% %s %d");
}

TEST_F(LogFormatting, FormatterFailureQuotesTheFormat) {
    // A wide character that the C locale cannot convert makes printf fail.
    wchar_t const* unconvertible = L"\xE9";
    EXPECT_NO_THROW(m_Log.addInternal(LogLevel::INFO, "value %ls", unconvertible));
    auto const entries = m_Recorder->Entries();
    // One entry only: the failed text leaves no partial entry, and its replacement is raised from
    // INFO to ERROR with the format quoted unexpanded.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::ERROR);
    EXPECT_EQ(entries[0].message, "Failed to write log entry: value %ls");
}

TEST_F(LogFormatting, ExceptionsNeverReachTheCaller) {
    auto thrower = std::make_shared<ThrowingWriter>("boom 1");
    // The thrower stands first, so its exception comes before the recorder has seen the message.
    // The recorder then holds just the replacement entry.
    Log log({thrower, m_Recorder}, nullptr);

    EXPECT_NO_THROW(log.addInternal(LogLevel::INFO, "boom %d", 1));
    auto entries = m_Recorder->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::ERROR);
    // Quotes the format "boom %d", not the finished "boom 1". The text therefore differs from the
    // trigger and passes the throwing writer on its way to the recorder.
    EXPECT_EQ(entries[0].message, "Exception while writing log entry: boom %d");

    EXPECT_NO_THROW(log.addInternal(LogLevel::INFO, std::string("boom 1")));
    // For finished text the exception is swallowed without a replacement entry, so the count stays
    // at 1.
    EXPECT_EQ(m_Recorder->Entries().size(), 1u);
}

TEST_F(LogFormatting, LevelsBelowTheMinimumAreDropped) {
    auto const belowDebug = static_cast<LogLevel>(-1);
    m_Log.addInternal(belowDebug, std::string("dropped"));
    // The level has to be tested before formatting: a formatter failure would be logged at ERROR,
    // which is above the minimum, and would leave an entry.
    m_Log.addInternal(belowDebug, "dropped %ls", L"\xE9"); // would fail if it were formatted
    EXPECT_TRUE(m_Recorder->Entries().empty());
    m_Log.addInternal(LogLevel::DEBUG, "kept %d", 1);
    EXPECT_EQ(m_Recorder->Messages(), std::vector<std::string>{"kept 1"});
}

TEST_F(LogFormatting, SeparatorHeading) {
    std::string const text71(71, 'a');
    std::string const text72(72, 'b');
    struct Case {
        std::string text;
        std::vector<std::string> messages;
    };
    // The stars fill what the text and its two spaces leave of 80 columns, and an odd one goes to
    // the right. "TOOL" leaves 74, so 37 on each side; "ABCDE" leaves 73, so 36 and 37; 71
    // characters leave 7, so 3 and 4.
    Case const cases[] = {
        {"", {"", std::string(80, '*')}},
        {"TOOL", {"", "", std::string(37, '*') + " TOOL " + std::string(37, '*')}},
        {"ABCDE", {"", "", std::string(36, '*') + " ABCDE " + std::string(37, '*')}},
        {text71, {"", "", "*** " + text71 + " ****"}},
        {text72, {"", "", "*** " + text72 + " ***"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // A new recorder for each case, because the comparison covers the whole list of messages.
        auto recorder = std::make_shared<RecordingWriter>();
        Log log({recorder}, nullptr);
        log.addSeparator(c.text);
        EXPECT_EQ(recorder->Messages(), c.messages);
        for (auto const& entry : recorder->Entries()) {
            EXPECT_EQ(entry.level, LogLevel::INFO);
        }
        if (c.text.size() < 72) {
            EXPECT_EQ(recorder->Messages().back().size(), 80u);
        }
    }
}

TEST(ConsoleLogWriter, ErrorsGoToStandardError) {
    Log log({std::make_shared<Logging::CommandLineLogWriter>()}, nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log.addInternal(LogLevel::DEBUG, std::string("d"));
    log.addInternal(LogLevel::APP_INFO, std::string("app out"));
    // APP_ERROR is expected on standard output in spite of its name; of the levels logged here,
    // just ERROR and FATAL go to standard error.
    log.addInternal(LogLevel::APP_ERROR, std::string("app err"));
    log.addInternal(LogLevel::INFO, std::string("i"));
    log.addInternal(LogLevel::WARN, std::string("w"));
    log.addInternal(LogLevel::ERROR, std::string("e"));
    // Finished text keeps its line feed, so this single entry takes two lines and only the first
    // carries a time stamp and a level.
    log.addInternal(LogLevel::FATAL, std::string("two\nlines"));
    log.addInternal(static_cast<LogLevel>(9), std::string("odd"));
    // Both captures end before the first check, so failure messages from the checks are not
    // swallowed by them.
    std::string const err = ::testing::internal::GetCapturedStderr();
    std::string const out = ::testing::internal::GetCapturedStdout();

    // Each expected line is a pattern; "T" stands for the time stamp.
    auto const expectLines = [](std::string const& captured, std::vector<std::string> const& patterns) {
        auto const lines = SplitLines(captured);
        ASSERT_EQ(lines.size(), patterns.size()) << captured;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string pattern = patterns[i];
            // Looks at position 0 only, so "T\tINFO:\ti" gets the time pattern in front while
            // "lines" is matched as written.
            if (pattern.rfind("T", 0) == 0) {
                pattern = TimePattern + pattern.substr(1);
            }
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern))) << lines[i];
        }
    };
    expectLines(out, {"T\tDEBUG:\td", "T\tAPP_INFO:\tapp out", "T\tAPP_ERROR:\tapp err", "T\tINFO:\ti", "T\tWARN:\tw",
                      "T\tUNKNOWN:\todd"});
    expectLines(err, {"T\tERROR:\te", "T\tFATAL:\ttwo", "lines"});
}

TEST(OvixLogWriter, KeepsTheNewest1024Entries) {
    Logging::OvixLogWriter writer;
    for (int i = 0; i < 1025; ++i) {
        // Levels alternate with the number, so an entry returned with its neighbour's level is
        // noticed.
        writer.Write(std::to_string(i), i % 2 == 0 ? LogLevel::INFO : LogLevel::ERROR);
    }
    std::chrono::steady_clock::time_point stamp;
    std::chrono::steady_clock::time_point previous;
    LogLevel level = LogLevel::DEBUG;
    std::string message;
    // Starts at 1 because the 1025th write pushed out entry 0. Reading then gives the oldest
    // remaining entry first.
    for (int i = 1; i < 1025; ++i) {
        ASSERT_TRUE(writer.FetchEntry(stamp, level, message));
        EXPECT_EQ(message, std::to_string(i));
        EXPECT_EQ(level, i % 2 == 0 ? LogLevel::INFO : LogLevel::ERROR);
        EXPECT_GE(stamp, previous);
        previous = stamp;
    }
    // Empty: false, and the out-parameters keep their values.
    EXPECT_FALSE(writer.FetchEntry(stamp, level, message));
    EXPECT_EQ(message, "1024");
    EXPECT_EQ(stamp, previous);
    // The last entry read was 1024, an even number, hence INFO.
    EXPECT_EQ(level, LogLevel::INFO);
}

TEST(OvixLogWriter, ReadingAndWritingAroundTheRingKeepOrderAndLongLines) {
    // Writes and reads interleaved, so the oldest entry moves around the ring
    // many times; every tenth line is longer than a slot's reserved room.
    Logging::OvixLogWriter writer;
    auto text = [](int i) {
        // Long lines end in their number too, so each line is unique and a lost or swapped one
        // shows up in the comparison.
        return i % 10 == 0 ? std::string(Logging::OvixLogWriter::ReservedLineLength * 3, 'x') + std::to_string(i)
                           : std::to_string(i);
    };
    std::chrono::steady_clock::time_point stamp;
    LogLevel level = LogLevel::DEBUG;
    std::string message;
    // Number of the line the reader should get next; it falls behind i as unread lines pile up.
    int next = 0;
    for (int i = 0; i < 5000; ++i) {
        writer.Write(text(i), LogLevel::INFO);
        if (i % 10 != 0) {
            ASSERT_TRUE(writer.FetchEntry(stamp, level, message));
            ASSERT_EQ(message, text(next)) << i;
            ++next;
        }
    }
    // 500 lines unread; 1000 more overflow the ring: the newest 1024 remain, in order.
    int const written = 6000;
    for (int i = 5000; i < written; ++i) {
        writer.Write(text(i), LogLevel::INFO);
    }
    next = written - static_cast<int>(Logging::OvixLogWriter::MaxEntries);
    while (writer.FetchEntry(stamp, level, message)) {
        ASSERT_EQ(message, text(next));
        ++next;
    }
    // The loop stops at the first empty fetch, so this shows that no line was missing at the end.
    EXPECT_EQ(next, written);
}

// Objects destroyed while the process exits (singletons, static harnesses)
// still log, after the exiting thread's own thread-local objects are gone.
TEST(LogDeathTest, LinesLoggedWhileTheProcessExitsAreWrittenWithoutFault) {
    // The threadsafe style starts the test program again for the child, instead of going on from a
    // fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Log::instance()->addInternal(LogLevel::INFO, "before exit %d", 1);
            std::atexit([] {
                Log::instance()->addInternal(LogLevel::INFO, "at exit %d", 2);
                Log::addInfo("at exit, plain");
                // A long text checks that logging this late also copes with a message that is not
                // short.
                Log::addInfo(std::string(3000, 'x'));
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OvixLogWriter, ReceivesWhatTheLoggerLogs) {
    auto ovix = std::make_shared<Logging::OvixLogWriter>();
    // The writer is passed twice: its place in the list brings it the entries, and the second
    // argument is what GetOvixLogWriter() hands out.
    Log log({ovix}, ovix);
    EXPECT_EQ(log.GetOvixLogWriter(), ovix);
    log.addInternal(LogLevel::WARN, "axis %d", 3);
    std::chrono::steady_clock::time_point stamp;
    LogLevel level = LogLevel::DEBUG;
    std::string message;
    ASSERT_TRUE(log.GetOvixLogWriter()->FetchEntry(stamp, level, message));
    EXPECT_EQ(message, "axis 3");
    EXPECT_EQ(level, LogLevel::WARN);
    EXPECT_GE(stamp, log.GetStartTime());
}

class FileLogWriterTest : public ::testing::Test {
protected:
    // Declared before m_Cwd, which is built from its path. Members are destroyed in reverse order,
    // so m_Cwd goes while the folder still exists.
    Tarvik::Test::TempDir m_Dir;
    Tarvik::Test::ScopedCwd m_Cwd{m_Dir.Path()};

    // Builds the path from the folder rather than the current directory, so it stays right while a
    // test has moved elsewhere.
    fs::path File(std::string const& name) const { return m_Dir / name; }
    std::vector<std::string> Messages(std::string const& name) const { return ReadLogFile(File(name)).messages; }
};

TEST_F(FileLogWriterTest, EmptyFolderGetsOneFileWithHeaderAndEntries) {
    ::testing::internal::CaptureStderr();
    {
        // The block destroys the writer before the capture is read, so anything it reported on
        // shutdown would count as well.
        Logging::FileLogWriter writer;
        writer.Write("hello", LogLevel::INFO);
        writer.Write("first\nsecond", LogLevel::APP_ERROR);
        writer.Write("", LogLevel::FATAL);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DirectoryNames(m_Dir.Path()), std::set<std::string>{"log01.txt"});

    auto const lines = ReadLines(File("log01.txt"));
    // Six header lines, one for "hello", two for the message with a line feed and one for the last
    // entry.
    ASSERT_EQ(lines.size(), 10u);
    // The form ctime() prints, which pads a one-digit day with a space: "Jan  5", but "Jan 15".
    std::string const ctimeForm = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4})";
    EXPECT_EQ(lines[0], "Tarvik log file");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("Startup time: " + ctimeForm))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("Current time: " + ctimeForm))) << lines[2];
    EXPECT_EQ(lines[3], "Software version: 15.1.1");
    EXPECT_EQ(lines[4], std::string(79, '*'));
    EXPECT_EQ(lines[5], "");
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("^" + TimePattern + "\tINFO:\thello$"))) << lines[6];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex("^" + TimePattern + "\tAPP_ERROR:\tfirst$"))) << lines[7];
    EXPECT_EQ(lines[8], "second");
    EXPECT_TRUE(std::regex_match(lines[9], std::regex("^" + TimePattern + "\tFATAL:\t$"))) << lines[9];
}

TEST_F(FileLogWriterTest, MaximumFileLengthHasAFloorOf100) {
    Logging::FileLogWriter writer;
    EXPECT_EQ(writer.GetMaxFileLength(), 10000u);
    EXPECT_EQ(writer.GetRotationFileCount(), 5u);
    // Only the first element spells out std::pair; it lets the compiler deduce the list's type,
    // and the others are converted to it.
    for (auto [given, expected] : {std::pair{50u, 100u}, {0u, 100u}, {100u, 100u}, {101u, 101u}, {20000u, 20000u}}) {
        writer.SetMaxFileLength(given);
        EXPECT_EQ(writer.GetMaxFileLength(), expected) << given;
    }
    // The index counts from zero while the names count from one.
    EXPECT_EQ(writer.GetFileName(0), "log01.txt");
    EXPECT_EQ(writer.GetFileName(4), "log05.txt");
}

TEST_F(FileLogWriterTest, RotationKeepsFiveFilesNewestFirst) {
    {
        Logging::FileLogWriter writer;
        writer.SetMaxFileLength(100);
        for (int i = 0; i < 601; ++i) {
            writer.Write(std::to_string(i), LogLevel::INFO);
        }
    }
    EXPECT_EQ(DirectoryNames(m_Dir.Path()),
              (std::set<std::string>{"log01.txt", "log02.txt", "log03.txt", "log04.txt", "log05.txt"}));
    EXPECT_EQ(Messages("log01.txt"), std::vector<std::string>{"600"});
    for (int file = 2; file <= 5; ++file) {
        std::string const name = "log0" + std::to_string(file) + ".txt";
        SCOPED_TRACE(name);
        auto const log = ReadLogFile(File(name));
        ASSERT_EQ(log.header.size(), HeaderLines);
        EXPECT_EQ(log.header[0], "Tarvik log file");
        // The six header lines do not count towards the limit of 100.
        ASSERT_EQ(log.messages.size(), 100u);
        int const first = (7 - file) * 100; // log02 holds 500..599, log05 200..299
        EXPECT_EQ(log.messages.front(), std::to_string(first));
        EXPECT_EQ(log.messages.back(), std::to_string(first + 99));
    }
}

TEST_F(FileLogWriterTest, DefaultLengthRotatesRightAfterThe10000thLine) {
    Logging::FileLogWriter writer;
    for (int i = 0; i < 10000; ++i) {
        writer.Write("x", LogLevel::DEBUG);
    }
    // The rotation belongs to the write that reaches the limit: the full file is already log02
    // before another line arrives. The new file has its header by then as well.
    EXPECT_EQ(ReadLogFile(File("log02.txt")).messages.size(), 10000u);
    auto const current = ReadLogFile(File("log01.txt"));
    EXPECT_EQ(current.header.size(), HeaderLines);
    EXPECT_TRUE(current.messages.empty());
    writer.Write("next", LogLevel::INFO);
    EXPECT_EQ(Messages("log01.txt"), std::vector<std::string>{"next"});
}

TEST_F(FileLogWriterTest, StartShiftsOlderRunsAndLeavesLookalikes) {
    for (int i = 1; i <= 5; ++i) {
        // The text names the slot each file started in, so the checks can tell where it was moved
        // to.
        WriteFile(File("log0" + std::to_string(i) + ".txt"), "run " + std::to_string(i) + "\n");
    }
    // Near misses of the two-digit name: text after the number, one digit, three digits, a second
    // suffix and a prefix.
    std::vector<std::string> const lookalikes = {"log12_backup.csv", "log7.txt", "log123.txt", "log06.txt.bak",
                                                 "mylog01.txt"};
    for (auto const& name : lookalikes) {
        WriteFile(File(name), "keep\n");
    }
    ::testing::internal::CaptureStderr();
    { Logging::FileLogWriter writer; }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (int i = 2; i <= 5; ++i) {
        // Each file has moved up one place, so log02 holds run 1 and log05 holds run 4. Run 5 had
        // no place left and was dropped.
        EXPECT_EQ(ReadLines(File("log0" + std::to_string(i) + ".txt")),
                  std::vector<std::string>{"run " + std::to_string(i - 1)});
    }
    EXPECT_EQ(ReadLines(File("log01.txt")).at(0), "Tarvik log file");
    for (auto const& name : lookalikes) {
        EXPECT_EQ(ReadLines(File(name)), std::vector<std::string>{"keep"}) << name;
    }
}

// The process-wide logger's writer: nothing happens to the files until its
// first line, which goes to the folder it was built in; held lines reach the
// files only when released, after the rotation, in their order.
TEST_F(FileLogWriterTest, AWriterThatStartsWithItsFirstLineHoldsItsLinesUntilReleased) {
    // Serves as a marker: as soon as the writer starts its files, this text moves to log02.
    WriteFile(File("log01.txt"), "run 1\n");
    Tarvik::Test::TempDir elsewhere;
    {
        Logging::FileLogWriter writer(std::chrono::steady_clock::now, Logging::FileLogWriter::Start::WithFirstLine);
        writer.Hold();
        // The writer is destroyed while still holding, so this line never reaches a file and the
        // older run stays where it was.
        writer.Write("version only", LogLevel::INFO);
    }
    EXPECT_EQ(DirectoryNames(m_Dir.Path()), std::set<std::string>{"log01.txt"});
    EXPECT_EQ(ReadLines(File("log01.txt")), std::vector<std::string>{"run 1"});
    {
        Logging::FileLogWriter writer(std::chrono::steady_clock::now, Logging::FileLogWriter::Start::WithFirstLine);
        // The current directory changes between construction and the first line, so a writer that
        // looked it up late would put its files in the other folder.
        Tarvik::Test::ScopedCwd const moved(elsewhere.Path());
        writer.Hold();
        writer.Write("first", LogLevel::INFO);
        writer.Write("second", LogLevel::WARN);
        // Two held lines have not started the rotation either; Release() does that and then writes
        // them.
        EXPECT_EQ(ReadLines(File("log01.txt")), std::vector<std::string>{"run 1"});
        writer.Release();
        writer.Write("third", LogLevel::INFO);
    }
    EXPECT_EQ(DirectoryNames(elsewhere.Path()), std::set<std::string>{});
    EXPECT_EQ(DirectoryNames(m_Dir.Path()), (std::set<std::string>{"log01.txt", "log02.txt"}));
    EXPECT_EQ(ReadLines(File("log02.txt")), std::vector<std::string>{"run 1"});
    EXPECT_EQ(Messages("log01.txt"), (std::vector<std::string>{"first", "second", "third"}));
    {
        // Without a hold the first line starts the files.
        Logging::FileLogWriter writer(std::chrono::steady_clock::now, Logging::FileLogWriter::Start::WithFirstLine);
        // Building the writer has moved nothing yet; the write that follows does.
        EXPECT_EQ(DirectoryNames(m_Dir.Path()), (std::set<std::string>{"log01.txt", "log02.txt"}));
        writer.Write("fourth", LogLevel::INFO);
    }
    EXPECT_EQ(Messages("log01.txt"), std::vector<std::string>{"fourth"});
    EXPECT_EQ(Messages("log02.txt"), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(FileLogWriterTest, MissingFileLeavesAGapThatMovesUp) {
    // log03 is missing on purpose. The shift does not close the gap: run 2 goes to log03 and run 4
    // to log05, which leaves log04 absent.
    for (int i : {1, 2, 4}) {
        WriteFile(File("log0" + std::to_string(i) + ".txt"), "run " + std::to_string(i) + "\n");
    }
    ::testing::internal::CaptureStderr();
    { Logging::FileLogWriter writer; }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(DirectoryNames(m_Dir.Path()),
              (std::set<std::string>{"log01.txt", "log02.txt", "log03.txt", "log05.txt"}));
    EXPECT_EQ(ReadLines(File("log02.txt")), std::vector<std::string>{"run 1"});
    EXPECT_EQ(ReadLines(File("log03.txt")), std::vector<std::string>{"run 2"});
    EXPECT_EQ(ReadLines(File("log05.txt")), std::vector<std::string>{"run 4"});
}

TEST_F(FileLogWriterTest, RotationFileCountDeletesOnlySurplusLogFiles) {
    Logging::FileLogWriter writer;
    // Created after the writer, so its start does not shift them. log06 and log07 lie beyond the
    // default count of five and have to go too when the count is lowered.
    for (int i = 2; i <= 7; ++i) {
        WriteFile(File("log0" + std::to_string(i) + ".txt"), "old\n");
    }
    std::vector<std::string> const kept = {"log12_backup.csv", "log7.txt", "log123.txt", "log06.txt.bak", "log04.txtx"};
    for (auto const& name : kept) {
        WriteFile(File(name), "keep\n");
    }
    fs::create_directory(File("log08.txt")); // not a regular file

    ::testing::internal::CaptureStderr();
    writer.SetRotationFileCount(3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // With a count of 3, log04 to log07 are deleted. log08.txt has a matching name but stays,
    // because it is a folder.
    std::set<std::string> expected = {"log01.txt", "log02.txt", "log03.txt", "log08.txt"};
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(DirectoryNames(m_Dir.Path()), expected);

    // A count of 0 becomes 1: the current file stays and is never rotated.
    writer.SetRotationFileCount(0);
    EXPECT_EQ(writer.GetRotationFileCount(), 1u);
    EXPECT_FALSE(fs::exists(File("log02.txt")));
    writer.SetMaxFileLength(100);
    // 250 lines pass the limit of 100 twice, yet with a single file they all stay in log01.
    for (int i = 0; i < 250; ++i) {
        writer.Write(std::to_string(i), LogLevel::INFO);
    }
    EXPECT_EQ(Messages("log01.txt").size(), 250u);
    EXPECT_FALSE(fs::exists(File("log02.txt")));
}

TEST_F(FileLogWriterTest, FailedDeleteIsReportedOnStderrAndInTheCurrentFile) {
    fs::create_directories(File("log05.txt") / "inside"); // a folder cannot be removed as a file
    std::string const error = "LOGGING ERROR: Failed to delete log file 'log05.txt': Directory not empty";

    ::testing::internal::CaptureStderr();
    Logging::FileLogWriter writer;
    std::string const atStart = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(atStart.find(error + "\n"), std::string::npos) << atStart;

    writer.SetMaxFileLength(100);
    ::testing::internal::CaptureStderr();
    // The last of the 100 lines reaches the limit, so the rotation, and with it a second failed
    // delete, falls inside this capture.
    for (int i = 0; i < 100; ++i) {
        writer.Write("line", LogLevel::INFO);
    }
    std::string const atRotation = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(atRotation.find(error), std::string::npos) << atRotation;
    // The file that was current during the rotation (now log02) got the line too.
    auto const previous = ReadLines(File("log02.txt"));
    // Compares whole lines, so the report stands in the file bare, without time stamp or level.
    EXPECT_NE(std::find(previous.begin(), previous.end(), error), previous.end());
    // Just the header: the report went to the file before the switch and not to the new one.
    EXPECT_EQ(ReadLines(File("log01.txt")).size(), HeaderLines);
}

TEST_F(FileLogWriterTest, UnopenableFileIsReportedForEveryLineAndOtherWritersGoOn) {
    // log01.txt points into a missing folder: it is not moved away, and opening it fails.
    fs::create_symlink("missing/log.txt", File("log01.txt"));
    ::testing::internal::CaptureStderr();
    auto writer = std::make_shared<Logging::FileLogWriter>();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to open log file\n");

    auto recorder = std::make_shared<RecordingWriter>();
    // The file writer comes first, so "a" and "b" reaching the recorder shows that its failure
    // does not stop the writers after it.
    Log log({writer, recorder}, nullptr);
    ::testing::internal::CaptureStderr();
    log.addInternal(LogLevel::INFO, std::string("a"));
    log.addInternal(LogLevel::INFO, std::string("b"));
    std::string const line = "LOGGING ERROR: Failed to write to log file: file is not open\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FileLogWriterTest, FullDeviceMakesTheStreamBad) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Folders in the places of log02 to log05 keep the link log01 -> /dev/full in place.
    for (int i = 2; i <= 5; ++i) {
        // A filled folder can be neither deleted as a file nor replaced by one, so these places
        // stay taken and log01 has nowhere to move.
        fs::create_directories(File("log0" + std::to_string(i) + ".txt") / "inside");
    }
    // Opening /dev/full works but writing to it fails for lack of space. That leads to the "stream
    // is bad" report instead of "file is not open".
    fs::create_symlink("/dev/full", File("log01.txt"));
    ::testing::internal::CaptureStderr();
    Logging::FileLogWriter writer;
    ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    writer.Write("lost", LogLevel::INFO);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "LOGGING ERROR: Failed to write to log file: stream is bad\n");
}

TEST_F(FileLogWriterTest, AFileThatCouldNotBeWrittenIsOpenedAgainOncePerIntervalAndSaysSoOnce) {
    struct Case {
        char const* name;
        // Both functions get the log folder as an argument and keep no state, so the table can be
        // built once for the fixture's folder.
        std::function<void(fs::path const&)> breakIt; // in the log folder, before the writer starts
        std::function<void(fs::path const&)> mendIt;
        // Differs between the cases: through the mended link the lines land in missing/log.txt,
        // while on the full disk the link itself is removed and a regular log01.txt takes its
        // place.
        fs::path file; // where the lines land once mended
        char const* lostLine;
    };
    Case const cases[] = {
        {"FileCannotBeOpened",
         // log01.txt points into a missing folder: it is not moved away, and opening it fails.
         [](fs::path const& dir) { fs::create_symlink("missing/log.txt", dir / "log01.txt"); },
         [](fs::path const& dir) { fs::create_directory(dir / "missing"); }, "missing/log.txt",
         "LOGGING ERROR: Failed to write to log file: file is not open\n"},
        {"FullDisk",
         [](fs::path const& dir) {
             // Folders in the places of log02 to log05 keep the link log01 -> /dev/full in place.
             for (int i = 2; i <= 5; ++i) {
                 fs::create_directories(dir / ("log0" + std::to_string(i) + ".txt") / "inside");
             }
             fs::create_symlink("/dev/full", dir / "log01.txt");
         },
         [](fs::path const& dir) { fs::remove(dir / "log01.txt"); }, "log01.txt",
         "LOGGING ERROR: Failed to write to log file: stream is bad\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "FullDisk" && !fs::exists("/dev/full")) {
            continue;
        }
        // The cases share one folder, so each starts by clearing it. remove_all deletes a symbolic
        // link itself and not what it points to.
        for (auto const& entry : fs::directory_iterator(m_Dir.Path())) {
            fs::remove_all(entry.path());
        }
        c.breakIt(m_Dir.Path());
        // Stands in for the clock. The writer's function refers to this variable, so adding to it
        // moves the writer's time; it has to be declared before the writer in order to outlive it.
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        ::testing::internal::CaptureStderr();
        Logging::FileLogWriter writer([&now] { return now; });
        ::testing::internal::GetCapturedStderr();
        std::string const lost = c.lostLine;
        // Returns what this single write printed to stderr, so each step is checked apart from the
        // others.
        auto const write = [&](char const* text) {
            ::testing::internal::CaptureStderr();
            writer.Write(text, LogLevel::INFO);
            return ::testing::internal::GetCapturedStderr();
        };

        EXPECT_EQ(write("a"), lost);
        EXPECT_EQ(write("b"), lost) << "no new try within the interval";
        now += Logging::FileLogWriter::REOPEN_INTERVAL;
        EXPECT_EQ(write("c"), lost) << "a try that fails again says nothing more";

        c.mendIt(m_Dir.Path());
        // The interval counts from the failed try made for "c". One millisecond short of it
        // nothing is tried, although the cause is already mended.
        now += Logging::FileLogWriter::REOPEN_INTERVAL - std::chrono::milliseconds(1);
        EXPECT_EQ(write("d"), lost);
        EXPECT_FALSE(fs::exists(File(c.file))) << "not tried again before the interval has passed";
        now += std::chrono::milliseconds(1);
        // "a", "b", "c" and "d" are the four lost lines. "e" triggers the try that succeeds and is
        // written itself, so it is not counted.
        EXPECT_EQ(write("e"), "LOGGING: Log file reopened, 4 lines were lost while it could not be written\n");
        EXPECT_EQ(write("f"), "") << "said once";

        auto const log = ReadLogFile(File(c.file));
        ASSERT_EQ(log.header.size(), HeaderLines);
        EXPECT_EQ(log.header[0], "Tarvik log file");
        // The notice goes into the file ahead of the line that brought about the reopening.
        EXPECT_EQ(log.messages, (std::vector<std::string>{
                                    "Log file reopened, 4 lines were lost while it could not be written", "e", "f"}));
    }
}

TEST_F(FileLogWriterTest, AReopenedFileKeepsWhatItHeld) {
    fs::create_symlink("missing/log.txt", File("log01.txt"));
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    ::testing::internal::CaptureStderr();
    Logging::FileLogWriter writer([&now] { return now; });
    writer.Write("lost", LogLevel::INFO);
    // The file comes back with lines of its own.
    fs::create_directory(File("missing"));
    WriteFile(File("missing/log.txt"), "earlier\n");
    now += Logging::FileLogWriter::REOPEN_INTERVAL;
    writer.Write("kept", LogLevel::INFO);
    ::testing::internal::GetCapturedStderr();

    // Read as raw lines because there is no header here: ReadLogFile would take all three as
    // header and report no messages. A header is written to a new file, as the test before shows,
    // but not to one that already has content.
    auto const lines = ReadLines(File("missing/log.txt"));
    ASSERT_EQ(lines.size(), 3u) << "appended after the earlier line, without a second header";
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_NE(lines[1].find("Log file reopened, 1 lines were lost"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("kept"), std::string::npos) << lines[2];
}

// A file that fills up in the middle of a run: a file size limit stands for
// the full disk. The limit is the process's, so the run is a child's.
TEST(FileLogWriterDeathTest, AFileThatFillsUpInTheRunCountsTheFailedLineAsLost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child, where a failed EXPECT would not reach the parent's result. The outcome
    // therefore travels as the return value, 0 or 1, with the messages printed to help.
    auto const run = []() -> int {
        Tarvik::Test::TempDir dir;
        Tarvik::Test::ScopedCwd cwd(dir.Path());
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        std::vector<std::string> messages;
        {
            Logging::FileLogWriter writer([&now] { return now; });
            writer.Write("kept", LogLevel::INFO);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Sets the limit to the file's present size, so the next byte fails. "kept" has to
            // have reached the file by now, or it would be lost too. Only the soft limit is
            // lowered; the hard one stays, so the old value can be restored.
            rlimit const full{static_cast<rlim_t>(fs::file_size("log01.txt")), limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &full);
            writer.Write("fails", LogLevel::INFO);
            // No time has passed, so this line finds the file down without a new try. It is the
            // second lost line, after the one whose own write failed.
            writer.Write("finds the file down", LogLevel::INFO);
            setrlimit(RLIMIT_FSIZE, &limit);
            now += Logging::FileLogWriter::REOPEN_INTERVAL;
            writer.Write("after", LogLevel::INFO);
            messages = ReadLogFile("log01.txt").messages;
        }
        std::vector<std::string> const expected = {
            "kept", "Log file reopened, 2 lines were lost while it could not be written", "after"};
        if (messages != expected) {
            for (auto const& message : messages) {
                std::fprintf(stderr, "got: %s\n", message.c_str());
            }
            return 1;
        }
        return 0;
    };
    // std::exit does not unwind the stack. Putting the work in a function that returns first lets
    // the temporary folder and the current directory guard be destroyed before the process ends.
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

// A disk that fills up in the middle of an entry: the part of it that went
// in is cut off again, so the file holds whole entries only, and the entry
// that says the file was reopened stands once, on a line of its own. The
// file size limit (the process's, so the run is a child's) stands for the
// full disk: a write across it goes in up to the limit.
TEST(FileLogWriterDeathTest, AnEntryThatDoesNotFitIsNotLeftHalfInTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto const run = []() -> int {
        Tarvik::Test::TempDir dir;
        Tarvik::Test::ScopedCwd cwd(dir.Path());
        std::signal(SIGXFSZ, SIG_IGN);
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        std::string content;
        {
            Logging::FileLogWriter writer([&now] { return now; });
            writer.Write("kept", LogLevel::INFO);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Measures from the file's current size on each call, so the room is counted from the
            // end of what is there at that moment.
            auto const room = [&](std::size_t bytes) {
                rlimit const full{static_cast<rlim_t>(fs::file_size("log01.txt") + bytes), limit.rlim_max};
                setrlimit(RLIMIT_FSIZE, &full);
            };
            // Time stamp, level and tabs alone take 19 characters, so ten bytes cut the entry off
            // inside its time stamp.
            room(10);
            writer.Write("a line far longer than the ten bytes the disk has left", LogLevel::INFO);
            // Room for the reopened entry, not for the line that comes with it.
            room(100);
            now += Logging::FileLogWriter::REOPEN_INTERVAL;
            // The notice needs 19 + 66 characters and a line feed, 86 bytes, and fits into 100.
            // This line needs 89 more and does not. Both have to be taken back, or the file would
            // hold one notice for 1 lost line and a second for 2.
            writer.Write("another line that finds the disk still too full for it to go in whole", LogLevel::INFO);
            setrlimit(RLIMIT_FSIZE, &limit);
            now += Logging::FileLogWriter::REOPEN_INTERVAL;
            writer.Write("after", LogLevel::INFO);
            writer.Write("and on", LogLevel::INFO);
        }
        // Read as raw bytes, because getline would hide whether the last line ends in a line feed.
        std::ifstream in("log01.txt", std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::size_t const body = content.find(std::string(79, '*') + "\n\n");
        std::vector<std::string> lines;
        // Skips 79 stars and two line feeds, 81 characters. Without a header no lines are
        // collected, and the comparison below fails.
        std::size_t at = body == std::string::npos ? content.size() : body + 81;
        while (at < content.size()) {
            std::size_t const end = content.find('\n', at);
            // A last piece without a line feed is still collected, so half an entry would show up
            // in the comparison.
            lines.push_back(content.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? content.size() : end + 1;
        }
        std::regex const entry("[0-9:.]+\t(INFO|WARN):\t(.*)");
        std::vector<std::string> messages;
        for (std::string const& line : lines) {
            std::smatch match;
            messages.push_back(std::regex_match(line, match, entry) ? match[2].str() : "not an entry: " + line);
        }
        std::vector<std::string> const expected = {
            "kept", "Log file reopened, 2 lines were lost while it could not be written", "after", "and on"};
        // The order matters: empty content gives no messages, so the first test is already true
        // and back() is not called on an empty string.
        if (messages != expected || content.back() != '\n') {
            for (auto const& message : messages) {
                std::fprintf(stderr, "got: %s\n", message.c_str());
            }
            return 1;
        }
        return 0;
    };
    EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileLogWriterTest, LogFileTimeComesFromTheFirstFileWriter) {
    auto recorder = std::make_shared<RecordingWriter>();
    Log withoutFile({recorder}, nullptr);
    EXPECT_EQ(withoutFile.LogFileTime(), "n/a");

    // The recorder stands first, so the search has to pass over a writer that is not a file
    // writer.
    Log withFile({recorder, std::make_shared<Logging::FileLogWriter>()}, nullptr);
    EXPECT_TRUE(std::regex_match(withFile.LogFileTime(), std::regex(TimePattern))) << withFile.LogFileTime();
}

TEST(ProcessLog, HasConsoleFileAndOvixWritersInOrder) {
    auto const writers = Log::instance()->GetWriters();
    // Stops the test on a wrong count, since the lines below index the vector.
    ASSERT_EQ(writers.size(), 3u);
    // The cast gives null for a writer of another type, so these checks pin both the kinds and
    // their places in the list.
    EXPECT_NE(std::dynamic_pointer_cast<Logging::CommandLineLogWriter>(writers[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Logging::FileLogWriter>(writers[1]), nullptr);
    EXPECT_EQ(writers[2], Log::instance()->GetOvixLogWriter());
    EXPECT_NE(Log::GetLogFileTime(), "n/a");
    EXPECT_LE(Log::instance()->GetStartTime(), std::chrono::steady_clock::now());
}

} // namespace
} // namespace Tarvik
