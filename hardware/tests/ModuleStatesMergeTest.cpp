/*
 * Checks how a set of module states is merged into one state, compared, copied and assigned. Small
 * helpers build entries of different state classes, and ClassOf reads the dynamic class, so a test
 * sees which class an operation produced. Merging combines flag words within a family and throws
 * across families, whereas comparing and copying work on mixed sets. The assignment tests remember
 * object addresses beforehand to tell content taken in place from an object replaced by a clone.
 */
#include "foundation/ModuleStates.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/HardwareStateFairino.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace Tarvik::Hardware::Status {
namespace {

using Entry = ModuleStates::Entry;

// The dynamic class of a state.
std::type_info const& ClassOf(IHardwareState const& state) { return typeid(state); }

Entry V2(uint32_t flags) { return std::make_shared<HardwareStateCANV2 const>(flags); }
Entry Sim(uint32_t flags) { return std::make_shared<HardwareStateSimulation const>(flags); }
// Only the statusword varies between the drive states of these tests; the other arguments are
// fixed.
Entry Drive(uint16_t statusword) {
    return std::make_shared<HardwareStateCANopenLegacy const>(1 /* Position */, statusword, 0, true);
}

// Merging nothing still gives an object, so a caller can use the result without a null check. The
// first assertion guards the dereferences after it.
TEST(MergedModuleStates, AnEmptySetIsAnEnabledSimulatedState) {
    Entry const merged = ModuleStates().Merge();
    ASSERT_TRUE(merged);
    EXPECT_EQ(ClassOf(*merged), typeid(HardwareStateSimulation));
    EXPECT_EQ(merged->GetStatusCode(), 0u);
    EXPECT_TRUE(merged->IsEnabled());
    EXPECT_FALSE(merged->IsError());
    EXPECT_EQ(merged->ToShortString(), "NoError");
}

TEST(MergedModuleStates, CANModulesAndTheBaseBoardGiveOneFlagWord) {
    ModuleStates s;
    // The merge is a bitwise OR that includes the base board: 0x4 | 0x200 | 0x100 = 0x304. The one
    // resulting word then answers both the module and the bus query.
    s.robotAxes = {V2(0x4), V2(0x200)};
    s.baseModule = V2(0x100);
    Entry const merged = s.Merge();
    EXPECT_EQ(ClassOf(*merged), typeid(HardwareStateCANV2));
    EXPECT_EQ(merged->GetStatusCodeCANV2(), 0x304u);
    EXPECT_EQ(merged->ToShortString(), "MNE_BUS_DEAD");
    EXPECT_TRUE(merged->IsModuleDead());
    EXPECT_TRUE(merged->IsBusDead());

    // Simulated states belong to the same family; the first entry's class wins.
    ModuleStates simulated;
    // The tool axis comes before the IO module in the merge, so its simulated class is kept, while
    // the flags of both count: 0x4 | 0x1 = 0x5.
    simulated.toolAxes = {Sim(0x4)};
    simulated.ioModules = {V2(0x1)};
    EXPECT_EQ(ClassOf(*simulated.Merge()), typeid(HardwareStateSimulation));
    EXPECT_EQ(simulated.Merge()->GetStatusCodeCANV2(), 0x5u);
}

TEST(MergedModuleStates, FamiliesDoNotMixButStillCompare) {
    ModuleStates s;
    s.robotAxes = {Drive(0x0627)};
    s.ioModules = {V2(0)};
    // A try block is used in place of EXPECT_THROW because the exception's text is checked too.
    // FAIL is reached when Merge returns without throwing.
    try {
        s.Merge();
        FAIL() << "a CANopen and a CAN state merged";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "can not merge hardware states of different type");
    }
    // Copying and comparing go entry by entry and do not need a common family, so the set that
    // could not be merged still equals its copy.
    ModuleStates const copy(s);
    EXPECT_TRUE(copy == s);

    ModuleStates cobot;
    cobot.robotAxes = {std::make_shared<HardwareStateFairino const>(), Sim(0)};
    EXPECT_THROW(cobot.Merge(), std::invalid_argument);
}

TEST(MergedModuleStates, CopiesKeepTheirOwnStates) {
    ModuleStates source;
    source.robotAxes = {Drive(0x0627)};
    source.externalAxes = {Sim(0x4)};
    source.baseModule = V2(0x100);
    ModuleStates const copy(source);
    EXPECT_TRUE(copy == source);
    EXPECT_EQ(ClassOf(*copy.robotAxes[0]), typeid(HardwareStateCANopenLegacy));
    EXPECT_EQ(ClassOf(*copy.externalAxes[0]), typeid(HardwareStateSimulation));
    // Equal content in a different object: the copy clones the states and does not share them.
    EXPECT_NE(copy.robotAxes[0].get(), source.robotAxes[0].get());

    // Replaces the entry in the source alone. The copy must go on reporting the status code of the
    // earlier drive state.
    source.robotAxes[0] = Drive(0x0008); // fault
    EXPECT_FALSE(copy == source);
    EXPECT_EQ(copy.robotAxes[0]->GetStatusCode(), 0x10u);

    ModuleStates robotA;
    robotA.robotAxes = {V2(0x4)};
    ModuleStates externalA;
    externalA.externalAxes = {V2(0x4)};
    // The comparison does not tell in which axis group an entry sits: the same single state as a
    // robot axis or as an external axis compares equal.
    EXPECT_TRUE(robotA == externalA);

    ModuleStates target = copy;
    // The target held a base board state and an external axis that the new source lacks.
    // Assignment has to clear them, not just overwrite what both sides have.
    target = robotA;
    EXPECT_FALSE(target.baseModule.has_value());
    EXPECT_TRUE(target == robotA);
}

