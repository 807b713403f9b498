#pragma once
// The process-wide logger. A message is a finished text with a level; the
// logger hands it unchanged to its writers (console, rotating file, Ovix ring).
// Lines that one source repeats at a high rate are held back and counted
// (LogRateLimit).

#include "foundation/CanId.h"
#include "foundation/LogRateLimit.h"
#include "foundation/StringUtils.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace Tarvik {

namespace Logging {

enum class LogLevel : int32_t {
    DEBUG = 0,
    APP_INFO = 1,
    APP_ERROR = 2,
    INFO = 3,
    WARN = 4,
    ERROR = 5,
    FATAL = 6,
};

std::string LogLevelToString(LogLevel level);

class ILogWriter {
public:
    // Called on the logging thread; a writer copies what it keeps.
    virtual void Write(std::string_view message, LogLevel level) = 0;
    // Time since the logger's start, "hh:mm:ss.mmm" or "Nd hh:mm:ss.mmm".
    std::string GetTimeString() const;

protected:
    ~ILogWriter() = default;
};

// Formats a time since start (nanoseconds) the way every log line is stamped.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

class CommandLineLogWriter : public ILogWriter {
public:
    void Write(std::string_view message, LogLevel level) override;
};

class FileLogWriter : public ILogWriter {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    // While the current file cannot be written (it could not be opened, or a
    // write failed, e.g. on a full disk), each line is reported on stderr and
    // lost, and the file is opened again at most once per this interval.
    static constexpr std::chrono::seconds REOPEN_INTERVAL{1};

    // When the files are rotated: at construction, or with the first line
    // (the process-wide logger's writer, so that a run can hold its first
    // lines back). One that starts later keeps the folder it was built in.
    enum class Start { Now, WithFirstLine };

    // `now` is the clock of the reopen interval.
    explicit FileLogWriter(TimeSource now = std::chrono::steady_clock::now, Start start = Start::Now);
    virtual ~FileLogWriter();
    FileLogWriter(FileLogWriter const&) = delete;
    FileLogWriter& operator=(FileLogWriter const&) = delete;

    void Write(std::string_view message, LogLevel level) override;

    void SetMaxFileLength(uint32_t lines);
    void SetRotationFileCount(uint32_t count);
    uint32_t GetMaxFileLength() const;
    uint32_t GetRotationFileCount() const;

    std::string GetFileName(uint32_t index) const;

    // Before the files are started: the lines are kept in memory (up to the
    // maximum file length) until `Release`, which rotates the files and
    // writes them; never released, they leave the files as they were (a run
    // that only prints its version or help). Too late once the files are
    // started: nothing changes then.
    void Hold();
    void Release();

private:
    // Rotates the files unless done, then writes what was held.
    void StartFiles();
    // A log file's name in the writer's folder.
    std::string PathOf(std::string const& name) const;
    // The steps below run with m_Mutex held; none of them logs.
    void RotateFiles();
    std::string Header() const;
    void MoveFile(std::string const& from, std::string const& to);
    void DeleteFile(std::string const& name);
    // Opens file number 01 for appending, emptied first when `truncate`.
    bool OpenFile(bool truncate);
    void CloseFile();
    void DeleteAdditionalFiles();
    // A failed move or delete: into the open file (if any) and to stderr.
    void ReportError(std::string const& line);
    // Puts `text` at the end of the current file whole, or not at all: what
    // a failed write (a full disk) left of it is cut off again, so the file
    // always ends with a whole entry. False when it did not go in.
    bool Append(std::string_view text);
    // A file that could not be written is opened again, appending, once the
    // reopen interval has passed; `line` goes in together with the entry
    // that says how many lines were lost, or neither does. True when it went in.
    bool Reopen(std::string_view line);
    // From now on the file counts as down: lines are counted as lost and the
    // first reopen comes one interval later.
    void GoDown();

    TimeSource const m_Now;
    bool m_Started{false};              // the files were rotated
    bool m_Holding{false};              // lines are kept until Release
    std::vector<std::string> m_Held;    // formatted lines kept while holding
    unsigned long long m_HeldLost{0};   // lines beyond the maximum, not kept
    std::string m_Folder;               // empty: the working directory
    bool m_Down{false};                 // the current file could not be written
    unsigned long long m_LostLines{0};  // lines not written since it went down
    std::chrono::steady_clock::time_point m_LastReopen{};

    std::string m_FileNamePattern{"log%02d.txt"};
    uint32_t m_RotationFileCount{5};
    uint32_t m_MaxFileLength{10000}; // entry lines per file
    uint32_t m_LineCount{0};         // entry lines in the current file
    int m_File{-1};                  // always file number 01
    bool m_WriteFailed{false};       // a write to the open file failed
    mutable std::mutex m_Mutex;
    std::chrono::system_clock::time_point m_StartTime;
};

// The newest MaxEntries lines for the PC clients. The ring is built in full
// once, each slot with room for a usual line, so that writing a line (on the
// control cycle too) takes no allocation unless the line is longer.
class OvixLogWriter : public ILogWriter {
public:
    static constexpr std::size_t MaxEntries = 1024;
    static constexpr std::size_t ReservedLineLength = 160;

