#pragma once
// Text building shared by the state families whose texts are the tokens of
// their set bits in ascending bit order.

#include <cstdint>
#include <string>

namespace Tarvik::Hardware::Status::Detail {

// Short and long token of one bit; a bit without meaning has none.
struct BitText {
    uint64_t bit;
    char const* shortToken; // "_MNE"
    char const* longToken;  // " - motor not enabled"
};

// Tokens of the set bits, in table order (the tables are sorted by bit).
template <std::size_t N>
std::string JoinTokens(uint64_t code, BitText const (&table)[N], bool longText) {
    std::string text;
    for (BitText const& entry : table) {
        if ((code & entry.bit) != 0) {
            text += longText ? entry.longToken : entry.shortToken;
        }
    }
    return text;
}

// "NoError" when nothing is set; the leading "_" of the first token dropped.
inline std::string FinishShort(std::string text) {
    if (text.empty()) {
        return "NoError";
    }
    if (text.front() == '_') {
        text.erase(0, 1);
    }
    return text;
}

// "no error" when nothing is set; the leading " - " of the first token dropped.
inline std::string FinishLong(std::string text) {
    if (text.empty()) {
        return "no error";
    }
    if (text.front() == ' ') {
        text.erase(0, 3);
    }
    return text;
}

} // namespace Tarvik::Hardware::Status::Detail
