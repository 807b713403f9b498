/*
 * Checks the AES-256-CBC functions, their key and vector types and the HMAC-SHA256 tags against
 * published vectors and by round trips. A key comes from text or raw bytes, a vector from raw
 * bytes, Base64 text or the default constructor, and both sides of a round trip need the same
 * pair. The raw-buffer, byte-vector and Base64 string forms are mixed to show that they agree. A
 * failed decryption is judged by its exception and by the line it prints, so those tests capture
 * stdout around the call.
 */
#include "foundation/Encryption.h"

#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Encryption {
namespace {

// Counts matches that do not overlap, because the search resumes behind the last match: "aa" is
// found twice in "aaaa". The part must not be empty, or the position would not advance.
std::size_t Count(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) {
        ++count;
    }
    return count;
}

TEST(Encryption, KeyFromText) {
    Key256 const shortKey("abcde");
    // The 27 elements without an initialiser are zero, so comparing all 32 bytes also checks that
    // a short key is filled up with zeros.
    unsigned char expected[32] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(std::memcmp(shortKey.data(), expected, 32), 0);

    std::string const longText = "0123456789abcdefghijklmnopqrstuvwxyzXYZW"; // 40 bytes
    Key256 const longKey(longText);
    // The last eight characters, "wxyzXYZW", have no influence on the key.
    EXPECT_EQ(std::memcmp(longKey.data(), longText.data(), 32), 0);
    // Only the first 32 bytes count.
    EXPECT_EQ(std::memcmp(Key256(longText.substr(0, 32) + "other").data(), longKey.data(), 32), 0);

    unsigned char zeros[32] = {};
    EXPECT_EQ(std::memcmp(Key256("").data(), zeros, 32), 0);
}

TEST(Encryption, InitializationVectors) {
    InitializationVector const a;
    InitializationVector const b;
    // The default constructor has to produce new bytes for each object; two random 16-byte values
    // are equal with a chance of 1 in 2^128.
    EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0);

    std::string const text = a.ToBase64();
    // Base64 turns three bytes into four characters. 16 bytes are five full groups and one byte
    // left over, so six groups or 24 characters, the last group padded with "==".
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(text.substr(22), "==");
    InitializationVector const decoded(text);
    EXPECT_EQ(std::memcmp(decoded.data(), a.data(), 16), 0);

    InitializationVector const copied(a.data());
    EXPECT_EQ(std::memcmp(copied.data(), a.data(), 16), 0);

    // The decoded length must be exactly 16: "AAAA" is valid Base64 but gives three bytes, and the
    // next text gives 17.
    EXPECT_THROW(InitializationVector(std::string("AAAA")), std::invalid_argument);
    EXPECT_THROW(InitializationVector(Base64::Encode(std::string(17, 'x').data(), 17)), std::invalid_argument);
}

TEST(Encryption, KnownAnswer) {
    // NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first block; the second
    // block of our output is the PKCS#7 padding block.
    unsigned char const key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                   0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                   0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
    unsigned char const iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    unsigned char const plain[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                     0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    unsigned char const expected[16] = {0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba,
                                        0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6};
    unsigned char out[32] = {};
    ASSERT_EQ(Encrypt(plain, 16, key, iv, out), 32);
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);

    // The result has the length of the plain text, not of the cipher text: 32 bytes go in, the
    // padding block is removed and 16 remain.
    unsigned char back[32] = {};
    ASSERT_EQ(Decrypt(out, 32, key, iv, back), 16);
    EXPECT_EQ(std::memcmp(back, plain, 16), 0);
}

