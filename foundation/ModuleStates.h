#pragma once
// The hardware states of all modules of one robot. It travels with every copy
// of the robot state, so its copies are deep: a copy never shares a state
// object with its source.
//
// The concrete state classes live with the hardware protocols. The one state
// this class must create itself, the result of merging a set without entries,
// comes from a factory that the hardware library installs when it is loaded.

#include "foundation/HardwareState.h"
#include "foundation/ModuleList.h"

#include <memory>

namespace Tarvik::Hardware::Status {

class ModuleStates : public DataTypes::ModuleList<std::shared_ptr<IHardwareState const>> {
public:
    using Entry = std::shared_ptr<IHardwareState const>;
    // Makes the state that a set without entries merges into.
    using NeutralStateFactory = Entry (*)();

    // Five empty lists, no base module entry.
    ModuleStates() = default;
    // Clones every entry of the source, list by list and in order.
    ModuleStates(ModuleStates const& other);
    // Replaces every list and the base entry with clones of the source's. A
    // set of the source's shape whose entries it alone owns, each of the
    // source entry's class and taking states in place, keeps its objects and
    // takes the source's content into them.
    ModuleStates& operator=(ModuleStates const& other);
    ModuleStates(ModuleStates&&) noexcept = default;
    ModuleStates& operator=(ModuleStates&&) noexcept = default;
    ~ModuleStates() = default;

    // Compares the flattened sequences (robot, external, tool, platform, IO
    // lists, then the base entry) entry by entry with the states' own
    // equality; how the entries are spread over the lists does not count.
    bool operator==(ModuleStates const& other) const;
    bool operator!=(ModuleStates const& other) const { return !(*this == other); }

    // One new state combining every entry in flattened order: a clone of the
    // first merged with each further one, so the result has the first entry's
    // class. Without entries, the neutral state (enabled, no error). States of
    // different families throw std::invalid_argument "can not merge hardware
    // states of different type". This set is not changed.
    Entry Merge() const;
    // Merge's result written into `result`: the object it holds is reused
    // when it has the first entry's class and takes states in place,
    // otherwise it gets a new one.
    void MergeInto(std::unique_ptr<IHardwareState>& result) const;

    // Makes `to` a copy of `from` (empty for nullptr): in place when `to` is
    // the only owner of a state of from's class that takes states in place,
    // otherwise a new clone.
    static void AssignEntry(Entry& to, IHardwareState const* from);

    // Installed once by the library that defines the state classes; a Merge
    // without entries and without a factory throws std::logic_error.
    static void SetNeutralStateFactory(NeutralStateFactory factory);
};

} // namespace Tarvik::Hardware::Status
