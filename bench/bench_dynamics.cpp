// One cycle of the collision monitor with the two-link model: the model
// update, the filters of three joints and a CSV row in every cycle (the file
// stays open; no file is opened or closed on the cycle).

#include "state/StateSingleton.h"
#include "kinematics/dynamics/DynamicControl.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

namespace {

using Tarvik::Dynamics::DynamicControl;

// The interval text goes unchanged into the LogIntervalFile attribute, the one setting in which
// the two benchmarks differ. The monitor is declared after the directory and so is destroyed
// first, before the directory it may still have a file in.
void RunUpdate(benchmark::State& state, char const* fileInterval) {
    Tarvik::Test::TempDir dir;
    Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
    std::string const path = (dir / "robot.xml").string();
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete when Initialize reads it.
    std::ofstream(path) << "<Robot><BusConfiguration CycleTimeMS='8'/><Dynamic DynamicType='3Axis' LogInterval='-1' "
                           "LogIntervalFile='"
                        << fileInterval
                        << "' StartDelay='0'><Lagrangian3Axes Mass1='2' Mass2='1.5' JointLength1='425' "
                           "JointLength2='395' Friction1='0.1'/>"
                           "<DynamicAxis AxisIndex='0' JogEnabled='true'/>"
                           "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='1000'/>"
                           "<DynamicAxis AxisIndex='2' StopEnabled='true' StopForce='1000'/></Dynamic></Robot>";
    DynamicControl monitor;
    monitor.Initialize(path, DataTypes::RobotState());
    monitor.forceControlActive = true;
    DataTypes::RobotState robot;
    robot.hardwareStateText = "NoError";
    float jog[9]{};
    double t = 0.0;
    for (auto _ : state) {
        // Steps by 0.008 s to match the 8 ms cycle time in the configuration.
        t += 0.008;
        for (int i = 0; i < 3; ++i) {
            // The phase offset of i radians gives the three joints different motions within 30
            // degrees either way. Actual and set-point are equal, so there is no following error.
            robot.posJointSetPoint[i] = static_cast<float>(30.0 * std::sin(t + i));
            robot.posJointCurrent[i] = robot.posJointSetPoint[i];
            robot.currentJoints[i] = static_cast<int>(100.0 * std::cos(t + i));
        }
        benchmark::DoNotOptimize(monitor.Update(robot, jog, std::chrono::seconds(10)));
    }
    // The singleton outlives this function, so the path is cleared before the directory behind it
    // goes away.
    Tarvik::StateSingleton::m_Instance.rootPath.clear();
}

void BM_DynamicsUpdate_3Axes_CsvEveryCycle(benchmark::State& state) { RunUpdate(state, "0"); }
void BM_DynamicsUpdate_3Axes_NoCsv(benchmark::State& state) { RunUpdate(state, "-1"); }
BENCHMARK(BM_DynamicsUpdate_3Axes_CsvEveryCycle)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_DynamicsUpdate_3Axes_NoCsv)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
