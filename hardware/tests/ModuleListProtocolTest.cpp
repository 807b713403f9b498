// The module lists every list-keeping protocol shares: which groups each
// protocol drives and how an access past the end reads, and the list work the
// protocols take from the lists (states, where an add or a remove takes
// place, IO numbering, measured positions, platform size).

#include "hardware/ModuleListProtocol.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/fairino/FRRobotSimulated.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "hardware/simulation/HardwareProtocolSimulation.h"
#include "hardware/tests/OutOfRangeText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Test::OutOfRangeText;

// The protocol is made through a factory because a test parameter must be copyable and a
// std::unique_ptr is not. A call to make gives a new protocol with empty lists, so no case sees
// modules left by another.
struct ProtocolCase {
    char const* name;
    std::function<std::unique_ptr<HardwareProtocol>()> make;
    bool toolAndPlatformAxes; // else the interface's "not supported" answers
    bool libraryText;         // the range text follows the group's text after ": "
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failing case. Without it the struct would be shown as raw bytes. It must stay in the
// namespace of ProtocolCase to be found.
void PrintTo(ProtocolCase const& protocolCase, std::ostream* out) { *out << protocolCase.name; }

// Runs one set of expectations on several protocols that have no modules yet. The two flags of the
// case choose between the answers that legitimately differ: the wording past the end, and whether
// tool and platform axes exist at all.
class EmptyProtocolLists : public ::testing::TestWithParam<ProtocolCase> {
protected:
    // The text of an access past the end of an empty, driven group.
    void ExpectPastTheEnd(std::string const& text, std::string const& group) const {
        // For the group "tool axis" the text is "tried to access invalid tool axis number".
        std::string const expected = "tried to access invalid " + group + " number";
        if (GetParam().libraryText) {
            // rfind with start position 0 can match at the beginning only, so this is a "starts
            // with" check. The part after ": " comes from the standard library and differs between
            // implementations, so the next check just asks that at least one character follows the
            // two of the separator.
            EXPECT_EQ(text.rfind(expected + ": ", 0), 0u) << text;
            EXPECT_GT(text.size(), expected.size() + 2) << text;
        } else {
            EXPECT_EQ(text, expected);
        }
    }
};

// With all counts at zero, index 0 is already past the end, so the smallest index reaches the
// error path in each group.
TEST_P(EmptyProtocolLists, CountNothingAndNameTheGroupPastTheEnd) {
    auto const protocol = GetParam().make();
    EXPECT_EQ(protocol->GetRobotAxisCount(), 0u);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
    EXPECT_EQ(protocol->GetToolAxisCount(), 0u);
    EXPECT_EQ(protocol->GetPlatformAxisCount(), 0u);
    EXPECT_EQ(protocol->GetDigitalIOModuleCount(), 0u);

    ExpectPastTheEnd(OutOfRangeText([&] { protocol->GetRobotAxis(0); }), "robot axis");
    ExpectPastTheEnd(OutOfRangeText([&] { protocol->GetExternalAxis(0); }), "external axis");
    ExpectPastTheEnd(OutOfRangeText([&] { protocol->GetDigitalIOModule(0); }), "digital IO module");
    // Both texts are fetched before the branch because an unsupported group has to throw
    // std::out_of_range as well. A call that returned would give "no exception" here, and another
    // exception type would leave OutOfRangeText and fail the test.
    std::string const tool = OutOfRangeText([&] { protocol->GetToolAxis(0); });
    std::string const platform = OutOfRangeText([&] { protocol->GetPlatformAxis(0); });
    if (GetParam().toolAndPlatformAxes) {
        ExpectPastTheEnd(tool, "tool axis");
        ExpectPastTheEnd(platform, "platform axis");
    } else {
        EXPECT_EQ(tool, "tool axes are not supported");
        EXPECT_EQ(platform, "platform axes are not supported");
    }
}

// The last argument turns the case name into the test's suffix. GoogleTest accepts letters, digits
// and underscores there and needs the names to be unique, so a new case must follow that.
INSTANTIATE_TEST_SUITE_P(
    Protocols, EmptyProtocolLists,
    ::testing::Values(
        ProtocolCase{"Simulation", [] { return std::make_unique<HardwareProtocolSimulation>(0, 0); }, true, false},
        ProtocolCase{"Bvk", [] { return std::make_unique<HardwareProtocolBvkCANV2>(); }, true, true},
        ProtocolCase{
            "Fairino",
            [] { return std::make_unique<HardwareProtocolFairino>(std::make_unique<Fairino::FRRobotSimulated>()); },
            false, false},
        ProtocolCase{"CANopen", [] { return std::make_unique<HardwareProtocolCANopen>(); }, false, true}),
    [](::testing::TestParamInfo<ProtocolCase> const& info) { return std::string(info.param.name); });

// The lists of simulated modules under a chosen mutex, with the shared list
// work open to the test.
template <typename Mutex>
class ListProtocol : public ModuleListProtocol<AxisModuleSimulation, DigitalIOModuleSimulation, Mutex> {
public:
    using Base = ModuleListProtocol<AxisModuleSimulation, DigitalIOModuleSimulation, Mutex>;
    using typename Base::ReadLock;