TEST(Encryption, CipherLengthIsTheNextMultipleOfTheBlock) {
    Key256 const key("key");
    InitializationVector const iv;
    // The lengths lie on and beside the block borders. PKCS#7 adds at least one byte, so 15 bytes
    // fit into one block of 16, while 16 bytes already need a second block and give 32.
    for (int length : {0, 1, 15, 16, 17, 31, 32, 100}) {
        std::vector<unsigned char> plain(static_cast<std::size_t>(length), 'p');
        // Padding adds between 1 and 16 bytes, so 16 spare bytes are enough for each length.
        std::vector<unsigned char> cipher(plain.size() + 16);
        int const cipherLength = Encrypt(plain.data(), length, key, iv, cipher.data());
        EXPECT_EQ(cipherLength, (length / 16 + 1) * 16) << length;

        // Cut to the length really written, since Decrypt takes the padding from the end of what
        // it is given and unused bytes behind it would spoil that.
        cipher.resize(static_cast<std::size_t>(cipherLength));
        EXPECT_EQ(Decrypt(cipher.data(), cipherLength, key, iv), plain) << length;
    }
}

TEST(Encryption, StringRoundTripIsDeterministicForOneKeyAndVector) {
    Key256 const key("device-1234");
    InitializationVector const iv;
    // The explicit length 8 keeps the zero byte inside the last text; without it the string would
    // end after "bin".
    for (std::string const& plain :
         {std::string(), std::string("broker-password"), std::string(1000, 'z'), std::string("bin\0ary\xff", 8)}) {
        std::string const first = Encrypt(plain, key, iv);
        EXPECT_EQ(Encrypt(plain, key, iv), first);
        std::size_t const cipherLength = (plain.size() / 16 + 1) * 16;
        // The Base64 size follows from the padded size. For 1000 characters the cipher text has
        // (62 + 1) * 16 = 1008 bytes, which makes 4 * 336 = 1344 characters.
        EXPECT_EQ(first.size(), 4 * ((cipherLength + 2) / 3));
        EXPECT_EQ(Decrypt(first, key, iv), plain);
        // Raw pointers and the key and vector objects must be interchangeable in both directions.
        EXPECT_EQ(Decrypt(first, key.data(), iv.data()), plain);
        EXPECT_EQ(Encrypt(plain, key.data(), iv.data()), first);
    }
    // A fresh vector changes the cipher text.
    EXPECT_NE(Encrypt("same text", key, InitializationVector()), Encrypt("same text", key, InitializationVector()));
}

TEST(Encryption, StoredTextStaysReadable) {
    // Written once with this key, vector and text; a change of cipher, padding
    // or carrier would make stored credentials unreadable.
    unsigned char const ivBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    InitializationVector const iv(ivBytes);
    EXPECT_EQ(iv.ToBase64(), "AQIDBAUGBwgJCgsMDQ4PEA==");
    Key256 const key("tarvik-test-key");
    std::string const stored = Encrypt("user:secret", key, iv);
    EXPECT_EQ(Decrypt(stored, key, InitializationVector(std::string("AQIDBAUGBwgJCgsMDQ4PEA=="))), "user:secret");
}

// Writes the high half of a byte first and in lower case, so 0x0b becomes "0b". The expected tags
// are compared as text and have to be spelled the same way.
std::string Hex(Tag256 const& tag) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char const byte : tag) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The HMAC-SHA256 cases of RFC 4231: a short key, a key of the block size's
// kind, and a key longer than the hash block (which is hashed first).
TEST(Encryption, AuthenticationTagsAreHmacSha256) {
    struct Case {
        std::string key;
        std::string data;
        char const* tag;
    };
    Case const cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.data);
        Tag256 const tag = Authenticate(reinterpret_cast<unsigned char const*>(c.key.data()), c.key.size(),
                                        reinterpret_cast<unsigned char const*>(c.data.data()), c.data.size());
        EXPECT_EQ(Hex(tag), c.tag);
        EXPECT_TRUE(IsTag(tag, tag.data()));
        // A tag differing in its first or its last byte is another tag.
        for (std::size_t const at : {std::size_t{0}, tag.size() - 1}) {
            Tag256 other = tag;
            // One flipped bit at either end would expose a comparison that stops early or leaves
            // out a byte.
            other[at] ^= 1;
            EXPECT_FALSE(IsTag(tag, other.data())) << at;
        }
    }
}

