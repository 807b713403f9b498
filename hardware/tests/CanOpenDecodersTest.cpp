// The texts of error registers, emergency codes, error-field entries and
// statuswords, and homing progress followed through the statusword.

#include "hardware/canopen/CanOpenSDO.h"
#include "hardware/tests/CanOpenTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Hardware {
namespace {

using CanOpenTest::Frame;
using CanOpenTest::Written;
using Logging::LogLevel;
using SDO = HardwareProtocolCANopenSDO;

TEST(CanOpenDecoderTexts, ErrorRegisterCodesAndNumbers) {
    // The register is read bit by bit: 0x3F has bits 0 to 5 set and gives six names joined by
    // underscores from the lowest bit up, 0x81 gives the names of bits 0 and 7. Bit 6 alone reads
    // UNKNOWN, and 0 gives an empty text.
    struct {
        uint8_t reg;
        char const* text;
    } const registers[] = {
        {0x3F, "GEN_CUR_VOL_TEMP_COM_PROF"}, {0x81, "GEN_MAN"}, {0x80, "MAN"}, {0x40, "UNKNOWN"}, {0, ""}};
    for (auto const& c : registers) {
        EXPECT_EQ(SDO::ParseErrorRegister(c.reg), c.text) << int(c.reg);
    }
    // 0x0000 stands for no error and reads n/a. A code without a text keeps its value in the
    // message, in lower-case hex.
    struct {
        uint16_t code;
        char const* text;
    } const codes[] = {{0x0000, "n/a"},
                       {0x7121, "motor blocked"},
                       {0x8612, "error in position monitoring: end switch and tolerance zone exceeded"},
                       {0x5430, "unknown 0x5430"},
                       {0xFFFF, "unknown 0xffff"}};
    for (auto const& c : codes) {
        EXPECT_EQ(SDO::ParseErrorCode(c.code), c.text);
    }
    EXPECT_EQ(SDO::ErrorNumberText(14), "Nonvolatile memory full, restart required");
    EXPECT_EQ(SDO::ErrorNumberText(21), "Nonvolatile memory full, restart required");
    EXPECT_EQ(SDO::ErrorNumberText(27), "Unexpected Sync length");
    // 27 still has a text, 28 has none; the fallback shows the number in hex, 28 = 0x1c.
    EXPECT_EQ(SDO::ErrorNumberText(28), "unknown 0x1c");
    EXPECT_EQ(addStringWithSeparator("", "b", "_"), "b");
    EXPECT_EQ(addStringWithSeparator("a", "b", "_"), "a_b");
}

TEST(CanOpenDecoderTexts, StatuswordStates) {
    // Bits outside the state are ignored: 0x0237 also carries bits 4 and 9, and under the CiA 402
    // mask 0x6F it leaves 0x27, operation enabled. 0x0250 under the mask 0x4F leaves 0x40, switch
    // on disabled.
    struct {
        uint16_t word;
        char const* text;
    } const words[] = {{0x0237, "operation_enabled"},
                       {0x0250, "switch_on_disabled"},
                       {0x0218, "fault"},
                       {0x021F, "fault_reaction_active"},
                       {0x0000, "not_ready_to_switch_on"},
                       {0x0001, "start_up"},
                       {0x0231, "ready_to_switch_on"},
                       {0x0233, "switched_on"},
                       {0x0217, "quick_stop_active"}};
    for (auto const& c : words) {
        EXPECT_STREQ(SDO::StatusWordText(c.word), c.text) << std::hex << c.word;
    }
}

class CanOpenDecoders : public ::testing::Test {
protected:
    CanOpenTest::RecordingBus rec;
    // Built from rec.iface, so rec must be declared before it. Whatever the decoder sends can be
    // taken from rec.
    SDO sdo{rec.iface, false};
    std::shared_ptr<AxisModuleCanOpen> axis = std::make_shared<AxisModuleCanOpen>(CanId(2u));
    Tarvik::Test::LogCapture logs;
};

TEST_F(CanOpenDecoders, EmergencyOfAJointAndOfAnIoNode) {
    // 0x82 is 0x80 plus node 2. The first two bytes are the error code, low byte first (0x11 0x86
    // = 0x8611), the third is the error register, and the last is reported as the manufacturer
    // error.
    sdo.ParseEmergency(axis, Frame(0x82, {0x11, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2A}));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "Received EMERGENCY message from joint 0x02: err reg 'GEN', err code "
                              "'error in position monitoring: position lag too large', manufacturer err '0x2A'"));
    auto io = std::make_shared<DigitalIOModuleCanOpen>(CanId(7u), 8, 8, 0, 0);
    sdo.ParseEmergency(io, Frame(0x87, {0x30, 0x81, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Received EMERGENCY message from device 0x07 (not a motor): err reg "
                                              "'0x1', err code '0x8130', manufacturer err '0x02x'"));
    logs.Clear();
    // With error code 0 nothing is logged, even though the manufacturer bytes are set. The log is
    // cleared first so that the check sees this call alone.
    sdo.ParseEmergency(axis, Frame(0x82, {0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(logs.Fetch().empty());
}

TEST_F(CanOpenDecoders, ErrorFieldEntriesOfOneClassAreLoggedOnce) {
    auto other = std::make_shared<AxisModuleCanOpen>(CanId(3u));
    sdo.ParsePredefinedErrorField(axis, 1, 13, 0x01, 0x8611);
    // Joint 3 repeats the entry joint 2 has just reported and gets no line, so the memory of
    // logged entries spans the joints.
    sdo.ParsePredefinedErrorField(other, 1, 13, 0x01, 0x8611);
    sdo.ParsePredefinedErrorField(other, 2, 1, 0x05, 0x3100);
    std::vector<std::string> lines;
    for (auto const& e : logs.Fetch()) {
        lines.push_back(e.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CANopen: Error #1 at joint 0x02: class='GEN' number='Fault due to following error' "
                         "code='error in position monitoring: position lag too large'",
                         "CANopen: Error #2 at joint 0x03: class='GEN_VOL' number='Input voltage too high' "
                         "code='over-/undercurrent at input of control'"}));
}

TEST_F(CanOpenDecoders, HomingDoneReferencesTheAxisOnce) {
    axis->targetProfile = AxisModuleCanOpen::Homing;
    // 0 differs from the homing bits of 0x1637, so the first call counts as a change. The same
    // word a second time sends nothing.
    axis->homingStatusBits = 0;
    axis->limitSwitchErrorOption = -1;
    EXPECT_EQ(sdo.ParseStatusWord(axis, 0x1637), "operation_enabled");
    EXPECT_EQ(axis->homingState, 5);
    EXPECT_TRUE(axis->referenced);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Joint 0x02: Homing done"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Homing finished joint 0x02"));
    // Both frames go to 0x600 + 2. The first asks for the position, object 0x6064; the second
    // writes the limit switch option to 0x3701 as two bytes, where -1 becomes FF FF.
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x602, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0}},
                                                {0x602, {0x2B, 0x01, 0x37, 0x00, 0xFF, 0xFF, 0, 0}}}));
    sdo.ParseStatusWord(axis, 0x1637);
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(CanOpenDecoders, HomingPhasesByStatusBits) {
    // Bits 13, 12 and 10 choose the phase: none of them is active, 10 alone is interrupted, 13 is
    // an error with 10 telling whether the motor has stopped, and 12 without 10 is confirmed but
    // not yet at the target.
    struct {
        uint16_t word;
        int state;
        LogLevel level;
        char const* line;
    } const phases[] = {{0x0237, 4, LogLevel::INFO, "Joint 0x02: Homing active"},
                        {0x0637, 4, LogLevel::INFO, "Joint 0x02: Homing interrupted or not started"},
                        {0x2237, 7, LogLevel::ERROR, "Joint 0x02: Homing error, motor still moving"},
                        {0x2637, 7, LogLevel::ERROR, "Joint 0x02: Homing error, motor stopped"},
                        {0x1237, 6, LogLevel::INFO, "Joint 0x02: Homing confirmed but target not reached"}};
    axis->targetProfile = AxisModuleCanOpen::HomingSetToZero;
    axis->homingStatusBits = 0xFFFF;
    for (auto const& p : phases) {
        sdo.ParseStatusWord(axis, p.word);
        EXPECT_EQ(axis->homingState, p.state) << std::hex << p.word;
        EXPECT_TRUE(logs.Contains(p.level, p.line)) << p.line;
    }
}

TEST_F(CanOpenDecoders, HomingBitsAreIgnoredOutsideHoming) {
    // Bits 12 and 10 mean something else in other modes, so the word that finished homing above
    // must leave an IPO axis alone.
    axis->targetProfile = AxisModuleCanOpen::IPO;
    axis->homingState = 1;
    sdo.ParseStatusWord(axis, 0x1637);
    EXPECT_EQ(axis->homingState, 1);
    EXPECT_FALSE(axis->referenced);
    EXPECT_TRUE(rec.Take().empty());
}

} // namespace
} // namespace Tarvik::Hardware
