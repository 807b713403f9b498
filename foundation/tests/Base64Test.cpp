/*
 * Tests the Base64 encoder and its two kinds of decoding. Decode is lenient and skips characters
 * it does not know, while DecodeWhole refuses such text and returns the reason, or an empty string
 * on success. Fixed pairs pin the exact output, and pseudo-random bytes check that encoding
 * followed by decoding gives the input back.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Tarvik::Base64 {
namespace {

// Converts each char to an unsigned byte so that expected text can be compared with decoder
// output.
std::vector<uint8_t> Bytes(std::string const& text) { return {text.begin(), text.end()}; }

TEST(Base64, KnownVectors) {
    // RFC 4648, section 10.
    struct Case {
        char const* plain;
        char const* encoded;
    };
    Case const cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string const plain(c.plain);
        EXPECT_EQ(Encode(plain.data(), static_cast<unsigned>(plain.size())), c.encoded);
        EXPECT_EQ(Decode(c.encoded), Bytes(plain));
    }
    // These 24 bits split into the six-bit values 62, 63, 62, 63, so the test reaches the last two
    // characters of the alphabet, which the text cases above do not use.
    unsigned char const high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(Encode(high, 3), "+/+/");
    EXPECT_EQ(Decode("+/+/"), std::vector<uint8_t>(high, high + 3));
}

TEST(Base64, LongInputHasNoLineBreaks) {
    std::string const plain(1000, 'x');
    std::string const encoded = Encode(plain.data(), static_cast<unsigned>(plain.size()));
    // Each started group of three bytes gives four characters: 1000 bytes make 334 groups and 1336
    // characters. A line break would change the size and also fail the character check below.
    EXPECT_EQ(encoded.size(), 4u * ((plain.size() + 2) / 3));
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

TEST(Base64, RoundTripOfRandomBytes) {
    std::mt19937 engine(20240611); // fixed seed: failures can be replayed
    std::uniform_int_distribution<int> byte(0, 255);
    // The short lengths cover every remainder modulo 3, and so every form of the last group. 54
    // bytes fill 18 groups exactly, with 53 and 55 just below and above.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 53u, 54u, 55u, 100u, 4096u}) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) {
            b = static_cast<uint8_t>(byte(engine));
        }
        std::string const encoded = Encode(data.data(), static_cast<unsigned>(data.size()));
        EXPECT_EQ(encoded.size(), 4 * ((length + 2) / 3)) << length;
        EXPECT_EQ(Decode(encoded), data) << length;
    }
}

TEST(Base64, DecodeSkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ(Decode("Zm9v\nYmFy\r\n"), Bytes("foobar"));
    // Spaces are skipped even inside a group and between the fill characters.
    EXPECT_EQ(Decode(" Zm 9v\tYg = = "), Bytes("foob"));
    EXPECT_EQ(Decode("Zm9vYg"), Bytes("foob")); // missing fill
    EXPECT_EQ(Decode(""), std::vector<uint8_t>());
    // Where char is signed the first two characters have negative values; they must be skipped
    // like any other unknown character.
    EXPECT_EQ(Decode("\xff\x80*"), std::vector<uint8_t>());
}

TEST(Base64, DecodeIntoCallerBufferOfTheDocumentedSize) {
    // Exactly 3 * ceil(n / 4) bytes: the decoder must not step past them.
    for (std::string const& text : std::vector<std::string>{"Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "Zg", "QUJD"}) {
        // The size counts a started group as a whole one: "Zg" gets 3 bytes although only 1 is
        // written, and "Zm9vYg==" gets 6 for 4.
        std::vector<char> out(3 * ((text.size() + 3) / 4));
        int const written = Decode(text, out.data());
        auto const expected = Decode(text);
        // Must stop the test on failure, because `written` is used as an iterator offset in the
        // next check.
        ASSERT_EQ(written, static_cast<int>(expected.size())) << text;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + written), expected) << text;
    }
}
TEST(Base64, DecodeWholeTakesOnlyTextThatDecodesWhole) {
    struct Case {
        // A std::string and not a C string, because one case contains a zero byte; that case
        // passes its length of 9 explicitly.
        std::string text;
        char const* plain;  // nullptr: refused
        char const* reason; // the refusal's text
    };
    // Positions in the reasons count from 0 over the whole text. The leftover-bits cases turn on
    // the last character: "QR==" carries 010000 010001, which is the byte 01000001 followed by
    // 0001, and those four bits must be zero. "QUE" leaves 00 and is accepted.
    Case const cases[] = {
        {"", "", ""},
        {"Zg==", "f", ""},
        {"Zm8=", "fo", ""},
        {"Zm9vYmFy", "foobar", ""},
        {"Zm9vYg", "foob", ""},     // a last group without its fill
        {"Zm9v\nYmFy\r\n", "foobar", ""}, // line breaks between groups
        {"!!!", nullptr, "character '!' at 0 is not Base64"},
        {"QUFB!!!QkJC", nullptr, "character '!' at 4 is not Base64"},
        {"QUFB QkJC", nullptr, "character ' ' at 4 is not Base64"},
        {std::string("QUFB\0QkJC", 9), nullptr, "character 0x00 at 4 is not Base64"},
        {"QUFBQQ==QUFB", nullptr, "data after the '=' fill at 8"},
        {"QUFBQQ===", nullptr, "'=' that does not end a group at 8"},
        {"QUFB=", nullptr, "'=' that does not end a group at 4"},
        {"Q===", nullptr, "'=' that does not end a group at 1"},
        {"QUFBQ", nullptr, "a last group of one character"},
        {"QUE", "AA", ""},
        {"QUE=", "AA", ""},
        {"QQ=", nullptr, "a last group not filled to four characters"},
        {"QR==", nullptr, "bits left over after the last byte"},
        {"QUF=", nullptr, "bits left over after the last byte"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with content so that the checks below also prove that success replaces it and a
        // refusal empties it.
        std::vector<uint8_t> out{1, 2, 3};
        std::string const reason = DecodeWhole(c.text, out);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(out, c.plain == nullptr ? std::vector<uint8_t>() : Bytes(c.plain));
    }
    std::mt19937 engine(20261229);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths 1, 2 and 3 give the three possible endings: two fill characters, one and none. 10240
    // leaves a remainder of 1, so the long input ends with two.
    for (std::size_t length : {1u, 2u, 3u, 10240u}) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) {
            b = static_cast<uint8_t>(byte(engine));
        }
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeWhole(Encode(data.data(), static_cast<unsigned>(length)), out), "") << length;
        EXPECT_EQ(out, data) << length;
    }
}

} // namespace
} // namespace Tarvik::Base64
