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
    virtual ~DeviceID() = default;
    DeviceID(DeviceID const&) = default;
    DeviceID& operator=(DeviceID const&) = default;

    virtual bool IsValid() const;
    virtual std::string ToString() const;

    int32_t GetValue() const { return m_Value; }
    operator int32_t() const { return m_Value; }

    bool operator==(DeviceID const& other) const { return m_Value == other.m_Value; }
    bool operator!=(DeviceID const& other) const { return m_Value != other.m_Value; }
    bool operator<(DeviceID const& other) const { return m_Value < other.m_Value; }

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
