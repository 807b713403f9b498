/*
 * Builds the fixed-layout CAN frames of the control cycle and decodes the replies that come back.
 * Outgoing values pass in two steps: PositionCounts, PositionVelocityByte and VelocityField scale
 * and clamp a double, then the frame builders lay the integers out high byte first. The functions
 * keep no state, so the caller supplies the running counter. The decoders take a bare pointer and
 * check no length, so the caller must first make sure the bytes they read are there.
 */
#include "hardware/bvk/BvkCyclicFrames.h"

#include <cmath>
#include <limits>

namespace Tarvik::Hardware::Bvk {

namespace {

// Truncates toward zero and holds the value inside [low, high].
template <typename T>
T Saturate(double value) {
    // NaN has to be caught first: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(value)) {
        return 0;
    }
    double const low = static_cast<double>(std::numeric_limits<T>::min());
    double const high = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= low) {
        return std::numeric_limits<T>::min();
    }
    if (value >= high) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

void PutInt32(uint8_t* bytes, int32_t value) {
    auto const u = static_cast<uint32_t>(value);
    bytes[0] = static_cast<uint8_t>(u >> 24);
    bytes[1] = static_cast<uint8_t>(u >> 16);
    bytes[2] = static_cast<uint8_t>(u >> 8);
    bytes[3] = static_cast<uint8_t>(u);
}

} // namespace

int32_t ReadInt32(uint8_t const* bytes) {
    // Each byte is widened to unsigned before the shift, as a promoted int would have its sign bit
    // hit by 0x80 << 24. FF FF FF FE reads as -2.
    uint32_t const u = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                       (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return static_cast<int32_t>(u);
}

uint16_t ReadUInt16(uint8_t const* bytes) {
    return static_cast<uint16_t>((static_cast<unsigned>(bytes[0]) << 8) | bytes[1]);
}

// A velocity of 100 gives 153, while 600 would give 278 and is held at 255.
uint8_t PositionVelocityByte(double commandedVelocity) { return Saturate<uint8_t>(128.0 + 0.25 * commandedVelocity); }

int32_t PositionCounts(double position, double gearScale, double gearZero) {
    return Saturate<int32_t>(gearZero + gearScale * position);
}

int16_t VelocityField(double commandedVelocity, double gearScale) {
    return Saturate<int16_t>(commandedVelocity * gearScale);
}

CyclicFrame PositionFrame(uint8_t velocityByte, int32_t counts, uint8_t counter, uint64_t outputs) {
    CyclicFrame frame;
    frame.length = 8;
    frame.data[0] = 0x14;
    frame.data[1] = velocityByte;
    PutInt32(&frame.data[2], counts);
    frame.data[6] = counter;
    frame.data[7] = static_cast<uint8_t>(outputs & 0xFF);
    return frame;
}

CyclicFrame VelocityFrame(int16_t velocity, uint8_t counter) {
    CyclicFrame frame;
    frame.length = 4;
    auto const u = static_cast<uint16_t>(velocity);
    frame.data[0] = 0x25;
    frame.data[1] = static_cast<uint8_t>(u >> 8);
    frame.data[2] = static_cast<uint8_t>(u);
    frame.data[3] = counter;
    return frame;
}

CyclicFrame TorqueFrame(uint8_t counter) {
    CyclicFrame frame;
    frame.length = 4;
    // Bytes 1 and 2 keep the zeros of a new CyclicFrame.
    frame.data[0] = 0x16;
    frame.data[3] = counter;
    return frame;
}

CyclicFrame OutputFrame(uint8_t counter, uint64_t outputs) {
    CyclicFrame frame;
    frame.length = 8;
    frame.data[0] = 0x14;
    frame.data[6] = counter;
    frame.data[7] = static_cast<uint8_t>(outputs & 0xFF);
    return frame;
}

bool IsStartupFrame(uint8_t const* data, unsigned int length) {
    return length >= 4 && data[0] == 0x01 && data[1] == 0x02 && data[2] == 0x03 && data[3] == 0x04;
}

AxisReply DecodeAxisReply(uint8_t const* data, bool signedCurrent) {
    AxisReply reply;
    reply.errorByte = data[0];
    reply.counts = ReadInt32(&data[1]);
    // Both branches promote to int, so the sign survives: bytes FF 38 give -200 when signed, and
    // 56 from byte 6 alone otherwise.
    reply.rawCurrent = signedCurrent ? static_cast<int16_t>(ReadUInt16(&data[5])) : data[6];
    reply.statusByte = data[7];
    return reply;
}

BaseReply DecodeBaseReply(uint8_t const* data) {
    BaseReply reply;
    reply.status = data[0];
    reply.inputVoltage = ReadUInt16(&data[1]) * 0.001;
    reply.inputCurrent = ReadUInt16(&data[3]);
    return reply;
}

Temperatures DecodeTemperatures(uint8_t const* data, float scale, float offset) {
    Temperatures t;
    // Any other first byte leaves both temperatures at their default of -1.
    if (data[0] != 0x12) {
        return t;
    }
    t.first = offset + scale * static_cast<float>(ReadUInt16(&data[6]));
    t.second = offset + scale * static_cast<float>(ReadUInt16(&data[4]));
    return t;
}

MainDIO DecodeMainDIO(uint8_t const* data) {
    MainDIO dio;
    dio.supplyVoltage = ReadUInt16(&data[2]) * 10;
    // A raw value of 3300 stands for zero, so smaller readings come out negative.
    dio.supplyCurrent = static_cast<int32_t>(ReadUInt16(&data[4])) - 3300;
    dio.eStopBits = ((data[6] & 0x80) != 0 ? 1 : 0) + ((data[7] & 0x80) != 0 ? 2 : 0);
    return dio;
}

} // namespace Tarvik::Hardware::Bvk
