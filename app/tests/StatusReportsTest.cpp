/*
 * Pins down the exact text of the robot's status reports, from single formatter calls up to the
 * lines that reach the log. Reports pass through three stages: a Collect function copies values
 * from a protocol or base module into a plain view, a Format function turns the view into text,
 * and a Print function logs it. The first tests fill views by hand and check only the formatting.
 * The next group builds protocols with fake module states and runs collecting and formatting
 * together. The last ones call the Print functions and read the messages back through a
 * LogCapture, which has to exist before the call whose output is checked.
 */
#include "app/StatusReports.h"

#include "FakeHardwareState.h"
#include "testsupport/LogCapture.h"
#include "hardware/CanOpenModules.h"
#include "hardware/CanV2Modules.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "motion/RobotMaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using StatusReport::AxisGroupView;
using StatusReport::AxisModuleView;
using StatusReport::HardwareStatusView;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The ready arguments default to a module whose readiness was not checked. If no module in a view
// has readyValid set, the report leaves out the whole "Ready State" section, as the SixCanAxes
// case shows.
AxisModuleView Module(uint64_t code, double board, double motor, bool referenced, bool ready = false,
                      bool readyValid = false) {
    AxisModuleView module;
    module.statusCode = code;
    module.boardTemperature = board;
    module.motorTemperature = motor;
    module.referenced = referenced;
    module.ready = ready;
    module.readyValid = readyValid;
    return module;
}

// Builds on Module with error code 0 and fixed temperatures, so the CANopen cases differ only in
// words, profiles and readiness. readyValid is set here, which is why these cases do show a "Ready
// State" section.
AxisModuleView Drive(uint16_t controlword, uint16_t statusword, std::string profile, bool mismatch, bool ready) {
    AxisModuleView module = Module(0, 30.0, 31.0, true, ready, true);
    // Marks the module as one that has a controlword, statusword and profile to show; Module alone
    // leaves these fields at their defaults.
    module.isCanOpen = true;
    module.controlword = controlword;
    module.statusword = statusword;
    module.actualProfile = std::move(profile);
    module.profileMismatch = mismatch;
    return module;
}

