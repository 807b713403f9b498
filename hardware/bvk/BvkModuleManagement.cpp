// The module lists: access by identifier, adding, replacing and removing
// modules at run time, and the numbering of the IO modules. Access by index
// is the lists' own (ModuleListProtocol).

#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"

#include <optional>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Logged by DisableIfEnabled when a list change finds the motors enabled. All adding and removing
// methods here pass this same text.
constexpr char const* DisableText = "Disabling motors due to configuration change";

// Index of the module an index picks: a valid index itself, else the last.
template <typename T>
std::size_t ChosenOrLast(std::vector<T> const& list, int index) {
    // The list must not be empty: with size 0, size() - 1 would wrap around to the largest size_t,
    // so the callers check for that first. With three entries, index 1 gives 1, while -1 and 5
    // both give 2.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return list.size() - 1;
    }
    return static_cast<std::size_t>(index);
}

// Builds a new state object on each call, so no two axes share one. AddTool and AddExternalJoint
// give it to a new axis, which therefore has a non-null state before its module has reported
// anything.
std::shared_ptr<Status::IHardwareState const> BusDeadState() {
    return std::make_shared<Status::HardwareStateCANV2 const>(Status::HardwareStateCANV2::BusDead);
}

} // namespace

// Compares the full identifier, so a reply identifier such as 0x12 does not find the axis at 0x10;
// GetAxisByMessageID does that. The first match in the order of AxisLists wins if an identifier
// occurs twice. The returned pointer is a copy, so the axis stays alive after the lock is
// released, even if it is removed from its list meanwhile.
std::shared_ptr<AxisModuleCanV2> HardwareProtocolBvkCANV2::GetAxisByCANID(CanId id) const {
    std::shared_lock lock(listMutex);
    for (auto const* list : AxisLists()) {
        for (auto const& axis : *list) {
            if (axis != nullptr && axis->canId.GetValue() == id.GetValue()) {
                return axis;
            }
        }
    }
    return nullptr;
}

// Clears the two lowest bits, because a module's frames use a block of four identifiers that
// starts at its own. 0x10 to 0x13 all lead to the axis at 0x10. An axis whose own identifier is
// not a multiple of four is not found this way.
std::shared_ptr<AxisModuleCanV2> HardwareProtocolBvkCANV2::GetAxisByMessageID(CanId id) const {
    return GetAxisByCANID(CanId(id.GetValue() & ~0x3));
}

// Returns a snapshot: the vector is the caller's own and does not follow later list changes, but
// the axes in it are the shared, live objects. Null entries and duplicates are copied as they
// stand, so callers have to check the elements.
std::vector<std::shared_ptr<AxisModuleCanV2>> HardwareProtocolBvkCANV2::GetAllAxes() const {
    std::shared_lock lock(listMutex);
    std::vector<std::shared_ptr<AxisModuleCanV2>> axes;
    axes.reserve(robotAxes.size() + externalAxes.size() + toolAxes.size() + platformAxes.size());
    for (auto const* list : AxisLists()) {
        axes.insert(axes.end(), list->begin(), list->end());
    }
    return axes;
}

// A snapshot like GetAllAxes, with the IO modules after all axes. The base module is not part of
// it; GetBaseModule returns that one.
std::vector<std::shared_ptr<CanV2Module>> HardwareProtocolBvkCANV2::GetAllModules() const {
    std::shared_lock lock(listMutex);
    std::vector<std::shared_ptr<CanV2Module>> modules;
    for (auto const* list : AxisLists()) {
        modules.insert(modules.end(), list->begin(), list->end());
    }
    modules.insert(modules.end(), digitalIOModules.begin(), digitalIOModules.end());
    return modules;
}

// Called after an IO module has been added, replaced or removed, since the numbering depends on
// what the list holds at that moment. It takes listMutex itself, so the callers run it once their
// ChangeLists call has returned. The result is the number of IO modules, not of inputs or outputs.
unsigned int HardwareProtocolBvkCANV2::ReconfigureDIONumbers() {
    std::shared_lock lock(listMutex);
    NumberIOModules();
    return static_cast<unsigned int>(digitalIOModules.size());
}

