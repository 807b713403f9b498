#pragma once
// Hardware states of the maker's CAN modules and of the protocols that report
// in the same flag word (the simulation and the Vantrel drives). The flag word
// is also the common word every other family translates its code into:
//   0x0001 over temperature      0x0020 encoder error
//   0x0002 E-stop or low supply  0x0040 over current
//   0x0004 motor not enabled     0x0080 driver fault
//   0x0008 comm watchdog         0x0100 bus dead
//   0x0010 position lag          0x0200 module dead
//   0x1000 not ready
// The three classes form one family: they merge with and compare equal to
// each other.

#include "foundation/HardwareState.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Hardware::Status {

class HardwareStateCANV2 : public IHardwareState {
public:
    static constexpr uint32_t OverTemperature = 0x1;
    static constexpr uint32_t EStopOrLowSupply = 0x2;
    static constexpr uint32_t MotorNotEnabled = 0x4;
    static constexpr uint32_t CommunicationWatchdog = 0x8;
    static constexpr uint32_t PositionLag = 0x10;
    static constexpr uint32_t EncoderError = 0x20;
    static constexpr uint32_t OverCurrent = 0x40;
    static constexpr uint32_t DriverFault = 0x80;
    static constexpr uint32_t BusDead = 0x100;
    static constexpr uint32_t ModuleDead = 0x200;
    static constexpr uint32_t NotReady = 0x1000;

    explicit HardwareStateCANV2(uint32_t flags = 0) : m_Flags(flags) {}
    // Copies the flags of a state of this family; std::invalid_argument
    // "invalid hardware state type" for an empty pointer or another family.
    explicit HardwareStateCANV2(std::shared_ptr<IHardwareState const> const& other);

    std::unique_ptr<IHardwareState> Clone() const override;
    bool operator==(IHardwareState const& other) const override;
    void Merge(IHardwareState const& other) override;
    uint64_t GetStatusCode() const override { return m_Flags; }
    uint32_t GetStatusCodeCANV2() const override { return m_Flags; }
    std::string ToShortString() const override;
    std::string ToLongString() const override;
    bool IsEnabled() const override { return m_Flags == 0; }
    // Motor not enabled and not ready alone are no error.
    bool IsError() const override { return (m_Flags & ~(MotorNotEnabled | NotReady)) != 0; }
    bool IsModuleDead() const override { return (m_Flags & ModuleDead) != 0; }
    bool IsBusDead() const override { return (m_Flags & BusDead) != 0; }
    // The classes of the family hold nothing but the flag word.
    bool AssignsInPlace() const noexcept override { return true; }
    void AssignFrom(IHardwareState const& other) noexcept override;

    bool IsReady() const { return (m_Flags & NotReady) == 0; }

    // Short ("TEMP_ESTOP") and long ("temp - estop / low supply") texts of a
    // common flag word.
    static std::string FlagsToShortString(uint32_t flags);
    static std::string FlagsToLongString(uint32_t flags);

private:
    uint32_t m_Flags;
};

// States of the simulated protocol; read like the CAN modules' flag word.
class HardwareStateSimulation : public HardwareStateCANV2 {
public:
    explicit HardwareStateSimulation(uint32_t flags = 0) : HardwareStateCANV2(flags) {}
    // Copies the flags of a simulated state only; std::invalid_argument
    // "invalid hardware state type" otherwise.
    explicit HardwareStateSimulation(std::shared_ptr<IHardwareState const> const& other);

    std::unique_ptr<IHardwareState> Clone() const override;
};

// States of the Vantrel drives; read like the CAN modules' flag word.
class HardwareStateVantrel : public HardwareStateCANV2 {
public:
    explicit HardwareStateVantrel(uint32_t flags) : HardwareStateCANV2(flags) {}

    std::unique_ptr<IHardwareState> Clone() const override;
};

} // namespace Tarvik::Hardware::Status
