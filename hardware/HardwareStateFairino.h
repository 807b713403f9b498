#pragma once
// Hardware state of a Fairino cobot joint or IO module: the connection to the
// controller, the enables, hand guiding and the controller's error codes.
// Flag word:
//   bit 0 not connected        bit 7  servo error
//   bit 1 connecting           bit 8  emergency stop
//   bit 2 robot not enabled    bit 9  restart required
//   bit 3 servo not enabled    bit 10 joint limit
//   bit 4 dragged by hand      bit 12 singularity
//   bit 5 main error           bits 13 to 25 class of main error code 1 to 13
//   bit 6 extension-axis error bit 26 class of any other main error code
//                              bit 27 not referenced

#include "foundation/HardwareState.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Hardware::Status {

class HardwareStateFairino : public IHardwareState {
public:
    static constexpr uint32_t NotConnected = 1u << 0;
    static constexpr uint32_t Connecting = 1u << 1;
    static constexpr uint32_t RobotNotEnabled = 1u << 2;
    static constexpr uint32_t ServoNotEnabled = 1u << 3;
    static constexpr uint32_t Dragged = 1u << 4;
    static constexpr uint32_t MainError = 1u << 5;
    static constexpr uint32_t ExtensionAxisError = 1u << 6;
    static constexpr uint32_t ServoError = 1u << 7;
    static constexpr uint32_t EmergencyStop = 1u << 8;
    static constexpr uint32_t RestartRequired = 1u << 9;
    static constexpr uint32_t JointLimit = 1u << 10;
    static constexpr uint32_t Singularity = 1u << 12;
    static constexpr uint32_t OtherMainErrorClass = 1u << 26;
    static constexpr uint32_t NotReferenced = 1u << 27;

    // Robot mode in which the cobot is guided by hand.
    static constexpr uint8_t DragMode = 4;

    // Connected, enabled, no error.
    HardwareStateFairino() = default;
    // From the controller's real-time state: connection, enables, robot mode
    // and error codes.
    HardwareStateFairino(bool connected, bool connecting, bool robotEnabled, bool servoEnabled, uint8_t robotMode,
                         int32_t mainCode, int32_t subCode, int32_t controllerValue, int32_t servoErrorCode,
                         int32_t extensionAxisErrorCode);
    // Copies flags and codes of a Fairino state; std::invalid_argument
    // "invalid hardware state type" for an empty pointer or another family.
    explicit HardwareStateFairino(std::shared_ptr<IHardwareState const> const& other);

    std::unique_ptr<IHardwareState> Clone() const override;
    // Same family and equal flags; the codes are not compared.
    bool operator==(IHardwareState const& other) const override;
    void Merge(IHardwareState const& other) override;
    uint64_t GetStatusCode() const override { return m_Flags; }
    uint32_t GetStatusCodeCANV2() const override;
    std::string ToShortString() const override;
    std::string ToLongString() const override;
    bool IsEnabled() const override { return (m_Flags & (NotConnected | RobotNotEnabled | ServoNotEnabled)) == 0; }
    bool IsError() const override;
    bool IsModuleDead() const override { return false; }
    bool IsBusDead() const override { return (m_Flags & NotConnected) != 0; }
    // The state is a few plain values, copied in place.
    bool AssignsInPlace() const noexcept override { return true; }
    void AssignFrom(IHardwareState const& other) noexcept override {
        *this = static_cast<HardwareStateFairino const&>(other);
    }

    bool IsConnected() const { return (m_Flags & NotConnected) == 0; }
    bool IsDragged() const { return (m_Flags & Dragged) != 0; }
    bool IsReferenced() const { return (m_Flags & NotReferenced) == 0; }

    int32_t GetMainErrorCode() const { return m_MainCode; }
    int32_t GetSubErrorCode() const { return m_SubCode; }
    int32_t GetExtensionAxisErrorCode() const { return m_ExtensionAxisErrorCode; }
    int32_t GetServoErrorCode() const { return m_ServoErrorCode; }
    int32_t GetControllerValue() const { return m_ControllerValue; }

private:
    std::string Text(bool longText) const;

    uint32_t m_Flags{0};
    int32_t m_MainCode{0};
    int32_t m_SubCode{0};
    int32_t m_ExtensionAxisErrorCode{0};
    int32_t m_ServoErrorCode{0};
    int32_t m_ControllerValue{0};
};

} // namespace Tarvik::Hardware::Status
