/*
 * Drives the checks of a kinematic model for NaN, joint limits, rollover, velocity and the virtual
 * box with chosen steps, and compares the error code, the exception text and the log entries. The
 * joint tests share a fixture: Step stores a start value in the model, and CheckJoints judges the
 * next joint array against it. A caught exception becomes its code, with 0 for a passed check. The
 * model remembers a running failure until a check passes, so the order of steps matters in the
 * tests that count log entries. The velocity and box tests pass both ends of a motion and need no
 * stored start.
 */
#include "testsupport/LogCapture.h"
#include "kinematics/tests/BaseTestKinematic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace Tarvik::Kinematic {
namespace {

using Tarvik::Test::LogCapture;
using Test::BaseTestKinematic;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The code of the exception the call throws, 0 when it returns.
int CodeOf(std::function<void()> const& call, std::string* message = nullptr) {
    // Only KinematicException is turned into a code; another exception type would escape and fail
    // the test. When the call returns normally, `message` keeps its earlier content.
    try {
        call();
        return 0;
    } catch (KinematicException const& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return e.GetErrorCode();
    }
}

int CountStartingWith(LogCapture& log, std::string const& prefix) {
    auto const& entries = log.Fetch();
    // rfind with position 0 matches only at the start, so "Joint limit max exceeded" does not
    // count the external axes' entries. Counts are cumulative within a test, which is why later
    // expectations go from 1 to 2.
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](LogCapture::Entry const& e) {
        return e.level == Logging::LogLevel::ERROR && e.message.rfind(prefix, 0) == 0;
    }));
}

// A six-joint model at a 4 ms cycle; A1 limited to (-170, 170), E1 to (-100, 100).
class JointChecks : public ::testing::Test {
protected:
    JointChecks() {
        // With 4 ms per cycle a step of 1 corresponds to a speed of 250 per second.
        model.cycleTimeForVelocities = 4.0;
        model.jointLimits[0] = {-170.0f, 170.0f};
        // Indices 0 to 5 are A1 to A6, and the external axes start with E1 at 6.
        model.jointLimits[6] = {-100.0f, 100.0f};
    }

    // Starts joint i at `from` and checks a step to `to`.
    int Step(int i, float from, float to, std::string* message = nullptr) {
        // `from` stays in the model after the call. A later Step on another joint copies it into
        // both ends, so this joint then counts as standing still.
        model.joints[i] = from;
        float next[9];
        std::copy(std::begin(model.joints), std::end(model.joints), next);
        next[i] = to;
        return CodeOf([&] { model.CheckJoints(next); }, message);
    }

    BaseTestKinematic model;
    // The test framework builds a new fixture for each test, so counts start at zero.
    LogCapture log;
};

// A step of one joint in internal values and the code expected for it, 0 meaning that it passes.
struct LimitCase {
    int joint;
    float from;
    float to;
    int code;
};
// A step fails when it ends strictly beyond a limit and also moves away from the range. From -165
// to -171 fails at the limit of -170, while -176 to -175 also ends outside but passes because it
// heads back.
LimitCase const LimitCases[] = {
    {0, -165.0f, -171.0f, ErrJointLimitMin}, // crossing the minimum
    {0, -175.0f, -176.0f, ErrJointLimitMin}, // outside, further out
    {0, -176.0f, -175.0f, 0},                // outside, moving back in
    {0, -175.0f, -175.0f, 0},                // outside, standing still
    {0, -169.0f, -170.0f, 0},                // exactly at the minimum
    {0, 165.0f, 171.0f, ErrJointLimitMax},
    {0, 175.0f, 176.0f, ErrJointLimitMax},
    {0, 176.0f, 175.0f, 0},
    {0, 169.0f, 170.0f, 0},
    {1, 500.0f, 510.0f, 0},                 // limits (0, 0): no limits at all
    {6, -95.0f, -101.0f, ErrJointLimitMin}, // E1
    {6, -105.0f, -101.0f, 0},
    {6, -99.0f, -100.0f, 0},
    {6, 95.0f, 101.0f, ErrJointLimitMax},
    {6, 105.0f, 104.0f, 0},
    {6, 99.0f, 100.0f, 0},
};

