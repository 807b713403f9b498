/*
 * Takes log lines from many threads and hands them to a list of writers: console, rotating files
 * and a memory ring read through FetchEntry. A line passes from the static add functions through
 * Emit, DispatchLimited and Dispatch, which filter by level, thin out repeats and choose the
 * route. WriteNow writes it at once, or, on threads that asked for it, Defer copies it into a ring
 * that Flush empties. The file writer keeps its state under one mutex: holding, started, or down
 * after a failed write until Reopen succeeds. Emit and Flush swallow what writers throw.
 */
#include "foundation/Log.h"

#include "foundation/Version.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tarvik {

namespace {

// The moment all log time stamps count from. The process-wide logger takes it
// as its start time; writers read it without needing the logger itself.
std::chrono::steady_clock::time_point LogStartTime() {
    // Fixed by the first caller and the same for everyone after that; initialisation of a local
    // static is thread-safe.
    static auto const start = std::chrono::steady_clock::now();
    return start;
}

// "<time>\t<LEVEL>:\t<message>" followed by a newline. Built in the calling
// thread's line area when it fits (a plain array: usable while the process
// exits, and no allocation for a usual line), else in `spill`.
std::string_view FormatLine(std::string const& time, Logging::LogLevel level, std::string_view message,
                            std::string& spill) {
    thread_local char area[1024];
    std::string const levelText = Logging::LogLevelToString(level);
    // The 4 stands for two tabs, the colon and the newline: a time of 12 characters, "INFO" and a
    // message of 5 give 12 + 4 + 5 + 4 = 25 bytes.
    std::size_t const size = time.size() + levelText.size() + message.size() + 4;
    char* out = area;
    if (size > sizeof area) {
        spill.resize(size);
        out = spill.data();
    }
    char* p = out;
    auto append = [&p](std::string_view part) {
        std::memcpy(p, part.data(), part.size());
        p += part.size();
    };
    append(time);
    append("\t");
    append(levelText);
    append(":\t");
    append(message);
    append("\n");
    // The view points into this thread's area or into the caller's `spill`, so it must be used up
    // before the thread formats another line and while `spill` still lives.
    return std::string_view(out, size);
}

// One write per line, so that lines of concurrent threads do not interleave.
void PrintToStderr(std::string const& text) {
    std::string line = text;
    line += '\n';
    std::cerr << line << std::flush;
}

std::string CTimeString(std::chrono::system_clock::time_point when) {
    std::time_t const seconds = std::chrono::system_clock::to_time_t(when);
    char buffer[64] = {};
    if (ctime_r(&seconds, buffer) == nullptr) {
        // ctime_r ends its text with a newline, so the fallback carries one too; Header relies on
        // that and adds none after its times.
        return "?\n";
    }
    return buffer;
}

// Set on threads whose lines the logger keeps for its own thread to write.
thread_local bool t_Defers = false;
// While a kept line is written: the moment it was logged, for its time stamp.
thread_local std::chrono::steady_clock::time_point const* t_LineStamp = nullptr;

// When the line being written was logged.
std::chrono::steady_clock::time_point LineTime() {
    // A kept line may be written some time after it was logged, so its own stamp takes precedence
    // over the clock.
    return t_LineStamp != nullptr ? *t_LineStamp : std::chrono::steady_clock::now();
}

} // namespace

namespace Logging {

std::string LogLevelToString(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG:
        return "DEBUG";
    case LogLevel::APP_INFO:
        return "APP_INFO";
    case LogLevel::APP_ERROR:
        return "APP_ERROR";
    case LogLevel::INFO:
        return "INFO";
    case LogLevel::WARN:
        return "WARN";
    case LogLevel::ERROR:
        return "ERROR";
    case LogLevel::FATAL:
        return "FATAL";
    }
    return "UNKNOWN";
}

