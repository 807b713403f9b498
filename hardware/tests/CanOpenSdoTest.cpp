// The SDO client: byte-exact request and download frames, the object table
// and the handling of answers into the module objects.

#include "hardware/canopen/CanOpenSDO.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/tests/CanOpenTestSupport.h"

#include <gtest/gtest.h>

namespace Tarvik::Hardware {
namespace {

using CanOpenTest::Bytes;
using CanOpenTest::Frame;
using CanOpenTest::Written;
using Logging::LogLevel;

class CanOpenSdo : public ::testing::Test {
protected:
    CanOpenTest::RecordingBus rec;
    HardwareProtocolCANopenSDO sdo{rec.iface, false};
    std::shared_ptr<AxisModuleCanOpen> axis = std::make_shared<AxisModuleCanOpen>(CanId(5u));
    std::shared_ptr<DigitalIOModuleCanOpen> io = std::make_shared<DigitalIOModuleCanOpen>(CanId(7u), 16, 16, 0, 0);
    Tarvik::Test::LogCapture logs;
};

TEST_F(CanOpenSdo, TableHoldsEveryRowInOrderWithItsWidthAndAccess) {
    auto const& rows = sdo.Parameters();
    // The listed objects plus entries 5 to 8 of the two IO mapping objects.
    EXPECT_EQ(rows.size(), 186u + 8u);
    EXPECT_EQ(rows.front().index, 0x1001);
    EXPECT_EQ(rows[1].rowCode, 0); // 0x1003/0 counts entries
    EXPECT_EQ(rows[2].rowCode, 1);
    ASSERT_NE(sdo.Find(0x1008, 32), nullptr);
    EXPECT_EQ(sdo.Find(0x1008, 33), nullptr);
    EXPECT_EQ(sdo.Find(0x6040, 0)->width, 1);
    EXPECT_EQ(sdo.Find(0x6041, 0)->access, HardwareProtocolCANopenSDO::AccessReadOnly);
    EXPECT_EQ(sdo.Find(0x607A, 0)->width, 3);
    EXPECT_EQ(sdo.Find(0x3212, 1)->name, "Motor Drive Flags - Legacy Power Mode");
    EXPECT_EQ(sdo.Find(0x1600, 8)->width, 3);
    EXPECT_EQ(sdo.Find(0x1601, 5), nullptr);
}

struct DownloadCase {
    int index;
    int subindex;
    uint32_t value;
    Bytes expected;
};

TEST_F(CanOpenSdo, RequestAndTableDownloadsAreByteExact) {
    sdo.RequestSDO(CanId(5u), 0x6064, 0);
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x605, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0}}}));
    DownloadCase const cases[] = {
        {0x6060, 0, 8, {0x2F, 0x60, 0x60, 0x00, 0x08, 0, 0, 0}},
        {0x6040, 0, 15, {0x2B, 0x40, 0x60, 0x00, 0x0F, 0, 0, 0}},
        {0x607A, 0, 305419896, {0x23, 0x7A, 0x60, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {0x6040, 0, 0x12345, {0x2B, 0x40, 0x60, 0x00, 0x45, 0x23, 0, 0}}, // only the object's width
    };
    for (DownloadCase const& c : cases) {
        sdo.SendSDO(CanId(5u), c.index, c.subindex, c.value);
        EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x605, c.expected}})) << std::hex << c.index;
    }
}

TEST_F(CanOpenSdo, ObjectsOutsideTheTableAreLoggedAndNotSent) {
    sdo.SendSDO(CanId(5u), 0x6040, 1, 1);
    sdo.RequestSDO(CanId(5u), 0x6040, 1);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "ERROR - could not find SDO 0x6040, subindex 1 in list!"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RequestSDO Error: index 0x6040 with subindex 1 not defined!"));
}

TEST_F(CanOpenSdo, ExplicitDownloadTakesOneToFourBytes) {
    sdo.SendSDO(CanId(5u), 0x2000, 1, 3, 0xAABBCCDDu);
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x605, {0x27, 0x00, 0x20, 0x01, 0xDD, 0xCC, 0xBB, 0x00}}}));
    sdo.SendSDO(CanId(5u), 0x2000, 1, 0, 1);
    sdo.SendSDO(CanId(5u), 0x2000, 1, 5, 1);
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(CanOpenSdo, AnswersFillTheAxisFields) {
    axis->gearScale = 100.0;
    axis->gearZero = 50.0;
    axis->targetProfile = AxisModuleCanOpen::IPO;
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x43, 0x64, 0x60, 0x00, 0x1A, 0x27, 0x00, 0x00})); // 10010 counts
    EXPECT_DOUBLE_EQ(axis->actualPosition, 99.6);
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0, 0}));
    EXPECT_EQ(axis->statusword, 0x0237);
    EXPECT_TRUE(axis->GetState()->IsEnabled());
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x61, 0x60, 0x00, 0x09, 0, 0, 0}));
    EXPECT_EQ(axis->actualProfile, AxisModuleCanOpen::CSV);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "CANopen: Actual profile 5 of joint 0x05 does not match target profile 2."));
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x98, 0x60, 0x00, 0xFE, 0, 0, 0}));
    EXPECT_EQ(axis->homingMethod, -2);
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x43, 0x14, 0x40, 0x01, 0xC0, 0x5D, 0, 0})); // 24000 mV
    EXPECT_NEAR(axis->axisSupplyVoltage, 24.0, 1e-4);
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4B, 0x01, 0x37, 0x00, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(axis->limitSwitchErrorOption, -1);
    // A confirmed download changes nothing, whatever its index.
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x60, 0x64, 0x60, 0x00, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(axis->actualPosition, 99.6);
}