TEST_F(JointChecks, LimitsFailOnlyWhenTheJointMovesFurtherOut) {
    for (LimitCase const& c : LimitCases) {
        EXPECT_EQ(Step(c.joint, c.from, c.to), c.code) << "joint " << c.joint << " " << c.from << " -> " << c.to;
    }
}

// A planned move is judged as the steps of the cycle would judge it on its
// way to the end, however long the move; in user values, and silently.
TEST_F(JointChecks, AMoveFailsWhereItsStepsWouldFailAndLogsNothing) {
    // The mirrored direction swaps the two ends of the range, so a check done on user values would
    // report the wrong limit. The internal step -165 to -171 is 175 to 181 for the user.
    model.brandTrafoJointDirections[0] = -1.0f;
    model.brandTrafoJointOffsets[0] = 10.0f; // internal = 10 - user
    for (LimitCase const& c : LimitCases) {
        float from[9]{};
        float to[9]{};
        // User values whose internal values are the case's.
        from[c.joint] = c.joint == 0 ? 10.0f - c.from : c.from;
        to[c.joint] = c.joint == 0 ? 10.0f - c.to : c.to;
        EXPECT_EQ(CodeOf([&] { model.CheckLimitsOfMove(from, to); }), c.code)
            << "joint " << c.joint << " " << c.from << " -> " << c.to;
    }
    std::string message;
    float const from[9]{0, 0, 0, 0, 0, 0, 0, 0, 0};
    // User value -400 is 10 + 400 = 410 internally, and the message shows that internal value. The
    // long distance is not taken for a rollover.
    float const to[9]{-400.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { model.CheckLimitsOfMove(from, to); }, &message), ErrJointLimitMax);
    EXPECT_EQ(message, "Joint limit max reached in A1 (410.0 > 170.0)");
    // Covers the failing moves of the table above as well.
    EXPECT_TRUE(log.Fetch().empty());
    // A1 is not referenced in this fixture, so the flag lifts its limits for planned moves too.
    model.unrefMinMaxIgnore[0] = true;
    EXPECT_EQ(CodeOf([&] { model.CheckLimitsOfMove(from, to); }), 0);
}

TEST_F(JointChecks, ALimitFailureNamesTheJointValueAndLimit) {
    std::string message;
    model.jointLimits[2] = {-170.0f, 170.0f};
    EXPECT_EQ(Step(2, 165.0f, 171.3f, &message), ErrJointLimitMax);
    EXPECT_EQ(message, "Joint limit max reached in A3 (171.3 > 170.0)");
    // The speed is the step over the cycle time: 171.3 - 165 = 6.3 in 4 ms gives 1575 per second.
    EXPECT_TRUE(
        log.Contains(Logging::LogLevel::ERROR,
                     "Joint limit max exceeded: A3 requested 171.3\u00b0 allowed 170.0\u00b0, joint vel 1575.00"));

    EXPECT_EQ(Step(6, -95.0f, -101.0f, &message), ErrJointLimitMin);
    EXPECT_EQ(message, "Joint limit min reached in E1 (-101.0 < -100.0)");
    // External axes have their own wording and no degree sign, since they need not be rotary. The
    // speed keeps its sign: -6 in 4 ms is -1500.
    EXPECT_TRUE(
        log.Contains(Logging::LogLevel::ERROR,
                     "External joint limit Min exceeded: E1 requested -101.0 allowed -100.0, joint vel -1500.00"));
}

TEST_F(JointChecks, TheLimitsPassedInAreTheOnesTested) {
    // The remaining entries stay (0, 0), which means no limits.
    RobotKinematic::Limit limits[9]{};
    limits[0] = {-10.0f, 10.0f};
    // The call below gets no start value; the positive last velocity marks A1 as moving towards
    // its maximum.
    model.lastJointVelocities[0] = 5.0f;
    float const joints[9] = {11.0f};
    std::string message;
    EXPECT_EQ(CodeOf([&] { model.CheckJointLimitsRobot(joints, limits); }, &message), ErrJointLimitMax);
    EXPECT_EQ(message, "Joint limit max reached in A1 (11.0 > 10.0)");
    EXPECT_EQ(CodeOf([&] { model.CheckJointLimitsRobot(joints); }), 0); // stored limits are (-170, 170)
    std::array<std::array<float, 2>, 9> arrays{};
    // This overload takes each joint as a pair of minimum and maximum; 11 lies above 10.5.
    arrays[0] = {-10.0f, 10.5f};
    EXPECT_EQ(CodeOf([&] { model.CheckJointLimitsRobot(joints, arrays); }), ErrJointLimitMax);
}

