// Completing the robot after its initialisation: tool, digital IO modules,
// mobile platform, external axes, virtual box, software limits and flags.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/CanV2Modules.h"
#include "kinematics/ToolBus.h"
#include "sensors/SensorMaster.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Tarvik {

namespace {

char const* TrueFalse(bool value) { return value ? "true" : "false"; }

} // namespace

// Reading and mounting are split so that the tool file is never read during a control cycle. A
// ToolConfigurationException becomes a text and an empty tool, and MountTool acts on both; other
// exceptions go on to the caller. The result is true when the change was carried out, false when
// it was refused because the arm moves.
bool RobotMaster::SetTool(std::string const& toolName) {
    // The tool file is read here, on the caller's thread; the control cycle
    // only mounts the finished tool.
    Log::addSeparatorInfo("TOOL");
    std::shared_ptr<Kinematic::Tool::Tool> tool;
    std::string failure;
    try {
        tool = Kinematic::Tool::CreateTool(toolName);
    } catch (Kinematic::Tool::ToolConfigurationException const& e) {
        failure = e.what();
        tool.reset();
    }
    bool mounted = false;
    // HandedToCycle returns true once the lambda has run on the control cycle, so mounted holds
    // its answer and capturing locals by reference is possible. When it returns false, nothing was
    // handed over and this thread does the work itself below. The other setters here follow the
    // same pattern, with a lambda that calls the same method again.
    if (HandedToCycle("SetTool", [&] { mounted = MountTool(toolName, tool, failure); })) {
        WaitForHardwareModuleChanges();
        return mounted;
    }
    return MountTool(toolName, tool, failure);
}

// The order matters: the refusal comes before anything is changed, and the loaded program and
// motion mode are dealt with before the kinematics get the new tool. A tool that could not be read
// still passes through all steps, as a null pointer.
bool RobotMaster::MountTool(std::string const& toolName, std::shared_ptr<Kinematic::Tool::Tool> const& tool,
                            std::string const& failure) {
    // A braking interpreter counts as motion too, for the program interpreter as well as for the
    // move-to interpreter.
    if (IsMoving() || ipoMoveTo.IsBraking() || ipo.IsBraking()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "RobotMaster: Tool change to '%s' refused, the arm is moving", toolName);
        StateSingleton::DisplayAndServerSetMessage("Cannot change the tool while the arm moves");
        return false;
    }
    if (ipo.IsProgramLoaded()) {
        Log::addInfo("Removing program due to tool change");
        ipo.DeleteAll();
    }
    // Joint and Platform survive a tool change; every other mode falls back to Joint. The jog ramp
    // is reset so that joint jogging does not go on from values left by earlier jogging.
    if (motionMode != MotionTypes::Joint && motionMode != MotionTypes::Platform) {
        Log::addInfo("Changing motion type to Joint due to tool change");
        motionMode = MotionTypes::Joint;
        jogAccelControlJoint.Reset();
        Log::addInfo("RobotMaster:  Changing motion mode to ROBOT-JOINT");
    }
    // The text marks a failed read. The reason is stored before the mode changes, so whoever sees
    // SERIOUS_FAIL finds its reason in place. There is no return here: the null tool is mounted
    // below, so the robot does not go on calculating with the previous one.
    if (!failure.empty()) {
        StateSingleton::SetSeriousFailReason(failure);
        StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    }
    kinematic->SetTool(tool);
    SetRobotGripper(tool != nullptr ? toolName : std::string());

    // Only a ToolBus needs a tool axis in the hardware protocol. The cast also gives null when no
    // tool is mounted, which leads to the removal branch.
    if (auto const* bus = dynamic_cast<Kinematic::Tool::ToolBus const*>(kinematic->tool.get())) {
        // A negative busId is replaced by 0, so -1 ends up as device 0. Id, scale and zero are
        // copied into the lambda, which therefore does not depend on the tool object when it runs.
        Hardware::DeviceID const id(bus->busId < 0 ? 0 : bus->busId);
        float const gearScale = bus->gearScale;
        float const gearZero = bus->gearZero;
        ChangeHardwareModules([id, gearScale, gearZero](Hardware::HardwareProtocol& protocol) {
            protocol.AddTool(id, gearScale, gearZero, 0);
        });
    } else {
        // The tool axis of a previous ToolBus must go when the new tool has none. The count is
        // checked when the change runs, so a protocol without a tool axis is left alone.
        ChangeHardwareModules([](Hardware::HardwareProtocol& protocol) {
            if (protocol.GetToolAxisCount() != 0) {
                protocol.RemoveTool(-1);
            }
        });
    }
    UpdateKinematics();
    return true;
}

