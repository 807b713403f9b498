/*
 * Exercises a StateSingleton through its public members and, for its static operations, through a
 * test accessor that runs them on an object of the test's own. Messages go two ways from one call:
 * into a queue that a consumer polls, and to the server hook, which the fixture records. Time
 * comes from a clock moved by hand, so display times are exact and no test sleeps. The name tests
 * work on the process-wide instance and put its values back. The last test shares one object
 * between threads and checks totals after joining them.
 */
#include "state/StateSingleton.h"

#include "testsupport/LogCapture.h"
#include "state/tests/StateSingletonTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;
using Access = StateSingletonTestAccess;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Tarvik::Test::ManualClock;

// Each test gets its own state with a clock at the epoch, an empty queue and a recording hook, so
// no test sees another's messages or counters.
class StateSingletonTest : public ::testing::Test {
protected:
    StateSingletonTest() {
        // The function handed over shares the time point with the fixture's clock, so a later Set
        // or Advance takes effect in the state without installing it again.
        state.SetClock(clock.Function());
        state.serverMessageHook = [this](std::string const& text) { sent.push_back(text); };
    }

    // What a consumer shows at the current time; "-" when nothing is new.
    std::string Fetch() {
        // Polling is not a plain read: once the front message has been up long enough, the same
        // call that returns it also removes it. Two calls at the same time can therefore give
        // different results.
        std::string out = "-";
        return state.DisplayGetMessage(&out) ? out : "-";
    }

    ManualClock clock;
    StateSingleton state;
    std::vector<std::string> sent;
};

TEST_F(StateSingletonTest, QueueKeepsTheTenNewestMessages) {
    for (int i = 1; i <= 11; ++i) {
        Access::DisplayAndServerSetMessage(state, "m" + std::to_string(i));
    }
    // The limit of ten applies to the display queue alone: m1 is pushed out by m11 but was already
    // sent.
    EXPECT_EQ(sent.size(), 11U) << "every message reaches the clients";
    // One second between the calls: each call hands out the front and removes
    // it, except the very first, which only starts the display time.
    std::vector<std::string> shown;
    for (int i = 0; i < 12; ++i) {
        shown.push_back(Fetch());
        clock.Advance(1s);
    }
    // m2 appears twice because the fetch at 0 s only starts its display time and the one at 1 s
    // removes it. From then on each fetch comes a full second after the last removal, so every
    // message is shown once and the twelfth fetch finds nothing.
    std::vector<std::string> const expected{"m2", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "-"};
    EXPECT_EQ(shown, expected);
}

TEST_F(StateSingletonTest, EachMessageStaysAtLeast501Milliseconds) {
    std::string untouched = "untouched";
    EXPECT_FALSE(state.DisplayGetMessage(&untouched));
    EXPECT_EQ(untouched, "untouched");

    // A start far from the epoch shows that the first fetch begins the display time by itself;
    // measured from the epoch, 10 s would already be past the limit and "first" would be gone at
    // once.
    clock.Set(10s);
    Access::DisplayAndServerSetMessage(state, "first");
    Access::DisplayAndServerSetMessage(state, "second");
    struct Step {
        std::chrono::nanoseconds at; // since the first fetch
        char const* shown;
    };
    // Removing "first" at 501 ms restarts the measurement, so "second" is due at 501 + 501 = 1002
    // ms. One nanosecond earlier it still stays, and the removing call itself still returns the
    // text.
    Step const steps[] = {
        {0ns, "first"},    {300ms, "first"},         {500999999ns, "first"},   {501ms, "first"}, // removed by this call
        {600ms, "second"}, {1001999999ns, "second"}, {1002000000ns, "second"},                   // removed
        {1003ms, "-"},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock.Set(10s + step.at);
        EXPECT_EQ(Fetch(), step.shown);
    }
}

TEST_F(StateSingletonTest, MessageAfterAQuietPeriodIsShownOnce) {
    Access::DisplayAndServerSetMessage(state, "a");
    EXPECT_EQ(Fetch(), "a"); // the first message ever starts the display time
    clock.Advance(600ms);
    EXPECT_EQ(Fetch(), "a");
    clock.Advance(5s);
    Access::DisplayAndServerSetMessage(state, "late");
    // The last removal was at 600 ms, so 5 s have passed and the display time counts as over.
    // "late" is handed out and removed by the same call, which leaves nothing for the next one.
    EXPECT_EQ(Fetch(), "late");
    EXPECT_EQ(Fetch(), "-");
}

