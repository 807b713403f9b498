// The CiA 402 drive state machine: transitions by control word, enabling and
// disabling, the error reset, the halt of velocity axes and the legacy error
// code of a drive.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolCANopen.h"

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Handed to SoftwareVersionContains. In this file a match keeps an IPO axis on the direct step
// from operation_enabled to switched_on.
constexpr char const* FirmwareV1650 = "FIR-v1650";

// Replaces the first occurrence only and returns the text unchanged when the token is missing.
std::string Replace(std::string text, std::string const& token, std::string const& value) {
    std::size_t const at = text.find(token);
    if (at != std::string::npos) {
        text.replace(at, token.size(), value);
    }
    return text;
}

} // namespace

std::string HardwareProtocolCANopen::ControlWordStatusToString(ControlWordStatus status) {
    switch (status) {
    case fault:
        return "fault";
    case quick_stop_active:
        return "quick_stop_active";
    case switch_on_disabled:
        return "switch_on_disabled";
    case ready_to_switch_on:
        return "ready_to_switch_on";
    case switched_on:
        return "switched_on";
    case operation_enabled:
        return "operation_enabled";
    default:
        return "unknown";
    }
}

// Reverse of ControlWordStatusToString for the texts of StatusWordText. Two texts share the value
// fault, since a drive still reacting to a fault is handled like one in fault. Texts without a
// row, such as "start_up", also give fault, which is why PresentState filters them out first.
HardwareProtocolCANopen::ControlWordStatus HardwareProtocolCANopen::ControlWordStringToStatus(std::string const& text) {
    static constexpr struct {
        char const* text;
        ControlWordStatus status;
    } table[] = {{"fault", fault},
                 {"fault_reaction_active", fault},
                 {"quick_stop_active", quick_stop_active},
                 {"switch_on_disabled", switch_on_disabled},
                 {"ready_to_switch_on", ready_to_switch_on},
                 {"switched_on", switched_on},
                 {"operation_enabled", operation_enabled}};
    for (auto const& entry : table) {
        if (text == entry.text) {
            return entry.status;
        }
    }
    return fault;
}

// Keeps axis->controlword equal to the last word sent. Halting, homing start and InitProfile
// derive their next word from that copy, so a control word written past this method would make
// them work from an old value.
void HardwareProtocolCANopen::SendControlWord(std::shared_ptr<AxisModuleCanOpen> const& axis, unsigned word) {
    m_SDO.SendSDO(axis->canId, 0x6040, 0, word);
    axis->controlword = static_cast<uint16_t>(word);
}

