// CPU time of one control cycle of the simulated six-axis arm, idle and
// while jogging a joint.

#include "app/state/StateSingleton.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>

namespace {

std::unique_ptr<Tarvik::RobotMaster> MakeRobot(std::filesystem::path const& root) {
    std::filesystem::create_directories(root / "Data" / "Robots");
    std::ofstream(root / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
    Tarvik::StateSingleton::m_Instance.rootPath = root;
    auto robot = std::make_unique<Tarvik::RobotMaster>(0, true);
    robot->sleepFor = [](std::chrono::milliseconds) {};
    robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
    robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
    robot->hardwareProtocol->Connect();
    robot->hardwareProtocol->EnableMotors(true);
    robot->hardwareBusy = false;
    robot->tick();
    return robot;
}

void Run(benchmark::State& state, bool jog) {
    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    std::filesystem::path const root = mkdtemp(pattern);
    auto robot = MakeRobot(root);
    float values[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    for (auto _ : state) {
        if (jog) {
            // Back and forth, so the arm stays inside its limits.
            robot->SetJogValues((n++ / 200) % 2 == 0 ? values : back);
        }
        robot->tick();
    }
    robot.reset();
    std::filesystem::remove_all(root);
}

void BM_TickIdle(benchmark::State& state) { Run(state, false); }
void BM_TickJogging(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_TickIdle)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJogging)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
