#include "foundation/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::StringUtils {
namespace {

using ::testing::ElementsAre;
using Pieces = std::vector<std::string>;

TEST(StringUtils, SplitGetLast) {
    struct Case {
        char const* text;
        char const* separator;
        char const* expected;
    };
    Case const cases[] = {
        {"a/b/c", "/", "c"}, {"abc", "/", "abc"},    {"a/b/", "/", ""}, {"a/b/c", "", "a/b/c"},
        {"", "/", ""},       {"x::y::z", "::", "z"}, {"::", "::", ""},  {"a:b", "::", "a:b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.separator);
        EXPECT_EQ(SplitGetLast(c.text, c.separator), c.expected);
    }
}

TEST(StringUtils, FileComparatorSortsFoldersFirstThenCaseInsensitive) {
    std::vector<std::string> names{"b/", "a.txt", "B.txt", "c/", ""};
    std::sort(names.begin(), names.end(), FileComparator);
    EXPECT_THAT(names, ElementsAre("", "b/", "c/", "a.txt", "B.txt"));
}

TEST(StringUtils, FileComparatorIsAStrictOrder) {
    // Names that differ only in letter case are equivalent: neither comes
    // first, so sorting lists that hold both is well defined.
    std::string const names[] = {"", "a", "A", "a/", "A/", "b", "B/", "ab"};
    for (auto const& a : names) {
        EXPECT_FALSE(FileComparator(a, a)) << a;
        for (auto const& b : names) {
            EXPECT_FALSE(FileComparator(a, b) && FileComparator(b, a)) << a << " " << b;
        }
    }
    EXPECT_FALSE(FileComparator("readme.TXT", "README.txt"));
    EXPECT_FALSE(FileComparator("README.txt", "readme.TXT"));
    EXPECT_FALSE(FileComparator("", ""));
    EXPECT_FALSE(FileComparator("a", ""));

    std::vector<std::string> mixed{"X.prg", "x.prg", "a.prg", "X.prg", "z/", "x.prg", "Z/"};
    std::stable_sort(mixed.begin(), mixed.end(), FileComparator);
    EXPECT_THAT(mixed, ElementsAre("z/", "Z/", "a.prg", "X.prg", "x.prg", "X.prg", "x.prg"));
}

TEST(StringUtils, ToLowerTouchesAsciiLettersOnly) {
    EXPECT_EQ(ToLower("AbC-XyZ 09"), "abc-xyz 09");
    std::string const utf8 = "\xC3\x84pfel"; // "Äpfel"
    EXPECT_EQ(ToLower(utf8), utf8);
}

TEST(StringUtils, Replace) {
    struct Case {
        char const* text;
        char const* from;
        char const* to;
        char const* expected;
    };
    Case const cases[] = {
        {"a.b.c", ".", ",", "a,b,c"}, {"aab", "ab", "b", "b"}, // a replacement creates a new occurrence
        {"aaaab", "ab", "b", "b"},    {"xabyab", "ab", "", "xy"},   {"none", "x", "y", "none"}, {"", "x", "y", ""},
        {"1.5", ".", ",", "1,5"},     {"abab", "ab", "ba", "bbaa"}, // each pass starts over: abab -> baab -> baba ->
                                                                    // bbaa
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.from + " -> " + c.to);
        EXPECT_EQ(Replace(c.text, c.from, c.to), c.expected);
    }
}

TEST(StringUtils, ReplaceRefusesEndlessReplacements) {
    try {
        Replace("text", "", "x");
        FAIL() << "empty from accepted";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "can not replace when from an empty string");
    }
    try {
        Replace("text", "x", "x");
        FAIL() << "from equal to to accepted";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "can not replace 'x' to 'x' in string, it is contained in the to value");
    }
    EXPECT_THROW(Replace("text", "a", "bab"), std::logic_error);
}

