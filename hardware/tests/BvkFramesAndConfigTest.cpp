// Frame layouts of the axis-module protocol and its robot ini sections.

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkFrames.h"
#include "hardware/tests/CanTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using Tarvik::Test::LogCapture;

// Checks the byte layout of frames built by the Bvk functions and what HardwareProtocolBvkCANV2
// takes from a robot ini file. The frame tests call the builders directly and compare whole frames
// with literal bytes. The ini tests put XML text together from Joint and Ini, write it to a
// temporary file through Read and inspect the protocol after Init. Failures are not returned by
// Read: they show up as a reason text and an operation mode in the global StateSingleton, and as
// log lines. The fixture therefore resets that shared state around each ini test, and loops over
// failing rows reset it again.
std::vector<int> Bytes(Bvk::Frame const& frame) { return {frame.data.begin(), frame.data.end()}; }

// --- frames ---

TEST(BvkFrames, EveryFrameOfTheControllerIsByteExact) {
    // One expected frame. The payload array holds eight bytes whatever the frame length is, so the
    // length needs its own column: "reset" has length 2 but is still compared over eight bytes,
    // which also fixes the unused tail as zero.
    struct Row {
        char const* name;
        Bvk::Frame frame;
        int length;
        std::vector<int> bytes;
    };
    // Multi-byte values go out with the highest byte first and negative ones in two's complement:
    // 258 is 0x0102 and becomes 00 00 01 02, while -2 becomes FF FF FF FE. The length of a module
    // command grows with its arguments, 2 without any and 6 with four. The offset frames depend on
    // the version argument: for 3 they have the same layout as a parameter read or write with the
    // index pair 2, 2, for 2 they have a layout of their own.
    std::vector<Row> const rows = {
        {"reset", Bvk::ModuleCommand(Bvk::CmdReset), 2, {0x01, 0x06, 0, 0, 0, 0, 0, 0}},
        {"enable", Bvk::ModuleCommand(Bvk::CmdEnable), 2, {0x01, 0x09, 0, 0, 0, 0, 0, 0}},
        {"disable", Bvk::ModuleCommand(Bvk::CmdDisable), 2, {0x01, 0x0A, 0, 0, 0, 0, 0, 0}},
        {"reference", Bvk::ModuleCommand(Bvk::CmdReference), 2, {0x01, 0x0B, 0, 0, 0, 0, 0, 0}},
        {"ping", Bvk::ModuleCommand(Bvk::CmdPing), 2, {0x01, 0xCC, 0, 0, 0, 0, 0, 0}},
        {"unlock", Bvk::ModuleCommand(Bvk::CmdUnlockEeprom), 2, {0x01, 0xCD, 0, 0, 0, 0, 0, 0}},
        {"restart", Bvk::ModuleCommand(Bvk::CmdRestart), 2, {0x01, 0xCF, 0, 0, 0, 0, 0, 0}},
        {"align",
         Bvk::ModuleCommand(Bvk::CmdAlign, 0x11, 0x22, 0x33, 0x44),
         6,
         {0x01, 0x0C, 0x11, 0x22, 0x33, 0x44, 0, 0}},
        {"LED", Bvk::LedColour(150, 0, 0), 8, {0x01, 0x30, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00}},
        {"LED rgb", Bvk::LedColour(1, 2, 3), 8, {0x01, 0x30, 0x00, 1, 2, 3, 0x00, 0x00}},
        {"write -1", Bvk::ParameterWriteFrame(2, 2, -1), 7, {0x94, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"write 258", Bvk::ParameterWriteFrame(2, 2, 258), 7, {0x94, 0x02, 0x02, 0x00, 0x00, 0x01, 0x02, 0}},
        {"write big", Bvk::ParameterWriteFrame(1, 7, 0x12345678), 7, {0x94, 0x01, 0x07, 0x12, 0x34, 0x56, 0x78, 0}},
        {"read", Bvk::ParameterReadFrame(2, 2), 3, {0x96, 0x02, 0x02, 0, 0, 0, 0, 0}},
        {"reply", Bvk::ParameterReplyFrame(2, 2, -2), 7, {0x96, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0}},
        {"ack", Bvk::ParameterWriteAckFrame(), 4, {0x06, 0x00, 0x00, 0x68, 0, 0, 0, 0}},
        {"startup", Bvk::StartupFrame(0x43, 7, 13), 8, {0x01, 0x02, 0x03, 0x04, 0x00, 0x43, 7, 13}},
        {"set zero", Bvk::SetZeroPositionFrame(), 4, {0x01, 0x08, 0x7D, 0x00, 0, 0, 0, 0}},
        {"offset request v2", Bvk::OffsetRequestFrame(2), 2, {0x03, 0x63, 0, 0, 0, 0, 0, 0}},
        {"offset request v3", Bvk::OffsetRequestFrame(3), 3, {0x96, 0x02, 0x02, 0, 0, 0, 0, 0}},
        {"offset write v2", Bvk::OffsetWriteFrame(2, -2), 7, {0x02, 0x82, 0xFF, 0xFF, 0xFF, 0xFE, 0x92, 0}},
        {"offset write v3", Bvk::OffsetWriteFrame(3, 0x01020304), 7, {0x94, 0x02, 0x02, 0x01, 0x02, 0x03, 0x04, 0}},
        {"align", Bvk::ModuleCommand(Bvk::CmdAlign, 60, 150, 100, 50), 6, {0x01, 0x0C, 0x3C, 0x96, 0x64, 0x32, 0, 0}},
    };
    for (Row const& row : rows) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name
        // tells which frame differed.
        EXPECT_EQ(row.frame.length, row.length) << row.name;
        EXPECT_EQ(Bytes(row.frame), row.bytes) << row.name;
    }
}

