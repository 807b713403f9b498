/*
 * Checks the module classes on their own, without a protocol: base board values and error texts,
 * referencing offsets, start states, the enabled query, firmware limits and channel limits. It
 * also covers the conversions to text and the detection of the host system. Most tests set fields
 * or states on a module directly and read the answer back, often from a table of cases. One test
 * uses a module from two threads.
 */
#include "testsupport/LogCapture.h"
#include "hardware/CanOpenModules.h"
#include "hardware/CanV2Modules.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/HardwareStateFairino.h"
#include "hardware/SystemSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace Tarvik::Hardware {
namespace {

// The dynamic class of a state.
std::type_info const& ClassOf(Status::IHardwareState const& state) { return typeid(state); }

// Both bytes use a name per bit, listed from the lowest bit up and joined by commas. Low voltage
// 0x05 has bits 0 and 2 set and gives "VIN,DIO", and over-current 0x0A has bits 1 and 3 and gives
// "Motor,PiPower". Bit 3 means "Logic" in one byte and "PiPower" in the other, so the tables must
// not be mixed up.
TEST(BaseModuleCanV2, ErrorTextsNameTheSetBitsOfTheirOwnByte) {
    BaseModuleCanV2 base(CanId(0x40));
    struct Case {
        uint8_t lowVoltage;
        uint8_t overCurrent;
        char const* lowVoltageText;
        char const* overCurrentText;
    };
    // The low voltage byte 0x30 sets bits that have no name. The text is then empty and not
    // "NoError", which is kept for a byte of zero.
    for (Case const c : {Case{0x05, 0x0A, "VIN,DIO", "Motor,PiPower"}, Case{0x08, 0x01, "Logic", "Input"},
                         Case{0x00, 0x00, "NoError", "NoError"}, Case{0x30, 0x0F, "", "Input,Motor,DIO,PiPower"}}) {
        // The cases share one base module, so the setters must replace the previous bits. Adding
        // them up would spoil the texts from the second case on.
        base.SetBaseLowVoltageErrorBits(c.lowVoltage);
        base.SetBaseOverCurrentErrorBits(c.overCurrent);
        EXPECT_EQ(base.GetBaseLowVoltageErrorStr(), c.lowVoltageText);
        EXPECT_EQ(base.GetBaseOverCurrentErrorStr(), c.overCurrentText);
    }
}

TEST(BaseModuleCanV2, ErrorBitSettersReportAChangeOnly) {
    BaseModuleCanV2 base(CanId(0x40));
    EXPECT_TRUE(base.SetBaseLowVoltageErrorBits(3));
    // Repeating the stored value reports false, so a caller can react to changes alone.
    EXPECT_FALSE(base.SetBaseLowVoltageErrorBits(3));
    EXPECT_EQ(base.GetBaseLowVoltageErrorBits(), 3);
}

TEST(BaseModuleCanV2, EachValueReachesItsOwnFilter) {
    BaseModuleCanV2 base(CanId(0x40));
    EXPECT_EQ(base.inputCount, 0u);
    EXPECT_EQ(base.outputCount, 0u);
    // The values differ from one another, so a setter feeding the wrong filter would be seen. With
    // a single sample, the average and the maximum both equal that sample.
    base.SetBaseInputVoltage(24.0);
    base.SetBaseInputCurrent(1500.0);
    base.SetBaseMotorCurrentMax(7000.0);
    base.SetBaseDIOCurrentMax(300.0);
    base.SetBaseInputCurrentMax(2500.0);
    base.SetBaseMotorBusVoltage(48.0);
    base.SetBaseTemperature(41.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputVoltageFilteredAvg(), 24.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputCurrentFilteredAvg(), 1500.0);
    EXPECT_DOUBLE_EQ(base.GetBaseMotorCurrentMaxFiltered(), 7000.0);
    EXPECT_DOUBLE_EQ(base.GetBaseDIOCurrentMaxFiltered(), 300.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputCurrentMaxFiltered(), 2500.0);
    EXPECT_DOUBLE_EQ(base.GetBaseMotorBusVoltageFilteredAvg(), 48.0);
    EXPECT_DOUBLE_EQ(base.GetBaseTemperatureFilteredAvg(), 41.0);
    EXPECT_DOUBLE_EQ(base.inputCurrent, 1500.0);
    EXPECT_DOUBLE_EQ(base.motorBusVoltage, 48.0);
}

TEST(BaseModuleCanV2, AFullFilterKeepsTheLastValueButDropsTheSample) {
    BaseModuleCanV2 base(CanId(0x40));
    // Fills the filter to its last place. The next sample still updates the plain field to 90 but
    // finds no room in the filter, so the average stays 40.
    for (unsigned i = 0; i < BaseModuleCanV2::FilterCapacity; ++i) {
        base.SetBaseTemperature(40.0);
    }
    base.SetBaseTemperature(90.0);
    EXPECT_DOUBLE_EQ(base.temperature, 90.0);
    EXPECT_DOUBLE_EQ(base.GetBaseTemperatureFilteredAvg(), 40.0);
    // The drained filter starts the next period empty and with room again.
    base.SetBaseTemperature(90.0);
    // The read before this one emptied the filter. The average is 90 from the one new sample, with
    // no trace of the earlier 40s.
    EXPECT_DOUBLE_EQ(base.GetBaseTemperatureFilteredAvg(), 90.0);
}

TEST(BaseModuleCanV2, FilteredValuesReportEachSampleOnce) {
    BaseModuleCanV2 base(CanId(0x40));
    base.SetBaseInputVoltage(24.0);
    base.SetBaseInputVoltage(26.0);
    base.SetBaseMotorCurrentMax(1200.0);
    base.SetBaseMotorCurrentMax(800.0);
    EXPECT_DOUBLE_EQ(base.inputVoltage, 26.0);
    // The average is (24 + 26) / 2 = 25. Reading empties the filter, so a second read without new
    // samples gives 0, which must not be taken for a measurement.
    EXPECT_DOUBLE_EQ(base.GetBaseInputVoltageFilteredAvg(), 25.0);
    EXPECT_DOUBLE_EQ(base.GetBaseInputVoltageFilteredAvg(), 0.0);
    EXPECT_DOUBLE_EQ(base.GetBaseMotorCurrentMaxFiltered(), 1200.0);
    // An emptied maximum filter answers with the smallest positive normal double, not with zero
    // and not with the most negative value. Code that tests for "no sample" by comparing with 0
    // would miss it.
    EXPECT_DOUBLE_EQ(base.GetBaseMotorCurrentMaxFiltered(), std::numeric_limits<double>::min());
}

TEST(ModuleTexts, ProfilesVersionsAndHostTypes) {
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(1), "Position");
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(7), "Homing (set-to-zero)");
    // 0 and 8 lie just outside the named profiles 1 to 7. The casts further down do the same for
    // the enumerations, where a number without a name must also give "unknown".
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(0), "unknown");
    EXPECT_EQ(AxisModuleCanOpen::CANopenProfileToString(8), "unknown");
    EXPECT_EQ(BvkCANVersionToString(CANV3), "CANV3");
    EXPECT_EQ(BvkCANVersionToString(static_cast<BvkCANVersion>(4)), "unknown");
    EXPECT_EQ(SystemSupport::SystemTypeToString(static_cast<SystemSupport::SystemType>(7)), "unknown");
    EXPECT_EQ(SystemSupport::SystemTypeToString(SystemSupport::Raspberry), "Raspberry");
}

