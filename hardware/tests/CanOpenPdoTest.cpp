// The PDO codec: byte-exact receive PDOs and the decoding of transmit PDOs.

#include "hardware/canopen/CanOpenPDO.h"
#include "hardware/canopen/CanOpenSDO.h"
#include "hardware/tests/CanOpenTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tarvik::Hardware {
namespace {

using CanOpenTest::Frame;
using CanOpenTest::Written;

class CanOpenPdo : public ::testing::Test {
protected:
    CanOpenTest::RecordingBus rec;
    HardwareProtocolCANopenSDO sdo{rec.iface, false};
    HardwareProtocolCANopenPDO pdo{rec.iface, &sdo, false};
    std::shared_ptr<AxisModuleCanOpen> axis = std::make_shared<AxisModuleCanOpen>(CanId(3u));
    std::shared_ptr<DigitalIOModuleCanOpen> io = std::make_shared<DigitalIOModuleCanOpen>(CanId(9u), 64, 64, 0, 0);
};

TEST_F(CanOpenPdo, PositionSetPointsAreTruncatedAndSaturated) {
    axis->targetProfile = AxisModuleCanOpen::CSP;
    pdo.SendPosPDO(axis, 1000.9);
    pdo.SendPosPDO(axis, -1.5);
    pdo.SendPosPDO(axis, 1e12);
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x203, {0xE8, 0x03, 0x00, 0x00}},
                                                {0x203, {0xFF, 0xFF, 0xFF, 0xFF}},
                                                {0x203, {0xFF, 0xFF, 0xFF, 0x7F}}}));
    EXPECT_EQ(HardwareProtocolCANopenPDO::ToInt32(-1e12), std::numeric_limits<int32_t>::min());
}

TEST_F(CanOpenPdo, EachSenderSendsOnlyForItsProfiles) {
    struct {
        int32_t profile;
        bool position;
        bool velocity;
    } const cases[] = {{AxisModuleCanOpen::Position, false, false}, {AxisModuleCanOpen::IPO, true, false},
                       {AxisModuleCanOpen::CSP, true, false},       {AxisModuleCanOpen::Velocity, false, true},
                       {AxisModuleCanOpen::CSV, false, true},       {AxisModuleCanOpen::Homing, false, false}};
    for (auto const& c : cases) {
        axis->targetProfile = c.profile;
        pdo.SendPosPDO(axis, 5);
        EXPECT_EQ(rec.Take().size(), c.position ? 1u : 0u) << c.profile;
        pdo.SendVelPDO(axis, 5);
        EXPECT_EQ(rec.Take().size(), c.velocity ? 1u : 0u) << c.profile;
    }
}

TEST_F(CanOpenPdo, OutputBlocksGoOutInOrder) {
    io->outputBlocks = 2;
    io->outputs = 0x201;
    pdo.SendDIOPDO(io);
    io->outputBlocks = 10;
    io->outputs = 0x0807060504030201ull;
    pdo.SendDIOPDO(io);
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x209, {0x01, 0x02}}, {0x209, {1, 2, 3, 4, 5, 6, 7, 8}}}));
}

TEST_F(CanOpenPdo, TransmitPdoOneGivesStatePositionAndProfile) {
    axis->targetProfile = AxisModuleCanOpen::IPO;
    axis->gearScale = 100.0;
    axis->gearZero = 0.0;
    pdo.ParsePDO(axis, 0x180, Frame(0x183, {0x37, 0x02, 0x10, 0x27, 0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(axis->statusword, 0x0237);
    EXPECT_DOUBLE_EQ(axis->actualPosition, 100.0);
    EXPECT_EQ(axis->errorRegister, 0);
    EXPECT_EQ(axis->actualProfile, AxisModuleCanOpen::CSP);
    EXPECT_TRUE(rec.Take().empty());
    pdo.ParsePDO(axis, 0x180, Frame(0x183, {0x37, 0x02, 0x10, 0x27, 0x00, 0x00, 0x01, 0x08}));
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x603, {0x40, 0x03, 0x10, 0x01, 0, 0, 0, 0}}}));
}

TEST_F(CanOpenPdo, TransmitPdosTwoAndThree) {
    axis->targetProfile = AxisModuleCanOpen::CSP;
    pdo.ParsePDO(axis, 0x280, Frame(0x283, {0xC0, 0x5D, 0, 0, 0x3B, 0x01, 0, 0}));
    EXPECT_NEAR(axis->axisSupplyVoltage, 24.0, 1e-4);
    EXPECT_NEAR(axis->boardTemperature, 31.5, 1e-4);
    pdo.ParsePDO(axis, 0x380, Frame(0x383, {0x2C, 0x01, 0, 0, 0x90, 0x01, 0, 0}));
    EXPECT_NEAR(axis->currentA, 0.3f, 1e-6);
    EXPECT_NEAR(axis->currentB, 0.4f, 1e-6);
    EXPECT_NEAR(axis->motorCurrent, 500.0, 1e-3);
    // Position axes and TPDO 4 are ignored.
    axis->targetProfile = AxisModuleCanOpen::Position;
    pdo.ParsePDO(axis, 0x280, Frame(0x283, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NEAR(axis->axisSupplyVoltage, 24.0, 1e-4);
}

TEST_F(CanOpenPdo, InputPdoOfAnIoNodeTakesItsBlocks) {
    io->inputBlocks = 1;
    pdo.ParseDIOPDO(io, 0x180, Frame(0x189, {0x5A, 0xFF}));
    EXPECT_EQ(io->inputs, 0x5Au);
    EXPECT_FALSE(io->GetState()->IsModuleDead());
    auto const before = io->GetState();
    pdo.ParseDIOPDO(io, 0x280, Frame(0x289, {0x00}));
    EXPECT_EQ(io->inputs, 0x5Au);
    EXPECT_EQ(io->GetState(), before);
}

} // namespace
} // namespace Tarvik::Hardware