// Adds the axis or replaces the one in its slot. An invalid number or CAN ID is logged and changes
// nothing. The slot arrays, the jog ramps, the hardware protocol and the kinematics must all agree
// on the axis, so a new place that depends on it has to be updated here and in the two removing
// methods.
void RobotMaster::SetExternalAxis(Hardware::ExternalAxis const& axis) {
    if (HandedToCycle("SetExternalAxis", [&] { RobotMaster::SetExternalAxis(axis); })) {
        WaitForHardwareModuleChanges();
        return;
    }
    int const index = axis.number;
    if (index < 0 || index > 2) {
        Log::addError("RobotMaster: External axis number out of range");
        return;
    }
    if (axis.canId < 0) {
        // No CAN identifier: the CAN protocols refuse it with an exception,
        // which would end the start-up that reads it from the project.
        Log::addError("RobotMaster: External axis CAN ID out of range");
        return;
    }
    if (m_ExternalAxisPresent[index]) {
        // The same configuration again is a no-op, which spares the hardware protocol a needless
        // change. The presence flag is tested first because a removed axis leaves its old data in
        // the slot; adding it again with equal data must still go through.
        if (m_ExternalAxes[index] == axis) {
            return;
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Changing external axis: %s", axis.ToString());
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Adding external axis: %s", axis.ToString());
    }
    m_ExternalAxes[index] = axis;
    m_ExternalAxisPresent[index] = true;
    // The external axes come after the six robot joints in the jog arrays, so slot 0 uses entry 6
    // and slot 2 uses entry 8. Normal and fast deceleration share the one acceleration value that
    // the axis configuration provides.
    jogAccelControlJoint.acceleration[6 + index] = axis.acceleration;
    jogAccelControlJoint.fastDeceleration[6 + index] = axis.acceleration;

    ChangeHardwareModules(
        [axis, index](Hardware::HardwareProtocol& protocol) { protocol.AddExternalJoint(axis, index); });
    kinematic->AddExternalAxis(axis);
    SyncJointVelData();
    // The interpreters plan their next motion with the axis.
    UpdateKinematics();
    // Publishing comes last, so readers on other threads see the axis only after the kinematics
    // know it.
    PublishExternalAxes();
}

// Unlike SetExternalAxis, a number outside 0 to 2 throws here. An empty slot is not an error and
// returns without touching hardware or kinematics.
void RobotMaster::RemoveExternalAxis(int index) {
    if (HandedToCycle("RemoveExternalAxis", [&] { RobotMaster::RemoveExternalAxis(index); })) {
        WaitForHardwareModuleChanges();
        return;
    }
    if (index < 0 || index > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    if (!m_ExternalAxisPresent[index]) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Removing external axis %d", index);
    // Clearing the flag is enough; the configuration stays in m_ExternalAxes, where it counts for
    // nothing until the slot is set again.
    m_ExternalAxisPresent[index] = false;
    ChangeHardwareModules([index](Hardware::HardwareProtocol& protocol) { protocol.RemoveExternalJoint(index); });
    kinematic->RemoveExternalAxis(static_cast<unsigned>(index));
    UpdateKinematics();
    PublishExternalAxes();
}

void RobotMaster::ClearExternalAxes() {
    if (HandedToCycle("ClearExternalAxes", [&] { RobotMaster::ClearExternalAxes(); })) {
        WaitForHardwareModuleChanges();
        return;
    }
    Log::addInfo("Clearing external axes");
    // The flags are cleared without asking which were set, because the hardware and the kinematics
    // below are emptied by their own slots and not by these flags.
    std::fill(std::begin(m_ExternalAxisPresent), std::end(m_ExternalAxisPresent), false);
    ChangeHardwareModules([](Hardware::HardwareProtocol& protocol) {
        // Every configured slot, from the highest down; free slots are left alone.
        std::vector<std::shared_ptr<Hardware::AxisModule>> const axes = protocol.GetExternalAxes();
        // The index is signed because the loop ends by going below zero; an unsigned one would
        // wrap around. With no axes it starts at -1 and the body is skipped.
        for (int n = static_cast<int>(axes.size()) - 1; n >= 0; --n) {
            if (axes[static_cast<std::size_t>(n)] != nullptr) {
                protocol.RemoveExternalJoint(n);
            }
        }
    });
    for (int n = Kinematic::RobotKinematic::ExternalAxisSlots - 1; n >= 0; --n) {
        kinematic->RemoveExternalAxis(static_cast<unsigned>(n));
    }
    // The interpreters plan their next motion without the axes.
    UpdateKinematics();
    PublishExternalAxes();
}

// Copies the working slots to a second set that the getters read under the mutex, so they need not
// wait for the control cycle. Every change to m_ExternalAxes or its flags has to be followed by
// this call, or the getters keep reporting the former state.
void RobotMaster::PublishExternalAxes() {
    std::lock_guard lock(m_PublishedExternalAxesMutex);
    for (int i = 0; i < 3; ++i) {
        m_PublishedExternalAxisPresent[i] = m_ExternalAxisPresent[i];
        // The data of an absent slot is not refreshed and may be old, so readers must test the
        // flag first.
        if (m_ExternalAxisPresent[i]) {
            m_PublishedExternalAxes[i] = m_ExternalAxes[i];
        }
    }
}

// The two failures can be told apart: out_of_range for a number that can never exist,
// invalid_argument for a slot that is merely empty. The axis is returned as a copy, made while the
// lock is held.
Hardware::ExternalAxis RobotMaster::GetExternalAxis(int index) const {
    if (index < 0 || index > 2) {
        throw std::out_of_range("external axis number out of range");
    }
    std::lock_guard lock(m_PublishedExternalAxesMutex);
    if (!m_PublishedExternalAxisPresent[index]) {
        throw std::invalid_argument("external axis " + std::to_string(index) + " is not defined");
    }
    return m_PublishedExternalAxes[index];
}

// Counts the axes from slot 0 up to the first gap. With slots 0 and 2 in use the result is 1,
// whereas ExternalSlotCount gives 3 for the same set.
int RobotMaster::GetExternalAxisCount() const {
    std::lock_guard lock(m_PublishedExternalAxesMutex);
    int count = 0;
    while (count < 3 && m_PublishedExternalAxisPresent[count]) {
        ++count;
    }
    return count;
}

// All slots are copied under one lock, so the result is a consistent set, with absent axes left
// empty at their own index.
RobotMaster::ExternalAxes RobotMaster::GetExternalAxes() const {
    ExternalAxes axes;
    std::lock_guard lock(m_PublishedExternalAxesMutex);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        if (m_PublishedExternalAxisPresent[i]) {
            axes[i] = m_PublishedExternalAxes[i];
        }
    }
    return axes;
}

// Returns the highest used slot plus one, gaps included, which is the size an array indexed by
// slot needs. No axes give 0.
int RobotMaster::ExternalSlotCount(ExternalAxes const& axes) {
    int count = 0;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        if (axes[i]) {
            count = static_cast<int>(i) + 1;
        }
    }
    return count;
}