TEST(SystemSupport, IssueTextDecidesBeforeTheKernelRelease) {
    using namespace SystemSupport;
    // The cases fix the order of the checks. "Raspbian" in the issue text wins over a WSL kernel
    // and also over "Phytec" in the same text. The search is case-sensitive, so "raspbian" is not
    // recognised and falls through to LinuxGeneric. The kernel release decides when the issue text
    // names neither, as with "Debian", and is accepted with "Microsoft" as well as "microsoft".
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
    // An unset offset also reads as 0, so the value alone does not tell whether one was stored.
    // IsReferencingOffsetSet has to be asked.
    EXPECT_EQ(axis.GetReferencingOffset(), 0);
    axis.SetReferencingOffset(-120);
    EXPECT_TRUE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), -120);
    axis.ResetReferencingOffset();
    EXPECT_FALSE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), 0);
}

// The client server's command threads store offsets while the protocol reads
// them on its own thread.
TEST(AxisModuleConcurrency, ReferencingOffsetIsSharedSafely) {
    AxisModuleCanV2 axis(CanId(0x10));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i) {
            axis.SetReferencingOffset(i);
            // Resets are mixed in so that the reader meets both the set and the unset state while
            // the value changes.
            if (i % 100 == 0) {
                axis.ResetReferencingOffset();
            }
        }
        // The loop ends with i = 2000, which resets the offset. This last store gives a definite
        // final value, and the flag is raised after it.
        axis.SetReferencingOffset(-7);
        done = true;
    });
    // The values read here are discarded because any of them may be valid at that moment. The loop
    // exists to overlap reads with writes, which a thread sanitizer can then judge.
    while (!done) {
        static_cast<void>(axis.IsReferencingOffsetSet());
        static_cast<void>(axis.GetReferencingOffset());
    }
    // The thread has to be joined before it is destroyed, since a joinable std::thread ends the
    // program in its destructor.
    writer.join();
    EXPECT_TRUE(axis.IsReferencingOffsetSet());
    EXPECT_EQ(axis.GetReferencingOffset(), -7);
}

