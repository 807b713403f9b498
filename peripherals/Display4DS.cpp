#include "peripherals/Display4DS.h"

#include "foundation/Log.h"

#include <algorithm>

namespace Tarvik {

int Display4DS::jogBias = 30;

Display4DS::Display4DS() = default;

void Display4DS::Connect(std::string const& port) {
    Log::addInfo(" ");
    Log::addInfo("Display 4DS: Connecting...");
    {
        std::lock_guard lock(m_Mutex);
        m_FileDescriptor = -1;
        std::fill(std::begin(m_Temperatures), std::end(m_Temperatures), 33);
        std::fill(m_JogValues.begin(), m_JogValues.begin() + 6, 0.0f);
        m_CommandCode = 0;
        m_PortOpen = false;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Display 4DS: serial display protocol not available yet, %s is not opened",
                                 port.empty() ? std::string("no port") : port);
    Log::addInfo(" ");
}

void Display4DS::GetCommand(int& code, int& argument, float& value) {
    std::lock_guard lock(m_Mutex);
    code = m_CommandCode;
    argument = m_CommandArgument;
    value = static_cast<float>(m_CommandValue);
    m_CommandCode = 0;
}

std::array<float, 9> Display4DS::GetJogValues() const {
    std::lock_guard lock(m_Mutex);
    return m_JogValues;
}

void Display4DS::ResetJogValues() {
    std::lock_guard lock(m_Mutex);
    m_JogValues.fill(0.0f);
}

void Display4DS::SetValues(DataTypes::RobotState const& state) {
    std::lock_guard lock(m_Mutex);
    std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), std::begin(m_SetPoints));
    m_KinematicState = state.kinematicState;
    m_HardwareStateText = state.hardwareStateText;
    std::copy(std::begin(state.digitalInputs), std::end(state.digitalInputs), std::begin(m_DigitalInputs));
    std::copy(std::begin(state.digitalOutputs), std::end(state.digitalOutputs), std::begin(m_DigitalOutputs));
    m_SupplyVoltage = state.supplyVoltage;
    m_Current = state.currentAll;
    m_Referenced = state.isReferenced;
}

void Display4DS::SetStatus(std::string const& text) {
    std::lock_guard lock(m_Mutex);
    m_Status = text;
}

} // namespace Tarvik
