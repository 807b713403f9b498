#include "hardware/HardwareProtocolCANopen.h"

#include "hardware/ProtocolModuleLists.h"

namespace Tarvik::Hardware {

HardwareProtocolCANopen::HardwareProtocolCANopen(int32_t profile)
    : m_Profile(profile), m_Interface(std::make_shared<CANInterfaceSimulation>()) {}

std::shared_ptr<AxisModule> HardwareProtocolCANopen::GetRobotAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(robotAxes, index, "tried to access invalid robot axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolCANopen::GetExternalAxis(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<AxisModule>(externalAxes, index, "tried to access invalid external axis number");
}

std::shared_ptr<DigitalIOModule> HardwareProtocolCANopen::GetDigitalIOModule(unsigned int index) {
    std::lock_guard lock(mutex);
    return Detail::ModuleAt<DigitalIOModule>(digitalIOModules, index,
                                             "tried to access invalid digital IO module number");
}

unsigned int HardwareProtocolCANopen::GetRobotAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(robotAxes.size());
}

unsigned int HardwareProtocolCANopen::GetExternalAxisCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(externalAxes.size());
}

unsigned int HardwareProtocolCANopen::GetDigitalIOModuleCount() const {
    std::lock_guard lock(mutex);
    return static_cast<unsigned int>(digitalIOModules.size());
}

Status::ModuleStates HardwareProtocolCANopen::GetModuleStates() const {
    std::lock_guard lock(mutex);
    Status::ModuleStates states;
    Detail::AppendStates(robotAxes, states.robotAxes);
    Detail::AppendStates(externalAxes, states.externalAxes);
    Detail::AppendStates(digitalIOModules, states.ioModules);
    return states;
}

} // namespace Tarvik::Hardware