// One row of the table: the inputs of FormatHardwareStatus and the lines it must return, in order.
struct HardwareCase {
    // Also becomes the suffix of the test name, so it must be unique in the table and use only
    // characters that GoogleTest accepts there, with no blanks or dashes.
    char const* name;
    HardwareStatusView view;
    // Shown in volts and zero-padded to at least four characters: 24000 gives "0024", 0 gives
    // "0000", while 48250 gives "48.25" and 12345 gives "12.345".
    int32_t supplyVoltage; // mV
    // Shown in amperes with two significant digits, not two decimals: 1234 gives "1.2", 15 gives
    // "0.015" and -2500 gives "-2.5".
    int32_t currentAll;    // mA
    // Shown as three binary digits, highest bit first: 5 gives "101" and 2 gives "010".
    int32_t eStop;
    // Printed as the "Overall" value. It comes from the robot state and is not computed from the
    // modules: UnknownOperationMode has its only axis referenced and still expects "Overall 0".
    bool isReferenced;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of HardwareCase. Failure messages then show the case name instead of a dump of
// the struct.
void PrintTo(HardwareCase const& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. It ties the TEST_P body to the table of cases, so both must name this
// class.
class HardwareStatusFormat : public ::testing::TestWithParam<HardwareCase> {};

TEST_P(HardwareStatusFormat, GivesTheReportLines) {
    HardwareCase const& c = GetParam();
    DataTypes::RobotState state;
    state.supplyVoltage = c.supplyVoltage;
    state.currentAll = c.currentAll;
    state.eStop = c.eStop;
    state.isReferenced = c.isReferenced;
    // The same for all cases, hence the "Temp CPU: 47.3" at the end of each expected temperature
    // line.
    state.temperatureCpu = 47.3F;
    // Compares number, order and text of the lines, so an extra or missing line fails as well as a
    // changed one.
    EXPECT_THAT(StatusReport::FormatHardwareStatus(c.view, state), ElementsAreArray(c.expected));
}

// Six axes in one group, with values chosen for the column format. Temperatures are rounded to one
// decimal and right-aligned to six characters after a blank: 27.26 becomes "  27.3", 100.5 becomes
// " 100.5" and -5.5 becomes "  -5.5". Code 0x200 checks that error codes are padded to four hex
// digits.
HardwareStatusView SixCanAxes() {
    HardwareStatusView view;
    // The group label is printed as it stands, and its leading blank is what separates it from the
    // text before. That is why "Detailed:" is followed by two blanks in the expected lines.
    view.groups.push_back(
        {" Robot:",
         {Module(0, 25.0, 26.0, true), Module(5, 26.5, 27.26, true), Module(0, 27.0, 28.0, false),
          Module(0, 28.0, 29.0, true), Module(0x200, 29.0, 30.0, true), Module(0, 100.5, -5.5, true)}});
    return view;
}

// Fills the four axis groups plus IO modules, base board and operation mode, to fix the order in
// which they appear. The ready flags cover the four combinations: a checked value is printed plain
// (Robot "1", Pltf "0"), an unchecked one in parentheses (Grp "(0)", Ext "(1)").
HardwareStatusView EveryGroup() {
    HardwareStatusView view;
    view.groups.push_back({" Robot:", {Module(1, 20, 21, true, true, true)}});
    view.groups.push_back({" Grp:", {Module(0, 22, 23, false, false, false)}});
    view.groups.push_back({" Ext:", {Module(0xab, 24, 25, true, true, false)}});
    view.groups.push_back({" Pltf:", {Module(0, 26, 27, true, false, true)}});
    view.digitalIOStatusCodes = {2, 0};
    view.baseStatusCode = 0x100;
    view.operationModesUsed = true;
    // Mode 2 is printed as "NoMotion"; the other named modes in these tests are 0, "NoLimit", and
    // 1, "VelocityLimited".
    view.operationMode = 2;
    return view;
}

// Two drives whose words and profiles are printed in hex or as names with nothing between the
// axes: 0x0f and 0x1f become "f1f", 0x237 and 0x1237 become "2371237". Only the second drive takes
// the mismatch flag, so " (!)" must follow its profile alone, while the heading changes for the
// line as a whole.
HardwareStatusView CanOpenDrives(bool mismatch) {
    HardwareStatusView view;
    view.canOpen = true;
    view.groups.push_back(
        {" Robot:", {Drive(0x0f, 0x237, "CSP", false, true), Drive(0x1f, 0x1237, "Position", mismatch, false)}});
    view.operationModesUsed = true;
    view.operationMode = 1;
    return view;
}

// Mode 7 has no name. Although operationModesUsed is set, the report then drops the "OpMode" part
// instead of printing a number.
HardwareStatusView UnknownOperationMode() {
    HardwareStatusView view;
    view.groups.push_back({" Robot:", {Module(0, 20, 20, true)}});
    view.operationModesUsed = true;
    view.operationMode = 7;
    return view;
}

// The expected texts are split over several literals that the compiler joins, so a blank at a
// break belongs to the report. The lambda at the end names each test after its case, so a single
// one can be selected by name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareStatusFormat,
    ::testing::Values(
        HardwareCase{"SixCanAxes",
                     SixCanAxes(),
                     24000,
                     1234,
                     5,
                     false,
                     {"Error Codes Robot: 0x0000 0x0005 0x0000 0x0000 0x0200 0x0000 - Supply: 0024 - Current: 1.2 - "
                      "EStop bits: 101",
                      "Temps Board Robot:   25.0   26.5   27.0   28.0   29.0  100.5 Temps Motor Robot:   26.0   27.3"
                      "   28.0   29.0   30.0   -5.5 Temp CPU: 47.3",
                      "Ref State: Overall 0 Detailed:  Robot: 1 1 0 1 1 1"}},
        HardwareCase{"EveryGroupWithIOBaseAndOperationMode",
                     EveryGroup(),
                     48250,
                     15,
                     2,
                     true,
                     {"Error Codes Robot: 0x0001 Grp: 0x0000 Ext: 0x00ab Pltf: 0x0000 DIO: 0x0002 0x0000 Base: 0x0100 "
                      "- Supply: 48.25 - Current: 0.015 - EStop bits: 010 - OpMode: NoMotion",
                      "Temps Board Robot:   20.0 Grp:   22.0 Ext:   24.0 Pltf:   26.0 Temps Motor Robot:   21.0 Grp:  "
                      " 23.0 Ext:   25.0 Pltf:   27.0 Temp CPU: 47.3",
                      "Ref State: Overall 1 Detailed:  Robot: 1 Grp: 0 Ext: 1 Pltf: 1 Ready State:  Robot: 1 Grp: (0) "
                      "Ext: (1) Pltf: 0"}},
        HardwareCase{"CanOpenProfilesMatch",
                     CanOpenDrives(false),
                     0,
                     500,
                     0,
                     true,
                     {"Error Codes Robot: 0x0000 0x0000 - Supply: 0000 - Current: 0.5 - EStop bits: 000 - OpMode: "
                      "VelocityLimited",
                      "Temps Board Robot:   30.0   30.0 Temps Motor Robot:   31.0   31.0 Temp CPU: 47.3",
                      "Ref State: Overall 1 Detailed:  Robot: 1 1 Ready State:  Robot: 1 0",
                      "CANopen controlword (hex): Robot:f1f statusword (hex): Robot:2371237",
                      "CANopen profiles:  Robot:CSPPosition"}},
        HardwareCase{"CanOpenProfileMismatch",
                     CanOpenDrives(true),
                     12345,
                     -2500,
                     7,
                     true,
                     {"Error Codes Robot: 0x0000 0x0000 - Supply: 12.345 - Current: -2.5 - EStop bits: 111 - OpMode: "
                      "VelocityLimited",
                      "Temps Board Robot:   30.0   30.0 Temps Motor Robot:   31.0   31.0 Temp CPU: 47.3",
                      "Ref State: Overall 1 Detailed:  Robot: 1 1 Ready State:  Robot: 1 0",
                      "CANopen controlword (hex): Robot:f1f statusword (hex): Robot:2371237",
                      "CANopen profiles (MISMATCH!):  Robot:CSPPosition (!)"}},
        HardwareCase{"UnknownOperationModeShowsNone",
                     UnknownOperationMode(),
                     24000,
                     0,
                     0,
                     false,
                     {"Error Codes Robot: 0x0000 - Supply: 0024 - Current: 0 - EStop bits: 000",
                      "Temps Board Robot:   20.0 Temps Motor Robot:   20.0 Temp CPU: 47.3",
                      "Ref State: Overall 0 Detailed:  Robot: 1"}}),
    [](::testing::TestParamInfo<HardwareCase> const& info) { return std::string(info.param.name); });

TEST(CycleTimingFormat, ShowsFrequencyCycleTimesInMsAndWorkload) {
    StatusReport::CycleTimingView view;
    // Frequency is in Hz and keeps two decimals, so 250.004 is shown as 250.00.
    view.frequency = 250.004;
    view.minCycleTime = 3'994'999; // ns: cut to 3994 us before it is shown
    // 12346678 ns is cut to 12346 us, which is 12.346 ms and is shown as 12.35.
    view.maxCycleTime = 12'346'678;
    // Workload is a fraction, shown as a percentage with one decimal: 0.1234 gives 12.3%.
    view.workload = 0.1234;
    EXPECT_EQ(StatusReport::FormatCycleTiming(view),
              "RobotThread Frequency: 250.00 Hz,  min CycleTime: 3.99 ms,  max CycleTime: 12.35 ms,  Workload 12.3%");
}

TEST(ExtendedStatusFormat, ListsVersionThreeModulesByGroup) {
    // With no axes in either list the formatter returns no value instead of an empty text, which
    // lets a caller skip the log line.
    StatusReport::ExtendedStatusView none;
    EXPECT_FALSE(StatusReport::FormatExtendedStatus(none).has_value());

    StatusReport::ExtendedStatusView robotOnly;
    // The first number is the axis number and is printed as given, so a list holding axes 1 and 3
    // shows A1 and A3 without a gap for A2. The value 255 checks that state values appear as
    // decimal numbers.
    robotOnly.robotAxes.push_back({1, {1, 2, 3, 4, 5, 6, 255}});
    robotOnly.robotAxes.push_back({3, {0, 0, 0, 0, 0, 0, 9}});
    EXPECT_EQ(StatusReport::FormatExtendedStatus(robotOnly),
              "Extended Axis State: Robot: A1: 1 2 3 4 5 6 255 A3: 0 0 0 0 0 0 9");

    // A group without axes loses its heading too: no "Robot:" appears here, and external axes
    // carry the letter E instead of A.
    StatusReport::ExtendedStatusView externalOnly;
    externalOnly.externalAxes.push_back({2, {7, 6, 5, 4, 3, 2, 1}});
    EXPECT_EQ(StatusReport::FormatExtendedStatus(externalOnly), "Extended Axis State: External: E2: 7 6 5 4 3 2 1");
}

// Currents go into the view in mA and come out in A with two decimals: 1500 gives 1.50A, 12346
// gives 12.35A and 8 is rounded up to 0.01A. Error bits are printed as two upper-case hex digits
// after their text, so 0x0a becomes 0x0A.
TEST(BaseStatusFormat, ShowsErrorsAndCurrentsInAmperes) {
    StatusReport::BaseStatusView view;
    view.lowVoltageErrorText = "NoError";
    view.lowVoltageErrors = 0;
    view.overCurrentErrorText = "Motor DIO";
    view.overCurrentErrors = 0x0a;
    view.temperatureAvg = 41.26;
    view.inputVoltageAvg = 23.987;
    view.inputCurrentAvg = 1500;
    view.inputCurrentMax = 2750;
    view.motorBusVoltageAvg = 47.5;
    view.motorCurrentMax = 12346;
    view.digitalIOCurrentMax = 8;
    EXPECT_EQ(StatusReport::FormatBaseStatus(view),
              "Base stats: LowVoltErr=NoError (0x00), OCErr=Motor DIO (0x0A), Temp=41.3C, Input Volt avg=23.99V "
              "Current avg=1.50A max=2.75A, Motor Volt avg=47.50V Current avg=12.35A, DIO Current max=0.01A");
}

// Reduces the captured log entries to their messages, in the order fetched, so that tests can
// compare plain strings.
std::vector<std::string> Texts(Tarvik::Test::LogCapture& capture) {
    std::vector<std::string> texts;
    for (auto const& entry : capture.Fetch()) {
        texts.push_back(entry.message);
    }
    return texts;
}

// Module values as the protocols hold them.
struct AxisValues {
    // Zero is a real state without errors, so it cannot stand for "not reported".
    int code; // -1: the module has not reported yet
    double board;
    double motor;
    bool referenced;
    bool ready;
    // Copied to the module's checkReady, which decides whether the report shows ready plain or in
    // parentheses.
    bool readyValid;
};

// Works for both the CANV2 and the CANopen axis, since it relies only on a constructor from a
// CanId and on members the two share. The result is shared, so a test can keep its pointer and
// change the module after it was added to a protocol.
template <typename Module>
std::shared_ptr<Module> MakeAxis(unsigned id, AxisValues const& values) {
    auto module = std::make_shared<Module>(Hardware::CanId(id));
    // Leaves the state untouched for -1. The module then keeps the state it was constructed with,
    // which the reports show as 0x0200.
    if (values.code >= 0) {
        module->SetState(Tarvik::Test::FakeHardwareState::Make(static_cast<uint64_t>(values.code)));
    }
    module->boardTemperature = values.board;
    module->motorTemperature = values.motor;
    module->referenced = values.referenced;
    module->ready = values.ready;
    module->checkReady = values.readyValid;
    return module;
}

// Runs collecting and formatting in one step. By default operation modes count as unused, so the
// "OpMode" part is absent whatever the mode number.
std::vector<std::string> Lines(Hardware::HardwareProtocol& protocol, DataTypes::RobotState const& state,
                               bool operationModes = false, int operationMode = 0) {
    return StatusReport::FormatHardwareStatus(
        StatusReport::CollectHardwareStatus(protocol, operationModes, operationMode), state);
}

TEST(HardwareStatusFromProtocol, BvkAxesIOModulesAndBaseBoard) {
    Hardware::HardwareProtocolBvkCANV2 protocol;
    // The third axis has not reported: its 0x0200 comes from the module's initial state, while the
    // fourth axis gets the same code through SetState. The two must look alike in the report.
    AxisValues const robot[] = {{0, 25, 26, true, false, false}, {5, 26, 27, true, false, false},
                                {-1, 0, 0, false, false, false}, {0x200, 28, 29, true, false, false},
                                {0, 29, 30, true, false, false}, {0, 30, 31.5, true, false, false}};
    for (unsigned i = 0; i < 6; ++i) {
        protocol.robotAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(0x10 + i, robot[i]));
    }
    // The only module here with a checked ready flag. It is enough to bring up the "Ready State"
    // section for the whole robot, where the six arm axes then appear as "(0)".
    protocol.toolAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(0x20, {0x40, 22, 23, false, true, true}));
    auto io = std::make_shared<Hardware::DigitalIOModuleCanV2>(Hardware::CanId(0x30), 8, 8, 0, 0);
    io->SetState(Tarvik::Test::FakeHardwareState::Make(2));
    protocol.digitalIOModules.push_back(io);
    // Gets no state, so the second DIO code must be 0x0200 like that of the axis that has not
    // reported.
    protocol.digitalIOModules.push_back(
        std::make_shared<Hardware::DigitalIOModuleCanV2>(Hardware::CanId(0x31), 8, 8, 8, 8));
    protocol.baseModule = std::make_shared<Hardware::BaseModuleCanV2>(Hardware::CanId(0x40));
    protocol.baseModule->SetState(Tarvik::Test::FakeHardwareState::Make(0x100));

    DataTypes::RobotState state;
    state.supplyVoltage = 48250;
    state.currentAll = 1234;
    state.eStop = 4;
    state.temperatureCpu = 51.0F;
    EXPECT_THAT(Lines(protocol, state, true, 0),
                ElementsAre("Error Codes Robot: 0x0000 0x0005 0x0200 0x0200 0x0000 0x0000 Grp: 0x0040 DIO: 0x0002 "
                            "0x0200 Base: 0x0100 - Supply: 48.25 - Current: 1.2 - EStop bits: 100 - OpMode: NoLimit",
                            "Temps Board Robot:   25.0   26.0    0.0   28.0   29.0   30.0 Grp:   22.0 Temps Motor "
                            "Robot:   26.0   27.0    0.0   29.0   30.0   31.5 Grp:   23.0 Temp CPU: 51.0",
                            "Ref State: Overall 0 Detailed:  Robot: 1 1 0 1 1 1 Grp: 0 Ready State:  Robot: (0) (0) "
                            "(0) (0) (0) (0) Grp: 1"));
}

