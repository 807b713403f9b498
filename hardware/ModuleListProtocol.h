#pragma once
// The base of the protocols that keep their modules in lists: the five module
// lists, the list mutex, and HardwareProtocol's module accessors and counts
// over them, written once for every such protocol, plus the list work the
// protocols share (the axes in global order, a state per module, where an
// add or a remove takes place, the IO module numbering, the measured
// positions, the platform size check).
//
// External axes. GetExternalAxis(k) is the axis of slot k (E1 to E3 from 0)
// and GetExternalAxisCount() the highest slot plus one. A protocol that keeps
// its external axes at their slots places them with InsertExternalAxis, so
// that E2 without E1 stays E2 (GetExternalAxis(0) is then none); in the other
// protocols each axis takes its list position as its slot. GetExternalAxes()
// gives every slot at once, for readers that walk them off the cycle.
//
// Locking. An accessor holds `listMutex` while it reads a list: shared when
// the protocol's list mutex is a std::shared_mutex (a protocol that changes
// its lists under an exclusive lock of it, and lets other threads read them
// under a shared one), exclusively otherwise (a protocol whose one recursive
// mutex guards the lists and the control cycle alike). The protected helpers
// take no lock: their caller holds the lock its protocol's rules ask for.

#include "foundation/HardwareState.h"
#include "foundation/ModuleStates.h"
#include "foundation/RobotState.h"
#include "hardware/HardwareModule.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/PlatformAxes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Tarvik::Hardware {

// The axis groups a protocol drives.
enum class AxisGroups {
    // Robot and external axes only: the tool and platform accessors give
    // HardwareProtocol's answers (count 0, "... axes are not supported").
    RobotAndExternal,
    // Robot, external, tool and platform axes.
    All,
};

// The text of the std::out_of_range an access past the end of a list throws.
enum class RangeText {
    // "tried to access invalid robot axis number" and the like.
    Plain,
    // The same followed by ": " and the standard library's range text.
    WithLibraryText,
};

template <typename Axis, typename IOModule, typename Mutex>
class ModuleListProtocol : public HardwareProtocol {
public:
    // Wheels a platform may have at most.
    static constexpr std::size_t MaxPlatformAxes = 4;
    // IO module k gets the input and output offset FirstIOOffset + k * IOOffsetStep.
    static constexpr uint32_t FirstIOOffset = 20;
    static constexpr uint32_t IOOffsetStep = 10;
    // The external-axis slots of the robot state: E1 to E3.
    static constexpr int ExternalSlots = DataTypes::RobotState::JointCount - 6;

