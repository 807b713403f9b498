/*
 * Encrypts and decrypts with AES-256 in CBC mode and computes HMAC-SHA256 tags through OpenSSL.
 * The overloads for typed keys, strings and vectors end in the two pointer versions of Encrypt and
 * Decrypt, which write into a buffer that the caller has sized; the string versions carry the
 * ciphertext as Base64. Those two and Authenticate call InitializeOpenSSL first, so users need no
 * setup call. When an OpenSSL call fails, Fail logs the library's error and throws.
 */
#include "foundation/Encryption.h"

#include "foundation/Base64.h"
#include "foundation/Log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

namespace Tarvik::Encryption {

namespace {

// AES block size in bytes, and also the most that padding can add to a text.
constexpr int BlockSize = 16;

// Lets a unique_ptr own the context, so it is also freed when Fail throws halfway through.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Logs the oldest error of this thread's queue and drops the rest, so that a
// later failure does not report a stale line.
void LogErrorQueue() {
    ERR_print_errors_cb(printErrorLog, nullptr);
    ERR_clear_error();
}

[[noreturn]] void Fail(char const* text) {
    LogErrorQueue();
    throw std::runtime_error(text);
}

// Keeps length + BlockSize within an int, the type in which OpenSSL reports output lengths. The
// largest length accepted is 2147483647 - 16 = 2147483631.
int LengthWithRoom(std::size_t length, char const* failure) {
    if (length > static_cast<std::size_t>(INT_MAX - BlockSize)) {
        throw std::length_error(failure);
    }
    return static_cast<int>(length);
}

} // namespace

// The characters become key bytes as they are, with no derivation step. Text beyond Size is
// ignored, and a shorter text sets only the leading bytes.
Key256::Key256(std::string const& text) { std::copy_n(text.begin(), std::min(text.size(), Size), m_Bytes.begin()); }

InitializationVector::InitializationVector() {
    // RAND_bytes returns 1 only on success; any other result must not leave a vector in use that
    // was not filled with random bytes.
    if (RAND_bytes(m_Bytes.data(), static_cast<int>(Size)) != 1) {
        Fail("Could not create initialization vector");
    }
}

InitializationVector::InitializationVector(unsigned char const* bytes) { std::copy_n(bytes, Size, m_Bytes.begin()); }

InitializationVector::InitializationVector(std::string const& base64) {
    std::vector<uint8_t> const bytes = Base64::Decode(base64);
    // Checked before the copy, since a longer result would run past m_Bytes and a shorter one
    // would fill only part of it.
    if (bytes.size() != Size) {
        throw std::invalid_argument("initialization vector must be 16 bytes, the text gives " +
                                    std::to_string(bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), m_Bytes.begin());
}

std::string InitializationVector::ToBase64() const { return Base64::Encode(m_Bytes.data(), Size); }

void InitializeOpenSSL() {
    static std::mutex initializationMutex;
    static bool isInitialized = false;
    // Held until the setup has finished. The flag is set before the two init calls, so without the
    // lock a second thread could return early and use the library too soon.
    std::lock_guard<std::mutex> lock(initializationMutex);
    if (isInitialized) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::DEBUG, "Initializing OpenSSL (compiled with %s)",
                                 std::string(OPENSSL_VERSION_TEXT));
    isInitialized = true;
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

int printErrorLog(char const* line, std::size_t length, void* /*user*/) {
    std::string text(line, length);
    // OpenSSL ends its error lines with a newline, which is removed before the text goes to the
    // log.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "OpenSSL: %s", text);
    // ERR_print_errors_cb stops when its callback returns 0 or less, so one call logs a single
    // line. A positive value would log the whole queue.
    return 0;
}

// `key` must point to 32 bytes and `iv` to 16. Padding always adds 1 to 16 bytes, so 20 bytes of
// text give 32 and 32 give 48; `out` needs room for length + 16. Returns the number of bytes
// written.
int Encrypt(unsigned char const* plain, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out) {
    InitializeOpenSSL();
    ContextPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        Fail("Encryption failed: Could not create context");
    }
    int updateLength = 0;
    int finalLength = 0;
    // Each step runs only if the one before succeeded. The final call writes the padded last block
    // directly behind the update's output: for 20 bytes the update writes 16 and the final call
    // another 16.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &updateLength, plain, length) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + updateLength, &finalLength) != 1) {
        Fail("Encryption failed");
    }
    return updateLength + finalLength;
}

