#pragma once
// The modules through which a hardware protocol presents its hardware. A
// concrete module combines a bus side (how it is addressed, e.g. CanModule)
// with a function side (AxisModule or DigitalIOModule). Modules are written
// by their protocol (on the control cycle, on a bus reading thread or in a
// command) and read by everyone else without a lock: the state is replaced as
// a whole by an atomic store, every measured value, flag and setting of the
// function side is an atomic, and the referencing offset of an axis is
// guarded with its set flag.

#include "foundation/CanId.h"
#include "foundation/ExternalAxis.h"
#include "foundation/HardwareState.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Tarvik::Hardware {

class HardwareModule {
public:
    virtual ~HardwareModule() = default;

    // The state's IsEnabled(); false while the module has no state.
    virtual bool is_enabled() const;

    // The current state (atomic load); empty while the module has none. A
    // reader keeps the returned pointer and reads that one object.
    std::shared_ptr<Status::IHardwareState const> GetState() const { return std::atomic_load(&m_State); }
    // Replaces the state as a whole (atomic store); a state object is never
    // changed once it is set.
    void SetState(std::shared_ptr<Status::IHardwareState const> state) {
        std::atomic_store(&m_State, std::move(state));
    }
    // Sets the axis-module protocol's state of these flags; a new state
    // object is made only when the state changes, so that the control
    // cycle, which sets every module's state in every exchange, allocates
    // nothing while all goes well.
    void SetCANV2State(uint32_t flags);

protected:
    HardwareModule() = default;
    HardwareModule(HardwareModule const&) = delete;
    HardwareModule& operator=(HardwareModule const&) = delete;

private:
    // Set by the concrete module's constructor to its protocol's start state;
    // accessed only with std::atomic_load / std::atomic_store.
    std::shared_ptr<Status::IHardwareState const> m_State;
};

class AxisModule : public HardwareModule {
public:
    static constexpr int32_t MotionModePosition = 0;
    static constexpr int32_t MotionModeTorque = 1;
    static constexpr int32_t MotionModeVelocity = 3;

    // Motion mode of an external axis: Torque 1, Velocity 3, any other 0.
    static int32_t MotionModeOf(ExternalAxis::JointMode mode);

    // Settings (written when the axis is configured) and measurements and
    // flags (written by the protocol's exchange or receive path).
    std::atomic<int32_t> motionMode{MotionModePosition}; // 0 position, 1 torque, 3 velocity
    std::atomic<double> targetPosition{0.0};             // joint units (degrees or mm)
    std::atomic<double> targetVelocity{0.0};             // joint units per second
    std::atomic<double> actualPosition{0.0};             // joint units
    std::atomic<double> actualVelocity{0.0};             // joint units per second
    std::atomic<double> maxVelocity{0.0};  // joint units per second; velocity set-points are clamped to +-this
    std::atomic<double> motorCurrent{0.0}; // scale * raw + zero
    std::atomic<double> currentScale{1.0}; // current = scale * raw + zero
    std::atomic<double> currentZero{0.0};
    std::atomic<double> axisSupplyVoltage{0.0}; // V
    std::atomic<double> boardTemperature{0.0};  // degrees Celsius
    std::atomic<double> motorTemperature{0.0};  // degrees Celsius
    // Further per-axis measurements of a protocol (Fairino: [0] per-joint data).
    std::atomic<double> protocolValues[3]{};
    std::atomic<double> gearScale{0.0}; // counts per joint unit
    std::atomic<double> gearZero{0.0};  // counts at joint position 0
    std::atomic<bool> referenced{false};
    std::atomic<bool> aligned{false};
    std::atomic<bool> referencing{false}; // a referencing run is in progress
    std::atomic<bool> ready{false};       // the module reports itself ready
    std::atomic<bool> checkReady{false};  // the ready flag is evaluated (valid) for this axis
    // The external-axis slot (0 to 2 for E1 to E3) of an external axis that
    // its protocol keeps at its slot; -1 for one that takes its list
    // position. Set before the module enters the protocol's lists.
    int externalSlot{-1};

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
    // Renumbered by the protocol when the module lists change.
    std::atomic<uint32_t> inputOffset{0};  // index of the first input among the controller's 64
    std::atomic<uint32_t> outputOffset{0}; // index of the first output among the controller's 64
    std::atomic<uint32_t> inputCount{0};
    std::atomic<uint32_t> outputCount{0};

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

    // Whether the simulated axis stands anywhere yet. It has no position of
    // its own until the first position set-point puts it there, enabled or
    // not (a referencing or a move by hand puts it too); from then on it
    // follows its set-points only while enabled.
    std::atomic<bool> placed{false};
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
