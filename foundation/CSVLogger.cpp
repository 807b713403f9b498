#include "foundation/CSVLogger.h"

#include "foundation/Log.h"

namespace Tarvik::Logging {

CSVLogger::CSVLogger(std::initializer_list<std::string> formats, std::initializer_list<std::string> names,
                     char separator, bool decimalComma)
    : m_DecimalComma(decimalComma), m_Header(MakeFormatString(names, separator)),
      m_LineFormat(MakeFormatString(formats, separator)) {}

CSVLogger::~CSVLogger() { Close(); }

std::string CSVLogger::MakeFormatString(std::initializer_list<std::string> parts, char separator) {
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

void CSVLogger::Open(std::string const& path) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_File.is_open()) {
        Close();
    }
    Log::instance()->addInternal(LogLevel::INFO, "CSVLogger: Opening file '%s'", path);
    m_File.open(path, std::ios::out | std::ios::trunc);
    if (!m_File.is_open() || !m_File.good()) {
        Log::instance()->addInternal(LogLevel::ERROR, "CSVLogger: Could not open file '%s'", path);
        m_File.close();
        return;
    }
    AddLine(m_Header);
}

void CSVLogger::AddLine(std::string const& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_File.is_open()) {
        return;
    }
    m_File << text << '\n';
    m_File.flush();
}

void CSVLogger::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_File.is_open()) {
        return;
    }
    Log::addInfo("CSVLogger: Closing file");
    m_File.close(); // sets the fail flag when the close fails
}

bool CSVLogger::IsOpen() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_File.is_open();
}

bool CSVLogger::IsGood() const {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_File.is_open() && m_File.good();
}

} // namespace Tarvik::Logging
