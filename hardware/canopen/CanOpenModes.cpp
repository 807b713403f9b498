// Operating modes, homing and referencing of the CANopen axes.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolCANopen.h"

#include <shared_mutex>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// A match leaves out the set-up writes to 0x3701 and 0x3243 in this file and makes InitProfile end
// at switched_on instead of operation_enabled.
constexpr char const* FirmwareV1650 = "FIR-v1650";

// Keeps the two's complement pattern, which is how negative values travel in the unsigned SDO
// argument: -3 becomes 0xFFFFFFFD.
uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }

} // namespace

// Shared first part of the mode set-ups. The format must take the node id as a string and then the
// cycle time as an integer. A mapping packs index, sub-index and bit length: 0x60C10120 is object
// 0x60C1, sub-index 1, 32 bits. Zero means that no receive PDO is mapped.
void HardwareProtocolCANopen::CommonModeSetUp(std::shared_ptr<AxisModuleCanOpen> const& axis, char const* format,
                                              int rpdoType, uint32_t mapping, int pauseMS) {
    CanId const id = axis->canId;
    Log::instance()->addInternal(LogLevel::INFO, format, id.ToString(), cycleTimeMS);
    if (usePDOs && !axis->pdosConfigured) {
        Log::instance()->addInternal(LogLevel::INFO, "CANopen: Initializing PDOs for joint %s", id.ToString());
        axis->pdosConfigured = true;
        // PDO settings are changed in the pre-operational state, where SDOs still work but PDOs
        // are not exchanged; the node returns to operational after the mapping. The flag makes
        // this a one-time step as long as it stays set.
        SendNMT(id, ENTER_PREOPERATIONAL);
        Sleep(20);
        InitTPDOs(axis);
        if (mapping != 0) {
            // 0x1400 and 0x1600 are the communication and mapping records of the first receive
            // PDO. Its identifier is 0x200 plus the node id, so node 0x10 listens on 0x210.
            MapPdo(id, 0x1400, 0x1600, 0x200u + static_cast<uint32_t>(id.GetValue()), U(rpdoType), &mapping, 1, 5);
            Sleep(pauseMS);
        }
        SendNMT(id, ENTER_OPERATIONAL);
    }
    // Puts the configured values back into the two objects that InitJointForHoming overwrites, so
    // a run mode set up after homing does not keep the homing values.
    if (!axis->SoftwareVersionContains(FirmwareV1650)) {
        m_SDO.SendSDO(id, 0x3701, 0, U(axis->limitSwitchErrorOption));
        Sleep(5);
        m_SDO.SendSDO(id, 0x3243, 1, U(axis->homingCaptureMode));
        Sleep(5);
    }
}

void HardwareProtocolCANopen::InitJointForInterpolatedPositionMode(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CommonModeSetUp(axis, "CANopen: initializing IPO mode for CANid %s, protocol cycle time %d ms", 1, 0x60C10120u,
                    100);
    axis->targetProfile = AxisModuleCanOpen::IPO;
    CanId const id = axis->canId;
    // The interpolation period is the value in sub-index 1 times ten to the power of sub-index 2,
    // in seconds. With exponent -3 the value counts milliseconds, so cycleTimeMS can be written as
    // it is.
    m_SDO.SendSDO(id, 0x60C2, 1, U(cycleTimeMS));
    m_SDO.SendSDO(id, 0x60C2, 2, U(-3));
    Sleep(5);
    // Opens the interpolation buffer for set-points before mode 7, interpolated position, is
    // selected.
    m_SDO.SendSDO(id, 0x60C4, 6, 1);
    Sleep(5);
    m_SDO.SendSDO(id, 0x6060, 0, 7);
}

void HardwareProtocolCANopen::InitJointForProfilePositionMode(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CommonModeSetUp(axis, "CANopen: initializing Profile Position mode for CANid %s, protocol cycle time %d ms", 0, 0,
                    0);
    axis->targetProfile = AxisModuleCanOpen::Position;
    m_SDO.SendSDO(axis->canId, 0x6060, 0, 1);
    m_SDO.SendSDO(axis->canId, 0x6082, 0, 4, 0);
}

// Mode 8 takes a target position (0x607A) per cycle, which is why that object is mapped into the
// receive PDO. The period in 0x60C2 has to match the rate at which set-points are sent.
void HardwareProtocolCANopen::InitJointForCyclicSynchronousPosition(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CommonModeSetUp(axis, "CANopen: initializing CSP mode for CANid %s, protocol cycle time %d ms", 0, 0x607A0020u, 10);
    axis->targetProfile = AxisModuleCanOpen::CSP;
    CanId const id = axis->canId;
    m_SDO.SendSDO(id, 0x6060, 0, 8);
    Sleep(5);
    m_SDO.SendSDO(id, 0x60C2, 1, U(cycleTimeMS));
    Sleep(5);
    m_SDO.SendSDO(id, 0x60C2, 2, U(-3));
    Sleep(5);
}

