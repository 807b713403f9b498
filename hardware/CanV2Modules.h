#pragma once
// Modules of the maker's own CAN axis-module protocol (frame versions 2 and 3):
// axis modules, digital-IO modules and the base board that monitors supply,
// motor bus, IO supply and E-stop.

#include "foundation/VariableFilter.h"
#include "hardware/HardwareModule.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Tarvik::Hardware {

// Frame version a module speaks.
enum BvkCANVersion : int32_t {
    CANV2 = 2,
    CANV3 = 3,
};

// "CANV2", "CANV3", else "unknown".
std::string BvkCANVersionToString(BvkCANVersion version);

// Bus side of the maker's CAN modules.
class CanV2Module : public CanModule {
public:
    explicit CanV2Module(CanId id) : CanModule(id) {}

    // Identification from the module's start-up message, written by the CAN
    // reading thread: the three values first, then the received flag.
    std::atomic<uint8_t> startupInfoReceived{0}; // 1 once the module's start-up message was parsed
    std::atomic<uint8_t> hardwareId{0};
    std::atomic<uint8_t> firmwareMajor{0};
    std::atomic<uint8_t> firmwareMinor{0};
    int32_t lastErrorLogTime{0}; // s, wall clock; the same module is logged again after 11 s; cycle only
    // Written by the cycle's reply evaluation and by SetDigitalOutputs, read on either side.
    std::atomic<uint64_t> inputImage{0};  // IO modules: input bits of the last response; axes: last status byte
    std::atomic<uint64_t> outputImage{0}; // output bits to send
};

// Starts "module dead" until the protocol's first response.
class AxisModuleCanV2 : public CanV2Module, public AxisModule {
public:
    // Hardware type code of the XC stepper controllers.
    static constexpr uint8_t HardwareIdStepperXC = 0x43;

    explicit AxisModuleCanV2(CanId id);

    // The module identified itself as an XC stepper controller.
    bool IsStepperXC() const;
    // XC stepper controllers hold zero torque from firmware 7.13 on; every
    // other module, and one not yet identified, is taken to support it.
    bool IsZeroTorqueSupported() const;

    // Settings and the gear-play compensation: written when the axis is
    // configured (from the robot ini before connecting, or under the protocol
    // lock) and by the cycle's exchange, which holds the protocol lock.
    float temperatureScale{0.3125f}; // raw-to-degrees-Celsius factor
    float temperatureZero{-25.6f};   // degrees Celsius
    float gearPlay{0.0f};            // joint units
    float gearPlayIncrement{0.0f};   // joint units per set-point
    float gearPlayOffset{0.0f};      // joint units
    float gearPlayTurningPosition{0.0f};
    bool movingPositive{true};
    std::atomic<BvkCANVersion> protocolVersion{CANV2}; // read by the CAN reading thread and the status report
    std::array<uint8_t, 7> extendedState{};            // reported by version-3 modules
    // The CAN reading thread's own: data of the last extended-error frame, so
    // that only newly set error bits are logged, and the absolute position.
    std::array<uint8_t, 8> extendedErrorInfo{};
    double absoluteEncoderPosition{0.0};
    // A cyclic reply of this module was evaluated since the bus was
    // connected; written by the cycle's exchange and by Connect under the
    // protocol lock.
    std::atomic<bool> cyclicReplySeen{false};
    int32_t missedReplies{0}; // consecutive exchanges the axis did not answer; cycle only
    // When the last referencing command was sent (CAN frame clock ticks,
    // under the protocol lock): only a reply stamped after it ends the run,
    // not one that was on its way before the module began.
    std::atomic<int64_t> referenceSentTicks{0};
    // A run that the reset before a reference-all started may go on in the
    // module after the reset: its referencing flag is kept from the reset on
    // (steady-clock nanoseconds of it, 0 when not kept) until the module
    // reports referenced, or until the time-out.
    std::atomic<int64_t> referencingKeptSince{0};
    // Parameter exchange of version-3 axes. The states are written by the
    // CAN reading thread and read by the operation waiting for the answer.
    static constexpr int32_t ParameterIdle = 0;
    static constexpr int32_t ParameterWriteSent = 1;
    static constexpr int32_t ParameterWriteAcknowledged = 2;
    static constexpr int32_t ParameterWriteNotUnlocked = 3;
    static constexpr int32_t ParameterWriteFailed = 4;
    static constexpr int32_t ParameterReplyReceived = 2;
    std::atomic<uint8_t> parameterAddress[2]{}; // (p1, p2) of the pending parameter
    std::atomic<int32_t> parameterWriteState{ParameterIdle};
    std::atomic<int32_t> parameterReplyState{ParameterIdle}; // ParameterReplyReceived once answered
    std::atomic<int32_t> parameterValue{0};                  // value of the last reply for the pending address
};