    OvixLogWriter();

    void Write(std::string_view message, LogLevel level) override;
    // Removes the oldest entry; false (out-parameters untouched) when empty.
    bool FetchEntry(std::chrono::steady_clock::time_point& stamp, LogLevel& level, std::string& message);

private:
    struct Slot {
        std::string message;
        LogLevel level{LogLevel::INFO};
        std::chrono::steady_clock::time_point stamp{};
    };
    std::vector<Slot> m_Slots; // MaxEntries, used as a ring
    std::size_t m_Oldest{0};
    std::size_t m_Count{0};
    std::mutex m_Mutex;
};

namespace Detail {

template <typename T>
struct IsAtomic : std::false_type {};
template <typename T>
struct IsAtomic<std::atomic<T>> : std::true_type {};

// A text argument as printf gets it: the caller's own characters, or an
// escaped copy when they hold a control character.
struct QuotedText {
    char const* text{nullptr}; // zero-terminated, used unless `owned`
    bool owned{false};
    std::string copy;
};

// Turns one log argument into what printf expects for it.
template <typename T>
auto ToPrintfArg(T const& value) {
    using D = std::decay_t<T>;
    if constexpr (IsAtomic<D>::value) {
        return ToPrintfArg(value.load());
    } else if constexpr (std::is_same_v<D, QuotedText>) {
        return value.owned ? value.copy.c_str() : value.text;
    } else if constexpr (std::is_same_v<D, std::string>) {
        return value.c_str();
    } else if constexpr (std::is_base_of_v<Hardware::DeviceID, D>) {
        return static_cast<int>(value.GetValue());
    } else if constexpr (std::is_same_v<D, float>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, char> || std::is_same_v<D, unsigned char> ||
                         std::is_same_v<D, signed char> || std::is_same_v<D, short> ||
                         std::is_same_v<D, unsigned short>) {
        return static_cast<int>(value);
    } else if constexpr (std::is_enum_v<D>) {
        return static_cast<std::underlying_type_t<D>>(value);
    } else {
        return value;
    }
}

// A text argument that holds a control character (a line feed a client sent
// in a name, say) is quoted with the characters escaped, so that one log
// call is always one line. A string_view is not zero-terminated: it is copied.
inline QuotedText Quote(char const* text, std::size_t size, bool terminated) {
    QuotedText quoted;
    std::string_view const view(text, size);
    if (StringUtils::HasControlCharacter(view)) {
        quoted.owned = true;
        quoted.copy = StringUtils::EscapeControlCharacters(view);
    } else if (!terminated) {
        quoted.owned = true;
        quoted.copy.assign(view);
    } else {
        quoted.text = text;
    }
    return quoted;
}

template <typename T>
decltype(auto) Hold(T const& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::string_view>) {
        return Quote(value.data(), value.size(), false);
    } else if constexpr (std::is_same_v<D, std::string>) {
        return Quote(value.c_str(), value.size(), true);
    } else if constexpr (std::is_array_v<T> && (std::is_same_v<D, char const*> || std::is_same_v<D, char*>)) {
        // A character array is never null.
        return Quote(value, std::strlen(value), true);
    } else if constexpr (std::is_same_v<D, char const*> || std::is_same_v<D, char*>) {
        // A null pointer goes to printf as it is.
        if (value == nullptr) {
            return QuotedText{};
        }
        return Quote(value, std::strlen(value), true);
    } else {
        return (value);
    }
}

} // namespace Detail

} // namespace Logging

class Log {
public:
    using LogLevel = Logging::LogLevel;

    static Log* instance();

    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;
    // Writes what is kept and ends the logger's thread (the process-wide
    // logger is never destroyed).
    ~Log();

    void addInternal(LogLevel level, std::string const& text);

    // printf-style: the level is tested before anything is formatted. Never
    // throws; a failure is logged at ERROR quoting the format.
    template <typename... Args>
    void addInternal(LogLevel level, std::string const& format, Args const&... args) {
        if (m_MinimumLevel > level) {
            return;
        }
        try {
            Format(level, format, Logging::Detail::Hold(args)...);
        } catch (...) {
            ReportFailure("Exception while writing log entry: ", format);
        }
    }

    static void addDebug(std::string_view text);
    static void addInfo(std::string_view text);
    static void addWarn(std::string_view text);
    static void addError(std::string_view text);
    static void addFatal(std::string_view text);
    static void addSeparatorInfo(std::string const& text);

    static std::string GetLogFileTime();

    // The file writers of the process-wide logger hold their lines from now
    // on (until `ReleaseFileLines`); see FileLogWriter::Hold.
    static void HoldFileLines();
    static void ReleaseFileLines();

    // What the static functions above do, on this logger.
    void addSeparator(std::string const& text);
    std::string LogFileTime() const;