TEST_F(JointChecks, UnreferencedJointsMayIgnoreTheirLimits) {
    // The limits are lifted only while the flag is set and the joint is unreferenced. The steps
    // below take away one condition at a time, and each time the limit holds again.
    model.unrefMinMaxIgnore[0] = true;
    EXPECT_EQ(Step(0, 175.0f, 176.0f), 0);
    model.referenced[0] = true;
    EXPECT_EQ(Step(0, 175.0f, 176.0f), ErrJointLimitMax);
    model.referenced[0] = false;
    model.unrefMinMaxIgnore[0] = false;
    EXPECT_EQ(Step(0, 175.0f, 176.0f), ErrJointLimitMax);
}

TEST_F(JointChecks, EachLimitEpisodeIsLoggedOnce) {
    model.jointLimits[1] = {-90.0f, 90.0f};
    EXPECT_EQ(Step(0, 175.0f, 176.0f), ErrJointLimitMax);
    // A1 still stands at 175, outside but not moving, so this failure comes from A2. It adds no
    // log entry because the episode covers the robot's joints together.
    EXPECT_EQ(Step(1, 95.0f, 96.0f), ErrJointLimitMax); // another joint, same episode
    EXPECT_EQ(Step(0, 175.0f, 177.0f), ErrJointLimitMax);
    EXPECT_EQ(CountStartingWith(log, "Joint limit max exceeded"), 1);

    // Step left A2 at 95. Putting it back inside leaves no robot joint beyond a limit for the
    // check that ends the episode.
    model.joints[1] = 0.0f;
    EXPECT_EQ(Step(0, 0.0f, 1.0f), 0); // a passing check ends the episode
    EXPECT_EQ(Step(0, 175.0f, 176.0f), ErrJointLimitMax);
    EXPECT_EQ(CountStartingWith(log, "Joint limit max exceeded"), 2);

    // The external axes have their own episode.
    EXPECT_EQ(Step(6, 105.0f, 106.0f), ErrJointLimitMax);
    // With A1 back inside, the robot joints pass completely. That must not end the external axes'
    // episode, so the count stays at 1.
    model.joints[0] = 0.0f;
    EXPECT_EQ(Step(6, 105.0f, 106.0f), ErrJointLimitMax);
    EXPECT_EQ(CountStartingWith(log, "External joint limit Max exceeded"), 1);
    EXPECT_EQ(Step(6, 0.0f, 1.0f), 0);
    EXPECT_EQ(Step(6, 105.0f, 106.0f), ErrJointLimitMax);
    EXPECT_EQ(CountStartingWith(log, "External joint limit Max exceeded"), 2);
}

TEST_F(JointChecks, RolloverOfRotaryJoints) {
    // Wide enough that 179 and -179 are within the limits, and beyond a half turn, so that the
    // exemption for narrow limits does not apply.
    model.jointLimits[0] = {-200.0f, 200.0f};
    std::string message;
    // The plain difference of 358 degrees counts, not the 2 degrees between the two positions on
    // the circle.
    EXPECT_EQ(Step(0, 179.0f, -179.0f, &message), ErrJointRollover);
    EXPECT_EQ(message, "Joint rollover");
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                             "Joint rollover: A1 tried to move from 179.0 to -179.0 (>90) within 1 cycle (4 ms)"));
    EXPECT_EQ(Step(0, -179.0f, 179.0f), ErrJointRollover);
    EXPECT_EQ(Step(0, 0.0f, 90.0f), 0); // exactly 90 degrees passes
    EXPECT_EQ(Step(0, 0.0f, -90.5f), ErrJointRollover);

    // Unconfigured limits do not exempt a joint.
    EXPECT_EQ(Step(3, 10.0f, 101.0f), ErrJointRollover);
}

TEST_F(JointChecks, LimitsInsideAHalfTurnExemptFromRollover) {
    // A range within -180 to 180 never crosses the wrap, so the 300 degrees from 150 to -150 are
    // accepted as a real motion. Clearing the switch below makes the same step fail.
    model.jointLimits[0] = {-170.0f, 170.0f};
    EXPECT_EQ(Step(0, 150.0f, -150.0f), 0);
    model.skipRolloverWithinLimits = false;
    EXPECT_EQ(Step(0, 150.0f, -150.0f), ErrJointRollover);
}