int Encrypt(unsigned char const* plain, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out) {
    return Encrypt(plain, length, key.data(), iv.data(), out);
}

std::string Encrypt(std::string const& plain, unsigned char const* key, unsigned char const* iv) {
    int const length = LengthWithRoom(plain.size(), "Encryption failed: text too long");
    std::vector<unsigned char> cipher(plain.size() + BlockSize);
    int const cipherLength =
        Encrypt(reinterpret_cast<unsigned char const*>(plain.data()), length, key, iv, cipher.data());
    return Base64::Encode(cipher.data(), static_cast<unsigned>(cipherLength));
}

std::string Encrypt(std::string const& plain, Key256 const& key, InitializationVector const& iv) {
    return Encrypt(plain, key.data(), iv.data());
}

// The reverse of Encrypt, with the same key and vector. The final call checks and removes the
// padding, so it fails on an empty input, a length that is not a multiple of 16 or malformed
// padding. By then the update may already have written to `out`, whose content means nothing after
// a throw.
int Decrypt(unsigned char const* cipher, int length, unsigned char const* key, unsigned char const* iv,
            unsigned char* out) {
    InitializeOpenSSL();
    ContextPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        Fail("Decryption failed: Could not create context");
    }
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &updateLength, cipher, length) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + updateLength, &finalLength) != 1) {
        Fail("Decryption failed");
    }
    return updateLength + finalLength;
}

int Decrypt(unsigned char const* cipher, int length, Key256 const& key, InitializationVector const& iv,
            unsigned char* out) {
    return Decrypt(cipher, length, key.data(), iv.data(), out);
}

std::string Decrypt(std::string const& base64, unsigned char const* key, unsigned char const* iv) {
    std::vector<uint8_t> const cipher = Base64::Decode(base64);
    int const length = LengthWithRoom(cipher.size(), "Decryption failed: text too long");
    // The library documents room for one block more than the input.
    std::vector<unsigned char> plain(cipher.size() + BlockSize);
    int const plainLength = Decrypt(cipher.data(), length, key, iv, plain.data());
    // Built with an explicit length, so zero bytes inside the text survive and the unused rest of
    // the buffer is left out.
    return std::string(reinterpret_cast<char const*>(plain.data()), static_cast<std::size_t>(plainLength));
}

std::string Decrypt(std::string const& base64, Key256 const& key, InitializationVector const& iv) {
    return Decrypt(base64, key.data(), iv.data());
}

std::vector<uint8_t> Decrypt(unsigned char const* cipher, int length, Key256 const& key,
                             InitializationVector const& iv) {
    // Tested before the cast, which would turn -1 into a huge size and report it as "text too
    // long".
    if (length < 0) {
        throw std::length_error("Decryption failed: negative length");
    }
    LengthWithRoom(static_cast<std::size_t>(length), "Decryption failed: text too long");
    std::vector<uint8_t> plain(static_cast<std::size_t>(length) + BlockSize);
    // Decrypt runs before the resize, so it still sees the full buffer; the vector is then cut to
    // the real length.
    plain.resize(static_cast<std::size_t>(Decrypt(cipher, length, key.data(), iv.data(), plain.data())));
    return plain;
}

Tag256 Authenticate(unsigned char const* key, std::size_t keyLength, unsigned char const* data, std::size_t length) {
    InitializeOpenSSL();
    // HMAC takes the key length as an int, so a larger value would be changed by the cast below.
    if (keyLength > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("Authentication failed: key too long");
    }
    Tag256 tag{};
    unsigned int tagLength = 0;
    if (HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data, length, tag.data(), &tagLength) == nullptr ||
        tagLength != tag.size()) {
        Fail("Authentication failed");
    }
    return tag;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the duration does not show how
// much of a tag matched. `bytes` must point to at least tag.size() bytes.
bool IsTag(Tag256 const& tag, unsigned char const* bytes) { return CRYPTO_memcmp(tag.data(), bytes, tag.size()) == 0; }

} // namespace Tarvik::Encryption