TEST(StringUtils, UnescapeHtml) {
    EXPECT_EQ(UnescapeHtml("&quot;a&quot; &amp; b"), "\"a\" & b");
    EXPECT_EQ(UnescapeHtml("&amp;amp;"), "&"); // repeated until none is left
    EXPECT_EQ(UnescapeHtml("&lt;x&gt;"), "&lt;x&gt;");
}

TEST(StringUtils, Trim) {
    struct Case {
        char const* text;
        char c;
        char const* expected;
    };
    Case const cases[] = {
        {"  x  ", ' ', "x"}, {"   ", ' ', ""}, {"", ' ', ""},           {"x", ' ', "x"},
        {" x", ' ', "x"},    {"x ", ' ', "x"}, {"\"a b\"", '"', "a b"}, {"--a-b--", '-', "a-b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        EXPECT_EQ(Trim(c.text, c.c), c.expected);
    }
}

TEST(StringUtils, ExcerptKeepsShortTextsAndCutsLongOnesWithTheirSize) {
    EXPECT_EQ(Excerpt(""), "");
    EXPECT_EQ(Excerpt(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(Excerpt(std::string(201, 'a')), std::string(200, 'a') + "... (201 bytes)");
    EXPECT_EQ(Excerpt(std::string(204800, 'b')), std::string(200, 'b') + "... (204800 bytes)");
    EXPECT_EQ(Excerpt("abcdef", 3), "abc... (6 bytes)");
    EXPECT_EQ(Excerpt(std::string("a\0b\0c", 5), 2), "a\\x00... (5 bytes)");
    // A cut inside a character of several bytes keeps the whole character out.
    std::string const umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC"; // three letters of two bytes
    EXPECT_EQ(Excerpt(umlauts, 3), "\xC3\xA4... (6 bytes)");
    EXPECT_EQ(Excerpt(umlauts, 4), "\xC3\xA4\xC3\xB6... (6 bytes)");
    EXPECT_EQ(Excerpt("\xE2\x82\xAC\xE2\x82\xAC", 2), "... (6 bytes)"); // the first euro sign does not fit
}

// A name a client sends may hold a line feed and a forged log line after
// it: quoted, every control character is escaped and no line is started.
TEST(StringUtils, ControlCharactersAreEscapedWhereATextIsQuoted) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    Case const cases[] = {
        {"plain name.xml", "plain name.xml"},
        {"nothere\n00:00:09.000\tINFO:\tforged", "nothere\\n00:00:09.000\\tINFO:\\tforged"},
        {"cr\rback", "cr\\rback"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x01\x1b[2J\x1f", "\\x01\\x1b[2J\\x1f"},
        {"del\x7f", "del\\x7f"},
        {"\v\f", "\\x0b\\x0c"},
        {"back\\slash stays", "back\\slash stays"},
        {"\xC3\xA4 UTF-8 stays", "\xC3\xA4 UTF-8 stays"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped);
        EXPECT_EQ(HasControlCharacter(c.text), c.text != c.escaped);
        EXPECT_EQ(Excerpt(c.text), c.escaped);
    }
    // A long name is cut first, then escaped; the size is that of the whole name.
    std::string const forged = "x\n" + std::string(300, 'y');
    EXPECT_EQ(Excerpt(forged, 5), "x\\nyyy... (302 bytes)");
}

TEST(StringUtils, ParseBool) {
    struct Case {
        char const* text;
        bool defaultValue;
        bool expected;
    };
    Case const cases[] = {
        {"true", false, true},  {"TRUE", false, true},  {"True", false, true},   {"1", false, true},
        {"false", true, false}, {"FALSE", true, false}, {"0", true, false},      {"yes", true, true},
        {"yes", false, false},  {"", true, true},       {" true", false, false}, {"10", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        EXPECT_EQ(ParseBool(std::string(c.text), c.defaultValue), c.expected);
        EXPECT_EQ(ParseBool(c.text, c.defaultValue), c.expected);
    }
    EXPECT_TRUE(ParseBool(static_cast<char const*>(nullptr), true));
    EXPECT_FALSE(ParseBool(static_cast<char const*>(nullptr), false));
}

TEST(StringUtils, FormatShortAndLong) {
    EXPECT_EQ(Format("%d-%s-%.2f", 7, "x", 1.5), "7-x-1.50");
    EXPECT_EQ(Format("%s", ""), "");

    // Around the size of the first buffer: 8191 characters fit, 8192 and more
    // take the second pass.
    for (std::size_t length : {8191u, 8192u, 8193u, 20000u}) {
        std::string const long_(length, 'q');
        std::string const result = Format("<%s>", long_.c_str());
        ASSERT_EQ(result.size(), length + 2) << length;
        EXPECT_EQ(result, "<" + long_ + ">");
    }
}

TEST(StringUtils, EscapeBackslashTable) {
    struct Case {
        std::string plain;
        std::string escaped;
    };
    Case const cases[] = {
        {"\\", "\\\\"},
        {"\"", "\\\""},
        {"'", "\\'"},
        {"?", "\\?"},
        {"\a", "\\a"},
        {"\b", "\\b"},
        {"\f", "\\f"},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\t", "\\t"},
        {"\v", "\\v"},
        {"plain 1.5", "plain 1.5"},
        {"say \"hi\"\n", "say \\\"hi\\\"\\n"},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(EscapeBackslash(c.plain), c.escaped);
        EXPECT_EQ(UnescapeBackslash(c.escaped), c.plain);
    }
}

TEST(StringUtils, EscapeRoundTripOfEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    all += '\0';
    EXPECT_EQ(UnescapeBackslash(EscapeBackslash(all)), all);
}

TEST(StringUtils, UnescapeBackslashEdgeCases) {
    EXPECT_EQ(UnescapeBackslash("abc\\"), "abc"); // trailing lone backslash dropped
    EXPECT_EQ(UnescapeBackslash("\\ "), " ");     // escaped separator
    EXPECT_EQ(UnescapeBackslash("\\x41"), "x41"); // no hexadecimal escapes
    EXPECT_EQ(UnescapeBackslash("\\101"), "101"); // no octal escapes
    EXPECT_EQ(UnescapeBackslash("\\\\n"), "\\n");
}

TEST(StringUtils, Split) {
    EXPECT_THAT(Split("a,,b,", ','), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(Split("", ','), ElementsAre(""));
    EXPECT_THAT(Split(",", ','), ElementsAre("", ""));
    EXPECT_THAT(Split("abc", ','), ElementsAre("abc"));
    EXPECT_THAT(Split("1.2.3", '.'), ElementsAre("1", "2", "3"));
}

TEST(StringUtils, SplitIgnoreEscaped) {
    struct Case {
        std::string text;
        char c;
        bool pairs;
        Pieces expected;
    };
    Case const cases[] = {
        {R"(a\ b c)", ' ', false, {"a b", "c"}},
        // The rest after the last separator is appended as it stands.
        {R"(a b\ c)", ' ', false, {"a", R"(b\ c)"}},
        {"", ' ', false, {""}},
        {"a b ", ' ', false, {"a", "b", ""}},
        {R"(a\\ b)", ' ', false, {"a\\", "b"}},   // two backslashes: the space splits
        {R"(a\\\ b)", ' ', false, {R"(a\\\ b)"}}, // three: escaped
        {"12:34:56", ':', false, {"12", "34", "56"}},
        {R"(run "a b" then "c" end)", '"', true, {"a b", "c"}},
        {R"("a \"quoted\" word")", '"', true, {R"(a "quoted" word)"}},
        {R"("" "x")", '"', true, {"", "x"}},
        {R"(x "open)", '"', true, {}}, // unclosed piece dropped
        {R"("a" "b)", '"', true, {"a"}},
        {"no quotes", '"', true, {}},
        {R"(x "a b" y)", '"', false, {"x ", "a b", " y"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitIgnoreEscaped(c.text, c.c, c.pairs), c.expected);
    }
}

} // namespace
} // namespace Tarvik::StringUtils
