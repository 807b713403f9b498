// The hand-over of other threads' operations to the control cycle: where a
// request runs, when its caller goes on, a full hand-over, the end of the
// cycle; and the robot master's operations through it while a thread ticks.

#include "motion/CycleRequests.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using std::chrono::milliseconds;

// A thread that ticks `requests` until stopped, as the timer does.
class Ticker {
public:
    explicit Ticker(CycleRequests& requests, std::function<void()> body = {}) : m_Requests(requests) {
        m_Requests.CycleStarts();
        m_Thread = std::thread([this, body] {
            m_Id = std::this_thread::get_id();
            while (!m_Stop) {
                m_Requests.TickBegins();
                if (body) {
                    body();
                }
                ++ticks;
                m_Requests.TickEnds();
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        while (ticks.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~Ticker() { Stop(); }
    void Stop() {
        if (m_Thread.joinable()) {
            m_Stop = true;
            m_Thread.join();
            m_Requests.CycleStopped();
        }
    }
    std::thread::id Id() const { return m_Id; }

    std::atomic<int> ticks{0};

private:
    CycleRequests& m_Requests;
    std::atomic<bool> m_Stop{false};
    std::atomic<std::thread::id> m_Id{};
    std::thread m_Thread;
};

TEST(CycleRequestsConcurrency, WithoutATimerARequestRunsAtOnceOnItsCaller) {
    CycleRequests requests;
    std::thread::id ranOn;
    bool onCycle = false;
    EXPECT_EQ(requests.Run([&] {
        ranOn = std::this_thread::get_id();
        onCycle = requests.OnCycle();
    }),
              CycleRequests::Outcome::Done);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(onCycle);
    EXPECT_FALSE(requests.OnCycle());
}

TEST(CycleRequestsConcurrency, RequestsOfManyThreadsRunOnTheTickingThreadAndTheirCallersWaitForTheTickEnd) {
    CycleRequests requests;
    int counter = 0; // written by the cycle only
    std::atomic<int> endedTicks{0};
    Ticker ticker(requests, [&] { endedTicks = endedTicks + 1; });
    constexpr int Threads = 6;
    constexpr int PerThread = 50;
    std::vector<std::thread> callers;
    std::atomic<int> wrongThread{0};
    for (int t = 0; t < Threads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i) {
                int const before = endedTicks.load();
                ASSERT_EQ(requests.Run([&] {
                    if (std::this_thread::get_id() != ticker.Id()) {
                        ++wrongThread;
                    }
                    ++counter;
                }),
                          CycleRequests::Outcome::Done);
                // The tick that ran it has ended.
                EXPECT_GT(endedTicks.load(), before);
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ticker.Stop();
    EXPECT_EQ(counter, Threads * PerThread);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(CycleRequestsConcurrency, AFullHandOverRefusesAndTheEndOfTheCycleRunsWhatWasQueued) {
    CycleRequests requests;
    requests.CycleStarts(); // a timer that has not ticked yet
    int ran = 0;
    for (std::size_t i = 0; i < CycleRequests::QueueLength; ++i) {
        EXPECT_EQ(requests.Post([&ran] { ++ran; }), CycleRequests::Outcome::Queued);
    }
    EXPECT_EQ(requests.Post([&ran] { ++ran; }), CycleRequests::Outcome::Refused);
    EXPECT_EQ(ran, 0);
    requests.CycleStopped();
    EXPECT_EQ(ran, static_cast<int>(CycleRequests::QueueLength));
    // Later requests run on their callers.
    EXPECT_EQ(requests.Run([&ran] { ++ran; }), CycleRequests::Outcome::Done);
    EXPECT_EQ(ran, static_cast<int>(CycleRequests::QueueLength) + 1);
}

// A request handed over waits for no more than the next tick, however long
// the caller took to hand it over: this thread ticks by the timer's calls.
TEST(CycleRequestsConcurrency, TheNextTickTakesWhatWasHandedOver) {
    CycleRequests requests;
    requests.CycleStarts();
    std::atomic<int> ran{0};
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        EXPECT_EQ(requests.Run([&ran] { ++ran; }), CycleRequests::Outcome::Done);
        returned = true;
    });
    for (int i = 0; i < 100000 && requests.Waiting() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(requests.Waiting(), 1u) << "the request was not handed over";
    EXPECT_EQ(ran.load(), 0) << "it ran before a tick";
    requests.TickBegins();
    EXPECT_EQ(ran.load(), 1) << "the tick did not take it";
    EXPECT_EQ(requests.Waiting(), 0u);
    EXPECT_FALSE(returned.load()) << "its caller went on before the tick ended";
    requests.TickEnds();
    caller.join();
    EXPECT_TRUE(returned.load());
    requests.CycleStopped();
    EXPECT_EQ(ran.load(), 1);
}

TEST(CycleRequestsConcurrency, ARequestOfTheCycleItselfRunsAtOnce) {
    CycleRequests requests;
    std::atomic<int> nested{0};
    Ticker ticker(requests, [&] {
        requests.Run([&] { ++nested; }); // the cycle's own work never waits for itself
    });
    while (nested.load() < 3) {
        std::this_thread::yield();
    }
    ticker.Stop();
    SUCCEED();
}

// The robot master's operations from another thread while a thread ticks it.
class RobotMasterRequestsConcurrency : public ::testing::Test {
protected:
    RobotMasterRequestsConcurrency() {
        std::string const ini = root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        (void)ini;
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->tick();
    }

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::ClockedRobot robot;
};

TEST_F(RobotMasterRequestsConcurrency, OperationsRunOnTheCycleAndTheirEffectIsPublishedWhenTheyReturn) {
    RobotMaster& master = *robot;
    master.requests.CycleStarts();
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        while (!stop) {
            master.tick();
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    DataTypes::RobotState published;
    for (int i = 0; i < 20; ++i) {
        bool const on = i % 2 == 0;
        master.SetManualDOut(5, on);
        master.SetGlobalSignal(7, on);
        master.UpdateRobotState(published);
        EXPECT_EQ(published.digitalOutputs[5], on);
        EXPECT_EQ(published.globalSignals[7], on);
        master.SetOverride(static_cast<float>(10 + i));
        EXPECT_FLOAT_EQ(master.velocityOverride.load(), static_cast<float>(10 + i));
    }
    // What an operation throws reaches its caller.
    EXPECT_THROW(master.RemoveExternalAxis(3), std::out_of_range);
    stop = true;
    cycle.join();
    master.requests.CycleStopped();
}

} // namespace
} // namespace Tarvik