    std::shared_ptr<AxisModule> GetRobotAxis(unsigned int index) override {
        ReadLock lock(listMutex);
        return At<AxisModule>(robotAxes, index, "tried to access invalid robot axis number");
    }
    // External axis `index` is the axis at slot `index` (E1 to E3 from 0):
    // none (nullptr) for a slot below the highest configured one that has no
    // axis.
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned int index) override {
        ReadLock lock(listMutex);
        if (std::optional<std::size_t> const position = ExternalPosition(static_cast<int>(index))) {
            return externalAxes[*position];
        }
        if (index < ExternalSlotCount()) {
            return nullptr;
        }
        return At<AxisModule>(externalAxes, index, "tried to access invalid external axis number");
    }
    std::vector<std::shared_ptr<AxisModule>> GetExternalAxes() override {
        ReadLock lock(listMutex);
        std::vector<std::shared_ptr<AxisModule>> axes(ExternalSlotCount());
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            axes[static_cast<std::size_t>(ExternalSlotAt(i))] = externalAxes[i];
        }
        return axes;
    }
    std::shared_ptr<AxisModule> GetToolAxis(unsigned int index) override {
        if (m_Groups != AxisGroups::All) {
            return HardwareProtocol::GetToolAxis(index);
        }
        ReadLock lock(listMutex);
        return At<AxisModule>(toolAxes, index, "tried to access invalid tool axis number");
    }
    std::shared_ptr<AxisModule> GetPlatformAxis(unsigned int index) override {
        if (m_Groups != AxisGroups::All) {
            return HardwareProtocol::GetPlatformAxis(index);
        }
        ReadLock lock(listMutex);
        return At<AxisModule>(platformAxes, index, "tried to access invalid platform axis number");
    }
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned int index) override {
        ReadLock lock(listMutex);
        return At<DigitalIOModule>(digitalIOModules, index, "tried to access invalid digital IO module number");
    }

    unsigned int GetRobotAxisCount() const override { return Count(robotAxes); }
    // The highest slot of an external axis plus one.
    unsigned int GetExternalAxisCount() const override {
        ReadLock lock(listMutex);
        return ExternalSlotCount();
    }
    unsigned int GetToolAxisCount() const override {
        return m_Groups == AxisGroups::All ? Count(toolAxes) : HardwareProtocol::GetToolAxisCount();
    }
    unsigned int GetPlatformAxisCount() const override {
        return m_Groups == AxisGroups::All ? Count(platformAxes) : HardwareProtocol::GetPlatformAxisCount();
    }
    unsigned int GetDigitalIOModuleCount() const override { return Count(digitalIOModules); }

    // The walks over the axes take the list lock once, so a list changed by a
    // command on another thread is seen whole, before or after the change,
    // and never ends a walk with std::out_of_range. The flags and values are
    // atomics written by the protocol without the list lock.
    bool IsReferenced() override {
        ReadLock lock(listMutex);
        return AllReferenced(robotAxes) && AllReferenced(externalAxes);
    }
    bool IsReferencing() override {
        ReadLock lock(listMutex);
        for (auto const* list : AxisLists()) {
            for (auto const& axis : *list) {
                if (axis->referencing) {
                    return true;
                }
            }
        }
        return false;
    }
    void GetReferenceStatus(bool (&referencedOut)[ModuleSlots], bool& all) override {
        ReadLock lock(listMutex);
        all = true;
        ForEachAxisAt(
            [&](std::size_t k, Axis const& axis) {
                bool const isReferenced = axis.referenced;
                if (k < ModuleSlots) {
                    referencedOut[k] = isReferenced;
                }
                all = all && isReferenced;
            },
            false);
    }
    void GetReferencingJoints(bool (&referencing)[DataTypes::RobotState::JointCount]) override {
        std::fill(std::begin(referencing), std::end(referencing), false);
        ReadLock lock(listMutex);
        for (std::size_t i = 0; i < robotAxes.size() && i < 6; ++i) {
            referencing[i] = robotAxes[i]->referencing;
        }
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            int const slot = ExternalSlotAt(i);
            if (slot >= 0 && slot < 3) {
                referencing[6 + slot] = externalAxes[i]->referencing;
            }
        }
    }
    void GetCurrents(int (&currents)[ModuleSlots]) override {
        std::fill(std::begin(currents), std::end(currents), 0);
        ReadLock lock(listMutex);
        ForEachAxisAt([&](std::size_t k, Axis const& axis) {
            if (k < ModuleSlots) {
                currents[k] = static_cast<int>(axis.motorCurrent.load());
            }
        });
    }
    void GetTemperatures(float (&board)[ModuleSlots], float (&motor)[ModuleSlots]) override {
        std::fill(std::begin(board), std::end(board), 0.0f);
        std::fill(std::begin(motor), std::end(motor), 0.0f);
        ReadLock lock(listMutex);
        ForEachAxisAt([&](std::size_t k, Axis const& axis) {
            if (k < ModuleSlots) {
                board[k] = static_cast<float>(axis.boardTemperature.load());
                motor[k] = static_cast<float>(axis.motorTemperature.load());
            }
        });
    }