// Starts "module dead" until the protocol's first response.
class DigitalIOModuleCanV2 : public CanV2Module, public DigitalIOModule {
public:
    DigitalIOModuleCanV2(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_, uint32_t outputOffset_);

    int32_t reenableStep{0};      // 0 idle, 1 and 2 a reset for re-enabling the outputs runs
    int64_t reenableTimeStamp{0}; // ns, steady clock; the re-enable is given up after 5 s
};

// The base board: supply input, motor bus, logic and IO supply, E-stop. Every
// value is collected by its filter until the periodic report reads it; each
// filtered getter restarts its filter, so every sample is reported exactly
// once. The setters run on the bus receive thread, the getters on the report's
// thread; each filter has its own lock.
class BaseModuleCanV2 : public DigitalIOModuleCanV2 {
public:
    static constexpr unsigned FilterCapacity = 100000;

    explicit BaseModuleCanV2(CanId id) : DigitalIOModuleCanV2(id, 0, 0, 0, 0) {}

    void SetBaseInputVoltage(double volts);
    void SetBaseInputCurrent(double milliamperes);
    void SetBaseMotorCurrentMax(double milliamperes);
    void SetBaseDIOCurrentMax(double milliamperes);
    void SetBaseInputCurrentMax(double milliamperes);
    void SetBaseMotorBusVoltage(double volts);
    void SetBaseTemperature(double celsius);

    // Averages of the samples since the previous call; 0 without samples.
    double GetBaseInputVoltageFilteredAvg();    // V
    double GetBaseInputCurrentFilteredAvg();    // mA
    double GetBaseMotorBusVoltageFilteredAvg(); // V
    double GetBaseTemperatureFilteredAvg();     // degrees Celsius
    // Maxima of the samples since the previous call; the smallest positive
    // double without samples.
    double GetBaseMotorCurrentMaxFiltered(); // mA
    double GetBaseDIOCurrentMaxFiltered();   // mA
    double GetBaseInputCurrentMaxFiltered(); // mA

    // Store the bits; true when they differ from the stored ones, false (and
    // nothing stored) when equal.
    bool SetBaseLowVoltageErrorBits(uint8_t bits);
    bool SetBaseOverCurrentErrorBits(uint8_t bits);
    uint8_t GetBaseLowVoltageErrorBits() const { return m_LowVoltageErrorBits.load(); }
    uint8_t GetBaseOverCurrentErrorBits() const { return m_OverCurrentErrorBits.load(); }

    // Names of the set bits 0 to 3 joined by ",", "NoError" for 0 (an empty
    // text when only higher bits are set).
    std::string GetBaseLowVoltageErrorStr() const;
    std::string GetBaseOverCurrentErrorStr() const;

    // Last received values; written by the cycle (input voltage and current)
    // and the bus receive thread (the others), read by the cycle and reports.
    std::atomic<double> inputVoltage{0.0};    // V
    std::atomic<double> inputCurrent{0.0};    // mA
    std::atomic<double> motorCurrentMax{0.0}; // mA
    std::atomic<double> dioCurrentMax{0.0};   // mA
    std::atomic<double> inputCurrentMax{0.0}; // mA
    std::atomic<double> motorBusVoltage{0.0}; // V
    std::atomic<double> temperature{0.0};     // degrees Celsius

private:
    // Stores the sample as the last received value and collects it in the filter.
    static void Record(std::atomic<double>& value, Utils::VariableFilter& filter, double sample);
    // The samples collected so far; the filter starts again empty.
    static Utils::VariableFilter Drain(Utils::VariableFilter& filter);

    Utils::VariableFilter m_InputVoltageFilter{FilterCapacity};
    Utils::VariableFilter m_InputCurrentFilter{FilterCapacity};
    Utils::VariableFilter m_MotorCurrentMaxFilter{FilterCapacity};
    Utils::VariableFilter m_DIOCurrentMaxFilter{FilterCapacity};
    Utils::VariableFilter m_InputCurrentMaxFilter{FilterCapacity};
    Utils::VariableFilter m_MotorBusVoltageFilter{FilterCapacity};
    Utils::VariableFilter m_TemperatureFilter{FilterCapacity};
    // Written by the bus receive thread, read by the report.
    std::atomic<uint8_t> m_LowVoltageErrorBits{0};
    std::atomic<uint8_t> m_OverCurrentErrorBits{0};
};

} // namespace Tarvik::Hardware
