#include "hardware/CanOpenModules.h"

#include "foundation/Log.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"

#include <algorithm>

namespace Tarvik::Hardware {

namespace {

// A node that has not answered yet reports "module dead".
std::shared_ptr<Status::IHardwareState const> NotYetAnswered() {
    return std::make_shared<Status::HardwareStateCANopenLegacy const>(Status::HardwareStateCANV2::ModuleDead, true);
}

uint32_t LimitChannels(uint32_t requested, char const* format) {
    if (requested > DigitalIOModuleCanOpen::MaxChannels) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, format, static_cast<int>(requested),
                                     static_cast<int>(DigitalIOModuleCanOpen::MaxChannels));
    }
    return std::min(requested, DigitalIOModuleCanOpen::MaxChannels);
}

} // namespace

std::string CanOpenModule::TextOf(std::atomic<char> const (&text)[IdentityLength]) {
    std::string result;
    for (auto const& c : text) {
        char const value = c.load();
        if (value == 0) {
            break;
        }
        result.push_back(value);
    }
    return result;
}

AxisModuleCanOpen::AxisModuleCanOpen(CanId id) : CanOpenModule(id) { SetState(NotYetAnswered()); }

DigitalIOModuleCanOpen::DigitalIOModuleCanOpen(CanId id, uint32_t inputs, uint32_t outputs, uint32_t inputOffset_,
                                               uint32_t outputOffset_)
    : CanOpenModule(id), DigitalIOModule(0, 0, inputOffset_, outputOffset_) {
    // In the body, so that the input line is logged before the output line.
    inputCount = LimitChannels(inputs, "CANopen DIO input count limited from %d to %d");
    outputCount = LimitChannels(outputs, "CANopen DIO output count limited from %d to %d");
    SetState(NotYetAnswered());
}

std::string AxisModuleCanOpen::CANopenProfileToString(int32_t profile) {
    switch (profile) {
    case Position:
        return "Position";
    case IPO:
        return "IPO";
    case CSP:
        return "CSP";
    case Velocity:
        return "Velocity";
    case CSV:
        return "CSV";
    case Homing:
        return "Homing";
    case HomingSetToZero:
        return "Homing (set-to-zero)";
    default:
        return "unknown";
    }
}

bool AxisModuleCanOpen::is_enabled() const {
    auto const current = GetState();
    return current != nullptr && current->IsEnabled() && !(current->IsBusDead() || current->IsModuleDead());
}

} // namespace Tarvik::Hardware