// The target velocity is set to zero before mode 3 is selected, so a value left in 0x60FF can't
// start the axis when it is enabled. The velocity unit in 0x60A9 is written ahead of it.
void HardwareProtocolCANopen::InitJointForProfileVelocityMode(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CommonModeSetUp(axis, "CANopen: initializing Profile Velocity mode for CANid %s, protocol cycle time %d ms", 1,
                    0x60FF0020u, 10);
    axis->targetProfile = AxisModuleCanOpen::Velocity;
    CanId const id = axis->canId;
    m_SDO.SendSDO(id, 0x60A9, 0, 0x00410300u);
    m_SDO.SendSDO(id, 0x60FF, 0, 0);
    m_SDO.SendSDO(id, 0x6060, 0, 3);
}

// Like the profile velocity set-up, with mode 9 and the interpolation period added, because here
// the drive expects a new velocity in each cycle.
void HardwareProtocolCANopen::InitJointForCyclicSynchronousVelocity(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CommonModeSetUp(axis, "CANopen: initializing CSV mode for CANid %s, protocol cycle time %d ms", 1, 0x60FF0020u, 10);
    axis->targetProfile = AxisModuleCanOpen::CSV;
    CanId const id = axis->canId;
    m_SDO.SendSDO(id, 0x60A9, 0, 0x00410300u);
    m_SDO.SendSDO(id, 0x60FF, 0, 0);
    m_SDO.SendSDO(id, 0x6060, 0, 9);
    m_SDO.SendSDO(id, 0x60C2, 1, U(cycleTimeMS));
    m_SDO.SendSDO(id, 0x60C2, 2, U(-3));
}

// Only prepares the drive; the movement begins with StartHoming. The drive should not be enabled
// at this point, and ReferenceSingleJoint brings it to switched_on beforehand. The mode is written
// last, after offset, limits and method are in place.
void HardwareProtocolCANopen::InitJointForHoming(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    int const method = axis->homingMethod;
    CanId const id = axis->canId;
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: initializing Homing mode for CANid %s, method %d",
                                 id.ToString(), method);
    axis->targetProfile = method == 35 ? AxisModuleCanOpen::HomingSetToZero : AxisModuleCanOpen::Homing;
    // ParseStatusWord masks the word with 0x3400, so it can't produce 0xFFFF. The first statusword
    // in homing therefore counts as a change and is evaluated, even if its homing bits equal those
    // of an earlier run.
    axis->homingStatusBits = 0xFFFF;
    bool const v1650 = axis->SoftwareVersionContains(FirmwareV1650);
    auto const write = [&](int index, int sub, uint32_t value) {
        m_SDO.SendSDO(id, index, sub, value);
        Sleep(5);
    };
    if (!v1650) {
        write(0x3243, 1, 0);
    }
    write(0x607C, 0, U(axis->homeOffset));
    write(0x607D, 1, U(axis->positionLimitMin));
    write(0x607D, 2, U(axis->positionLimitMax));
    // Method 35 takes the present position as home without moving, so the option in 0x3701 stays
    // untouched for it. For the other methods it is -1 until ParseStatusWord or CommonModeSetUp
    // restores it.
    if (method != 35 && !v1650) {
        write(0x3701, 0, U(-1));
    }
    write(0x6098, 0, U(method));
    write(0x6060, 0, 6);
}

// Homing by method 35 with offset zero, so the present position becomes 0. The configured home
// offset goes into the software limits instead.
void HardwareProtocolCANopen::InitJointForHomingSetToZero(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CanId const id = axis->canId;
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: initializing Homing mode (set-to-zero) for CANid %s",
                                 id.ToString());
    axis->targetProfile = AxisModuleCanOpen::HomingSetToZero;
    axis->homingStatusBits = 0xFFFF;
    auto const write = [&](int index, int sub, uint32_t value) {
        m_SDO.SendSDO(id, index, sub, value);
        Sleep(5);
    };
    write(0x607C, 0, 0);
    int32_t const low = axis->positionLimitMin;
    int32_t const high = axis->positionLimitMax;
    int32_t const offset = axis->homeOffset;
    // With limits -90000 and 90000 and an offset of 5000, the drive gets -85000 and 95000. If
    // either limit is 0, both are written as 0.
    if (low != 0 && high != 0) {
        write(0x607D, 1, U(low + offset));
        write(0x607D, 2, U(offset + high));
    } else {
        write(0x607D, 1, 0);
        write(0x607D, 2, 0);
    }
    write(0x6098, 0, 35);
    write(0x6060, 0, 6);
}

