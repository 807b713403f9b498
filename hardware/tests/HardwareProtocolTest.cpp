// The protocol interface's defaults and the operations it builds over a
// protocol's module groups, on a protocol whose groups a test sets up.

#include "hardware/HardwareProtocol.h"
#include "state/StateSingleton.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/tests/OutOfRangeText.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using Status::HardwareStateCANV2;
using Test::OutOfRangeText;

class TestAxis : public AxisModule {};

class TestIOModule : public DigitalIOModule {
public:
    // The zero state gives the module something to report and merge, and it adds no status bits to
    // a combined state unless a test replaces it.
    TestIOModule() : DigitalIOModule(8, 8, 0, 0) { SetState(std::make_shared<Status::HardwareStateCANV2>(0x0)); }
};

// The defaults describe a referenced axis with no current and no status flags, so a test spells
// out just the property that matters to it.
std::shared_ptr<TestAxis> Axis(double current = 0.0, bool referenced = true, uint32_t flags = 0) {
    auto axis = std::make_shared<TestAxis>();
    axis->motorCurrent = current;
    axis->referenced = referenced;
    axis->SetState(std::make_shared<HardwareStateCANV2>(flags));
    return axis;
}

// Gives each axis values that follow from its index, so a value written to the wrong slot shows
// up: axis 3 gets current 3.5, board temperature 23 and motor temperature 43. Numbering restarts
// with each call, so the first axes of two groups carry equal values.
std::vector<std::shared_ptr<AxisModule>> Axes(int count) {
    std::vector<std::shared_ptr<AxisModule>> axes;
    for (int i = 0; i < count; ++i) {
        // The added half tells truncation from plain conversion of whole numbers: 3.5 must arrive
        // as 3 in an int array.
        auto axis = Axis(i + 0.5);
        axis->boardTemperature = 20.0 + i;
        axis->motorTemperature = 40.0 + i;
        axes.push_back(axis);
    }
    return axes;
}

// Supports the groups whose lists a test fills; the other getters and counts
// keep the interface's defaults, so a group left unsupported shows how the
// base treats it.
class TestProtocol : public HardwareProtocol {
public:
    explicit TestProtocol(bool allGroups = true) : m_AllGroups(allGroups) {}

    // There is no interface behind this protocol, so the operations under test must work from the
    // module groups alone.
    std::shared_ptr<IHardwareInterface> GetInterface() override { return nullptr; }
    std::shared_ptr<AxisModule> GetRobotAxis(unsigned int index) override { return robot.at(index); }
    std::shared_ptr<AxisModule> GetExternalAxis(unsigned int index) override {
        // With all groups on, a bad index makes at() throw std::out_of_range. With them off, the
        // call goes to the base class, whose exception text the first test compares.
        return m_AllGroups ? external.at(index) : HardwareProtocol::GetExternalAxis(index);
    }
    std::shared_ptr<AxisModule> GetToolAxis(unsigned int index) override {
        return m_AllGroups ? tool.at(index) : HardwareProtocol::GetToolAxis(index);
    }
    std::shared_ptr<AxisModule> GetPlatformAxis(unsigned int index) override {
        return m_AllGroups ? platform.at(index) : HardwareProtocol::GetPlatformAxis(index);
    }
    std::shared_ptr<DigitalIOModule> GetDigitalIOModule(unsigned int index) override { return io.at(index); }
    unsigned int GetRobotAxisCount() const override { return static_cast<unsigned int>(robot.size()); }
    unsigned int GetExternalAxisCount() const override {
        return m_AllGroups ? static_cast<unsigned int>(external.size()) : HardwareProtocol::GetExternalAxisCount();
    }
    unsigned int GetToolAxisCount() const override {
        return m_AllGroups ? static_cast<unsigned int>(tool.size()) : HardwareProtocol::GetToolAxisCount();
    }
    unsigned int GetPlatformAxisCount() const override {
        return m_AllGroups ? static_cast<unsigned int>(platform.size()) : HardwareProtocol::GetPlatformAxisCount();
    }
    unsigned int GetDigitalIOModuleCount() const override { return static_cast<unsigned int>(io.size()); }
    bool GetConnectionStatus() const override { return true; }

