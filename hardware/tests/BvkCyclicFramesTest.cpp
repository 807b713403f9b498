// Byte layouts of the cyclic set-point frames and the decoding of replies,
// temperatures, base and main-DIO messages, and the flag-word texts.

#include "hardware/bvk/BvkCyclicFrames.h"
#include "hardware/HardwareProtocolBvkCANV2.h"

#include <gtest/gtest.h>

#include <vector>

namespace Tarvik::Hardware::Bvk {
namespace {

// Cuts the array down to the frame's own length, so comparing with an expected vector checks the
// length as well as the contents: a velocity frame must have exactly four bytes.
std::vector<uint8_t> Bytes(CyclicFrame const& frame) { return {frame.data.begin(), frame.data.begin() + frame.length}; }

TEST(BvkCyclicFrames, SetPointFramesByteExact) {
    struct Case {
        char const* name;
        CyclicFrame frame;
        std::vector<uint8_t> bytes;
    };
    // Worked values: 10 * 100 + 1000 = 2000 = 0x07D0, sent high byte first in bytes 2 to 5; -1 *
    // 100 = -100 = 0xFFFFFF9C. A velocity goes out as 16 bits in bytes 1 and 2: 15 * 100 = 1500 =
    // 0x05DC and -1500 = 0xFA24. Byte 1 of a position frame is 0x80 for velocity zero, and an
    // output image of 0x3FF leaves 0xFF in the last byte.
    Case const cases[] = {
        {"position 10 with zero 1000, scale 100",
         PositionFrame(PositionVelocityByte(0.0), PositionCounts(10.0, 100.0, 1000.0), 7, 0xA5),
         {0x14, 0x80, 0x00, 0x00, 0x07, 0xD0, 0x07, 0xA5}},
        {"only output bits 0 to 7 travel", PositionFrame(0x80, 0, 1, 0x3FF), {0x14, 0x80, 0, 0, 0, 0, 0x01, 0xFF}},
        {"negative target",
         PositionFrame(0x80, PositionCounts(-1.0, 100.0, 0.0), 0, 0),
         {0x14, 0x80, 0xFF, 0xFF, 0xFF, 0x9C, 0x00, 0x00}},
        {"velocity 15 with scale 100", VelocityFrame(VelocityField(15.0, 100.0), 3), {0x25, 0x05, 0xDC, 0x03}},
        {"negative velocity", VelocityFrame(VelocityField(-15.0, 100.0), 3), {0x25, 0xFA, 0x24, 0x03}},
        {"torque", TorqueFrame(9), {0x16, 0x00, 0x00, 0x09}},
        {"outputs", OutputFrame(254, 0x1F0), {0x14, 0, 0, 0, 0, 0, 0xFE, 0xF0}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Bytes(c.frame), c.bytes) << c.name;
    }
}

TEST(BvkCyclicFrames, FieldsSaturateInsteadOfWrapping) {
    EXPECT_EQ(PositionVelocityByte(0.0), 0x80);
    // The expected values fit 128 + v / 4: 100 gives 128 + 25 = 153, and 508 gives exactly 255,
    // the last value that needs no clamping.
    EXPECT_EQ(PositionVelocityByte(100.0), 153);
    EXPECT_EQ(PositionVelocityByte(-600.0), 0);  // negative result gives 0
    EXPECT_EQ(PositionVelocityByte(600.0), 255); // would wrap to 22 (a large negative velocity)
    EXPECT_EQ(PositionVelocityByte(508.0), 255);
    EXPECT_EQ(VelocityField(700.0, 100.0), 32767); // 70000 would wrap to 0x1170
    EXPECT_EQ(VelocityField(400.0, 100.0), 32767); // 40000 would read as negative
    EXPECT_EQ(VelocityField(-700.0, 100.0), -32768);
    EXPECT_EQ(PositionCounts(1e12, 1.0, 0.0), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int cannot
    // be written as one negated int literal.
    EXPECT_EQ(PositionCounts(-1e12, 1.0, 0.0), -2147483647 - 1);
    EXPECT_EQ(PositionCounts(0.999, 1.0, 0.0), 0); // truncation toward zero
    EXPECT_EQ(PositionCounts(-0.999, 1.0, 0.0), 0);
}

TEST(BvkCyclicFrames, AxisReplyDecoding) {
    // Byte 0 is the error byte, bytes 1 to 4 are the counts with the high byte first (0x00001000 =
    // 4096), byte 6 is the version 2 current (0x20 = 32) and byte 7 the status. 0xD0 has the bits
    // 0x80, 0x40 and 0x10 set, which yields all three flags.
    uint8_t const reply[8] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0xD0};
    AxisReply const a = DecodeAxisReply(reply, false);
    EXPECT_EQ(a.errorByte, 0);
    EXPECT_EQ(a.counts, 4096);
    EXPECT_EQ(a.rawCurrent, 32);
    EXPECT_EQ(a.statusByte, 0xD0);
    EXPECT_TRUE(a.Referenced());
    EXPECT_TRUE(a.Aligned());
    EXPECT_TRUE(a.Ready());

    // The same bytes give two currents: bytes 5 and 6 together are 0xFFF6 = -10, byte 6 alone is
    // 0xF6 = 246. The version argument therefore has to match the module.
    uint8_t const negative[8] = {0x24, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xF6, 0x00};
    EXPECT_EQ(DecodeAxisReply(negative, true).rawCurrent, -10);  // version 3: signed 16 bits
    EXPECT_EQ(DecodeAxisReply(negative, false).rawCurrent, 246); // version 2: unsigned byte 6
    EXPECT_EQ(DecodeAxisReply(negative, false).counts, -2);
    EXPECT_EQ(DecodeAxisReply(negative, false).errorByte, 0x24);
    EXPECT_FALSE(DecodeAxisReply(negative, false).Ready());
}

TEST(BvkCyclicFrames, BaseTemperatureAndMainDIODecoding) {
    // 0x5DC0 = 24000 is scaled by 1/1000 to 24.0, while the current 0x01F4 = 500 is taken
    // unscaled.
    uint8_t const base[8] = {0x00, 0x5D, 0xC0, 0x01, 0xF4, 0, 0, 0};
    BaseReply const b = DecodeBaseReply(base);
    EXPECT_EQ(b.status, 0);
    EXPECT_DOUBLE_EQ(b.inputVoltage, 24.0);
    EXPECT_DOUBLE_EQ(b.inputCurrent, 500.0);

    // The first temperature comes from the last two bytes: 0x012C = 300 gives 300 * 0.3125 - 25.6
    // = 68.15. The second comes from bytes 4 and 5: 0x00C8 = 200 gives 36.9.
    uint8_t const temperature[8] = {0x12, 0, 0, 0, 0x00, 0xC8, 0x01, 0x2C};
    Temperatures const t = DecodeTemperatures(temperature, 0.3125f, -25.6f);
    EXPECT_FLOAT_EQ(t.first, 68.15f);
    EXPECT_FLOAT_EQ(t.second, 36.9f);
    // Same data but another first byte: the message does not count as a temperature message, and
    // both values become -1.
    uint8_t const other[8] = {0x13, 0, 0, 0, 0x00, 0xC8, 0x01, 0x2C};
    EXPECT_FLOAT_EQ(DecodeTemperatures(other, 0.3125f, -25.6f).first, -1.0f);
    EXPECT_FLOAT_EQ(DecodeTemperatures(other, 0.3125f, -25.6f).second, -1.0f);

    // Bytes 2 and 3 hold a tenth of the voltage, 0x0960 = 2400 for 24000. Bytes 4 and 5 hold the
    // current with an offset of 3300: 0x0D48 = 3400 gives 100.
    uint8_t const dio[8] = {0x00, 0x00, 0x09, 0x60, 0x0D, 0x48, 0x80, 0x00};
    MainDIO const d = DecodeMainDIO(dio);
    EXPECT_EQ(d.supplyVoltage, 24000);
    EXPECT_EQ(d.supplyCurrent, 100);
    EXPECT_EQ(d.eStopBits, 1);
    // A raw current of 0 gives -3300; the result is not clamped at zero.
    uint8_t const both[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x80};
    EXPECT_EQ(DecodeMainDIO(both).eStopBits, 3);
    EXPECT_EQ(DecodeMainDIO(both).supplyCurrent, -3300);
}

TEST(BvkCyclicFrames, FlagWordTexts) {
    struct Case {
        int flags;
        char const* longText;
        char const* shortText;
    };
    // Flags are joined in a fixed order: 0x1201 is 0x1000 + 0x200 + 0x01 and yields three texts.
    // In the short text TEMP has no leading underscore and the later parts do, which is why 0x0C
    // starts with one. A bit without a text, such as 0x400, reads as no error.
    Case const cases[] = {
        {0x0C, " - motor not enabled - comm watch dog", "_MNE_COM"},
        {0x400, "no error", "NoError"},
        {0x0, "no error", "NoError"},
        {0x1201, " - temp - module dead - not ready", "TEMP_DEAD_NOTREADY"},
        {0x1FF,
         " - temp - estop / low supply - motor not enabled - comm watch dog - position lag - encoder error - "
         "over current - driver/svm - bus dead",
         "TEMP_ESTOP_MNE_COM_LAG_ENC_OC_DRV_BUS"},
    };
    for (auto const& c : cases) {
        // Filled beforehand so that a decoder that appends to the strings, or leaves them alone
        // when there is no error, fails the comparison.
        std::string longText = "old";
        std::string shortText = "old";
        HardwareProtocolBvkCANV2::DecodeErrorCode(c.flags, longText, shortText);
        EXPECT_EQ(longText, c.longText) << c.flags;
        EXPECT_EQ(shortText, c.shortText) << c.flags;
    }
}

} // namespace
} // namespace Tarvik::Hardware::Bvk
