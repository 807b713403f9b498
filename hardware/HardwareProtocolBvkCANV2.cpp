#include "hardware/HardwareProtocolBvkCANV2.h"

#include "hardware/ProtocolModuleLists.h"

namespace Tarvik::Hardware {

HardwareProtocolBvkCANV2::HardwareProtocolBvkCANV2(BvkCANVersion version)
    : m_Version(version), m_Interface(std::make_shared<CANInterfaceSimulation>()) {
    referenced = true;
    axesReady = true;
}

std::shared_ptr<AxisModule> HardwareProtocolBvkCANV2::GetRobotAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(robotAxes, index, "tried to access invalid robot axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolBvkCANV2::GetExternalAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(externalAxes, index, "tried to access invalid external axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolBvkCANV2::GetToolAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(toolAxes, index, "tried to access invalid tool axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolBvkCANV2::GetPlatformAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(platformAxes, index, "tried to access invalid platform axis number");
}

std::shared_ptr<DigitalIOModule> HardwareProtocolBvkCANV2::GetDigitalIOModule(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<DigitalIOModule>(digitalIOModules, index,
                                             "tried to access invalid digital IO module number");
}

unsigned int HardwareProtocolBvkCANV2::GetRobotAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(robotAxes.size());
}

unsigned int HardwareProtocolBvkCANV2::GetExternalAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(externalAxes.size());
}

unsigned int HardwareProtocolBvkCANV2::GetToolAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(toolAxes.size());
}

unsigned int HardwareProtocolBvkCANV2::GetPlatformAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(platformAxes.size());
}

unsigned int HardwareProtocolBvkCANV2::GetDigitalIOModuleCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(digitalIOModules.size());
}

Status::ModuleStates HardwareProtocolBvkCANV2::GetModuleStates() const {
    std::lock_guard lock(mutex);
    Status::ModuleStates states;
    Detail::AppendStates(robotAxes, states.robotAxes);
    Detail::AppendStates(externalAxes, states.externalAxes);
    Detail::AppendStates(toolAxes, states.toolAxes);
    Detail::AppendStates(platformAxes, states.platformAxes);
    Detail::AppendStates(digitalIOModules, states.ioModules);
    if (baseModule != nullptr && baseModule->state != nullptr) {
        states.baseModule = std::shared_ptr<Status::IHardwareState const>(baseModule->state->Clone());
    }
    return states;
}

std::shared_ptr<BaseModuleCanV2> HardwareProtocolBvkCANV2::GetBaseModule() const {
    std::lock_guard lock(mutex);
    return baseModule;
}

} // namespace Tarvik::Hardware