TEST_F(StateSingletonTest, ServerMessagesAndReasons) {
    // This object has no hook installed: sending must work without one, and the message must still
    // reach the display queue.
    StateSingleton fresh;
    Access::DisplayAndServerSetMessage(fresh, "before the hook");
    Access::ServerSetMessage(fresh, "nobody hears this");
    std::string out;
    EXPECT_TRUE(fresh.DisplayGetMessage(&out));
    EXPECT_EQ(out, "before the hook");

    Access::ServerSetMessage(state, "clients only");
    EXPECT_EQ(Fetch(), "-") << "server messages do not enter the queue";

    Access::SetSeriousFailReason(state, "4 project file not found");
    EXPECT_EQ(state.GetSeriousFailReason(), "4 project file not found");
    EXPECT_EQ(state.opMode.load(), NORMAL) << "the mode is the caller's business";
    Access::SetSeriousFailReason(state, "");
    EXPECT_EQ(state.GetSeriousFailReason(), "");

    LogCapture log;
    Access::SetOpModeSeriousFail(state, "10 robot type unknown");
    EXPECT_EQ(state.opMode.load(), SERIOUS_FAIL);
    EXPECT_EQ(state.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_EQ(state.GetSeriousFailReason(), "10 robot type unknown");
    EXPECT_TRUE(log.Contains(LogLevel::FATAL, "Serious failure occured: 10 robot type unknown"));

    // The prefix is added only to the text sent, not to the stored reason. Clearing the reason
    // with an empty string sends nothing, hence three entries.
    std::vector<std::string> const expected{"clients only", "Serious Failure 4 project file not found",
                                            "Serious Failure 10 robot type unknown"};
    EXPECT_EQ(sent, expected);
}

TEST_F(StateSingletonTest, DisplayFileNameIsHandedOutOnce) {
    std::string out = "old";
    EXPECT_FALSE(state.DisplayGetFilename(&out));
    // File names do not queue as messages do: the second name replaces the first before anyone has
    // fetched it.
    state.DisplaySetFilename("a.xml");
    state.DisplaySetFilename("b.xml");
    EXPECT_TRUE(state.DisplayGetFilename(&out));
    EXPECT_EQ(out, "b.xml");
    out = "kept";
    EXPECT_FALSE(state.DisplayGetFilename(&out));
    EXPECT_EQ(out, "kept");
}

// The steps build on one another, because milliseconds below a full minute stay in the accumulator
// between calls. Changing one amount shifts the results expected after it.
TEST_F(StateSingletonTest, CounterRules) {
    auto const get = [this](SystemVar v) { return state.GetSystemVar(v); };

    // The minute rule: more than 59999 ms carry one minute, at most one per call.
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 59999);
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 0);
    EXPECT_EQ(get(SystemVar::UpTimeLast), 0);
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 1);
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 1);
    EXPECT_EQ(get(SystemVar::UpTimeLast), 1);
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 150000); // leaves 90000 ms
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 2);
    // Adding nothing still carries a minute, since 90000 ms were left over. The 30000 ms that
    // remain plus 29999 make 59999, just short of the next carry, and one more millisecond
    // completes it.
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 0); // leaves 30000 ms
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 3);
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 29999);
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 3);
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 1);
    EXPECT_EQ(get(SystemVar::UpTimeComplete), 4);
    EXPECT_EQ(get(SystemVar::UpTimeLast), 4);

    // Enabled and motion time have their own accumulators.
    state.IncreaseSystemVariables(SystemVar::UpTimeEnabled, 40000);
    state.IncreaseSystemVariables(SystemVar::UpTimeMotion, 60000);
    state.IncreaseSystemVariables(SystemVar::UpTimeEnabled, 20000);
    EXPECT_EQ(get(SystemVar::UpTimeEnabled), 1);
    EXPECT_EQ(get(SystemVar::UpTimeMotion), 1);

    // Counters that grow only through others.
    state.IncreaseSystemVariables(SystemVar::UpTimeLast, 500000);
    state.IncreaseSystemVariables(SystemVar::ProgramStartsLast, 1);
    // Still 4 from the complete up time: 500000 ms would have carried a minute if this counter
    // accepted time directly.
    EXPECT_EQ(get(SystemVar::UpTimeLast), 4);
    EXPECT_EQ(get(SystemVar::ProgramStartsLast), 0);

    state.IncreaseSystemVariables(SystemVar::ProgramStarts, 3);
    EXPECT_EQ(get(SystemVar::ProgramStarts), 3);
    EXPECT_EQ(get(SystemVar::ProgramStartsLast), 3);

    // Joint and platform counters count calls, not amounts.
    state.IncreaseSystemVariables(SystemVar::JointDirChangesJ3, 7);
    // A negative amount counts as one change too, since the amount is ignored for these counters.
    state.IncreaseSystemVariables(SystemVar::JointDirChangesJ9, -5);
    state.IncreaseSystemVariables(SystemVar::PlatformDist, 100);
    EXPECT_EQ(get(SystemVar::JointDirChangesJ3), 1);
    EXPECT_EQ(get(SystemVar::JointDirChangesJ9), 1);
    EXPECT_EQ(get(SystemVar::JointDirChangesJ1), 0);
    EXPECT_EQ(get(SystemVar::PlatformDist), 1);

    // Values that name no counter.
    for (int value : {6, 7, 8, 9, 20, -1}) {
        SCOPED_TRACE(value);
        state.IncreaseSystemVariables(static_cast<SystemVar>(value), 1);
        EXPECT_EQ(get(static_cast<SystemVar>(value)), -1);
    }
}