    ListProtocol() : Base(AxisGroups::All, RangeText::Plain) {}

    // The overrides from here to GetDigitalInputs are stubs, apart from GetModuleStates. The tests
    // work on the lists directly and need no bus behind them.
    std::shared_ptr<IHardwareInterface> GetInterface() override { return nullptr; }
    bool GetConnectionStatus() const override { return true; }
    // CollectStates gets CloneState as the way to take a state over, so the result holds copies
    // and not the modules' own objects. Declaring this name hides other GetModuleStates overloads
    // of HardwareProtocol, which the using declaration after it makes visible again.
    Status::ModuleStates GetModuleStates() const override { return this->CollectStates(Base::CloneState); }
    using HardwareProtocol::GetModuleStates;
    void SetDigitalOutputs(bool const (&)[64]) override {}
    void GetDigitalInputs(bool (&)[64]) const override {}

    using Base::Appends;
    using Base::AxisLists;
    using Base::digitalIOModules;
    using Base::externalAxes;
    using Base::NumberIOModules;
    using Base::platformAxes;
    using Base::PlatformAxisCountOf;
    using Base::RemovalPosition;
    using Base::robotAxes;
    using Base::toolAxes;
    using Base::WriteMeasuredPositions;
};

// The lock type is picked from the mutex type at compile time. Readers of a std::shared_mutex may
// overlap, while a std::recursive_mutex has no shared mode and has to be locked exclusively even
// for reading.
static_assert(std::is_same_v<ListProtocol<std::shared_mutex>::ReadLock, std::shared_lock<std::shared_mutex>>,
              "a shared list mutex is read under a shared lock");
static_assert(std::is_same_v<ListProtocol<std::recursive_mutex>::ReadLock, std::lock_guard<std::recursive_mutex>>,
              "any other list mutex is held exclusively");

// The identifier doubles as the flag word of the state, so a test can tell from a collected state
// which module it came from. Axis(3) reports flags 3, for example.
std::shared_ptr<AxisModuleSimulation> Axis(unsigned int id, double position = 0.0) {
    auto axis = std::make_shared<AxisModuleSimulation>(CanId(id));
    axis->actualPosition = position;
    axis->SetState(std::make_shared<Status::HardwareStateCANV2 const>(id));
    return axis;
}

std::shared_ptr<DigitalIOModuleSimulation> IOModule(unsigned int id) {
    auto module = std::make_shared<DigitalIOModuleSimulation>(CanId(id), 8, 8, 0, 0);
    module->SetState(std::make_shared<Status::HardwareStateCANV2 const>(id));
    return module;
}

// An empty entry gives all bits set, a value none of the helpers here produces. A missing state
// then shows up as a failed comparison instead of a null dereference.
uint32_t Flags(Status::ModuleStates::Entry const& entry) {
    return entry == nullptr ? 0xFFFFFFFFu : entry->GetStatusCodeCANV2();
}

// The identifiers 1 to 7 are handed out in the expected order: robot, external, tool and platform
// axes, then IO modules. A swapped group would show as a number out of sequence.
TEST(ModuleListWork, AxesAndStatesFollowTheGlobalOrder) {
    ListProtocol<std::recursive_mutex> protocol;
    protocol.robotAxes = {Axis(1), Axis(2)};
    protocol.externalAxes = {Axis(3)};
    protocol.toolAxes = {Axis(4)};
    protocol.platformAxes = {Axis(5), Axis(6)};
    protocol.digitalIOModules = {IOModule(7)};
    // Takes the state away from axis 2 to check that its entry stays in place but empty. Dropping
    // it would shift the entries behind it to the wrong axes.
    protocol.robotAxes[1]->SetState(nullptr);

    std::vector<int> ids;
    // AxisLists covers the axis groups alone, so IO module 7 must not appear among the
    // identifiers.
    for (auto const* list : protocol.AxisLists()) {
        for (auto const& axis : *list) {
            ids.push_back(axis->canId.GetValue());
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));

    Status::ModuleStates const states = protocol.GetModuleStates();
    // The sizes are asserted, not just expected, because the lines after them index into the
    // vectors and must not run when an entry is missing.
    ASSERT_EQ(states.robotAxes.size(), 2u);
    EXPECT_EQ(Flags(states.robotAxes[0]), 1u);
    EXPECT_EQ(states.robotAxes[1], nullptr) << "a module without a state gives an empty entry";
    ASSERT_EQ(states.externalAxes.size(), 1u);
    EXPECT_EQ(Flags(states.externalAxes[0]), 3u);
    ASSERT_EQ(states.toolAxes.size(), 1u);
    EXPECT_EQ(Flags(states.toolAxes[0]), 4u);
    ASSERT_EQ(states.platformAxes.size(), 2u);
    EXPECT_EQ(Flags(states.platformAxes[1]), 6u);
    ASSERT_EQ(states.ioModules.size(), 1u);
    EXPECT_EQ(Flags(states.ioModules[0]), 7u);
    EXPECT_FALSE(states.baseModule.has_value());
    // Comparing the pointers compares addresses, so this holds even though both states carry the
    // same flags.
    EXPECT_NE(states.externalAxes[0], protocol.externalAxes[0]->GetState()) << "the entries are clones";
}

TEST(ModuleListWork, AnIndexPicksWhereAnAddOrARemoveTakesPlace) {
    using Lists = ListProtocol<std::recursive_mutex>;
    struct Case {
        std::size_t modules;
        int index;
        bool appends;
        // The position an index removes, or nullopt when there is nothing to remove.
        std::optional<std::size_t> removes;
    };
    // With three modules, a negative index means the end: it appends, and it removes position 2.
    // Indexes 0 to 2 address an existing module, so an add does not append there. Indexes 3 and 9
    // append but remove nothing. An empty list has no last module, so -1 removes nothing there
    // either.
    Case const cases[] = {
        {0, -1, true, std::nullopt}, {0, 0, true, std::nullopt}, {3, -1, true, 2u},          {3, -7, true, 2u},
        {3, 0, false, 0u},           {3, 2, false, 2u},          {3, 3, true, std::nullopt}, {3, 9, true, std::nullopt},
    };
    for (Case const& c : cases) {
        std::vector<std::shared_ptr<AxisModuleSimulation>> list;
        for (std::size_t i = 0; i < c.modules; ++i) {
            list.push_back(Axis(static_cast<unsigned int>(i)));
        }
        EXPECT_EQ(Lists::Appends(list, c.index), c.appends) << c.modules << " modules, index " << c.index;
        EXPECT_EQ(Lists::RemovalPosition(list, c.index), c.removes) << c.modules << " modules, index " << c.index;
    }
}

TEST(ModuleListWork, IOModulesAreNumberedFromTwentyInStepsOfTen) {
    ListProtocol<std::shared_mutex> protocol;
    protocol.digitalIOModules = {IOModule(1), IOModule(2), IOModule(3)};
    protocol.NumberIOModules();
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    for (auto const& module : protocol.digitalIOModules) {
        inputs.push_back(module->inputOffset);
        outputs.push_back(module->outputOffset);
    }
    // The offset is 20 + 10 * position, which gives 20, 30 and 40 whatever the number of channels.
    // Inputs and outputs share the numbering.
    EXPECT_EQ(inputs, (std::vector<uint32_t>{20, 30, 40}));
    EXPECT_EQ(outputs, inputs);
}

TEST(ModuleListWork, MeasuredPositionsGoToTheirSlotsAsFarAsTheStateHasRoom) {
    ListProtocol<std::recursive_mutex> protocol;
    protocol.robotAxes = {Axis(1, 1.5), Axis(2, 2.5)};
    protocol.externalAxes = {Axis(3, 3.5), Axis(4, 4.5), Axis(5, 5.5), Axis(6, 6.5)};
    protocol.toolAxes = {Axis(7, 7.5)};
    // Five axes for four platform slots: the fifth, at 14.5, has to be left out and not written
    // behind the array.
    for (unsigned int i = 0; i < 5; ++i) {
        protocol.platformAxes.push_back(Axis(10 + i, 10.5 + i));
    }
    DataTypes::RobotState state;
    // Marks a joint slot that has no axis, since there are just two robot axes. Writing a zero
    // there would be noticed.
    state.posJointCurrent[2] = -1.0f;
    protocol.WriteMeasuredPositions(state);

    // The positions are all multiples of one half, which float holds exactly, so the comparisons
    // need no tolerance.
    EXPECT_EQ(state.posJointCurrent[0], 1.5f);
    EXPECT_EQ(state.posJointCurrent[1], 2.5f);
    EXPECT_EQ(state.posJointCurrent[2], -1.0f) << "slots without an axis keep their value";
    // External axes start at joint slot 6 however many robot axes there are. The first three go to
    // slots 6, 7 and 8, and the fourth, at 6.5, finds no slot.
    EXPECT_EQ(state.posJointCurrent[6], 3.5f);
    EXPECT_EQ(state.posJointCurrent[8], 5.5f) << "the external axes end with the joints";
    EXPECT_EQ(state.toolCurrent[0], 7.5f);
    EXPECT_EQ(state.toolCurrent[1], 0.0f);
    EXPECT_EQ(state.platformJointCurrent[3], 13.5f) << "four wheels fit";
}

TEST(ModuleListWork, APlatformHasAtMostFourWheels) {
    // Four wheels are the largest count accepted and an empty platform counts as 0. Five are
    // refused with an exception instead of being cut down to four.
    EXPECT_EQ(ListProtocol<std::recursive_mutex>::PlatformAxisCountOf(PlatformAxes{{1, 2, 3, 4}, 1.0f}), 4u);
    EXPECT_EQ(ListProtocol<std::recursive_mutex>::PlatformAxisCountOf(PlatformAxes{}), 0u);
    EXPECT_EQ(OutOfRangeText([] {
                  ListProtocol<std::recursive_mutex>::PlatformAxisCountOf(PlatformAxes{{1, 2, 3, 4, 5}, 1.0f});
              }),
              "Can not add more than 4 platform axes");
}

TEST(PlatformAxes, TheBusIdentifierIsTheLowByteOfTheWheelsEntry) {
    // 0x61 fits into a byte and stays as it is, 0x162 loses its upper part and gives 0x62, and
    // 0x7FF gives 0xFF. Index 3 is one past the three wheels and throws.
    PlatformAxes const platform{{0x61, 0x162, 0x7FF}, 2.0f};
    EXPECT_EQ(platform.Count(), 3u);
    EXPECT_EQ(platform.CanId(0), 0x61);
    EXPECT_EQ(platform.CanId(1), 0x62);
    EXPECT_EQ(platform.CanId(2), 0xFF);
    EXPECT_THROW(platform.CanId(3), std::out_of_range);
}

} // namespace
} // namespace Tarvik::Hardware
