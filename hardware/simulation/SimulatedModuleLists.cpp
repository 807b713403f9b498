// The module lists of the simulated protocol that the robot master fills from
// the robot's and the project's configuration: external axes, gripper axes,
// platform wheels and additional digital-IO modules. New modules are made
// before the list mutex is taken and the log lines are written after it is
// released: the mutex is held only while a list changes.

#include "foundation/Log.h"
#include "hardware/DeferredLog.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/simulation/HardwareProtocolSimulation.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace Tarvik::Hardware {

namespace {

// Identifiers are taken unchanged; a negative one stays unset.
CanId ToCanId(int32_t value) { return value < 0 ? CanId() : CanId(static_cast<unsigned int>(value)); }

// A fresh module is enabled and free of error.
template <typename Module>
void MakeReady(Module& module) {
    // Each module gets a state object of its own, so a later state change of one module does not
    // reach the others.
    module.SetState(std::make_shared<Status::HardwareStateSimulation>(HardwareProtocolSimulation::StateEnabled));
}

// Builds the axis completely before anyone else can see it. The callers put it into a list only
// afterwards, under the list mutex, so the fields need no lock here.
std::shared_ptr<AxisModuleSimulation> NewAxis(CanId id, double gearScale, double gearZero, int32_t motionMode) {
    auto axis = std::make_shared<AxisModuleSimulation>(id);
    MakeReady(*axis);
    axis->referenced = true; // a simulated axis needs no referencing run
    axis->actualPosition = 0.0;
    axis->gearScale = gearScale;
    axis->gearZero = gearZero;
    axis->motionMode = motionMode;
    return axis;
}

// The mode's name for the log; empty for a mode this protocol does not know.
char const* MotionModeText(ExternalAxis::JointMode mode) {
    switch (mode) {
    case ExternalAxis::Position:
        return "position";
    case ExternalAxis::Velocity:
        return "velocity";
    case ExternalAxis::Torque:
        return "torque";
    }
    return "";
}

} // namespace

// Takes one entry out of a module list; the caller holds the list mutex and passes its own log. An
// empty list returns false without a warning, a missing index returns false with one. True means
// that an entry is gone and later entries have moved down, which is what tells the DIO caller to
// number its modules again.
template <typename List>
bool HardwareProtocolSimulation::RemoveModule(List& list, int index, char const* missingFormat,
                                              char const* removedFormat, DeferredLog& log) {
    if (list.empty()) {
        return false;
    }
    std::optional<std::size_t> const position = RemovalPosition(list, index);
    if (!position) {
        log.Add(Logging::LogLevel::WARN, missingFormat, index, static_cast<int>(list.size()));
        return false;
    }
    // A null format removes the entry without a log line, as for gripper axes.
    if (removedFormat != nullptr) {
        // The CAN ID is read before the erase, since the entry may hold the last reference to its
        // module.
        log.Add(Logging::LogLevel::INFO, removedFormat, list[*position]->canId.ToString());
    }
    // Later entries close the gap: with three modules, removing position 0 turns positions 1 and 2
    // into 0 and 1.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
    return true;
}

// Ends in one of three ways: a free slot gets the new axis, a slot holding the same CAN ID is
// updated in place, and a slot holding another CAN ID gets the new axis instead of the old one. An
// update keeps the listed object and with it the actual position, while an inserted or replaced
// axis starts at 0.0.
void HardwareProtocolSimulation::AddExternalJoint(ExternalAxis const& externalAxis, int index) {
    auto axis = NewAxis(ToCanId(externalAxis.canId), externalAxis.gearScale, 0.0,
                        AxisModule::MotionModeOf(externalAxis.jointMode));
    char const* const type = MotionModeText(externalAxis.jointMode);
    axis->maxVelocity = externalAxis.maxVelocity;

    // Declared ahead of the lock on purpose: locals are destroyed in reverse order, so the mutex
    // is free before the collected lines are written. Swapping the two lines would put the logging
    // back under the mutex.
    DeferredLog log;
    std::lock_guard lock(listMutex);
    // Each axis stays at its own slot (E1 to E3 from 0), whichever slots
    // below it are configured; a negative index takes the slot after the
    // highest one.
    ExternalPlacement const place = PlaceExternalAxis(index);
    if (!place.present) {
        log.Add(Logging::LogLevel::INFO, "   External Joint %d: CAN ID %s - GearScale %.3lf - Type %s", place.slot,
                axis->canId.ToString(), axis->gearScale.load(), type);
        InsertExternalAxis(place.slot, std::move(axis));
        return;
    }
    // place.present is a position in the list and place.slot a slot number. The two can differ
    // when lower slots are not configured, so neither may stand in for the other.
    auto& present = externalAxes[*place.present];
    if (present->canId == axis->canId) {
        log.Add(Logging::LogLevel::INFO, "   Updating External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
                place.slot, axis->canId.ToString(), axis->gearScale.load(), type);
        present->motionMode = axis->motionMode.load();
        present->gearScale = axis->gearScale.load();
        return;
    }
    log.Add(Logging::LogLevel::INFO, "   Replacing External Joint %d: CAN ID %s - GearScale %.3lf - Type %s",
            place.slot, axis->canId.ToString(), axis->gearScale.load(), type);
    // The new axis goes straight into the old entry without passing InsertExternalAxis, so its
    // slot has to be written here.
    axis->externalSlot = place.slot;
    present = std::move(axis);
}

