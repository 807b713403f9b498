/*
 * Condenses what a CANopen drive reports, or a common flag word, into one code word and derives
 * texts and common flags back from it. Both constructors that take raw values go through a
 * conversion function; after that, only the code is kept. A single table links each code bit to
 * its texts and its common flag, so output and translation cannot drift apart. The way through the
 * common word loses detail, because several code bits share one flag.
 */
#include "hardware/HardwareStateCANopenLegacy.h"

#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateText.h"

#include <stdexcept>

namespace Tarvik::Hardware::Status {

namespace {

using S = HardwareStateCANopenLegacy;
using C = HardwareStateCANV2;

// Operating modes as AxisModuleCanOpen::CANopenProfile numbers them.
constexpr int32_t ProfileNone = 0;
constexpr int32_t ProfilePosition = 1;
constexpr int32_t ProfileCSP = 3;
// Both homing modes count as outside a motion profile, so CodeFromDrive adds NotEnabled for them.
constexpr int32_t ProfileHoming = 6;
constexpr int32_t ProfileHomingSetToZero = 7;

// The meaning of statusword bit 13 depends on the operating mode, so it is read as a following
// error only in the position and CSP profiles.
constexpr uint16_t StatuswordFollowingError = 0x2000;

struct CodeBit {
    Detail::BitText text;
    uint32_t commonFlag; // 0: maps to no common flag
};

// The order of entries is the order of tokens in the texts. OperationEnabled maps to no common
// flag, so a drive that is merely enabled translates to 0, the common word's enabled value. A new
// code bit needs an entry here, or it shows up in neither texts nor common flags.
CodeBit const codeBits[] = {
    {{S::NotReadyToSwitchOn, "_NotReadyToSwitchOn", " - not ready to switch on"}, C::MotorNotEnabled},
    {{S::SwitchOnDisabled, "_SwitchOnDisabled", " - switch on disabled"}, C::MotorNotEnabled},
    {{S::ReadyToSwitchOn, "_ReadyToSwitchOn", " - ready to switch on"}, C::MotorNotEnabled},
    {{S::SwitchedOn, "_SwitchedOn", " - switched on"}, C::MotorNotEnabled},
    {{S::OperationEnabled, "_OperationEnabled", " - operation enabled"}, 0},
    {{S::QuickStopActive, "_QuickStopActive", " - quick stop active"}, C::MotorNotEnabled},
    {{S::FaultReactionActive, "_FaultReactionActive", " - fault reaction active"}, C::MotorNotEnabled},
    {{S::Fault, "_Fault", " - fault"}, C::MotorNotEnabled},
    {{S::FollowingError, "_LAG", " - position lag"}, C::PositionLag},
    {{S::GenericError, "_GEN", " - general error"}, C::DriverFault},
    {{S::CurrentError, "_CURRENT", " - current"}, C::OverCurrent},
    {{S::VoltageError, "_VOLTAGE", " - voltage"}, C::EStopOrLowSupply},
    {{S::TemperatureError, "_TEMP", " - temperature"}, C::OverTemperature},
    {{S::CommunicationError, "_COM", " - communication"}, C::CommunicationWatchdog},
    {{S::ProfileError, "_PROFILE", " - profile specific"}, C::DriverFault},
    {{S::ManufacturerError, "_MFG", " - manufacturer specific"}, C::DriverFault},
    {{S::BusDead, "_BUS", " - bus dead"}, C::BusDead},
    {{S::ModuleDead, "_DEAD", " - module dead"}, C::ModuleDead},
    {{S::NotEnabled, "_NotEnabled", " - not enabled"}, C::MotorNotEnabled},
};

// Works on the full code, not on the common word. For 0x110 it finds bits 4 and 8 and returns
// "_OperationEnabled_LAG"; the leading separator is left for FinishShort or FinishLong to deal
// with.
std::string JoinTokens(uint32_t code, bool longText) {
    std::string text;
    for (CodeBit const& entry : codeBits) {
        if ((code & entry.text.bit) != 0) {
            text += longText ? entry.text.longToken : entry.text.shortToken;
        }
    }
    return text;
}

// The CiA 402 state bit of a statusword, 0 when it names no state; the first
// matching pattern wins.
uint32_t DecodeCiA402State(uint16_t sw) {
    // Mask 0x4F ignores bit 5, while 0x6F includes it where it matters: 0x27 and 0x07 differ in
    // that bit alone, yet mean operation enabled and quick stop. Higher bits never count, so
    // 0x0637 masks to 0x27 and gives OperationEnabled.
    if ((sw & 0x4F) == 0x00) {
        return S::NotReadyToSwitchOn;
    }
    if ((sw & 0x4F) == 0x40) {
        return S::SwitchOnDisabled;
    }
    if ((sw & 0x6F) == 0x21) {
        return S::ReadyToSwitchOn;
    }
    if ((sw & 0x6F) == 0x23) {
        return S::SwitchedOn;
    }
    if ((sw & 0x6F) == 0x27) {
        return S::OperationEnabled;
    }
    if ((sw & 0x6F) == 0x07) {
        return S::QuickStopActive;
    }
    if ((sw & 0x4F) == 0x0F) {
        return S::FaultReactionActive;
    }
    if ((sw & 0x4F) == 0x08) {
        return S::Fault;
    }
    // Reached by patterns such as 0x01; the code then has no state bit, so IsEnabled is false.
    return 0;
}

// Register bits 0 to 5 go to code bits 16 to 21, bit 7 to bit 23; bit 6 is
// not evaluated.
uint32_t ErrorRegisterBits(uint8_t errorRegister) {
    // A register of 0x85 gives 0x05 shifted to 0x50000, generic and voltage error, and bit 7 adds
    // 0x800000, for 0x850000 in total.
    uint32_t code = static_cast<uint32_t>(errorRegister & 0x3F) << 16;
    if ((errorRegister & 0x80) != 0) {
        code |= S::ManufacturerError;
    }
    return code;
}

uint32_t CodeFromDrive(int32_t profile, uint16_t statusword, uint8_t errorRegister, bool alive) {
    // The statusword and error register of a node that does not answer are not evaluated, so
    // BusDead stands alone.
    if (!alive) {
        return S::BusDead;
    }
    // Outside a motion profile the drive is enabled for nothing the
    // controller commands.
    bool const inMotionProfile =
        profile != ProfileNone && profile != ProfileHoming && profile != ProfileHomingSetToZero;
    uint32_t code = inMotionProfile ? 0 : S::NotEnabled;
    // Zero has to be caught before decoding, since it would otherwise match the pattern for
    // NotReadyToSwitchOn.
    if (statusword == 0) {
        code |= S::ModuleDead;
    } else {
        code |= DecodeCiA402State(statusword);
        // With profile 3 and statusword 0x2027 the code becomes 0x110: the drive is still enabled,
        // but IsError is true because of the lag.
        if ((profile == ProfilePosition || profile == ProfileCSP) && (statusword & StatuswordFollowingError) != 0) {
            code |= S::FollowingError;
        }
    }
    return code | ErrorRegisterBits(errorRegister);
}

// Translates flag by flag. MotorNotEnabled becomes NotEnabled and not a CiA 402 state, because the
// flag does not tell which state the drive is in.
uint32_t CodeFromCommonFlags(uint32_t f, bool alive) {
    uint32_t code = 0;
    if ((f & C::OverTemperature) != 0) {
        code |= S::TemperatureError;
    }
    if ((f & C::EStopOrLowSupply) != 0) {
        code |= S::VoltageError;
    }
    if ((f & C::MotorNotEnabled) != 0) {
        code |= S::NotEnabled;
    }
    if ((f & C::CommunicationWatchdog) != 0) {
        code |= S::CommunicationError;
    }
    if ((f & C::PositionLag) != 0) {
        code |= S::FollowingError;
    }
    // Two flags share one code bit, so an encoder error comes back from GetStatusCodeCANV2 as
    // DriverFault.
    if ((f & (C::EncoderError | C::DriverFault)) != 0) {
        code |= S::GenericError;
    }
    if ((f & C::OverCurrent) != 0) {
        code |= S::CurrentError;
    }
    if ((f & C::ModuleDead) != 0) {
        code |= S::ModuleDead;
    }
    if ((f & C::BusDead) != 0 || !alive) {
        code |= S::BusDead;
    }
    // Tests f and not code: NotReady has no counterpart here, so 0x1000 alone leaves code at 0,
    // which is neither enabled nor an error.
    if (alive && f == 0) {
        code = S::OperationEnabled;
    }
    return code;
}

uint32_t CodeOf(std::shared_ptr<IHardwareState const> const& other) {
    auto const* state = dynamic_cast<HardwareStateCANopenLegacy const*>(other.get());
    if (state == nullptr) {
        throw std::invalid_argument("invalid hardware state type");
    }
    // Nothing is lost in the narrowing, as GetStatusCode only widens the 32-bit code.
    return static_cast<uint32_t>(state->GetStatusCode());
}

} // namespace

HardwareStateCANopenLegacy::HardwareStateCANopenLegacy(int32_t profile, uint16_t statusword, uint8_t errorRegister,
                                                       bool alive)
    : m_Code(CodeFromDrive(profile, statusword, errorRegister, alive)) {}

HardwareStateCANopenLegacy::HardwareStateCANopenLegacy(uint32_t commonFlags, bool alive)
    : m_Code(CodeFromCommonFlags(commonFlags, alive)) {}

HardwareStateCANopenLegacy::HardwareStateCANopenLegacy(std::shared_ptr<IHardwareState const> const& other)
    : m_Code(CodeOf(other)) {}

// The RawCode tag selects the private constructor that stores the code as it is; the public one
// taking a uint32_t would translate it as common flags. std::make_unique cannot reach a private
// constructor, hence the plain new.
std::unique_ptr<IHardwareState> HardwareStateCANopenLegacy::Clone() const {
    return std::unique_ptr<IHardwareState>(new HardwareStateCANopenLegacy(RawCode{}, m_Code));
}

bool HardwareStateCANopenLegacy::operator==(IHardwareState const& other) const {
    auto const* state = dynamic_cast<HardwareStateCANopenLegacy const*>(&other);
    return state != nullptr && state->m_Code == m_Code;
}

// Merging may leave several CiA 402 bits set. ReadyToSwitchOn with OperationEnabled gives 0x14 in
// the low byte, so the merged state is enabled only if no other state bit joins in.
void HardwareStateCANopenLegacy::Merge(IHardwareState const& other) {
    auto const* state = dynamic_cast<HardwareStateCANopenLegacy const*>(&other);
    if (state == nullptr) {
        throw std::invalid_argument("can not merge hardware states of different type");
    }
    m_Code |= state->m_Code;
}

// Flags are combined with OR, so code bits sharing a flag report it once: 0x210010, generic and
// profile error on an enabled drive, gives just DriverFault.
uint32_t HardwareStateCANopenLegacy::GetStatusCodeCANV2() const {
    uint32_t flags = 0;
    for (CodeBit const& entry : codeBits) {
        if ((m_Code & entry.text.bit) != 0) {
            flags |= entry.commonFlag;
        }
    }
    return flags;
}

// Built from the code itself, so the text still names the exact CiA 402 state where the common
// word has only MotorNotEnabled.
std::string HardwareStateCANopenLegacy::ToShortString() const { return Detail::FinishShort(JoinTokens(m_Code, false)); }

std::string HardwareStateCANopenLegacy::ToLongString() const { return Detail::FinishLong(JoinTokens(m_Code, true)); }

} // namespace Tarvik::Hardware::Status
