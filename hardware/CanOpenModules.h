#pragma once
// Modules of CANopen drives (CiA 402 axes).

#include "hardware/HardwareModule.h"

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
    char deviceName[33]{};      // object 0x1008, zero-terminated
    char softwareVersion[33]{}; // object 0x100A, zero-terminated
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

    explicit AxisModuleCanOpen(CanId id) : CanOpenModule(id) {}

    // Enabled and neither bus nor module dead.
    bool is_enabled() const override;

    float temperatureScale{0.0f};
    float temperatureZero{0.0f};
    int32_t pdoSetting{0};
    int32_t targetProfile{0}; // as the controller configured the drive
    int32_t actualProfile{0}; // as the drive reports it
    uint16_t statusword{0};   // last statusword received
    uint16_t controlword{0};  // last controlword sent
    int32_t homingState{1};
    int16_t stateWord{0};
    int8_t homingMethod{0};
    int32_t homeOffset{0};
    int32_t homingValue{0};
    int64_t homingValue64{0};
    int16_t modeValue{-1};
    float currentComponents[2]{}; // A
};

} // namespace Tarvik::Hardware
