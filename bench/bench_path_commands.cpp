// The path commands: the per-cycle call of a running Path on the simulated
// six-axis arm (mean and worst call, the first included), the first call of
// fresh commands with cold caches, ordering
// generated drawings by cheapest insertion against the plain scan (the tours
// must be identical), loading a drawing of 10,000 elements, and the
// planner's direct searches against their step searches.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/paths/CommandPath.h"
#include "programs/paths/PathPlanning.h"
#include "programs/paths/PathTour.h"
#include "testsupport/TempDir.h"

#include <tinyxml2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using DataTypes::Vector3;
using Tarvik::Programs::CommandPath;

// Runs path commands, their drawing loader and the tour and planner searches, using one simulated
// six-axis arm that is built on first use and then shared. The path benchmarks write a CSV or DXF
// file into the arm's temporary directory and let a new CommandPath read it, then call its
// interpolation cycle by cycle or check the loaded points. The cycle benchmarks work on a copy of
// the arm's start state and keep their own clock for single calls. Drawings come from fixed seeds,
// so fast and slow variants get the same input.
struct Arm {
    Arm() {
        std::filesystem::create_directories(root.Path() / "Data" / "Robots");
        std::filesystem::create_directories(root.Path() / "Data" / "Programs");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Init below is given its name.
        std::ofstream(root.Path() / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        Tarvik::StateSingleton::m_Instance.rootPath = root.Path();
        robot = std::make_unique<Tarvik::RobotMaster>(0, true);
        // Replaces the robot's waiting by nothing, so that waits made through this hook cost no
        // real time.
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        // A separate copy, so that setting joints on the model leaves the robot's own kinematic
        // alone. Cloned only after Init and the home position are done.
        model = robot->kinematic->clone();
        // The same joints as the home position above. The pose and the joint set points in the
        // state are both taken from them, so the two describe one configuration from which every
        // path starts.
        float joints[9]{0, 30, 60, 0, 45, 0, 0, 0, 0};
        model->SetJoints(joints, false);
        state.posCartRobot = model->pose;
        state.UpdateABC();
        std::copy(std::begin(joints), std::end(joints), std::begin(state.posJointSetPoint));
    }
    // Declared first and therefore destroyed last: the directory object outlives the robot and the
    // model.
    Tarvik::Test::TempDir root;
    std::unique_ptr<Tarvik::RobotMaster> robot;
    std::unique_ptr<Tarvik::Kinematic::RobotKinematic> model;
    DataTypes::RobotState state;
};

// Built on the first call and kept until the program ends, so the set-up is paid once and
// references and pointers into the arm stay valid for every path.
Arm& TheArm() {
    static Arm arm;
    return arm;
}

// A path of `points` CSV points on a circle of radius 20 mm about the start.
std::unique_ptr<CommandPath> MakePath(Arm& arm, int points, float smoothing) {
    Vector3 const start = arm.state.posCartRobot.GetTranslation();
    std::ofstream csv(arm.root.Path() / "Data" / "Programs" / "bench.csv");
    for (int i = 0; i < points; ++i) {
        double const w = 2.0 * M_PI * i / points;
        // The first point is the start itself, as sin 0 = 0 and 20 - 20 cos 0 = 0; the centre lies
        // 20 mm further in y. With 100 points the step is 3.6 degrees, a chord of about 1.26 mm,
        // and the last point stays one chord short of the start, so the circle is not closed.
        csv << start.x + 20.0 * std::sin(w) << ";" << start.y + 20.0 - 20.0 * std::cos(w) << ";" << start.z << "\n";
    }
    // Flushes the last rows to disk; without it the path could read a truncated file, since the
    // stream would otherwise stay open until the function returns.
    csv.close();
    float const accelerations[9]{300, 300, 400, 600, 600, 900, 0, 0, 0};
    auto path =
        std::make_unique<CommandPath>((arm.root.Path() / "Data" / "Programs").string(), 1000.0, accelerations, 90.0);
    tinyxml2::XMLDocument document;
    std::string const xml =
        "<Path File=\"bench.csv\" VelMMS=\"50\" Acceleration=\"100\" Smoothing=\"" + std::to_string(smoothing) + "\"/>";
    document.Parse(xml.c_str());
    path->ReadXMLSpecific(document.RootElement(), true);
    // Borrowed from the arm, which owns the model and outlives the path. Callers run Init only
    // after both pointers are set.
    path->m_PlannerKinematic = arm.model.get();
    path->m_Ipo = &arm.robot->ipo; // the planning thread clones its published model
    return path;
}

// One run of a path, call by call: mean and worst call time of the control
// cycle's calls (the first, which starts the planning thread, included),
// and the time until the plan is ready, during which the robot is held.
void RunPath(benchmark::State& bench, int points, float smoothing) {
    Arm& arm = TheArm();
    double worst = 0.0;
    double first = 0.0;
    double total = 0.0;
    double plan = 0.0;
    long calls = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::unique_ptr<CommandPath> path = MakePath(arm, points, smoothing);
        // The interpolation gets a pointer to this copy, so whatever it changes cannot shift the
        // start of the next run.
        DataTypes::RobotState state = arm.state;
        path->Init();
        bench.ResumeTiming();
        auto const started = std::chrono::steady_clock::now();
        bool ready = false;
        // Has no upper bound of its own: the loop ends only when the path returns something other
        // than -1.
        for (long i = 0;; ++i) {
            auto const t0 = std::chrono::steady_clock::now();
            int const result = path->InterpolateExternalPath(4, 100.0f, &state);
            double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, us);
            if (i == 0) {
                first = std::max(first, us);
            }
            // Asked after each call, so the plan time includes the first call and can be late by
            // about one sleep of 200 µs plus a call.
            if (!ready && path->PlanReady()) {
                ready = true;
                plan += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
            // Calls made while the plan is pending are left out of the mean, as they would dilute
            // it, but still count for the worst call. If the plan is first seen ready after the
            // 40th call, the mean covers call 1 and calls 40 to the end.
            if (ready || i == 0) {
                total += us;
                ++calls;
            } else {
                // Leaves the processor to the planning thread instead of polling without a break.
                // The sleep lies outside the time taken for a call.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (result != -1) {
                break;
            }
        }
    }
    // Plan time and number of calls are averages per run, while worst and first are the largest
    // values over all runs.
    double const runs = static_cast<double>(bench.iterations());
    bench.counters["mean us/call"] = total / static_cast<double>(calls);
    bench.counters["worst us/call"] = worst;
    bench.counters["first us/call"] = first;
    bench.counters["plan ms"] = plan / runs;
    bench.counters["calls"] = static_cast<double>(calls) / runs;
}