protected:
    using AxisList = std::vector<std::shared_ptr<Axis>>;
    using IOList = std::vector<std::shared_ptr<IOModule>>;
    // What an accessor holds while it reads a list.
    using ReadLock =
        std::conditional_t<std::is_same_v<Mutex, std::shared_mutex>, std::shared_lock<Mutex>, std::lock_guard<Mutex>>;

    ModuleListProtocol(AxisGroups groups, RangeText rangeText) : m_Groups(groups), m_RangeText(rangeText) {}

    // The four axis lists in global order: robot, external, tool, platform.
    std::array<AxisList const*, 4> AxisLists() const { return {&robotAxes, &externalAxes, &toolAxes, &platformAxes}; }

    // The slot of the external axis at list position `position`: the slot it
    // was placed at, else the position itself.
    int ExternalSlotAt(std::size_t position) const {
        int const slot = externalAxes[position]->externalSlot;
        return slot >= 0 ? slot : static_cast<int>(position);
    }
    // The list position of the external axis at `slot`; none when no axis has it.
    std::optional<std::size_t> ExternalPosition(int slot) const {
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            if (ExternalSlotAt(i) == slot) {
                return i;
            }
        }
        return std::nullopt;
    }
    // The highest slot of an external axis plus one; 0 without external axes.
    unsigned int ExternalSlotCount() const {
        return externalAxes.empty() ? 0u : static_cast<unsigned int>(ExternalSlotAt(externalAxes.size() - 1) + 1);
    }
    // Puts `module` into the external axes at `slot` (0 or more), in slot
    // order; the module keeps the slot. The slot must be free.
    void InsertExternalAxis(int slot, std::shared_ptr<Axis> module) {
        module->externalSlot = slot;
        std::size_t position = 0;
        while (position < externalAxes.size() && ExternalSlotAt(position) < slot) {
            ++position;
        }
        externalAxes.insert(externalAxes.begin() + static_cast<std::ptrdiff_t>(position), std::move(module));
    }
    // The axis at external slot `slot`; none for a free slot.
    Axis* ExternalAt(int slot) const {
        std::optional<std::size_t> const position = ExternalPosition(slot);
        return position ? externalAxes[*position].get() : nullptr;
    }
    // Where an add at external slot `index` goes: its slot (a negative index,
    // or one past E3, takes the slot after the highest one) and the list
    // position of the axis already there, none for a free slot.
    struct ExternalPlacement {
        int slot;
        std::optional<std::size_t> present;
    };
    ExternalPlacement PlaceExternalAxis(int index) const {
        bool const next = index < 0 || index >= ExternalSlots;
        int const slot = next ? static_cast<int>(ExternalSlotCount()) : index;
        return {slot, ExternalPosition(slot)};
    }
    // The list position a remove at external slot `index` takes: the axis
    // with the highest slot for a negative index, else the axis at that slot;
    // none when no axis has it.
    std::optional<std::size_t> ExternalRemovalPosition(int index) const {
        if (externalAxes.empty()) {
            return std::nullopt;
        }
        return index < 0 ? std::optional<std::size_t>(externalAxes.size() - 1) : ExternalPosition(index);
    }
    // Calls f(k, axis) for every axis with its global position k: robot axes
    // from 0, external axes after them at their slots, then, with
    // `toolAndPlatform`, tool and platform axes, so that a free external slot
    // keeps its place.
    template <typename F>
    void ForEachAxisAt(F&& f, bool toolAndPlatform = true) const {
        std::size_t k = 0;
        for (auto const& axis : robotAxes) {
            f(k++, *axis);
        }
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            f(k + static_cast<std::size_t>(ExternalSlotAt(i)), *externalAxes[i]);
        }
        if (!toolAndPlatform) {
            return;
        }
        k += ExternalSlotCount();
        for (auto const* list : {&toolAxes, &platformAxes}) {
            for (auto const& axis : *list) {
                f(k++, *axis);
            }
        }
    }

    // One entry per module, in list order, each what `stateOf(module)` gives
    // for it (a HardwareModule const&); no base module entry.
    template <typename StateOf>
    Status::ModuleStates CollectStates(StateOf&& stateOf) const {
        Status::ModuleStates states;
        auto const append = [&stateOf](auto const& modules, std::vector<Status::ModuleStates::Entry>& entries) {
            for (auto const& module : modules) {
                entries.push_back(stateOf(static_cast<HardwareModule const&>(*module)));
            }
        };
        append(robotAxes, states.robotAxes);
        states.externalAxes.resize(ExternalSlotCount());
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            states.externalAxes[static_cast<std::size_t>(ExternalSlotAt(i))] =
                stateOf(static_cast<HardwareModule const&>(*externalAxes[i]));
        }
        append(toolAxes, states.toolAxes);
        append(platformAxes, states.platformAxes);
        append(digitalIOModules, states.ioModules);
        return states;
    }

    // What CollectStates gives, written into `into` with its objects reused;
    // `stateOf(module)` gives an IHardwareState const* (nullptr for an empty
    // entry) that stays valid while the call runs.
    template <typename StateOf>
    void CollectStatesInto(Status::ModuleStates& into, StateOf&& stateOf) const {
        auto const assign = [&stateOf](auto const& modules, std::vector<Status::ModuleStates::Entry>& entries) {
            entries.resize(modules.size());
            for (std::size_t i = 0; i < modules.size(); ++i) {
                Status::ModuleStates::AssignEntry(entries[i], stateOf(static_cast<HardwareModule const&>(*modules[i])));
            }
        };
        assign(robotAxes, into.robotAxes);
        into.externalAxes.resize(ExternalSlotCount());
        std::size_t next = 0; // the first slot not yet written
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            auto const slot = static_cast<std::size_t>(ExternalSlotAt(i));
            for (; next < slot; ++next) {
                Status::ModuleStates::AssignEntry(into.externalAxes[next], nullptr);
            }
            Status::ModuleStates::AssignEntry(into.externalAxes[slot],
                                              stateOf(static_cast<HardwareModule const&>(*externalAxes[i])));
            next = slot + 1;
        }
        assign(toolAxes, into.toolAxes);
        assign(platformAxes, into.platformAxes);
        assign(digitalIOModules, into.ioModules);
        into.baseModule.reset();
    }

    // A clone of the module's state; an empty entry for a module without one.
    static Status::ModuleStates::Entry CloneState(HardwareModule const& module) {
        auto const state = module.GetState();
        return state != nullptr ? Status::ModuleStates::Entry(state->Clone()) : nullptr;
    }

    // An add at `index` appends for a negative index and for one at or past
    // the end; any other index names the module it updates or replaces.
    template <typename List>
    static bool Appends(List const& list, int index) {
        return index < 0 || static_cast<std::size_t>(index) >= list.size();
    }

    // The position a remove at `index` takes: the last module for a negative
    // index, else the index itself; none for an empty list or an index past
    // the end.
    template <typename List>
    static std::optional<std::size_t> RemovalPosition(List const& list, int index) {
        if (list.empty()) {
            return std::nullopt;
        }
        std::size_t const position = index < 0 ? list.size() - 1 : static_cast<std::size_t>(index);
        if (position >= list.size()) {
            return std::nullopt;
        }
        return position;
    }

    // Gives IO module k the input and output offset FirstIOOffset + k * IOOffsetStep.
    void NumberIOModules() const {
        uint32_t offset = FirstIOOffset;
        for (auto const& module : digitalIOModules) {
            module->inputOffset = offset;
            module->outputOffset = offset;
            offset += IOOffsetStep;
        }
    }

    // Writes every axis's position into the robot state: the robot axes from
    // joint 0, the external axes from joint 6, the tool and platform axes
    // into their own fields, each as far as the state has room.
    void WriteMeasuredPositions(DataTypes::RobotState& state) const {
        using DataTypes::RobotState;
        for (std::size_t i = 0; i < robotAxes.size() && i < RobotState::JointCount; ++i) {
            state.posJointCurrent[i] = static_cast<float>(robotAxes[i]->actualPosition);
        }
        for (std::size_t i = 0; i < externalAxes.size(); ++i) {
            auto const slot = 6 + static_cast<std::size_t>(ExternalSlotAt(i));
            if (slot < RobotState::JointCount) {
                state.posJointCurrent[slot] = static_cast<float>(externalAxes[i]->actualPosition);
            }
        }
        for (std::size_t i = 0; i < toolAxes.size() && i < RobotState::ToolAxisCount; ++i) {
            state.toolCurrent[i] = static_cast<float>(toolAxes[i]->actualPosition);
        }
        for (std::size_t i = 0; i < platformAxes.size() && i < RobotState::PlatformAxisCount; ++i) {
            state.platformJointCurrent[i] = static_cast<float>(platformAxes[i]->actualPosition);
        }
    }

    // The platform's wheel count; std::out_of_range "Can not add more than 4
    // platform axes" for a larger platform.
    static std::size_t PlatformAxisCountOf(PlatformAxes const& platform) {
        if (platform.Count() > MaxPlatformAxes) {
            throw std::out_of_range("Can not add more than 4 platform axes");
        }
        return platform.Count();
    }

    AxisList robotAxes;
    AxisList externalAxes; // in slot order; a protocol that keeps slots gives each its externalSlot
    AxisList toolAxes;     // empty where the protocol drives no tool axes
    AxisList platformAxes; // wheel axes, at most MaxPlatformAxes; empty as the tool axes
    IOList digitalIOModules;
    mutable Mutex listMutex;

private:
    static bool AllReferenced(AxisList const& list) {
        for (auto const& axis : list) {
            if (!axis->referenced) {
                return false;
            }
        }
        return true;
    }

    template <typename List>
    unsigned int Count(List const& list) const {
        ReadLock lock(listMutex);
        return static_cast<unsigned int>(list.size());
    }

    template <typename Base, typename List>
    std::shared_ptr<Base> At(List const& list, unsigned int index, char const* text) const {
        if (m_RangeText == RangeText::WithLibraryText) {
            try {
                return list.at(index);
            } catch (std::out_of_range const& e) {
                throw std::out_of_range(std::string(text) + ": " + e.what());
            }
        }
        if (index >= list.size()) {
            throw std::out_of_range(text);
        }
        return list[index];
    }

    AxisGroups const m_Groups;
    RangeText const m_RangeText;
};

} // namespace Tarvik::Hardware
