#include "hardware/CanOpenModules.h"
#include "hardware/CanV2Modules.h"
#include "hardware/SystemSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tarvik::Hardware {
namespace {

TEST(BaseModuleCanV2, ErrorTextsNameTheSetBitsOfTheirOwnByte) {
    BaseModuleCanV2 base(CanId(0x40));
    struct Case {
        uint8_t lowVoltage;
        uint8_t overCurrent;
        char const* lowVoltageText;
        char const* overCurrentText;
    };
    for (Case const c : {Case{0x05, 0x0A, "VIN,DIO", "Motor,PiPower"}, Case{0x08, 0x01, "Logic", "Input"},
                         Case{0x00, 0x00, "NoError", "NoError"}, Case{0x30, 0x0F, "", "Input,Motor,DIO,PiPower"}}) {
        base.SetBaseLowVoltageErrorBits(c.lowVoltage);
        base.SetBaseOverCurrentErrorBits(c.overCurrent);
        EXPECT_EQ(base.GetBaseLowVoltageErrorStr(), c.lowVoltageText);
        EXPECT_EQ(base.GetBaseOverCurrentErrorStr(), c.overCurrentText);
    }
}

TEST(BaseModuleCanV2, ErrorBitSettersReportAChangeOnly) {
    BaseModuleCanV2 base(CanId(0x40));
    EXPECT_TRUE(base.SetBaseLowVoltageErrorBits(3));
    EXPECT_FALSE(base.SetBaseLowVoltageErrorBits(3));
    EXPECT_EQ(base.GetBaseLowVoltageErrorBits(), 3);
}

TEST(BaseModuleCanV2, FilteredValuesReportEachSampleOnce) {
    BaseModuleCanV2 base(CanId(0x40));
    base.SetBaseInputVoltage(24.0);
    base.SetBaseInputVoltage(26.0);
    base.SetBaseMotorCurrentMax(1200.0);
    base.SetBaseMotorCurrentMax(800.0);
    EXPECT_DOUBLE_EQ(base.inputVoltage, 26.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputVoltageFilteredAvg(), 25.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputVoltageFilteredAvg(), 0.0);
    EXPECT_DOUBLE_EQ(base.GetBaseMotorCurrentMaxFiltered(), 1200.0);
    EXPECT_DOUBLE_EQ(base.GetBaseMotorCurrentMaxFiltered(), std::numeric_limits<double>::min());
}

TEST(ModuleTexts, ProfilesVersionsAndHostTypes) {
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(1), "Position");
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(7), "Homing (set-to-zero)");
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(0), "unknown");
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(8), "unknown");
    EXPECT_EQ(BvkCANVersionToString(CANV3), "CANV3");
    EXPECT_EQ(BvkCANVersionToString(static_cast<BvkCANVersion>(4)), "unknown");
    EXPECT_EQ(SystemSupport::SystemTypeToString(static_cast<SystemSupport::SystemType>(7)), "unknown");
    EXPECT_EQ(SystemSupport::SystemTypeToString(SystemSupport::Raspberry), "Raspberry");
}

TEST(SystemSupport, IssueTextDecidesBeforeTheKernelRelease) {
    using namespace SystemSupport;
    EXPECT_EQ(ClassifyHost("Raspbian GNU/Linux 11 \\n \\l\n", "6.1.0-WSL2"), Raspberry);
    EXPECT_EQ(ClassifyHost("Phytec Raspbian", ""), Raspberry);
    EXPECT_EQ(ClassifyHost("Yocto Phytec BSP", ""), Phytec);
    EXPECT_EQ(ClassifyHost("raspbian", "5.10.0"), LinuxGeneric);
    EXPECT_EQ(ClassifyHost("", "4.4.0-19041-Microsoft"), WSL);
    EXPECT_EQ(ClassifyHost("Debian", "5.15.90.1-microsoft-standard-WSL2"), WSL);
}

TEST(AxisModule, ReferencingOffsetStartsUnsetAndResets) {
    AxisModuleCanV2 axis(CanId(0x10));
    EXPECT_FALSE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), 0);
    axis.SetReferencingOffset(-120);
    EXPECT_TRUE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), -120);
    axis.ResetReferencingOffset();
    EXPECT_FALSE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), 0);
    EXPECT_FALSE(axis.is_enabled()); // no state reported yet
}

} // namespace
} // namespace Tarvik::Hardware