TEST(HardwareStatusFromProtocol, CanOpenDrivesShowWordsAndProfiles) {
    using Drive = Hardware::AxisModuleCanOpen;
    Hardware::HardwareProtocolCANopen protocol;
    auto first = MakeAxis<Drive>(1, {0, 35, 36, true, true, true});
    first->controlword = 0x0f;
    first->statusword = 0x1637;
    first->targetProfile = Drive::IPO;
    first->actualProfile = Drive::IPO;
    auto second = MakeAxis<Drive>(2, {0, 35, 36, true, true, true});
    second->controlword = 0x06;
    second->statusword = 0x0231;
    second->targetProfile = Drive::IPO;
    // Differs from the target profile, and that difference alone must raise the mismatch; no flag
    // is set by hand as in the view tests.
    second->actualProfile = Drive::HomingSetToZero;
    protocol.robotAxes = {first, second};
    // The external axis keeps its initial words, printed as "0", and has equal profiles, so it
    // must not be marked.
    protocol.externalAxes = {MakeAxis<Drive>(3, {0, 20, 21, false, false, true})};
    protocol.externalAxes[0]->actualProfile = Drive::CSP;
    protocol.externalAxes[0]->targetProfile = Drive::CSP;

    std::vector<std::string> const lines = Lines(protocol, DataTypes::RobotState{});
    // Three lines for any protocol plus two for CANopen. It must be an ASSERT, because the lines
    // below index into the vector.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[3], "CANopen controlword (hex): Robot:f6 Ext:0 statusword (hex): Robot:1637231 Ext:0");
    EXPECT_EQ(lines[4], "CANopen profiles (MISMATCH!):  Robot:IPOHoming (set-to-zero) (!) Ext:CSP");

    // The protocol holds the same object, so collecting again sees the change, and both the
    // heading and the "(!)" must go.
    second->actualProfile = Drive::IPO;
    EXPECT_EQ(Lines(protocol, DataTypes::RobotState{})[4], "CANopen profiles:  Robot:IPOIPO Ext:CSP");
}