// Cuts down to whole milliseconds and shows days only once there are some: 90061.5 s is 25 h 1 min
// 1.5 s and becomes "1d 01:01:01.500", while 61.5 s becomes "00:01:01.500".
std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
    int64_t const d = elapsed.count();
    int64_t const hours = d / 3600000000000LL;
    int const minutes = static_cast<int>((d / 60000000000LL) % 60);
    int const seconds = static_cast<int>((d / 1000000000LL) % 60);
    int const millis = static_cast<int>((d / 1000000LL) % 1000);
    int64_t const days = hours / 24;
    char buffer[64];
    if (days == 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", static_cast<int>(hours % 24), minutes, seconds,
                      millis);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lldd %02d:%02d:%02d.%03d", static_cast<long long>(days),
                      static_cast<int>(hours % 24), minutes, seconds, millis);
    }
    return buffer;
}

std::string ILogWriter::GetTimeString() const {
    return FormatElapsed(LineTime() - LogStartTime());
}

void CommandLineLogWriter::Write(std::string_view message, LogLevel level) {
    std::string spill;
    std::string_view const line = FormatLine(GetTimeString(), level, message, spill);
    auto& out = (level == LogLevel::ERROR || level == LogLevel::FATAL) ? std::cerr : std::cout;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

// With Start::Now the files are rotated here; otherwise that waits for StartFiles, which the first
// Write or a Release after Hold triggers. If the current folder cannot be read, the file names
// stay relative.
FileLogWriter::FileLogWriter(TimeSource now, Start start)
    : m_Now(std::move(now)), m_StartTime(std::chrono::system_clock::now()) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (start == Start::Now) {
        m_Started = true;
        RotateFiles();
        return;
    }
    // Started later, the files still go to the folder the process began in.
    std::error_code ec;
    fs::path const folder = fs::current_path(ec);
    if (!ec) {
        m_Folder = folder.string();
    }
}

void FileLogWriter::Hold() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Holding works only before the files are started; a later call leaves the writer writing
    // straight through.
    m_Holding = !m_Started;
}

void FileLogWriter::Release() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Holding) {
        StartFiles();
    }
}

// Ends the holding phase, rotates once and writes out what was held. The caller must hold m_Mutex.
void FileLogWriter::StartFiles() {
    m_Holding = false;
    if (!m_Started) {
        m_Started = true;
        RotateFiles();
    }
    std::vector<std::string> held;
    held.swap(m_Held);
    // Lines are refused only once the held list is full, so the lost ones are newer than those
    // kept and the note about them belongs at the end.
    if (m_HeldLost > 0) {
        held.push_back(GetTimeString() + '\t' + LogLevelToString(LogLevel::WARN) + ":\t" +
                       std::to_string(m_HeldLost) + " lines of the start were not kept\n");
        m_HeldLost = 0;
    }
    for (std::string const& line : held) {
        if (m_File < 0 || m_WriteFailed || !Append(line)) {
            m_WriteFailed = m_File >= 0;
            break; // the next line finds the file down and reports it
        }
        ++m_LineCount;
    }
}

std::string FileLogWriter::PathOf(std::string const& name) const {
    return m_Folder.empty() ? name : (fs::path(m_Folder) / name).string();
}

FileLogWriter::~FileLogWriter() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    CloseFile();
}

void FileLogWriter::Write(std::string_view message, LogLevel level) {
    // Formatting happens before the lock to keep the locked section short.
    std::string spill;
    // The stamp is taken before the lock, so two threads can reach the file in a slightly
    // different order than their stamps say.
    std::string_view const line = FormatLine(GetTimeString(), level, message, spill);

    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Holding) {
        // Caps the memory used while holding at one file's worth of lines; the rest are merely
        // counted for the note in StartFiles.
        if (m_Held.size() < m_MaxFileLength) {
            m_Held.emplace_back(line);
        } else {
            ++m_HeldLost;
        }
        return;
    }
    if (!m_Started) {
        StartFiles();
    }
    // Picks up a file that failed outside this method, for example when RotateFiles could not open
    // it or write its header.
    if (!m_Down && (m_File < 0 || m_WriteFailed)) {
        GoDown();
    }
    if (m_Down) {
        // Reopen writes `line` itself behind its warning, so on success nothing is left to do
        // here. Otherwise the line counts as lost and stderr gets a message.
        if (!Reopen(line)) {
            ++m_LostLines;
            PrintToStderr(m_File >= 0 ? "LOGGING ERROR: Failed to write to log file: stream is bad"
                                      : "LOGGING ERROR: Failed to write to log file: file is not open");
        }
        return;
    }
    if (!Append(line)) {
        // Lost, and nothing of it left in the file; the file is down from here on.
        m_WriteFailed = true;
        GoDown();
        ++m_LostLines;
        return;
    }
    ++m_LineCount;
    // The rotation follows the line that fills the file, so the next line starts in the new one.
    if (m_LineCount >= m_MaxFileLength) {
        RotateFiles();
    }
}

