#pragma once
// The hardware state of one module: whether it is enabled, in error, dead or
// cut off from its bus, and why. Each protocol family has its own state class;
// all implement this interface. States are immutable values owned through
// shared pointers to const: a protocol publishes a new object for every status
// it learns, and copies are made with Clone.

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Hardware::Status {

class IHardwareState {
public:
    virtual ~IHardwareState() = default;

    // A new object of the same class and content, owned by the caller.
    virtual std::unique_ptr<IHardwareState> Clone() const = 0;
    // Same family and equal code; false across families, never throws.
    virtual bool operator==(IHardwareState const& other) const = 0;
    // Combines the other state into this one; std::invalid_argument "can not
    // merge hardware states of different type" across families.
    virtual void Merge(IHardwareState const& other) = 0;
    // The family's own code.
    virtual uint64_t GetStatusCode() const = 0;
    // The common flag word of the CAN axis modules (0x0001 over-temperature
    // to 0x0200 module dead, 0x1000 not ready).
    virtual uint32_t GetStatusCodeCANV2() const = 0;
    virtual std::string ToShortString() const = 0;
    virtual std::string ToLongString() const = 0;
    // Module enabled and free of error.
    virtual bool IsEnabled() const = 0;
    virtual bool IsError() const = 0;
    virtual bool IsModuleDead() const = 0;
    virtual bool IsBusDead() const = 0;

    // Whether AssignFrom can take over a state of this very class in place.
    virtual bool AssignsInPlace() const noexcept { return false; }
    // Takes over the content of `other`, a state of this very class, keeping
    // this object; called only when AssignsInPlace is true.
    virtual void AssignFrom(IHardwareState const& other) noexcept { (void)other; }

protected:
    IHardwareState() = default;
    IHardwareState(IHardwareState const&) = default;
    IHardwareState& operator=(IHardwareState const&) = default;
};

} // namespace Tarvik::Hardware::Status
