#include "foundation/CSVLogger.h"

#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Tarvik::Logging {

namespace {

// A batch of records gathers for this long before the writer writes it (or
// until the ring is half full), so the file is written a few times a second.
constexpr std::chrono::milliseconds BatchInterval{50};

} // namespace

CSVLogger::CSVLogger(std::initializer_list<std::string> formats, std::initializer_list<std::string> names,
                     char separator, bool decimalComma)
    : CSVLogger(std::vector<std::string>(formats), std::vector<std::string>(names), separator, decimalComma) {}

CSVLogger::CSVLogger(std::vector<std::string> formats, std::vector<std::string> names, char separator,
                     bool decimalComma)
    : m_DecimalComma(decimalComma), m_Separator(separator), m_Formats(std::move(formats)),
      m_Header(MakeFormatString(names, separator)), m_LineFormat(MakeFormatString(m_Formats, separator)) {}

CSVLogger::~CSVLogger() {
    if (m_Writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_WakeMutex);
            m_Stop = true;
        }
        m_Wake.notify_one();
        m_Writer.join();
    }
    Close();
}

std::string CSVLogger::MakeFormatString(std::initializer_list<std::string> parts, char separator) {
    return MakeFormatString(std::vector<std::string>(parts), separator);
}

std::string CSVLogger::MakeFormatString(std::vector<std::string> const& parts, char separator) {
    std::string result;
    bool first = true;
    for (auto const& part : parts) {
        if (!first) {
            result += separator;
        }
        result += part;
        first = false;
    }
    return result;
}

void CSVLogger::ReplaceDecimalSeparator(std::string& text, char separator) {
    if (separator == '.') {
        return;
    }
    auto const isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && isDigit(text[i - 1]) && isDigit(text[i + 1])) {
            text[i] = separator;
        }
    }
}

bool CSVLogger::Open(std::string const& path, bool quiet) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    TakeRequestLocked();
    FlushLocked();
    return OpenLocked(path, quiet);
}

bool CSVLogger::OpenLocked(std::string const& path, bool quiet) {
    if (m_File.is_open()) {
        CloseLocked();
    }
    m_Quiet = quiet;
    if (!quiet) {
        Log::instance()->addInternal(LogLevel::INFO, "CSVLogger: Opening file '%s'", path);
    }
    m_File.clear();
    m_File.open(path, std::ios::out | std::ios::trunc);
    if (!m_File.is_open() || !m_File.good()) {
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::ERROR, "CSVLogger: Could not open file '%s'", path);
        }
        m_File.close();
        m_IsOpen.store(false, std::memory_order_release);
        m_OpenFailed.store(true, std::memory_order_release);
        return false;
    }
    m_IsOpen.store(true, std::memory_order_release);
    m_OpenFailed.store(false, std::memory_order_release);
    WriteLineLocked(m_Header.data(), m_Header.size());
    m_File.flush();
    return true;
}

void CSVLogger::WriteLineLocked(char const* text, std::size_t length) {
    m_File.write(text, static_cast<std::streamsize>(length));
    m_File << '\n';
}

void CSVLogger::AddLine(std::string const& text) {
    if (m_LineBytes > 0) {
        KeepLine(text);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_File.is_open()) {
        return;
    }
    WriteLineLocked(text.data(), text.size());
    m_File.flush();
}

bool CSVLogger::KeepLine(std::string const& text) {
    std::uint32_t const length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    std::size_t const needed = sizeof length + length;
    std::lock_guard<std::mutex> add(m_AddMutex);
    std::size_t const tail = m_LineTail.load(std::memory_order_relaxed);
    std::size_t const head = m_LineHead.load(std::memory_order_acquire);
    if (m_LineBytes - (tail - head) < needed) {
        m_Lost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    std::size_t at = tail;
    for (char c : bytes) {
        m_Lines[at++ % m_LineBytes] = c;
    }
    for (std::size_t i = 0; i < length; ++i) {
        m_Lines[at++ % m_LineBytes] = text[i];
    }
    m_LineTail.store(at, std::memory_order_release);
    // The writer looks every batch interval; half a ring calls it at once.
    if (at - head >= m_LineBytes / 2 && tail - head < m_LineBytes / 2) {
        m_Wake.notify_one();
    }
    return true;
}

void CSVLogger::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    TakeRequestLocked();
    FlushLocked();
    CloseLocked();
}