// Profile an axis should have in normal operation. Zero means there is none for its motion mode,
// and callers then leave the mode set-up alone.
int32_t HardwareProtocolCANopen::RunProfileOf(AxisModuleCanOpen const& axis) const {
    switch (axis.motionMode.load()) {
    case AxisModule::MotionModePosition:
        return m_Profile;
    case AxisModule::MotionModeVelocity:
        return AxisModuleCanOpen::Velocity;
    default:
        return 0;
    }
}

void HardwareProtocolCANopen::InitRunProfile(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    switch (RunProfileOf(*axis)) {
    case AxisModuleCanOpen::Position:
        InitJointForProfilePositionMode(axis);
        break;
    case AxisModuleCanOpen::IPO:
        InitJointForInterpolatedPositionMode(axis);
        break;
    case AxisModuleCanOpen::CSP:
        InitJointForCyclicSynchronousPosition(axis);
        break;
    case AxisModuleCanOpen::Velocity:
        InitJointForProfileVelocityMode(axis);
        break;
    default:
        break;
    }
}

// Brings one axis into its run profile and then to the state it should end in. InitProfileMotors
// holds the mutex around the call.
void HardwareProtocolCANopen::InitProfile(std::shared_ptr<AxisModuleCanOpen> const& axis, bool enableAfter) {
    if (axis->canId.GetValue() <= 0) {
        return;
    }
    // The low three bits are all set in 0x0007 and 0x000F, so a drive last told to be switched on
    // or enabled stays up. After 0x0006 it goes to ready_to_switch_on unless enabling is asked
    // for.
    bool const keep = (axis->controlword & 0x7u) == 0x7u || enableAfter;
    ControlWordStatus target;
    int32_t const actual = axis->actualProfile;
    bool const homing = actual == AxisModuleCanOpen::Homing || actual == AxisModuleCanOpen::HomingSetToZero ||
                        axis->targetProfile == AxisModuleCanOpen::Homing ||
                        axis->targetProfile == AxisModuleCanOpen::HomingSetToZero;
    if (!axis->SoftwareVersionContains(FirmwareV1650)) {
        target = keep ? operation_enabled : ready_to_switch_on;
        if (homing) {
            // Takes away only the enable bit, 0x001F becoming 0x0017, so a homing still under way
            // ends before the mode changes.
            SendControlWord(axis, axis->controlword & ~0x0008u);
        }
    } else {
        target = keep ? switched_on : ready_to_switch_on;
    }
    // The mode set-up runs while the drive is not enabled; it is skipped for
    // an axis already set up in its run profile.
    int32_t const run = RunProfileOf(*axis);
    if (run != 0 && axis->targetProfile != run) {
        if (PresentState(*axis) == operation_enabled) {
            SetControlWord(axis, switched_on);
        }
        InitRunProfile(axis);
    }
    SetControlWord(axis, target);
}

// Holds the mutex until the last axis is done, including the waits for state changes. The profiles
// are requested afterwards so that actualProfile follows the new modes.
void HardwareProtocolCANopen::InitProfileMotors(bool enableAfter) {
    std::lock_guard lock(mutex);
    for (auto const& axis : AllAxes()) {
        InitProfile(axis, enableAfter);
    }
    RequestActualProfiles();
}

void HardwareProtocolCANopen::CheckHomingFinished() {
    std::shared_lock lists(listMutex);
    CheckHomingFinishedLocked();
}

// The caller must hold listMutex. Clearing referencing on a referenced axis matters beyond this
// method: HomedInHomingMode ignores an axis while that flag is set, so the return to the run
// profile waits for this step. With both lists empty, the robot counts as referenced.
void HardwareProtocolCANopen::CheckHomingFinishedLocked() {
    bool all = true;
    for (auto const* list : {&robotAxes, &externalAxes}) {
        for (auto const& axis : *list) {
            if (!axis->referenced) {
                all = false;
            } else if (axis->referencing) {
                axis->referencing = false;
            }
        }
    }
    // Logs on a change only, so repeated calls stay quiet.
    if (all != referenced) {
        referenced = all;
        Log::instance()->addInternal(LogLevel::INFO,
                                     all ? "CANopen: robot is referenced now" : "CANopen: robot is NOT referenced");
    }
}

void HardwareProtocolCANopen::ReferenceReset() {
    for (auto const& axis : AllAxes()) {
        axis->referenced = false;
        axis->referencing = false;
        axis->homingState = 2;
    }
    referenced = false;
}

void HardwareProtocolCANopen::StartHoming(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    // Homing runs in operation enabled and starts with the rising edge of
    // control word bit 4.
    SetControlWord(axis, operation_enabled);
    // The callers lower the drive to switched_on first, so the last word before this is 0x000F
    // with bit 4 low; 0x001F then gives the edge. Bit 8 is cleared as well, since a halt would
    // hold the homing.
    SendControlWord(axis, (axis->controlword & ~0x0110u) | 0x0010u);
    RequestStatusWord(axis);
}

