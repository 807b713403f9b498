/*
 * Builds the command, parameter, offset and LED frames of the module protocol and recognises two
 * of the module's messages. Each builder starts from a zeroed Frame, sets the length and fills in
 * the bytes that differ from 0. Several extend a shorter frame, so they must raise the length as
 * well, or the added bytes would lie past the data length. Nothing is sent or stored here; the
 * caller transmits the result.
 */
#include "hardware/bvk/BvkFrames.h"

namespace Tarvik::Hardware::Bvk {

void PutBE16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void PutBE32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The cast back to int16_t restores the sign: FF 38 gives -200.
int16_t GetBE16(unsigned char const* at) { return static_cast<int16_t>(static_cast<uint16_t>((at[0] << 8) | at[1])); }

int32_t GetBE32(unsigned char const* at) {
    uint32_t const value = (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
                           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
    return static_cast<int32_t>(value);
}

Frame ModuleCommand(Command command) {
    Frame frame;
    frame.length = 2;
    frame.data[0] = 0x01;
    frame.data[1] = command;
    return frame;
}

Frame ModuleCommand(Command command, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
    Frame frame = ModuleCommand(command);
    frame.length = 6;
    frame.data[2] = b2;
    frame.data[3] = b3;
    frame.data[4] = b4;
    frame.data[5] = b5;
    return frame;
}

Frame LedColour(uint8_t red, uint8_t green, uint8_t blue) {
    Frame frame = ModuleCommand(CmdLed);
    // Length 8 takes in byte 2 and the last two bytes, which stay 0.
    frame.length = 8;
    frame.data[3] = red;
    frame.data[4] = green;
    frame.data[5] = blue;
    return frame;
}

Frame ParameterWriteFrame(uint8_t p1, uint8_t p2, int32_t value) {
    Frame frame;
    frame.length = 7;
    frame.data[0] = ParameterWrite;
    frame.data[1] = p1;
    frame.data[2] = p2;
    // Goes out as its two's complement bits: -2 fills bytes 3 to 6 with FF FF FF FE.
    PutBE32(&frame.data[3], static_cast<uint32_t>(value));
    return frame;
}

Frame ParameterReadFrame(uint8_t p1, uint8_t p2) {
    Frame frame;
    frame.length = 3;
    frame.data[0] = ParameterRead;
    frame.data[1] = p1;
    frame.data[2] = p2;
    return frame;
}

Frame ParameterReplyFrame(uint8_t p1, uint8_t p2, int32_t value) {
    // Reuses the write layout and swaps the first byte. Its length of 7 tells it from the 3-byte
    // read request, which starts with the same three bytes.
    Frame frame = ParameterWriteFrame(p1, p2, value);
    frame.data[0] = ParameterRead;
    return frame;
}

Frame ParameterWriteAckFrame() {
    Frame frame;
    // The two bytes between stay 0, and IsParameterWriteAck checks for exactly that.
    frame.length = 4;
    frame.data[0] = 0x06;
    frame.data[3] = 0x68;
    return frame;
}

Frame StartupFrame(uint8_t hardwareId, uint8_t major, uint8_t minor) {
    Frame frame;
    frame.length = 8;
    frame.data = {0x01, 0x02, 0x03, 0x04, 0x00, hardwareId, major, minor};
    return frame;
}

Frame SetZeroPositionFrame() {
    Frame frame = ModuleCommand(CmdSetZero);
    // Byte 3 is sent as 0.
    frame.length = 4;
    frame.data[2] = 0x7D;
    return frame;
}

Frame OffsetRequestFrame(int version) {
    // Any version other than 2 takes the parameter route, here and in OffsetWriteFrame, so request
    // and write stay matched.
    if (version == 2) {
        Frame frame;
        frame.length = 2;
        frame.data[0] = 0x03;
        frame.data[1] = 0x63;
        return frame;
    }
    return ParameterReadFrame(2, 2);
}

Frame OffsetWriteFrame(int version, int32_t offset) {
    if (version == 2) {
        Frame frame;
        frame.length = 7;
        frame.data[0] = 0x02;
        frame.data[1] = 0x82;
        PutBE32(&frame.data[2], static_cast<uint32_t>(offset));
        frame.data[6] = 0x92;
        return frame;
    }
    return ParameterWriteFrame(2, 2, offset);
}

bool IsStartupMessage(unsigned char const* data, unsigned int length) {
    // The length test comes first so that a shorter message is not read past its end.
    return length >= 4 && data[0] == 0x01 && data[1] == 0x02 && data[2] == 0x03 && data[3] == 0x04;
}

bool IsParameterWriteAck(unsigned char const* data, unsigned int length) {
    return length >= 4 && data[0] == 0x06 && data[1] == 0x00 && data[2] == 0x00 && data[3] == 0x68;
}

// Tests run from harmless to severe. 0x100 gives green and 0x1104 orange; 0x1000 alone gives red,
// since orange needs MotorNotEnabled to be set, and so does 0x24, where another error bit remains.
LedRgb LedColourOfState(int flags) {
    constexpr int BusDead = 0x100;
    constexpr int NotReady = 0x1000;
    constexpr int MotorNotEnabled = 0x4;
    if ((flags & ~BusDead) == 0) {
        return {0, 150, 0};
    }
    if ((flags & ~(BusDead | NotReady)) == MotorNotEnabled) {
        return {220, 95, 0};
    }
    return {150, 0, 0};
}

} // namespace Tarvik::Hardware::Bvk
