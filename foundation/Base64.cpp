#include "foundation/Base64.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace Tarvik::Base64 {

namespace {

// libb64 takes int lengths; larger inputs go in pieces of whole groups.
constexpr std::size_t ChunkBytes = 3u * (1u << 20);

std::size_t DecodedCapacity(std::size_t textLength) { return 3 * ((textLength + 3) / 4); }

// The value of an alphabet character, or -1.
int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    return c == '/' ? 63 : -1;
}

std::string CharacterName(unsigned char c) {
    if (c >= 0x20 && c < 0x7f) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02x", c);
    return text;
}

} // namespace

std::string Encode(char const* data, unsigned length) {
    std::size_t const encodedLength = 4 * ((static_cast<std::size_t>(length) + 2) / 3);
    if (length == 0) {
        return {};
    }
    // libb64 breaks its output into lines of 72 characters and ends it with
    // a line break; both are removed below.
    std::string result(encodedLength + encodedLength / 72 + 2, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < length; offset += ChunkBytes) {
        int const chunk = static_cast<int>(std::min<std::size_t>(ChunkBytes, length - offset));
        written += static_cast<std::size_t>(base64_encode_block(data + offset, chunk, &result[written], &state));
    }
    written += static_cast<std::size_t>(base64_encode_blockend(&result[written], &state));
    result.resize(written);
    result.erase(std::remove(result.begin(), result.end(), '\n'), result.end());
    return result;
}

std::string Encode(unsigned char const* data, unsigned length) {
    return Encode(reinterpret_cast<char const*>(data), length);
}

int Decode(std::string const& text, char* out) {
    if (text.empty()) {
        return 0;
    }
    // libb64 keeps the byte it is assembling in the output buffer and reads
    // one byte past a completed group, so it works in a buffer with room to
    // spare and the result is copied out.
    std::vector<char> scratch(DecodedCapacity(text.size()) + 4);
    base64_decodestate state;
    base64_init_decodestate(&state);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += ChunkBytes) {
        int const chunk = static_cast<int>(std::min<std::size_t>(ChunkBytes, text.size() - offset));
        written +=
            static_cast<std::size_t>(base64_decode_block(text.data() + offset, chunk, &scratch[written], &state));
    }
    std::memcpy(out, scratch.data(), written);
    return static_cast<int>(written);
}

int Decode(std::string const& text, unsigned char* out) { return Decode(text, reinterpret_cast<char*>(out)); }

std::vector<uint8_t> Decode(std::string const& text) {
    std::vector<uint8_t> result(DecodedCapacity(text.size()));
    result.resize(static_cast<std::size_t>(Decode(text, result.data())));
    return result;
}

std::string DecodeWhole(std::string const& text, std::vector<uint8_t>& out) {
    out.clear();
    std::size_t characters = 0; // alphabet characters
    std::size_t fill = 0;       // "=" after them
    int lastValue = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            continue;
        }
        std::string const at = " at " + std::to_string(i);
        if (c == '=') {
            ++fill;
            if (characters % 4 < 2 || characters % 4 + fill > 4) {
                return "'=' that does not end a group" + at;
            }
            continue;
        }
        int const value = Sextet(c);
        if (value < 0) {
            return "character " + CharacterName(c) + at + " is not Base64";
        }
        if (fill > 0) {
            return "data after the '=' fill" + at;
        }
        ++characters;
        lastValue = value;
    }
    std::size_t const rest = characters % 4;
    if (rest == 1) {
        return "a last group of one character";
    }
    if (fill > 0 && rest + fill != 4) {
        return "a last group not filled to four characters";
    }
    // A last group of two characters carries one byte and four spare bits,
    // one of three carries two bytes and two spare bits: an encoder leaves
    // them zero, so bits there are data that no byte holds.
    if ((rest == 2 && (lastValue & 0x0f) != 0) || (rest == 3 && (lastValue & 0x03) != 0)) {
        return "bits left over after the last byte";
    }
    out = Decode(text);
    return std::string();
}

} // namespace Tarvik::Base64
