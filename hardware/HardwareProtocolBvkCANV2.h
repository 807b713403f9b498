#pragma once
// The protocol of the maker's own CAN axis, IO and base modules. This build
// holds the modules and the base board and answers the module queries; the
// bus exchange (connection, cyclic frames, receive path) is not in place yet,
// so the protocol never reports a connection.

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CanV2Modules.h"
#include "hardware/HardwareProtocol.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Tarvik::Hardware {

class HardwareProtocolBvkCANV2 : public HardwareProtocol {
public:
    explicit HardwareProtocolBvkCANV2(BvkCANVersion version = CANV2);

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Interface; }

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned int index) override;
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned int index) override;
    std::shared_ptr<AxisModule> GetToolAxis(unsigned int index) override;
    std::shared_ptr<AxisModule> GetPlatformAxis(unsigned int index) override;
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned int index) override;
    unsigned int GetRobotAxisCount() const override;
    unsigned int GetExternalAxisCount() const override;
    unsigned int GetToolAxisCount() const override;
    unsigned int GetPlatformAxisCount() const override;
    unsigned int GetDigitalIOModuleCount() const override;

    bool GetConnectionStatus() const override { return false; }
    Status::ModuleStates GetModuleStates() const override;
    using HardwareProtocol::GetModuleStates;

    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    // The base board; empty when none is configured.
    std::shared_ptr<BaseModuleCanV2> GetBaseModule() const;

    BvkCANVersion GetProtocolVersion() const { return m_Version; }

    // The module lists, guarded by `mutex`.
    std::vector<std::shared_ptr<AxisModuleCanV2>> robotAxes;
    std::vector<std::shared_ptr<AxisModuleCanV2>> externalAxes;
    std::vector<std::shared_ptr<AxisModuleCanV2>> toolAxes;
    std::vector<std::shared_ptr<AxisModuleCanV2>> platformAxes;
    std::vector<std::shared_ptr<DigitalIOModuleCanV2>> digitalIOModules;
    std::shared_ptr<BaseModuleCanV2> baseModule;
    mutable std::recursive_mutex mutex;

private:
    BvkCANVersion m_Version;
    // Placeholder until the CAN interface is in place: never connected, no dump.
    std::shared_ptr<CANInterfaceSimulation> m_Interface;
};

} // namespace Tarvik::Hardware
