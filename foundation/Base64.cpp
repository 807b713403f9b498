#include "foundation/Base64.h"

#include <algorithm>
#include <climits>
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

} // namespace Tarvik::Base64