// Writes the whole text or reports failure after trying to take back the part that went in. Short
// writes are continued and interrupted ones repeated; a result of 0 counts as failure, which keeps
// the loop from spinning.
bool FileLogWriter::Append(std::string_view text) {
    if (m_File < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t const result = ::write(m_File, text.data() + written, text.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // The file ends with the part that went in: cut it off. Every write
        // appends, so that part is the file's last bytes.
        struct stat status {};
        // Example: 60 of 100 bytes went in and the file is now 1060 bytes long, so it is cut back
        // to 1000. The size check keeps the new length from becoming negative if the file has
        // shrunk meanwhile.
        if (written > 0 && ::fstat(m_File, &status) == 0 && static_cast<std::size_t>(status.st_size) >= written) {
            if (::ftruncate(m_File, status.st_size - static_cast<off_t>(written)) != 0) {
                PrintToStderr("LOGGING ERROR: Failed to remove a partly written entry from the log file");
            }
        }
        return false;
    }
    return true;
}

void FileLogWriter::GoDown() {
    // A second call must not reset the count of lost lines or push the next attempt further away.
    if (m_Down) {
        return;
    }
    m_Down = true;
    m_LostLines = 0;
    // Counts as an attempt, so the first real one comes a full REOPEN_INTERVAL after the failure.
    m_LastReopen = m_Now();
}

bool FileLogWriter::Reopen(std::string_view line) {
    std::chrono::steady_clock::time_point const now = m_Now();
    if (now - m_LastReopen < REOPEN_INTERVAL) {
        return false;
    }
    // Noted before trying, so a failed attempt also waits out the interval and a broken disk is
    // not hit with every line.
    m_LastReopen = now;
    CloseFile();
    // Opened without truncation to keep what was logged before the failure.
    if (!OpenFile(false)) {
        return false;
    }
    struct stat status {};
    // An empty file, for instance one newly created because the old one was deleted, needs the
    // header; one with content already goes on after its last line.
    std::string text = ::fstat(m_File, &status) == 0 && status.st_size == 0 ? Header() : std::string();
    std::string const warning = "Log file reopened, " + std::to_string(m_LostLines) +
                                " lines were lost while it could not be written";
    // Not through FormatLine: its area holds the line the caller is writing.
    text += GetTimeString() + '\t' + LogLevelToString(LogLevel::WARN) + ":\t" + warning + '\n';
    text += line;
    // Header, warning and line go in as one text, so a failure takes all of them back and the
    // caller can count the line as lost. m_Down stays set and a later call tries again.
    if (!Append(text)) {
        m_WriteFailed = true;
        return false;
    }
    // Two entries were added, the warning and the caller's line; header lines are not counted.
    m_LineCount += 2;
    m_Down = false;
    PrintToStderr("LOGGING: " + warning);
    if (m_LineCount >= m_MaxFileLength) {
        RotateFiles();
    }
    return true;
}

void FileLogWriter::SetMaxFileLength(uint32_t lines) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_MaxFileLength = lines < 100 ? 100 : lines;
}

void FileLogWriter::SetRotationFileCount(uint32_t count) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_RotationFileCount = count == 0 ? 1 : count;
    // Applied at once, so lowering the count removes the surplus files without waiting for a
    // rotation.
    DeleteAdditionalFiles();
}

uint32_t FileLogWriter::GetMaxFileLength() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_MaxFileLength;
}

uint32_t FileLogWriter::GetRotationFileCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RotationFileCount;
}

std::string FileLogWriter::GetFileName(uint32_t index) const {
    // A 32-bit number has at most 10 digits, so this fits a pattern with a plain two-character
    // conversion, terminator included. The index counts from 0 and the number in the name from 1:
    // index 6 gives 7.
    std::string name(m_FileNamePattern.size() + 10, '\0');
    int const length = std::snprintf(name.data(), name.size(), m_FileNamePattern.c_str(), index + 1);
    name.resize(length < 0 ? 0 : std::min(static_cast<std::size_t>(length), name.size() - 1));
    return name;
}

