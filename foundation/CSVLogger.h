#pragma once
// One comma-separated-values file: a header line of column names, then one
// line per record. The owner formats each record with GetFormatString() and
// hands the finished line to AddLine; every line is flushed when written.

#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>

namespace Tarvik::Logging {

class CSVLogger {
public:
    CSVLogger(std::initializer_list<std::string> formats, std::initializer_list<std::string> names, char separator,
              bool decimalComma);
    ~CSVLogger();
    CSVLogger(CSVLogger const&) = delete;
    CSVLogger& operator=(CSVLogger const&) = delete;

    // The entries with the separator between each two of them.
    static std::string MakeFormatString(std::initializer_list<std::string> parts, char separator);
    // Replaces every '.' that has a decimal digit on both sides.
    static void ReplaceDecimalSeparator(std::string& text, char separator);

    // Truncates the file and writes the header; a failure is logged and
    // leaves the logger closed.
    void Open(std::string const& path);
    // Writes the text and a newline; does nothing while closed.
    void AddLine(std::string const& text);
    void Close();

    std::string const& GetFormatString() const { return m_LineFormat; }
    bool GetDecimalComma() const { return m_DecimalComma; }
    bool IsOpen() const;
    // Open and the stream in a good state.
    bool IsGood() const;
    // Held by an owner that checks the state, formats and adds a record as
    // one step while another thread may close or reopen the file.
    std::recursive_mutex& GetMutex() const { return m_Mutex; }

private:
    bool m_DecimalComma;
    std::string m_Header;
    std::string m_LineFormat;
    std::ofstream m_File;
    mutable std::recursive_mutex m_Mutex;
};

} // namespace Tarvik::Logging
