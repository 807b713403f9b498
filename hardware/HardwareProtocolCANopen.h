#pragma once
// The protocol of CANopen drives. This build holds the drive modules and
// answers the module queries; the bus exchange is not in place yet, so the
// protocol never reports a connection.

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/CanOpenModules.h"
#include "hardware/HardwareProtocol.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Tarvik::Hardware {

class HardwareProtocolCANopen : public HardwareProtocol {
public:
    // The profile the drives are configured for (AxisModuleCanOpen::CANopenProfile).
    explicit HardwareProtocolCANopen(int32_t profile = AxisModuleCanOpen::IPO);

    std::shared_ptr<IHardwareInterface> GetInterface() override { return m_Interface; }

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned int index) override;
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned int index) override;
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned int index) override;
    unsigned int GetRobotAxisCount() const override;
    unsigned int GetExternalAxisCount() const override;
    unsigned int GetDigitalIOModuleCount() const override;

    bool GetConnectionStatus() const override { return false; }
    Status::ModuleStates GetModuleStates() const override;
    using HardwareProtocol::GetModuleStates;

    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    int32_t GetProfile() const { return m_Profile; }

    // The module lists, guarded by `mutex`.
    std::vector<std::shared_ptr<AxisModuleCanOpen>> robotAxes;
    std::vector<std::shared_ptr<AxisModuleCanOpen>> externalAxes;
    std::vector<std::shared_ptr<DigitalIOModule>> digitalIOModules;
    mutable std::recursive_mutex mutex;

private:
    int32_t m_Profile;
    // Placeholder until the CAN interface is in place: never connected, no dump.
    std::shared_ptr<CANInterfaceSimulation> m_Interface;
};

} // namespace Tarvik::Hardware
