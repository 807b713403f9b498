/*
 * Sets the protocol up on a simulated CAN interface and collects module states under the list
 * mutex, so no list changes midway.
 */
#include "hardware/HardwareProtocolCANopen.h"

namespace Tarvik::Hardware {

HardwareProtocolCANopen::HardwareProtocolCANopen(int32_t profile)
    : ModuleListProtocol(AxisGroups::RobotAndExternal, RangeText::Plain), m_Profile(profile),
      m_Interface(std::make_shared<CANInterfaceSimulation>()) {}

Status::ModuleStates HardwareProtocolCANopen::GetModuleStates() const {
    std::lock_guard lock(listMutex);
    return CollectStates(CloneState);
}

} // namespace Tarvik::Hardware
