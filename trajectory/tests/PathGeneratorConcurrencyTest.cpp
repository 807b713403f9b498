// The planning thread: one per plan, refused while one runs, failures handed
// over through the error flag and the callback, and never alive after its
// generator.
#include "PathGeneratorTestSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Programs::Test {
namespace {

using DataTypes::RobotState;
using Logging::LogLevel;

// Waits (bounded) until the predicate holds; the planning thread runs on its own.
template <typename Predicate>
bool Eventually(Predicate predicate) {
    // The predicate is tested before the clock, so a condition that already holds returns true at
    // once. One that stays false returns false after about ten seconds, so a hung planning thread
    // fails the caller's ASSERT_TRUE instead of blocking the test.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate that a planning thread waits at until the test opens it.
struct Gate {
    // Guards reached and open. Both only go from false to true, so a gate serves one meeting: once
    // opened, later calls of Pass go straight through.
    std::mutex mutex;
    std::condition_variable changed;
    bool reached{false};
    bool open{false};

    void Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        // One condition variable serves both waits, hence notify_all. The wait below releases the
        // mutex, which lets WaitReached and Open get in, and its predicate covers an Open that
        // came before Pass.
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void WaitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The generator sits behind a pointer so that a test can destroy it in mid-plan. It is declared
// after start, whose address Define hands to it, and is therefore destroyed before start.
class PathGeneratorConcurrency : public ::testing::Test {
protected:
    void SetUp() override { ApplyLimits(*generator); }

    // Needs at least one command. Command i gets index 10 + i and next index 11 + i, so two
    // commands are numbered (10, 11) and (11, 12).
    void Define(std::vector<std::shared_ptr<TestCommand>> const& commands) {
        generator->SetFirstCmd(commands[0], &start, 10, 11);
        for (size_t i = 1; i < commands.size(); ++i) {
            generator->SetNextCmd(commands[i], static_cast<int>(10 + i), static_cast<int>(11 + i));
        }
    }

    RobotState start{Pose(0, 0, 0, 0, 0, 0)};
    std::unique_ptr<TestGenerator> generator{std::make_unique<TestGenerator>(20.0f, 5.0f, 4)};
    Tarvik::Test::LogCapture log;
};

TEST_F(PathGeneratorConcurrency, SecondStartIsRefusedAndTheRunningPlanFinishes) {
    Gate gate;
    auto first = LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0);
    // The callback runs on the planning thread while it plans this command, so the closed gate
    // holds the plan at a known point.
    first->onTarget = [&](RobotState const&) { gate.Pass(); };
    Define({first});

    generator->ComputePathStartThread();
    gate.WaitReached();
    EXPECT_TRUE(generator->IsComputeRunning());
    // Defining commands during a plan throws, whereas a second start below only logs and returns.
    EXPECT_THROW(generator->SetFirstCmd(first, &start, 1, 2), std::logic_error);
    generator->ComputePathStartThread();
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "PathGen: Could not start compute thread, already running. This should never happen."));

    gate.Open();
    ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));
    EXPECT_TRUE(generator->IsPathAvailable());
    EXPECT_FALSE(generator->HasPathError());
    // A single line without a blend gives one element, so the refused calls added nothing to the
    // running plan.
    EXPECT_EQ(generator->elements.size(), 1u);
}

TEST_F(PathGeneratorConcurrency, PlanningFailureReachesFlagsTextAndCallback) {
    struct Case {
        bool invalidArgument;
        bool withCallback;
        char const* logLine;
    };
    for (Case const& c : {Case{true, true, "Invalid argument during path generation: abc"},
                          Case{false, true, "Exception during path generation: abc"},
                          Case{true, false, "Invalid argument during path generation: abc"}}) {
        SCOPED_TRACE(c.logLine);
        // The first and third case expect the same log line, so an entry left from the first would
        // satisfy the third.
        log.Clear();
        std::vector<std::string> reported;
        // The generator outlives each round of the loop, but its callback refers to that round's
        // reported list. It has to go before the third case, which fails without setting a
        // callback of its own.
        generator->errorCallback = nullptr;
        if (c.withCallback) {
            generator->SetErrorCallback([&](std::string const& text) { reported.push_back(text); });
        }
        auto failing = LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0);
        failing->onTarget = [&](RobotState const&) {
            if (c.invalidArgument) {
                throw std::invalid_argument("abc");
            }
            throw std::runtime_error("abc");
        };
        Define({failing});
        generator->ComputePathStartThread();
        // The planning thread fills reported without a lock, so the list may be read only after
        // the thread has finished.
        ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));

        EXPECT_TRUE(generator->HasPathError());
        EXPECT_FALSE(generator->IsPathAvailable());
        // The stored text is the bare exception message. The log line and the callback each put
        // their own prefix before it.
        EXPECT_EQ(generator->GetErrorText(), "abc");
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.logLine));
        if (c.withCallback) {
            EXPECT_EQ(reported, std::vector<std::string>{"PathGen ERROR: abc"});
        }
        // Withdrawing the path also clears the flag and the text, which gives the next case a
        // clean start.
        generator->SetPathUnavailable();
        EXPECT_FALSE(generator->HasPathError());
        EXPECT_EQ(generator->GetErrorText(), "");
    }
}