// Sends the control word for one single transition and returns whether the pair of states is a
// permitted one. True means sent, not reached; SetControlWord waits for the drive's answer
// afterwards. Refused pairs are logged and nothing is sent.
bool HardwareProtocolCANopen::SetControlWordApplyState(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                                       ControlWordStatus current, ControlWordStatus requested) {
    Log* const log = Log::instance();
    std::string const node = axis->canId.ToString();
    log->addInternal(LogLevel::INFO, "CANopen: Joint %d: Changing state from %s to %s", axis->canId.GetValue(),
                     ControlWordStatusToString(current), ControlWordStatusToString(requested));
    unsigned const status = axis->statusword;
    switch (requested) {
    case switch_on_disabled:
        // The drive resets a fault on the rising edge of bit 7. Writing 0x0000 first makes sure
        // the bit is low, and the pauses give the drive time to see both levels.
        if (current == fault) {
            log->addInternal(LogLevel::INFO, "CANopen: Joint %s: Fault reset from status word 0x%02X", node, status);
            SendControlWord(axis, 0x0000);
            Sleep(50);
            SendControlWord(axis, 0x0080);
            Sleep(50);
        } else {
            SendControlWord(axis, 0x0000);
        }
        return true;
    case ready_to_switch_on:
        if (current == switch_on_disabled || current == switched_on || current == operation_enabled) {
            SendControlWord(axis, 0x0006);
            return true;
        }
        break;
    case switched_on:
        // For these axes 0x0000 takes the voltage away, so the drive goes to switch_on_disabled
        // and not straight to switched_on. The loop in SetControlWord sees that state and climbs
        // back with 0x0006 and 0x0007.
        if (current == operation_enabled && !axis->SoftwareVersionContains(FirmwareV1650) &&
            axis->targetProfile == AxisModuleCanOpen::IPO) {
            SendControlWord(axis, 0x0000);
            return true;
        }
        if (current == ready_to_switch_on || current == operation_enabled) {
            SendControlWord(axis, 0x0007);
            return true;
        }
        break;
    case operation_enabled:
        if (current == switched_on) {
            SendControlWord(axis, 0x000F);
            return true;
        }
        // 0x000B has the quick stop bit (bit 2) low and 0x000F has it high, so the pair gives the
        // drive a clear change of that bit. The pause between them keeps the two words apart.
        if (current == quick_stop_active) {
            SendControlWord(axis, 0x000B);
            log->addInternal(LogLevel::INFO,
                             "CANopen: Joint %s: Quick stop reset via operation_enabled from status word 0x%02X", node,
                             status);
            Sleep(100);
            SendControlWord(axis, 0x000F);
            return true;
        }
        break;
    // Covers a request for quick_stop_active: 0x0002 leaves the quick stop bit low, which triggers
    // the stop. It is accepted only from operation_enabled.
    default:
        if (current == operation_enabled) {
            SendControlWord(axis, 0x0002);
            return true;
        }
        break;
    }
    log->addInternal(LogLevel::INFO, Replace(Replace("CANopen: tried invalid state change from {0} to {1}", "{0}",
                                                     ControlWordStatusToString(current)),
                                             "{1}", ControlWordStatusToString(requested)));
    return false;
}

HardwareProtocolCANopen::ControlWordStatus HardwareProtocolCANopen::PresentState(AxisModuleCanOpen const& axis) const {
    std::string const text = HardwareProtocolCANopenSDO::StatusWordText(axis.statusword);
    // Before the drive reports a state (or while it starts up) it is taken as
    // switch on disabled, the state a drive enters by itself after start-up.
    if (text == "not_ready_to_switch_on" || text == "start_up") {
        return switch_on_disabled;
    }
    return ControlWordStringToStatus(text);
}

// Succeeds as soon as the state differs from the one in the previous word; it does not check that
// the wanted state was reached, which SetControlWord finds out in its next pass. A change of other
// bits alone, say 0x0237 to 0x0637, keeps it waiting. For a previous word of 0 the old state
// decodes as fault, so even a move to switch_on_disabled counts as a change.
bool HardwareProtocolCANopen::WaitForState(std::shared_ptr<AxisModuleCanOpen> const& axis, uint16_t previous) {
    // The answer to each request renews the statusword; give up after stateWaitMS.
    ControlWordStatus const before = ControlWordStringToStatus(HardwareProtocolCANopenSDO::StatusWordText(previous));
    for (int waited = 0; waited < stateWaitMS; waited += 10) {
        RequestStatusWord(axis);
        Sleep(10);
        if (axis->statusword != previous && PresentState(*axis) != before) {
            return true;
        }
    }
    return false;
}

