// CPU time of one control cycle of the simulated six-axis arm, idle, while
// jogging a joint, while running a blended program and, on a differential
// platform, while a mission drives the platform forward; idle again with the
// collision monitor on, without and with its CSV file (a row every cycle, as
// when LogIntervalFile is missing), beside the idle tick without it; jogging
// with the position log on (a row every cycle); and the heap
// allocations the cycle makes in that steady state: this binary replaces the
// global operator new and delete with versions that count, per thread, the
// allocations made; the counter "allocs/tick" is the mean number that one
// tick() call made (the planning and loading threads are not counted), and
// "max allocs/tick" the most that a single tick made.
//
// With TARVIK_BENCH_TRACE_ALLOCATIONS=N in the environment, the call stacks
// of the first N allocations made inside a measured tick are printed to
// standard error (names through `c++filt`).

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/IPO.h"
#include "testsupport/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Tarvik::Test::t_AllocationCount;

// Whether the thread is inside a measured tick (only then are allocations traced).
thread_local bool t_InTick = false;
thread_local bool t_Tracing = false;
int g_TraceLeft = 0; // set once before the benchmarks run

void Trace() {
    if (!t_InTick || t_Tracing || g_TraceLeft <= 0) {
        return;
    }
    t_Tracing = true; // backtrace may allocate on its first call
    --g_TraceLeft;
    void* frames[32];
    int const depth = backtrace(frames, 32);
    static char const header[] = "--- allocation inside tick():\n";
    ssize_t const written = write(STDERR_FILENO, header, sizeof(header) - 1);
    (void)written;
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    t_Tracing = false;
}

} // namespace

namespace {

using Tarvik::Programs::IPO;

// A program of blended lines around a square above the table, after a joint
// move into the work area; it repeats for as long as the benchmark runs.
constexpr char const* BlendedProgram = R"(<?xml version="1.0" encoding="UTF-8"?>
<Program>
  <Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="100" acc="100" smooth="0" AbortCondition="false"/>
  <Linear Nr="2" Source="numerical" x="450" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="3" Source="numerical" x="550" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="4" Source="numerical" x="550" y="100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="5" Source="numerical" x="450" y="100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="6" Source="numerical" x="450" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="200" acc="100" smooth="30" AbortCondition="false"/>
</Program>
)";

// The collision monitor of the first three joints, watching from the first
// cycle on; `csv`: its file output as without LogIntervalFile (a row every
// cycle), else switched off.
std::string MonitorSection(bool csv) {
    return std::string(R"(<Dynamic DynamicType="3Axis" LogInterval="-1" StartDelay="0")") +
           (csv ? "" : R"( LogIntervalFile="-1")") +
           R"(><Lagrangian3Axes Mass1="2" Mass2="1.5" JointLength1="350" JointLength2="400" Friction1="0.1"/>)"
           R"(<DynamicAxis AxisIndex="0" StopEnabled="true" StopForce="100000"/>)"
           R"(<DynamicAxis AxisIndex="1" StopEnabled="true" StopForce="100000"/>)"
           R"(<DynamicAxis AxisIndex="2" StopEnabled="true" StopForce="100000"/></Dynamic>)";
}

enum class Monitor { Off, On, OnWithCsv };
enum class PositionLog { Off, On };

// `programs`: the interpreters and the variable store are set up as at the
// end of the initialisation (the idle and jogging cycles run without).
std::unique_ptr<Tarvik::RobotMaster> MakeRobot(std::filesystem::path const& root, bool programs,
                                               Monitor monitor = Monitor::Off) {
    std::filesystem::create_directories(root / "Data" / "Robots");
    std::filesystem::create_directories(root / "Data" / "Programs");
    std::string ini = Tarvik::Test::SimulatedSixAxisIni;
    if (monitor != Monitor::Off) {
        ini.insert(ini.rfind("</Robot>"), MonitorSection(monitor == Monitor::OnWithCsv) + "\n");
    }
    std::ofstream(root / "Data" / "Robots" / "Sim6Axis.xml") << ini;
    std::ofstream(root / "Data" / "Programs" / "Blended.xml") << BlendedProgram;
    Tarvik::StateSingleton::m_Instance.rootPath = root;
    auto robot = std::make_unique<Tarvik::RobotMaster>(0, true);
    robot->sleepFor = [](std::chrono::milliseconds) {};
    robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
    robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
    if (programs) {
        // The initialisation's steps before the timer would start.
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
    }
    robot->hardwareProtocol->Connect();
    robot->hardwareProtocol->EnableMotors(true);
    robot->hardwareBusy = false;
    robot->tick();
    return robot;
}