// The interpreter stops its program once it sees the error flag; the report
// of the failure must have been made by then, or it lands in whatever runs
// next (the next program, named after one of its commands).
TEST_F(PathGeneratorConcurrency, AFailureIsReportedBeforeTheInterpreterCanSeeIt) {
    Gate reporting;
    std::atomic<bool> flagSeenDuringTheReport{false};
    generator->SetErrorCallback([&](std::string const&) { reporting.Pass(); });
    auto failing = LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0);
    failing->onTarget = [](RobotState const&) -> void { throw std::runtime_error("abc"); };
    Define({failing});
    generator->ComputePathStartThread();
    reporting.WaitReached();
    // The planning thread is still inside the callback here, between WaitReached and Open, so a
    // raised flag would mean that it came before the end of the report.
    flagSeenDuringTheReport = generator->HasPathError();
    reporting.Open();
    ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));
    EXPECT_FALSE(flagSeenDuringTheReport) << "the error flag was up before its report was made";
    EXPECT_TRUE(generator->HasPathError());
    EXPECT_EQ(generator->GetErrorText(), "abc");
}

TEST_F(PathGeneratorConcurrency, FailingProfileIsReportedAndNoPathIsPublished) {
    Limits noAcceleration;
    // Only the Cartesian acceleration is zero. No command throws here, so the failure has to come
    // from planning the line itself.
    noAcceleration.accCart = 0.0f;
    ApplyLimits(*generator, noAcceleration);
    std::string reported;
    generator->SetErrorCallback([&](std::string const& text) { reported = text; });
    Define({LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0)});
    generator->ComputePathStartThread();
    ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));
    EXPECT_TRUE(generator->HasPathError());
    EXPECT_FALSE(generator->IsPathAvailable());
    // rfind with position 0 matches only at the start of the text: the prefix is fixed, the
    // message after it is free.
    EXPECT_EQ(reported.rfind("PathGen ERROR: ", 0), 0u) << reported;
}

TEST_F(PathGeneratorConcurrency, DestroyingTheGeneratorWaitsForTheRunningPlanAndSkipsTheRest) {
    Gate gate;
    std::atomic<bool> firstReturned{false};
    std::atomic<int> asked{0};
    auto first = LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 50);
    first->onTarget = [&](RobotState const&) {
        ++asked;
        gate.Pass();
        // The pause makes a destructor that does not wait return while firstReturned is still
        // false. It also gives the destructor time to request the stop before the plan gets to the
        // second command.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        firstReturned = true;
    };
    auto second = LineTo(Pose(100, 100, 0, 0, 0, 0), 200, 0);
    second->onTarget = [&](RobotState const&) { ++asked; };
    Define({first, second});
    generator->ComputePathStartThread();
    gate.WaitReached();

    // reset blocks this thread until the plan has let go, so another thread opens the gate.
    std::thread opener([&] { gate.Open(); });
    generator.reset();
    // The destructor returned only after the thread had let go of the generator.
    EXPECT_TRUE(firstReturned.load());
    // Both commands count here, so 1 means that the second was never asked for its target.
    EXPECT_EQ(asked.load(), 1);
    opener.join();
}

TEST_F(PathGeneratorConcurrency, ThreadWaitingForTheLockGivesUpWhenPlanningStops) {
    Define({LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0)});
    // Holding the compute lock keeps the planning thread waiting in front of its plan, which
    // waitingForCompute makes visible.
    std::unique_lock<std::recursive_mutex> held(generator->computeMutex);
    generator->ComputePathStartThread(); // the lock is recursive: this thread may start it
    ASSERT_TRUE(Eventually([&] { return generator->waitingForCompute.load(); }));

    std::thread stopper([&] { generator->StopPlanning(); });
    // The lock is still held at this point, so the checks below can only pass if the planning
    // thread gave up without ever getting it.
    stopper.join();
    EXPECT_FALSE(generator->IsComputeRunning());
    EXPECT_FALSE(generator->waitingForCompute.load());
    held.unlock();
    // Giving up is not a failure: neither a path nor an error is left behind.
    EXPECT_FALSE(generator->IsPathAvailable());
    EXPECT_FALSE(generator->HasPathError());
}

TEST_F(PathGeneratorConcurrency, ErrorTextMayBeClearedFromAnotherThreadWhilePlansFail) {
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load()) {
            generator->SetPathUnavailable();
            std::string const text = generator->GetErrorText();
            // The copy must be either the cleared or the complete text, never a mixture of both.
            EXPECT_TRUE(text.empty() || text == "abc") << text;
        }
    });
    auto failing = LineTo(Pose(100, 0, 0, 0, 0, 0), 200, 0);
    failing->onTarget = [](RobotState const&) { throw std::runtime_error("abc"); };
    for (int run = 0; run < 20; ++run) {
        Define({failing});
        generator->ComputePathStartThread();
        // The error flag is not checked after a plan, because the other thread may already have
        // cleared it.
        ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));
    }
    stop = true;
    other.join();
}

TEST_F(PathGeneratorConcurrency, ConsecutivePlansEachPublishTheirPath) {
    for (int run = 0; run < 4; ++run) {
        float const x = static_cast<float>(50 + run);
        Define({LineTo(Pose(x, 0, 0, 0, 0, 0), 200, 50), LineTo(Pose(x, 50, 0, 0, 0, 0), 200, 0)});
        generator->ComputePathStartThread();
        ASSERT_TRUE(Eventually([&] { return !generator->IsComputeRunning(); }));
        ASSERT_TRUE(generator->IsPathAvailable());
        // Two lines and the spline between them. The count stays 3 in each run because a new plan
        // replaces the old elements; appending would give 6 in the second.
        EXPECT_EQ(generator->elements.size(), 3u);
    }
}

} // namespace
} // namespace Tarvik::Programs::Test
