#pragma once
// Byte layouts of the cyclic frames of the maker's CAN modules: the set-point
// frames the control cycle sends and the replies and periodic messages it
// reads back. Pure functions, so that every layout can be checked byte by
// byte. Multi-byte values are big-endian.

#include <array>
#include <cstdint>

namespace Tarvik::Hardware::Bvk {

// One outgoing frame: `length` data bytes; the bytes past it are 0.
struct CyclicFrame {
    unsigned int length{0};
    std::array<uint8_t, 8> data{};
};

// Velocity byte of the position frame: 128 + velocity / 4, held at 0 and
// 255 instead of wrapping into a velocity of the other sign.
uint8_t PositionVelocityByte(double commandedVelocity);
// Module counts of a joint position: gearZero + gearScale * position,
// truncated toward zero and held at the 32-bit limits (NaN gives 0).
int32_t PositionCounts(double position, double gearScale, double gearZero);
// Velocity field of the velocity frame: velocity * gearScale truncated and
// held at the signed 16-bit limits (NaN gives 0).
int16_t VelocityField(double commandedVelocity, double gearScale);

// 0x14, velocity byte, target counts, counter, output bits 0 to 7.
CyclicFrame PositionFrame(uint8_t velocityByte, int32_t counts, uint8_t counter, uint64_t outputs);
// 0x25, velocity field, counter.
CyclicFrame VelocityFrame(int16_t velocity, uint8_t counter);
// 0x16, 0, 0, counter: holds the module at zero torque.
CyclicFrame TorqueFrame(uint8_t counter);
// 0x14, five zero bytes, counter, output bits 0 to 7 (IO and base modules).
CyclicFrame OutputFrame(uint8_t counter, uint64_t outputs);

// Cyclic reply of an axis module.
struct AxisReply {
    uint8_t errorByte{0};
    int32_t counts{0};
    int32_t rawCurrent{0};
    uint8_t statusByte{0}; // bit 7 referenced, bit 6 aligned, bit 4 ready
    bool Referenced() const { return (statusByte & 0x80) != 0; }
    bool Aligned() const { return (statusByte & 0x40) != 0; }
    bool Ready() const { return (statusByte & 0x10) != 0; }
};
// Version 3 sends the current as a signed 16-bit value in bytes 5 and 6,
// version 2 as an unsigned byte 6.
AxisReply DecodeAxisReply(uint8_t const* data, bool signedCurrent);

// The start-up message a module sends on its reply identifier when it powers
// up or answers a ping (01 02 03 04 ...): never a cyclic reply.
bool IsStartupFrame(uint8_t const* data, unsigned int length);

// Reply of the base module.
struct BaseReply {
    uint8_t status{0};
    double inputVoltage{0.0}; // V
    double inputCurrent{0.0}; // raw, unscaled
};
BaseReply DecodeBaseReply(uint8_t const* data);

// Temperature reply of an axis module (first byte 0x12).
struct Temperatures {
    float first{-1.0f};  // degrees Celsius
    float second{-1.0f}; // degrees Celsius
};
Temperatures DecodeTemperatures(uint8_t const* data, float scale, float offset);

// Main DIO message on identifier 6.
struct MainDIO {
    int32_t supplyVoltage{0}; // mV
    int32_t supplyCurrent{0};
    int32_t eStopBits{0}; // bit 0 first, bit 1 second E-stop input
};
MainDIO DecodeMainDIO(uint8_t const* data);

int32_t ReadInt32(uint8_t const* bytes);
uint16_t ReadUInt16(uint8_t const* bytes);

} // namespace Tarvik::Hardware::Bvk