// Tests the working slots, not the published copy, and takes no lock. The range check stands first
// so that a bad index gives false before it reaches the arrays.
bool RobotMaster::IsWorkingExternalAxis(int index, Hardware::ExternalAxis::JointMode mode) const {
    return index >= 0 && index < 3 && m_ExternalAxisPresent[index] && m_ExternalAxes[index].jointMode == mode;
}

// Brings the protocol's module list in line with the wanted one while disturbing as few modules as
// possible: the matching beginning of the list stays, the rest is removed and added anew.
void RobotMaster::SetDIOModules(std::vector<DIOModuleConfiguration> const& modules) {
    if (HandedToCycle("SetDIOModules", [&] { RobotMaster::SetDIOModules(modules); })) {
        WaitForHardwareModuleChanges();
        return;
    }
    std::vector<DIOModuleConfiguration> wanted = modules;
    for (DIOModuleConfiguration& entry : wanted) {
        // A negative count means not specified. Each count is resolved separately: first the
        // default stored for this CAN ID, then the protocol's general one. An entry with
        // inputCount -1 whose stored default is 4 gets 4; if the stored value is negative as well,
        // the protocol decides.
        auto const defaults = dioDefaults.find(entry.canId);
        if (entry.inputCount < 0) {
            entry.inputCount = defaults != dioDefaults.end() && defaults->second.inputCount >= 0
                                   ? defaults->second.inputCount
                                   : static_cast<int>(hardwareProtocol->GetDigitalInputCntDefault());
        }
        if (entry.outputCount < 0) {
            entry.outputCount = defaults != dioDefaults.end() && defaults->second.outputCount >= 0
                                    ? defaults->second.outputCount
                                    : static_cast<int>(hardwareProtocol->GetDigitalOutputCntDefault());
        }
    }
    // The lambda owns the completed list, so it does not matter whether the caller's vector still
    // exists when the change runs.
    ChangeHardwareModules([wanted = std::move(wanted)](Hardware::HardwareProtocol& protocol) {
        std::size_t const present = protocol.GetDigitalIOModuleCount();
        std::size_t kept = 0;
        // Finds how many leading modules already have the wanted CAN ID at the same position. With
        // 1, 2, 3 present and 1, 3 wanted, kept becomes 1: modules 2 and 3 are removed and 3 is
        // added again, which preserves the order. An empty wanted list leaves kept at 0 and clears
        // everything.
        while (kept < present && kept < wanted.size()) {
            auto const module = protocol.GetDigitalIOModule(static_cast<unsigned>(kept));
            auto const* canModule = dynamic_cast<Hardware::CanModule const*>(module.get());
            // Without a CAN ID there is nothing to compare. Returning here, before the first
            // removal, leaves the existing modules as they are.
            if (canModule == nullptr) {
                Log::addError(
                    "Could not change digital IO modules via SetDIOModules(): message IDs are not supported by "
                    "the hardware protocol");
                return;
            }
            if (canModule->canId != wanted[kept].canId) {
                break;
            }
            ++kept;
        }
        // The count is asked again in each round, since only the protocol knows whether a removal
        // took effect.
        while (protocol.GetDigitalIOModuleCount() > kept) {
            std::size_t const before = protocol.GetDigitalIOModuleCount();
            protocol.RemoveDIOModule(-1);
            if (protocol.GetDigitalIOModuleCount() >= before) {
                break; // the protocol keeps its modules
            }
        }
        for (std::size_t i = kept; i < wanted.size(); ++i) {
            protocol.AddDIOModule(wanted[i].canId, wanted[i].inputCount, wanted[i].outputCount, -1);
        }
    });
}