void FileLogWriter::RotateFiles() {
    uint32_t const count = m_RotationFileCount;
    if (count < 2) {
        return;
    }
    DeleteFile(GetFileName(count - 1));
    // Works from the oldest file down so that no move overwrites a file still needed. With a count
    // of 4, number 4 is deleted, 3 becomes 4, 2 becomes 3 and, after the loop, 1 becomes 2.
    for (uint32_t i = count - 2; i >= 1; --i) {
        MoveFile(GetFileName(i), GetFileName(i + 1));
    }
    // Kept open until here so that errors of the moves above can still go into the current log; an
    // error of the next move reaches stderr alone.
    CloseFile();
    MoveFile(GetFileName(0), GetFileName(1));

    m_LineCount = 0;
    if (OpenFile(true)) {
        // A failed header only sets the flag; the next Write sees it and takes the file down.
        m_WriteFailed = !Append(Header());
    } else {
        PrintToStderr("Failed to open log file");
    }
}

std::string FileLogWriter::Header() const {
    return "Tarvik log file\n" + ("Startup time: " + CTimeString(m_StartTime)) +
           ("Current time: " + CTimeString(std::chrono::system_clock::now())) +
           ("Software version: " + Version::GetVersionSemVer() + '\n') + std::string(79, '*') + "\n\n";
}

bool FileLogWriter::OpenFile(bool truncate) {
    CloseFile();
    // O_APPEND puts every write at the end, which Append needs to cut off a partial entry.
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    m_File = ::open(PathOf(GetFileName(0)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                    0666);
    m_WriteFailed = false;
    return m_File >= 0;
}

void FileLogWriter::MoveFile(std::string const& from, std::string const& to) {
    std::error_code ec;
    if (!fs::exists(PathOf(from), ec)) {
        // A gap in the sequence moves along with the rotation; without this an older file could
        // stay behind under the target's number.
        DeleteFile(to);
        return;
    }
    fs::rename(PathOf(from), PathOf(to), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        ReportError("LOGGING ERROR: Failed to move log file '" + from + "' to '" + to + "': " + ec.message());
    }
}

void FileLogWriter::DeleteFile(std::string const& name) {
    std::error_code ec;
    fs::remove(PathOf(name), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        ReportError("LOGGING ERROR: Failed to delete log file '" + name + "': " + ec.message());
    }
}

void FileLogWriter::CloseFile() {
    if (m_File >= 0) {
        ::close(m_File);
        m_File = -1;
    }
    m_WriteFailed = false;
}

void FileLogWriter::DeleteAdditionalFiles() {
    std::error_code ec;
    fs::directory_iterator it(m_Folder.empty() ? std::string(".") : m_Folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        std::string const name = it->path().filename().string();
        int number = -1;
        if (std::sscanf(name.c_str(), m_FileNamePattern.c_str(), &number) != 1) {
            continue;
        }
        // The scan also accepts names that only resemble the pattern
        // (log7.txt, log12_backup.csv); only an exact log file name counts.
        if (number < 1 || GetFileName(static_cast<uint32_t>(number - 1)) != name) {
            continue;
        }
        // With a count of 5, number 5 stays and 6 goes. The wider signed type avoids comparing
        // signed with unsigned.
        if (static_cast<int64_t>(m_RotationFileCount) < number) {
            std::error_code removeError;
            if (!fs::remove(it->path(), removeError)) {
                PrintToStderr("Failed to remove log file '" + it->path().string() + "'");
            }
        }
    }
}

void FileLogWriter::ReportError(std::string const& line) {
    // Uses Append directly because the callers already hold m_Mutex, which Write would lock again.
    // The line is not added to m_LineCount.
    if (m_File >= 0 && !m_WriteFailed) {
        Append(line + '\n');
    }
    PrintToStderr(line);
}

OvixLogWriter::OvixLogWriter() : m_Slots(MaxEntries) {
    for (auto& slot : m_Slots) {
        // Reserved up front so that Write can usually reuse a slot's memory instead of allocating.
        slot.message.reserve(ReservedLineLength);
    }
}

void OvixLogWriter::Write(std::string_view message, LogLevel level) {
    auto const now = LineTime();
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Count == MaxEntries) {
        // Full: the oldest line gives way.
        m_Oldest = (m_Oldest + 1) % MaxEntries;
        --m_Count;
    }
    // The slot after the newest line, wrapping at the end of the array; after the step above, a
    // full ring reuses the slot of the line just dropped.
    Slot& slot = m_Slots[(m_Oldest + m_Count) % MaxEntries];
    slot.message.assign(message.data(), message.size());
    slot.level = level;
    slot.stamp = now;
    ++m_Count;
}

