/*
 * Checks the two message types, a CAN frame with room for eight bytes and a serial message of
 * variable length, as values that carry bytes, a length and a time stamp. The main difference lies
 * in what the length means: in a CAN frame it limits only what is printed, while in a serial
 * message it is the real size and also bounds indexing. Most checks go through ToString, which
 * prints the bytes up to the length as two-digit lowercase hex.
 */
#include "foundation/CanMessage.h"

#include <gtest/gtest.h>

#include <climits>

namespace Tarvik::Hardware {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(CanFrame, DefaultFrame) {
    CanMessage const frame;
    EXPECT_EQ(frame.GetId(), -1);
    EXPECT_FALSE(frame.GetId().IsValid());
    // The default stamp is the clock's epoch, not the time of construction, so an unstamped frame
    // can be told from one stamped now.
    EXPECT_EQ(frame.GetTimeStamp(), Clock::time_point{});
    EXPECT_EQ(frame.GetLength(), 0u);
    EXPECT_EQ(frame.GetLengthMax(), 8u);
    for (unsigned int i = 0; i < 8; ++i) {
        EXPECT_EQ(frame[i], 0);
    }
    EXPECT_EQ(frame.ToString(), "ID: -1 DLC: 0 MSG:");
}

TEST(CanFrame, ConstructorsCopyOnlyTheGivenLength) {
    auto const stamp = Clock::now();
    std::array<unsigned char, 8> const full{0x01, 0xAB, 0xFF, 4, 5, 6, 7, 8};
    CanMessage const fromArray(CanId(0x12), 3, full, stamp);
    EXPECT_EQ(fromArray.GetId(), 0x12);
    EXPECT_EQ(fromArray.GetTimeStamp(), stamp);
    EXPECT_EQ(fromArray.GetLength(), 3u);
    EXPECT_EQ(fromArray.ToString(), "ID: 0x12 DLC: 3 MSG: 01 ab ff");
    // Bytes beyond the length are zeroed, not taken from the source.
    EXPECT_EQ(fromArray[3], 0);
    EXPECT_EQ(fromArray[7], 0);

    // The pointer form reads exactly `length` bytes (a three-byte buffer here).
    unsigned char const three[3] = {0x01, 0xAB, 0xFF};
    CanMessage const fromPointer(CanId(0x12), 3, three, stamp);
    EXPECT_EQ(fromPointer.ToString(), fromArray.ToString());
    EXPECT_EQ(fromPointer[3], 0);
    // With length 0 the pointer is not read, so null is accepted.
    CanMessage const empty(CanId(0x7FF), 0, static_cast<unsigned char const*>(nullptr), stamp);
    EXPECT_EQ(empty.ToString(), "ID: 0x7FF DLC: 0 MSG:");

    CanMessage const eight(CanId(1), 8, full, stamp);
    EXPECT_EQ(eight.ToString(), "ID: 0x01 DLC: 8 MSG: 01 ab ff 04 05 06 07 08");
}

TEST(CanFrame, LengthAboveEightIsRefused) {
    std::array<unsigned char, 8> const data{};
    unsigned char const bytes[16] = {};
    auto const stamp = Clock::now();
    try {
        CanMessage(CanId(1), 9, data, stamp);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "invalid CAN message length");
    }
    EXPECT_THROW(CanMessage(CanId(1), 9, bytes, stamp), std::out_of_range);
    // The source holds only 16 bytes, so the length has to be checked before anything is copied.
    EXPECT_THROW(CanMessage(CanId(1), UINT_MAX, bytes, stamp), std::out_of_range);
}

