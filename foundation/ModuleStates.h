#pragma once
// The hardware states of all modules of one robot. It travels with every copy
// of the robot state, so its copies are deep: a copy never shares a state
// object with its source.

#include "foundation/HardwareState.h"
#include "foundation/ModuleList.h"

#include <memory>

namespace Tarvik::Hardware::Status {

class ModuleStates : public DataTypes::ModuleList<std::shared_ptr<IHardwareState const>> {
public:
    using Entry = std::shared_ptr<IHardwareState const>;

    // Five empty lists, no base module entry.
    ModuleStates() = default;
    // Clones every entry of the source, list by list and in order.
    ModuleStates(ModuleStates const& other);
    // Replaces every list and the base entry with clones of the source's.
    ModuleStates& operator=(ModuleStates const& other);
    ModuleStates(ModuleStates&&) noexcept = default;
    ModuleStates& operator=(ModuleStates&&) noexcept = default;
    ~ModuleStates() = default;

    // Compares the flattened sequences (robot, external, tool, platform, IO
    // lists, then the base entry) entry by entry with the states' own
    // equality; how the entries are spread over the lists does not count.
    bool operator==(ModuleStates const& other) const;
    bool operator!=(ModuleStates const& other) const { return !(*this == other); }
};

} // namespace Tarvik::Hardware::Status
