#pragma once
// How numbers become 16-bit register values: scaled and truncated toward
// zero, unsigned (negative gives 0) or signed (two's complement low half),
// and signed 32-bit pairs with the low half in the lower-numbered register.

#include <cmath>
#include <cstdint>
#include <limits>

namespace Tarvik::Modbus::Encoding {

// The value truncated toward zero into 32 bits, saturating at the limits; NaN gives 0.
inline int32_t ToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    double const t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(t);
}

inline uint32_t ToUInt32(double value) {
    if (std::isnan(value) || value <= 0.0) {
        return 0;
    }
    double const t = std::trunc(value);
    if (t >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(t);
}

inline uint16_t Unsigned(double value) { return static_cast<uint16_t>(ToUInt32(value) & 0xFFFFu); }
inline uint16_t Signed(double value) { return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(value)) & 0xFFFFu); }
inline uint16_t Rounded(double value) { return Unsigned(std::round(value)); }

// Two registers from `first` on.
inline void Pair(uint16_t* first, double value) {
    auto const v = static_cast<uint32_t>(ToInt32(value));
    first[0] = static_cast<uint16_t>(v & 0xFFFFu);
    first[1] = static_cast<uint16_t>(v >> 16);
}
inline int32_t FromPair(uint16_t const* first) {
    return static_cast<int32_t>((static_cast<uint32_t>(first[1]) << 16) | first[0]);
}
inline int16_t AsSigned16(uint16_t value) { return static_cast<int16_t>(value); }

} // namespace Tarvik::Modbus::Encoding