TEST(HardwareStatusFromProtocol, ExtendedStateOfVersionThreeModulesOnly) {
    Hardware::HardwareProtocolBvkCANV2 protocol;
    for (unsigned i = 0; i < 3; ++i) {
        protocol.robotAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(i, {0, 0, 0, true, false, false}));
    }
    protocol.externalAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(9, {0, 0, 0, true, false, false}));
    // Axes are present, but none has protocol version CANV3, so nothing is collected and the
    // formatter returns no value.
    EXPECT_FALSE(StatusReport::FormatExtendedStatus(StatusReport::CollectExtendedStatus(protocol)).has_value());

    // Axis numbers come from the position in the protocol's list plus one, not from a count of the
    // version three modules: index 1 is shown as A2 although it is the only robot axis listed.
    protocol.robotAxes[1]->protocolVersion = Hardware::CANV3;
    protocol.robotAxes[1]->extendedState = {1, 2, 3, 4, 5, 6, 7};
    protocol.externalAxes[0]->protocolVersion = Hardware::CANV3;
    protocol.externalAxes[0]->extendedState = {9, 0, 0, 0, 0, 0, 200};
    EXPECT_EQ(StatusReport::FormatExtendedStatus(StatusReport::CollectExtendedStatus(protocol)),
              "Extended Axis State: Robot: A2: 1 2 3 4 5 6 7 External: E1: 9 0 0 0 0 0 200");
}

