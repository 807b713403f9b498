#pragma once
// The modules through which a hardware protocol presents its hardware. A
// concrete module combines a bus side (how it is addressed, e.g. CanModule)
// with a function side (AxisModule or DigitalIOModule). Modules are plain data
// written by their protocol and read by everyone else without a lock; only the
// referencing offset of an axis is guarded.

#include "foundation/CanId.h"
#include "foundation/HardwareState.h"
#include "foundation/ExternalAxis.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Tarvik::Hardware {

class HardwareModule {
public:
    virtual ~HardwareModule() = default;

    // The state's IsEnabled(); false while the module has no state.
    virtual bool is_enabled() const;

    // Set by the concrete module's constructor to its protocol's start state
    // and replaced as a whole (never changed in place) whenever the protocol
    // learns a new status. Readers copy the pointer once and read that object.
    std::shared_ptr<Status::IHardwareState const> state;

protected:
    HardwareModule() = default;
    HardwareModule(HardwareModule const&) = delete;
    HardwareModule& operator=(HardwareModule const&) = delete;
};

class AxisModule : public HardwareModule {
public:
    static constexpr int32_t MotionModePosition = 0;
    static constexpr int32_t MotionModeTorque = 1;
    static constexpr int32_t MotionModeVelocity = 3;

    // Motion mode of an external axis: Torque 1, Velocity 3, any other 0.
    static int32_t MotionModeOf(ExternalAxis::JointMode mode);

    int32_t motionMode{MotionModePosition}; // 0 position, 1 torque, 3 velocity
    double targetPosition{0.0};             // joint units (degrees or mm)
    double targetVelocity{0.0};             // joint units per second
    double actualPosition{0.0};             // joint units
    double actualVelocity{0.0};             // joint units per second
    double maxVelocity{0.0};                // joint units per second; velocity set-points are clamped to +-this
    double motorCurrent{0.0};               // scale * raw + zero
    double currentScale{1.0};               // current = scale * raw + zero
    double currentZero{0.0};
    double axisSupplyVoltage{0.0}; // V
    double boardTemperature{0.0};  // degrees Celsius
    double motorTemperature{0.0};  // degrees Celsius
    double protocolValues[3]{};    // further per-axis measurements of a protocol (Fairino: [0] per-joint data)
    double gearScale{0.0};         // counts per joint unit
    double gearZero{0.0};          // counts at joint position 0
    bool referenced{false};
    bool aligned{false};
    bool referencing{false}; // a referencing run is in progress
    bool ready{false};       // the module reports itself ready
    bool checkReady{false};  // the ready flag is evaluated (valid) for this axis

    void SetReferencingOffset(int offset);
    void ResetReferencingOffset();
    bool IsReferencingOffsetSet() const;
    int GetReferencingOffset() const; // counts; 0 while none is set

protected:
    AxisModule() = default;

private:
    mutable std::shared_mutex m_OffsetLock;
    int32_t m_ReferencingOffset{0}; // counts
    bool m_ReferencingOffsetSet{false};
};

class DigitalIOModule : public HardwareModule {
public:
    uint32_t inputOffset{0};  // index of the first input among the controller's 64
    uint32_t outputOffset{0}; // index of the first output among the controller's 64
    uint32_t inputCount{0};
    uint32_t outputCount{0};

protected:
    DigitalIOModule(uint32_t inputs, uint32_t outputs, uint32_t inputOffset_, uint32_t outputOffset_)
        : inputOffset(inputOffset_), outputOffset(outputOffset_), inputCount(inputs), outputCount(outputs) {}
};

// Bus side of a module addressed by a CAN identifier.
class CanModule {
public:
    explicit CanModule(CanId id) : canId(id) {}
    virtual ~CanModule() = default;
    CanModule(CanModule const&) = delete;
    CanModule& operator=(CanModule const&) = delete;

    CanId canId;
};

// Bus side of the joints and IO of a Fairino cobot.
class FairinoModule : public CanModule {
public:
    explicit FairinoModule(CanId id) : CanModule(id) {}

    uint32_t spare[3]{};
};

// Bus side of the simulated protocol's modules.
class SimulationModule : public CanModule {
public:
    explicit SimulationModule(CanId id) : CanModule(id) {}

    uint32_t spareWord{0};
    uint8_t spareBytes[16]{};
};

// Bus side of a Vantrel drive, addressed by a plain device identifier.
class VantrelModule {
public:
    explicit VantrelModule(DeviceID id) : deviceId(id) {}
    virtual ~VantrelModule() = default;
    VantrelModule(VantrelModule const&) = delete;
    VantrelModule& operator=(VantrelModule const&) = delete;

    DeviceID deviceId;
    uint32_t spareWord{0};
    uint64_t spareLongWord{0};
};

// Start state: connected, enabled, no error.
class AxisModuleFairino : public FairinoModule, public AxisModule {
public:
    explicit AxisModuleFairino(CanId id);
};

class DigitalIOModuleFairino : public FairinoModule, public DigitalIOModule {
public:
    DigitalIOModuleFairino(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_, uint32_t outputOffset_);
};

// Start state: module dead, until the simulated protocol configures the module.
class AxisModuleSimulation : public SimulationModule, public AxisModule {
public:
    explicit AxisModuleSimulation(CanId id);
};

class DigitalIOModuleSimulation : public SimulationModule, public DigitalIOModule {
public:
    DigitalIOModuleSimulation(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                              uint32_t outputOffset_);
};

// Start state: module dead. No protocol drives these yet.
class AxisModuleVantrel : public VantrelModule, public AxisModule {
public:
    explicit AxisModuleVantrel(DeviceID id);

    int64_t spareValues[2]{};
    bool spareFlag{true};
};

class DigitalIOModuleVantrel : public VantrelModule, public DigitalIOModule {
public:
    DigitalIOModuleVantrel(DeviceID id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                           uint32_t outputOffset_);
};

} // namespace Tarvik::Hardware
