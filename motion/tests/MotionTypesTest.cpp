/*
 * Checks two value types without a running robot: the three-valued output state with its text and
 * number forms, and the PLC trigger, whose active flag and file name are settled during
 * construction. The tests compare results directly and share no state.
 */
#include "motion/DOutTargetState.h"
#include "motion/PLCInterfaceTrigger.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

TEST(DOutTargetState, TextAndNumberForms) {
    EXPECT_EQ(DOutTargetStateFromString("TRUE"), DOutTargetState::True);
    EXPECT_EQ(DOutTargetStateFromString("False"), DOutTargetState::False);
    EXPECT_EQ(DOutTargetStateFromString("NoChange"), DOutTargetState::NoChange);
    EXPECT_EQ(DOutTargetStateFromString(""), DOutTargetState::NoChange);
    EXPECT_EQ(DOutTargetStateToString(DOutTargetState::True), "True");
    EXPECT_EQ(DOutTargetStateToString(DOutTargetState::NoChange), "NoChange");
    EXPECT_EQ(DOutTargetStateToUInt(DOutTargetState::False), 0u);
    EXPECT_EQ(DOutTargetStateToUInt(DOutTargetState::NoChange), 2u);
    // The results match reading the low two bits: 4 leaves 0 (False) and 6 leaves 2 (NoChange). A
    // remainder by 3 would turn 4 into 1 instead.
    EXPECT_EQ(DOutTargetStateFromUInt(4), DOutTargetState::False);
    EXPECT_EQ(DOutTargetStateFromUInt(5), DOutTargetState::True);
    EXPECT_EQ(DOutTargetStateFromUInt(6), DOutTargetState::NoChange);
}

TEST(PLCInterfaceTrigger, InvalidChannelsAndMissingFilesDeactivate) {
    using T = PLCTrigger::PLCInterfaceTrigger;
    struct Case {
        T::SignalType type;
        int channel;
        char const* file;
        bool active;
    };
    // The rows sit on the limits: 63 is the last valid DIn, while 64 is still valid for GSig. An
    // empty file name deactivates even a valid channel.
    for (Case const c :
         {Case{T::DIn, 63, "a.xml", true}, Case{T::DIn, 64, "a.xml", false}, Case{T::GSig, 64, "a.xml", true},
          Case{T::GSig, 100, "a.xml", false}, Case{T::DIn, -1, "a.xml", false}, Case{T::DIn, 5, "", false}}) {
        T const trigger(true, c.type, c.channel, T::Program, c.file);
        EXPECT_EQ(trigger.active, c.active) << c.type << " " << c.channel << " '" << c.file << "'";
        // Starting high, even when inactive, keeps a signal that is already high from counting as
        // a rising edge.
        EXPECT_TRUE(trigger.lastLevel);
    }
}

TEST(PLCInterfaceTrigger, FileNamesAreCutBelowTheProgramsAndMissionsFolders) {
    using T = PLCTrigger::PLCInterfaceTrigger;
    EXPECT_EQ(T(true, T::DIn, 1, T::Program, "C:\\data\\Programs\\sub\\a.xml").fileName, "sub/a.xml");
    EXPECT_EQ(T(true, T::DIn, 1, T::Mission, "/x/Missions/m1.xml").fileName, "m1.xml");
    // Both folder names occur here; the cut falls after Missions, so nothing of "b/" remains.
    EXPECT_EQ(T(true, T::DIn, 1, T::Mission, "/a/Programs/b/Missions/c.xml").fileName, "c.xml");
    EXPECT_EQ(T(true, T::DIn, 5, T::Program, "pick.xml").ToString(),
              "Active=True, SignalType=DIn, Channel=5, TargetType=Program, FileName=pick.xml");
    // Channel 70 is valid for GSig, so the empty name alone makes this trigger inactive.
    EXPECT_EQ(T(true, T::GSig, 70, T::Mission, "").ToString(),
              "Active=False, SignalType=GSig, Channel=70, TargetType=Mission, FileName=");
}

} // namespace
} // namespace Tarvik