// No wait follows the handover here or in the setters below, as none of them changes hardware
// modules. The corners are taken as given, without checking that minimum lies below maximum.
void RobotMaster::SetVirtualBox(bool active, DataTypes::Vector3 const& minimum, DataTypes::Vector3 const& maximum) {
    if (HandedToCycle("SetVirtualBox", [&] { RobotMaster::SetVirtualBox(active, minimum, maximum); })) {
        return;
    }
    kinematic->virtualBoxMin = minimum;
    kinematic->virtualBoxMax = maximum;
    kinematic->virtualBoxEnabled = active;
    UpdateKinematics();
}

// The reference to an array of nine fixes the size at compile time, so a shorter table cannot be
// passed.
void RobotMaster::SetMinMaxValues(Kinematic::RobotKinematic::Limit const (&limits)[9]) {
    if (HandedToCycle("SetMinMaxValues", [&] { RobotMaster::SetMinMaxValues(limits); })) {
        return;
    }
    kinematic->SetMinMaxValues(limits);
    UpdateKinematics();
}

// These values stay in the robot master and not in the kinematic model, hence no UpdateKinematics.
void RobotMaster::SetVariableJoints(double x0, double y0, double z) {
    if (HandedToCycle("SetVariableJoints", [&] { RobotMaster::SetVariableJoints(x0, y0, z); })) {
        return;
    }
    variableJointX0 = x0;
    variableJointY0 = y0;
    variableJointZ = z;
}

void RobotMaster::SetIgnoreCollisionFlag(bool ignore) {
    if (HandedToCycle("SetIgnoreCollisionFlag", [&] { RobotMaster::SetIgnoreCollisionFlag(ignore); })) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "%s collision avoidance...",
                                 ignore ? "Disabling" : "Enabling");
    ignoreCollision = ignore;
}

void RobotMaster::EnableDebugMode(bool enable) {
    if (HandedToCycle("EnableDebugMode", [&] { RobotMaster::EnableDebugMode(enable); })) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Enabling debug mode: %s", TrueFalse(enable));
    debugMode = enable;
}

