// The Modbus server with a libmodbus client on loopback in the same run:
// - reads of 125 input registers, 125 holding registers and 2000 coils
//   through the table handlers, against the same reads from a bare libmodbus
//   server with the same tables and no handlers;
// - the worst control-cycle tick of the simulated arm while a client polls at
//   100 Hz and toggles the program start and stop coils, against the idle
//   tick's worst (counter "worst us");
// - the latency of one PLC's reads while other clients write commands that
//   wait for the control cycle;
// - the three external-axis velocity lookups of one cycle.

#include "state/StateSingleton.h"
#include "fieldbus/ModbusServer.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace {

using Tarvik::Modbus::ModbusServer;
using Clock = std::chrono::steady_clock;

constexpr char const* HoldProgram = R"(<?xml version="1.0"?>
<Program>
  <Wait Nr="1" Type="Time" Seconds="0.05"/>
</Program>
)";

// The simulated arm behind the process-wide server on 127.0.0.1.
struct System {
    System() {
        char pattern[] = "/tmp/tarvik-bench-modbus-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "Data" / "Robots");
        std::filesystem::create_directories(root / "Data" / "Programs");
        std::ofstream(root / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        std::ofstream(root / "Data" / "Programs" / "hold.xml") << HoldProgram;
        Tarvik::StateSingleton::m_Instance.rootPath = root;
        robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->ipo.replayMode = Tarvik::Programs::IPO::REPEAT;
        robot->tick();
    }
    void StartServer() {
        server.Init(robot, {});
        server.m_interface = "127.0.0.1";
        server.SetPort(0);
        server.Start();
        port = server.WaitForListening(std::chrono::seconds(10));
    }
    ~System() {
        server.Stop();
        server.Init(nullptr, {});
        robot->ipo.DeleteAll();
        robot.reset();
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::shared_ptr<Tarvik::RobotMaster> robot;
    ModbusServer& server = *ModbusServer::Instance();
    int port{0};
};

// A libmodbus server with the same tables and no handlers, serving one client.
struct BareServer {
    BareServer() {
        mapping = modbus_mapping_new(Tarvik::Modbus::CoilCount, Tarvik::Modbus::DiscreteInputCount,
                                     Tarvik::Modbus::HoldingRegisterCount, Tarvik::Modbus::InputRegisterCount);
        context = modbus_new_tcp_pi("127.0.0.1", "0");
        listenSocket = modbus_tcp_pi_listen(context, 1);
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(reinterpret_cast<sockaddr_in const*>(&address)->sin_port);
        thread = std::thread([this] {
            int s = listenSocket;
            if (modbus_tcp_pi_accept(context, &s) < 0) {
                return;
            }
            uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            while (true) {
                int const n = modbus_receive(context, query);
                if (n < 0) {
                    break;
                }
                if (n > 0) {
                    modbus_reply(context, query, n, mapping);
                }
            }
        });
    }
    ~BareServer() {
        thread.join();
        ::close(listenSocket);
        modbus_close(context);
        modbus_free(context);
        modbus_mapping_free(mapping);
    }
    modbus_mapping_t* mapping{nullptr};
    modbus_t* context{nullptr};
    int listenSocket{-1};
    int port{0};
    std::thread thread;
};

modbus_t* Connect(int port) {
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(client, 5, 0);
    if (modbus_connect(client) != 0) {
        modbus_free(client);
        return nullptr;
    }
    return client;
}

enum class Read { InputRegisters, HoldingRegisters, Coils };

void DoRead(benchmark::State& state, modbus_t* client, Read read) {
    uint16_t registers[125];
    uint8_t bits[2000];
    for (auto _ : state) {
        int result = 0;
        switch (read) {
        case Read::InputRegisters:
            result = modbus_read_input_registers(client, 0, 125, registers);
            break;
        case Read::HoldingRegisters:
            // The status half: variables, TCP and set-point blocks, mirrors, module states.
            result = modbus_read_registers(client, 2003, 125, registers);
            break;
        case Read::Coils:
            result = modbus_read_bits(client, 0, 2000, bits);
            break;
        }
        if (result <= 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
}

void ReadsThroughHandlers(benchmark::State& state, Read read) {
    System system;
    system.StartServer();
    modbus_t* client = Connect(system.port);
    if (client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    DoRead(state, client, read);
    modbus_close(client);
    modbus_free(client);
}

void ReadsFromBareServer(benchmark::State& state, Read read) {
    BareServer bare;
    modbus_t* client = Connect(bare.port);
    if (client == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    DoRead(state, client, read);
    modbus_close(client);
    modbus_free(client);
}

void BM_ModbusInputRegisters(benchmark::State& s) { ReadsThroughHandlers(s, Read::InputRegisters); }
void BM_ModbusHoldingRegisters(benchmark::State& s) { ReadsThroughHandlers(s, Read::HoldingRegisters); }
void BM_ModbusCoils(benchmark::State& s) { ReadsThroughHandlers(s, Read::Coils); }
void BM_BareInputRegisters(benchmark::State& s) { ReadsFromBareServer(s, Read::InputRegisters); }
void BM_BareHoldingRegisters(benchmark::State& s) { ReadsFromBareServer(s, Read::HoldingRegisters); }
void BM_BareCoils(benchmark::State& s) { ReadsFromBareServer(s, Read::Coils); }

BENCHMARK(BM_BareInputRegisters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ModbusInputRegisters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareHoldingRegisters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ModbusHoldingRegisters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCoils)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ModbusCoils)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The calling thread's processor time so far.
int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Ticks at the cycle's pace; "worst us" is the longest tick.
// `server`: the server listens (its state updater polls the robot master's
// record of published kinematic states); `polled`: a PLC polls at 100 Hz; `toggles`: it also starts and stops
// the program; `running`: the program runs without a PLC (what the toggles add).
void TickWorst(benchmark::State& state, bool server, bool polled, bool toggles, bool running) {
    System system;
    std::atomic<bool> done{false};
    std::thread plc;
    if (running) {
        system.robot->ipo.LoadProgramSynchronous("hold.xml", true);
        system.robot->StartProgram();
    }
    if (server) {
        system.StartServer();
    }
    if (polled) {
        system.robot->ipo.LoadProgramSynchronous("hold.xml", true);
        plc = std::thread([&] {
            modbus_t* client = Connect(system.port);
            if (client == nullptr) {
                return;
            }
            uint16_t registers[125];
            uint8_t bits[128];
            int round = 0;
            auto next = Clock::now();
            while (!done) {
                modbus_read_input_registers(client, 0, 125, registers);
                modbus_read_bits(client, 0, 128, bits);
                if (toggles) {
                    // Start and stop the program in turn: a 0 then a 1 is an edge.
                    int const coil = (round++ % 2 == 0) ? 122 : 124;
                    modbus_write_bit(client, coil, 0);
                    modbus_write_bit(client, coil, 1);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            modbus_close(client);
            modbus_free(client);
        });
    }
    // Ticks as the timer thread does: other threads hand their requests over
    // and the tick runs them, and the tick's log lines are written by the
    // logger's thread; what a start or stop costs lands in the tick measured.
    system.robot->requests.CycleStarts();
    Tarvik::Log::instance()->DeferWritesOfThisThread();
    for (int i = 0; i < 500; ++i) {
        system.robot->tick();
    }
    int64_t worst = 0;
    int64_t worstCpu = 0;
    std::vector<int64_t> ticks;
    ticks.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        int64_t const cpuBegin = ThreadCpuNs();
        auto const begin = Clock::now();
        system.robot->tick();
        int64_t const took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
        worstCpu = std::max(worstCpu, ThreadCpuNs() - cpuBegin);
        worst = std::max(worst, took);
        ticks.push_back(took);
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.ResumeTiming();
    }
    done = true;
    if (plc.joinable()) {
        plc.join();
    }
    system.robot->requests.CycleStopped();
    state.counters["worst us"] = benchmark::Counter(static_cast<double>(worst) / 1000.0);
    // On a shared machine the wall-clock worst is mostly other processes; the
    // tick's own thread time and the 99th percentile show what the tick costs.
    state.counters["worst cpu us"] = benchmark::Counter(static_cast<double>(worstCpu) / 1000.0);
    if (!ticks.empty()) {
        std::sort(ticks.begin(), ticks.end());
        state.counters["p99 us"] = benchmark::Counter(static_cast<double>(ticks[ticks.size() * 99 / 100]) / 1000.0);
    }
}

void BM_TickIdleWorst(benchmark::State& s) { TickWorst(s, false, false, false, false); }
void BM_TickPolledWorst(benchmark::State& s) { TickWorst(s, true, true, true, false); }
void BM_TickServerListeningWorst(benchmark::State& s) { TickWorst(s, true, false, false, false); }
void BM_TickReadsOnlyWorst(benchmark::State& s) { TickWorst(s, true, true, false, false); }
void BM_TickProgramRunningWorst(benchmark::State& s) { TickWorst(s, false, false, false, true); }
BENCHMARK(BM_TickIdleWorst)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(BM_TickPolledWorst)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(BM_TickServerListeningWorst)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(BM_TickReadsOnlyWorst)->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(BM_TickProgramRunningWorst)->Unit(benchmark::kMicrosecond)->Iterations(4000);

// One PLC's reads of 10 input registers, every 2 ms, while `writers` other
// clients write the global-signal register 200 as fast as they are answered
// (each write is handed to the control cycle and waits for it); the cycle
// ticks every 4 ms on a thread of its own, as the timer runs it. Counters:
// the reads' "p50 us", "p99 us" and "worst us", and the writes done.
void BM_ReadLatencyUnderCommandWriters(benchmark::State& state) {
    int const writers = static_cast<int>(state.range(0));
    System system;
    system.StartServer();
    std::atomic<bool> done{false};
    std::atomic<int64_t> writes{0};
    system.robot->requests.CycleStarts();
    std::thread cycle([&] {
        Tarvik::Log::instance()->DeferWritesOfThisThread();
        auto next = Clock::now();
        while (!done) {
            system.robot->tick();
            next += std::chrono::milliseconds(system.robot->cycleTimeMs);
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<std::thread> writerThreads;
    for (int w = 0; w < writers; ++w) {
        writerThreads.emplace_back([&] {
            modbus_t* client = Connect(system.port);
            if (client == nullptr) {
                return;
            }
            uint16_t value = 0;
            while (!done) {
                value ^= 1u;
                if (modbus_write_register(client, 200, value) == 1) {
                    ++writes;
                }
            }
            modbus_close(client);
            modbus_free(client);
        });
    }
    modbus_t* reader = Connect(system.port);
    std::vector<int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(state.max_iterations));
    uint16_t registers[10];
    for (auto _ : state) {
        auto const begin = Clock::now();
        if (reader == nullptr || modbus_read_input_registers(reader, 0, 10, registers) != 10) {
            state.SkipWithError("read failed");
            break;
        }
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count());
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    done = true;
    cycle.join();
    // What is still handed to the cycle runs now, so that every writer ends.
    system.robot->requests.CycleStopped();
    for (std::thread& t : writerThreads) {
        t.join();
    }
    if (reader != nullptr) {
        modbus_close(reader);
        modbus_free(reader);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto const at = [&](std::size_t percent) {
            return static_cast<double>(latencies[std::min(latencies.size() - 1, latencies.size() * percent / 100)]) /
                   1000.0;
        };
        state.counters["p50 us"] = benchmark::Counter(at(50));
        state.counters["p99 us"] = benchmark::Counter(at(99));
        state.counters["worst us"] = benchmark::Counter(static_cast<double>(latencies.back()) / 1000.0);
    }
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writes.load()));
}
BENCHMARK(BM_ReadLatencyUnderCommandWriters)->Arg(0)->Arg(4)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ExternalVelocityLookups(benchmark::State& state) {
    ModbusServer& server = *ModbusServer::Instance();
    server.CreateTables();
    float v = 0.0f;
    for (auto _ : state) {
        for (int axis = 0; axis < 3; ++axis) {
            benchmark::DoNotOptimize(server.GetExternalJointVelocity(axis, v));
        }
        benchmark::DoNotOptimize(v);
    }
    server.ReleaseTables();
}
BENCHMARK(BM_ExternalVelocityLookups);

} // namespace