// Adds a gripper axis, or updates or replaces the one at the index, with the CAN ID deciding
// between the last two.
void HardwareProtocolSimulation::AddTool(DeviceID const& id, float gearScale, float gearZero, int index) {
    auto axis = NewAxis(ToCanId(id.GetValue()), gearScale, gearZero, AxisModule::MotionModePosition);

    DeferredLog log;
    std::lock_guard lock(listMutex);
    if (Appends(toolAxes, index)) {
        log.Add(Logging::LogLevel::INFO, "   Gripper Joint: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
        toolAxes.push_back(std::move(axis));
        return;
    }
    // The index is used unchecked from here on. This relies on Appends returning true for a
    // negative index and for one past the end.
    auto& present = toolAxes[static_cast<std::size_t>(index)];
    if (present->canId == axis->canId) {
        // Filling the list again with the same values writes nothing and logs nothing.
        if (present->gearScale != axis->gearScale || present->gearZero != axis->gearZero) {
            log.Add(Logging::LogLevel::INFO,
                    "   Updating Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf", index,
                    axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
            present->gearScale = axis->gearScale.load();
            present->gearZero = axis->gearZero.load();
        }
        return;
    }
    log.Add(Logging::LogLevel::INFO, "   Replacing Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
            index, axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
    present = std::move(axis);
}

// Replaces the whole platform at once: the new axes are gathered in a local list and swapped in,
// so a reader that takes the mutex sees either the old set or the new one, never a mixture.
void HardwareProtocolSimulation::AddPlatform(PlatformAxes const& platform) {
    std::size_t count = 0;
    try {
        count = PlatformAxisCountOf(platform);
    } catch (std::out_of_range const&) {
        std::lock_guard lock(listMutex);
        platformAxes.clear(); // a platform too large leaves none
        // The caller still gets the exception; unwinding releases the mutex.
        throw;
    }
    AxisList axes;
    DeferredLog log;
    for (std::size_t i = 0; i < count; ++i) {
        auto axis = NewAxis(ToCanId(platform.CanId(i)), platform.gearScale, 0.0, AxisModule::MotionModePosition);
        log.Add(Logging::LogLevel::INFO, "   Platform Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                static_cast<int>(i), axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
        axes.push_back(std::move(axis));
    }
    std::lock_guard lock(listMutex);
    // The old axes are now in the local list. It was declared before the lock, so they are let go
    // only after the mutex is released.
    platformAxes.swap(axes);
}

void HardwareProtocolSimulation::AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) {
    // Negative counts become 0 before the casts below; -1 cast to uint32_t would be 4294967295
    // inputs.
    inputs = std::max(inputs, 0);
    outputs = std::max(outputs, 0);
    CanId const canId = ToCanId(id.GetValue());
    auto module = std::make_shared<DigitalIOModuleSimulation>(canId, static_cast<uint32_t>(inputs),
                                                              static_cast<uint32_t>(outputs), 0u, 0u);
    MakeReady(*module);

    DeferredLog log;
    std::lock_guard lock(listMutex);
    if (Appends(digitalIOModules, index)) {
        log.Add(Logging::LogLevel::INFO, "Simulation: Adding DIO module with CAN ID %s, %d inputs, %d outputs",
                canId.ToString(), inputs, outputs);
        digitalIOModules.push_back(std::move(module));
    } else if (auto& present = digitalIOModules[static_cast<std::size_t>(index)]; present->canId != canId) {
        // The log counts modules from one, so index 0 appears as module 1.
        log.Add(Logging::LogLevel::INFO,
                "Simulation: Replacing DIO module %d, CAN ID old: %s new: %s, %d inputs, %d outputs", index + 1,
                present->canId.ToString(), canId.ToString(), inputs, outputs);
        present = std::move(module);
    }
    // Runs while the mutex is still held, so no reader that takes it meets a changed list with old
    // numbers.
    NumberIOModules();
}

// Does not go through RemoveModule, because the index here names a slot and has to be turned into
// a list position first.
void HardwareProtocolSimulation::RemoveExternalJoint(int index) {
    DeferredLog log;
    std::lock_guard lock(listMutex);
    if (externalAxes.empty()) {
        return;
    }
    // The axis at slot `index` (the highest one for a negative index); a
    // free slot removes nothing.
    std::optional<std::size_t> const position = ExternalRemovalPosition(index);
    if (!position) {
        log.Add(Logging::LogLevel::WARN, "Simulation: No external axis %d to remove, %d external axes present", index,
                static_cast<int>(externalAxes.size()));
        return;
    }
    log.Add(Logging::LogLevel::INFO, "Simulation: Removing external axis with ID %s",
            externalAxes[*position]->canId.ToString());
    externalAxes.erase(externalAxes.begin() + static_cast<std::ptrdiff_t>(*position));
}

void HardwareProtocolSimulation::RemoveTool(int index) {
    DeferredLog log;
    std::lock_guard lock(listMutex);
    RemoveModule(toolAxes, index, "Simulation: No gripper axis %d to remove, %d gripper axes present", nullptr, log);
}

void HardwareProtocolSimulation::RemoveDIOModule(int index) {
    DeferredLog log;
    std::lock_guard lock(listMutex);
    // The numbers stay as they are when nothing was removed.
    if (RemoveModule(digitalIOModules, index, "Simulation: No DIO module %d to remove, %d DIO modules present",
                     "Simulation: Removing DIO module with ID %s", log)) {
        NumberIOModules();
    }
}

// Takes the list mutex itself. The methods that add and remove DIO modules already hold it and
// therefore call NumberIOModules directly.
void HardwareProtocolSimulation::ReconfigureDIONumbers() {
    std::lock_guard lock(listMutex);
    NumberIOModules();
}

} // namespace Tarvik::Hardware