void BM_PathCycle(benchmark::State& bench) { RunPath(bench, static_cast<int>(bench.range(0)), 0.5f); }
// One iteration is a complete run of the path, so the reported time is that of the whole run; the
// figures per call are in the counters.
BENCHMARK(BM_PathCycle)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PathCycleStopAtEveryPoint(benchmark::State& bench) { RunPath(bench, static_cast<int>(bench.range(0)), 0.0f); }
BENCHMARK(BM_PathCycleStopAtEveryPoint)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first call of a fresh command, as in a freshly started controller:
// the command is made and initialised (its planning thread waiting), the
// caches are filled with other data, then the first call, which hands the
// run over, is timed. Worst and mean over fresh commands.
void BM_PathFirstCycle(benchmark::State& bench) {
    Arm& arm = TheArm();
    // 64 MiB, meant to exceed the caches; its pages are touched here, before any timing.
    std::vector<char> other(64u << 20u, 1);
    double worst = 0.0;
    double total = 0.0;
    long runs = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::unique_ptr<CommandPath> path = MakePath(arm, static_cast<int>(bench.range(0)), 0.5f);
        DataTypes::RobotState state = arm.state;
        path->Init();
        // One write every 64 bytes, about a million in all, reaches each cache line of that size
        // without touching every byte.
        for (std::size_t k = 0; k < other.size(); k += 64) {
            other[k] = static_cast<char>(other[k] + 1);
        }
        benchmark::ClobberMemory();
        bench.ResumeTiming();
        auto const t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(path->InterpolateExternalPath(4, 100.0f, &state));
        double const us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        // Stops the framework's timer before the bookkeeping and before the path is destroyed.
        bench.PauseTiming();
        worst = std::max(worst, us);
        total += us;
        ++runs;
        path.reset(); // ends the plan and the planning thread
        bench.ResumeTiming();
    }
    bench.counters["worst first us"] = worst;
    bench.counters["mean first us"] = total / static_cast<double>(runs);
}
BENCHMARK(BM_PathFirstCycle)->Arg(1000)->Iterations(30)->Unit(benchmark::kMicrosecond);