TEST(BvkFrames, BigEndianValuesRoundTripWithTheirSign) {
    unsigned char buffer[4];
    // The list covers zero, both signs and both ends of the 32-bit range. The minimum is written
    // as -2147483647 - 1 because 2147483648 does not fit an int, and the braced list needs one
    // common type.
    for (int32_t value : {0, 1, -1, 100, -100, 2147483647, -2147483647 - 1}) {
        // The cast to unsigned is well defined for negative values: -1 becomes 0xFFFFFFFF, and
        // GetBE32 has to turn that back into -1.
        Bvk::PutBE32(buffer, static_cast<uint32_t>(value));
        EXPECT_EQ(Bvk::GetBE32(buffer), value);
    }
    // Literal bytes check the reader independently of PutBE32, since a byte order swapped in both
    // functions would still survive the round trip. 0xFFFFFF9C is 0x64 below 2^32, hence -100.
    unsigned char const minusOne[] = {0xFF, 0xFF, 0xFF, 0x9C};
    EXPECT_EQ(Bvk::GetBE32(minusOne), -100);
    // The 16-bit reader must extend the sign as well: 0xFFFE has to come back as -2, not as 65534.
    Bvk::PutBE16(buffer, 0xFFFE);
    EXPECT_EQ(Bvk::GetBE16(buffer), -2);
    // An identifier inside a block maps to the start of that block, here 0x13 to 0x10.
    EXPECT_EQ(Bvk::BlockBase(0x13), 0x10);
}

// Pins the precedence between flag bits. Bit 0x100 alone leaves the colour green and changes
// nothing in combination. Bit 0x4 gives orange and wins over 0x1000, so 0x1004 is orange while
// 0x1000 alone is red. Bit 0x1 in turn wins over 0x4, so 0x5 is red.
TEST(BvkFrames, LedColourFollowsTheMergedState) {
    Bvk::LedRgb const green{0, 150, 0}, orange{220, 95, 0}, red{150, 0, 0};
    struct Row {
        int flags;
        Bvk::LedRgb colour;
    };
    for (Row const& row : {Row{0, green}, Row{0x100, green}, Row{0x4, orange}, Row{0x104, orange}, Row{0x1004, orange},
                           Row{0x1104, orange}, Row{0x1000, red}, Row{0x1100, red}, Row{0x5, red}, Row{0x200, red}}) {
        // Comparing inside EXPECT_TRUE needs only an equality operator for LedRgb, not a way to
        // print it. The flags are therefore streamed in hex to identify the failing row.
        EXPECT_TRUE(Bvk::LedColourOfState(row.flags) == row.colour) << std::hex << row.flags;
    }
}

// --- robot ini ---

std::string Joint(int n, std::string const& extra = "") {
    return "<Joint" + std::to_string(n) + " ID=\"" + std::to_string(0x10 * (n + 1)) +
           "\" GearScale=\"100\" GearZero=\"5\" GearPlay=\"0.1\" GearPlayInc=\"0.01\" CurrentScale=\"2\" "
           "CurrentZero=\"1\" " +
           extra + "/>";
}