    // Collects the states at the moment of the call, group by group in list order. This override
    // hides the base's other overloads of the same name, and the using-declaration below it brings
    // back the array version that the slot test calls.
    Status::ModuleStates GetModuleStates() const override {
        Status::ModuleStates states;
        auto add = [](auto const& modules, std::vector<Status::ModuleStates::Entry>& list) {
            for (auto const& module : modules) {
                list.push_back(module->GetState());
            }
        };
        add(robot, states.robotAxes);
        add(external, states.externalAxes);
        add(tool, states.toolAxes);
        add(platform, states.platformAxes);
        add(io, states.ioModules);
        return states;
    }
    using HardwareProtocol::GetModuleStates;

    // Outputs are dropped here, and GetDigitalInputs leaves the caller's array as it was.
    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    // Records the axis without changing its referenced flag, so a test can check the order of the
    // requests, repeats included.
    void ReferenceSingleJoint(std::shared_ptr<AxisModule> axis) override { referencedAxes.push_back(axis); }
    // Storing the current length of referencedAxes captures both the number of calls and their
    // place in the sequence: {3} means one call, made after three axes were referenced.
    void ResetError() override { resetErrorCalls.push_back(referencedAxes.size()); }

    std::vector<std::shared_ptr<AxisModule>> robot, external, tool, platform;
    std::vector<std::shared_ptr<DigitalIOModule>> io;
    std::vector<std::shared_ptr<AxisModule>> referencedAxes;
    std::vector<std::size_t> resetErrorCalls; // referenced axes at each call

private:
    bool m_AllGroups;
};

// The constructor argument false sends the external, tool and platform groups to the base class.
// The robot group and the IO modules stay under the test's control.
TEST(HardwareProtocolDefaults, UnsupportedGroupsHaveNoModulesAndTheirGettersSaySo) {
    TestProtocol protocol(false);
    protocol.robot = Axes(2);
    EXPECT_EQ(protocol.GetExternalAxisCount(), 0u);
    EXPECT_EQ(protocol.GetToolAxisCount(), 0u);
    EXPECT_EQ(protocol.GetPlatformAxisCount(), 0u);
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetExternalAxis(0); }), "external axes are not supported");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetToolAxis(0); }), "tool axes are not supported");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetPlatformAxis(0); }), "platform axes are not supported");

    // The global index never asks a group it has passed with count 0.
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetAxis(2); }), "axis index out of range");
    protocol.io = {std::make_shared<TestIOModule>()};
    // Two robot axes and three empty groups put the first IO module at global index 2. Index 3
    // then runs past the modules and gives the same text as a bad axis index.
    EXPECT_EQ(protocol.GetModule(2), protocol.io[0]);
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetModule(3); }), "axis index out of range");
}

TEST(HardwareProtocolDefaults, CommandsDoNothingAndQueriesAnswerNeutrally) {
    TestProtocol protocol;
    // The stored number comes back as a float without scaling.
    protocol.supplyVoltage = 24150;
    EXPECT_FLOAT_EQ(protocol.GetSupplyVoltage(), 24150.0f);
    EXPECT_FLOAT_EQ(protocol.GetFrequency(), 0.0f);
    EXPECT_FALSE(protocol.IsMotorsEnabled());
    EXPECT_FALSE(protocol.IsLogActive());
    EXPECT_EQ(protocol.GetDigitalInputCntDefault(), 10u);
    EXPECT_EQ(protocol.GetDigitalOutputCntDefault(), 10u);
    EXPECT_FALSE(protocol.GetZeroContact(0));
    EXPECT_FALSE(protocol.GetCalibFlag(0));
    EXPECT_TRUE(protocol.referencingMandatory);
    EXPECT_FALSE(protocol.IsPositionAvailable());
    protocol.SetPositionAvailable(true);
    EXPECT_TRUE(protocol.IsPositionAvailable());
}

