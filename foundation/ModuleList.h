#pragma once
// Per-group lists of one value per hardware module of a robot, in a fixed
// group order, plus one optional value of the whole set. The module states are
// its instance for hardware states (Tarvik::Hardware::Status::ModuleStates).

#include <optional>
#include <vector>

namespace DataTypes {

template <typename T>
struct ModuleList {
    std::vector<T> robotAxes; // in axis index order
    std::vector<T> externalAxes;
    std::vector<T> toolAxes;
    std::vector<T> platformAxes;
    std::vector<T> ioModules;
    // For the module states: the base board's state, where there is one.
    std::optional<T> baseModule;

    // The implicit destructor releases baseModule first, then the lists from
    // the last to the first (reverse declaration order); keep the member order.
};

} // namespace DataTypes