// Fixture for the ini tests. It owns the temporary directory and keeps the process-wide operation
// mode from leaking into other tests.
class BvkConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // Both values live in a singleton and may still hold the result of an earlier test.
        // Starting from an empty reason and NORMAL makes a later SERIOUS_FAIL attributable to the
        // file just read.
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.opMode.store(NORMAL);
    }
    void TearDown() override {
        StateSingleton::SetSeriousFailReason("");
        // Puts back the mode that was found when the fixture was constructed, not simply NORMAL.
        StateSingleton::m_Instance.opMode.store(m_Mode);
    }

    // Writes the file and reads it into a fresh protocol.
    std::shared_ptr<HardwareProtocolBvkCANV2> Read(std::string const& text, BvkCANVersion version = CANV2) {
        std::string const path = (m_Dir / "robot.xml").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Init opens the file. Opening truncates, so repeated calls within one test replace
        // the previous content.
        std::ofstream(path) << text;
        auto protocol = std::make_shared<HardwareProtocolBvkCANV2>(nullptr, version);
        protocol->Init("name", "type", path);
        return protocol;
    }

    // The joints and rest texts go inside BusConfiguration, while the referencing text is its
    // sibling directly under Robot. Passing an empty string for referencing produces a file
    // without that line.
    static std::string Ini(std::string const& bus, std::string const& joints, std::string const& rest,
                           std::string const& referencing = "<Referencing Mandatory=\"false\"/>") {
        return "<?xml version=\"1.0\"?>\n<Robot>\n<BusConfiguration " + bus + ">\n" + joints + rest +
               "</BusConfiguration>\n" + referencing + "\n</Robot>\n";
    }

    static std::string Good() {
        return Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"2\"/>" + Joint(0) + Joint(1), "<Base ID=\"5\"/>");
    }

    Tarvik::Test::TempDir m_Dir;
    // Initialised during construction, which GoogleTest performs before SetUp, so it holds the
    // mode from before SetUp stores NORMAL.
    int m_Mode{StateSingleton::m_Instance.opMode.load()};
};

// Each row is complete up to the gap it names, so the checks made before that point pass and the
// reason belongs to the gap itself. Unusable values share the reason of a missing attribute: GapMS
// of -1 or "fast" gives 65 just like no GapMS, and a joint ID of -1 gives 69 just like no ID.
TEST_F(BvkConfig, EachGapGivesItsReason) {
    struct Row {
        char const* gap;
        std::string text;
        char const* reason;
        // Expected FATAL log line, or nullptr where the row checks only the reason and the mode.
        char const* line;
    };
    std::string const joints = "<Joints NrOfJoints=\"2\"/>" + Joint(0) + Joint(1);
    // The count 147389112 must be refused like a missing NrOfJoints, with reason 67 and the same
    // log line, instead of being used as a number of axes.
    std::vector<Row> const rows = {
        {"not XML", "<Robot><BusConfiguration", "62 Robot ini file not valid", nullptr},
        {"no Robot", "<?xml version=\"1.0\"?><Other/>", "63 Robot ini file not complete",
         "BvkCANv2: line Robot not found in robot ini file!"},
        {"no BusConfiguration", "<Robot><Referencing/></Robot>", "64 Robot ini file not complete",
         "BvkCANv2: line BusConfiguration not found in robot ini file!"},
        {"no GapMS", Ini("", joints, ""), "65 Robot ini file not complete",
         "BvkCANv2: attribute GapMS not found in line BusConfiguration of robot ini file!"},
        {"GapMS -1", Ini("GapMS=\"-1\"", joints, ""), "65 Robot ini file not complete", nullptr},
        {"GapMS text", Ini("GapMS=\"fast\"", joints, ""), "65 Robot ini file not complete", nullptr},
        {"no Joints", Ini("GapMS=\"0\"", Joint(0), ""), "66 Robot ini file not complete",
         "BvkCANv2: line Joints not found in robot ini file!"},
        {"no NrOfJoints", Ini("GapMS=\"0\"", "<Joints/>", ""), "67 Robot ini file not complete",
         "BvkCANv2: attribute NrOfJoints not found in line Joints of robot ini file!"},
        {"NrOfJoints -1", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"-1\"/>", ""), "67 Robot ini file not complete",
         nullptr},
        {"NrOfJoints beyond the bus", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"147389112\"/>", ""),
         "67 Robot ini file not complete", "BvkCANv2: attribute NrOfJoints not found in line Joints of robot ini file!"},
        {"no Joint1", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"2\"/>" + Joint(0), ""), "68 Robot ini file not complete",
         "BvkCANv2: joint definition not found!"},
        {"no ID", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/><Joint0 GearScale=\"1\" GearZero=\"0\"/>", ""),
         "69 Robot ini file not complete", "BvkCANv2: joint ID not found!"},
        {"ID -1",
         Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/><Joint0 ID=\"-1\" GearScale=\"1\" GearZero=\"0\"/>", ""),
         "69 Robot ini file not complete", nullptr},
        {"no GearScale", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/><Joint0 ID=\"16\" GearZero=\"0\"/>", ""),
         "70 Robot ini file not complete", "BvkCANv2: joint GearScale not found!"},
        {"no GearZero", Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/><Joint0 ID=\"16\" GearScale=\"1\"/>", ""),
         "71 Robot ini file not complete", "BvkCANv2: joint GearZero not found!"},
        {"no Referencing", Ini("GapMS=\"0\"", joints, "", ""), "72 Robot ini file not complete",
         "BvkCANv2: line Referencing not found in robot ini file!"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.gap);
        // The previous row left a reason and SERIOUS_FAIL behind. Without this reset, a row that
        // no longer fails would still pass the mode check.
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.opMode.store(NORMAL);
        // Created per row and before Read, so that the log lines written during Init are captured
        // for this row.
        LogCapture log;
        Read(row.text);
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), row.reason);
        EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
        if (row.line != nullptr) {
            EXPECT_TRUE(log.Contains(LogLevel::FATAL, row.line));
        }
    }
}

