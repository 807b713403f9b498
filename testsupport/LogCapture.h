#pragma once
// Collects what the process-wide logger logs while a test runs, through the
// logger's client ring (which keeps the newest entries).

#include "foundation/Log.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Tarvik::Test {

class LogCapture {
public:
    struct Entry {
        Logging::LogLevel level;
        std::string message;
    };

    LogCapture() { Clear(); }

    // Forgets everything logged so far; the logger's rate limit starts
    // afresh, so that lines earlier tests repeated are not held back.
    void Clear() {
        Fetch();
        m_Entries.clear();
        Log::instance()->ResetRateLimit();
    }

    // Every entry logged since the construction or the last Clear.
    std::vector<Entry> const& Fetch() {
        std::chrono::steady_clock::time_point stamp;
        Logging::LogLevel level{};
        std::string message;
        while (Log::instance()->GetOvixLogWriter()->FetchEntry(stamp, level, message)) {
            m_Entries.push_back({level, message});
        }
        return m_Entries;
    }

    // True when this exact line was logged since the construction or the last Clear.
    bool Contains(Logging::LogLevel level, std::string const& message) {
        Fetch();
        return std::any_of(m_Entries.begin(), m_Entries.end(),
                           [&](Entry const& e) { return e.level == level && e.message == message; });
    }

    // A line of the level that begins with `prefix`.
    bool ContainsPrefix(Logging::LogLevel level, std::string const& prefix) {
        Fetch();
        return std::any_of(m_Entries.begin(), m_Entries.end(),
                           [&](Entry const& e) { return e.level == level && e.message.rfind(prefix, 0) == 0; });
    }

    int Count(Logging::LogLevel level) {
        Fetch();
        return static_cast<int>(
            std::count_if(m_Entries.begin(), m_Entries.end(), [&](Entry const& e) { return e.level == level; }));
    }

private:
    std::vector<Entry> m_Entries;
};

} // namespace Tarvik::Test