// The reports read the external axes at once: an axis removed after its
// count was read (here a count that reports one slot more than the list
// holds) is absent from the reports, not an exception that ends the main loop.
class CountAheadProtocol : public Hardware::HardwareProtocolBvkCANV2 {
public:
    unsigned int GetExternalAxisCount() const override { return HardwareProtocolBvkCANV2::GetExternalAxisCount() + 1; }
};

TEST(HardwareStatusFromProtocol, AnExternalAxisGoneAfterItsCountIsAbsent) {
    CountAheadProtocol protocol;
    protocol.robotAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(0x10, {0, 25, 26, true, false, false}));
    protocol.externalAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(0x50, {7, 20, 21, true, false, false}));
    protocol.externalAxes[0]->protocolVersion = Hardware::CANV3;
    protocol.externalAxes[0]->extendedState = {1, 0, 0, 0, 0, 0, 2};
    std::vector<std::string> lines;
    ASSERT_NO_THROW(lines = Lines(protocol, DataTypes::RobotState{}));
    ASSERT_FALSE(lines.empty());
    // The " -" right after 0x0007 proves that the report ends with the one axis that exists and
    // adds no entry for the counted but absent one.
    EXPECT_NE(lines[0].find("Robot: 0x0000 Ext: 0x0007 -"), std::string::npos) << lines[0];
    std::optional<std::string> extended;
    ASSERT_NO_THROW(extended = StatusReport::FormatExtendedStatus(StatusReport::CollectExtendedStatus(protocol)));
    EXPECT_EQ(extended, std::optional<std::string>("Extended Axis State: External: E1: 1 0 0 0 0 0 2"));
}