bool OvixLogWriter::FetchEntry(std::chrono::steady_clock::time_point& stamp, LogLevel& level, std::string& message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Count == 0) {
        return false;
    }
    Slot const& oldest = m_Slots[m_Oldest];
    stamp = oldest.stamp;
    level = oldest.level;
    // Copied rather than moved, so the slot keeps its reserved memory for later lines.
    message.assign(oldest.message);
    m_Oldest = (m_Oldest + 1) % MaxEntries;
    --m_Count;
    return true;
}

} // namespace Logging

Log::Log() : m_StartTime(LogStartTime()) {
    // Order matters: every message reaches the writers in this order.
    m_OvixLogWriter = std::make_shared<Logging::OvixLogWriter>();
    m_Writers.push_back(std::make_shared<Logging::CommandLineLogWriter>());
    // The files are rotated with the first line, so that a run can hold its
    // first lines back (HoldFileLines).
    m_Writers.push_back(std::make_shared<Logging::FileLogWriter>(std::chrono::steady_clock::now,
                                                                 Logging::FileLogWriter::Start::WithFirstLine));
    m_Writers.push_back(m_OvixLogWriter);
}

// `ovixWriter` is merely stored here; it receives lines only if it is in `writers` as well.
Log::Log(std::vector<std::shared_ptr<Logging::ILogWriter>> writers, std::shared_ptr<Logging::OvixLogWriter> ovixWriter,
         bool limitRepeats)
    : m_LimitRepeats(limitRepeats), m_Writers(std::move(writers)), m_StartTime(LogStartTime()),
      m_OvixLogWriter(std::move(ovixWriter)) {}

Log* Log::instance() {
    // Built on first use (at the latest by the static initialiser below), so it
    // exists and the log files are rotated before the first line. It is never
    // destroyed: threads that still log while the
    // process exits must not meet a destroyed logger, and every line is
    // flushed when written.
    static Log* const s_Instance = new Log();
    return s_Instance;
}

namespace {
// Builds the logger during static initialisation, before main and before the
// program can change its working directory, so the log files go to the
// folder the process was started in.
[[maybe_unused]] Log* const s_EarlyInstance = Log::instance();
} // namespace

void Log::Dispatch(LogLevel level, std::string_view text) {
    // t_Defers belongs to the thread and is shared by all loggers, m_Defers belongs to this
    // logger. Both must be set, otherwise the ring may not exist yet.
    if (t_Defers && m_Defers.load(std::memory_order_acquire)) {
        if (Defer(level, text)) {
            return;
        }
        // Defer refuses FATAL and overlong lines. Writing out the ring first keeps this line
        // behind the earlier ones of its thread.
        Flush();
    }
    WriteNow(level, text);
}

void Log::DispatchLimited(LogLevel level, uint64_t key, std::string_view text) {
    // FATAL lines are never held back, nor DEBUG lines, which only a debug
    // flag someone set asks for.
    if (level >= LogLevel::FATAL || level == LogLevel::DEBUG || !m_LimitRepeats) {
        Dispatch(level, text);
        return;
    }
    char summary[Logging::LogRateLimit::SummaryLength];
    std::size_t summaryLength = 0;
    int summaryLevel = 0;
    bool const pass = m_RateLimit.Admit(key, static_cast<int>(level), text, summary, summaryLength, summaryLevel);
    // The summary and the line are handled apart: a summary goes out at its own level, ahead of
    // the current line, even if that line is held back.
    if (summaryLength > 0) {
        Dispatch(static_cast<LogLevel>(summaryLevel), std::string_view(summary, summaryLength));
    }
    if (pass) {
        Dispatch(level, text);
    }
}