TEST_F(BvkConfig, MissingFileGivesReason61) {
    LogCapture log;
    auto protocol = std::make_shared<HardwareProtocolBvkCANV2>();
    std::string const path = (m_Dir / "absent.xml").string();
    // Calls Init directly because Read would create the file. Unlike the gaps inside a file, which
    // are logged as FATAL, a missing file is logged as ERROR, yet it still ends in SERIOUS_FAIL.
    protocol->Init("n", "t", path);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "61 Robot ini file not found");
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: File " + path + " not available!"));
}

// Three joints are announced but only Joint0 is defined, so reading stops at Joint1 with reason
// 68.
TEST_F(BvkConfig, AMissingJointKeepsWhatWasReadBefore) {
    auto const protocol = Read(Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"3\"/>" + Joint(0), "<Base/>"));
    // The axis list already has its full announced size although reading failed. This is an ASSERT
    // because the lines below index up to element 2.
    ASSERT_EQ(protocol->GetRobotAxisCount(), 3u);
    EXPECT_EQ(protocol->robotAxes[0]->canId.GetValue(), 0x10);
    // Axes 1 and 2 were never reached in the file, so 16 and 32 are the values they had before
    // reading. Axis 1 thus has the same number as axis 0, whose 0x10 did come from the file.
    EXPECT_EQ(protocol->robotAxes[1]->canId.GetValue(), 16);
    EXPECT_EQ(protocol->robotAxes[2]->canId.GetValue(), 32);
    EXPECT_EQ(protocol->GetBaseModule(), nullptr) << "reading stopped before the base module";
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "68 Robot ini file not complete");
}

// Fixes the reading order: the missing Referencing line is noticed only after joints and base have
// been taken over, so both are present despite reason 72.
TEST_F(BvkConfig, AMissingReferencingComesAfterJointsAndBase) {
    auto const protocol = Read(Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/>" + Joint(0), "<Base ID=\"7\"/>", ""));
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "72 Robot ini file not complete");
    EXPECT_EQ(protocol->robotAxes.at(0)->canId.GetValue(), 0x10);
    ASSERT_NE(protocol->GetBaseModule(), nullptr);
    EXPECT_EQ(protocol->GetBaseModule()->canId.GetValue(), 7);
}

