#include "hardware/CanOpenModules.h"

namespace Tarvik::Hardware {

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
    auto const current = state;
    return current != nullptr && current->IsEnabled() && !(current->IsBusDead() || current->IsModuleDead());
}

} // namespace Tarvik::Hardware
