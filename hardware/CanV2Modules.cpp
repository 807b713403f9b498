#include "hardware/CanV2Modules.h"

#include "hardware/HardwareStateCANV2.h"

namespace Tarvik::Hardware {

namespace {

std::string BitNames(uint8_t bits, char const* const names[4]) {
    if (bits == 0) {
        return "NoError";
    }
    std::string text;
    for (int bit = 0; bit < 4; ++bit) {
        if ((bits & (1u << bit)) != 0) {
            if (!text.empty()) {
                text += ",";
            }
            text += names[bit];
        }
    }
    return text;
}

} // namespace

std::string BvkCANVersionToString(BvkCANVersion version) {
    switch (version) {
    case CANV2:
        return "CANV2";
    case CANV3:
        return "CANV3";
    default:
        return "unknown";
    }
}

AxisModuleCanV2::AxisModuleCanV2(CanId id) : CanV2Module(id) {
    SetState(std::make_shared<Status::HardwareStateCANV2 const>(Status::HardwareStateCANV2::ModuleDead));
}

bool AxisModuleCanV2::IsStepperXC() const { return startupInfoReceived != 0 && hardwareId == HardwareIdStepperXC; }

bool AxisModuleCanV2::IsZeroTorqueSupported() const {
    if (startupInfoReceived == 0 || hardwareId != HardwareIdStepperXC) {
        return true;
    }
    return firmwareMajor > 7 || (firmwareMajor == 7 && firmwareMinor > 12);
}

DigitalIOModuleCanV2::DigitalIOModuleCanV2(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                                           uint32_t outputOffset_)
    : CanV2Module(id), DigitalIOModule(inputs, outputs, inputOffset_, outputOffset_) {
    SetState(std::make_shared<Status::HardwareStateCANV2 const>(Status::HardwareStateCANV2::ModuleDead));
}

void BaseModuleCanV2::Record(std::atomic<double>& value, Utils::VariableFilter& filter, double sample) {
    value = sample;
    filter.push(sample);
}

void BaseModuleCanV2::SetBaseInputVoltage(double volts) { Record(inputVoltage, m_InputVoltageFilter, volts); }
void BaseModuleCanV2::SetBaseInputCurrent(double milliamperes) {
    Record(inputCurrent, m_InputCurrentFilter, milliamperes);
}
void BaseModuleCanV2::SetBaseMotorCurrentMax(double milliamperes) {
    Record(motorCurrentMax, m_MotorCurrentMaxFilter, milliamperes);
}
void BaseModuleCanV2::SetBaseDIOCurrentMax(double milliamperes) {
    Record(dioCurrentMax, m_DIOCurrentMaxFilter, milliamperes);
}
void BaseModuleCanV2::SetBaseInputCurrentMax(double milliamperes) {
    Record(inputCurrentMax, m_InputCurrentMaxFilter, milliamperes);
}
void BaseModuleCanV2::SetBaseMotorBusVoltage(double volts) { Record(motorBusVoltage, m_MotorBusVoltageFilter, volts); }
void BaseModuleCanV2::SetBaseTemperature(double celsius) { Record(temperature, m_TemperatureFilter, celsius); }

Utils::VariableFilter BaseModuleCanV2::Drain(Utils::VariableFilter& filter) {
    Utils::VariableFilter taken(FilterCapacity);
    filter.swap(taken);
    return taken;
}

double BaseModuleCanV2::GetBaseInputVoltageFilteredAvg() { return Drain(m_InputVoltageFilter).GetAverage(); }
double BaseModuleCanV2::GetBaseInputCurrentFilteredAvg() { return Drain(m_InputCurrentFilter).GetAverage(); }
double BaseModuleCanV2::GetBaseMotorBusVoltageFilteredAvg() { return Drain(m_MotorBusVoltageFilter).GetAverage(); }
double BaseModuleCanV2::GetBaseTemperatureFilteredAvg() { return Drain(m_TemperatureFilter).GetAverage(); }
double BaseModuleCanV2::GetBaseMotorCurrentMaxFiltered() { return Drain(m_MotorCurrentMaxFilter).GetMax(); }
double BaseModuleCanV2::GetBaseDIOCurrentMaxFiltered() { return Drain(m_DIOCurrentMaxFilter).GetMax(); }
double BaseModuleCanV2::GetBaseInputCurrentMaxFiltered() { return Drain(m_InputCurrentMaxFilter).GetMax(); }

bool BaseModuleCanV2::SetBaseLowVoltageErrorBits(uint8_t bits) { return m_LowVoltageErrorBits.exchange(bits) != bits; }

bool BaseModuleCanV2::SetBaseOverCurrentErrorBits(uint8_t bits) {
    return m_OverCurrentErrorBits.exchange(bits) != bits;
}

std::string BaseModuleCanV2::GetBaseLowVoltageErrorStr() const {
    static char const* const names[4] = {"VIN", "Motor", "DIO", "Logic"};
    return BitNames(m_LowVoltageErrorBits.load(), names);
}

std::string BaseModuleCanV2::GetBaseOverCurrentErrorStr() const {
    static char const* const names[4] = {"Input", "Motor", "DIO", "PiPower"};
    return BitNames(m_OverCurrentErrorBits.load(), names);
}

} // namespace Tarvik::Hardware