TEST(ModuleStartStates, EachModuleStartsInItsProtocolsState) {
    struct Case {
        std::string name;
        std::shared_ptr<HardwareModule> module;
        // A reference, because std::type_info can not be copied. The objects that typeid refers to
        // live until the program ends, so it does not dangle.
        std::type_info const& stateClass;
        uint32_t common; // GetStatusCodeCANV2 of the start state
        bool enabled;
    };
    using Status::HardwareStateCANopenLegacy;
    using Status::HardwareStateCANV2;
    using Status::HardwareStateFairino;
    using Status::HardwareStateSimulation;
    using Status::HardwareStateVantrel;
    // The Fairino modules are the exception in this table: they start with flags 0 and enabled.
    // The others start with 0x200, count as dead and need a state from their protocol before they
    // are enabled.
    std::vector<Case> const cases = {
        {"CAN axis", std::make_shared<AxisModuleCanV2>(CanId(0x10)), typeid(HardwareStateCANV2), 0x200, false},
        {"CAN IO", std::make_shared<DigitalIOModuleCanV2>(CanId(0x30), 8, 8, 0, 0), typeid(HardwareStateCANV2), 0x200,
         false},
        {"base board", std::make_shared<BaseModuleCanV2>(CanId(0x40)), typeid(HardwareStateCANV2), 0x200, false},
        // A CANopen node that never answered is dead, not healthy.
        {"CANopen axis", std::make_shared<AxisModuleCanOpen>(CanId(1)), typeid(HardwareStateCANopenLegacy), 0x200,
         false},
        {"CANopen IO", std::make_shared<DigitalIOModuleCanOpen>(CanId(2), 8, 8, 0, 0),
         typeid(HardwareStateCANopenLegacy), 0x200, false},
        {"Fairino axis", std::make_shared<AxisModuleFairino>(CanId(1)), typeid(HardwareStateFairino), 0, true},
        {"Fairino IO", std::make_shared<DigitalIOModuleFairino>(CanId(1), 16, 16, 0, 0), typeid(HardwareStateFairino),
         0, true},
        {"simulated axis", std::make_shared<AxisModuleSimulation>(CanId(1)), typeid(HardwareStateSimulation), 0x200,
         false},
        {"simulated IO", std::make_shared<DigitalIOModuleSimulation>(CanId(1), 4, 4, 0, 0),
         typeid(HardwareStateSimulation), 0x200, false},
        {"Vantrel axis", std::make_shared<AxisModuleVantrel>(DeviceID(3)), typeid(HardwareStateVantrel), 0x200, false},
        {"Vantrel IO", std::make_shared<DigitalIOModuleVantrel>(DeviceID(3), 4, 4, 0, 0), typeid(HardwareStateVantrel),
         0x200, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const state = c.module->GetState();
        ASSERT_TRUE(state);
        EXPECT_EQ(ClassOf(*state), c.stateClass);
        EXPECT_EQ(state->GetStatusCodeCANV2(), c.common);
        EXPECT_EQ(c.module->is_enabled(), c.enabled);
        EXPECT_EQ(state->IsError(), !c.enabled);
        EXPECT_EQ(state->ToShortString(), c.enabled ? "NoError" : "DEAD");
    }
    // Without a state nothing is enabled.
    auto const axis = std::make_shared<AxisModuleFairino>(CanId(1));
    axis->SetState(nullptr);
    EXPECT_FALSE(axis->is_enabled());
}

TEST(AxisModuleCanOpen, EnabledOnlyWhileOperationEnabledAndAlive) {
    using Status::HardwareStateCANopenLegacy;
    AxisModuleCanOpen drive(CanId(1));
    // In the CiA 402 statusword the state is read under the mask 0x6F: 0x0637 & 0x6F = 0x27,
    // operation enabled.
    drive.SetState(std::make_shared<HardwareStateCANopenLegacy const>(AxisModuleCanOpen::CSP, 0x0637, 0, true));
    EXPECT_TRUE(drive.is_enabled());

    // Operation enabled together with "module dead": the state alone says
    // enabled, the drive does not.
    auto dead = std::make_shared<HardwareStateCANopenLegacy>(AxisModuleCanOpen::CSP, 0x0637, 0, true);
    dead->Merge(HardwareStateCANopenLegacy(Status::HardwareStateCANV2::ModuleDead, true));
    // The precondition of the check after it. If the state itself were not enabled, a disabled
    // drive would say nothing about the extra test for dead modules.
    ASSERT_TRUE(dead->IsEnabled());
    drive.SetState(dead);
    EXPECT_FALSE(drive.is_enabled());

    // The same with the bus flag, built afresh so that the module flag of the previous step plays
    // no part.
    auto bus = std::make_shared<HardwareStateCANopenLegacy>(AxisModuleCanOpen::CSP, 0x0637, 0, true);
    bus->Merge(HardwareStateCANopenLegacy(Status::HardwareStateCANV2::BusDead, true));
    drive.SetState(bus);
    EXPECT_FALSE(drive.is_enabled());

    drive.SetState(nullptr);
    EXPECT_FALSE(drive.is_enabled());
}

TEST(AxisModuleCanV2, ZeroTorqueNeedsFirmware713OnXCSteppers) {
    struct Case {
        uint8_t received;
        uint8_t hardwareId;
        uint8_t major;
        uint8_t minor;
        bool stepperXC;
        bool zeroTorque;
    };
    // The firmware limit applies to hardware 0x43 once its startup info has arrived. The major
    // number is compared first: 6.99 is too old although 99 > 13, and 8.0 is enough although 0 <
    // 13. Without startup info the axis does not count as an XC stepper, and like hardware 0x42 it
    // reports zero torque as supported.
    for (Case const c :
         {Case{0, 0x43, 0, 0, false, true}, Case{1, 0x43, 7, 12, true, false}, Case{1, 0x43, 7, 13, true, true},
          Case{1, 0x43, 8, 0, true, true}, Case{1, 0x43, 6, 99, true, false}, Case{1, 0x42, 1, 0, false, true}}) {
        // The casts to int matter because a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "id " << int(c.hardwareId) << " firmware " << int(c.major) << "."
                                        << int(c.minor) << " received " << int(c.received));
        AxisModuleCanV2 axis(CanId(0x10));
        axis.startupInfoReceived = c.received;
        axis.hardwareId = c.hardwareId;
        axis.firmwareMajor = c.major;
        axis.firmwareMinor = c.minor;
        EXPECT_EQ(axis.IsStepperXC(), c.stepperXC);
        EXPECT_EQ(axis.IsZeroTorqueSupported(), c.zeroTorque);
    }
}

