/*
 * Checks a value type that holds five lists of module states and an optional base entry: its
 * copying, assignment, moving, equality and merging. Several tests start from the set that Sample
 * builds, where the states have different status codes, so a lost or swapped entry changes a
 * comparison. ExpectDeepCopy compares two sets entry by entry, by address as well as by code. The
 * merge tests use a fixture, because the state returned for an empty set comes from a factory
 * registered on the class itself.
 */
#include "foundation/ModuleStates.h"

#include "foundation/tests/TestHardwareState.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace Tarvik::Hardware::Status {
namespace {

using Test::MakeState;

// Builds new objects on each call, so a second call can serve as the expected value for the first.
// The non-zero codes are different single bits, which lets a merged code show which entries took
// part.
ModuleStates Sample() {
    ModuleStates s;
    s.robotAxes = {MakeState(0x4), MakeState(0x200)};
    s.externalAxes = {MakeState(0)};
    s.toolAxes = {MakeState(0x1)};
    s.platformAxes = {MakeState(0x10)};
    s.ioModules = {MakeState(0x8)};
    s.baseModule = MakeState(0x100);
    return s;
}

// Every entry of the copy is its own object with the same content.
void ExpectDeepCopy(ModuleStates const& copy, ModuleStates const& source) {
    // Pointers to the lists, so that the comparison by address below looks at the entries of the
    // two sets themselves and not at copies.
    auto lists = [](ModuleStates const& s) {
        return std::vector<std::vector<ModuleStates::Entry> const*>{&s.robotAxes, &s.externalAxes, &s.toolAxes,
                                                                    &s.platformAxes, &s.ioModules};
    };
    auto const c = lists(copy);
    auto const s = lists(source);
    for (std::size_t l = 0; l < c.size(); ++l) {
        // The loop below uses one index for both lists and would run past the end of a shorter
        // source. A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(c[l]->size(), s[l]->size()) << "list " << l;
        for (std::size_t i = 0; i < c[l]->size(); ++i) {
            ASSERT_TRUE((*c[l])[i]);
            EXPECT_NE((*c[l])[i].get(), (*s[l])[i].get()) << "list " << l << " entry " << i;
            EXPECT_EQ((*c[l])[i]->GetStatusCode(), (*s[l])[i]->GetStatusCode());
        }
    }
    ASSERT_EQ(copy.baseModule.has_value(), source.baseModule.has_value());
    // Both base entries are set or both are empty here, so testing one is enough before both are
    // dereferenced.
    if (source.baseModule) {
        EXPECT_NE(copy.baseModule->get(), source.baseModule->get());
        EXPECT_EQ((*copy.baseModule)->GetStatusCode(), (*source.baseModule)->GetStatusCode());
    }
}

TEST(ModuleStates, DefaultIsEmpty) {
    ModuleStates const s;
    EXPECT_TRUE(s.robotAxes.empty());
    EXPECT_TRUE(s.externalAxes.empty());
    EXPECT_TRUE(s.toolAxes.empty());
    EXPECT_TRUE(s.platformAxes.empty());
    EXPECT_TRUE(s.ioModules.empty());
    EXPECT_FALSE(s.baseModule.has_value());
    EXPECT_TRUE(s == ModuleStates());
}

TEST(ModuleStates, CopiesAreDeep) {
    ModuleStates source = Sample();
    ModuleStates const copy(source);
    ExpectDeepCopy(copy, source);
    EXPECT_TRUE(copy == source);

    // Replacing a state in the source does not reach the copy.
    source.robotAxes[0] = MakeState(0x40);
    source.baseModule.reset();
    EXPECT_EQ(copy.robotAxes[0]->GetStatusCode(), 0x4u);
    ASSERT_TRUE(copy.baseModule.has_value());
    // The sets now differ twice: 0x40 against 0x4 in the first robot entry, and no base entry in
    // the source.
    EXPECT_FALSE(copy == source);

    ModuleStates assigned;
    // Three entries where the source has one: assignment must replace the list, not append to it
    // or overwrite only its start.
    assigned.ioModules = {MakeState(1), MakeState(2), MakeState(3)};
    assigned = copy;
    ExpectDeepCopy(assigned, copy);
    EXPECT_TRUE(assigned == copy);
}

TEST(ModuleStates, AssignmentFollowsTheSourceBaseEntry) {
    ModuleStates target = Sample();
    ModuleStates withoutBase = Sample();
    withoutBase.baseModule.reset();
    // The target has a base entry and the source has none, so assignment must also clear, not just
    // overwrite.
    target = withoutBase;
    EXPECT_FALSE(target.baseModule.has_value());
    EXPECT_TRUE(target == withoutBase);

    target = Sample();
    ASSERT_TRUE(target.baseModule.has_value());
    EXPECT_EQ((*target.baseModule)->GetStatusCode(), 0x100u);
}

TEST(ModuleStates, SelfAssignmentKeepsTheEntries) {
    ModuleStates s = Sample();
    ModuleStates const expected = Sample();
    ModuleStates& alias = s;
    // An assignment that emptied its own lists before reading the source would lose the entries
    // here.
    s = alias;
    EXPECT_EQ(s.robotAxes.size(), 2u);
    EXPECT_TRUE(s == expected);
}

// Which list holds a state does not count, only the sequence of states and its length: a single 7
// in robotAxes equals a single 7 in the base entry, but not two of them.
TEST(ModuleStates, EqualityComparesTheFlattenedSequence) {
    struct Case {
        char const* name;
        ModuleStates a;
        ModuleStates b;
        bool equal;
    };
    ModuleStates robotA;
    robotA.robotAxes = {MakeState(7)};
    ModuleStates externalA;
    externalA.externalAxes = {MakeState(7)};
    ModuleStates baseA;
    baseA.baseModule = MakeState(7);
    ModuleStates otherCode;
    otherCode.robotAxes = {MakeState(8)};
    ModuleStates otherFamily;
    // The code is 7 as in robotA; only the second argument differs, so equality cannot rest on the
    // code alone.
    otherFamily.robotAxes = {MakeState(7, 1)};
    ModuleStates twoEntries;
    twoEntries.robotAxes = {MakeState(7), MakeState(7)};
    ModuleStates robotAndBase;
    robotAndBase.robotAxes = {MakeState(7)};
    robotAndBase.baseModule = MakeState(7);
    ModuleStates ioAndTool;
    ioAndTool.toolAxes = {MakeState(7)};
    ioAndTool.ioModules = {MakeState(7)};

    Case const cases[] = {
        {"same states in other lists", robotA, externalA, true},
        {"robot list against base entry", robotA, baseA, true},
        {"different code", robotA, otherCode, false},
        {"different family", robotA, otherFamily, false},
        {"different lengths", robotA, twoEntries, false},
        {"base entry counts", robotA, robotAndBase, false},
        {"two entries spread differently", robotAndBase, ioAndTool, true},
        {"full sets", Sample(), Sample(), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // A comparison that walked only its left side would accept robotA against twoEntries,
        // since the first 7 matches; the swapped order guards against such one-sided results.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(ModuleStates, MoveTakesTheEntries) {
    ModuleStates source = Sample();
    // Taken before the move. Finding the same address afterwards shows that the object was handed
    // over and not cloned.
    IHardwareState const* first = source.robotAxes[0].get();
    ModuleStates moved(std::move(source));
    EXPECT_EQ(moved.robotAxes[0].get(), first);
    ModuleStates target;
    target = std::move(moved);
    EXPECT_EQ(target.robotAxes[0].get(), first);
}

// Installs a neutral-state factory for one test and removes it afterwards.
class MergeOfModuleStates : public ::testing::Test {
protected:
    // The 9 is given to no other state here, so a result equal to this one must come from the
    // factory.
    static ModuleStates::Entry Neutral() { return MakeState(0, 9); }
    void SetUp() override { ModuleStates::SetNeutralStateFactory(&Neutral); }
    // The factory is static and would stay set for later tests in this process. TearDown runs even
    // when the body stops at a fatal assertion.
    void TearDown() override { ModuleStates::SetNeutralStateFactory(nullptr); }
};

TEST_F(MergeOfModuleStates, CombinesEveryListAndTheBaseEntry) {
    ModuleStates const s = Sample();
    ModuleStates::Entry const merged = s.Merge();
    ASSERT_TRUE(merged);
    // The union of the codes is 0x31d; the external axis, with code 0, adds no bit.
    EXPECT_EQ(merged->GetStatusCode(), 0x4u | 0x200u | 0x1u | 0x10u | 0x8u | 0x100u);
    // A new object: no entry of the set was changed.
    EXPECT_TRUE(s == Sample());
}

TEST_F(MergeOfModuleStates, TheResultHasTheFirstEntrysClass) {
    ModuleStates s;
    s.ioModules = {MakeState(0x4, 1)};
    s.baseModule = MakeState(0x100, 1);
    EXPECT_TRUE(*s.Merge() == *MakeState(0x104, 1));

    // The base entry comes last: a first robot entry of another family makes
    // the base entry the one that does not fit.
    s.robotAxes = {MakeState(0x1, 2)};
    try {
        s.Merge();
        FAIL() << "merged states of different families";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "can not merge hardware states of different type");
    }
    // A merge that ends in the exception must leave the entries as they were.
    EXPECT_EQ(s.ioModules[0]->GetStatusCode(), 0x4u);
}

TEST_F(MergeOfModuleStates, WithoutEntriesGivesTheNeutralState) {
    EXPECT_TRUE(*ModuleStates().Merge() == *Neutral());
    // Modules that never reported add nothing.
    ModuleStates unreported;
    unreported.robotAxes = {nullptr};
    EXPECT_TRUE(*unreported.Merge() == *Neutral());
    unreported.externalAxes = {MakeState(0x40)};
    // The null robot entry is passed over, so the first real state, 0x40, determines the result
    // and the neutral state is not used.
    EXPECT_EQ(unreported.Merge()->GetStatusCode(), 0x40u);

    ModuleStates::SetNeutralStateFactory(nullptr);
    EXPECT_THROW(ModuleStates().Merge(), std::logic_error);
}

} // namespace
} // namespace Tarvik::Hardware::Status
