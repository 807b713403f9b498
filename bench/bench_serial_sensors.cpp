// The serial platform sensors and the sensor-box client: what the control
// cycle calls on the track sensor every cycle, one pass of track replies,
// one time-of-flight line turned into the cloud, and one sensor-box reply.

#include "sensors/PhidgetVoltageSensor.h"
#include "sensors/SensorClient.h"
#include "sensors/ToFSensor.h"
#include "sensors/TrackingSensor.h"
#include "sensors/testpeers/PtyPeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace Tarvik::Sensors;

// The readers the track-follow mission calls in one control cycle.
void BM_TrackSensorCycleReaders(benchmark::State& state) {
    TrackingSensor sensor;
    std::string const reply = "?M\rM=0:1\r?MGT\rMGT=12:-30:0\r?MGD\rMGD=1\r";
    sensor.ParseMessage(reply.c_str(), static_cast<int>(reply.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensor.GetTargetFound());
        benchmark::DoNotOptimize(sensor.GetMarkerFound());
        benchmark::DoNotOptimize(sensor.GetDirection());
    }
}
BENCHMARK(BM_TrackSensorCycleReaders);

void BM_TrackSensorParsePass(benchmark::State& state) {
    TrackingSensor sensor;
    std::string const reply = "?M\rM=0:1\r?MGT\rMGT=12:-30:0\r?MGD\rMGD=1\r";
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensor.ParseMessage(reply.c_str(), static_cast<int>(reply.size())));
    }
}
BENCHMARK(BM_TrackSensorParsePass);

// One line of the array: 65 fields, 384 zones recomputed into the cloud.
void BM_ToFLineToCloud(benchmark::State& state) {
    ToFSensor sensor;
    std::string line = "3";
    for (int i = 0; i < 64; ++i) {
        line += "," + std::to_string(500 + 13 * i);
    }
    line += "\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensor.FeedBytes(line.data(), line.size()));
    }
}
BENCHMARK(BM_ToFLineToCloud);

// The point-cloud request: the 384 points copied out in metres.
void BM_ToFGetData(benchmark::State& state) {
    ToFSensor sensor;
    std::string line = "0";
    for (int i = 0; i < 64; ++i) {
        line += ",1000";
    }
    line += "\r\n";
    sensor.FeedBytes(line.data(), line.size());
    std::vector<DataTypes::Vector3> cloud;
    for (auto _ : state) {
        cloud.clear();
        sensor.GetData(cloud);
        benchmark::DoNotOptimize(cloud.data());
    }
}
BENCHMARK(BM_ToFGetData);

// The voltage the control cycle may read: never a connection attempt.
void BM_VoltageLastValue(benchmark::State& state) {
    PhidgetVoltageSensor sensor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensor.GetLastVoltage());
    }
}
BENCHMARK(BM_VoltageLastValue);

void BM_SensorBoxReply(benchmark::State& state) {
    SensorClient client;
    std::string reply = "OVIXSTART#DISTANCE1200 0.5 0.1#DISTANCE800 -0.5 0.1#V 24100#C 1500#CONTOUR";
    for (int i = 0; i < 100; ++i) {
        reply += "*" + std::to_string(i * 0.01) + " " + std::to_string(1.0 - i * 0.01);
    }
    reply += "#OVIXEND";
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.ParseMessage(reply.c_str(), static_cast<int>(reply.size())));
    }
}
BENCHMARK(BM_SensorBoxReply);

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A time-of-flight reader on a silent port: the share of one core the
// process uses while the reader waits (cpu_percent).
void BM_ToFIdleReader(benchmark::State& state) {
    Tarvik::Sensors::Test::PtyPeer peer;
    ToFSensor::Timing timing;
    timing.settle = std::chrono::milliseconds(1);
    timing.portPause = std::chrono::milliseconds(1);
    ToFSensor sensor(timing);
    sensor.Init("Ring", peer.Name());
    sensor.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto _ : state) {
        double const cpu = ProcessCpuSeconds();
        auto const start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu) / wall;
    }
    sensor.Stop();
}
BENCHMARK(BM_ToFIdleReader)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
