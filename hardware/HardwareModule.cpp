/*
 * Keeps a module's published state and an axis's referencing offset consistent between the threads
 * that write and read them. The concrete constructors at the end each install a start state, so
 * GetState gives a state as soon as a module is built; later changes go through SetState, which
 * swaps the whole object. The referencing offset is two fields that belong together, so it is
 * guarded by a shared mutex instead of atomics.
 */
#include "hardware/HardwareModule.h"

#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateFairino.h"

#include <mutex>
#include <typeinfo>

namespace Tarvik::Hardware {

void HardwareModule::SetCANV2State(uint32_t flags) {
    auto const current = GetState();
    // typeid compares the exact dynamic type, so a state of any other class, even one derived from
    // HardwareStateCANV2, is replaced although its code equals the flags.
    if (current != nullptr && typeid(*current) == typeid(Status::HardwareStateCANV2) &&
        current->GetStatusCode() == flags) {
        return;
    }
    SetState(std::make_shared<Status::HardwareStateCANV2 const>(flags));
}

bool HardwareModule::is_enabled() const {
    auto const current = GetState();
    // Works on the one pointer loaded above, so a state swapped in meanwhile cannot pull the
    // object away between the null test and the call.
    return current != nullptr && current->IsEnabled();
}

int32_t AxisModule::MotionModeOf(ExternalAxis::JointMode mode) {
    switch (mode) {
    case ExternalAxis::Torque:
        return MotionModeTorque;
    case ExternalAxis::Velocity:
        return MotionModeVelocity;
    // Position is also the fallback for a mode value that has no case here.
    default:
        return MotionModePosition;
    }
}

void AxisModule::SetReferencingOffset(int offset) {
    std::unique_lock lock(m_OffsetLock);
    m_ReferencingOffset = offset;
    // The flag tells an offset that was set to 0 from no offset at all; both fields change under
    // one exclusive lock.
    m_ReferencingOffsetSet = true;
}

void AxisModule::ResetReferencingOffset() {
    std::unique_lock lock(m_OffsetLock);
    m_ReferencingOffset = 0;
    m_ReferencingOffsetSet = false;
}

bool AxisModule::IsReferencingOffsetSet() const {
    std::shared_lock lock(m_OffsetLock);
    return m_ReferencingOffsetSet;
}

int AxisModule::GetReferencingOffset() const {
    std::shared_lock lock(m_OffsetLock);
    return m_ReferencingOffset;
}

AxisModuleFairino::AxisModuleFairino(CanId id) : FairinoModule(id) {
    // Runs in the constructor body, before the new module can be shared, so other threads don't
    // meet it without a state.
    SetState(std::make_shared<Status::HardwareStateFairino const>());
}

DigitalIOModuleFairino::DigitalIOModuleFairino(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                                               uint32_t outputOffset_)
    : FairinoModule(id), DigitalIOModule(inputs, outputs, inputOffset_, outputOffset_) {
    SetState(std::make_shared<Status::HardwareStateFairino const>());
}

AxisModuleSimulation::AxisModuleSimulation(CanId id) : SimulationModule(id) {
    SetState(std::make_shared<Status::HardwareStateSimulation const>(Status::HardwareStateCANV2::ModuleDead));
}

DigitalIOModuleSimulation::DigitalIOModuleSimulation(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                                                     uint32_t outputOffset_)
    : SimulationModule(id), DigitalIOModule(inputs, outputs, inputOffset_, outputOffset_) {
    SetState(std::make_shared<Status::HardwareStateSimulation const>(Status::HardwareStateCANV2::ModuleDead));
}

AxisModuleVantrel::AxisModuleVantrel(DeviceID id) : VantrelModule(id) {
    SetState(std::make_shared<Status::HardwareStateVantrel const>(Status::HardwareStateCANV2::ModuleDead));
}

DigitalIOModuleVantrel::DigitalIOModuleVantrel(DeviceID id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                                               uint32_t outputOffset_)
    : VantrelModule(id), DigitalIOModule(inputs, outputs, inputOffset_, outputOffset_) {
    SetState(std::make_shared<Status::HardwareStateVantrel const>(Status::HardwareStateCANV2::ModuleDead));
}

} // namespace Tarvik::Hardware