// Both overloads, for a plain array and for std::array, return false and write nothing, so a
// caller has to look at the result before using the offsets.
TEST(HardwareProtocolDefaults, ReferencingOffsetsAreRefusedAndLeftUntouched) {
    TestProtocol protocol;
    protocol.robot = Axes(1);
    // The capture has to exist before the calls whose messages it is asked for.
    Tarvik::Test::LogCapture log;

    int offsets[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(protocol.GetReferencingOffsets(offsets));
    EXPECT_EQ(offsets[0], 1);
    EXPECT_EQ(offsets[8], 9);
    std::array<int, 9> held{9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_FALSE(protocol.GetReferencingOffsets(held));
    EXPECT_EQ(held, (std::array<int, 9>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "Tried to get referencing offsets but this is not supported by the hardware protocol"));

    EXPECT_FALSE(protocol.SetReferencingOffset(protocol.robot[0], 100));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "Tried to set referencing offset but this is not supported by the hardware protocol"));
}

// Global indices in this fixture: 0 and 1 are robot axes, 2 is external, 3 is tool, 4 is platform,
// and 5 is the IO module. The external, tool and platform axes start unreferenced, which lets the
// tests tell which groups a query takes into account.
class GlobalIndex : public ::testing::Test {
protected:
    GlobalIndex() {
        // The fractions on both sides of zero serve the truncation test.
        protocol.robot = {Axis(-2.7), Axis(2.7)};
        protocol.external = {Axis(1.0, false)};
        protocol.tool = {Axis(3.2, false)};
        protocol.platform = {Axis(-0.5, false)};
        protocol.io = {std::make_shared<TestIOModule>()};
    }
    TestProtocol protocol;
};

TEST_F(GlobalIndex, GroupsFollowEachOtherThenTheIOModules) {
    EXPECT_EQ(protocol.GetAllAxisCount(), 5u);
    // Comparing shared pointers checks identity, so an equal-valued axis from another group would
    // not pass.
    std::vector<std::shared_ptr<AxisModule>> expected = {protocol.robot[0], protocol.robot[1], protocol.external[0],
                                                         protocol.tool[0], protocol.platform[0]};
    for (unsigned int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(protocol.GetAxis(i), expected[i]) << i;
        EXPECT_EQ(protocol.GetModule(i), expected[i]) << i;
    }
    EXPECT_EQ(protocol.GetModule(5), protocol.io[0]);
    // Index 5 is valid for GetModule but not for GetAxis, which stops after the five axes.
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetAxis(5); }), "axis index out of range");
    EXPECT_EQ(OutOfRangeText([&] { protocol.GetModule(6); }), "axis index out of range");
}

TEST_F(GlobalIndex, CurrentsAreTruncatedTowardZero) {
    int currents[HardwareProtocol::ModuleSlots];
    // The filler 99 proves that slots 5 to 15, which have no axis, are set to zero and not merely
    // left alone.
    std::fill(std::begin(currents), std::end(currents), 99);
    protocol.GetCurrents(currents);
    // Rounding down would turn -2.7 into -3, and rounding to nearest would turn 2.7 into 3; the
    // cast gives -2 and 2, and -0.5 becomes 0. The entries not listed are zero-initialized.
    int const expected[HardwareProtocol::ModuleSlots] = {-2, 2, 1, 3, 0};
    EXPECT_TRUE(std::equal(std::begin(currents), std::end(currents), std::begin(expected)));
}

TEST_F(GlobalIndex, ReferencedCountsRobotAndExternalAxesOnly) {
    EXPECT_FALSE(protocol.IsReferenced());
    // Referencing the one external axis is enough to flip the result, as both robot axes were
    // referenced from the start.
    protocol.external[0]->referenced = true;
    EXPECT_TRUE(protocol.IsReferenced()); // the tool and platform axes are still unreferenced

    EXPECT_FALSE(protocol.IsReferencing());
    // IsReferencing looks at more groups than IsReferenced does: a platform axis in motion counts
    // here, although its missing reference did not count above.
    protocol.platform[0]->referencing = true;
    EXPECT_TRUE(protocol.IsReferencing());
}

TEST_F(GlobalIndex, ReferenceStatusKeepsTheEntriesPastTheLastAxis) {
    bool referenced[HardwareProtocol::ModuleSlots];
    // Starting from true makes a write visible: the external axis at index 2 turns false, while
    // index 3 would also turn false if the unreferenced tool axis were reported.
    std::fill(std::begin(referenced), std::end(referenced), true);
    bool all = true;
    protocol.GetReferenceStatus(referenced, all);
    EXPECT_FALSE(all);
    EXPECT_TRUE(referenced[0]);
    EXPECT_TRUE(referenced[1]);
    EXPECT_FALSE(referenced[2]);
    EXPECT_TRUE(referenced[3]); // the tool axis is not reported; the caller's value stays
}

