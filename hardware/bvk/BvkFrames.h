#pragma once
// Frame layouts of the maker's CAN module protocol. Every multi-byte value is
// big-endian; bytes past the data length are 0. A module owns the identifier
// block base .. base+3: commands and set-points go to base, the cyclic reply
// comes on base+1, error and encoder details on base+2 and temperatures on
// base+3.

#include "foundation/CanId.h"

#include <array>
#include <cstdint>

namespace Tarvik::Hardware::Bvk {

struct Frame {
    uint8_t length{0};
    std::array<unsigned char, 8> data{};

    bool operator==(Frame const& other) const { return length == other.length && data == other.data; }
};

// Sub-commands of the module command frame (byte 0 = 0x01).
enum Command : uint8_t {
    CmdReset = 0x06,
    CmdSetZero = 0x08,
    CmdEnable = 0x09,
    CmdDisable = 0x0A,
    CmdReference = 0x0B,
    CmdAlign = 0x0C,
    CmdLed = 0x30,
    CmdPing = 0xCC,
    CmdUnlockEeprom = 0xCD,
    CmdRestart = 0xCF,
};

constexpr uint8_t ParameterWrite = 0x94;
constexpr uint8_t ParameterRead = 0x96;
constexpr int MainDioId = 6;
constexpr int ShutdownId = 255;

// The block's base identifier of any identifier in it.
constexpr int BlockBase(int id) { return id & ~0x3; }

void PutBE16(unsigned char* at, uint16_t value);
void PutBE32(unsigned char* at, uint32_t value);
int16_t GetBE16(unsigned char const* at);
int32_t GetBE32(unsigned char const* at);

// 0x01, sub-command (DLC 2).
Frame ModuleCommand(Command command);
// 0x01, sub-command, four argument bytes (DLC 6) as the align command takes them.
Frame ModuleCommand(Command command, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);
// 0x01, 0x30, 0x00, red, green, blue, 0x00, 0x00 (DLC 8).
Frame LedColour(uint8_t red, uint8_t green, uint8_t blue);
// 0x94, p1, p2, value (DLC 7).
Frame ParameterWriteFrame(uint8_t p1, uint8_t p2, int32_t value);
// 0x96, p1, p2 (DLC 3).
Frame ParameterReadFrame(uint8_t p1, uint8_t p2);
// The module's answers: 0x96, p1, p2, value (DLC 7) and 06 00 00 68 (DLC 4).
Frame ParameterReplyFrame(uint8_t p1, uint8_t p2, int32_t value);
Frame ParameterWriteAckFrame();
// 01 02 03 04, unused byte, hardware identifier, major, minor.
Frame StartupFrame(uint8_t hardwareId, uint8_t major, uint8_t minor);

// --- referencing offset ---

// 0x01, 0x08, 0x7D, 0x00 (DLC 4).
Frame SetZeroPositionFrame();
// Version 2: 0x03, 0x63 (DLC 2); version 3: parameter read of (2, 2).
Frame OffsetRequestFrame(int version);
// Version 2: 0x02, 0x82, offset, 0x92 (DLC 7); version 3: parameter write of (2, 2).
Frame OffsetWriteFrame(int version, int32_t offset);

bool IsStartupMessage(unsigned char const* data, unsigned int length);
bool IsParameterWriteAck(unsigned char const* data, unsigned int length);

struct LedRgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(LedRgb const& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// Green when nothing but "bus dead" is set, orange when the module is merely
// not enabled (with or without "bus dead" and "not ready"), red otherwise.
LedRgb LedColourOfState(int flags);

} // namespace Tarvik::Hardware::Bvk
