// Emergency, error-register, error-field and statusword decoding of the SDO
// client: texts for the log and the drive's module state.

#include "foundation/Log.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/canopen/CanOpenSDO.h"

#include <cstdio>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Gives bare digits without prefix or padding, so callers add the 0x themselves: 0x0100 becomes
// "100". Sixteen characters hold the eight digits of a 32-bit value and the terminator.
std::string Hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

struct CodeText {
    uint16_t code;
    char const* text;
};

// ParseErrorCode compares the full 16-bit code, so the order of the rows has no effect and near
// matches don't count: 0x7121 is found, 0x7120 ends up as "unknown 0x7120".
constexpr CodeText errorCodes[] = {
    {0x0000, "n/a"},
    {0x1000, "general error"},
    {0x2300, "current too high at output of control"},
    {0x3100, "over-/undercurrent at input of control"},
    {0x4200, "temperature error"},
    {0x6010, "software reset (watchdog)"},
    {0x6100, "generic internal software error"},
    {0x6320, "nominal current needs to be set (0x203B:01)"},
    {0x7121, "motor blocked"},
    {0x7305, "incremental or hall sensor faulty"},
    {0x7600, "nonvolatile memory full or corrupt, restart needed"},
    {0x8000, "error at field bus monitoring"},
    {0x8130, "life guard or heart beat error"},
    {0x8200, "slave needed too long to send PDO message"},
    {0x8210, "PDO was not processed due to length error"},
    {0x8220, "PDO length exceeded"},
    {0x8611, "error in position monitoring: position lag too large"},
    {0x8612, "error in position monitoring: end switch and tolerance zone exceeded"},
};

// The position in this array is the error number, so rows can't be sorted, removed or merged; the
// repeated memory text has to stay at both its places. Number 15 gives "Motor blocked", and 28,
// the first one past the end, gives "unknown 0x1c".
constexpr char const* errorNumbers[] = {
    "Watchdog-Reset",
    "Input voltage too high",
    "Output current too high",
    "Input voltage too low",
    "Error at field bus",
    "Motor turns in wrong direction",
    "Node guarding request from NMT master delayed",
    "Encoder error: electrical fault or defective hardware",
    "Encoder error: could not find index during auto-setup",
    "Error in AB spur",
    "Exceeded positive end switch and tolerance zone",
    "Exceeded negative end switch and tolerance zone",
    "Temperature limit exceeded",
    "Fault due to following error",
    "Nonvolatile memory full, restart required",
    "Motor blocked",
    "Nonvolatile memory damaged, restart required",
    "Slave needs too long to send PDO message",
    "Hall sensor faulty",
    "Could not parse PDO due to invalid length",
    "PDO length exceeded",
    "Nonvolatile memory full, restart required",
    "Nominal current needs to be set (0x203B:01)",
    "Encoder resolution, pole pair count and other values are incorrect",
    "Motor current too high, change PI parameter",
    "Generic internal software error",
    "Current at digital output too high",
    "Unexpected Sync length",
};

} // namespace

// Collects the names of the set bits in table order, joined by an underscore. Zero yields an empty
// string, which the callers in this file turn into "none" before logging.
std::string HardwareProtocolCANopenSDO::ParseErrorRegister(uint8_t errorRegister) {
    static constexpr struct {
        uint8_t bit;
        char const* name;
    } names[] = {{0x01, "GEN"}, {0x02, "CUR"},  {0x04, "VOL"}, {0x08, "TEMP"},
                 {0x10, "COM"}, {0x20, "PROF"}, {0x80, "MAN"}};
    std::string text;
    for (auto const& entry : names) {
        if ((errorRegister & entry.bit) != 0) {
            text = addStringWithSeparator(text, entry.name, "_");
        }
    }
    // Bit 0x40 has no name in the table. Alone it leads here and gives "UNKNOWN"; together with a
    // named bit, as in 0x41, only the named one shows up in the text.
    if (text.empty() && errorRegister != 0) {
        text = "UNKNOWN";
    }
    return text;
}