// Samples are averaged between two readings: 40 and 42 give 41.0C, 1000 and 2000 mA give 1.50A.
// Collecting has a side effect, as it restarts these averages, so a second reader of the same
// module would take samples away from the first.
TEST(HardwareStatusFromProtocol, BaseBoardReadingRestartsTheAverages) {
    Hardware::BaseModuleCanV2 base(Hardware::CanId(0x40));
    base.SetBaseLowVoltageErrorBits(0);
    base.SetBaseOverCurrentErrorBits(1);
    base.SetBaseTemperature(40.0);
    base.SetBaseTemperature(42.0);
    base.SetBaseInputVoltage(24.0);
    base.SetBaseInputCurrent(1000.0);
    base.SetBaseInputCurrent(2000.0);
    base.SetBaseInputCurrentMax(2500.0);
    base.SetBaseMotorBusVoltage(48.0);
    base.SetBaseMotorCurrentMax(7250.0);
    base.SetBaseDIOCurrentMax(300.0);

    StatusReport::BaseStatusView const first = StatusReport::CollectBaseStatus(base);
    // The over-current text is taken from the module itself, so this test depends only on its
    // place in the line and not on its wording.
    EXPECT_EQ(StatusReport::FormatBaseStatus(first),
              "Base stats: LowVoltErr=NoError (0x00), OCErr=" + base.GetBaseOverCurrentErrorStr() +
                  " (0x01), Temp=41.0C, Input Volt avg=24.00V Current avg=1.50A max=2.50A, Motor Volt avg=48.00V "
                  "Current avg=7.25A, DIO Current max=0.30A");
    StatusReport::BaseStatusView const second = StatusReport::CollectBaseStatus(base);
    // With no new sample since the last reading the average is exactly 0.0, not the old value and
    // not NaN from a division by zero samples.
    EXPECT_EQ(second.temperatureAvg, 0.0);
    EXPECT_EQ(second.inputCurrentAvg, 0.0);
}