// A bad base ID is tolerated, unlike a bad joint ID: the module is still created with ID 1, an
// error is logged and the mode stays NORMAL.
TEST_F(BvkConfig, ABaseIdThatIsNoCanIdentifierGivesTheDefault) {
    struct Row {
        char const* id;
        int expected;
        bool refused;
    };
    for (Row const& row : {Row{"-5", 1, true}, Row{"-1", 1, true}, Row{"x", 1, true}, Row{"7", 7, false}}) {
        SCOPED_TRACE(row.id);
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.opMode.store(NORMAL);
        LogCapture log;
        // Declared outside the assertion because the assignment happens inside the ASSERT_NO_THROW
        // statement and the result is needed afterwards.
        std::shared_ptr<HardwareProtocolBvkCANV2> protocol;
        ASSERT_NO_THROW(protocol = Read(Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"1\"/>" + Joint(0),
                                            std::string("<Base ID=\"") + row.id + "\"/>")));
        ASSERT_NE(protocol->GetBaseModule(), nullptr);
        EXPECT_EQ(protocol->GetBaseModule()->canId.GetValue(), row.expected);
        // Compares two booleans, so the row with the valid ID 7 also proves that no error line is
        // written.
        EXPECT_EQ(log.Contains(LogLevel::ERROR, "Base module defined but could not parse CAN ID, using default ID"),
                  row.refused);
        EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    }
}

// Joint 0 carries its optional gear and current values, while Joint1 has only ID, scale, zero and
// a version. One file thus shows both the values read and the defaults, and that missing optional
// values do not cause a serious failure.
TEST_F(BvkConfig, ACompleteFileConfiguresJointsBaseAndFlags) {
    LogCapture log;
    auto const protocol =
        Read(Ini("GapMS=\"2.5\" ParameterInterfaceVersion=\"2\" LogAbsEnc=\"true\" IgnoreErrors=\"9\" "
                 "DOutBehavior=\"NoDisable\"",
                 "<Joints NrOfJoints=\"2\"/>" + Joint(0, "CheckReady=\"true\" ProtocolVersion=\"2\"") +
                     "<Joint1 ID=\"32\" GearScale=\"-3\" GearZero=\"0\" ProtocolVersion=\"4\"/>",
                 "<Base ID=\"5\"/><SequencedEnable ByReadyFlag=\"true\"/>"));
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    EXPECT_FLOAT_EQ(protocol->gapMS, 2.5f);
    // ParameterInterfaceVersion 2 selects CANV3 and overrides the CANV2 that Read passes to the
    // constructor. The per-joint ProtocolVersion counts differently: there, 2 means CANV2, as
    // joint 0 shows below.
    EXPECT_EQ(protocol->defaultVersion, CANV3);
    EXPECT_TRUE(protocol->logAbsEnc);
    EXPECT_EQ(protocol->ignoreErrors, 9);
    EXPECT_EQ(protocol->dOutBehavior, HardwareProtocolBvkCANV2::DOutNoDisable);
    EXPECT_TRUE(protocol->sequencedEnable);
    EXPECT_FALSE(protocol->referencingMandatory);
    ASSERT_EQ(protocol->GetRobotAxisCount(), 2u);
    auto const& first = *protocol->robotAxes[0];
    EXPECT_EQ(first.canId.GetValue(), 0x10);
    EXPECT_DOUBLE_EQ(first.gearScale, 100.0);
    EXPECT_DOUBLE_EQ(first.gearZero, 5.0);
    EXPECT_FLOAT_EQ(first.gearPlay, 0.1f);
    EXPECT_FLOAT_EQ(first.gearPlayIncrement, 0.01f);
    EXPECT_DOUBLE_EQ(first.currentScale, 2.0);
    EXPECT_DOUBLE_EQ(first.currentZero, 1.0);
    EXPECT_TRUE(first.checkReady);
    EXPECT_EQ(first.protocolVersion, CANV2);
    auto const& second = *protocol->robotAxes[1];
    EXPECT_EQ(second.protocolVersion, CANV3) << "version 4 falls back to the default";
    // Neither joint line gives temperature values, so these are the built-in defaults. The current
    // scale, by contrast, defaults to 0.
    EXPECT_FLOAT_EQ(second.temperatureScale, 0.3125f);
    EXPECT_FLOAT_EQ(second.temperatureZero, -25.6f);
    EXPECT_DOUBLE_EQ(second.currentScale, 0.0);
    EXPECT_EQ(protocol->GetBaseModule()->canId.GetValue(), 5);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: GapMS: 2.5"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Fallback ParameterInterfaceVersion: CANV3"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Protocol BvkCANV2: 2 joints:"));
    // The log prints three decimals. The default temperature scale 0.3125 is exactly representable
    // in binary, so it is a true tie and appears as 0.312, rounded to the even digit.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Joint 0: CAN ID 0x10 - GearScale 100.000 - GearZero 5.000 - GearPlay "
                                             "0.100 - GearPlayInc 0.010 - TempScale 0.312 - TempZero -25.600 - "
                                             "CurrentScale 2.000 - CurrentZero 1.000 - Protocol CANV2"));
    // These three lines can come only from Joint1, since joint 0 has the attributes. The levels
    // differ: a missing GearPlay or CurrentScale is a warning, a missing GearPlayInc an error.
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "BvkCANv2: joint GearPlay not found!"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "BvkCANv2: joint GearPlayInc not found!"));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "BvkCANv2: joint CurrentScale not found!"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Base: CAN ID 0x05"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Referencing mandatory: false"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: Sequenced motor enable by ready flag is enabled"));
    // The file says "NoDisable" but the log shows "nodisable", so the value is matched without
    // regard to case.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "BvkCANv2: DOut behavior \"nodisable\": Keep DIO modules on disable, "
                                             "keep disabled on error"));
}

