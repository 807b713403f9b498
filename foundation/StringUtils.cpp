/*
 * Searches, compares, splits, escapes and formats byte strings; the functions keep nothing between
 * calls and leave their inputs unchanged. Escaping comes in two kinds: EscapeControlCharacters
 * makes text fit for quoting, after Excerpt has shortened it, and has no inverse here, while
 * EscapeBackslash and UnescapeBackslash work from one shared table. SplitIgnoreEscaped looks for
 * separators in the still escaped text and decodes the pieces afterwards.
 */
#include "foundation/StringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <strings.h>

namespace Tarvik::StringUtils {

namespace {

// Escape letter and the byte it stands for.
struct EscapePair {
    char letter;
    char byte;
};

// Escaping searches this table by byte and unescaping by letter, so a new entry must be unique in
// both columns or the round trip breaks.
constexpr EscapePair EscapeTable[] = {
    {'\\', '\\'}, {'"', '"'},  {'\'', '\''}, {'?', '?'},  {'a', '\a'}, {'b', '\b'},
    {'f', '\f'},  {'n', '\n'}, {'r', '\r'},  {'t', '\t'}, {'v', '\v'},
};

} // namespace

std::string SplitGetLast(std::string const& text, std::string const& separator) {
    // rfind finds an empty separator at the end of the text, which would make the result empty
    // instead of the whole text.
    if (separator.empty()) {
        return text;
    }
    auto const pos = text.rfind(separator);
    if (pos == std::string::npos) {
        return text;
    }
    return text.substr(pos + separator.size());
}

bool FileComparator(std::string const& a, std::string const& b) {
    // Testing b first makes two empty names equivalent, as a sort order requires; after both tests
    // back() has a character to read.
    if (b.empty()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    bool const aIsFolder = a.back() == '/';
    bool const bIsFolder = b.back() == '/';
    if (aIsFolder != bIsFolder) {
        return aIsFolder;
    }
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string ToLower(std::string const& text) {
    std::string result(text);
    for (char& c : result) {
        // tolower is defined for unsigned char values and EOF only; a UTF-8 byte passed as a
        // negative char would be undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string Replace(std::string const& text, std::string const& from, std::string const& to) {
    if (from.empty()) {
        throw std::logic_error("can not replace when from an empty string");
    }
    // Replacing "a" by "aa", for example, would leave a new match after every step.
    if (to.find(from) != std::string::npos) {
        throw std::logic_error("can not replace '" + from + "' to '" + to +
                               "' in string, it is contained in the to value");
    }
    std::string result(text);
    // Searching again from the start finds the same first occurrence as
    // searching from just before the last replacement: the text in front of
    // it held no occurrence, so a new one must overlap the replaced part.
    std::size_t searchFrom = 0;
    for (auto pos = result.find(from); pos != std::string::npos; pos = result.find(from, searchFrom)) {
        result.replace(pos, from.size(), to);
        // For "aab" with "ab" -> "b" the match at 1 leaves "ab"; the search steps back one byte to
        // 0 and finds the new match. The test keeps the unsigned subtraction from wrapping when
        // the match is near the start.
        searchFrom = pos >= from.size() - 1 ? pos - (from.size() - 1) : 0;
    }
    return result;
}

// "&quot;" goes first: the other order would turn "&amp;quot;" into "&quot;" and then into a
// quote, decoding it twice.
std::string UnescapeHtml(std::string const& text) { return Replace(Replace(text, "&quot;", "\""), "&amp;", "&"); }

namespace {

bool IsControlCharacter(char c) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
    // character.
    auto const byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

bool HasControlCharacter(std::string_view text) {
    for (char const c : text) {
        if (IsControlCharacter(c)) {
            return true;
        }
    }
    return false;
}

std::string EscapeControlCharacters(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (char const c : text) {
        if (!IsControlCharacter(c)) {
            result += c;
            continue;
        }
        switch (c) {
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default: {
            auto const byte = static_cast<unsigned char>(c);
            result += "\\x";
            // The high half comes first: byte 0x1b is written as \x1b.
            result += Hex[byte >> 4];
            result += Hex[byte & 0x0F];
        }
        }
    }
    return result;
}

std::string Excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return EscapeControlCharacters(text);
    }
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. With limit 4 and a two-byte character at bytes 3 and 4, cut moves back to 3.
    std::size_t cut = limit;
    // Back to the start of the character the cut would split: UTF-8
    // continuation bytes have the form 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    // Escaping follows the cut, so the result can be longer than the limit; the size given is that
    // of the whole original text.
    return EscapeControlCharacters(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Trim(std::string const& text, char c) {
    auto const first = text.find_first_not_of(c);
    if (first == std::string::npos) {
        return {};
    }
    auto const last = text.find_last_not_of(c);
    // Some character other than c exists here, so last is valid and not before first.
    return text.substr(first, last - first + 1);
}

bool ParseBool(std::string const& text, bool defaultValue) {
    std::string const lower = ToLower(text);
    if (lower == "true" || lower == "1") {
        return true;
    }
    if (lower == "false" || lower == "0") {
        return false;
    }
    return defaultValue;
}

bool ParseBool(char const* text, bool defaultValue) {
    if (text == nullptr) {
        return defaultValue;
    }
    // The explicit std::string selects the other overload; passing the pointer on would call this
    // function again without end.
    return ParseBool(std::string(text), defaultValue);
}

std::string Format(char const* format, ...) {
    constexpr std::size_t BufferSize = 8192;
    char buffer[BufferSize];

    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs a copy taken before it.
    va_list retry;
    va_copy(retry, args);
    int const length = std::vsnprintf(buffer, BufferSize, format, args);
    va_end(args);

    std::string result;
    // length does not count the terminator: 8191 characters still fit the buffer, 8192 need the
    // second pass.
    if (length >= 0 && static_cast<std::size_t>(length) < BufferSize) {
        result.assign(buffer, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        result.resize(static_cast<std::size_t>(length));
        // The string holds length + 1 bytes including its terminator.
        std::vsnprintf(result.data(), result.size() + 1, format, retry);
    }
    va_end(retry);
    return result;
}

std::string EscapeBackslash(std::string const& text) {
    std::string result;
    result.reserve(text.size());
    for (char const c : text) {
        // Zero means that no escape was found. Bytes outside the table, such as 0x1b, are copied
        // as they are.
        char letter = 0;
        for (auto const& pair : EscapeTable) {
            if (pair.byte == c) {
                letter = pair.letter;
                break;
            }
        }
        if (letter != 0) {
            result += '\\';
            result += letter;
        } else {
            result += c;
        }
    }
    return result;
}

std::string UnescapeBackslash(std::string const& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        if (++i == text.size()) {
            break; // a trailing lone backslash is dropped
        }
        char const next = text[i];
        char decoded = next;
        // Only the control characters need decoding; the other letters of
        // the table stand for themselves.
        for (auto const& pair : EscapeTable) {
            if (pair.letter == next) {
                decoded = pair.byte;
                break;
            }
        }
        result += decoded;
    }
    return result;
}

std::vector<std::string> Split(std::string const& text, char c) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto pos = text.find(c); pos != std::string::npos; pos = text.find(c, start)) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    // start is at most text.size(), which substr accepts: "a;" split at ';' ends with an empty
    // piece, and an empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> SplitIgnoreEscaped(std::string const& text, char c, bool pairs) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t backslashes = 0; // consecutive backslashes in front of the current character
    std::size_t separators = 0;  // unescaped separators seen so far
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const current = text[i];
        // Two backslashes are an escaped backslash, so the separator after them still splits;
        // after one or three it belongs to the piece.
        if (current == c && backslashes % 2 == 0) {
            ++separators;
            // With pairs, x"a"y"b" split at the quote yields a and b: separators 2 and 4 close a
            // piece, while 1 and 3 only move start.
            if (!pairs || separators % 2 == 0) {
                pieces.push_back(UnescapeBackslash(text.substr(start, i - start)));
            }
            start = i + 1;
        }
        backslashes = current == '\\' ? backslashes + 1 : 0;
    }
    if (!pairs) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

} // namespace Tarvik::StringUtils