TEST_F(StateSingletonTest, PartsCountersQueueAWriteOnlyWhenChanged) {
    // Setting the value already held must come first, as nothing in this test clears the queued
    // write once it is set.
    state.SetPartsGood(0.0);
    state.SetPartsBad(0.0);
    EXPECT_FALSE(state.IsWriteQueued());
    state.SetPartsGood(5.0);
    EXPECT_TRUE(state.IsWriteQueued());
    EXPECT_EQ(state.GetPartsGood(), 5.0);
    state.SetPartsBad(2.5);
    EXPECT_EQ(state.GetPartsBad(), 2.5);
}

TEST(StateSingletonNames, FolderPrefixRemoval) {
    struct Case {
        char const* stored;
        char const* expected;
    };
    // The prefix is matched as plain text at the very start, so "MyRobotsX" qualifies while
    // "Lab/MyRobots" does not. What remains is the part after the last separator of either kind;
    // with no separator the name stays whole.
    Case const cases[] = {
        {"MyRobots/Lab/Arm1", "Arm1"},
        {"MyRobots\\Lab\\Arm1", "Arm1"},
        {"MyRobots/Arm1", "Arm1"},
        {"MyRobots", "MyRobots"},
        {"MyRobotsX/Lab/Arm1", "Arm1"},
        {"Robots/Lab/Arm1", "Robots/Lab/Arm1"},
        {"Lab/MyRobots/Arm1", "Lab/MyRobots/Arm1"},
        {"", ""},
    };
    // The getters are static and read the process-wide instance, so its names are saved here. The
    // checks in the loop do not abort the test, so a mismatch still reaches the restore below.
    std::string const savedType = StateSingleton::m_Instance.robotType;
    std::string const savedGripper = StateSingleton::m_Instance.robotGripper;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored);
        StateSingleton::m_Instance.robotType = c.stored;
        StateSingleton::m_Instance.robotGripper = c.stored;
        EXPECT_EQ(StateSingleton::GetRobotTypeNonTemporary(), c.expected);
        EXPECT_EQ(StateSingleton::GetRobotGripperNonTemporary(), c.expected);
        EXPECT_EQ(StateSingleton::GetRobotGripper(), c.stored);
    }
    StateSingleton::m_Instance.robotType = savedType;
    StateSingleton::m_Instance.robotGripper = savedGripper;
}

TEST(StateSingletonNames, HourString) {
    EXPECT_EQ(GetHourString(0), "  0 days   00 h   00 min");
    EXPECT_EQ(GetHourString(120), "  0 days   02 h   00 min");
    EXPECT_EQ(GetHourString(1440), "  1 days   00 h   00 min");
    // 1501 minutes are 1440 for the day plus 61, which is one hour and one minute. Days are padded
    // to three places and simply grow wider beyond 999.
    EXPECT_EQ(GetHourString(1501), "  1 days   01 h   01 min");
    EXPECT_EQ(GetHourString(1000 * 1440 + 23 * 60 + 59), "1000 days   23 h   59 min");
}

// Producers and consumers of the queue, counters and the hook on many threads
// at once; run under ThreadSanitizer as well.
TEST(StateSingletonConcurrency, SharedMembersStayConsistent) {
    StateSingleton state;
    std::atomic<int> hookCalls{0};
    constexpr int Threads = 4;
    constexpr int Rounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Rounds; ++i) {
                Access::DisplayAndServerSetMessage(state, "message " + std::to_string(i));
                state.IncreaseSystemVariables(SystemVar::ProgramStarts, 1);
                state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 1000);
                state.IncreaseSystemVariables(SystemVar::JointDirChangesJ1, 1);
                state.DisplaySetFilename("file" + std::to_string(t));
                Access::SetSeriousFailReason(state, "reason of thread " + std::to_string(t));
                // Thread 0 installs the hook halfway and then sends for its remaining 999 rounds,
                // so the hook is called however the other threads are scheduled.
                if (t == 0 && i == Rounds / 2) {
                    // Installed while the others already send.
                    state.serverMessageHook = [&](std::string const&) { ++hookCalls; };
                }
            }
        });
    }
    threads.emplace_back([&] {
        std::string out;
        for (int i = 0; i < Rounds; ++i) {
            state.DisplayGetMessage(&out);
            state.DisplayGetFilename(&out);
            EXPECT_GE(state.GetSystemVar(SystemVar::ProgramStarts), 0);
            std::string const reason = state.GetSeriousFailReason();
            // The reason is either still empty or one written whole by some producer; a search
            // from position 0 tests for the prefix.
            EXPECT_TRUE(reason.empty() || reason.rfind("reason of thread ", 0) == 0) << reason;
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(state.GetSystemVar(SystemVar::ProgramStarts), Threads * Rounds);
    EXPECT_EQ(state.GetSystemVar(SystemVar::ProgramStartsLast), Threads * Rounds);
    EXPECT_EQ(state.GetSystemVar(SystemVar::JointDirChangesJ1), Threads * Rounds);
    // 8000 calls of 1000 ms: one minute carried per call once past 59999 ms.
    EXPECT_EQ(state.GetSystemVar(SystemVar::UpTimeComplete), Threads * Rounds * 1000 / 60000);
    EXPECT_GT(hookCalls.load(), 0);
}

} // namespace
} // namespace Tarvik