// Walks the drive to the requested state one transition at a time, reading the state anew before
// each. From fault to operation_enabled it takes four steps: the reset by 0x0000 and 0x0080, then
// 0x0006, 0x0007 and 0x000F. It returns nothing, so a caller who must know the result has to look
// at the state. The call blocks, for up to about stateWaitMS per step besides the pauses of the
// transitions.
void HardwareProtocolCANopen::SetControlWord(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                             ControlWordStatus requested) {
    // Zero stands for no statusword received yet, so one is requested before the first decision is
    // made.
    if (axis->statusword == 0) {
        RequestStatusWord(axis);
        Sleep(10);
    }
    // At most one step per state of the chain, and a few spare ones for a
    // drive that falls back while it is stepped.
    for (int step = 0; step < 8; ++step) {
        ControlWordStatus const current = PresentState(*axis);
        if (current == requested) {
            return;
        }
        ControlWordStatus next = requested;
        // A drive in fault can only go to switch_on_disabled, whatever was requested; the
        // following passes go on from there.
        if (current == fault) {
            next = switch_on_disabled;
        } else if (current == quick_stop_active) {
            // From a quick stop the drive either resumes operation directly or has to drop to
            // switch_on_disabled first.
            next = requested == operation_enabled ? operation_enabled : switch_on_disabled;
        } else if (requested > current) {
            // Up the chain: switch on disabled, ready, switched on, enabled.
            next = static_cast<ControlWordStatus>(current + 1);
        }
        uint16_t const previous = axis->statusword;
        if (!SetControlWordApplyState(axis, current, next)) {
            return;
        }
        if (!WaitForState(axis, previous)) {
            Log::instance()->addInternal(LogLevel::WARN, "CANopen: Joint %s did not reach state %s",
                                         axis->canId.ToString(), ControlWordStatusToString(next));
            return;
        }
    }
}

// Handles the axes one after the other, each waiting for its drive, so the call lasts longer the
// more axes there are. Axes with an id of zero or less have no drive and are skipped.
void HardwareProtocolCANopen::EnableMotors(bool enable) {
    // Without the bus there is no drive to step through its states.
    if (!GetConnectionStatus()) {
        return;
    }
    for (auto const& axis : AllAxes()) {
        if (axis->canId.GetValue() <= 0) {
            continue;
        }
        if (enable) {
            // An axis left in another mode (after homing) gets its run profile first.
            int32_t const run = RunProfileOf(*axis);
            // homingState 4 is what ParseStatusWord sets while homing runs or has not started yet;
            // changing the operating mode then would break off the homing.
            if (run != 0 && axis->targetProfile != run && axis->homingState != 4) {
                std::lock_guard lock(mutex);
                if (PresentState(*axis) == operation_enabled) {
                    SetControlWord(axis, switched_on);
                }
                InitRunProfile(axis);
            }
            SetControlWord(axis, operation_enabled);
        } else {
            // Every drive leaves operation enabled: switched on keeps the
            // voltage, IPO drives without the newer firmware drop to switch
            // on disabled (the transition writes 0x0000 for them).
            SetControlWord(axis, switched_on);
        }
    }
}

bool HardwareProtocolCANopen::IsMotorsEnabled() {
    std::vector<std::shared_ptr<AxisModuleCanOpen>> const axes = AllAxes();
    // Without this check an empty list would pass the loop below and count as enabled.
    if (axes.empty()) {
        return false;
    }
    for (auto const& axis : axes) {
        if (!axis->is_enabled()) {
            return false;
        }
    }
    return true;
}

// Acts only when IsMotorsEnabled holds; otherwise it neither logs the reason nor sends a control
// word.
void HardwareProtocolCANopen::DisableIfEnabled(std::string const& reason) {
    if (IsMotorsEnabled()) {
        Log::instance()->addInternal(LogLevel::INFO, reason);
        EnableMotors(false);
    }
}

// Stops velocity axes, fetches fresh positions and makes each one the new target before the drives
// are enabled again. With an old target a position drive would move as soon as it is enabled. The
// fault reset itself happens at the end, when InitProfileMotors steps each drive to its target
// state. The pauses leave time for the answers to arrive.
void HardwareProtocolCANopen::ResetError() {
    // Without the bus there is no drive to reset nor to start up again.
    if (!GetConnectionStatus()) {
        return;
    }
    HaltVelocityModeJoints();
    Sleep(10);
    RequestActualProfiles();
    Sleep(10);
    RequestPosition();
    Sleep(10);
    for (auto const& axis : AllAxes()) {
        axis->targetPosition = axis->actualPosition.load();
        // Converts the axis position to drive counts: with gearScale 100 and gearZero 50, position
        // 12.5 gives 1300.
        int32_t const counts =
            HardwareProtocolCANopenPDO::ToInt32(axis->targetPosition * axis->gearScale + axis->gearZero);
        switch (m_Profile) {
        case AxisModuleCanOpen::IPO:
            // Sub-index 6 of 0x60C4 controls the interpolation buffer: 0 clears it and blocks
            // access, 1 opens it again. The new set-point in 0x60C1 has to follow the reopening,
            // or it would not be taken.
            m_SDO.SendSDO(axis->canId, 0x60C4, 6, 0);
            Sleep(5);
            m_SDO.SendSDO(axis->canId, 0x60C4, 6, 1);
            m_SDO.SendSDO(axis->canId, 0x60C1, 1, static_cast<uint32_t>(counts));
            break;
        case AxisModuleCanOpen::CSP:
            m_SDO.SendSDO(axis->canId, 0x607A, 0, static_cast<uint32_t>(counts));
            break;
        default:
            break;
        }
    }
    InitProfileMotors(true);
}