TEST_F(GlobalIndex, ModuleStatesFlattenIntoSixteenSlots) {
    std::shared_ptr<Status::IHardwareState const> slots[HardwareProtocol::ModuleSlots];
    // The slots start non-null, so a null in slot 6 or 15 shows that the call clears the entries
    // past the last module.
    std::fill(std::begin(slots), std::end(slots), std::make_shared<HardwareStateCANV2>(0x8));
    protocol.GetModuleStates(slots);
    EXPECT_EQ(slots[0], protocol.robot[0]->GetState());
    EXPECT_EQ(slots[4], protocol.platform[0]->GetState());
    EXPECT_EQ(slots[5], protocol.io[0]->GetState());
    EXPECT_EQ(slots[6], nullptr);
    EXPECT_EQ(slots[15], nullptr);
}

TEST_F(GlobalIndex, CombinedStateMergesEveryModule) {
    // The two modules carry different bits from different groups, and the others carry zero. The
    // merge ORs them: 0x4 | 0x200 = 0x204.
    protocol.robot[1]->SetState(std::make_shared<HardwareStateCANV2>(0x4));
    protocol.io[0]->SetState(std::make_shared<HardwareStateCANV2>(0x200));
    auto const combined = protocol.GetCombinedState();
    // A fatal assertion is needed here because the next lines dereference the pointer.
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetStatusCodeCANV2(), 0x204u);
    EXPECT_FALSE(combined->IsEnabled());

    // The merge needs states of one kind: a single module with a CANopen legacy state among CANV2
    // states makes it throw instead of returning a partial result.
    protocol.io[0]->SetState(std::make_shared<Status::HardwareStateCANopenLegacy>(0u, true));
    EXPECT_THROW(protocol.GetCombinedState(), std::invalid_argument);
}

// The groups hold 6 + 3 + 7 + 4 = 20 axes, so the 16 slots take the robot, external and tool axes,
// and the platform axes at indices 16 to 19 have no slot. The calls must stop at the end of the
// arrays.
TEST(HardwareProtocolSummaries, TwentyAxesFillSixteenSlotsButAllCountsEveryAxis) {
    TestProtocol protocol;
    protocol.robot = Axes(6);
    protocol.external = Axes(3);
    protocol.tool = Axes(7);
    protocol.platform = Axes(4);
    protocol.external[2]->referenced = false;
    ASSERT_EQ(protocol.GetAllAxisCount(), 20u);

    int currents[HardwareProtocol::ModuleSlots];
    protocol.GetCurrents(currents);
    float board[HardwareProtocol::ModuleSlots];
    float motor[HardwareProtocol::ModuleSlots];
    protocol.GetTemperatures(board, motor);
    for (unsigned int i = 0; i < HardwareProtocol::ModuleSlots; ++i) {
        // The global index supplies the expected values, which ties slot order to GetAxis order.
        // Slot 15, for example, is tool axis 6 with current 6.5, so the int slot holds 6 and the
        // temperatures are 26 and 46.
        auto const axis = protocol.GetAxis(i);
        EXPECT_EQ(currents[i], static_cast<int>(axis->motorCurrent)) << i;
        EXPECT_FLOAT_EQ(board[i], static_cast<float>(axis->boardTemperature)) << i;
        EXPECT_FLOAT_EQ(motor[i], static_cast<float>(axis->motorTemperature)) << i;
    }

    // Seventeen robot and external axes: the seventeenth is not written but counts for `all`.
    protocol.external = Axes(11);
    // With 6 robot axes, external axis 10 has global index 16, one past the last slot. It is the
    // sole unreferenced axis among the two groups, so it alone can make `all` false.
    protocol.external[10]->referenced = false;
    // No filler is needed, since the first 16 of the 17 robot and external axes cover the whole
    // array. With fewer of them, the tail would be read uninitialized.
    bool referenced[HardwareProtocol::ModuleSlots];
    bool all = true;
    protocol.GetReferenceStatus(referenced, all);
    EXPECT_TRUE(std::all_of(std::begin(referenced), std::end(referenced), [](bool r) { return r; }));
    EXPECT_FALSE(all);
}