void Log::WriteNow(LogLevel level, std::string_view text) {
    // Takes no lock, so writers must cope with concurrent calls themselves. An exception from one
    // writer keeps the line from those after it.
    for (auto const& writer : m_Writers) {
        writer->Write(text, level);
    }
}

void Log::DeferWritesOfThisThread() {
    if (t_Defers) {
        return;
    }
    std::call_once(m_DeferStart, [this] {
        m_Deferred = std::make_unique<std::array<DeferredLine, DeferredSlots>>();
        // Set after the ring is allocated; the release store pairs with the acquire loads in
        // Dispatch and Flush, so whoever sees true also sees the ring.
        m_Defers.store(true, std::memory_order_release);
        m_DeferWriter = std::thread([this] { WriteDeferredLines(); });
        // The process-wide logger is never destroyed: what it still keeps
        // when the process exits is written then.
        if (this == instance()) {
            std::atexit([] { Log::instance()->Flush(); });
        }
    });
    t_Defers = true;
}

// True means the line is dealt with, either kept or counted as lost; false means the caller has to
// write it.
bool Log::Defer(LogLevel level, std::string_view text) {
    if (level == LogLevel::FATAL || text.size() > DeferredLineSize) {
        return false;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_DeferMutex);
        // A full ring drops the new line instead of waiting, so the logging thread is not held up
        // by slow output.
        if (m_DeferCount == DeferredSlots) {
            ++m_DeferLost;
            return true;
        }
        DeferredLine& line = (*m_Deferred)[(m_DeferHead + m_DeferCount) % DeferredSlots];
        line.level = level;
        // Taken under the lock, so stamps in the ring follow the order of the lines.
        line.stamp = std::chrono::steady_clock::now();
        line.length = text.size();
        std::memcpy(line.text.data(), text.data(), text.size());
        ++m_DeferCount;
        // Exact equality wakes the writer thread once as the ring reaches half full, not for every
        // line beyond; below that its 5 ms timeout is enough.
        wake = m_DeferCount == DeferredSlots / 2;
    }
    if (wake) {
        m_DeferWake.notify_one();
    }
    return true;
}

void Log::Flush() {
    if (!m_Defers.load(std::memory_order_acquire)) {
        return;
    }
    // Lets one thread drain at a time, which keeps the lines in order and protects the shared
    // m_FlushLine. m_DeferMutex is held just for the copy, so logging threads do not wait for the
    // output.
    std::lock_guard<std::mutex> order(m_FlushMutex);
    unsigned long long lost = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_DeferMutex);
            if (m_DeferCount == 0) {
                lost = m_DeferLost;
                m_DeferLost = 0;
                break;
            }
            DeferredLine const& kept = (*m_Deferred)[m_DeferHead];
            m_FlushLine.level = kept.level;
            m_FlushLine.stamp = kept.stamp;
            m_FlushLine.length = kept.length;
            std::memcpy(m_FlushLine.text.data(), kept.text.data(), kept.length);
            m_DeferHead = (m_DeferHead + 1) % DeferredSlots;
            --m_DeferCount;
        }
        t_LineStamp = &m_FlushLine.stamp;
        // A failing writer costs at most this line; the loop goes on with the rest and the stamp
        // pointer is still cleared.
        try {
            WriteNow(m_FlushLine.level, std::string_view(m_FlushLine.text.data(), m_FlushLine.length));
        } catch (...) {
        }
        t_LineStamp = nullptr;
    }
    // Reported once the ring is empty, with the current time as its stamp since t_LineStamp is
    // cleared.
    if (lost > 0) {
        char text[128];
        int const length =
            std::snprintf(text, sizeof text, "Log: %llu lines were lost, the log could not keep up", lost);
        try {
            WriteNow(LogLevel::WARN, std::string_view(text, static_cast<std::size_t>(length)));
        } catch (...) {
        }
    }
}