void CSVLogger::CloseLocked() {
    m_OpenFailed.store(false, std::memory_order_release);
    if (!m_File.is_open()) {
        return;
    }
    if (!m_Quiet) {
        Log::addInfo("CSVLogger: Closing file");
    }
    m_File.close(); // sets the fail flag when the close fails
    m_IsOpen.store(false, std::memory_order_release);
}

void CSVLogger::DeferWrites(std::size_t slots, std::size_t lineBytes) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    std::lock_guard<std::mutex> add(m_AddMutex);
    if (m_Writer.joinable() || (slots == 0 && lineBytes == 0)) {
        return;
    }
    m_Ring.assign(slots * m_Formats.size(), 0.0);
    m_Record.assign(m_Formats.size(), 0.0);
    m_Line.reserve(m_Formats.size() * 24);
    m_Slots = slots;
    m_Lines.assign(lineBytes, '\0');
    m_LineBytes = lineBytes;
    {
        // A path of this length is handed over without allocating.
        std::lock_guard<std::mutex> request(m_RequestMutex);
        for (PendingRequest& pending : m_Requests) {
            pending.path.reserve(256);
        }
    }
    m_Writer = std::thread([this] { WriteKeptRecords(); });
}

void CSVLogger::OpenLater(std::string const& path) { Ask(Request::Open, &path); }

void CSVLogger::CloseLater() { Ask(Request::Close, nullptr); }

void CSVLogger::Ask(Request request, std::string const* path) {
    if (!m_Writer.joinable()) {
        if (request == Request::Open) {
            Open(*path);
        } else {
            Close();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        if (m_RequestCount < MostRequests) {
            ++m_RequestCount;
        }
        PendingRequest& pending = m_Requests[m_RequestCount - 1];
        pending.request = request;
        if (path != nullptr && pending.path != *path) {
            pending.path = *path;
        }
        pending.records = m_Tail.load(std::memory_order_acquire);
        pending.lines = m_LineTail.load(std::memory_order_acquire);
        m_RequestsAsked.fetch_add(1, std::memory_order_acq_rel);
    }
    m_Wake.notify_one();
}

void CSVLogger::TakeRequestLocked() {
    if (!RequestPending()) {
        return;
    }
    PendingRequest taken[MostRequests];
    std::size_t count = 0;
    std::size_t asked = 0;
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        count = m_RequestCount;
        for (std::size_t i = 0; i < count; ++i) {
            taken[i].request = m_Requests[i].request;
            taken[i].path = m_Requests[i].path;
            taken[i].records = m_Requests[i].records;
            taken[i].lines = m_Requests[i].lines;
        }
        m_RequestCount = 0;
        asked = m_RequestsAsked.load(std::memory_order_acquire);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // What was kept before the request belongs to the file open until then.
        FlushLocked(taken[i].records, taken[i].lines);
        if (taken[i].request == Request::Open) {
            OpenLocked(taken[i].path, false);
        } else if (taken[i].request == Request::Close) {
            CloseLocked();
        }
    }
    m_RequestsDone.store(asked, std::memory_order_release);
}