// The periodic reports as the main loop calls them.
class PeriodicReports : public ::testing::Test {
protected:
    // The smallest setup for which all three periodic reports have something to print. The base
    // module gets no state, hence "Base: 0x0200" in the first line.
    std::shared_ptr<Hardware::HardwareProtocolBvkCANV2> BvkWithVersionThreeAxisAndBase() {
        auto protocol = std::make_shared<Hardware::HardwareProtocolBvkCANV2>();
        protocol->robotAxes.push_back(MakeAxis<Hardware::AxisModuleCanV2>(1, {3, 20, 21, true, false, false}));
        protocol->robotAxes[0]->protocolVersion = Hardware::CANV3;
        protocol->baseModule = std::make_shared<Hardware::BaseModuleCanV2>(Hardware::CanId(0x40));
        return protocol;
    }

    // The order of the calls fixes the indices used by the tests: the hardware status lines come
    // first, then the extended state, then the base status.
    std::vector<std::string> Report() {
        // Drops whatever was logged before, for example while the robot was set up, so the line
        // counts cover the three calls only.
        m_Capture.Clear();
        PrintHardwareStatus(m_Robot, DataTypes::RobotState{});
        PrintExtendedStatus(m_Robot);
        PrintBaseStatus(m_Robot);
        return Texts(m_Capture);
    }

    RobotMaster m_Robot{0, false};
    // Declared after the robot, so it is created after it and destroyed before it.
    Tarvik::Test::LogCapture m_Capture;
};

TEST_F(PeriodicReports, BvkProtocolGivesEveryReport) {
    m_Robot.hardwareProtocol = BvkWithVersionThreeAxisAndBase();
    std::vector<std::string> const lines = Report();
    ASSERT_EQ(lines.size(), 5U);
    // A default RobotState gives zero supply, current and emergency stop bits.
    EXPECT_EQ(lines[0], "Error Codes Robot: 0x0003 Base: 0x0200 - Supply: 0000 - Current: 0 - EStop bits: 000");
    EXPECT_EQ(lines[3], "Extended Axis State: Robot: A1: 0 0 0 0 0 0 0");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the over-current text that follows is left open.
    EXPECT_EQ(lines[4].rfind("Base stats: LowVoltErr=NoError (0x00), OCErr=", 0), 0U);
}

// The protocol is the one that yields an extended state line in the test above; the only
// difference is a robot created with the simulation flag. The fixture's own robot is not used.
TEST_F(PeriodicReports, InSimulationTheExtendedStateIsLeftOut) {
    RobotMaster simulated(0, true);
    simulated.hardwareProtocol = BvkWithVersionThreeAxisAndBase();
    // Cleared after the robot is built, as messages from its construction would otherwise make the
    // empty check fail.
    m_Capture.Clear();
    PrintExtendedStatus(simulated);
    EXPECT_TRUE(m_Capture.Fetch().empty());
}