// Starts homing and returns without waiting for its end. Completion arrives through
// ParseStatusWord, which sets referenced. A null module fails the cast and is logged like a wrong
// type.
void HardwareProtocolCANopen::ReferenceSingleJoint(std::shared_ptr<AxisModule> module) {
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    if (axis == nullptr) {
        Log::instance()->addInternal(LogLevel::ERROR, "Could not reference axis: wrong module type");
        return;
    }
    // Both flags are set before any command goes out, so a quick confirmation from the drive can't
    // be overwritten here.
    axis->referenced = false;
    axis->referencing = true;
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: Starting to reference joint with and ID %s",
                                 axis->canId.ToString());
    std::lock_guard lock(mutex);
    SetControlWord(axis, switched_on);
    InitJointForHoming(axis);
    StartHoming(axis);
}

// True between the confirmed end of homing and the return to the run profile. InitRunProfile
// changes targetProfile, which makes this false again, so ReferencingEnded handles an axis once
// per homing.
bool HardwareProtocolCANopen::HomedInHomingMode(AxisModuleCanOpen const& axis) const {
    int32_t const profile = axis.targetProfile;
    return axis.canId.GetValue() > 0 && !axis.referencing && axis.referenced &&
           (profile == AxisModuleCanOpen::Homing || profile == AxisModuleCanOpen::HomingSetToZero) &&
           RunProfileOf(axis) != 0;
}

bool HardwareProtocolCANopen::IsReferencingEndPending() {
    // Asked in every cycle: the lists are walked in place.
    std::shared_lock lists(listMutex);
    for (auto const* list : {&robotAxes, &externalAxes}) {
        for (auto const& axis : *list) {
            if (HomedInHomingMode(*axis)) {
                return true;
            }
        }
    }
    return false;
}

// Takes each homed axis back to its run profile: fetch the position, leave operation enabled, set
// up the mode, preset the target, enable again if it was enabled before.
void HardwareProtocolCANopen::ReferencingEnded() {
    for (auto const& axis : AllAxes()) {
        if (!HomedInHomingMode(*axis)) {
            continue;
        }
        int32_t const run = RunProfileOf(*axis);
        std::lock_guard lock(mutex);
        // Read before the drive is lowered to switched_on, since afterwards the former state is
        // lost.
        bool const enabled = PresentState(*axis) == operation_enabled;
        // The position the homing left; the set-points start from it.
        RequestPosition(axis);
        Sleep(10);
        SetControlWord(axis, switched_on);
        InitRunProfile(axis);
        // The target has to equal the present position before enabling, otherwise the drive would
        // head for a set-point from before the homing. Only CSP and IPO get it written to the
        // drive here.
        axis->targetPosition = axis->actualPosition.load();
        int32_t const counts =
            HardwareProtocolCANopenPDO::ToInt32(axis->targetPosition * axis->gearScale + axis->gearZero);
        if (run == AxisModuleCanOpen::CSP) {
            m_SDO.SendSDO(axis->canId, 0x607A, 0, U(counts));
        } else if (run == AxisModuleCanOpen::IPO) {
            m_SDO.SendSDO(axis->canId, 0x60C1, 1, U(counts));
        }
        Sleep(5);
        RequestSetPointsFromPosition();
        if (enabled) {
            SetControlWord(axis, operation_enabled);
        }
        // 0x6061 is the mode the drive reports as active, so the answer shows whether the change
        // was accepted.
        m_SDO.RequestSDO(axis->canId, 0x6061, 0);
        Log::instance()->addInternal(LogLevel::INFO, "CANopen: Joint %s referenced at %.2f, back in its run profile",
                                     axis->canId.ToString(), axis->actualPosition.load());
    }
}

// Unlike ReferenceSingleJoint, this waits for the confirmation, up to about zeroConfirmWaitMS, and
// keeps the mutex during that time. Running out of time raises no error; the caller has to look at
// the referenced flag.
void HardwareProtocolCANopen::SetToZeroPos(std::shared_ptr<AxisModule> module) {
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    if (axis == nullptr) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: Setting joint with ID %s to zero ", axis->canId.ToString());
    std::lock_guard lock(mutex);
    SetControlWord(axis, switched_on);
    InitJointForHomingSetToZero(axis);
    StartHoming(axis);
    // The axis counts as referenced once the drive confirms the new zero
    // (the statusword decoding sets the flag).
    for (int waited = 0; waited < zeroConfirmWaitMS && !axis->referenced; waited += 10) {
        Sleep(10);
        if (!axis->referenced) {
            RequestStatusWord(axis);
        }
    }
}

} // namespace Tarvik::Hardware