std::vector<Tarvik::Programs::StartEndPoint> Drawing(int elements) {
    // The fixed seed gives the same drawing for the same size, so the fast and the scanning search
    // can be compared.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(0.0f, 2000.0f);
    std::uniform_real_distribution<float> offset(-20.0f, 20.0f);
    std::vector<Tarvik::Programs::StartEndPoint> objects;
    for (int i = 0; i < elements; ++i) {
        Vector3 const a{any(random), any(random), 0.0f};
        // Ids count from 1 and are unique, which the comparison of tours relies on. The end lies
        // at most 20 mm from the start in x and in y, so lines are short against the 2000 mm
        // field.
        objects.push_back({i + 1, a, a + Vector3{offset(random), offset(random), 0.0f}});
    }
    return objects;
}

bool SameTours(std::vector<Tarvik::Programs::TourEntry> const& a, std::vector<Tarvik::Programs::TourEntry> const& b) {
    // With both end iterators given, tours of different length compare as unequal instead of
    // reading past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return x.element.id == y.element.id && x.reversed == y.reversed;
    });
}

void BM_TourFast(benchmark::State& bench) {
    auto const objects = Drawing(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        benchmark::DoNotOptimize(Tarvik::Programs::OrderByCheapestInsertion(objects));
    }
    // Checked outside the timed loop and only up to 2000 elements; the run with 10,000 is timed
    // without a comparison, as the scan would have to order it too.
    if (bench.range(0) <= 2000 && !SameTours(Tarvik::Programs::OrderByCheapestInsertion(objects),
                                             Tarvik::Programs::OrderByCheapestInsertionScan(objects))) {
        bench.SkipWithError("the tours differ");
    }
}
BENCHMARK(BM_TourFast)->Arg(500)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TourScan(benchmark::State& bench) {
    auto const objects = Drawing(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        benchmark::DoNotOptimize(Tarvik::Programs::OrderByCheapestInsertionScan(objects));
    }
}
BENCHMARK(BM_TourScan)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// About `elements` lines of a square lattice of 10 mm, shuffled and in
// random directions: long contours meeting at every crossing.
std::vector<Tarvik::Programs::StartEndPoint> Lattice(int elements) {
    // A lattice of this side has 2 * side * (side + 1) lines. For 10,000 elements the root of 5000
    // is cut to 70, which gives 2 * 70 * 71 = 9940 lines.
    int const side = static_cast<int>(std::sqrt(elements / 2.0));
    std::vector<Tarvik::Programs::StartEndPoint> objects;
    for (int x = 0; x <= side; ++x) {
        for (int y = 0; y <= side; ++y) {
            Vector3 const p{10.0f * x, 10.0f * y, 0.0f};
            if (x < side) {
                // All ids are 0 here, as only the coordinates go into the DXF file. Multiples of
                // 10 are exact in float, so lines that meet share exactly equal ends.
                objects.push_back({0, p, p + Vector3{10, 0, 0}});
            }
            if (y < side) {
                objects.push_back({0, p, p + Vector3{0, 10, 0}});
            }
        }
    }
    std::mt19937 random(13);
    std::shuffle(objects.begin(), objects.end(), random);
    for (auto& o : objects) {
        if (random() % 2 == 1) {
            std::swap(o.start, o.end);
        }
    }
    return objects;
}

// Returns the number of lines really written, which for a lattice can be below the number asked
// for. The stream closes on return, so the file is complete before it is loaded.
std::size_t WriteDrawing(Arm& arm, bool lattice, int elements) {
    auto const objects = lattice ? Lattice(elements) : Drawing(elements);
    std::ofstream dxf(arm.root.Path() / "Data" / "Programs" / "bench.dxf");
    dxf << "0\nSECTION\n2\nENTITIES\n";
    for (auto const& o : objects) {
        // Group codes and values alternate, one per line: 10, 20 and 30 carry the start, 11, 21
        // and 31 the end. The stream's default of six significant digits rounds 1234.567 to
        // 1234.57.
        dxf << "0\nLINE\n8\n0\n10\n"
            << o.start.x << "\n20\n"
            << o.start.y << "\n30\n0\n11\n"
            << o.end.x << "\n21\n"
            << o.end.y << "\n31\n0\n";
    }
    dxf << "0\nENDSEC\n0\nEOF\n";
    return objects.size();
}

