// The codes a PLC reads and writes for the system's enumerations, and texts
// packed into registers. The codes are part of the Modbus interface: they do
// not follow the internal enumerations.

#include "fieldbus/ModbusServer.h"

#include <modbus.h>

namespace Tarvik::Modbus {

namespace {
// Read by a PLC in place of a value that has no code of its own. FromIPOStopReason does not use it
// and answers 100 there.
constexpr unsigned short NoCode = 65535;

bool Printable(unsigned char c) { return c >= 32 && c <= 126; }
} // namespace

// The enumerator's own number is the code, so renumbering MotionType would change what a PLC
// reads. The way back is narrower: ToMotionType casts just 1 to 3, and a written 0 falls to its
// default.
unsigned short ModbusServer::FromMotionType(MotionType type) {
    if (type >= 0 && type <= 3) {
        return static_cast<unsigned short>(type);
    }
    return NoCode;
}

MotionType ModbusServer::ToMotionType(unsigned short value) {
    if (value >= 1 && value <= 3) {
        return static_cast<MotionType>(value);
    }
    return MotionTypes::Joint;
}

unsigned short ModbusServer::FromRunState(Programs::IPO::RunState state) {
    switch (state) {
    case Programs::IPO::STOPPED:
        return 0;
    case Programs::IPO::RUNNING:
        return 1;
    case Programs::IPO::PAUSED:
        return 2;
    }
    return NoCode;
}

// Total over the register range: whatever is not 1 or 2, such as 65535 read back from
// FromRunState, becomes STOPPED and can never start a run.
Programs::IPO::RunState ModbusServer::ToRunState(unsigned short value) {
    switch (value) {
    case 1:
        return Programs::IPO::RUNNING;
    case 2:
        return Programs::IPO::PAUSED;
    default:
        return Programs::IPO::STOPPED;
    }
}

unsigned short ModbusServer::FromReplayMode(Programs::IPO::ReplayMode mode) {
    if (mode >= Programs::IPO::SINGLE && mode <= Programs::IPO::FAST) {
        return static_cast<unsigned short>(mode);
    }
    return NoCode;
}

Programs::IPO::ReplayMode ModbusServer::ToReplayMode(unsigned short value) {
    if (value >= 1 && value <= 3) {
        return static_cast<Programs::IPO::ReplayMode>(value);
    }
    return Programs::IPO::SINGLE;
}

std::string ModbusServer::ReplayModeToString(Programs::IPO::ReplayMode mode) {
    switch (mode) {
    case Programs::IPO::SINGLE:
        return "SINGLE";
    case Programs::IPO::REPEAT:
        return "REPEAT";
    case Programs::IPO::STEP:
        return "STEP";
    case Programs::IPO::FAST:
        return "FAST";
    }
    return "INVALID";
}

// A register holds 16 bits, so a negative state or one above 65535 is not truncated to a
// misleading smaller number: 65536 reads as 65535, not as 0.
unsigned short ModbusServer::FromKinematicState(int32_t state) {
    if (state >= 0 && state <= 65535) {
        return static_cast<unsigned short>(state);
    }
    return NoCode;
}

unsigned short ModbusServer::FromIPOStopReason(Programs::IPO::StopReason reason) {
    // The codes are assigned one by one and are independent of the enumerators' order. A reason
    // with no case here reads as 100, the same as ERROR.
    switch (static_cast<int>(reason)) {
    case Programs::IPO::PLAN:
        return 6;
    case Programs::IPO::USER:
        return 0;
    case Programs::IPO::PLC:
        return 1;
    case Programs::IPO::MODBUS:
        return 7;
    case Programs::IPO::PROGRAM:
        return 2;
    case Programs::IPO::REPLAY_STEP:
        return 3;
    case Programs::IPO::SHUTDOWN:
        return 4;
    case Programs::IPO::REFERENCING:
        return 5;
    case Programs::IPO::ERROR:
        return 100;
    case Programs::IPO::PATHGEN_ERROR:
        return 101;
    case Programs::IPO::EXECUTION_ERROR:
        return 102;
    case Programs::IPO::APP:
        return 8;
    default:
        return 100;
    }
}

unsigned short ModbusServer::FromOperationMode(int mode) {
    if (mode >= 0 && mode <= 2) {
        return static_cast<unsigned short>(mode);
    }
    return NoCode;
}

// With "ABC" and two registers, swapped gives 0x4142, 0x4300 and unswapped gives 0x4241, 0x0043.
// Shorter text is padded with zeros, which overwrites what a longer earlier text left; longer text
// is cut at 2 * count characters, with no terminating zero.
void ModbusServer::StringToRegisters(std::string const& text, unsigned short* first, unsigned short count,
                                     bool swapped) {
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t const i = 2 * k;
        // Going through unsigned char keeps a byte above 127 from being sign-extended into the
        // other half of the register.
        unsigned const a = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
        unsigned const b = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        first[k] = static_cast<unsigned short>(swapped ? (a << 8) | b : (b << 8) | a);
    }
}

// Reverses StringToRegisters for the same `swapped`. The first zero character ends the text, and
// what follows it is not looked at. One character outside ASCII 32 to 126 before that makes the
// whole result empty, so a caller never gets part of a name.
std::string ModbusServer::StringFromRegisters(unsigned short const* first, unsigned short count, bool swapped) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        unsigned const low = first[k] & 0xFFu;
        unsigned const high = (first[k] >> 8) & 0xFFu;
        unsigned char const a = static_cast<unsigned char>(swapped ? high : low);
        unsigned char const b = static_cast<unsigned char>(swapped ? low : high);
        if (a == 0) {
            break;
        }
        if (!Printable(a)) {
            return std::string();
        }
        text.push_back(static_cast<char>(a));
        if (b == 0) {
            break;
        }
        if (!Printable(b)) {
            return std::string();
        }
        text.push_back(static_cast<char>(b));
    }
    return text;
}

bool ModbusServer::IsStringByteOrderSwapped() const {
    // Loaded once, so the null test and the access use the same pointer. Without tables the answer
    // is false, meaning the first character is in the low byte.
    modbus_mapping_t const* const mapping = m_mapping.load();
    return mapping != nullptr && mapping->tab_bits[150] != 0;
}

} // namespace Tarvik::Modbus
