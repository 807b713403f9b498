#pragma once
// Symmetric encryption of small secrets (stored credentials): AES-256 in CBC
// mode with PKCS#7 padding, cipher texts carried as Base64, and HMAC-SHA256
// tags that tell a text made under a key from any other. Keys and clear texts
// are never logged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Encryption {

class Key256 {
public:
    static constexpr std::size_t Size = 32;

    // Byte i is the text's byte i, or 0 past its end; a longer text is cut
    // after 32 bytes.
    explicit Key256(std::string const& text);

    unsigned char const* data() const { return m_Bytes.data(); }
    static constexpr std::size_t size() { return Size; }

private:
    std::array<unsigned char, Size> m_Bytes{};
};

class InitializationVector {
public:
    static constexpr std::size_t Size = 16;

    // 16 fresh bytes from the cryptographically secure random source.
    // Throws std::runtime_error when the source fails.
    InitializationVector();
    // Copies 16 bytes.
    explicit InitializationVector(unsigned char const* bytes);
    // Decodes the 24-character text that ToBase64 writes. Throws
    // std::invalid_argument when the text does not decode to 16 bytes.
    explicit InitializationVector(std::string const& base64);

    // 24 characters, ending in "==".
    std::string ToBase64() const;

    unsigned char const* data() const { return m_Bytes.data(); }
    static constexpr std::size_t size() { return Size; }

private:
    std::array<unsigned char, Size> m_Bytes{};
};

// Loads the cipher library's algorithms and error texts once per process.
// Every encryption and decryption calls it first.
void InitializeOpenSSL();

// Callback for the cipher library's error printer: logs the line at INFO as
// "OpenSSL: <line>" and returns 0, so one line is logged per failure.
int printErrorLog(char const* line, std::size_t length, void* user);

// The raw forms take a 32-byte key and a 16-byte vector. Failures throw
// std::runtime_error ("Encryption failed", "Decryption failed", or with
// ": Could not create context") after one line of the library's error queue
// has been logged; no partial output is returned.

// Writes the cipher text (the next multiple of 16 above `length`) to `out`,
// which must hold length + 16 bytes, and returns its length.
int Encrypt(unsigned char const* plain, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out);
int Encrypt(unsigned char const* plain, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out);
// The Base64 text of the cipher text.
std::string Encrypt(std::string const& plain, unsigned char const* key, unsigned char const* iv);
std::string Encrypt(std::string const& plain, Key256 const& key, InitializationVector const& iv);

// Writes the clear text to `out`, which must hold `length` bytes, and returns
// its length. A wrong key or vector or a damaged cipher text fails on the padding.
int Decrypt(unsigned char const* cipher, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out);
int Decrypt(unsigned char const* cipher, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out);
// Decrypts the Base64 text that the string form of Encrypt returns.
std::string Decrypt(std::string const& base64, unsigned char const* key, unsigned char const* iv);
std::string Decrypt(std::string const& base64, Key256 const& key, InitializationVector const& iv);
// Throws std::length_error for a negative length.
std::vector<uint8_t> Decrypt(unsigned char const* cipher, int length, Key256 const& key,
                             InitializationVector const& iv);

// HMAC-SHA256 of `length` bytes under a key of `keyLength` bytes. Throws
// std::runtime_error ("Authentication failed") after one line of the library's
// error queue has been logged.
using Tag256 = std::array<unsigned char, 32>;
Tag256 Authenticate(unsigned char const* key, std::size_t keyLength, unsigned char const* data, std::size_t length);
// Whether the 32 bytes at `bytes` are the tag, compared in a time that does
// not depend on where they differ.
bool IsTag(Tag256 const& tag, unsigned char const* bytes);

} // namespace Tarvik::Encryption

// Code outside the Tarvik namespace names these helpers without the prefix.
namespace Encryption = Tarvik::Encryption;
