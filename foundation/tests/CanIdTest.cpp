/*
 * Pins down which numbers an identifier accepts, which of them count as valid, and how they are
 * printed and compared. Construction and validity are separate checks: a number above INT_MAX
 * throws, while a CanId above 0x7FF can be built but reports itself invalid.
 */
#include "foundation/CanId.h"

#include <gtest/gtest.h>

#include <map>

namespace Tarvik::Hardware {
namespace {

TEST(DeviceId, RangeAndText) {
    EXPECT_EQ(DeviceID(42).ToString(), "42");
    EXPECT_EQ(DeviceID(2147483647u).ToString(), "2147483647");
    EXPECT_TRUE(DeviceID(2147483647u).IsValid());
    try {
        // One above INT_MAX, the first value that is refused.
        DeviceID{2147483648u};
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "given device ID exceeds INT_MAX");
    }
    EXPECT_THROW(CanId{0xFFFFFFFFu}, std::invalid_argument);
}

TEST(CanIdentifier, ValidityAndText) {
    struct Case {
        CanId id;
        bool valid;
        char const* text;
    };
    // Valid identifiers are the 11-bit range 0 to 2047. The default is -1 and prints in decimal;
    // the others print as uppercase hex with at least two digits.
    Case const cases[] = {
        {CanId(), false, "-1"},
        {CanId(0), true, "0x00"},
        {CanId(5), true, "0x05"},
        {CanId(1791), true, "0x6FF"},
        {CanId(2047), true, "0x7FF"},
        {CanId(2048), false, "0x800"},
        {CanId(2147483647u), false, "0x7FFFFFFF"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.id.IsValid(), c.valid);
        EXPECT_EQ(c.id.ToString(), c.text);
        // The overrides are reached through the base as well.
        DeviceID const& base = c.id;
        EXPECT_EQ(base.IsValid(), c.valid);
        EXPECT_EQ(base.ToString(), c.text);
    }
}

TEST(CanIdentifier, ComparesAndKeysByValue) {
    CanId const id(0x12);
    EXPECT_TRUE(id == 0x12);
    EXPECT_TRUE(id != 0x13);
    EXPECT_EQ(id.GetValue(), 0x12);
    EXPECT_TRUE(CanId() == -1);
    EXPECT_TRUE(CanId(3) < CanId(4));
    std::map<CanId, int> modules{{CanId(0x20), 1}, {CanId(0x10), 2}};
    // The map orders by number, so 0x10 comes first although it was inserted second.
    EXPECT_EQ(modules.begin()->first, 0x10);
    EXPECT_EQ(modules.at(CanId(0x20)), 1);
}

} // namespace
} // namespace Tarvik::Hardware