// Absent or unusable optional values fall back quietly: an unknown DOutBehavior gives 2 and
// IgnoreErrors of -2 gives 5, the same as when they are missing. IgnoreErrors of 0 is a valid
// setting and is kept.
TEST_F(BvkConfig, OptionalValuesTable) {
    struct Row {
        char const* bus;
        // Version passed to the constructor. It is the result when the file names none; in the
        // rows with interface version 0 and 2 it differs from the expected version, which proves
        // that the file wins.
        BvkCANVersion constructed;
        BvkCANVersion version;
        int32_t behaviour;
        int32_t ignore;
    };
    for (Row const& row : {Row{"GapMS=\"0\"", CANV3, CANV3, 2, 5},
                           Row{"GapMS=\"0\" ParameterInterfaceVersion=\"1\"", CANV3, CANV3, 2, 5},
                           Row{"GapMS=\"0\" ParameterInterfaceVersion=\"0\"", CANV3, CANV2, 2, 5},
                           Row{"GapMS=\"0\" ParameterInterfaceVersion=\"2\"", CANV2, CANV3, 2, 5},
                           Row{"GapMS=\"0\" DOutBehavior=\"ALWAYS\"", CANV2, CANV2, 0, 5},
                           Row{"GapMS=\"0\" DOutBehavior=\"reenable\"", CANV2, CANV2, 3, 5},
                           Row{"GapMS=\"0\" DOutBehavior=\"sometimes\"", CANV2, CANV2, 2, 5},
                           Row{"GapMS=\"0\" IgnoreErrors=\"-2\"", CANV2, CANV2, 2, 5},
                           Row{"GapMS=\"0\" IgnoreErrors=\"0\"", CANV2, CANV2, 2, 0}}) {
        SCOPED_TRACE(row.bus);
        // Zero joints is accepted, unlike a negative count, and leaves an empty axis list. With no
        // Base line either, the base module stays null.
        auto const protocol = Read(Ini(row.bus, "<Joints NrOfJoints=\"0\"/>", ""), row.constructed);
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
        EXPECT_EQ(protocol->defaultVersion, row.version);
        EXPECT_EQ(protocol->dOutBehavior, row.behaviour);
        EXPECT_EQ(protocol->ignoreErrors, row.ignore);
        EXPECT_EQ(protocol->GetRobotAxisCount(), 0u);
        EXPECT_EQ(protocol->GetBaseModule(), nullptr);
        EXPECT_TRUE(protocol->referencingMandatory == false);
    }
}

// Separates a missing base ID from an unreadable one. Both give ID 1, but only the unreadable "x"
// logs an error.
TEST_F(BvkConfig, BaseModuleIdentifier) {
    struct Row {
        char const* base;
        int id;
        bool errorLine;
    };
    for (Row const& row :
         {Row{"<Base/>", 1, false}, Row{"<Base ID=\"x\"/>", 1, true}, Row{"<Base ID=\"9\"/>", 9, false}}) {
        SCOPED_TRACE(row.base);
        LogCapture log;
        auto const protocol = Read(Ini("GapMS=\"0\"", "<Joints NrOfJoints=\"0\"/>", row.base));
        // Must stop the test on null because the next line dereferences the module.
        ASSERT_NE(protocol->GetBaseModule(), nullptr);
        EXPECT_EQ(protocol->GetBaseModule()->canId.GetValue(), row.id);
        EXPECT_EQ(log.Contains(LogLevel::ERROR, "Base module defined but could not parse CAN ID, using default ID"),
                  row.errorLine);
    }
}

} // namespace
} // namespace Tarvik::Hardware
