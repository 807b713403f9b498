/*
 * Pins how controller values become 16-bit Modbus registers and how registers written by a PLC are
 * read back. Enumeration codes and text go through static functions of ModbusServer, and scaled
 * numbers through the Encoding helpers, so these checks need no client connection. Larger tests
 * are tables walked by one loop, with a label or the input printed on failure. Expected numbers
 * are written out as literals because a PLC depends on the exact codes.
 */
#include "fieldbus/ModbusEncoding.h"
#include "fieldbus/ModbusServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tarvik::Modbus {
namespace {

using Programs::IPO;
using S = ModbusServer;

TEST(ModbusValues, EnumerationCodes) {
    struct Case {
        char const* what;
        unsigned short got;
        unsigned short expected;
    };
    // Values outside an enumeration give 65535. The range check has to come before the narrowing:
    // cast directly, 65536 would become 0 and -70000 would become 61072, both looking like valid
    // states. Kinematic state 65535 passes as itself and so reads the same as an invalid one.
    Case const cases[] = {
        {"motion type 0", S::FromMotionType(0), 0},
        {"motion type 3", S::FromMotionType(3), 3},
        {"motion type 4", S::FromMotionType(4), 65535},
        {"motion type -1", S::FromMotionType(-1), 65535},
        {"run state stopped", S::FromRunState(IPO::STOPPED), 0},
        {"run state running", S::FromRunState(IPO::RUNNING), 1},
        {"run state paused", S::FromRunState(IPO::PAUSED), 2},
        {"run state 7", S::FromRunState(static_cast<IPO::RunState>(7)), 65535},
        {"replay mode FAST", S::FromReplayMode(IPO::FAST), 3},
        {"replay mode 4", S::FromReplayMode(static_cast<IPO::ReplayMode>(4)), 65535},
        {"kinematic state -1", S::FromKinematicState(-1), 65535},
        {"kinematic state -70000", S::FromKinematicState(-70000), 65535},
        {"kinematic state 99", S::FromKinematicState(99), 99},
        {"kinematic state 65535", S::FromKinematicState(65535), 65535},
        {"kinematic state 65536", S::FromKinematicState(65536), 65535},
        {"operation mode 2", S::FromOperationMode(2), 2},
        {"operation mode 3", S::FromOperationMode(3), 65535},
        {"operation mode -1", S::FromOperationMode(-1), 65535},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}

TEST(ModbusValues, StopReasonCodesFollowTheRegisterOrder) {
    // The reason is kept as an int so that the table can also hold numbers without a name. 12, 200
    // and -1 give 100, the code ERROR has too, so a register reader cannot tell them apart.
    std::vector<std::pair<int, unsigned short>> const cases = {
        {IPO::PLAN, 6},        {IPO::USER, 0},          {IPO::PLC, 1},         {IPO::MODBUS, 7},
        {IPO::PROGRAM, 2},     {IPO::REPLAY_STEP, 3},   {IPO::SHUTDOWN, 4},    {IPO::REFERENCING, 5},
        {IPO::ERROR, 100},     {IPO::PATHGEN_ERROR, 101}, {IPO::EXECUTION_ERROR, 102}, {IPO::APP, 8},
        {12, 100},             {200, 100},              {-1, 100}};
    for (auto const& [reason, code] : cases) {
        EXPECT_EQ(S::FromIPOStopReason(static_cast<IPO::StopReason>(reason)), code) << "reason " << reason;
    }
}

TEST(ModbusValues, CodesWrittenByAPlcMapBackWithDefaults) {
    EXPECT_EQ(S::ToMotionType(0), 0);
    EXPECT_EQ(S::ToMotionType(2), 2);
    // Reading has no invalid marker: an unknown code falls back to a default, here 0. The 65535
    // that FromMotionType gives for a bad type therefore comes back as type 0.
    EXPECT_EQ(S::ToMotionType(4), 0);
    EXPECT_EQ(S::ToMotionType(65535), 0);
    EXPECT_EQ(S::ToRunState(0), IPO::STOPPED);
    EXPECT_EQ(S::ToRunState(3), IPO::STOPPED);
    EXPECT_EQ(S::ToRunState(1), IPO::RUNNING);
    EXPECT_EQ(S::ToRunState(2), IPO::PAUSED);
    for (unsigned short v = 0; v <= 2; ++v) {
        EXPECT_EQ(S::FromRunState(S::ToRunState(v)), v);
    }
    EXPECT_EQ(S::ToReplayMode(4), IPO::SINGLE);
    EXPECT_EQ(S::ToReplayMode(2), IPO::STEP);
    EXPECT_EQ(S::ReplayModeToString(IPO::REPEAT), "REPEAT");
    EXPECT_EQ(S::ReplayModeToString(static_cast<IPO::ReplayMode>(7)), "INVALID");
}

TEST(ModbusValues, TextPackingInBothByteOrders) {
    struct Case {
        std::string text;
        bool swapped;
        std::vector<unsigned short> registers;
    };
    // Unswapped, the first character sits in the low byte: 'A' 0x41 and 'B' 0x42 make 0x4241. An
    // odd length leaves a zero in the other half of the last register.
    std::vector<Case> const cases = {
        {"ABC", false, {0x4241, 0x0043}},
        {"ABC", true, {0x4142, 0x4300}},
        {"ABCD", false, {0x4241, 0x4443}}, // fills both: no terminating zero
        {"ABCDEF", false, {0x4241, 0x4443}}, // cut to four characters
        {"", false, {0, 0}},
    };
    for (Case const& c : cases) {
        // The 0xAAAA fill shows that unused registers are zeroed too, as for the empty text.
        std::vector<unsigned short> got(c.registers.size(), 0xAAAA);
        S::StringToRegisters(c.text, got.data(), static_cast<unsigned short>(got.size()), c.swapped);
        EXPECT_EQ(got, c.registers) << c.text << (c.swapped ? " swapped" : "");
        std::string const back = S::StringFromRegisters(got.data(), static_cast<unsigned short>(got.size()), c.swapped);
        EXPECT_EQ(back, c.text.substr(0, 2 * got.size())) << c.text;
    }
    // A count of 0 must not write even one register.
    unsigned short untouched = 0x1234;
    S::StringToRegisters("AB", &untouched, 0, false);
    EXPECT_EQ(untouched, 0x1234);
}

TEST(ModbusValues, TextReadingStopsAtZeroAndRefusesUnprintables) {
    // One unprintable byte before the end discards the whole text, so the result is empty and not
    // "AB".
    unsigned short const tab[] = {0x4241, 0x0009}; // A, B, tab
    EXPECT_EQ(S::StringFromRegisters(tab, 2, false), "");
    unsigned short const zeroFirst[] = {0x0000, 0x4241};
    EXPECT_EQ(S::StringFromRegisters(zeroFirst, 2, false), "");
    // The zero in the high byte of 0x0041 ends the text, so the unprintable bytes 0x01 and 0x09
    // behind it do no harm.
    unsigned short const afterZero[] = {0x0041, 0x0901}; // "A", then bytes past the end
    EXPECT_EQ(S::StringFromRegisters(afterZero, 2, false), "A");
    unsigned short const high[] = {0x41C3}; // 0xC3 is not printable in the default locale
    EXPECT_EQ(S::StringFromRegisters(high, 1, false), "");
    EXPECT_EQ(S::StringFromRegisters(high, 0, false), "");
}

TEST(ModbusValues, ByteOrderIsNotSwappedWithoutTables) {
    EXPECT_FALSE(ModbusServer::Instance()->IsStringByteOrderSwapped());
}

TEST(ModbusValues, ScaledEncodingsTruncateTowardZeroAndKeepTheLowHalf) {
    using namespace Encoding;
    // The low word comes first: -0.5 scaled by 100 is -50, or 0xFFFFFFCE, which splits into 0xFFCE
    // (65486) and 0xFFFF.
    uint16_t pair[2];
    // A TCP X of -0.5 mm in the TCP block.
    Pair(pair, static_cast<double>(-0.5f * 100.0f));
    EXPECT_EQ(pair[0], 65486);
    EXPECT_EQ(pair[1], 65535);
    // 123.45 as a float: the single-precision product gives 12345, double 12344.
    float const x = 123.45f;
    Pair(pair, static_cast<double>(x * 100.0f));
    EXPECT_EQ(pair[0], 12345);
    Pair(pair, static_cast<double>(x) * 100.0);
    EXPECT_EQ(pair[0], 12344);
    // Too large a value stops at the highest signed 32-bit number instead of overflowing.
    Pair(pair, 1e12);
    EXPECT_EQ(FromPair(pair), 2147483647);
    uint16_t const minusOne[2] = {0xFFFF, 0xFFFF};
    EXPECT_EQ(FromPair(minusOne), -1);
    EXPECT_EQ(Unsigned(-3.0), 0);
    // 70000 keeps only its low 16 bits, 70000 - 65536 = 4464, and is not limited to 65535.
    EXPECT_EQ(Unsigned(70000.0), 4464);
    EXPECT_EQ(Unsigned(1e20), 65535);
    EXPECT_EQ(Rounded(2.5), 3);
    EXPECT_EQ(Rounded(-1.0), 0);
    // A negative value is stored in two's complement: -42 gives 65536 - 42 = 65494. Signed drops
    // the fraction, so 365.5 gives 365, whereas Rounded takes 2.5 up to 3.
    EXPECT_EQ(Signed(static_cast<double>(-4.2f * 10.0f)), 65494);
    EXPECT_EQ(Signed(static_cast<double>(36.55f * 10.0f)), 365);
    EXPECT_EQ(AsSigned16(65535), -1);
}

} // namespace
} // namespace Tarvik::Modbus
