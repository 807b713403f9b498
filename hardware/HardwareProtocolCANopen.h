#pragma once
// The protocol of CANopen drives. This build holds the drive modules and
// answers the module queries; the bus exchange is not in place yet, so the
// protocol never reports a connection.

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CanOpenModules.h"
#include "hardware/ModuleListProtocol.h"

#include <memory>
#include <mutex>

namespace Tarvik::Hardware {

// Robot and external drives and IO modules; the list mutex guards the lists.
class HardwareProtocolCANopen : public ModuleListProtocol<AxisModuleCanOpen, DigitalIOModule, std::recursive_mutex> {
public:
    // The profile the drives are configured for (AxisModuleCanOpen::CANopenProfile).
    explicit HardwareProtocolCANopen(int32_t profile = AxisModuleCanOpen::IPO);

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Interface; }

    bool GetConnectionStatus() const override { return false; }
    Status::ModuleStates GetModuleStates() const override;
    using HardwareProtocol::GetModuleStates;

    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    int32_t GetProfile() const { return m_Profile; }

    // The module lists, guarded by `listMutex`.
    using ModuleListProtocol::digitalIOModules;
    using ModuleListProtocol::externalAxes;
    using ModuleListProtocol::listMutex;
    using ModuleListProtocol::robotAxes;

private:
    int32_t m_Profile;
    // Placeholder until the CAN interface is in place: never connected, no dump.
    std::shared_ptr<CANInterfaceSimulation> m_Interface;
};

} // namespace Tarvik::Hardware
