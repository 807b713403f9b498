#pragma once
// Modules of CANopen drives (CiA 402 axes).

#include "hardware/HardwareModule.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Tarvik::Hardware {

// Bus side of a CANopen node.
class CanOpenModule : public CanModule {
public:
    explicit CanOpenModule(CanId id) : CanModule(id) {}

    uint8_t protocolFlag{0};
    int16_t protocolState{-1};
    uint16_t protocolWord{0};
    // Texts read from the node one character per sub-index 1 to 32,
    // non-printable characters stored as 0; zero-terminated.
    char deviceName[33]{};      // object 0x1008
    char softwareVersion[33]{}; // object 0x100A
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

    float temperatureScale{0.0f}; // raw-to-degrees-Celsius factor (0.3125 for external axes)
    float temperatureZero{0.0f};  // degrees Celsius (-25.6 for external axes)
    int32_t pdoSetting{0};
    // Read by the status report on another thread than the bus exchange that writes them.
    std::atomic<int32_t> targetProfile{0}; // as the controller configured the drive
    std::atomic<int32_t> actualProfile{0}; // as the drive reports it
    std::atomic<uint16_t> statusword{0};   // last statusword received
    std::atomic<uint16_t> controlword{0};  // last controlword sent
    int32_t homingState{1};
    int16_t stateWord{0};
    int8_t homingMethod{0}; // CiA 402 homing method (35: current position)
    int32_t homeOffset{0};  // counts, object 0x607C as read back
    int32_t homingValue{0};
    int64_t homingValue64{0};
    int16_t modeValue{-1};
    float currentComponents[2]{}; // A, of the drive's fourth transmit PDO
};

// Starts "module dead" until the node's first answer. Holds at most 64 inputs
// and 64 outputs.
class DigitalIOModuleCanOpen : public CanOpenModule, public DigitalIOModule {
public:
    static constexpr uint32_t MaxChannels = 64;

    DigitalIOModuleCanOpen(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_, uint32_t outputOffset_);

    int32_t inputByteCount{0}; // 8-bit input groups the node reports
    uint64_t inputImage{0};
    uint64_t outputImage{0};
};

} // namespace Tarvik::Hardware
