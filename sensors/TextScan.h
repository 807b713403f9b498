#pragma once
// Small readers for the reply texts of serial and network sensors. Each
// reads from a zero-terminated text at `p` and, on success, moves `p` past
// what it read; on failure `p` is left where it was.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Tarvik::Sensors::TextScan {

inline void SkipSpace(char const*& p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
}

// The exact characters of `literal`.
inline bool Literal(char const*& p, std::string_view literal) {
    if (std::strncmp(p, literal.data(), literal.size()) != 0) {
        return false;
    }
    p += literal.size();
    return true;
}

// A signed integer after optional white space. Base 10, or base 0: "0x"
// followed by a hexadecimal digit reads hexadecimal, a leading 0 octal,
// anything else decimal. The value must fit 32 bits.
inline bool Int(char const*& p, int base, int32_t& out) {
    char const* q = p;
    SkipSpace(q);
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    int radix = 10;
    if (base == 0 && q[0] == '0') {
        if ((q[1] == 'x' || q[1] == 'X') && std::isxdigit(static_cast<unsigned char>(q[2]))) {
            radix = 16;
            q += 2;
        } else {
            radix = 8;
        }
    }
    int64_t value = 0;
    int digits = 0;
    for (;; ++q, ++digits) {
        int digit = -1;
        char const c = *q;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0 || digit >= radix) {
            break;
        }
        value = value * radix + digit;
        if (value > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        return false;
    }
    out = static_cast<int32_t>(value);
    p = q;
    return true;
}

// A floating-point number after optional white space.
inline bool Double(char const*& p, double& out) {
    char* end = nullptr;
    double const value = std::strtod(p, &end);
    if (end == p) {
        return false;
    }
    out = value;
    p = end;
    return true;
}

} // namespace Tarvik::Sensors::TextScan
