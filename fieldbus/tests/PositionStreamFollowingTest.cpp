// The position stream on the six-axis sample, from a plain TCP client on
// 127.0.0.1, judged per control cycle from the set-points the simulated
// protocol received: every joint within its velocity and acceleration limits
// while a client streams with jitter, stops, leaves, reverses, or while a
// late cycle (the cycle held once) lets the stream run ahead.

#include "fieldbus/PositionInterface.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "kinematics/KinematicState.h"
#include "motion/tests/SampleRobotSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;
using Network::PositionInterface::PositionInterface;
using Test::PositionClient;
using Test::WaitUntil;

std::vector<double> const Home{0, 30, 60, 0, 45, 0};

// A target of the script: A1 at `a1` (the other joints at home), sent at
// `atMs` after the stream starts.
struct Target {
    int atMs;
    double a1;
};

enum class Ending { Stop, Disconnect };

struct StreamCase {
    char const* name;
    std::vector<Target> targets;
    Ending ending{Ending::Stop};
    int holdAtMs{-1}; // the cycle due then is held this long
    int holdMs{0};
    int refusals{0};  // log lines of a refused stream
    bool followsToTheEnd{true};
};

// A client at 50 Hz whose sends wander by up to ±7 ms; A1 moves `step`
// degrees per target for `count` targets, then `back` per target for `count2`.
std::vector<Target> Script(int count, double step, int count2 = 0, double back = 0.0) {
    static int const jitter[] = {0, 5, -3, 7, -6, 2, -7, 4, -1, 6, -4, 3, -5, 1, 7, -2};
    std::vector<Target> targets;
    double a1 = 0.0;
    for (int k = 1; k <= count + count2; ++k) {
        a1 += k <= count ? step : back;
        targets.push_back({20 * k + jitter[k % 16], a1});
    }
    return targets;
}

std::vector<StreamCase> const Cases = {
    {"SteadyWithJitterThenStops", Script(100, 0.4)},
    {"LeavesWhileMoving", Script(60, 0.4), Ending::Disconnect},
    {"Reverses", Script(50, 0.4, 50, -0.4)},
    {"LateCycle", Script(150, 0.4), Ending::Stop, 1000, 108, 1},
    {"JumpIsRefused", {{20, 0.4}, {40, 0.8}, {60, 30.0}, {80, 30.0}, {100, 30.0}}, Ending::Stop, -1, 0, 1, false},
};

class StreamRig {
public:
    StreamRig() : sample("Sim6Axis", Home) {
        stream = std::make_shared<PositionInterface>(nullptr, [this] {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clockNs.load()));
        });
        SyncClock();
        port = Test::FreePort();
        stream->SetListenAddress("127.0.0.1");
        sample.robot.SetPositionStream(stream);
        sample.robot.SetPositionInterfacePort(port);
        sample.robot.UpdateKinematics(); // the stream's copy of the model
        sample.robot.StartPositionInterface();
    }
    ~StreamRig() { stream->Stop(); }

    void SyncClock() { clockNs = std::chrono::nanoseconds(sample.now.time_since_epoch()).count(); }
    void Tick() {
        SyncClock();
        sample.Tick();
        SyncClock();
    }

    Test::SampleRobot sample;
    std::atomic<int64_t> clockNs{0};
    std::shared_ptr<PositionInterface> stream;
    unsigned port{0};
};

std::string Frame(double a1) {
    std::ostringstream text;
    text << "Pos J " << a1 << " 30 60 0 45 0";
    return text.str();
}

class PositionStreamFollowing : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PositionStreamFollowing, EveryCycleWithinTheJointsLimits) {
    StreamCase const& c = GetParam();
    Tarvik::Test::LogCapture logs;
    StreamRig rig;
    RobotMaster& robot = rig.sample.robot;
    ASSERT_TRUE(WaitUntil([&] { return rig.stream->IsRunning(); }));
    PositionClient client(rig.port);
    ASSERT_TRUE(WaitUntil([&] { return rig.stream->IsAvailable(); }));
    rig.Tick();
    robot.UsePositionInterface(true);
    ASSERT_TRUE(robot.IsPositionInterfaceInUse());

    Tarvik::Test::SetPointJudge judge = rig.sample.Judge();
    judge.Add(rig.sample.Received());
    auto const start = rig.sample.now;
    auto elapsedMs = [&](std::chrono::steady_clock::time_point t) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    };
    int const cycle = robot.cycleTimeMs;
    int const endMs = c.targets.back().atMs + 1500;
    std::size_t next = 0;
    bool held = false;
    std::vector<double> a1;
    while (elapsedMs(rig.sample.now) < endMs) {
        int const nowMs = elapsedMs(rig.sample.now);
        // The cycle due now is held: the client streams on meanwhile.
        int due = nowMs;
        if (!held && c.holdAtMs >= 0 && nowMs >= c.holdAtMs) {
            held = true;
            due = nowMs + c.holdMs;
        }
        while (next < c.targets.size() && c.targets[next].atMs <= due) {
            rig.clockNs = std::chrono::nanoseconds((start + std::chrono::milliseconds(c.targets[next].atMs))
                                                       .time_since_epoch())
                              .count();
            client.SendFrame(Frame(c.targets[next].a1));
            ASSERT_EQ(client.NextReply(), std::optional<std::string>("OK"));
            ++next;
        }
        if (due != nowMs) {
            rig.sample.now += std::chrono::milliseconds(c.holdMs);
        }
        if (next == c.targets.size() && c.ending == Ending::Disconnect && client.Closed() == false) {
            client.Close();
            ASSERT_TRUE(WaitUntil([&] { return !rig.stream->IsAvailable(); }));
        }
        rig.Tick();
        std::vector<double> const q = rig.sample.Received();
        judge.Add(q);
        a1.push_back(q[0]);
        if (client.Closed()) {
            break;
        }
    }
    // After a disconnect the arm brakes to rest.
    for (int i = 0; c.ending == Ending::Disconnect && i < 1000 / cycle; ++i) {
        rig.Tick();
        std::vector<double> const q = rig.sample.Received();
        judge.Add(q);
        a1.push_back(q[0]);
    }
    EXPECT_TRUE(judge.Passed()) << judge.Report();

    // At rest after the stream ends.
    ASSERT_GE(a1.size(), 3u);
    EXPECT_NEAR(a1[a1.size() - 1], a1[a1.size() - 2], 1e-6);
    if (c.followsToTheEnd && c.ending == Ending::Stop) {
        EXPECT_NEAR(a1.back(), c.targets.back().a1, 0.01);
        EXPECT_EQ(robot.workingState.kinematicState, 0);
    }
    if (!c.followsToTheEnd) {
        // The jump stays refused: the arm rests near where it was.
        EXPECT_EQ(robot.workingState.kinematicState, Kinematic::ErrVelocityLimitExceeded);
        EXPECT_LT(a1.back(), 2.0);
    }
    int refused = 0;
    for (auto const& entry : logs.Fetch()) {
        refused += entry.message.rfind("Position interface: target refused", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refused, c.refusals);
}

INSTANTIATE_TEST_SUITE_P(Clients, PositionStreamFollowing, ::testing::ValuesIn(Cases),
                         [](::testing::TestParamInfo<StreamCase> const& info) { return std::string(info.param.name); });

} // namespace
} // namespace Tarvik
