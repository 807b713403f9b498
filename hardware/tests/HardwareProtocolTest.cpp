#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolSimulation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Tarvik::Hardware {
namespace {

std::shared_ptr<AxisModuleCanV2> Axis(int id, double current, bool referenced) {
    auto axis = std::make_shared<AxisModuleCanV2>(CanId(static_cast<unsigned>(id)));
    axis->motorCurrent = current;
    axis->referenced = referenced;
    axis->boardTemperature = id;
    axis->motorTemperature = 2.0 * id;
    return axis;
}

class GlobalIndex : public ::testing::Test {
protected:
    GlobalIndex() {
        protocol.robotAxes = {Axis(0x10, -2.7, true), Axis(0x14, 2.7, true)};
        protocol.externalAxes = {Axis(0x20, 1.0, false)};
        protocol.digitalIOModules = {std::make_shared<DigitalIOModuleCanV2>(CanId(0x30), 8, 8, 0, 0)};
    }
    HardwareProtocolBvkCANV2 protocol;
};

TEST_F(GlobalIndex, AxesComeInGroupOrderThenTheIOModules) {
    EXPECT_EQ(protocol.GetAllAxisCount(), 3u);
    EXPECT_EQ(protocol.GetAxis(1), protocol.robotAxes[1]);
    EXPECT_EQ(protocol.GetAxis(2), protocol.externalAxes[0]);
    EXPECT_EQ(protocol.GetModule(3), protocol.digitalIOModules[0]);
    try {
        protocol.GetAxis(3);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "axis index out of range");
    }
    EXPECT_THROW(protocol.GetModule(4), std::out_of_range);
}

TEST_F(GlobalIndex, CurrentsAreTruncatedAndUnusedSlotsAreZero) {
    int currents[HardwareProtocol::ModuleSlots];
    std::fill(std::begin(currents), std::end(currents), 99);
    protocol.GetCurrents(currents);
    EXPECT_EQ(currents[0], -2);
    EXPECT_EQ(currents[1], 2);
    EXPECT_EQ(currents[2], 1);
    EXPECT_EQ(currents[3], 0);
    EXPECT_EQ(currents[15], 0);

    float board[HardwareProtocol::ModuleSlots];
    float motor[HardwareProtocol::ModuleSlots];
    protocol.GetTemperatures(board, motor);
    EXPECT_FLOAT_EQ(board[2], 0x20);
    EXPECT_FLOAT_EQ(motor[2], 0x40);
    EXPECT_FLOAT_EQ(motor[3], 0.0f);
}

TEST_F(GlobalIndex, ReferenceStatusCoversRobotAndExternalAxes) {
    EXPECT_FALSE(protocol.IsReferenced());
    bool referenced[HardwareProtocol::ModuleSlots];
    std::fill(std::begin(referenced), std::end(referenced), true);
    bool all = true;
    protocol.GetReferenceStatus(referenced, all);
    EXPECT_FALSE(all);
    EXPECT_TRUE(referenced[0]);
    EXPECT_FALSE(referenced[2]);
    EXPECT_TRUE(referenced[3]); // later entries keep their values

    protocol.externalAxes[0]->referenced = true;
    EXPECT_TRUE(protocol.IsReferenced());
    protocol.robotAxes[0]->referencing = true;
    EXPECT_TRUE(protocol.IsReferencing());
}

TEST(HardwareProtocolSimulation, ConnectsAtOnceAndHasNoModules) {
    HardwareProtocolSimulation protocol(7, -3);
    EXPECT_FALSE(protocol.GetConnectionStatus());
    protocol.Connect();
    EXPECT_TRUE(protocol.GetConnectionStatus());
    EXPECT_TRUE(protocol.GetInterface()->IsConnected());
    EXPECT_EQ(protocol.GetInterface()->GetMessageDumpSize(), 0u);
    EXPECT_EQ(protocol.GetAllAxisCount(), 0u);
    EXPECT_EQ(protocol.GetDigitalInputCntDefault(), 7u);
    EXPECT_EQ(protocol.GetDigitalOutputCntDefault(), 0u);
    EXPECT_TRUE(protocol.IsMotorsEnabled());
    EXPECT_TRUE(protocol.IsReferenced());
    try {
        protocol.GetDigitalIOModule(0);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "tried to access invalid digital IO module number");
    }
    protocol.Disconnect();
    EXPECT_FALSE(protocol.GetConnectionStatus());
}

} // namespace
} // namespace Tarvik::Hardware