bool CSVLogger::AddRecord(double const* values, std::size_t count) {
    std::size_t const columns = m_Formats.size();
    if (count != columns) {
        return false;
    }
    std::lock_guard<std::mutex> add(m_AddMutex);
    if (m_Slots == 0) {
        return false;
    }
    std::size_t const tail = m_Tail.load(std::memory_order_relaxed);
    std::size_t const head = m_Head.load(std::memory_order_acquire);
    if (tail - head == m_Slots) {
        m_Lost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::copy(values, values + count, m_Ring.begin() + static_cast<std::ptrdiff_t>((tail % m_Slots) * columns));
    m_Tail.store(tail + 1, std::memory_order_release);
    // The writer looks every batch interval; half a ring calls it at once.
    if (tail + 1 - head == m_Slots / 2) {
        m_Wake.notify_one();
    }
    return true;
}

void CSVLogger::Flush() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    TakeRequestLocked();
    FlushLocked();
}

void CSVLogger::FlushLocked() {
    FlushLocked(m_Tail.load(std::memory_order_acquire), m_LineTail.load(std::memory_order_acquire));
}

void CSVLogger::FlushLocked(std::size_t records, std::size_t lineBytes) {
    std::size_t const columns = m_Formats.size();
    bool wrote = false;
    for (std::size_t head = m_Head.load(std::memory_order_relaxed); m_Slots > 0 && head < records; ++head) {
        auto const first = m_Ring.begin() + static_cast<std::ptrdiff_t>((head % m_Slots) * columns);
        std::copy(first, first + static_cast<std::ptrdiff_t>(columns), m_Record.begin());
        m_Head.store(head + 1, std::memory_order_release);
        if (!m_File.is_open()) {
            continue;
        }
        m_Line.clear();
        for (std::size_t i = 0; i < columns; ++i) {
            if (i > 0) {
                m_Line += m_Separator;
            }
            char text[512];
            int const n = std::snprintf(text, sizeof text, m_Formats[i].c_str(), m_Record[i]);
            if (n > 0) {
                m_Line.append(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
            }
        }
        if (m_DecimalComma) {
            ReplaceDecimalSeparator(m_Line, ',');
        }
        WriteLineLocked(m_Line.data(), m_Line.size());
        wrote = true;
    }
    for (std::size_t head = m_LineHead.load(std::memory_order_relaxed); m_LineBytes > 0 && head < lineBytes;) {
        char bytes[sizeof(std::uint32_t)];
        for (char& c : bytes) {
            c = m_Lines[head++ % m_LineBytes];
        }
        std::uint32_t length = 0;
        std::memcpy(&length, bytes, sizeof length);
        m_Line.clear();
        for (std::uint32_t i = 0; i < length; ++i) {
            m_Line += m_Lines[head++ % m_LineBytes];
        }
        m_LineHead.store(head, std::memory_order_release);
        if (m_File.is_open()) {
            WriteLineLocked(m_Line.data(), m_Line.size());
            wrote = true;
        }
    }
    if (wrote) {
        m_File.flush();
    }
    unsigned long long const lost = m_Lost.load(std::memory_order_relaxed);
    if (lost > m_LostReported) {
        Log::instance()->addInternal(LogLevel::WARN, "CSVLogger: %llu records were lost, the file could not keep up",
                                     lost - m_LostReported);
        m_LostReported = lost;
    }
}

unsigned long long CSVLogger::GetLostRecords() const { return m_Lost.load(std::memory_order_relaxed); }

void CSVLogger::WriteKeptRecords() {
    for (;;) {
        bool stop = false;
        {
            std::unique_lock<std::mutex> lock(m_WakeMutex);
            m_Wake.wait_for(lock, BatchInterval, [this] {
                return m_Stop || RequestPending() ||
                       (m_Slots > 0 &&
                        m_Tail.load(std::memory_order_acquire) - m_Head.load(std::memory_order_relaxed) >=
                            m_Slots / 2) ||
                       (m_LineBytes > 0 &&
                        m_LineTail.load(std::memory_order_acquire) - m_LineHead.load(std::memory_order_relaxed) >=
                            m_LineBytes / 2);
            });
            stop = m_Stop;
        }
        Flush();
        if (stop) {
            return;
        }
    }
}

bool CSVLogger::IsGood() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_File.is_open() && m_File.good();
}

} // namespace Tarvik::Logging
