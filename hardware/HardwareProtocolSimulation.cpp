/*
 * Runs a robot's hardware protocol without real hardware: module lists answer the queries, and a
 * simulated CAN interface stands for the connection. The lists are shared state, so lookups,
 * counts and state queries hold m_Mutex while they read them. Motor and error commands only write
 * a log line, so whether motors count as enabled depends on the states held by the axis modules.
 * The connection is tracked by the interface alone, which Connect and Disconnect ask before they
 * act.
 */
#include "hardware/HardwareProtocolSimulation.h"

#include "foundation/Log.h"
#include "hardware/ProtocolModuleLists.h"

#include <algorithm>

namespace Tarvik::Hardware {

// The interface is created here because Connect and Disconnect dereference it without a null
// check. Negative counts become 0, so -3 digital inputs are stored as 0.
HardwareProtocolSimulation::HardwareProtocolSimulation(int digitalInputs, int digitalOutputs)
    : m_Interface(std::make_shared<CANInterfaceSimulation>()), m_DigitalInputs(std::max(digitalInputs, 0)),
      m_DigitalOutputs(std::max(digitalOutputs, 0)) {
    SetPositionAvailable(false);
}

// Disconnect returns early when the interface is already closed, so an earlier explicit call does
// no harm. Called from a destructor, it runs this class's version even if a derived class
// overrides it.
HardwareProtocolSimulation::~HardwareProtocolSimulation() { Disconnect(); }

// The lock covers the lookup only. The returned shared_ptr keeps the module alive after that, but
// work on the module itself is not guarded by m_Mutex.
std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetRobotAxis(unsigned int index) {
    std::lock_guard lock(m_Mutex);
    return Detail::ModuleAt<AxisModule>(m_RobotAxes, index, "tried to access invalid robot axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetExternalAxis(unsigned int index) {
    std::lock_guard lock(m_Mutex);
    return Detail::ModuleAt<AxisModule>(m_ExternalAxes, index, "tried to access invalid external axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetToolAxis(unsigned int index) {
    std::lock_guard lock(m_Mutex);
    return Detail::ModuleAt<AxisModule>(m_ToolAxes, index, "tried to access invalid tool axis number");
}

std::shared_ptr<AxisModule> HardwareProtocolSimulation::GetPlatformAxis(unsigned int index) {
    std::lock_guard lock(m_Mutex);
    return Detail::ModuleAt<AxisModule>(m_PlatformAxes, index, "tried to access invalid platform axis number");
}

std::shared_ptr<DigitalIOModule> HardwareProtocolSimulation::GetDigitalIOModule(unsigned int index) {
    std::lock_guard lock(m_Mutex);
    return Detail::ModuleAt<DigitalIOModule>(m_DigitalIOModules, index,
                                             "tried to access invalid digital IO module number");
}

// The count is a snapshot: the lock is released on return, so a later lookup by index takes it
// afresh.
unsigned int HardwareProtocolSimulation::GetRobotAxisCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned int>(m_RobotAxes.size());
}

unsigned int HardwareProtocolSimulation::GetExternalAxisCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned int>(m_ExternalAxes.size());
}

unsigned int HardwareProtocolSimulation::GetToolAxisCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned int>(m_ToolAxes.size());
}

unsigned int HardwareProtocolSimulation::GetPlatformAxisCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned int>(m_PlatformAxes.size());
}

unsigned int HardwareProtocolSimulation::GetDigitalIOModuleCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned int>(m_DigitalIOModules.size());
}

void HardwareProtocolSimulation::SetDigitalInputCntDefault(int count) { m_DigitalInputs = std::max(count, 0); }

void HardwareProtocolSimulation::SetDigitalOutputCntDefault(int count) { m_DigitalOutputs = std::max(count, 0); }

// Only stores the two names; the third argument is ignored and the connection stays as it is.
void HardwareProtocolSimulation::Init(std::string const& robotName_, std::string const& robotType_,
                                      std::string const&) {
    robotName = robotName_;
    robotType = robotType_;
}

// A repeated call changes nothing and logs nothing.
void HardwareProtocolSimulation::Connect() {
    if (m_Interface->IsConnected()) {
        return;
    }
    Log::addInfo("Simulation: connected");
    m_Interface->Connect();
}

void HardwareProtocolSimulation::Disconnect() {
    if (!m_Interface->IsConnected()) {
        return;
    }
    Log::addInfo("Simulation: disconnected");
    m_Interface->Disconnect();
}

// One lock spans all five lists, so no list can be changed under m_Mutex halfway through the
// snapshot.
Status::ModuleStates HardwareProtocolSimulation::GetModuleStates() const {
    std::lock_guard lock(m_Mutex);
    Status::ModuleStates states;
    Detail::AppendStates(m_RobotAxes, states.robotAxes);
    Detail::AppendStates(m_ExternalAxes, states.externalAxes);
    Detail::AppendStates(m_ToolAxes, states.toolAxes);
    Detail::AppendStates(m_PlatformAxes, states.platformAxes);
    Detail::AppendStates(m_DigitalIOModules, states.ioModules);
    return states;
}

void HardwareProtocolSimulation::ResetError() { Log::addInfo("Simulation: resetting errors"); }

void HardwareProtocolSimulation::EnableMotors(bool enable) {
    Log::addInfo(enable ? "Simulation: enabling motors" : "Simulation: disabling motors");
}

// True only if every axis in the four lists reports enabled; digital IO modules are not asked.
// With no axes at all the loops find no objection and the result is true.
bool HardwareProtocolSimulation::IsMotorsEnabled() {
    std::lock_guard lock(m_Mutex);
    for (auto const* list : {&m_RobotAxes, &m_ExternalAxes, &m_ToolAxes, &m_PlatformAxes}) {
        for (auto const& axis : *list) {
            // Held in a local so that the null test and the IsEnabled call use the same value. An
            // axis without a state counts as not enabled.
            auto const state = axis->state;
            if (state == nullptr || !state->IsEnabled()) {
                return false;
            }
        }
    }
    return true;
}

} // namespace Tarvik::Hardware