// One way to spoil a decryption. The values that match the encryption are "the right key", 0 and
// false, and each case departs from them in a single field.
struct BadInput {
    char const* name;
    char const* keyText;
    unsigned char vectorByte;
    bool damage;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(BadInput const& input, std::ostream* os) { *os << input.name; }

class EncryptionFailure : public ::testing::TestWithParam<BadInput> {};

// CBC has no integrity check of its own: a wrong key, a wrong vector or a
// damaged text is noticed through the padding of the last block. The inputs
// are fixed so that the outcome is too (a random block passes the padding
// check about once in 256 tries).
TEST_P(EncryptionFailure, ThrowsAndLogsOneLibraryLine) {
    // Eleven bytes, so the padding consists of five bytes of value 5, and the single cipher block
    // carries both text and padding.
    std::string const plain = "user:secret"; // one block
    Key256 const key("the right key");
    unsigned char vectorBytes[16] = {};
    InitializationVector const iv(vectorBytes);
    std::vector<unsigned char> cipher(plain.size() + 16);
    cipher.resize(static_cast<std::size_t>(Encrypt(reinterpret_cast<unsigned char const*>(plain.data()),
                                                   static_cast<int>(plain.size()), key, iv, cipher.data())));

    BadInput const& bad = GetParam();
    // In CBC a changed vector byte changes the same byte of the first plain block. Byte 15 holds
    // the padding value 5, and 5 ^ 0x40 is 69, more than a block can hold, so the check must fail.
    vectorBytes[15] = bad.vectorByte;
    InitializationVector const usedVector(vectorBytes);
    if (bad.damage) {
        // A single changed cipher byte scrambles its whole block when decrypted, including the
        // padding bytes.
        cipher[3] ^= 0x5a;
    }
    testing::internal::CaptureStdout();
    std::string failure;
    try {
        // If nothing is thrown, failure stays empty and the comparison below reports it. Catching
        // here also makes sure that the capture is ended before the checks.
        Decrypt(cipher.data(), static_cast<int>(cipher.size()), Key256(bad.keyText), usedVector);
    } catch (std::runtime_error const& e) {
        failure = e.what();
    }
    std::string const log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, "Decryption failed");
    EXPECT_EQ(Count(log, "OpenSSL: "), 1u) << log;
    EXPECT_EQ(log.find("the right key"), std::string::npos);
    EXPECT_EQ(log.find(plain), std::string::npos);
}

// The last argument turns the case name into the end of the test name. GoogleTest wants such names
// unique and made of letters, digits and underscores, so they contain no blanks.
INSTANTIATE_TEST_SUITE_P(Decrypt, EncryptionFailure,
                         ::testing::Values(BadInput{"WrongKey", "the wrong key", 0, false},
                                           BadInput{"WrongVector", "the right key", 0x40, false},
                                           BadInput{"DamagedText", "the right key", 0, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Encryption, FailuresOfTheOtherForms) {
    Key256 const key("k");
    InitializationVector const iv;
    testing::internal::CaptureStdout();
    // Not a whole number of blocks, and nothing at all.
    EXPECT_THROW(Decrypt(Base64::Encode("0123456789", 10), key, iv), std::runtime_error);
    EXPECT_THROW(Decrypt(std::string(), key, iv), std::runtime_error);
    unsigned char buffer[32] = {};
    // A length of zero is refused in the raw form too, although an empty plain text would be
    // valid: its cipher text is one full padding block.
    EXPECT_THROW(Decrypt(buffer, 0, key, iv, buffer), std::runtime_error);
    std::string const log = testing::internal::GetCapturedStdout();
    // One line per failure, none left over from an earlier one.
    EXPECT_EQ(Count(log, "OpenSSL: "), 3u) << log;

    // A negative length is a different kind of error: std::length_error is a std::logic_error and
    // would not be caught by a handler for std::runtime_error.
    EXPECT_THROW(Decrypt(buffer, -1, key, iv), std::length_error);
}

} // namespace
} // namespace Tarvik::Encryption
