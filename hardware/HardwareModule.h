#pragma once
// The modules through which a hardware protocol presents its hardware. A
// concrete module combines a bus side (how it is addressed, e.g. CanModule)
// with a function side (AxisModule or DigitalIOModule). Modules are plain data
// written by their protocol and read by everyone else without a lock; only the
// referencing offset of an axis is guarded.

#include "foundation/CanId.h"
#include "foundation/HardwareState.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Tarvik::Hardware {

class HardwareModule {
public:
    virtual ~HardwareModule() = default;

    // The state's IsEnabled(); false while the module has no state.
    virtual bool is_enabled() const;

    // Replaced as a whole whenever the protocol learns a new status; empty
    // until the module has reported.
    std::shared_ptr<Status::IHardwareState const> state;

protected:
    HardwareModule() = default;
};

class AxisModule : public HardwareModule {
public:
    int32_t motionMode{0};      // 0 position, 1 torque, 3 velocity
    double targetPosition{0.0}; // joint units (degrees or mm)
    double targetVelocity{0.0}; // joint units per second
    double actualPosition{0.0}; // joint units
    double actualVelocity{0.0}; // joint units per second
    double maxVelocity{0.0};    // joint units per second
    double motorCurrent{0.0};   // as the hardware reports it
    double currentScale{1.0};   // current = scale * raw + zero
    double currentZero{0.0};
    double axisSupplyVoltage{0.0}; // V
    double boardTemperature{0.0};  // degrees Celsius
    double motorTemperature{0.0};  // degrees Celsius
    double protocolValues[3]{};    // further per-axis measurements of a protocol
    double gearScale{0.0};         // counts per joint unit
    double gearZero{0.0};          // counts at joint position 0
    bool referenced{false};
    bool aligned{false};
    bool referencing{false}; // a referencing run is in progress
    bool ready{false};
    bool checkReady{false}; // the ready flag is evaluated (valid) for this axis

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

    CanId canId;
};

} // namespace Tarvik::Hardware
