#pragma once
// Small text helpers used all over the system. All texts are byte strings:
// UTF-8 passes through untouched and the case functions act on ASCII only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvik::StringUtils {

// The part after the last occurrence of `separator`; the text itself when
// the separator is empty or absent; empty when the text ends with it.
std::string SplitGetLast(std::string const& text, std::string const& separator);

// Sort order for directory listings: empty names first, then folders (names
// ending in "/"), then case-insensitive byte order. Names that differ only in
// letter case are equivalent, so this is a strict weak order.
bool FileComparator(std::string const& a, std::string const& b);

std::string ToLower(std::string const& text);

// Replaces occurrences of `from` by `to` until none is left, including the
// ones a replacement creates ("aab" with "ab" -> "b" gives "b").
// Throws std::logic_error when `from` is empty or contained in `to` (the
// repetition would never end).
std::string Replace(std::string const& text, std::string const& from, std::string const& to);

// Decodes "&quot;" and "&amp;" only.
std::string UnescapeHtml(std::string const& text);

// The text without leading and trailing characters equal to `c`.
std::string Trim(std::string const& text, char c);

// "true"/"1" and "false"/"0" in any letter case; anything else gives the default.
bool ParseBool(std::string const& text, bool defaultValue);
// A null pointer gives the default.
bool ParseBool(char const* text, bool defaultValue);

// True when the text holds a control character: a byte of the C0 range
// (0 to 31) or DEL (127).
bool HasControlCharacter(std::string_view text);

// The text with every control character written as an escape: "\n", "\r"
// and "\t" for line feed, carriage return and tab, "\xNN" (two lower-case
// hex digits) for the others. Every other byte, UTF-8 included, is kept, so
// the result can stand inside one log line or one Ovix frame and never
// starts a line of its own.
std::string EscapeControlCharacters(std::string_view text);

// What a log line, a LOGMSG frame or a reply quotes of a text that comes
// from outside (a name or a frame a client, a PLC or an app sent): the text
// itself when it has at most `limit` bytes; a longer text is cut after
// `limit` bytes (or fewer, so that no UTF-8 character is split) and
// "... (<size> bytes)" is appended, so one request never writes a line of
// its whole size into the log. Control characters of the kept part are
// escaped as EscapeControlCharacters does.
inline constexpr std::size_t ExcerptLimit = 200;
std::string Excerpt(std::string_view text, std::size_t limit = ExcerptLimit);

// printf into a new string; a format error gives the empty string.
std::string Format(char const* format, ...) __attribute__((format(printf, 1, 2)));

// C-style escapes for backslash, quotes, question mark and the control
// characters \a \b \f \n \r \t \v.
std::string EscapeBackslash(std::string const& text);
// Inverse of EscapeBackslash: a backslash is dropped and the next character
// is decoded when it is one of a b f n r t v, kept as it is otherwise. A
// trailing lone backslash is dropped.
std::string UnescapeBackslash(std::string const& text);

// Splits at every `c`: n separators give n + 1 pieces, empty ones included.
std::vector<std::string> Split(std::string const& text, char c);

// Splits at every `c` that is not escaped by an odd number of backslashes.
// pairs == false: every piece but the last is unescaped (UnescapeBackslash);
//   the rest after the last separator is appended as it stands.
// pairs == true: only the pieces between the 1st and 2nd, 3rd and 4th, ...
//   separator are returned (unescaped); text outside the pairs and an
//   unclosed last piece are dropped. With '"' this gives the quoted strings.
std::vector<std::string> SplitIgnoreEscaped(std::string const& text, char c, bool pairs);

} // namespace Tarvik::StringUtils

// Code outside the Tarvik namespace names these helpers without the prefix.
namespace StringUtils = Tarvik::StringUtils;
