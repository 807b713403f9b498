#pragma once
// The logger's limit for lines repeated by one source: within a window, the
// first lines of a source pass as they are; the rest are held back and
// counted, and once the window has ended one line says how many there were
// ("… 4,212 more like this in the last 60 s"). A source is the format of a
// formatted line with its level, or the kind of a plain one: its text up to
// the first word that carries a value (a number, a path, a quoted text), so
// that a client that makes one call site log at a high rate cannot rotate the
// history away, whatever names or numbers it makes that line carry.
// Fixed storage: deciding on a line allocates nothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace Tarvik::Logging {

class LogRateLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t LinesPerWindow = 20;     // lines of one source that pass per window
    static constexpr std::chrono::seconds Window{60};     // s
    static constexpr std::size_t Sources = 128;           // sources followed at once
    static constexpr std::size_t SampleLength = 120;      // characters of a held-back line kept for its count
    static constexpr std::size_t SummaryLength = SampleLength + 64;

    explicit LogRateLimit(Clock now = std::chrono::steady_clock::now);

    // The key of a source: its format or text and its level.
    static uint64_t Key(std::string_view source, int level);
    // The key of a plain line: the words before the first one that carries
    // a value, and its level.
    static uint64_t PlainKey(std::string_view text, int level);

    // Whether the line `text` of the source `key` is to be written. When a
    // window with held-back lines has ended (this source's or another's),
    // `summary` receives the line that counts them, with its level in
    // `summaryLevel`, and `summaryLength` its length (0 when there is none).
    bool Admit(uint64_t key, int level, std::string_view text, char (&summary)[SummaryLength],
               std::size_t& summaryLength, int& summaryLevel);

    // Forgets every source (a test's lines begin afresh).
    void Reset();

    // "4,212"
    static std::size_t FormatCount(unsigned long long count, char* out, std::size_t size);

private:
    struct Source {
        uint64_t key{0};
        bool used{false};
        int level{0};
        std::chrono::steady_clock::time_point windowStart{};
        std::size_t passed{0};        // lines passed in this window
        unsigned long long held{0};   // lines held back in this window
        std::size_t sampleLength{0};
        bool cut{false}; // the sample is shorter than the line
        std::array<char, SampleLength> sample{}; // the last held-back line, cut
    };

    // Writes the count line of `source` and clears its count.
    static void Summarise(Source& source, char (&summary)[SummaryLength], std::size_t& summaryLength,
                          int& summaryLevel);

    Clock const m_Now;
    std::mutex m_Mutex;
    std::array<Source, Sources> m_Sources{};
    std::size_t m_Sweep{0}; // the slot looked at next for an ended window
};

} // namespace Tarvik::Logging
