/*
 * Condenses a Fairino controller's connection, enables, robot mode and error codes into one flag
 * word when a state is constructed. Comparison, the error check, both status codes and the choice
 * of text tokens work from that word; the raw codes are kept beside it for the getters and for the
 * numbers in the texts. Merge combines two states by adding flags, so it can raise a condition but
 * not clear one. Copying and merging need another Fairino state and throw std::invalid_argument
 * for a different family.
 */
#include "hardware/HardwareStateFairino.h"

#include "hardware/HardwareStateCANV2.h"

#include <stdexcept>

namespace Tarvik::Hardware::Status {

namespace {

using F = HardwareStateFairino;

// n must be 0 to 31, as a larger shift of a 32-bit value is undefined. MainErrorClass therefore
// suits codes 1 to 13 only: code 13 gives bit 25, while code 20 would shift by 32.
constexpr uint32_t Bit(int n) { return 1u << n; }

// The class bit of main error codes 1 to 13.
constexpr uint32_t MainErrorClass(int32_t mainCode) { return Bit(12 + mainCode); }

// Missing enables (bits 2 and 3), the main error bit 5 and singularity (bit 12) do not make a
// state an error by themselves, but connecting and dragging do. For a main error the class bit
// usually decides: code 7 sets bit 19, which is in the mask, and code 3 sets bit 15, which is not.
constexpr uint32_t ErrorBits = Bit(0) | Bit(1) | Bit(4) | Bit(6) | Bit(7) | Bit(8) | Bit(9) | Bit(10) | Bit(13) |
                               Bit(14) | Bit(17) | Bit(18) | Bit(19) | Bit(20) | Bit(21) | Bit(23) | Bit(24) | Bit(26) |
                               Bit(28) | Bit(29) | Bit(30) | Bit(31);

constexpr int32_t ServoErrorNotReferenced = 27;

// Flags of the controller's main and sub error code.
uint32_t MainErrorFlags(int32_t mainCode, int32_t subCode) {
    if (mainCode == 0) {
        return 0;
    }
    bool const subOneToSix = subCode >= 1 && subCode <= 6;
    uint32_t flags = 0;
    // While true, MainError is added at the end, and with it the "main.sub" number in the texts.
    // Cases that clear it are shown through their other flags alone; the codes stay readable
    // through the getters.
    bool keepMainError = true;
    switch (mainCode) {
    case 1:
        // These sub codes replace the class bit with a specific flag: 1.17 gives only JointLimit,
        // whereas 1.20 gives class bit 13 plus MainError.
        if (subCode >= 17 && subCode <= 19) {
            flags = F::JointLimit;
            keepMainError = false;
        } else if (subCode == 82) {
            flags = F::RestartRequired | F::NotReferenced;
            keepMainError = false;
        } else if (subCode == 149) {
            flags = F::NotConnected;
            keepMainError = false;
        } else {
            flags = MainErrorClass(1);
        }
        break;
    case 2:
        flags = MainErrorClass(2) | F::RestartRequired;
        keepMainError = false;
        break;
    case 3:
    case 4:
        flags = MainErrorClass(mainCode);
        keepMainError = false;
        break;
    case 5:
        if (subCode == 1) {
            flags = F::EmergencyStop | F::RestartRequired;
            keepMainError = false;
        } else {
            flags = MainErrorClass(5);
        }
        break;
    case 6:
    case 11:
        // 6.3 sets bit 18, RestartRequired and MainError; 6.7 sets the same without
        // RestartRequired.
        flags = MainErrorClass(mainCode) | (subOneToSix ? F::RestartRequired : 0);
        break;
    case 7:
    case 8:
    case 13:
        flags = MainErrorClass(mainCode);
        break;
    case 9:
        flags = MainErrorClass(9) | F::RestartRequired;
        break;
    case 10:
        // 10.0 is reported as Singularity without a class bit; any other sub code sets bit 22
        // only, which has no text token.
        flags = subCode == 0 ? F::Singularity : MainErrorClass(10);
        keepMainError = false;
        break;
    case 12:
        flags = MainErrorClass(12) | (subCode >= 1 && subCode <= 4 ? F::JointLimit : 0);
        break;
    default:
        // Also takes negative codes and those above 13, which have no class bit of their own.
        flags = F::OtherMainErrorClass;
        break;
    }
    return flags | (keepMainError ? F::MainError : 0);
}

HardwareStateFairino const& FairinoOf(std::shared_ptr<IHardwareState const> const& other) {
    // The cast gives null for an empty pointer as well as for another type, so one check covers
    // both.
    auto const* state = dynamic_cast<HardwareStateFairino const*>(other.get());
    if (state == nullptr) {
        throw std::invalid_argument("invalid hardware state type");
    }
    return *state;
}

} // namespace

HardwareStateFairino::HardwareStateFairino(bool connected, bool connecting, bool robotEnabled, bool servoEnabled,
                                           uint8_t robotMode, int32_t mainCode, int32_t subCode,
                                           int32_t controllerValue, int32_t servoErrorCode,
                                           int32_t extensionAxisErrorCode)
    : m_MainCode(mainCode), m_SubCode(subCode), m_ExtensionAxisErrorCode(extensionAxisErrorCode),
      m_ServoErrorCode(servoErrorCode), m_ControllerValue(controllerValue) {
    // Connection and enables are stored inverted, so a zero word means connected, enabled and free
    // of errors.
    m_Flags = (connected ? 0 : NotConnected) | (connecting ? Connecting : 0) | (robotEnabled ? 0 : RobotNotEnabled) |
              (servoEnabled ? 0 : ServoNotEnabled) | (robotMode == DragMode ? Dragged : 0);
    m_Flags |= MainErrorFlags(mainCode, subCode);
    if (extensionAxisErrorCode != 0) {
        m_Flags |= ExtensionAxisError;
    }
    if (servoErrorCode != 0) {
        m_Flags |= ServoError;
        if (servoErrorCode == ServoErrorNotReferenced) {
            m_Flags |= NotReferenced;
        }
    }
}

HardwareStateFairino::HardwareStateFairino(std::shared_ptr<IHardwareState const> const& other)
    : HardwareStateFairino(FairinoOf(other)) {}

std::unique_ptr<IHardwareState> HardwareStateFairino::Clone() const {
    return std::make_unique<HardwareStateFairino>(*this);
}

bool HardwareStateFairino::operator==(IHardwareState const& other) const {
    auto const* state = dynamic_cast<HardwareStateFairino const*>(&other);
    // States with main errors 7.1 and 7.2 compare equal, because both codes give the same flags.
    return state != nullptr && state->m_Flags == m_Flags;
}

void HardwareStateFairino::Merge(IHardwareState const& other) {
    auto const* state = dynamic_cast<HardwareStateFairino const*>(&other);
    if (state == nullptr) {
        throw std::invalid_argument("can not merge hardware states of different type");
    }
    // Because a set bit stands for a condition to report, the union is enabled only if both states
    // are.
    m_Flags |= state->m_Flags;
    // The main and sub code name one error together; a state without a main
    // error takes the other's pair.
    if (m_MainCode == 0) {
        m_MainCode = state->m_MainCode;
        m_SubCode = state->m_SubCode;
    }
    if (m_ExtensionAxisErrorCode == 0) {
        m_ExtensionAxisErrorCode = state->m_ExtensionAxisErrorCode;
    }
}

uint32_t HardwareStateFairino::GetStatusCodeCANV2() const {
    using C = HardwareStateCANV2;
    uint32_t flags = 0;
    // A lost connection also counts as not enabled, so it yields both MotorNotEnabled and BusDead.
    if (!IsEnabled()) {
        flags |= C::MotorNotEnabled;
    }
    if (IsModuleDead()) {
        flags |= C::ModuleDead;
    }
    if (IsBusDead()) {
        flags |= C::BusDead;
    }
    if ((m_Flags & EmergencyStop) != 0) {
        flags |= C::EStopOrLowSupply;
    }
    if ((m_Flags & RestartRequired) != 0) {
        flags |= C::DriverFault;
    }
    return flags;
}

bool HardwareStateFairino::IsError() const { return (m_Flags & ErrorBits) != 0; }

std::string HardwareStateFairino::Text(bool longText) const {
    // Without a connection the other flags are left out of the text, though they remain in the
    // status code.
    if ((m_Flags & NotConnected) != 0) {
        return longText ? ", Not Connected" : "_NotConnected";
    }
    std::string text;
    auto add = [&](uint32_t flag, char const* shortToken, char const* longToken) {
        if ((m_Flags & flag) != 0) {
            text += longText ? longToken : shortToken;
        }
    };
    add(Connecting, "_CONNECTING", ", Is Connecting");
    // A disabled robot hides the servo token, so only one of the two enables is named.
    if ((m_Flags & RobotNotEnabled) != 0) {
        text += longText ? ", Robot Not Enabled" : "_RNE";
    } else {
        add(ServoNotEnabled, "_SNE", ", Servo Not Enabled");
    }
    add(Dragged, "_Dragged", ", Dragged");
    add(EmergencyStop, "_ESTOP", ", Emergency Stop");
    add(RestartRequired, "_RESTART", ", Restart Required");
    if ((m_Flags & MainError) != 0) {
        text += (longText ? ", Main Error " : "_FRERR") + std::to_string(m_MainCode) + "." + std::to_string(m_SubCode);
    }
    if ((m_Flags & ExtensionAxisError) != 0) {
        text += (longText ? ", Extension Axis Error " : "_EXTERR") + std::to_string(m_ExtensionAxisErrorCode);
    }
    if ((m_Flags & ServoError) != 0) {
        text += (longText ? ", Servo Axis Error " : "_SERVOERR") + std::to_string(m_ServoErrorCode);
    }
    add(JointLimit, "_JOINTLIMIT", ", Joint Limit");
    add(Singularity, "_SINGULARITY", ", Singularity");
    return text;
}

std::string HardwareStateFairino::ToShortString() const {
    std::string text = Text(false);
    // Each token starts with "_", so dropping one character trims the first. The text is also
    // empty for flags without a token, such as the class bit of main code 3, and then reads
    // "NoError".
    return text.empty() ? "NoError" : text.substr(1);
}

std::string HardwareStateFairino::ToLongString() const {
    std::string text = Text(true);
    // Long tokens start with a comma and a space, hence two characters: ", Dragged, Joint Limit"
    // becomes "Dragged, Joint Limit".
    return text.empty() ? "No Error" : text.substr(2);
}

} // namespace Tarvik::Hardware::Status