    // From now on the lines of the calling thread are kept in a fixed ring and
    // handed to the writers by the logger's own thread, started with the first
    // such thread: the control cycle never waits for a file or the console. A
    // line too long for a slot, and every FATAL line, are written at once,
    // after the lines kept before them. A full ring loses lines and says so.
    void DeferWritesOfThisThread();
    // Hands every kept line to the writers now, in order.
    void Flush();

    // For tests: the rate limit forgets what it has seen, so that a test's
    // lines are judged on their own.
    void ResetRateLimit() { m_RateLimit.Reset(); }

    std::vector<std::shared_ptr<Logging::ILogWriter>> GetWriters() const { return m_Writers; }
    std::shared_ptr<Logging::OvixLogWriter> GetOvixLogWriter() const { return m_OvixLogWriter; }
    std::chrono::steady_clock::time_point GetStartTime() const { return m_StartTime; }

    // For tests: a logger with the given writers (the process-wide instance
    // is built by `instance()`); `limitRepeats` false writes every line of a
    // repeating source (for tests of what the writers get).
    Log(std::vector<std::shared_ptr<Logging::ILogWriter>> writers, std::shared_ptr<Logging::OvixLogWriter> ovixWriter,
        bool limitRepeats = true);

private:
    Log();

    // Keeps the text of a deferring thread, or hands it to every writer; may
    // throw what a writer throws.
    void Dispatch(LogLevel level, std::string_view text);
    // Hands the text to every writer now.
    void WriteNow(LogLevel level, std::string_view text);
    // Dispatches the line of source `key` unless the rate limit holds it
    // back, after the count line of an ended window.
    void DispatchLimited(LogLevel level, uint64_t key, std::string_view text);
    // Keeps the line in the ring; false when it is to be written at once.
    bool Defer(LogLevel level, std::string_view text);
    // The loop of the thread that writes the kept lines.
    void WriteDeferredLines();
    // addInternal of a finished text: level test, dispatch, never throws.
    void Emit(LogLevel level, std::string_view text);
    // The formatting area of the calling thread: a plain character array, so
    // it stays usable while the process exits (objects destroyed then may
    // still log) and formatting a usual line allocates nothing.
    static constexpr std::size_t FormatAreaSize = 512;
    static char* FormatArea();
    // Logs prefix + format at ERROR and swallows anything that goes wrong.
    void ReportFailure(char const* prefix, std::string const& format) noexcept;

    template <typename... Args>
    void Format(LogLevel level, std::string const& format, Args const&... args) {
        // One pass into the thread's area; a longer text is formatted again
        // into a string of exactly its size.
        char* const area = FormatArea();
        int const length =
            std::snprintf(area, FormatAreaSize, format.c_str(), Logging::Detail::ToPrintfArg(args)...);
        if (length < 0) {
            ReportFailure("Failed to write log entry: ", format);
            return;
        }
        uint64_t const key = Logging::LogRateLimit::Key(format, static_cast<int>(level));
        if (static_cast<std::size_t>(length) < FormatAreaSize) {
            DispatchLimited(level, key, std::string_view(area, static_cast<std::size_t>(length)));
            return;
        }
        std::string result(static_cast<std::size_t>(length) + 1, '\0');
        if (std::snprintf(result.data(), result.size(), format.c_str(), Logging::Detail::ToPrintfArg(args)...) !=
            length) {
            ReportFailure("Failed to write log entry: ", format);
            return;
        }
        result.resize(static_cast<std::size_t>(length));
        DispatchLimited(level, key, result);
    }

    static constexpr std::size_t DeferredSlots = 256;
    static constexpr std::size_t DeferredLineSize = 496;
    struct DeferredLine {
        LogLevel level{LogLevel::INFO};
        std::chrono::steady_clock::time_point stamp{};
        std::size_t length{0};
        std::array<char, DeferredLineSize> text{};
    };
    // The ring of kept lines, built by the first deferring thread.
    std::unique_ptr<std::array<DeferredLine, DeferredSlots>> m_Deferred;
    std::atomic<bool> m_Defers{false};
    std::once_flag m_DeferStart;
    std::mutex m_DeferMutex; // guards the ring's head, count and lost lines
    std::condition_variable m_DeferWake;
    bool m_DeferStop{false}; // under m_DeferMutex
    std::thread m_DeferWriter;
    std::size_t m_DeferHead{0};
    std::size_t m_DeferCount{0};
    unsigned long long m_DeferLost{0};
    // Held while kept lines are written, so they reach the writers in order.
    std::mutex m_FlushMutex;
    DeferredLine m_FlushLine; // the line being written, under m_FlushMutex

    Logging::LogRateLimit m_RateLimit;
    bool m_LimitRepeats{true};
    LogLevel m_MinimumLevel{LogLevel::DEBUG};
    std::vector<std::shared_ptr<Logging::ILogWriter>> m_Writers;
    std::chrono::steady_clock::time_point m_StartTime;
    std::shared_ptr<Logging::OvixLogWriter> m_OvixLogWriter;
};

} // namespace Tarvik
