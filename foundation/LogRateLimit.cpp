#include "foundation/LogRateLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tarvik::Logging {

LogRateLimit::LogRateLimit(Clock now) : m_Now(std::move(now)) {}

uint64_t LogRateLimit::Key(std::string_view source, int level) {
    // FNV-1a
    uint64_t hash = 14695981039346656037ull;
    for (char const c : source) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    hash ^= static_cast<uint64_t>(level) + 1;
    hash *= 1099511628211ull;
    return hash;
}

uint64_t LogRateLimit::PlainKey(std::string_view text, int level) {
    // A word carries a value when it holds a digit, a path separator, a quote
    // or a bracket: what callers splice into a text. The key ends before it.
    auto const valueCharacter = [](char c) {
        return (c >= '0' && c <= '9') || std::strchr("/\\\"'<>()[]{}=@#%*|~`", c) != nullptr;
    };
    std::size_t kept = 0;
    bool valueWord = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (valueWord) {
                break;
            }
            kept = i;
            continue;
        }
        if (text[i] != '\0' && valueCharacter(text[i])) {
            valueWord = true;
        }
    }
    // A line that opens with such a word (a heading framed in stars, a table
    // row) has no kind to read off: it is its own.
    return Key(kept == 0 ? text : text.substr(0, kept), level);
}

std::size_t LogRateLimit::FormatCount(unsigned long long count, char* out, std::size_t size) {
    char digits[32];
    int const n = std::snprintf(digits, sizeof(digits), "%llu", count);
    std::size_t length = 0;
    for (int i = 0; i < n && length + 1 < size; ++i) {
        if (i > 0 && (n - i) % 3 == 0) {
            out[length++] = ',';
            if (length + 1 >= size) {
                break;
            }
        }
        out[length++] = digits[i];
    }
    if (size > 0) {
        out[length] = '\0';
    }
    return length;
}

void LogRateLimit::Summarise(Source& source, char (&summary)[SummaryLength], std::size_t& summaryLength,
                             int& summaryLevel) {
    char count[32];
    FormatCount(source.held, count, sizeof(count));
    bool const cut = source.cut;
    int const n = std::snprintf(summary, SummaryLength, "%.*s%s … %s more like this in the last %d s",
                                static_cast<int>(source.sampleLength), source.sample.data(), cut ? "…" : "", count,
                                static_cast<int>(Window.count()));
    summaryLength = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), SummaryLength - 1);
    summaryLevel = source.level;
    source.held = 0;
}

bool LogRateLimit::Admit(uint64_t key, int level, std::string_view text, char (&summary)[SummaryLength],
                         std::size_t& summaryLength, int& summaryLevel) {
    summaryLength = 0;
    auto const now = m_Now();
    std::lock_guard lock(m_Mutex);
    auto ended = [&](Source const& s) { return now - s.windowStart >= Window; };

    Source* source = nullptr;
    Source* oldest = nullptr;
    for (Source& s : m_Sources) {
        if (s.used && s.key == key) {
            source = &s;
            break;
        }
        if (oldest == nullptr || !s.used || (oldest->used && s.windowStart < oldest->windowStart)) {
            oldest = &s;
        }
    }
    if (source == nullptr) {
        // A new source takes a free slot or the one followed longest.
        source = oldest;
        if (source->used && source->held > 0) {
            Summarise(*source, summary, summaryLength, summaryLevel);
        }
        *source = Source{};
        source->used = true;
        source->key = key;
        source->level = level;
        source->windowStart = now;
    } else if (ended(*source)) {
        if (source->held > 0) {
            Summarise(*source, summary, summaryLength, summaryLevel);
        }
        source->windowStart = now;
        source->passed = 0;
    }

    bool pass = true;
    if (source->passed < LinesPerWindow) {
        ++source->passed;
    } else {
        ++source->held;
        std::size_t length = std::min(text.size(), SampleLength);
        // Cut at the start of a character, not inside one.
        while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
        source->sampleLength = length;
        source->cut = length < text.size();
        std::memcpy(source->sample.data(), text.data(), source->sampleLength);
        pass = false;
    }

    // A source that fell silent is counted out by the lines of others.
    if (summaryLength == 0) {
        Source& other = m_Sources[m_Sweep];
        m_Sweep = (m_Sweep + 1) % Sources;
        if (other.used && other.held > 0 && ended(other)) {
            Summarise(other, summary, summaryLength, summaryLevel);
            other.windowStart = now;
            other.passed = 0;
        }
    }
    return pass;
}

void LogRateLimit::Reset() {
    std::lock_guard lock(m_Mutex);
    m_Sources.fill(Source{});
    m_Sweep = 0;
}

} // namespace Tarvik::Logging