// One tick, with the allocations it made.
std::uint64_t CountedTick(Tarvik::RobotMaster& robot) {
    std::uint64_t const before = t_AllocationCount;
    t_InTick = true;
    robot.tick();
    t_InTick = false;
    return t_AllocationCount - before;
}

// A differential platform under the arm and a forward move that does not
// end while the benchmark runs.
constexpr char const* PlatformFile = R"(<MobilePlatform>
  <Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>
  <Velocities MaxForward="0.4" MaxRotation="45"/>
  <CANids ID1="112" ID2="113"/>
  <CollisionStop InnerThreshold="0.25" OuterThreshold="0.6"/>
</MobilePlatform>
)";
constexpr char const* LongForward = R"(<Program>
  <Forward Nr="1" Type="Odometry" Velocity="50" Distance="100000"/>
</Program>
)";

enum class Load { Idle, Jogging, JogBrakingAtLimit, Program, PlatformMission };

// The lines of a file.
std::size_t LineCount(std::filesystem::path const& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

void Run(benchmark::State& state, Load load, Monitor monitor = Monitor::Off, PositionLog log = PositionLog::Off) {
    char pattern[] = "/tmp/tarvik-bench-XXXXXX";
    std::filesystem::path const root = mkdtemp(pattern);
    auto robot = MakeRobot(root, load == Load::Program, monitor);
    if (log == PositionLog::On) {
        robot->positionLogFileName = (root / "positionLog.csv").string();
        robot->StartPositionLogging();
    }
    if (monitor != Monitor::Off && robot->dynamicControl.GetModel()->CountRelevantAxes() != 3) {
        state.SkipWithError("the collision monitor has no model");
        return;
    }
    float values[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    float towardsLimit[9] = {0.0f, 0.0f, 0.0f, 0.0f, 100.0f};
    float awayFromLimit[9] = {0.0f, 0.0f, 0.0f, 0.0f, -100.0f};
    bool outwards = true;
    auto step = [&] {
        if (load == Load::Jogging) {
            // Back and forth, so the arm stays inside its limits.
            robot->SetJogValues((n++ / 200) % 2 == 0 ? values : back);
        }
        if (load == Load::JogBrakingAtLimit) {
            // A5 at full speed towards its limit of 120 degrees: the jog brakes
            // ahead of it from about 108 degrees on; back once it is braking.
            float const a5 = robot->workingState.posJointSetPoint[4];
            outwards = a5 > 112.0f ? false : (a5 < 50.0f ? true : outwards);
            robot->SetJogValues(outwards ? towardsLimit : awayFromLimit);
        }
    };
    if (load == Load::PlatformMission) {
        std::filesystem::create_directories(root / "Data" / "MobilePlatforms");
        std::filesystem::create_directories(root / "Data" / "Missions");
        std::ofstream(root / "Data" / "MobilePlatforms" / "Bench.xml") << PlatformFile;
        std::ofstream(root / "Data" / "Missions" / "Long.xml") << LongForward;
        robot->SetMobilePlatform("Differential", "Bench", "", "Long.xml", false);
        robot->StartMission();
        if (!robot->ipoPltf.running) {
            state.SkipWithError("the mission did not start");
            return;
        }
    }
    if (load == Load::Program) {
        robot->ipo.replayMode = IPO::REPEAT;
        if (robot->LoadProgramAndStart("Blended.xml") != IPO::LoadAccepted || !robot->ipo.running) {
            state.SkipWithError("the blended program did not start");
            return;
        }
    }
    // Warm-up into the steady state: the jog ramps and the program's first
    // motions run, buffers reach their working sizes.
    for (int i = 0; i < 2000; ++i) {
        step();
        robot->tick();
        if (load == Load::Program) {
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the planner stays ahead
        }
    }
    char const* const trace = std::getenv("TARVIK_BENCH_TRACE_ALLOCATIONS");
    g_TraceLeft = trace != nullptr ? std::atoi(trace) : 0;
    Tarvik::Test::g_AllocationHook = Trace;

    std::uint64_t allocations = 0;
    std::uint64_t most = 0;
    for (auto _ : state) {
        step();
        std::uint64_t const made = CountedTick(*robot);
        allocations += made;
        most = std::max(most, made);
        if (load == Load::Program) {
            // The program's time advances by one cycle per tick; the pause
            // keeps the planning thread ahead of the ticks, as in the real cycle.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            state.ResumeTiming();
        }
    }
    g_TraceLeft = 0;
    state.counters["allocs/tick"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["max allocs/tick"] = benchmark::Counter(static_cast<double>(most));
    if (load == Load::Program && !robot->ipo.running) {
        state.SkipWithError("the blended program stopped");
    }
    if (load == Load::Program) {
        robot->StopProgram(IPO::USER);
    }
    bool const monitored = monitor != Monitor::Off && robot->dynamicControl.GetState().get_IsDataValid();
    unsigned long long const lost = robot->dynamicControl.GetLostRows();
    unsigned long long const lostLogRows = robot->positionLog.GetLostRecords();
    robot.reset();
    if (monitor != Monitor::Off && !monitored) {
        state.SkipWithError("the collision monitor did not watch the ticks");
    }
    // Once the monitor has ended, the file has its header and a row for every
    // monitored tick whose row the writer had room for. The ticks here follow
    // each other far faster than the cycle's period (a row every 3 us instead
    // of every few ms), so the writer thread formats rows all the time beside
    // them and some rows are lost (counted): "lost rows/tick". The process CPU
    // time includes that writer's work; the time column is the tick's own.
    if (monitor == Monitor::OnWithCsv) {
        std::size_t const rows = LineCount(root / "dynamics.csv");
        if (rows == 0 || rows - 1 + lost < static_cast<std::size_t>(state.iterations())) {
            state.SkipWithError("the collision monitor's file lacks rows");
        }
        state.counters["lost rows/tick"] =
            benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgIterations);
    }
    // The position log likewise: its header, the warm-up's rows and a row for
    // every measured tick that its writer had room for.
    if (log == PositionLog::On) {
        std::size_t const rows = LineCount(root / "positionLog.csv");
        if (rows == 0 || rows - 1 + lostLogRows < static_cast<std::size_t>(state.iterations())) {
            state.SkipWithError("the position log lacks rows");
        }
        state.counters["lost rows/tick"] =
            benchmark::Counter(static_cast<double>(lostLogRows), benchmark::Counter::kAvgIterations);
    }
    std::filesystem::remove_all(root);
}

void BM_TickIdle(benchmark::State& state) { Run(state, Load::Idle); }
void BM_TickJogging(benchmark::State& state) { Run(state, Load::Jogging); }
void BM_TickJogBrakingAtLimit(benchmark::State& state) { Run(state, Load::JogBrakingAtLimit); }
void BM_TickBlendedProgram(benchmark::State& state) { Run(state, Load::Program); }
void BM_TickPlatformMission(benchmark::State& state) { Run(state, Load::PlatformMission); }
void BM_TickIdleMonitorWithoutCsv(benchmark::State& state) { Run(state, Load::Idle, Monitor::On); }
void BM_TickIdleMonitorWithCsv(benchmark::State& state) { Run(state, Load::Idle, Monitor::OnWithCsv); }
void BM_TickJoggingPositionLog(benchmark::State& state) {
    Run(state, Load::Jogging, Monitor::Off, PositionLog::On);
}

BENCHMARK(BM_TickIdle)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJogging)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJogBrakingAtLimit)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickBlendedProgram)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickPlatformMission)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickIdleMonitorWithoutCsv)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickIdleMonitorWithCsv)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickJoggingPositionLog)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
