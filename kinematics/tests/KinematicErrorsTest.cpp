/*
 * Pins down how kinematic errors are numbered and worded: the plain number behind each state, its
 * text for the user, its text for the log, and the code and message of the exceptions. The state
 * tests call the translate functions with the enum as well as with a bare int. The exception tests
 * throw through closures, read the result back through the common base KinematicException, and
 * then look at copies, default joints and the velocity factories. Each test builds its own data,
 * so they can run in any order.
 */
#include "kinematics/KinematicException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tarvik::Kinematic {
namespace {

// User texts are distinct in this table, log texts are not: both joint limits log as
// ERROR-JointLimit, so a log text cannot be mapped back to one state.
TEST(KinematicState, EveryStateHasItsFixedNumberAndBothTexts) {
    struct Case {
        KinematicState state;
        // Signed, because ErrGeneral is -1 while the other errors are positive.
        int number;
        char const* user;
        char const* log;
    };
    Case const cases[] = {
        {KinematicNormal, 0, "No error", "KinOK"},
        {ErrGeneral, -1, "General error", "ERROR-General"},
        {ErrLinkageLimited, 12, "Ball joints limited in linkage", "ERROR-LinkageLimited"},
        {ErrJointLimitMin, 13, "Joint limit min reached", "ERROR-JointLimit"},
        {ErrJointLimitMax, 14, "Joint limit max reached", "ERROR-JointLimit"},
        {ErrJointDiffMin, 17, "Joint difference min reached", "ERROR-ErrJointDiffMin"},
        {ErrJointDiffMax, 18, "Joint difference max reached", "ERROR-ErrJointDiffMax"},
        {ErrJointRollover, 19, "Joint rollover", "ERROR-ErrJointRollover"},
        {ErrCenterSingularity, 21, "Center singularity", "ERROR-KinCenter"},
        {ErrOutOfReach, 22, "Out of reach", "ERROR-KinReach"},
        {ErrWristSingularity, 23, "Wrist singularity", "ERROR-KinWrist"},
        {ErrOutOfWorkingSpace, 24, "Out of working space", "ERROR-KinWorkSpace"},
        {ErrSingularity, 25, "Singularity", "ERROR-Singularity"},
        {ErrTrilateration, 28, "Trilateration error", "ERROR-Trilateration"},
        {ErrVirtualBoxXPos, 30, "Virtual box violated in X+", "ERROR-VBoxX+"},
        {ErrVirtualBoxXNeg, 31, "Virtual box violated in X-", "ERROR-VBoxX-"},
        {ErrVirtualBoxYPos, 32, "Virtual box violated in Y+", "ERROR-VBoxY+"},
        {ErrVirtualBoxYNeg, 33, "Virtual box violated in Y-", "ERROR-VBoxY-"},
        {ErrVirtualBoxZPos, 34, "Virtual box violated in Z+", "ERROR-VBoxZ+"},
        {ErrVirtualBoxZNeg, 35, "Virtual box violated in Z-", "ERROR-VBoxZ-"},
        {ErrJointNAN, 50, "NAN value in joint position", "ERROR-JointNAN"},
        {ErrVelocityLimitExceeded, 51, "Velocity limit exceeded", "ERROR-Velocity"},
        {ErrVariableNotFound, 61, "Variable not found", "ERROR-VariableNotFound"},
        {ErrBrakeActive, 98, "Brake active", "ERROR-BrakeActive"},
        {ErrMotionNotAllowed, 99, "Motion not allowed", "MotionNotAllowed"},
    };
    for (Case const& c : cases) {
        // The number is checked apart from the texts: renumbering an enumerator would otherwise
        // show up only in code that stores or compares the bare int.
        EXPECT_EQ(static_cast<int>(c.state), c.number) << c.user;
        EXPECT_EQ(TranslateKinError(c.state), c.user) << c.number;
        EXPECT_EQ(TranslateKinError(c.number), c.user) << c.number;
        EXPECT_EQ(TranslateKinErrorLog(c.state), c.log) << c.number;
        EXPECT_EQ(TranslateKinErrorLog(c.number), c.log) << c.number;
    }
}

TEST(KinematicState, NumbersWithoutStateAreSpelledOut) {
    // The values lie in gaps between states (15 and 16 between 14 and 17, 20 between 19 and 21),
    // beyond the last one (100) and below -1. The fallback appends the number with its sign, so -5
    // becomes "Error -5" and "ERROR--5".
    for (int number : {1, 7, 11, 15, 16, 20, 26, 36, 100, -5}) {
        EXPECT_EQ(TranslateKinError(number), "Error " + std::to_string(number));
        EXPECT_EQ(TranslateKinErrorLog(number), "ERROR-" + std::to_string(number));
    }
    // An enum variable can hold a value without an enumerator; the enum overload must then fall
    // back just like the int one.
    EXPECT_EQ(TranslateKinError(static_cast<KinematicState>(20)), "Error 20");
}

TEST(KinematicException, EveryExceptionCarriesItsCodeAndMessage) {
    struct Case {
        // A closure that throws lets one table cover types with different constructors. Storing
        // the exceptions as base objects would slice them and lose their real type.
        std::function<void()> raise;
        int code;
        // Joint indices count from 0 but are printed from 1, so ('A', 2) reads A3. Values are
        // rounded to one decimal: 120.46 becomes 120.5 and 300.04 becomes 300.0. The bytes C2 B0
        // are the degree sign in UTF-8.
        std::string message;
    };
    std::vector<Case> const cases = {
        {[] { throw LinkageLimitedException('a', 0); }, 12, "Ball joints limited in linkage in a1"},
        {[] { throw JointMinException('A', 2, -171.2f, -170.0f); }, 13,
         "Joint limit min reached in A3 (-171.2 < -170.0)"},
        {[] { throw JointMaxException('A', 2, 171.3f, 170.0f); }, 14, "Joint limit max reached in A3 (171.3 > 170.0)"},
        {[] { throw JointMinException('E', 0, -101.0f, -100.0f); }, 13,
         "Joint limit min reached in E1 (-101.0 < -100.0)"},
        {[] { throw JointRolloverException(); }, 19, "Joint rollover"},
        {[] { throw CenterSingularityException(); }, 21, "Center singularity"},
        {[] { throw OutOfReachException(); }, 22, "Out of reach"},
        {[] { throw OutOfReachException('a', 2); }, 22, "Out of reach in a3"},
        {[] { throw WristSingularityException(); }, 23, "Wrist singularity"},
        {[] { throw OutOfWorkingSpace(); }, 24, "Out of working space"},
        {[] { throw GenericSingularity(); }, 25, "Singularity"},
        {[] { throw TrilaterationException(); }, 28, "Trilateration error"},
        {[] { throw VirtualBoxExceptionXPos(); }, 30, "Virtual box violated in X+"},
        {[] { throw VirtualBoxExceptionXNeg(); }, 31, "Virtual box violated in X-"},
        {[] { throw VirtualBoxExceptionYPos(); }, 32, "Virtual box violated in Y+"},
        {[] { throw VirtualBoxExceptionYNeg(); }, 33, "Virtual box violated in Y-"},
        {[] { throw VirtualBoxExceptionZPos(); }, 34, "Virtual box violated in Z+"},
        {[] { throw VirtualBoxExceptionZNeg(); }, 35, "Virtual box violated in Z-"},
        {[] { throw JointNANException('E', 1); }, 50, "NAN value in joint position in E2"},
        {[] { throw VelocityLimitExceededException::FromJoint("A2", 90.0, 120.46); }, 51,
         "Axis A2 exceeded velocity limit 90.0, requested 120.5"},
        {[] { throw VelocityLimitExceededException::FromTranslation(250.0, 300.04); }, 51,
         "Translation exceeded velocity limit 250.0 mm/s, requested 300.0 mm/s"},
        {[] { throw VelocityLimitExceededException::FromOrientation(180.0, 200.0); }, 51,
         "Orientation exceeded velocity limit 180.0 \xC2\xB0/s, requested 200.0 \xC2\xB0/s"},
        {[] { throw VariableNotFoundException("pHome"); }, 61, "Variable 'pHome' not found"},
    };
    for (Case const& c : cases) {
        try {
            c.raise();
            // Reached only when the closure returns normally; without it a row that throws nothing
            // would pass unnoticed.
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (KinematicException const& e) {
            EXPECT_EQ(e.GetErrorCode(), c.code) << c.message;
            // Wrapping what() in a string makes the comparison look at the characters and not at
            // two addresses.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(KinematicException, CopiesKeepMessageAndValues) {
    JointMaxException const original('A', 2, 171.3f, 170.0f);
    // Exceptions may be copied while they are thrown or caught by value, so a copy must keep its
    // text and its joint data.
    JointMaxException const copy = original;
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_EQ(copy.GetAxisLetter(), 'A');
    EXPECT_EQ(copy.GetJointIndex(), 2);
    EXPECT_FLOAT_EQ(copy.GetValue(), 171.3f);
    EXPECT_FLOAT_EQ(copy.GetLimit(), 170.0f);

    // Without a joint the index is -1 while the letter is still 'a', so the index is what tells
    // whether a joint is named. The message follows it: "Out of reach" here, "Out of reach in a3"
    // for index 2.
    OutOfReachException const byDefault;
    EXPECT_EQ(byDefault.GetJointIndex(), -1);
    EXPECT_EQ(byDefault.GetAxisLetter(), 'a');

    JointRolloverException const rollover;
    EXPECT_EQ(rollover.GetJointIndex(), -1);
    EXPECT_EQ(rollover.GetAxisLetter(), 'a');

    VariableNotFoundException const missing("counter");
    VariableNotFoundException const missingCopy = missing;
    EXPECT_EQ(missingCopy.GetVariableName(), "counter");
}

TEST(VelocityLimitExceededException, FactoriesMarkCartesianLimits) {
    auto const joint = VelocityLimitExceededException::FromJoint("E3", 10.0, 12.0);
    EXPECT_FALSE(joint.IsCartesian());
    // The joint and orientation factories leave this flag false; below, the general constructor
    // sets it through its last argument.
    EXPECT_FALSE(joint.GetSecondFlag());
    EXPECT_DOUBLE_EQ(joint.GetLimit(), 10.0);
    EXPECT_DOUBLE_EQ(joint.GetRequested(), 12.0);
    EXPECT_TRUE(VelocityLimitExceededException::FromTranslation(1.0, 2.0).IsCartesian());
    auto const orientation = VelocityLimitExceededException::FromOrientation(1.0, 2.0);
    EXPECT_TRUE(orientation.IsCartesian());
    EXPECT_FALSE(orientation.GetSecondFlag());

    // The general constructor takes the finished text as it is, where the factories build theirs
    // from limit and requested value.
    VelocityLimitExceededException const general("custom", 1.0, 2.0, false, true);
    EXPECT_STREQ(general.what(), "custom");
    EXPECT_TRUE(general.GetSecondFlag());
}

} // namespace
} // namespace Tarvik::Kinematic