// The new module is built before ChangeLists is entered, so that only the pointer is exchanged
// inside. Code that got the previous base module from GetBaseModule keeps a valid object.
void HardwareProtocolBvkCANV2::InitBase(CanId id) {
    auto base = std::make_shared<BaseModuleCanV2>(id);
    ChangeLists([&] { baseModule = std::move(base); });
}

std::shared_ptr<BaseModuleCanV2> HardwareProtocolBvkCANV2::GetBaseModule() const {
    std::shared_lock lock(listMutex);
    return baseModule;
}

// Must come before the list change it protects, so that no axis is exchanged while the motors are
// enabled. None of the methods here enables them again afterwards; that is left to the caller.
void HardwareProtocolBvkCANV2::DisableIfEnabled(std::string const& text) {
    if (IsMotorsEnabled()) {
        Log::addInfo(text);
        EnableMotors(false);
    }
}

// Has four outcomes: append, leave alone, update in place, or replace. The same identifier with
// the same gear values changes nothing and leaves the motors on, so a configuration can be applied
// repeatedly without interrupting operation. Changed gear values are written into the existing
// axis, which keeps its state. Only another identifier puts a new axis into the slot.
void HardwareProtocolBvkCANV2::AddTool(DeviceID const& id, float gearScale, float gearZero, int index) {
    auto axis = std::make_shared<AxisModuleCanV2>(CanId(id.GetValue()));
    axis->motionMode = AxisModule::MotionModePosition;
    axis->gearScale = gearScale;
    axis->gearZero = gearZero;
    axis->SetState(BusDeadState());
    // Identifiers 0 and above 65534 are refused before the lock is taken and before the motors are
    // touched, so a bad configuration entry has no effect beyond the log line.
    if (!id.IsValid() || id.GetValue() == 0 || id.GetValue() > 65534) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Could not add tool axis: invalid CAN ID %s",
                                     id.ToString());
        return;
    }

    std::lock_guard lock(mutex);
    // Past this branch the index is used directly to address the list, so Appends has to return
    // true for every index that is not an existing position.
    if (Appends(toolAxes, index)) {
        DisableIfEnabled(DisableText);
        Log::instance()->addInternal(LogLevel::INFO, "   Gripper Joint: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                                     axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
        ChangeLists([&] { toolAxes.push_back(axis); });
        return;
    }
    auto const existing = toolAxes[static_cast<std::size_t>(index)];
    if (existing->canId.GetValue() == axis->canId.GetValue()) {
        // The arguments are floats and are widened before the comparison. The stored values came
        // from floats too, and widening is exact, so 0.1f compares equal to a stored 0.1f, whereas
        // the double literal 0.1 would not.
        if (existing->gearScale == static_cast<double>(gearScale) &&
            existing->gearZero == static_cast<double>(gearZero)) {
            return;
        }
        DisableIfEnabled(DisableText);
        Log::instance()->addInternal(LogLevel::INFO,
                                     "   Updating Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf",
                                     index, axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
        existing->gearScale = gearScale;
        existing->gearZero = gearZero;
        return;
    }
    DisableIfEnabled(DisableText);
    Log::instance()->addInternal(LogLevel::INFO,
                                 "   Replacing Gripper Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf", index,
                                 axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
    ChangeLists([&] { toolAxes[static_cast<std::size_t>(index)] = axis; });
}

// Appends a module, or replaces the one at the index if its identifier differs. If the identifier
// is the same, the existing module stays and the motors are not disabled.
void HardwareProtocolBvkCANV2::AddDIOModule(DeviceID const& id, int inputs, int outputs, int index) {
    std::lock_guard lock(mutex);
    // Negative counts become 0 before the casts to uint32_t below, where -1 would turn into
    // 4294967295 channels.
    inputs = inputs < 0 ? 0 : inputs;
    outputs = outputs < 0 ? 0 : outputs;
    CanId const canId(id.GetValue());
    auto make = [&] {
        return std::make_shared<DigitalIOModuleCanV2>(canId, static_cast<uint32_t>(inputs),
                                                      static_cast<uint32_t>(outputs), 0, 0);
    };
    if (Appends(digitalIOModules, index)) {
        DisableIfEnabled(DisableText);
        Log::instance()->addInternal(LogLevel::INFO,
                                     "BvkCANv2: Adding DIO module with CAN ID %s, %d inputs, %d outputs", id.ToString(),
                                     inputs, outputs);
        auto module = make();
        ChangeLists([&] { digitalIOModules.push_back(std::move(module)); });
    } else if (digitalIOModules[static_cast<std::size_t>(index)]->canId.GetValue() != canId.GetValue()) {
        DisableIfEnabled(DisableText);
        // The log line has to come before the exchange because it reads the old identifier from
        // the list. It shows the position counted from one, so index 0 appears as module 1.
        Log::instance()->addInternal(LogLevel::INFO,
                                     "BvkCANv2: Replacing DIO module %d, CAN ID old: %s new: %s, %d inputs, %d outputs",
                                     index + 1, digitalIOModules[static_cast<std::size_t>(index)]->canId.ToString(),
                                     id.ToString(), inputs, outputs);
        auto module = make();
        ChangeLists([&] { digitalIOModules[static_cast<std::size_t>(index)] = std::move(module); });
    }
    ReconfigureDIONumbers();
}

// Prepares the complete axis before taking the lock, then inserts it, copies its settings into the
// axis already in the slot, or replaces that axis. Unlike AddTool it disables the motors in every
// case, even if the settings are unchanged.
void HardwareProtocolBvkCANV2::AddExternalJoint(ExternalAxis const& external, int index) {
    int32_t mode = AxisModule::MotionModePosition;
    char const* modeText = "";
    // There is no default branch: a mode other than these three keeps position mode from the
    // initialisation and is logged with an empty type text.
    switch (external.jointMode) {
    case ExternalAxis::Position:
        modeText = "position";
        break;
    case ExternalAxis::Torque:
        mode = AxisModule::MotionModeTorque;
        modeText = "torque";
        break;
    case ExternalAxis::Velocity:
        mode = AxisModule::MotionModeVelocity;
        modeText = "velocity";
        break;
    }
    auto axis = std::make_shared<AxisModuleCanV2>(CanId(external.canId));
    axis->motionMode = mode;
    axis->SetState(BusDeadState());
    axis->gearScale = external.gearScale;
    axis->maxVelocity = external.maxVelocity;
    axis->temperatureScale = external.temperatureScale;
    axis->temperatureZero = external.temperatureZero;
    axis->currentScale = external.currentScale;
    axis->currentZero = external.currentZero;
    // This version decides more than the frames of the control cycle: HandleErrorEvent reads the
    // same event code differently for CANV2 and CANV3, and the referencing offsets are requested
    // and written with different frames.
    axis->protocolVersion = external.controllerType == ExternalAxis::Stepper ? CANV2 : CANV3;
    std::string const controller = ExternalAxis::ControllerTypeToString(external.controllerType);

    std::lock_guard lock(mutex);
    DisableIfEnabled(DisableText);
    // Each axis stays at its own slot (E1 to E3 from 0), whichever slots
    // below it are configured; a negative index takes the slot after the
    // highest one.
    ExternalPlacement const place = PlaceExternalAxis(index);
    if (!place.present) {
        Log::instance()->addInternal(
            LogLevel::INFO, "   External Joint %d: CAN ID %s - GearScale %.3lf - Type %s - Ctrl %s", place.slot,
            axis->canId.ToString(), axis->gearScale.load(), std::string(modeText), controller);
        ChangeLists([&] { InsertExternalAxis(place.slot, axis); });
        return;
    }
    // place.slot and *place.present are different numbers: the slot is the joint's fixed place,
    // the other its current position in the list. With only E2 configured, its slot is 1 but its
    // position is 0. Access to the list needs the position, the log lines use the slot.
    auto const existing = externalAxes[*place.present];
    if (existing->canId.GetValue() == axis->canId.GetValue()) {
        Log::instance()->addInternal(
            LogLevel::INFO, "   Updating External Joint %d: CAN ID %s - GearScale %.3lf - Type %s - Ctrl %s",
            place.slot, axis->canId.ToString(), axis->gearScale.load(), std::string(modeText), controller);
        existing->gearScale = axis->gearScale.load();
        existing->motionMode = axis->motionMode.load();
        existing->maxVelocity = axis->maxVelocity.load();
        existing->currentScale = axis->currentScale.load();
        existing->currentZero = axis->currentZero.load();
        existing->temperatureScale = axis->temperatureScale;
        existing->temperatureZero = axis->temperatureZero;
        return;
    }
    Log::instance()->addInternal(
        LogLevel::INFO, "   Replacing External Joint %d: CAN ID %s - GearScale %.3lf - Type %s - Ctrl %s", place.slot,
        axis->canId.ToString(), axis->gearScale.load(), std::string(modeText), controller);
    // The replacement is a new object and does not know its slot yet. GetReferencingOffsets relies
    // on this field to store the offset under the right joint.
    axis->externalSlot = place.slot;
    ChangeLists([&] { externalAxes[*place.present] = axis; });
}

// Replaces the whole platform: the list is cleared and then filled axis by axis in separate
// changes, so a reader may briefly see it empty or partly filled. If PlatformAxisCountOf gives 0,
// the list stays empty.
void HardwareProtocolBvkCANV2::AddPlatform(PlatformAxes const& platform) {
    Log::addInfo("HWProtocolCANV2::AddPlatform()");
    std::lock_guard lock(mutex);
    DisableIfEnabled(DisableText);
    ChangeLists([&] { platformAxes.clear(); });
    std::size_t const count = PlatformAxisCountOf(platform);
    for (std::size_t j = 0; j < count; ++j) {
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(platform.CanId(j)));
        axis->motionMode = AxisModule::MotionModePosition;
        axis->gearScale = platform.gearScale;
        axis->gearZero = 0.0;
        ChangeLists([&] { platformAxes.push_back(axis); });
        Log::instance()->addInternal(
            LogLevel::INFO, "   Platform Joint %d: CAN ID %s - GearScale %.3lf - GearZero %.3lf", static_cast<int>(j),
            axis->canId.ToString(), axis->gearScale.load(), axis->gearZero.load());
    }
}

// An index outside the list removes the last tool. The count is read before the lock is taken, so
// that a call without tools leaves the motors alone, and emptiness is checked again inside because
// the list may have changed in between.
void HardwareProtocolBvkCANV2::RemoveTool(int index) {
    if (GetToolAxisCount() == 0) {
        return;
    }
    std::lock_guard lock(mutex);
    DisableIfEnabled(DisableText);
    ChangeLists([&] {
        if (!toolAxes.empty()) {
            toolAxes.erase(toolAxes.begin() + static_cast<std::ptrdiff_t>(ChosenOrLast(toolAxes, index)));
        }
    });
}

// Works like RemoveTool, with the emptiness check repeated under the lock, since ChosenOrLast and
// the log line need at least one entry. The remaining modules move up by one position, which is
// why they are numbered again at the end.
void HardwareProtocolBvkCANV2::RemoveDIOModule(int index) {
    if (GetDigitalIOModuleCount() == 0) {
        return;
    }
    std::lock_guard lock(mutex);
    DisableIfEnabled(DisableText);
    if (digitalIOModules.empty()) {
        return;
    }
    std::size_t const chosen = ChosenOrLast(digitalIOModules, index);
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Removing DIO module with ID %s",
                                 digitalIOModules[chosen]->canId.ToString());
    ChangeLists([&] { digitalIOModules.erase(digitalIOModules.begin() + static_cast<std::ptrdiff_t>(chosen)); });
    ReconfigureDIONumbers();
}

// Differs from the other two removals: the index is a slot, and one without an axis removes
// nothing instead of falling back to the last entry. With only E2 configured, index 0 returns with
// the motors still enabled, and index 1 erases list position 0. The other axes keep their slots
// although their positions shift.
void HardwareProtocolBvkCANV2::RemoveExternalJoint(int index) {
    if (GetExternalAxisCount() == 0) {
        return;
    }
    std::lock_guard lock(mutex);
    // The axis at slot `index` (the highest one for a negative index); a
    // free slot names none, and nothing is removed.
    std::optional<std::size_t> const chosen = ExternalRemovalPosition(index);
    if (!chosen) {
        return;
    }
    DisableIfEnabled(DisableText);
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Removing external axis with ID %s",
                                 externalAxes[*chosen]->canId.ToString());
    ChangeLists([&] { externalAxes.erase(externalAxes.begin() + static_cast<std::ptrdiff_t>(*chosen)); });
}

} // namespace Tarvik::Hardware