TEST(CanFrame, SetDataStoresAllBytesAndShowsTheLength) {
    CanMessage frame;
    // The eight bytes are stored whatever the length says; here 4 to 8 stay in the frame but are
    // not printed.
    frame.SetData(3, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(frame.GetLength(), 3u);
    EXPECT_EQ(frame.ToString(), "ID: -1 DLC: 3 MSG: 01 02 03");
    // Indexing is bounded by the eight carried bytes, not by the length.
    EXPECT_EQ(frame[5], 6);
    EXPECT_EQ(frame.GetData()[7], 8);
    EXPECT_THROW(frame[8], std::out_of_range);
    CanMessage const& constFrame = frame;
    EXPECT_EQ(constFrame[7], 8);
    EXPECT_THROW(constFrame[8], std::out_of_range);

    frame[0] = 0xEE;
    EXPECT_EQ(frame.ToString(), "ID: -1 DLC: 3 MSG: ee 02 03");
}

TEST(CanFrame, RefusedLengthChangesNothing) {
    CanMessage frame(CanId(0x10), 0, std::array<unsigned char, 8>{}, Clock::now());
    frame.SetData(2, 9, 8, 7, 6, 5, 4, 3, 2);
    EXPECT_THROW(frame.SetLength(9), std::out_of_range);
    EXPECT_EQ(frame.GetLength(), 2u);
    // The length is checked before the bytes are written. Otherwise frame[0] would already be 1
    // when the exception arrives, and the frame would mix old and new content.
    EXPECT_THROW(frame.SetData(9, 1, 1, 1, 1, 1, 1, 1, 1), std::out_of_range);
    EXPECT_EQ(frame.GetLength(), 2u);
    EXPECT_EQ(frame[0], 9);
    EXPECT_EQ(frame[7], 2);

    // A valid SetLength keeps the carried bytes.
    frame.SetLength(8);
    EXPECT_EQ(frame.ToString(), "ID: 0x10 DLC: 8 MSG: 09 08 07 06 05 04 03 02");
    frame.SetLength(0);
    EXPECT_EQ(frame.ToString(), "ID: 0x10 DLC: 0 MSG:");
}

TEST(CanFrame, CopiesAreIndependentValues) {
    auto const stamp = Clock::now() - 5s;
    CanMessage original(CanId(0x55), 2, std::array<unsigned char, 8>{1, 2}, stamp);
    // A copy owns its bytes: writing to it leaves the original alone, while identifier and time
    // stamp are carried over unchanged.
    CanMessage copy = original;
    copy[0] = 0x99;
    EXPECT_EQ(original[0], 1);
    EXPECT_EQ(copy.GetId(), 0x55);
    EXPECT_EQ(copy.GetTimeStamp(), stamp);
    CanMessage assigned;
    assigned = original;
    EXPECT_EQ(assigned.ToString(), original.ToString());
    EXPECT_EQ(assigned.GetTimeStamp(), stamp);
}

TEST(CanFrame, AgeGrowsFromTheTimeStamp) {
    CanMessage const old(CanId(1), 0, std::array<unsigned char, 8>{}, Clock::now() - 2s);
    CanMessage const fresh(CanId(1), 0, std::array<unsigned char, 8>{}, Clock::now());
    // Only lower bounds and an ordering are checked, so a slow run does not fail on an exact age.
    // The stamp lies two seconds in the past, which avoids sleeping in the test.
    EXPECT_GE(old.GetDurationSince(), 2s);
    EXPECT_GE(fresh.GetDurationSince(), 0ns);
    EXPECT_LT(fresh.GetDurationSince(), old.GetDurationSince());
    // Through the base class as the protocols use it.
    Message const& base = old;
    EXPECT_GE(base.GetDurationSince(), 2s);
}

TEST(SerialFrame, TextLengthAndBounds) {
    SerialMessage message(std::string("AB"), Clock::now());
    EXPECT_EQ(message.GetLength(), 2u);
    EXPECT_EQ(message.GetLengthMax(), static_cast<unsigned int>(INT_MAX));
    EXPECT_EQ(message.ToString(), "MSG: 41 42");
    // Growing fills the new places with zero, and shrinking makes the cut bytes unreachable. Index
    // 1 was readable at length 4 and throws at length 1, unlike in a CAN frame.
    message.SetLength(4);
    EXPECT_EQ(message.ToString(), "MSG: 41 42 00 00");
    EXPECT_THROW(message[4], std::out_of_range);
    message.SetLength(1);
    EXPECT_EQ(message.ToString(), "MSG: 41");
    EXPECT_THROW(message[1], std::out_of_range);
    SerialMessage const& constMessage = message;
    EXPECT_EQ(constMessage[0], 0x41);
    EXPECT_THROW(constMessage[1], std::out_of_range);

    // SetData replaces the whole content and takes the length from it; an empty list empties the
    // message.
    message.SetData({0x41, 0x0A, 0xFF});
    EXPECT_EQ(message.ToString(), "MSG: 41 0a ff");
    message[2] = 0x00;
    EXPECT_EQ(message.GetData()[2], 0x00);
    message.SetData({});
    EXPECT_EQ(message.ToString(), "MSG:");
}

TEST(SerialFrame, ConstructorsCopyTheBytes) {
    auto const stamp = Clock::now();
    unsigned char const bytes[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(SerialMessage(3, bytes, stamp).ToString(), "MSG: 10 20 30");
    EXPECT_EQ(SerialMessage(std::vector<unsigned char>{0x01, 0x02}, stamp).ToString(), "MSG: 01 02");
    // Embedded zero bytes are data; no terminator is added.
    EXPECT_EQ(SerialMessage(std::string("A\0B", 3), stamp).ToString(), "MSG: 41 00 42");
    SerialMessage const timed(std::string(), stamp);
    EXPECT_EQ(timed.GetTimeStamp(), stamp);
    EXPECT_EQ(timed.GetLength(), 0u);
    EXPECT_EQ(SerialMessage().ToString(), "MSG:");
}

} // namespace
} // namespace Tarvik::Hardware