// With no axes to contradict it, IsReferenced is true, and IsReferencing is false because no axis
// is moving. The filler 7 shows that the summaries overwrite every slot with zero even when there
// is nothing to report.
TEST(HardwareProtocolSummaries, WithoutAxesEverythingIsReferencedAndZero) {
    TestProtocol protocol;
    EXPECT_TRUE(protocol.IsReferenced());
    EXPECT_FALSE(protocol.IsReferencing());
    int currents[HardwareProtocol::ModuleSlots];
    std::fill(std::begin(currents), std::end(currents), 7);
    protocol.GetCurrents(currents);
    EXPECT_TRUE(std::all_of(std::begin(currents), std::end(currents), [](int c) { return c == 0; }));
    float board[HardwareProtocol::ModuleSlots];
    float motor[HardwareProtocol::ModuleSlots];
    std::fill(std::begin(board), std::end(board), 7.0f);
    std::fill(std::begin(motor), std::end(motor), 7.0f);
    protocol.GetTemperatures(board, motor);
    EXPECT_TRUE(std::all_of(std::begin(board), std::end(board), [](float t) { return t == 0.0f; }));
    EXPECT_TRUE(std::all_of(std::begin(motor), std::end(motor), [](float t) { return t == 0.0f; }));
}

// ReferenceReset takes its joint sequence from the global StateSingleton, so this fixture saves
// the sequence before a test and puts it back afterwards. Without that, one test's sequence would
// leak into later tests in the same process. The copies rely on JointToRef having nine entries,
// like m_Saved.
class ReferenceReset : public ::testing::Test {
protected:
    ReferenceReset() {
        std::copy(std::begin(StateSingleton::m_Instance.JointToRef), std::end(StateSingleton::m_Instance.JointToRef),
                  std::begin(m_Saved));
        // Global indices 0 and 1 are robot axes, 2 is external and 3 is tool, so 2 + 1 = 3 is the
        // first index that the sequence may not reference.
        protocol.robot = Axes(2);
        protocol.external = Axes(1);
        protocol.tool = Axes(1);
    }
    ~ReferenceReset() override {
        // Restoring in the destructor also covers a test that ends early on a fatal assertion.
        std::copy(std::begin(m_Saved), std::end(m_Saved), std::begin(StateSingleton::m_Instance.JointToRef));
    }
    void SetSequence(std::array<int32_t, 9> const& sequence) {
        std::copy(sequence.begin(), sequence.end(), std::begin(StateSingleton::m_Instance.JointToRef));
    }

    TestProtocol protocol;
    Tarvik::Test::LogCapture log;

private:
    int32_t m_Saved[9]{};
};

TEST_F(ReferenceReset, ReferencesTheSequenceInOrderThenResetsErrors) {
    // 3 is the tool axis (robot + external count): never referenced through the sequence.
    SetSequence({2, -1, 0, 3, 7, -5, 0, -1, -1});
    protocol.ReferenceReset();
    std::vector<std::shared_ptr<AxisModule>> const expected = {protocol.external[0], protocol.robot[0],
                                                               protocol.robot[0]};
    EXPECT_EQ(protocol.referencedAxes, expected);
    // One call, made when three axes had been recorded: errors are reset once, after the whole
    // sequence and not after each joint.
    EXPECT_EQ(protocol.resetErrorCalls, std::vector<std::size_t>{3});
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Resetting ref status of joint 2"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Resetting ref status of joint 0"));
    // A skipped entry leaves no log line, so the log names just the joints that were handled.
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "Resetting ref status of joint 3"));
}

// With nine negative entries no axis is referenced, yet ResetError runs once, recorded as {0}.
// Callers can therefore count on the error reset whatever the sequence holds.
TEST_F(ReferenceReset, AnEmptySequenceStillResetsErrors) {
    SetSequence({-1, -1, -1, -1, -1, -1, -1, -1, -1});
    protocol.ReferenceReset();
    EXPECT_TRUE(protocol.referencedAxes.empty());
    EXPECT_EQ(protocol.resetErrorCalls, std::vector<std::size_t>{0});
}

} // namespace
} // namespace Tarvik::Hardware
