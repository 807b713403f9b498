#pragma once
// Modules of CANopen nodes: CiA 402 drives and CiA 401 digital IO nodes. The
// node's answers are stored on the CAN reading thread and read by the control
// cycle, the connection and the status reports on theirs: every field the
// two sides share is an atomic, and the identity texts are arrays of atomic
// characters read whole through DeviceName() / SoftwareVersion().

#include "hardware/HardwareModule.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarvik::Hardware {

// Bus side of a CANopen node; its CAN identifier holds the node id (1 to 127).
class CanOpenModule : public CanModule {
public:
    static constexpr std::size_t IdentityLength = 33;

    explicit CanOpenModule(CanId id) : CanModule(id) {}

    // The texts up to their first 0 character.
    std::string DeviceName() const { return TextOf(deviceName); }
    std::string SoftwareVersion() const { return TextOf(softwareVersion); }
    bool SoftwareVersionContains(char const* text) const { return SoftwareVersion().find(text) != std::string::npos; }

    std::atomic<uint8_t> errorRegister{0}; // object 0x1001
    std::atomic<uint8_t> errorCount{0};    // object 0x1003/0
    // Texts read from the node one character per subindex 1 to 32,
    // non-printable characters stored as 0.
    std::atomic<char> deviceName[IdentityLength]{};      // object 0x1008
    std::atomic<char> softwareVersion[IdentityLength]{}; // object 0x100A
    std::atomic<bool> pdosConfigured{false};             // the node's PDO mapping was written
    std::atomic<uint8_t> nmtState{0};                    // last heartbeat state (5 operational, 0x7F pre-operational)
    std::atomic<int64_t> lastFrameTime{0};               // steady-clock ticks of the node's last handled frame
    // The cycle's own: the newest frame time it has seen of the node and the
    // exchanges it ran since without a newer one.
    int64_t lastCountedFrame{0};
    int32_t missedExchanges{0};

private:
    static std::string TextOf(std::atomic<char> const (&text)[IdentityLength]);
};

class AxisModuleCanOpen : public CanOpenModule, public AxisModule {
public:
    // Operating mode of the drive.
    enum CANopenProfile : int32_t {
        Position = 1,
        IPO = 2,
        CSP = 3,
        Velocity = 4,
        CSV = 5,
        Homing = 6,
        HomingSetToZero = 7,
    };

    // "Position", "IPO", "CSP", "Velocity", "CSV", "Homing",
    // "Homing (set-to-zero)", else "unknown".
    static std::string CANopenProfileToString(int32_t profile);

    // Starts "module dead" until the drive's first statusword: a node that has
    // never answered is not taken for a healthy one.
    explicit AxisModuleCanOpen(CanId id);

    // Enabled and neither bus nor module dead.
    bool is_enabled() const override;

    float temperatureScale{0.0f};                   // raw-to-degrees-Celsius factor (0.3125 for external axes)
    float temperatureZero{0.0f};                    // degrees Celsius (-25.6 for external axes)
    std::atomic<int32_t> targetProfile{0};          // as the controller configured the drive
    std::atomic<int32_t> actualProfile{0};          // as the drive reports it (0x6061)
    std::atomic<uint16_t> statusword{0};            // last statusword received
    std::atomic<uint16_t> controlword{0};           // last controlword sent
    std::atomic<uint32_t> motorDriveSubmode{0};     // 0x3202; bit 0: closed loop
    std::atomic<int32_t> homingState{1};            // 0 configured, 2 reset, 4 running, 5 done, 6 attained, 7 error
    std::atomic<uint16_t> homingStatusBits{0};      // statusword & 0x3400 last seen while homing; 0xFFFF none yet
    std::atomic<int8_t> homingMethod{0};            // CiA 402 homing method (35: current position)
    std::atomic<int32_t> homeOffset{0};             // counts, 0x607C
    std::atomic<int32_t> positionLimitMin{0};       // counts, 0x607D/1
    std::atomic<int32_t> positionLimitMax{0};       // counts, 0x607D/2
    std::atomic<int32_t> homingCaptureMode{0};      // 0x3243/1
    std::atomic<int16_t> limitSwitchErrorOption{0}; // 0x3701
    std::atomic<float> currentA{0.0f};              // A: I_a, or I_d in closed loop
    std::atomic<float> currentB{0.0f};              // A: I_b, or I_q in closed loop
};

// Starts "module dead" until the node's first answer. Holds at most 64 inputs
// and 64 outputs.
class DigitalIOModuleCanOpen : public CanOpenModule, public DigitalIOModule {
public:
    static constexpr uint32_t MaxChannels = 64;

    DigitalIOModuleCanOpen(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_, uint32_t outputOffset_);

    std::atomic<int32_t> inputBlocks{0};  // 8-bit input blocks the node reports (0x6000/0)
    std::atomic<int32_t> outputBlocks{0}; // 8-bit output blocks the node reports (0x6200/0)
    std::atomic<uint64_t> inputs{0};      // input bits, bit 0 first
    std::atomic<uint64_t> outputs{0};     // output bits to send
};

} // namespace Tarvik::Hardware
