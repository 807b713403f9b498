#pragma once
// Hardware state of a CANopen drive: its CiA 402 state, the following-error
// bit, the CiA 301 error register and the liveness of node and bus in one
// code word.
//   bits 0 to 7    at most one CiA 402 state (bit 4: Operation enabled)
//   bit 8          following error (position lag)
//   bits 16 to 21  error register bits 0 to 5 (generic, current, voltage,
//                  temperature, communication, device profile)
//   bit 23         error register bit 7 (manufacturer specific)
//   bit 28         bus dead, bit 29 module dead
//   bit 30         not enabled: the drive is not in a motion profile

#include "foundation/HardwareState.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Hardware::Status {

class HardwareStateCANopenLegacy : public IHardwareState {
public:
    static constexpr uint32_t NotReadyToSwitchOn = 1u << 0;
    static constexpr uint32_t SwitchOnDisabled = 1u << 1;
    static constexpr uint32_t ReadyToSwitchOn = 1u << 2;
    static constexpr uint32_t SwitchedOn = 1u << 3;
    static constexpr uint32_t OperationEnabled = 1u << 4;
    static constexpr uint32_t QuickStopActive = 1u << 5;
    static constexpr uint32_t FaultReactionActive = 1u << 6;
    static constexpr uint32_t Fault = 1u << 7;
    static constexpr uint32_t FollowingError = 1u << 8;
    static constexpr uint32_t GenericError = 1u << 16;
    static constexpr uint32_t CurrentError = 1u << 17;
    static constexpr uint32_t VoltageError = 1u << 18;
    static constexpr uint32_t TemperatureError = 1u << 19;
    static constexpr uint32_t CommunicationError = 1u << 20;
    static constexpr uint32_t ProfileError = 1u << 21;
    static constexpr uint32_t ManufacturerError = 1u << 23;
    static constexpr uint32_t BusDead = 1u << 28;
    static constexpr uint32_t ModuleDead = 1u << 29;
    static constexpr uint32_t NotEnabled = 1u << 30;

    // From what the drive reported: the operating mode it runs (a value of
    // AxisModuleCanOpen::CANopenProfile), its statusword and error register,
    // and whether the node answers at all.
    HardwareStateCANopenLegacy(int32_t profile, uint16_t statusword, uint8_t errorRegister, bool alive);
    // From a common flag word (as the CAN modules report it).
    HardwareStateCANopenLegacy(uint32_t commonFlags, bool alive);
    // Copies the code of a CANopen state; std::invalid_argument "invalid
    // hardware state type" for an empty pointer or another family.
    explicit HardwareStateCANopenLegacy(std::shared_ptr<IHardwareState const> const& other);

    std::unique_ptr<IHardwareState> Clone() const override;
    bool operator==(IHardwareState const& other) const override;
    void Merge(IHardwareState const& other) override;
    uint64_t GetStatusCode() const override { return m_Code; }
    uint32_t GetStatusCodeCANV2() const override;
    std::string ToShortString() const override;
    std::string ToLongString() const override;
    // Operation enabled and no other CiA 402 state bit.
    bool IsEnabled() const override { return (m_Code & 0xFFu) == OperationEnabled; }
    bool IsError() const override { return (m_Code & ~OperationEnabled) != 0; }
    bool IsModuleDead() const override { return (m_Code & ModuleDead) != 0; }
    bool IsBusDead() const override { return (m_Code & BusDead) != 0; }
    // The state is a few plain values, copied in place.
    bool AssignsInPlace() const noexcept override { return true; }
    void AssignFrom(IHardwareState const& other) noexcept override {
        *this = static_cast<HardwareStateCANopenLegacy const&>(other);
    }

private:
    struct RawCode {};
    HardwareStateCANopenLegacy(RawCode, uint32_t code) : m_Code(code) {}

    uint32_t m_Code;
};

} // namespace Tarvik::Hardware::Status