TEST_F(JointChecks, LinearJointsNeverRollOver) {
    // Type 2 marks a linear joint, for which a step of 500 is a distance and not a turn.
    model.jointTypes[3] = 2;
    EXPECT_EQ(Step(3, 0.0f, 500.0f), 0);
}

TEST_F(JointChecks, EachRolloverEpisodeIsLoggedOnce) {
    EXPECT_EQ(Step(3, 0.0f, 100.0f), ErrJointRollover);
    EXPECT_EQ(Step(3, 0.0f, 100.0f), ErrJointRollover);
    EXPECT_EQ(CountStartingWith(log, "Joint rollover:"), 1);
    // A passing step closes the episode, so the next rollover is logged again.
    EXPECT_EQ(Step(3, 0.0f, 1.0f), 0);
    EXPECT_EQ(Step(3, 0.0f, 100.0f), ErrJointRollover);
    EXPECT_EQ(CountStartingWith(log, "Joint rollover:"), 2);
}

TEST_F(JointChecks, NaNIsRefusedAndLoggedEveryTime) {
    std::string message;
    EXPECT_EQ(Step(7, 0.0f, NaN, &message), ErrJointNAN);
    EXPECT_EQ(message, "NAN value in joint position in E2");
    // Unlike limits and rollovers, a repeated NaN is not silenced: the identical step gives a
    // second entry.
    EXPECT_EQ(Step(7, 0.0f, NaN), ErrJointNAN);
    EXPECT_EQ(CountStartingWith(log, "Error in computation, NAN in E2: "), 2);

    EXPECT_EQ(Step(0, 0.0f, NaN, &message), ErrJointNAN);
    EXPECT_EQ(message, "NAN value in joint position in A1");
    EXPECT_EQ(CountStartingWith(log, "Error in computation, NAN in A1: "), 1);

    // The first NaN in index order is reported.
    float const two[9] = {0, 0, 0, 0, NaN, 0, 0, 0, NaN};
    // Both A5 and E3 are NaN here, and the message names A5.
    EXPECT_EQ(CodeOf([&] { model.CheckNAN(two); }, &message), ErrJointNAN);
    EXPECT_EQ(message, "NAN value in joint position in A5");
}

TEST_F(JointChecks, VelocitiesFollowTheStepAndTheCycleTime) {
    model.joints[0] = 10.0f;
    model.joints[6] = 10.0f;
    // A1 goes from 10 to 11, which is +250 per second, and E1 from 10 to 8, which is -500. The
    // velocities are signed.
    float next[9] = {11.0f, 0, 0, 0, 0, 0, 8.0f, 0, 0};
    model.CheckJoints(next);
    EXPECT_FLOAT_EQ(model.lastJointVelocities[0], 250.0f);
    EXPECT_FLOAT_EQ(model.lastJointVelocities[6], -500.0f);

    // Suspended checks still update the velocities.
    model.checksSuspended = true;
    model.joints[0] = 175.0f;
    next[0] = 180.0f;
    EXPECT_NO_THROW(model.CheckJoints(next));
    EXPECT_FLOAT_EQ(model.lastJointVelocities[0], 1250.0f);

    // Without a cycle time no speed can be told.
    model.cycleTimeForVelocities = 0.0;
    // The velocities are set to 0 instead of keeping the previous values or dividing by zero.
    model.CalculateLastJointVel(next, model.joints);
    for (float v : model.lastJointVelocities) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST(JointVelocityCheck, RefusesOnlySpeedsAboveTheLimit) {
    BaseTestKinematic model;
    // A limit of 0 blocks motion, so the axes first get one high enough for the single axis under
    // test to decide the result.
    for (float& v : model.maxJointVelocities) {
        v = 1000.0f;
    }
    float const a[9]{};
    float b[9]{};
    b[0] = 1.0f; // 250 per second in 4 ms
    model.maxJointVelocities[0] = 249.9f;
    std::string message;
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }, &message), ErrVelocityLimitExceeded);
    EXPECT_EQ(message, "Axis A1 exceeded velocity limit 249.9, requested 250.0");
    model.maxJointVelocities[0] = 250.0f; // exactly at the limit
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }), 0);
    // The magnitude is compared: -0.5 in 4 ms is 125 per second, below 250.
    b[0] = -0.5f; // slower in the other direction
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }), 0);

    b[7] = -8.0f; // 2000 per second
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }, &message), ErrVelocityLimitExceeded);
    EXPECT_EQ(message, "Axis E2 exceeded velocity limit 1000.0, requested 2000.0");
    // A NaN speed is not refused by this check; NaN joints are the business of CheckNAN.
    b[7] = NaN;
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }), 0);

    // An unconfigured limit of 0 refuses any motion.
    model.maxJointVelocities[8] = 0.0f;
    // 0.25 per second is already above 0. E2 is still NaN at this point and does not keep E3 from
    // being tested.
    b[8] = 0.001f;
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 4.0); }), ErrVelocityLimitExceeded);

    // No step time, nothing to test.
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, 0.0); }), 0);
    EXPECT_EQ(CodeOf([&] { model.CheckJointsVelocity(a, b, -4.0); }), 0);
}

