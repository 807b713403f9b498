// The operator panel's per-round work (decoding one input frame, building one
// position frame) and the cloud telemetry's collection of its twelve texts,
// done every 0.5 s on its updater thread.
#include "foundation/tests/TestHardwareState.h"
#include "peripherals/Display4DS.h"
#include "peripherals/MqttTelemetry.h"
#include "peripherals/tests/FakeTelemetrySource.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times two independent pieces of periodic work on prepared input: the panel display's decoding
// and building of frames, and one collection pass of the telemetry. Each benchmark fills its
// frame, robot state or fake source once before the loop, so the timed passes repeat the same work
// on unchanged input.
void BM_PanelDecodeInputFrame(benchmark::State& state) {
    Tarvik::Display4DS display;
    std::vector<uint8_t> frame(Tarvik::Display4DS::InputFrameSize, 128);
    frame[0] = 0xFF;
    frame[1] = 0x00;
    frame[3] = 2;
    frame[14] = 'R';
    for (auto _ : state) {
        display.Feed(frame.data(), frame.size());
        benchmark::DoNotOptimize(display.GetJogValues());
    }
}
BENCHMARK(BM_PanelDecodeInputFrame);

void BM_PanelBuildPositionFrame(benchmark::State& state) {
    Tarvik::Display4DS display;
    DataTypes::RobotState robot;
    for (int i = 0; i < 6; ++i) {
        robot.moduleStates.robotAxes.push_back(Tarvik::Hardware::Status::Test::MakeState(0));
        // Gives the axes 0, 12.5, 25 and so on up to 62.5, a different set point for each.
        robot.posJointSetPoint[i] = 12.5f * float(i);
    }
    robot.hardwareStateText = "NoError";
    for (auto _ : state) {
        // Stays inside the loop so that handing over the state is timed together with building the
        // frame from it.
        display.SetValues(robot);
        benchmark::DoNotOptimize(display.BuildPositionFrame());
    }
}
BENCHMARK(BM_PanelBuildPositionFrame);

void BM_TelemetryCollectTwelveTexts(benchmark::State& state) {
    Tarvik::Test::FakeTelemetrySource source;
    for (int i = 0; i < 6; ++i) {
        source.states.robotAxes.push_back(Tarvik::Hardware::Status::Test::MakeState(0));
        source.temperatures[i] = 30.0f + float(i);
    }
    source.states.ioModules.push_back(Tarvik::Hardware::Status::Test::MakeState(0));
    source.program.files = {"Programs/pick.xml", "a.xml", "b.xml"};
    source.program.loadedName = "Programs/pick.xml";
    for (auto _ : state) {
        // A new object for each pass, so no texts carry over from the pass before; its
        // construction and destruction are part of the measured time.
        Tarvik::Cloud::TelemetryData data;
        data.CollectData(&source);
        benchmark::DoNotOptimize(data.texts);
    }
}
BENCHMARK(BM_TelemetryCollectTwelveTexts);

} // namespace
