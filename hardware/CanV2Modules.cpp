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

void BaseModuleCanV2::SetBaseInputVoltage(double volts) {
    inputVoltage = volts;
    m_InputVoltageFilter.push(volts);
}

void BaseModuleCanV2::SetBaseInputCurrent(double milliamperes) {
    inputCurrent = milliamperes;
    m_InputCurrentFilter.push(milliamperes);
}

void BaseModuleCanV2::SetBaseMotorCurrentMax(double milliamperes) {
    motorCurrentMax = milliamperes;
    m_MotorCurrentMaxFilter.push(milliamperes);
}

void BaseModuleCanV2::SetBaseDIOCurrentMax(double milliamperes) {
    dioCurrentMax = milliamperes;
    m_DIOCurrentMaxFilter.push(milliamperes);
}

void BaseModuleCanV2::SetBaseInputCurrentMax(double milliamperes) {
    inputCurrentMax = milliamperes;
    m_InputCurrentMaxFilter.push(milliamperes);
}

void BaseModuleCanV2::SetBaseMotorBusVoltage(double volts) {
    motorBusVoltage = volts;
    m_MotorBusVoltageFilter.push(volts);
}

void BaseModuleCanV2::SetBaseTemperature(double celsius) {
    temperature = celsius;
    m_TemperatureFilter.push(celsius);
}

double BaseModuleCanV2::DrainAverage(Utils::VariableFilter& filter) {
    Utils::VariableFilter taken(FilterCapacity);
    filter.swap(taken);
    return taken.GetAverage();
}

double BaseModuleCanV2::DrainMax(Utils::VariableFilter& filter) {
    Utils::VariableFilter taken(FilterCapacity);
    filter.swap(taken);
    return taken.GetMax();
}

double BaseModuleCanV2::GetBaseInputVoltageFilteredAvg() { return DrainAverage(m_InputVoltageFilter); }
double BaseModuleCanV2::GetBaseInputCurrentFilteredAvg() { return DrainAverage(m_InputCurrentFilter); }
double BaseModuleCanV2::GetBaseMotorBusVoltageFilteredAvg() { return DrainAverage(m_MotorBusVoltageFilter); }
double BaseModuleCanV2::GetBaseTemperatureFilteredAvg() { return DrainAverage(m_TemperatureFilter); }
double BaseModuleCanV2::GetBaseMotorCurrentMaxFiltered() { return DrainMax(m_MotorCurrentMaxFilter); }
double BaseModuleCanV2::GetBaseDIOCurrentMaxFiltered() { return DrainMax(m_DIOCurrentMaxFilter); }
double BaseModuleCanV2::GetBaseInputCurrentMaxFiltered() { return DrainMax(m_InputCurrentMaxFilter); }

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