TEST(AssignedModuleStates, ASetOfTheSameShapeKeepsItsObjectsAndTakesTheContent) {
    ModuleStates source;
    source.robotAxes = {V2(0x4), Sim(0x10)};
    source.ioModules = {V2(0)};
    source.baseModule = V2(0x100);
    ModuleStates target;
    target.robotAxes = {V2(0), Sim(0)};
    target.ioModules = {V2(0x200)};
    target.baseModule = V2(0);
    // Raw pointers are used on purpose. A shared_ptr kept here would make the objects shared, and
    // assignment would then replace them with clones.
    IHardwareState const* const kept[] = {target.robotAxes[0].get(), target.robotAxes[1].get(),
                                          target.ioModules[0].get(), target.baseModule->get()};

    target = source;

    EXPECT_EQ(target, source);
    EXPECT_EQ(target.robotAxes[0].get(), kept[0]);
    EXPECT_EQ(target.robotAxes[1].get(), kept[1]);
    EXPECT_EQ(target.ioModules[0].get(), kept[2]);
    EXPECT_EQ(target.baseModule->get(), kept[3]);
    EXPECT_EQ(target.robotAxes[1]->GetStatusCode(), 0x10u);
    // The target took over the values but not the source's object, so the two sets remain
    // independent.
    EXPECT_NE(target.robotAxes[0].get(), source.robotAxes[0].get());
}

TEST(AssignedModuleStates, DriveStatesAreTakenInPlaceToo) {
    ModuleStates source;
    source.robotAxes = {Drive(0x0027)};
    ModuleStates target;
    target.robotAxes = {Drive(0x0008)};
    IHardwareState const* const kept = target.robotAxes[0].get();

    target = source;

    EXPECT_EQ(target, source);
    EXPECT_EQ(target.robotAxes[0].get(), kept);
    EXPECT_EQ(target.robotAxes[0]->GetStatusCode(), source.robotAxes[0]->GetStatusCode());
}

TEST(AssignedModuleStates, AnObjectSharedOrOfAnotherClassIsReplacedByAClone) {
    ModuleStates source;
    // One entry for each path: the first target object has the same class but is shared, the
    // second has another class, and the third matches and is held by the target alone.
    source.robotAxes = {V2(0x4), Sim(0x10), Drive(0x0027)};
    ModuleStates target;
    target.robotAxes = {V2(0), V2(0), Drive(0x0008)};
    // This second owner is what makes the object shared. It also keeps the old state alive so it
    // can be checked after the assignment.
    Entry const shared = target.robotAxes[0];

    target = source;

    EXPECT_EQ(target, source);
    EXPECT_EQ(shared->GetStatusCode(), 0u) << "a state someone else holds is never changed";
    EXPECT_NE(target.robotAxes[0].get(), shared.get());
    EXPECT_EQ(ClassOf(*target.robotAxes[1]), typeid(HardwareStateSimulation));
    EXPECT_EQ(target.robotAxes[1]->GetStatusCode(), 0x10u);
    EXPECT_EQ(ClassOf(*target.robotAxes[2]), typeid(HardwareStateCANopenLegacy));
}

TEST(MergedModuleStates, MergingIntoAKeptObjectGivesWhatMergeGives) {
    ModuleStates s;
    s.robotAxes = {V2(0x4), V2(0x200)};
    s.baseModule = V2(0x100);
    // The start value 0x1 shows that old content is discarded. If it were merged in, the result
    // would be 0x305 and not 0x304.
    std::unique_ptr<IHardwareState> result = std::make_unique<HardwareStateCANV2>(0x1);
    IHardwareState const* const kept = result.get();

    s.MergeInto(result);

    EXPECT_EQ(result.get(), kept);
    EXPECT_EQ(*result, *s.Merge());
    EXPECT_EQ(result->GetStatusCode(), 0x304u);

    ModuleStates sim;
    sim.robotAxes = {Sim(0x10)};
    // The result still holds a CAN state, while this merge gives a simulated one. The object is
    // therefore exchanged, and nothing of the earlier 0x304 remains.
    sim.MergeInto(result);
    EXPECT_EQ(ClassOf(*result), typeid(HardwareStateSimulation));
    EXPECT_EQ(result->GetStatusCode(), 0x10u);
}

} // namespace
} // namespace Tarvik::Hardware::Status