void Log::WriteDeferredLines() {
    for (;;) {
        bool stop = false;
        {
            std::unique_lock<std::mutex> lock(m_DeferMutex);
            m_DeferWake.wait_for(lock, std::chrono::milliseconds(5),
                                 [this] { return m_DeferStop || m_DeferCount >= DeferredSlots / 2; });
            stop = m_DeferStop;
        }
        // Runs after the stop flag was read, so lines kept before the stop are still written
        // before the thread ends.
        Flush();
        if (stop) {
            return;
        }
    }
}

Log::~Log() {
    if (m_DeferWriter.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_DeferMutex);
            m_DeferStop = true;
        }
        m_DeferWake.notify_one();
        // Waits for the final Flush; destroying a thread that is still joinable would terminate
        // the process.
        m_DeferWriter.join();
    }
}

char* Log::FormatArea() {
    // One area per thread, shared by all loggers: the next text formatted on the same thread
    // overwrites it.
    thread_local char area[FormatAreaSize];
    return area;
}

void Log::addInternal(LogLevel level, std::string const& text) { Emit(level, text); }

void Log::Emit(LogLevel level, std::string_view text) {
    // A line at exactly the minimum level passes.
    if (m_MinimumLevel > level) {
        return;
    }
    try {
        DispatchLimited(level, Logging::LogRateLimit::PlainKey(text, static_cast<int>(level)), text);
    } catch (...) {
        // Logging never throws to its caller, and a writer's failure must not
        // be logged through the logger again.
    }
}

void Log::ReportFailure(char const* prefix, std::string const& format) noexcept {
    try {
        // Building the string can throw as well, so it sits inside the try; an exception leaving a
        // noexcept function would end the process.
        addInternal(LogLevel::ERROR, prefix + format);
    } catch (...) {
    }
}

void Log::addDebug(std::string_view text) { instance()->Emit(LogLevel::DEBUG, text); }
void Log::addInfo(std::string_view text) { instance()->Emit(LogLevel::INFO, text); }
void Log::addWarn(std::string_view text) { instance()->Emit(LogLevel::WARN, text); }
void Log::addError(std::string_view text) { instance()->Emit(LogLevel::ERROR, text); }
void Log::addFatal(std::string_view text) { instance()->Emit(LogLevel::FATAL, text); }
void Log::addSeparatorInfo(std::string const& text) { instance()->addSeparator(text); }
std::string Log::GetLogFileTime() { return instance()->LogFileTime(); }

void Log::HoldFileLines() {
    for (auto const& writer : instance()->m_Writers) {
        if (auto const file = std::dynamic_pointer_cast<Logging::FileLogWriter>(writer)) {
            file->Hold();
        }
    }
}

void Log::ReleaseFileLines() {
    Log* const log = instance();
    log->Flush(); // the lines kept for the logger's thread reach the writer first
    for (auto const& writer : log->m_Writers) {
        if (auto const file = std::dynamic_pointer_cast<Logging::FileLogWriter>(writer)) {
            file->Release();
        }
    }
}

void Log::addSeparator(std::string const& text) {
    constexpr std::size_t Width = 80;
    if (text.empty()) {
        addInternal(LogLevel::INFO, std::string());
        addInternal(LogLevel::INFO, std::string(Width, '*'));
        return;
    }
    addInternal(LogLevel::INFO, std::string());
    addInternal(LogLevel::INFO, std::string());
    // From 72 characters on the text no longer fits the centred form and gets a fixed frame, which
    // may exceed the width.
    if (text.size() >= Width - 8) {
        addInternal(LogLevel::INFO, "*** %s ***", text);
        return;
    }
    // A text of 10 characters gives p = 35: spaces at 34 and 45, the text from 35 to 44 and 34
    // stars on either side. The limit above keeps p at 4 or more, so p - 1 stays in range.
    std::size_t const p = (Width - text.size()) / 2;
    std::string line(Width, '*');
    line[p - 1] = ' ';
    line[p + text.size()] = ' ';
    line.replace(p, text.size(), text);
    addInternal(LogLevel::INFO, line);
}

std::string Log::LogFileTime() const {
    for (auto const& writer : m_Writers) {
        if (auto const file = std::dynamic_pointer_cast<Logging::FileLogWriter>(writer)) {
            // The first file writer answers; its time is the time elapsed since the log started,
            // not the time of day.
            return file->GetTimeString();
        }
    }
    return "n/a";
}

} // namespace Tarvik
