// The control cycle's share of the position interface: handing over the
// robot state (also while a client has stopped reading), the next set-point
// from ten queued joint targets or from a Cartesian target beside the arm's
// own inverse kinematics, and the receive path for a 512-byte burst.
// Budgets per 1 ms cycle: SetCurrentPosition <= 1 us at p99, GetJoints with
// ten joint targets <= 2 us, with a Cartesian target <= 1.2x the arm's own
// TranslateCartBaseToJoints, Consume of 512 bytes <= 20 us.

#include "state/StateSingleton.h"
#include "fieldbus/PositionInterface.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Tarvik::Network::PositionInterface::Interpolator;
using Tarvik::Network::PositionInterface::PositionInterface;
using Tarvik::Network::PositionInterface::TargetPosition;
using Clock = std::chrono::steady_clock;

// The simulated six-axis arm's model, in its home position.
struct SimulatedArm {
    // Init is given only a file name, so the model file and rootPath have to be in place first.
    // The temporary stream closes at the end of its statement, which puts the whole file on disk
    // before Init runs. Waits that go through sleepFor return at once.
    SimulatedArm() {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->hardwareBusy = false;
        robot->tick();
    }
    // Each caller gets a copy of its own, so a benchmark's solves leave the arm's model alone.
    std::unique_ptr<Tarvik::Kinematic::RobotKinematic> Model() const { return robot->kinematic->clone(); }
    DataTypes::RobotState const& State() const { return robot->workingState; }

    // Declared before the robot so that it is destroyed after the robot pointer is released.
    Tarvik::Test::TempDir dir;
    std::shared_ptr<Tarvik::RobotMaster> robot;
};

SimulatedArm& Arm() {
    static SimulatedArm arm;
    return arm;
}

// Sorts the caller's samples in place and picks by index: with 1000 samples, p50 is element 500
// and p99 element 990. The p99 index stays below the size for any non-empty set, and a single
// sample serves as both.
void ReportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

void SetCurrentPosition(benchmark::State& state, bool stalledClient) {
    PositionInterface server(std::make_unique<Tarvik::Test::PoseEchoArm>());
    unsigned const port = Tarvik::Test::FreePort();
    server.SetListenAddress("127.0.0.1");
    server.SetPort(port);
    server.Start();
    // The measurement waits until the server reports that it is running; this loop has no timeout.
    while (!server.IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::unique_ptr<Tarvik::Test::PositionClient> client;
    if (stalledClient) {
        // A tiny receive buffer that is never read: the sends soon block.
        client = std::make_unique<Tarvik::Test::PositionClient>(port, 1024);
        // Without this wait the first calls could be timed before the server has taken the client
        // on.
        while (!server.IsAvailable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    DataTypes::RobotState robotState = Arm().State();
    std::vector<double> samples;
    // Room for 1,048,576 samples is reserved up front and recording stops when it is full, so
    // push_back never reallocates inside the loop. The percentiles of a longer run cover its first
    // calls only.
    samples.reserve(1 << 20);
    for (auto _ : state) {
        // Changes the first joint so that the server isn't handed the same state over and over.
        robotState.posJointSetPoint[0] += 0.001f;
        // The percentiles come from this pair of clock reads around the call alone. The
        // benchmark's own time column also includes the clock reads and the sample's storage.
        auto const start = Clock::now();
        server.SetCurrentPosition(robotState);
        auto const end = Clock::now();
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    ReportPercentiles(state, samples);
    server.Stop();
}

void BM_SetCurrentPosition(benchmark::State& state) { SetCurrentPosition(state, false); }
void BM_SetCurrentPositionStalledClient(benchmark::State& state) { SetCurrentPosition(state, true); }
BENCHMARK(BM_SetCurrentPosition);
BENCHMARK(BM_SetCurrentPositionStalledClient);

// The interpolator's clock returns a captured time that never advances. The targets lie 10, 20, up
// to 100 ms after it, so none falls due however long the loop runs, and each call sees the same
// time.
void BM_GetJointsTenJointTargets(benchmark::State& state) {
    Clock::time_point now = Clock::now();
    Interpolator interpolator(Arm().Model(), [&now] { return now; });
    DataTypes::RobotState const robotState = Arm().State();
    for (int i = 0; i < 10; ++i) {
        TargetPosition target;
        target.isJoint = true;
        std::copy(robotState.posJointSetPoint, robotState.posJointSetPoint + 6, target.joints);
        target.joints[0] += 0.001f * static_cast<float>(i);
        target.timestamp = now + std::chrono::milliseconds(10 * (i + 1));
        interpolator.Push(target);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(interpolator.GetJoints(robotState));
    }
}
BENCHMARK(BM_GetJointsTenJointTargets);

// Takes the current orientation and the position from the matrix's fourth column, with z lowered
// by 0.05 so that the target differs from the current pose. Both fields are set here, which the
// arm's benchmark relies on when it dereferences them.
TargetPosition CartesianTarget(DataTypes::RobotState const& robotState, Clock::time_point when) {
    TargetPosition target;
    target.position = DataTypes::Vector3(robotState.posCartRobot(0, 3), robotState.posCartRobot(1, 3),
                                                 robotState.posCartRobot(2, 3) - 0.05f);
    target.orientation = DataTypes::Vector3(robotState.a, robotState.b, robotState.c);
    target.timestamp = when;
    return target;
}

void BM_GetJointsCartesianTarget(benchmark::State& state) {
    Clock::time_point now = Clock::now();
    Interpolator interpolator(Arm().Model(), [&now] { return now; });
    DataTypes::RobotState const robotState = Arm().State();
    // One target, 10 ms ahead of a clock that stands still, so it stays in the future for the
    // whole run.
    interpolator.Push(CartesianTarget(robotState, now + std::chrono::milliseconds(10)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(interpolator.GetJoints(robotState));
    }
}
BENCHMARK(BM_GetJointsCartesianTarget);

// The same solve as the interpolator's Cartesian step, on the arm's own model.
void BM_ArmTranslateCartBaseToJoints(benchmark::State& state) {
    std::unique_ptr<Tarvik::Kinematic::RobotKinematic> model = Arm().Model();
    DataTypes::RobotState const robotState = Arm().State();
    TargetPosition const target = CartesianTarget(robotState, Clock::now());
    float joints[9];
    // Starts from the current set-points. The array is not reset between iterations, so whatever
    // one solve leaves in it is passed to the next.
    std::copy(robotState.posJointSetPoint, robotState.posJointSetPoint + 9, joints);
    for (auto _ : state) {
        model->TranslateCartBaseToJoints(*target.position, *target.orientation, joints);
        benchmark::DoNotOptimize(joints);
    }
}
BENCHMARK(BM_ArmTranslateCartBaseToJoints);

// Calls Consume directly on a server that is never started, so no socket or thread hand-over is in
// the measured time.
void BM_ConsumeBurst512(benchmark::State& state) {
    PositionInterface server(std::make_unique<Tarvik::Test::PoseEchoArm>());
    std::string burst;
    while (burst.size() < 512) {
        burst += "MSGSTART Pos J 1.5 -20.25 90 0.125 45 -180 MSGEND";
    }
    // A message has 49 characters, so the loop stops at 11 copies, or 539. Cutting to 512 leaves
    // ten whole messages and the first 22 characters of another, "MSGSTART Pos J 1.5 -20". Every
    // burst therefore ends inside a message, and the next one begins with a new MSGSTART.
    burst.resize(512);
    for (auto _ : state) {
        server.Consume(burst);
    }
    // The 512 here must match the burst's size, or the reported throughput is off.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_ConsumeBurst512);

} // namespace