void HardwareProtocolCANopen::HaltVelocityModeJoints() {
    std::shared_lock lists(listMutex);
    HaltVelocityModeJointsLocked();
}

// Takes no lock itself, so the caller must hold listMutex; the method above does that for callers
// without it.
void HardwareProtocolCANopen::HaltVelocityModeJointsLocked() {
    for (auto const* list : {&robotAxes, &externalAxes}) {
        for (auto const& axis : *list) {
            int32_t const profile = axis->targetProfile;
            if (axis->canId.GetValue() <= 0 ||
                (profile != AxisModuleCanOpen::Velocity && profile != AxisModuleCanOpen::CSV)) {
                continue;
            }
            // Bit 8 is the halt bit. It is added to the last word, so the drive keeps its state,
            // and 0x60FF then sets the target velocity to zero so that no old speed comes back
            // when the halt bit is cleared.
            SendControlWord(axis, axis->controlword | 0x0100u);
            m_SDO.SendSDO(axis->canId, 0x60FF, 0, 0);
        }
    }
}

// Combines link, drive state and error register into one bit code. The checks are ordered: an axis
// without a profile or in homing returns 0x04 before the connection is looked at, and a missing
// connection returns 0x100 before the statusword counts. A fault state (0x84) with register bit 1
// set (0x40) gives 0xC4.
unsigned HardwareProtocolCANopen::TranslateJointErrorCode(std::shared_ptr<AxisModuleCanOpen const> const& axis) const {
    int32_t const profile = axis->targetProfile;
    if (profile == 0 || profile == AxisModuleCanOpen::Homing) {
        return 0x04;
    }
    if (!GetConnectionStatus()) {
        return 0x100;
    }
    unsigned const s = axis->statusword;
    unsigned code = 0;
    if (s == 0) {
        code = 0x200;
    } else {
        if ((s & 0x4F) == 0x00) {
            code = 0x84;
        } else if ((s & 0x4F) == 0x40) {
            code = 0x04;
        } else if ((s & 0x6F) == 0x21) {
            code = 0x04;
        } else if ((s & 0x6F) == 0x27) {
            code = 0x00;
        } else if ((s & 0x6F) == 0x07) {
            code = 0x06;
        } else if ((s & 0x4F) == 0x08 || (s & 0x4F) == 0x0F) {
            code = 0x84;
        }
        // Bit 13 depends on the operating mode; in these two modes it reports a following error,
        // in homing it would mean a homing error.
        if ((profile == AxisModuleCanOpen::Position || profile == AxisModuleCanOpen::CSP) && (s & 0x2000) != 0) {
            code |= 0x10;
        }
    }
    uint8_t const reg = axis->errorRegister;
    // Indexed by the bit number of the error register. Register 0x11 sets bits 0 and 4 and adds
    // 0x80 and 0x08, so 0x88. Bit 6 contributes nothing.
    static constexpr unsigned registerCodes[8] = {0x80, 0x40, 0x80, 0x01, 0x08, 0x80, 0x00, 0x80};
    for (int bit = 0; bit < 8; ++bit) {
        if ((reg & (1u << bit)) != 0) {
            code |= registerCodes[bit];
        }
    }
    return code;
}

} // namespace Tarvik::Hardware