TEST(DigitalIOModuleCanOpen, HoldsAtMost64ChannelsEachWay) {
    using Logging::LogLevel;
    // The capture has to exist before the module, because the limit messages are written while the
    // module is constructed.
    Tarvik::Test::LogCapture log;
    // Both counts are cut to 64, each with its own error message, inputs first. The offsets 8 and
    // 16 are taken as given.
    DigitalIOModuleCanOpen const wide(CanId(5), 70, 80, 8, 16);
    EXPECT_EQ(wide.inputCount, 64u);
    EXPECT_EQ(wide.outputCount, 64u);
    EXPECT_EQ(wide.inputOffset, 8u);
    EXPECT_EQ(wide.outputOffset, 16u);
    std::vector<Tarvik::Test::LogCapture::Entry> const& lines = log.Fetch();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    EXPECT_EQ(lines[0].message, "CANopen DIO input count limited from 70 to 64");
    EXPECT_EQ(lines[1].level, LogLevel::ERROR);
    EXPECT_EQ(lines[1].message, "CANopen DIO output count limited from 80 to 64");

    log.Clear();
    // Exactly 64 is still allowed and must not log anything.
    DigitalIOModuleCanOpen const full(CanId(6), 64, 0, 0, 0);
    EXPECT_EQ(full.inputCount, 64u);
    EXPECT_TRUE(log.Fetch().empty());
}

TEST(AxisModule, ExternalAxisJointModesGiveMotionModes) {
    EXPECT_EQ(AxisModule::MotionModeOf(ExternalAxis::Torque), 1);
    EXPECT_EQ(AxisModule::MotionModeOf(ExternalAxis::Velocity), 3);
    EXPECT_EQ(AxisModule::MotionModeOf(ExternalAxis::Position), 0);
    // A mode without a name is treated as position, the same 0 as ExternalAxis::Position.
    EXPECT_EQ(AxisModule::MotionModeOf(static_cast<ExternalAxis::JointMode>(7)), 0);
}

} // namespace
} // namespace Tarvik::Hardware
