/*
 * Range checks and text forms of the two identifier classes, which share the one signed value
 * stored in the base class.
 */
#include "foundation/CanId.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

namespace Tarvik::Hardware {

DeviceID::DeviceID(unsigned int value) {
    if (value > static_cast<unsigned int>(INT_MAX)) {
        throw std::invalid_argument("given device ID exceeds INT_MAX");
    }
    m_Value = static_cast<int32_t>(value);
}

bool DeviceID::IsValid() const { return true; }

std::string DeviceID::ToString() const { return std::to_string(m_Value); }

// The cast turns a negative value into a large unsigned one, so one comparison covers both ends:
// -1 becomes 4294967295.
bool CanId::IsValid() const { return static_cast<uint32_t>(m_Value) < 2048u; }

std::string CanId::ToString() const {
    char buffer[16];
    if (m_Value < 0) {
        std::snprintf(buffer, sizeof buffer, "%d", m_Value);
    } else {
        std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(m_Value));
    }
    return buffer;
}

} // namespace Tarvik::Hardware
