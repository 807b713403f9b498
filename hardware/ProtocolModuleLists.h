#pragma once
// Helpers of the protocols that keep their modules in vectors.

#include "foundation/HardwareState.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace Tarvik::Hardware::Detail {

template <typename Base, typename T>
std::shared_ptr<Base> ModuleAt(std::vector<std::shared_ptr<T>> const& list, unsigned int index, char const* error) {
    if (index >= list.size()) {
        throw std::out_of_range(error);
    }
    return list[index];
}

// Appends a clone of every module's state (an empty entry for a module
// without a state).
template <typename T>
void AppendStates(std::vector<std::shared_ptr<T>> const& modules,
                  std::vector<std::shared_ptr<Status::IHardwareState const>>& states) {
    for (auto const& module : modules) {
        auto const state = module->state;
        states.push_back(state != nullptr ? std::shared_ptr<Status::IHardwareState const>(state->Clone()) : nullptr);
    }
}

} // namespace Tarvik::Hardware::Detail