TEST(VirtualBoxCheck, EachSideRefusesOnlyMotionFurtherOut) {
    BaseTestKinematic model;
    model.virtualBoxEnabled = true;
    // The box differs in each direction, and its floor is at 0, so a height of -1 is already
    // outside.
    model.virtualBoxMin = {-500.0f, -400.0f, 0.0f};
    model.virtualBoxMax = {500.0f, 400.0f, 800.0f};
    struct Case {
        DataTypes::Vector3 from;
        DataTypes::Vector3 to;
        int code;
    };
    // The rule is that of the joint limits, applied to each side: with the maximum at 500, going
    // from 505 to 510 fails, going back from 510 to 505 passes, and ending exactly on 500 passes.
    Case const cases[] = {
        {{505, 0, 100}, {510, 0, 100}, ErrVirtualBoxXPos},
        {{510, 0, 100}, {505, 0, 100}, 0},
        {{499, 0, 100}, {500, 0, 100}, 0},
        {{-505, 0, 100}, {-510, 0, 100}, ErrVirtualBoxXNeg},
        {{-510, 0, 100}, {-505, 0, 100}, 0},
        {{-499, 0, 100}, {-500, 0, 100}, 0},
        {{0, 390, 100}, {0, 401, 100}, ErrVirtualBoxYPos},
        {{0, 420, 100}, {0, 410, 100}, 0},
        {{0, 399, 100}, {0, 400, 100}, 0},
        {{0, -390, 100}, {0, -401, 100}, ErrVirtualBoxYNeg},
        {{0, -420, 100}, {0, -410, 100}, 0},
        {{0, -399, 100}, {0, -400, 100}, 0},
        {{0, 0, 790}, {0, 0, 801}, ErrVirtualBoxZPos},
        {{0, 0, 820}, {0, 0, 810}, 0},
        {{0, 0, 799}, {0, 0, 800}, 0},
        {{0, 0, 10}, {0, 0, -1}, ErrVirtualBoxZNeg},
        {{0, 0, -20}, {0, 0, -10}, 0},
        {{0, 0, 1}, {0, 0, 0}, 0},
        {{600, 0, 100}, {600, 0, 100}, 0},                   // outside, standing still
        {{0, 0, 100}, {600, 600, 900}, ErrVirtualBoxXPos},   // X is tested first
        {{600, 0, 100}, {590, 600, 100}, ErrVirtualBoxYPos}, // X moves in, Y goes out
    };
    LogCapture log;
    for (Case const& c : cases) {
        // The target comes first and the start second, the reverse of the table's order. Swapped,
        // the moves back in would be refused.
        EXPECT_EQ(CodeOf([&] { model.CheckVirtualBox(c.to, c.from); }), c.code)
            << c.from.ToString() << " -> " << c.to.ToString();
    }
    // Box violations are reported by the exception alone; the check writes no error to the log.
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 0);

    model.virtualBoxEnabled = false;
    // With the box switched off, even a move from inside to far outside passes.
    EXPECT_EQ(CodeOf([&] { model.CheckVirtualBox({9000, 9000, 9000}, {0, 0, 0}); }), 0);
}

} // namespace
} // namespace Tarvik::Kinematic