TEST_F(CanOpenSdo, IdentityCharactersAndTheirAbortEndTheText) {
    char const text[] = "AB\x01";
    for (int s = 1; s <= 3; ++s) {
        sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x08, 0x10, static_cast<unsigned char>(s),
                                               static_cast<unsigned char>(text[s - 1]), 0, 0, 0}));
    }
    EXPECT_EQ(axis->DeviceName(), "AB"); // the non-printable byte ends it
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x08, 0x10, 0x03, 'C', 0, 0, 0}));
    EXPECT_EQ(axis->DeviceName(), "ABC");
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x80, 0x08, 0x10, 0x02, 0x11, 0x00, 0x09, 0x06}));
    EXPECT_EQ(axis->DeviceName(), "A");
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(CanOpenSdo, AbortsAreReportedWithTheirText) {
    axis->actualPosition = 3.0;
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x80, 0x64, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "CANopen SDO ERROR: object not existing (object: 0x6064, subindex: 0, device ID: 5)"));
    EXPECT_DOUBLE_EQ(axis->actualPosition, 3.0);
    EXPECT_EQ(sdo.ParseSDOError(axis, Frame(0x585, {0x80, 0x40, 0x60, 0x00, 0x34, 0x12, 0x00, 0x00})),
              "unknown error: 1234 (object: 0x6040, subindex: 0, device ID: 5)");
}

TEST_F(CanOpenSdo, ErrorRegisterAnswerAsksForTheNewestEntryOnlyWhenSet) {
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x01, 0x10, 0x00, 0x00, 0, 0, 0}));
    EXPECT_TRUE(rec.Take().empty());
    sdo.ParseSDOAnswer(axis, Frame(0x585, {0x4F, 0x01, 0x10, 0x00, 0x81, 0, 0, 0}));
    EXPECT_EQ(axis->errorRegister, 0x81);
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x605, {0x40, 0x03, 0x10, 0x01, 0, 0, 0, 0}}}));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Error #0 at joint 0x05: class='GEN_MAN' number='unknown 0xff' "
                                              "code='unknown 0xffff'"));
}

TEST_F(CanOpenSdo, IoAnswersSetBlocksAndInputBytes) {
    sdo.ParseSDOAnswer(io, Frame(0x587, {0x4F, 0x00, 0x60, 0x00, 0x02, 0, 0, 0}));
    sdo.ParseSDOAnswer(io, Frame(0x587, {0x4F, 0x00, 0x62, 0x00, 0x00, 0, 0, 0}));
    EXPECT_EQ(io->inputBlocks, 2);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "CANopen: Got number of DIn subindices for module with ID 0x07: 2 (up to 16 inputs)"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: No DOut on IO module with ID 0x07"));
    io->inputs = 0x00FF00FF00FF00FFull;
    sdo.ParseSDOAnswer(io, Frame(0x587, {0x4F, 0x00, 0x60, 0x08, 0xA5, 0, 0, 0}));
    EXPECT_EQ(io->inputs, 0xA5FF00FF00FF00FFull);
    EXPECT_EQ(io->GetState()->GetStatusCode() & Status::HardwareStateCANopenLegacy::ModuleDead, 0u);
    // A current answer of an IO node changes nothing.
    sdo.ParseSDOAnswer(io, Frame(0x587, {0x43, 0x39, 0x20, 0x02, 0x10, 0, 0, 0}));
    EXPECT_EQ(io->inputs, 0xA5FF00FF00FF00FFull);
}

TEST_F(CanOpenSdo, CurrentsGiveTheVectorMagnitude) {
    // Open loop I_a 0.3 A, I_b 0.4 A; closed loop I_d/I_q the same: 500 mA.
    for (uint32_t submode : {0u, 1u}) {
        axis->motorDriveSubmode = submode;
        sdo.ParseSDOAnswer(
            axis, Frame(0x585, {0x43, 0x39, 0x20, static_cast<unsigned char>(submode ? 1 : 3), 0x2C, 0x01, 0, 0}));
        sdo.ParseSDOAnswer(
            axis, Frame(0x585, {0x43, 0x39, 0x20, static_cast<unsigned char>(submode ? 2 : 4), 0x90, 0x01, 0, 0}));
        EXPECT_NEAR(axis->motorCurrent, 500.0, 1e-3) << submode;
    }
}

} // namespace
} // namespace Tarvik::Hardware
