#pragma once
// Numeric module identifiers: the generic device identifier and the 11-bit
// CAN identifier that keys the modules of the CAN protocols.

#include <cstdint>
#include <string>

namespace Tarvik::Hardware {

class DeviceID {
public:
    DeviceID() = default;
    // Throws std::invalid_argument "given device ID exceeds INT_MAX" above INT_MAX.
    DeviceID(unsigned int value);
    DeviceID(DeviceID const&) = default;
    DeviceID& operator=(DeviceID const&) = default;

    virtual bool IsValid() const;
    virtual std::string ToString() const;
    // Declared after the two operations above so that they keep the first two slots.
    virtual ~DeviceID() = default;

    // Identifiers compare, sort and key maps through their integer value
    // (id == 0x12, id < other); member comparison operators would make
    // comparisons with plain integers ambiguous.
    int32_t GetValue() const { return m_Value; }
    operator int32_t() const { return m_Value; }

protected:
    int32_t m_Value{-1};
};

class CanId : public DeviceID {
public:
    CanId() = default;
    CanId(unsigned int value) : DeviceID(value) {}

    // Only standard 11-bit identifiers (0 to 2047) are valid.
    bool IsValid() const override;
    // "0x%02X", or "%d" for a negative value.
    std::string ToString() const override;
};

} // namespace Tarvik::Hardware
