#pragma once
// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" filling the last group,
// no line breaks).

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Base64 {

// 4 * ceil(length / 3) characters.
std::string Encode(char const* data, unsigned length);
std::string Encode(unsigned char const* data, unsigned length);

// Decodes into `out` and returns the number of bytes written; `out` must hold
// 3 * ceil(text length / 4) bytes. Characters outside the alphabet (line
// breaks, blanks, the "=" fill) are skipped.
int Decode(std::string const& text, char* out);
int Decode(std::string const& text, unsigned char* out);

std::vector<uint8_t> Decode(std::string const& text);

// Decodes text that is Base64 whole: groups of four alphabet characters, the
// last one of two or three characters or filled to four with "=", nothing
// after the fill, no bits left over beyond the last byte; line breaks are
// skipped. Returns why the text does not decode whole, with `out` left
// empty, or an empty text with the bytes in `out`.
std::string DecodeWhole(std::string const& text, std::vector<uint8_t>& out);

} // namespace Tarvik::Base64

// Code outside the Tarvik namespace names these helpers without the prefix.
namespace Base64 = Tarvik::Base64;