TEST_F(PeriodicReports, OtherProtocolsGiveOnlyTheModuleStates) {
    auto protocol = std::make_shared<Hardware::HardwareProtocolCANopen>();
    protocol->robotAxes.push_back(MakeAxis<Hardware::AxisModuleCanOpen>(1, {0, 20, 21, true, false, false}));
    m_Robot.hardwareProtocol = protocol;
    EXPECT_EQ(Report().size(), 5U); // three lines and the two CANopen lines

    // Without a protocol the three functions must return quietly and log nothing, not even an
    // empty report.
    m_Robot.hardwareProtocol = nullptr;
    EXPECT_TRUE(Report().empty());
}

TEST_F(PeriodicReports, CycleTimingComesFromOneBlockOfTheTimer) {
    // 50 intervals alternating 3.5 and 4.5 ms: 250 Hz on average.
    int64_t now = 1'000'000'000;
    // Gives the timer its starting time; the loop then adds one full block of intervals.
    m_Robot.timer->CalculateCycleStatistics(now);
    for (int i = 0; i < Timer::CyclesPerBlock; ++i) {
        // Each pair of cycles takes 8 ms, so the average is 4 ms or 250 Hz, while minimum and
        // maximum stay apart at 3.5 and 4.5 ms. The average is exact because the block has an even
        // number of cycles.
        now += i % 2 == 0 ? 3'500'000 : 4'500'000;
        m_Robot.timer->CalculateCycleStatistics(now);
    }
    m_Robot.cycleWorkload = 0.125F;
    m_Capture.Clear();
    PrintRobotStateFrequencyStatus(m_Robot);
    EXPECT_THAT(Texts(m_Capture), ElementsAre("RobotThread Frequency: 250.00 Hz,  min CycleTime: 3.50 ms,  max "
                                              "CycleTime: 4.50 ms,  Workload 12.5%"));
}

TEST(StartupReports, NameThePlatform) {
    Tarvik::Test::LogCapture capture;
    PrintPlatformInfo();
    // Holds only where the program is built for generic Linux.
    EXPECT_THAT(Texts(capture), ElementsAre("Platform: Linux", "Host system type: LinuxGeneric"));
}

// The quotes keep the argument boundaries visible: without them "with blank" would look like two
// arguments.
TEST(StartupReports, QuoteEveryCommandLineArgument) {
    Tarvik::Test::LogCapture capture;
    char const* const argv[] = {"./Tarvik", "-s", "with blank"};
    PrintCommandLineArguments(3, argv);
    EXPECT_THAT(Texts(capture), ElementsAre("Executed as:  \"./Tarvik\" \"-s\" \"with blank\""));
}

TEST(StartupReports, ListTheErrorBits) {
    Tarvik::Test::LogCapture capture;
    PrintErrorCodes();
    std::vector<std::string> const lines = Texts(capture);
    ASSERT_EQ(lines.size(), 13U);
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lines[1], "Error codes are a bitwise combination of:");
    EXPECT_EQ(lines[2], "  Overtemp         0x0001");
    EXPECT_EQ(lines[6], "  PositionLag      0x0010");
    EXPECT_EQ(lines[11], "  ModuleDead       0x0200");
    EXPECT_EQ(lines.back(), "");
}

TEST(StartupReports, ListTheFeaturesBuiltIn) {
    Tarvik::Test::LogCapture capture;
    PrintAvailableFeatures();
    std::vector<std::string> const lines = Texts(capture);
    ASSERT_EQ(lines.size(), 1U);
    // Checks only the start of the list, as the entry that may follow depends on the build.
    EXPECT_EQ(lines[0].rfind("Available features: APPS AUDIO CAMERA_USB CLOUD ", 0), 0U) << lines[0];
    // The Fairino SDK is optional; the rest follows in the fixed order.
    EXPECT_NE(lines[0].find(" GZ_COMPRESSION JPEG_COMPRESSION MODBUS "), std::string::npos) << lines[0];
    // Only "not available" seams of these are built here.
    EXPECT_EQ(lines[0].find("PHIDGETS"), std::string::npos);
    EXPECT_EQ(lines[0].find("SLAMTEC_LIDAR"), std::string::npos);
}

} // namespace
} // namespace Tarvik