std::string HardwareProtocolCANopenSDO::ParseErrorCode(uint16_t code) {
    for (CodeText const& entry : errorCodes) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "unknown 0x" + Hex(code);
}

std::string HardwareProtocolCANopenSDO::ErrorNumberText(uint8_t number) {
    if (number < sizeof errorNumbers / sizeof errorNumbers[0]) {
        return errorNumbers[number];
    }
    return "unknown 0x" + Hex(number);
}

// Reads the eight data bytes of a CANopen emergency frame: error code in bytes 0 and 1, low byte
// first, then the error register, then five manufacturer bytes. Bytes 21 71 01 (hex) give code
// 0x7121, "motor blocked", and register 0x01, "GEN". The method only logs; it leaves the module's
// state as it was.
void HardwareProtocolCANopenSDO::ParseEmergency(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame) {
    unsigned char const* const d = frame.GetData();
    uint16_t const code = static_cast<uint16_t>(d[0] | (d[1] << 8));
    uint8_t const reg = d[2];
    uint64_t manufacturer = 0;
    // Unlike the code, these bytes are joined with the first one as the most significant: 01 02 03
    // 04 05 becomes 0x0102030405. Five bytes need 40 bits, hence the 64-bit type.
    for (int i = 3; i < 8; ++i) {
        manufacturer = (manufacturer << 8) | d[i];
    }
    // Code and register both zero is how CANopen reports that an error has gone, so there is
    // nothing to log. The manufacturer bytes play no part in this decision.
    if (code == 0 && reg == 0) {
        return;
    }
    // A null module is allowed: it is logged as node 0x00, and since the cast below then yields
    // null too, it takes the branch for devices that are not motors.
    std::string const node = module != nullptr ? module->canId.ToString() : std::string("0x00");
    if (std::dynamic_pointer_cast<AxisModuleCanOpen>(module) != nullptr) {
        std::string registerText = ParseErrorRegister(reg);
        if (registerText.empty()) {
            registerText = "none";
        }
        Log::instance()->addInternal(
            LogLevel::INFO,
            "Received EMERGENCY message from joint %s: err reg '%s', err code '%s', manufacturer err '0x%02llX'", node,
            registerText, ParseErrorCode(code), static_cast<unsigned long long>(manufacturer));
    } else {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Received EMERGENCY message from device %s (not a motor): err reg '0x%X', err "
                                     "code '0x%X', manufacturer err '0x02x'",
                                     node, static_cast<unsigned>(reg), static_cast<unsigned>(code));
    }
}

void HardwareProtocolCANopenSDO::ParsePredefinedErrorField(std::shared_ptr<CanOpenModule> const& module, uint8_t entry,
                                                           uint8_t number, uint8_t errorClass, uint16_t code) {
    std::string const numberText = ErrorNumberText(number);
    std::string classText = ParseErrorRegister(errorClass);
    if (classText.empty()) {
        classText = "none";
    }
    std::string const codeText = ParseErrorCode(code);
    // The class text is the key for suppressing repeats: an entry is logged only when its class
    // differs from the last one logged. An empty class has already become "none", so it is
    // compared like the others.
    if (classText == m_LastErrorClass) {
        return;
    }
    m_LastErrorClass = classText;
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: Error #%d at joint %s: class='%s' number='%s' code='%s'",
                                 static_cast<int>(entry), module != nullptr ? module->canId.ToString() : std::string(),
                                 classText, numberText, codeText);
}

// Decodes the CiA 402 state bits. Mask 0x6F includes bit 5 (quick stop) where it separates two
// states; mask 0x4F ignores it. Thus 0x0237 masks to 0x27, operation_enabled, while 0x0217 masks
// to 0x07, quick_stop_active. The texts are more than log output: ControlWordStringToStatus and
// PresentState compare them literally, so a changed spelling here would make a state decode as
// fault.
char const* HardwareProtocolCANopenSDO::StatusWordText(uint16_t s) {
    if ((s & 0x4F) == 0x00) {
        return "not_ready_to_switch_on";
    }
    if ((s & 0x4F) == 0x40) {
        return "switch_on_disabled";
    }
    if ((s & 0x6F) == 0x21) {
        return "ready_to_switch_on";
    }
    if ((s & 0x6F) == 0x23) {
        return "switched_on";
    }
    if ((s & 0x6F) == 0x27) {
        return "operation_enabled";
    }
    if ((s & 0x6F) == 0x07) {
        return "quick_stop_active";
    }
    if ((s & 0x4F) == 0x0F) {
        return "fault_reaction_active";
    }
    if ((s & 0x4F) == 0x08) {
        return "fault";
    }
    // Reached by bit patterns outside the state table, such as 0x0001. PresentState treats this
    // text like a drive that has not reported yet.
    return "start_up";
}

