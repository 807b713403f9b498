#pragma once
// The hardware-free protocol: the robot master's protocol until a robot ini
// file names another one. Connecting always succeeds. This build creates no
// simulated modules yet, so every module group is empty.

#include "hardware/CANInterfaceSimulation.h"
#include "hardware/HardwareProtocol.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Tarvik::Hardware {

class HardwareProtocolSimulation : public HardwareProtocol {
public:
    HardwareProtocolSimulation(int digitalInputs, int digitalOutputs);
    ~HardwareProtocolSimulation() override;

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
    unsigned int GetDigitalInputCntDefault() const override { return static_cast<unsigned int>(m_DigitalInputs); }
    unsigned int GetDigitalOutputCntDefault() const override { return static_cast<unsigned int>(m_DigitalOutputs); }

    // A negative count is stored as 0.
    void SetDigitalInputCntDefault(int count);
    void SetDigitalOutputCntDefault(int count);

    void Init(std::string const& robotName_, std::string const& robotType_, std::string const& iniFile) override;

    void Connect() override;
    void Disconnect() override;
    bool GetConnectionStatus() const override { return m_Interface->IsConnected(); }

    Status::ModuleStates GetModuleStates() const override;
    using HardwareProtocol::GetModuleStates;

    void ResetError() override;
    void EnableMotors(bool enable) override;
    // Every axis has a state that reports enabled (true without axes).
    bool IsMotorsEnabled() override;

    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

private:
    std::shared_ptr<CANInterfaceSimulation> m_Interface;
    std::vector<std::shared_ptr<AxisModule>> m_RobotAxes;
    std::vector<std::shared_ptr<AxisModule>> m_ExternalAxes;
    std::vector<std::shared_ptr<AxisModule>> m_ToolAxes;
    std::vector<std::shared_ptr<AxisModule>> m_PlatformAxes;
    std::vector<std::shared_ptr<DigitalIOModule>> m_DigitalIOModules;
    int m_DigitalInputs;
    int m_DigitalOutputs;
    mutable std::recursive_mutex m_Mutex; // guards the module lists
};

} // namespace Tarvik::Hardware
