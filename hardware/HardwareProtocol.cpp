/*
 * Supplies the behaviour a protocol inherits when it overrides nothing, and the queries built on
 * top of its module getters. Unsupported operations do nothing, report false or throw, while the
 * collecting functions walk the axes through the virtual counts and getters, so they work for any
 * protocol. GetAxis and GetModule turn one running index into a group and a position within it,
 * and the other functions rely on that order. An external slot may be free and then yields a null
 * pointer. Counts and modules are read in separate calls, not as one snapshot.
 */
#include "hardware/HardwareProtocol.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace Tarvik::Hardware {

void HardwareProtocol::LogLastCmds(Logging::CSVLogger&) {}

std::shared_ptr<AxisModule> HardwareProtocol::GetExternalAxis(unsigned int) {
    // Throwing keeps an unsupported group apart from a free slot, which is a null pointer;
    // GetExternalAxes relies on this exception type.
    throw std::out_of_range("external axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetToolAxis(unsigned int) {
    throw std::out_of_range("tool axes are not supported");
}

std::shared_ptr<AxisModule> HardwareProtocol::GetPlatformAxis(unsigned int) {
    throw std::out_of_range("platform axes are not supported");
}

void HardwareProtocol::Init(std::string const&, std::string const&, std::string const&) {}
void HardwareProtocol::AddExternalJoint(ExternalAxis const&, int) {}
void HardwareProtocol::AddTool(DeviceID const&, float, float, int) {}
void HardwareProtocol::AddPlatform(PlatformAxes const&) {}
void HardwareProtocol::AddDIOModule(DeviceID const&, int, int, int) {}
void HardwareProtocol::RemoveExternalJoint(int) {}
void HardwareProtocol::RemoveTool(int) {}
void HardwareProtocol::RemoveDIOModule(int) {}
void HardwareProtocol::ReferenceSingleJoint(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::EnableMotors(bool) {}
void HardwareProtocol::SetJoints(DataTypes::RobotState const&) {}
void HardwareProtocol::GetJoints(DataTypes::RobotState*) {}
void HardwareProtocol::SetToZeroPos(std::shared_ptr<AxisModule>) {}
void HardwareProtocol::RestartMotorController(std::shared_ptr<AxisModule>) {}
bool HardwareProtocol::GetZeroContact(int) { return false; }
bool HardwareProtocol::GetCalibFlag(int) { return false; }

void HardwareProtocol::GetCurrents(int (&currents)[ModuleSlots]) {
    // Cleared first, so slots past the last axis and slots of missing axes read 0. An axis keeps
    // its own index: a free slot leaves a gap and does not shift the later ones.
    for (int& current : currents) {
        current = 0;
    }
    unsigned int const count = GetAllAxisCount();
    for (unsigned int i = 0; i < count && i < ModuleSlots; ++i) {
        if (auto const axis = GetAxis(i)) {
            // The cast drops the fraction, so 2.9 becomes 2 and -2.9 becomes -2.
            currents[i] = static_cast<int>(axis->motorCurrent);
        }
    }
}

void HardwareProtocol::GetTemperatures(float (&board)[ModuleSlots], float (&motor)[ModuleSlots]) {
    for (unsigned int i = 0; i < ModuleSlots; ++i) {
        board[i] = 0.0f;
        motor[i] = 0.0f;
    }
    unsigned int const count = GetAllAxisCount();
    for (unsigned int i = 0; i < count && i < ModuleSlots; ++i) {
        auto const axis = GetAxis(i);
        if (axis == nullptr) {
            continue;
        }
        motor[i] = static_cast<float>(axis->motorTemperature);
        board[i] = static_cast<float>(axis->boardTemperature);
    }
}

void HardwareProtocol::ReferenceReset() {
    int const axes = static_cast<int>(GetRobotAxisCount() + GetExternalAxisCount());
    for (int32_t const joint : StateSingleton::m_Instance.JointToRef) {
        // Entries are global axis indices limited to robot and external axes. With 6 robot and 2
        // external axes, 0 to 7 pass and 8 is skipped. Negative entries must go before the cast to
        // unsigned below, which would turn them into huge indices.
        if (joint < 0 || joint >= axes) {
            continue;
        }
        std::shared_ptr<AxisModule> axis = GetAxis(static_cast<unsigned int>(joint));
        if (axis == nullptr) {
            continue; // a free external slot
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Resetting ref status of joint %d", joint);
        ReferenceSingleJoint(std::move(axis));
    }
    // Blocks the calling thread, and runs with the error reset even if no joint was referenced.
    // The reset comes last so that it follows the referencing commands.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ResetError();
}

bool HardwareProtocol::GetReferencingOffsets(int (&)[9]) {
    Log::addError("Tried to get referencing offsets but this is not supported by the hardware protocol");
    return false;
}

bool HardwareProtocol::SetReferencingOffset(std::shared_ptr<AxisModule>, int) {
    Log::addError("Tried to set referencing offset but this is not supported by the hardware protocol");
    return false;
}

bool HardwareProtocol::GetReferencingOffsets(std::array<int, 9>& offsets) {
    int values[9];
    // Starting from the caller's values means that entries an override leaves unwritten come back
    // unchanged.
    std::copy(offsets.begin(), offsets.end(), values);
    // The plain array selects the virtual overload, so a protocol overrides only that one. On
    // false the caller's std::array has not been touched.
    if (!GetReferencingOffsets(values)) {
        return false;
    }
    std::copy(std::begin(values), std::end(values), offsets.begin());
    return true;
}

std::vector<std::shared_ptr<AxisModule>> HardwareProtocol::GetExternalAxes() {
    std::vector<std::shared_ptr<AxisModule>> axes;
    unsigned int const count = GetExternalAxisCount();
    for (unsigned int k = 0; k < count; ++k) {
        try {
            // A free slot is stored as a null pointer, which keeps entry k at slot k.
            axes.push_back(GetExternalAxis(k));
        } catch (std::out_of_range const&) {
            // The axes gathered so far are returned, so the list can be shorter than the count
            // read above.
            break; // removed since the count was read
        }
    }
    return axes;
}

std::shared_ptr<AxisModule> HardwareProtocol::GetAxis(unsigned int index) {
    unsigned int const robot = GetRobotAxisCount();
    if (index < robot) {
        return GetRobotAxis(index);
    }
    // Subtracted only once the index is known to be at least the group's size, so the unsigned
    // value cannot wrap. With 6 robot, 3 external and 1 tool axis, index 7 becomes external axis
    // 1, and index 9 becomes 3 and then tool axis 0.
    index -= robot;
    unsigned int const external = GetExternalAxisCount();
    if (index < external) {
        return GetExternalAxis(index);
    }
    index -= external;
    unsigned int const tool = GetToolAxisCount();
    if (index < tool) {
        return GetToolAxis(index);
    }
    index -= tool;
    if (index < GetPlatformAxisCount()) {
        return GetPlatformAxis(index);
    }
    throw std::out_of_range("axis index out of range");
}

std::shared_ptr<HardwareModule> HardwareProtocol::GetModule(unsigned int index) {
    unsigned int const axes = GetAllAxisCount();
    if (index < axes) {
        return GetAxis(index);
    }
    // IO modules follow the last axis: with 10 axes, index 11 is IO module 1.
    index -= axes;
    if (index < GetDigitalIOModuleCount()) {
        return GetDigitalIOModule(index);
    }
    throw std::out_of_range("axis index out of range");
}

unsigned int HardwareProtocol::GetAllAxisCount() const {
    return GetRobotAxisCount() + GetExternalAxisCount() + GetToolAxisCount() + GetPlatformAxisCount();
}

bool HardwareProtocol::IsReferenced() {
    for (unsigned int i = 0; i < GetRobotAxisCount(); ++i) {
        if (!GetRobotAxis(i)->referenced) {
            return false;
        }
    }
    for (unsigned int i = 0; i < GetExternalAxisCount(); ++i) {
        auto const axis = GetExternalAxis(i);
        // A free external slot does not count as unreferenced.
        if (axis != nullptr && !axis->referenced) {
            return false;
        }
    }
    return true;
}

bool HardwareProtocol::IsReferencing() {
    // Covers tool and platform axes too, unlike IsReferenced, which looks at robot and external
    // axes only.
    unsigned int const count = GetAllAxisCount();
    for (unsigned int i = 0; i < count; ++i) {
        auto const axis = GetAxis(i);
        if (axis != nullptr && axis->referencing) {
            return true;
        }
    }
    return false;
}

void HardwareProtocol::GetReferenceStatus(bool (&referencedOut)[ModuleSlots], bool& all) {
    all = true;
    unsigned int k = 0;
    auto visit = [&](std::shared_ptr<AxisModule> const& axis) {
        // One read serves both the entry and the total, so the two agree even if the flag changes
        // meanwhile.
        bool const isReferenced = axis->referenced;
        if (k < ModuleSlots) {
            referencedOut[k] = isReferenced;
            ++k;
        }
        // Outside the slot check, so an axis beyond the sixteenth still clears the total although
        // it has no entry.
        if (!isReferenced) {
            all = false;
        }
    };
    for (unsigned int i = 0; i < GetRobotAxisCount(); ++i) {
        visit(GetRobotAxis(i));
    }
    for (unsigned int i = 0; i < GetExternalAxisCount(); ++i) {
        visit(GetExternalAxis(i));
    }
}

void HardwareProtocol::GetReferencingJoints(bool (&referencing)[DataTypes::RobotState::JointCount]) {
    std::fill(std::begin(referencing), std::end(referencing), false);
    for (unsigned int i = 0; i < GetRobotAxisCount() && i < 6; ++i) {
        auto const axis = GetRobotAxis(i);
        referencing[i] = axis != nullptr && axis->referencing;
    }
    for (unsigned int k = 0; k < GetExternalAxisCount() && k < 3; ++k) {
        auto const axis = GetExternalAxis(k);
        // External joints start at 6 whatever the number of robot axes. With 4 robot axes, entries
        // 4 and 5 stay false and external slot 1 is still entry 7.
        referencing[6 + k] = axis != nullptr && axis->referencing;
    }
}

void HardwareProtocol::GetModuleStates(std::shared_ptr<Status::IHardwareState const> (&states)[ModuleSlots]) const {
    // Calls the virtual overload once, so all slots are filled from the same copy.
    Status::ModuleStates const current = GetModuleStates();
    unsigned int k = 0;
    for (auto const* list :
         {&current.robotAxes, &current.externalAxes, &current.toolAxes, &current.platformAxes, &current.ioModules}) {
        for (auto const& entry : *list) {
            if (k < ModuleSlots) {
                states[k++] = entry;
            }
        }
    }
    // Clears what the caller's array held before. With 6 robot axes, 1 external axis and 2 IO
    // modules, slots 0 to 8 are filled and 9 to 15 emptied.
    while (k < ModuleSlots) {
        states[k++].reset();
    }
}

std::shared_ptr<Status::IHardwareState const> HardwareProtocol::GetCombinedState() const {
    // Merges a temporary copy, so the modules' own states are not involved in the merge.
    return GetModuleStates().Merge();
}

} // namespace Tarvik::Hardware