std::unique_ptr<CommandPath> LoadDrawing(Arm& arm, bool ordered) {
    float const accelerations[9]{300, 300, 400, 600, 600, 900, 0, 0, 0};
    auto path =
        std::make_unique<CommandPath>((arm.root.Path() / "Data" / "Programs").string(), 1000.0, accelerations, 90.0);
    tinyxml2::XMLDocument document;
    // With the automatic order switched off, the caller can start the ordering itself and choose
    // the way of joining.
    document.Parse(ordered ? "<Path File=\"bench.dxf\"/>" : "<Path File=\"bench.dxf\" AutomElementOrder=\"false\"/>");
    path->ReadXMLSpecific(document.RootElement(), true);
    return path;
}

bool SamePoints(CommandPath const& a, CommandPath const& b) {
    // Positions are compared exactly, without a tolerance: both ways of joining must deliver the
    // same points in the same order.
    return std::equal(a.m_Points.begin(), a.m_Points.end(), b.m_Points.begin(), b.m_Points.end(),
                      [](auto const& x, auto const& y) { return x.Position() == y.Position() && x.kind == y.kind; });
}

// Reading, joining and ordering a DXF file of 10,000 lines (0: separate
// lines, 1: a lattice), with the joining by cells (Fast) or by comparing
// every pair; the slow run checks that both give the same points.
template <bool Fast>
void BM_LoadDrawing(benchmark::State& bench) {
    Arm& arm = TheArm();
    bool const lattice = bench.range(1) == 1;
    // Written once before the loop, so only reading and ordering are timed.
    std::size_t const lines = WriteDrawing(arm, lattice, static_cast<int>(bench.range(0)));
    std::unique_ptr<CommandPath> loaded;
    for (auto _ : bench) {
        if (Fast) {
            loaded = LoadDrawing(arm, true);
        } else {
            loaded = LoadDrawing(arm, false);
            loaded->OrderDXFObjects(true);
        }
    }
    // Each line must keep both its ends, also where lines meet: 9940 lattice lines have to give
    // 19,880 points.
    if (loaded->m_Points.size() != 2 * lines) {
        bench.SkipWithError("points missing");
    }
    // Loads the file once more the fast way, after the timed loop, so the comparison does not add
    // to the slow time.
    if (!Fast && !SamePoints(*loaded, *LoadDrawing(arm, true))) {
        bench.SkipWithError("the joinings differ");
    }
    bench.counters["elements"] = static_cast<double>(lines);
    bench.counters["joined"] = static_cast<double>(loaded->m_CombinedObjects.size());
}
BENCHMARK_TEMPLATE(BM_LoadDrawing, true)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadDrawing, false)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

template <bool Fast>
void BM_BlendAim(benchmark::State& bench) {
    Vector3 const corner{100, 0, 0};
    Vector3 const direction{0, 1, 0};
    // Starts 0.1 mm before the corner, at a right angle to the outgoing direction. Both variants
    // get these same values.
    Vector3 const current{99.9f, 0, 0};
    for (auto _ : bench) {
        benchmark::DoNotOptimize(
            Fast ? Tarvik::Programs::PathPlanning::BlendAimPoint(corner, direction, current, 2.0)
                 : Tarvik::Programs::PathPlanning::BlendAimPointScan(corner, direction, current, 2.0));
    }
}
BENCHMARK_TEMPLATE(BM_BlendAim, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BlendAim, false)->Unit(benchmark::kMicrosecond);

template <bool Fast>
void BM_StopSplit(benchmark::State& bench) {
    double const q = 20.0;
    double const r = 0.8;
    for (auto _ : bench) {
        // The template argument settles the choice at compile time, so the two searches are timed
        // by the same loop with equal input.
        benchmark::DoNotOptimize(Fast ? Tarvik::Programs::PathPlanning::FindStopSplit(q, r, 1000.0, 0.004)
                                      : Tarvik::Programs::PathPlanning::FindStopSplitScan(q, r, 1000.0, 0.004));
    }
}
BENCHMARK_TEMPLATE(BM_StopSplit, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_StopSplit, false)->Unit(benchmark::kMicrosecond);

} // namespace