void RobotMaster::SetReferencingMandatory(bool mandatory) {
    if (HandedToCycle("SetReferencingMandatory", [&] { RobotMaster::SetReferencingMandatory(mandatory); })) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Setting referencing mandatory: %s", TrueFalse(mandatory));
    hardwareProtocol->referencingMandatory = mandatory;
}

void RobotMaster::SetRobotGripper(std::string const& name) { StateSingleton::m_Instance.robotGripper = name; }

// --- zero-torque mode ---

bool RobotMaster::IsZeroTorqueAllowed() const { return dynamicControl.forceControlAllowed || zeroTorqueAxes.any(); }

// Starts from the configured axes and strikes out those whose CAN V2 module reports no support.
// Modules of other types cannot be asked and keep their configured value. The result has 16
// entries however many axes exist.
void RobotMaster::GetZeroTorqueableAxes(std::vector<bool>& axes) const {
    axes.assign(16, false);
    for (std::size_t i = 0; i < 16; ++i) {
        axes[i] = zeroTorqueAxes[i];
    }
    unsigned const count = std::min(hardwareProtocol->GetAllAxisCount(), 16u);
    for (unsigned i = 0; i < count; ++i) {
        auto const axis = std::dynamic_pointer_cast<Hardware::AxisModuleCanV2>(hardwareProtocol->GetAxis(i));
        if (axis != nullptr && !axis->IsZeroTorqueSupported()) {
            axes[i] = false;
        }
    }
}

// Returns the mode in force afterwards, not whether the call succeeded: a successful switch-off
// returns false. OnCycle is tested directly because the result has to be carried back from the
// cycle.
bool RobotMaster::SetZeroTorqueMode(bool enable) {
    if (!OnCycle()) {
        bool result{};
        RunOnCycle("SetZeroTorqueMode", [&] { result = SetZeroTorqueMode(enable); });
        return result;
    }
    if (dynamicControl.forceControlAllowed) {
        Log::addInfo(enable ? "RobotMaster: Enabling force control" : "RobotMaster: Disabling force control");
        // Force control follows the request even if zeroTorqueMode already has the wanted value,
        // so it is set before the comparison.
        dynamicControl.forceControlActive = enable;
        if (enable == zeroTorqueMode) {
            return zeroTorqueMode;
        }
    } else {
        if (enable == zeroTorqueMode) {
            return zeroTorqueMode;
        }
        // With no axis configured, the request is turned down and the current mode stays.
        if (zeroTorqueAxes.none()) {
            Log::addWarn("RobotMaster: Tried to switch zero torque mode but is not allowed for any joint");
            return zeroTorqueMode;
        }
    }
    Log::addInfo(enable ? "RobotMaster: Enabling zero torque mode" : "RobotMaster: Disabling zero torque mode");
    bool result = false;
    unsigned const count = hardwareProtocol->GetAllAxisCount();
    for (unsigned i = 0; i < 16 && i < count; ++i) {
        if (!zeroTorqueAxes[i]) {
            continue;
        }
        std::shared_ptr<Hardware::AxisModule> const axis = hardwareProtocol->GetAxis(i);
        if (axis == nullptr) {
            continue;
        }
        if (!enable) {
            // Switching off leaves result false, which then becomes the new zeroTorqueMode.
            axis->motionMode = Hardware::AxisModule::MotionModePosition;
            continue;
        }
        auto const* bvk = dynamic_cast<Hardware::AxisModuleCanV2 const*>(axis.get());
        // An axis without support is put in position mode explicitly, so that it holds while
        // others yield. A module that is not CAN V2 is taken to be capable.
        if (bvk != nullptr && !bvk->IsZeroTorqueSupported()) {
            axis->motionMode = Hardware::AxisModule::MotionModePosition;
        } else {
            axis->motionMode = MotionModeZeroTorque;
            result = true;
        }
    }
    // One capable axis is enough. If axes 0 and 1 are configured and only 0 supports it, the mode
    // is on with axis 1 in position mode.
    zeroTorqueMode = result;
    if (enable && !result) {
        Log::addWarn("RobotMaster: Tried to enable zero torque mode but no axis is supported");
    }
    return zeroTorqueMode;
}

} // namespace Tarvik
