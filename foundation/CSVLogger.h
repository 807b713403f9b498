#pragma once
// One comma-separated-values file: a header line of column names, then one
// line per record. The owner formats each record with GetFormatString() and
// hands the finished line to AddLine; every line is flushed when written.
//
// An owner on the control cycle hands its records over as numbers instead
// (DeferWrites, then AddRecord): they wait in a fixed ring, and the logger's
// own writer thread turns each into its line and writes it, so the caller
// never formats, never waits for the file and allocates nothing. Finished
// lines can wait in a ring of their own (AddLine once DeferWrites gave it
// room), and such an owner asks the writer to open or close the file
// (OpenLater, CloseLater) instead of doing it itself.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Logging {

class CSVLogger {
public:
    CSVLogger(std::initializer_list<std::string> formats, std::initializer_list<std::string> names, char separator,
              bool decimalComma);
    // One printf format for a double per column.
    CSVLogger(std::vector<std::string> formats, std::vector<std::string> names, char separator, bool decimalComma);
    ~CSVLogger();
    CSVLogger(CSVLogger const&) = delete;
    CSVLogger& operator=(CSVLogger const&) = delete;

    // The entries with the separator between each two of them.
    static std::string MakeFormatString(std::initializer_list<std::string> parts, char separator);
    static std::string MakeFormatString(std::vector<std::string> const& parts, char separator);
    // Replaces every '.' that has a decimal digit on both sides.
    static void ReplaceDecimalSeparator(std::string& text, char separator);

    // Truncates the file and writes the header; true when it is open. A
    // failure leaves the logger closed and is logged, unless `quiet` (an
    // owner that reports it in its own words; then opening and closing are
    // not logged either). A request for the writer not yet carried out is
    // carried out first.
    bool Open(std::string const& path, bool quiet = false);
    // Writes the text and a newline; does nothing while closed. With a ring
    // for lines (DeferWrites) the line waits there for the writer thread
    // instead, and one that finds no room is lost and counted.
    void AddLine(std::string const& text);
    // Writes the records still kept, then closes the file; a request for
    // the writer not yet carried out is carried out first.
    void Close();

    // From now on records given to AddRecord wait in a ring of `slots`
    // records, lines given to AddLine in a ring of `lineBytes` bytes (none:
    // AddLine writes at once), and the writer thread, started here, writes
    // them. Call once, before the first record; the thread ends with the
    // logger.
    void DeferWrites(std::size_t slots, std::size_t lineBytes = 0);
    // For an owner that must not wait for the file: the writer thread opens
    // `path` (as Open does, logged) or closes the file, once it has written
    // what was kept before the request into the file open until then. A
    // few requests wait in their order. Without a writer thread the file is
    // opened or closed at once.
    void OpenLater(std::string const& path);
    void CloseLater();
    // A request of OpenLater or CloseLater has not yet been carried out.
    bool RequestPending() const {
        return m_RequestsAsked.load(std::memory_order_acquire) != m_RequestsDone.load(std::memory_order_acquire);
    }
    // The last opening failed, and nothing opened or closed the file since.
    bool OpenFailed() const { return m_OpenFailed.load(std::memory_order_acquire); }
    // Keeps one record, a value per column, for the writer thread: true when
    // kept. Its line is the columns' formats applied to the values, joined by
    // the separator (with the decimal comma, when chosen), as GetFormatString
    // gives it. A record of another number of values is refused; a record
    // that finds the ring full is lost and counted. Records written while the
    // file is closed are dropped, as AddLine drops its lines.
    bool AddRecord(double const* values, std::size_t count);
    // Writes every kept record now and flushes the file.
    void Flush();
    // Records and lines lost to a full ring since the start.
    unsigned long long GetLostRecords() const;

    std::string const& GetFormatString() const { return m_LineFormat; }
    std::size_t GetColumnCount() const { return m_Formats.size(); }
    bool GetDecimalComma() const { return m_DecimalComma; }
    // Whether the file is open; waits for nothing.
    bool IsOpen() const { return m_IsOpen.load(std::memory_order_acquire); }
    // Open and the stream in a good state.
    bool IsGood() const;
    // Held by an owner that checks the state, formats and adds a record as
    // one step while another thread may close or reopen the file. The writer
    // thread holds it while it writes.
    std::recursive_mutex& GetMutex() const { return m_Mutex; }

private:
    enum class Request { None, Open, Close };

    // The writer thread's loop: waits for records, lets a batch gather, writes it.
    void WriteKeptRecords();
    // With m_Mutex held: writes the kept records and lines, up to the given
    // counts of them.
    void FlushLocked(std::size_t records, std::size_t lineBytes);
    void FlushLocked();
    // With m_Mutex held: carries out a request of OpenLater or CloseLater.
    void TakeRequestLocked();
    void Ask(Request request, std::string const* path);
    bool OpenLocked(std::string const& path, bool quiet);
    void CloseLocked();
    void WriteLineLocked(char const* text, std::size_t length);
    // Keeps a line in the ring of lines; false when it has no room.
    bool KeepLine(std::string const& text);

    bool m_DecimalComma;
    char m_Separator;
    std::vector<std::string> m_Formats;
    std::string m_Header;
    std::string m_LineFormat;
    std::ofstream m_File;
    bool m_Quiet{false};
    mutable std::recursive_mutex m_Mutex;
    std::atomic<bool> m_IsOpen{false};
    std::atomic<bool> m_OpenFailed{false};

    // The ring of kept records: `m_Slots` records of a value per column. The
    // adding thread (one at a time, under m_AddMutex) moves the tail, the
    // writer (under m_Mutex) the head; neither waits for the other.
    std::size_t m_Slots{0};
    std::vector<double> m_Ring;
    std::mutex m_AddMutex;
    std::atomic<std::size_t> m_Head{0}; // records taken, counted from the start
    std::atomic<std::size_t> m_Tail{0}; // records kept, counted from the start
    std::atomic<unsigned long long> m_Lost{0};
    // The ring of kept lines: each a 32-bit length and its characters,
    // wrapping around; positions counted in bytes from the start.
    std::size_t m_LineBytes{0};
    std::vector<char> m_Lines;
    std::atomic<std::size_t> m_LineHead{0};
    std::atomic<std::size_t> m_LineTail{0};
    // The requests for the writer, in their order, handed over under
    // m_RequestMutex, which is held only for that; each with the counts of
    // records and line bytes kept before it. A request that finds them all
    // taken replaces the last.
    struct PendingRequest {
        Request request{Request::None};
        std::string path;
        std::size_t records{0};
        std::size_t lines{0};
    };
    static constexpr std::size_t MostRequests = 4;
    std::mutex m_RequestMutex;
    PendingRequest m_Requests[MostRequests];
    std::size_t m_RequestCount{0};
    // Requests asked for and carried out, counted from the start.
    std::atomic<std::size_t> m_RequestsAsked{0};
    std::atomic<std::size_t> m_RequestsDone{0};
    unsigned long long m_LostReported{0}; // under m_Mutex
    // The writer's wake-up: a batch interval, half a ring, or the end.
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
    bool m_Stop{false}; // under m_WakeMutex
    std::thread m_Writer;
    // The writer's own copy of the record it formats and the line it builds, under m_Mutex.
    std::vector<double> m_Record;
    std::string m_Line;
};

} // namespace Tarvik::Logging