// Stores the new statusword, publishes a fresh state object and, for an axis in a homing profile,
// moves the homing state on. The other methods rely on the stored word: WaitForState polls it to
// see whether a transition took place. The axis must not be null.
std::string HardwareProtocolCANopenSDO::ParseStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                                        long statusWord) {
    uint16_t const s = static_cast<uint16_t>(statusWord);
    char const* const text = StatusWordText(s);
    axis->statusword = s;
    axis->SetState(std::make_shared<Status::HardwareStateCANopenLegacy const>(axis->actualProfile.load(), s,
                                                                              axis->errorRegister.load(), true));
    std::string const node = axis->canId.ToString();
    Log* const log = Log::instance();
    if (m_TraceToConsole) {
        log->addInternal(LogLevel::INFO, "Status ID: 0x%02X Code: 0x%04X value: %s",
                         static_cast<unsigned>(axis->canId.GetValue()), static_cast<unsigned>(s), text);
    }
    int32_t const profile = axis->targetProfile;
    if (profile != AxisModuleCanOpen::Homing && profile != AxisModuleCanOpen::HomingSetToZero) {
        return text;
    }
    // Bits 13, 12 and 10 are homing error, homing attained and target reached. A word of 0x1637
    // gives 0x1400 here, homing done, while its state bits still read operation_enabled. Unchanged
    // bits return early, so the messages and the writes at the end of homing happen once per
    // change and not with each statusword.
    uint16_t const h = static_cast<uint16_t>(s & 0x3400);
    if (h == axis->homingStatusBits) {
        return text;
    }
    axis->homingStatusBits = h;
    bool finished = false;
    switch (h) {
    case 0x0000:
        axis->homingState = 4;
        log->addInternal(LogLevel::INFO, "Joint %s: Homing active", node);
        break;
    case 0x0400:
        axis->homingState = 4;
        log->addInternal(LogLevel::INFO, "Joint %s: Homing interrupted or not started", node);
        break;
    // Homing attained counts as finished even without the target reached bit, so the axis becomes
    // referenced here just as with 0x1400.
    case 0x1000:
        axis->homingState = 6;
        log->addInternal(LogLevel::INFO, "Joint %s: Homing confirmed but target not reached", node);
        finished = true;
        break;
    case 0x1400:
        axis->homingState = 5;
        log->addInternal(LogLevel::INFO, "Joint %s: Homing done", node);
        finished = true;
        break;
    case 0x2000:
        axis->homingState = 7;
        log->addInternal(LogLevel::ERROR, "Joint %s: Homing error, motor still moving", node);
        break;
    case 0x2400:
        axis->homingState = 7;
        log->addInternal(LogLevel::ERROR, "Joint %s: Homing error, motor stopped", node);
        break;
    // Combinations with both the error and the attained bit end here. They are remembered as the
    // last bits seen but leave homingState alone.
    default:
        break;
    }
    // The drive's position has a new origin after homing, so the actual position (0x6064) is
    // requested again. The write to 0x3701 puts back the configured option that InitJointForHoming
    // may have replaced by -1.
    if (finished) {
        log->addInternal(LogLevel::INFO, "CANopen: Homing finished joint %s", node);
        axis->referenced = true;
        RequestSDO(axis->canId, 0x6064, 0);
        SendSDO(axis->canId, 0x3701, 0,
                static_cast<uint32_t>(static_cast<int32_t>(axis->limitSwitchErrorOption.load())));
    }
    return text;
}

} // namespace Tarvik::Hardware
