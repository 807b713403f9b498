// Whole-program runs of what the controller does before and without its
// bus: commands while the bus is down are answered at once with the bus as
// their reason, commands that come while the bus is still coming up are
// carried out once the joints are measured, and the control cycle keeps its
// period on the bus protocols, with the machine idle and with a busy loop on
// every core beside it.

#include "app/tests/MemoryCanRobot.h"
#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::CanRobotIni;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool InstrumentedBuild = true;
#else
constexpr bool InstrumentedBuild = false;
#endif

constexpr auto StartDeadline = 120s;
constexpr auto ExitDeadline = 120s;
// A command the controller answers at once, on an instrumented build of a
// busy machine (a bus coming up would hold it for 10 s).
constexpr auto PromptAnswer = InstrumentedBuild ? 5s : 1s;

std::string Replace(std::string text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<Program::Variable> Environment(std::vector<Program::Variable> more = {}) {
    char const* const own = std::getenv("TSAN_OPTIONS");
    std::string options = own != nullptr ? own : "";
    options += std::string(options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0:history_size=7";
    more.emplace_back("TSAN_OPTIONS", options);
    return more;
}

class BusStart : public ::testing::Test {
protected:
    // A copy of the sample data; the project's robot becomes `robotType`
    // (with its ini file `ini` when given) and the simulation is switched
    // off unless `simulation`.
    void PrepareFolder(std::string const& robotType, char const* ini, bool simulation) {
        Tarvik::Test::CopySampleData(folder);
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::ofstream(project.string() + ".new")
            << Replace(ReadText(project), R"(Type="Sim6Axis")", "Type=\"" + robotType + "\"");
        fs::rename(project.string() + ".new", project);
        if (ini != nullptr) {
            fs::create_directories(folder / "Data" / "Robots" / robotType);
            std::ofstream(folder / "Data" / "Robots" / robotType / (robotType + ".xml")) << ini;
        }
        if (!simulation) {
            std::string const startup = Replace(ReadText(folder / "StartUp.xml"), R"(<Simulation Enabled="true")",
                                                R"(<Simulation Enabled="false")");
            std::ofstream(folder / "StartUp.xml", std::ios::trunc) << startup;
        }
    }

    static int Port(Program& program) { return Tarvik::Test::OvixListeningPort(program, StartDeadline); }

    static void End(Program& program) {
        program.Type("exit");
        EXPECT_EQ(program.WaitForExit(ExitDeadline), 0) << program.Out().substr(0, 4000);
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
};

// The sample CANopen robot with the simulation off on a machine without CAN
// sockets: once the first attempt to open the bus has failed, every command
// that needs it is answered at once with the bus as its reason, and nothing
// is logged of drives on the bus that never opened.
TEST_F(BusStart, WithTheBusDownEveryCommandIsAnsweredAtOnceWithTheBusAsItsReason) {
    PrepareFolder("CiA6AxisCSP", nullptr, false);
    Program program(folder, {"--port", "0"}, TARVIK_PROGRAM_PATH, Environment());
    int const port = Port(program);
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    ScriptClient client(port, "A");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
    auto const end = Clock::now() + StartDeadline;
    // The log's errors go to standard error.
    while (Clock::now() < end && program.All().find("CANopen: No connection!") == std::string::npos &&
           program.All().find("CANopen: Connection succeeded") == std::string::npos) {
        client.Idle(20ms);
    }
    if (program.All().find("CANopen: Connection succeeded") != std::string::npos) {
        End(program);
        GTEST_SKIP() << "this machine has a CAN bus";
    }
    ASSERT_NE(program.All().find("CANopen: No connection!"), std::string::npos) << program.All().substr(0, 8000);

    struct Case {
        char const* command;
        char const* answer;
    };
    Case const cases[] = {
        {"CMD Enable", "CMDERROR can not enable motors, the bus is not connected"},
        {"CMD StartProgram", "CMDERROR can not start program, the bus is not connected"},
        {"CMD Reset", "CMDERROR can not reset, the bus is not connected"},
        {"CMD Enable", "CMDERROR can not enable motors, the bus is not connected"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.command);
        auto const sent = Clock::now();
        EXPECT_EQ(client.Command(c.command), c.answer);
        EXPECT_LT(Clock::now() - sent, PromptAnswer) << "the answer came late";
    }
    std::size_t const mark = client.Frames().size();
    EXPECT_TRUE(client
                    .AwaitFrom(mark,
                               [](std::string const& t) {
                                   return StartsWith(t, "STATUS ") && t.find(" ERROR BUS ") != std::string::npos;
                               })
                    .has_value())
        << "the status does not show the bus";
    client.Close();
    End(program);
    std::string const out = program.All();
    for (char const* line : {"Changing state from", "NMT-Request", "initializing CSP mode", "did not reach state"}) {
        EXPECT_EQ(out.find(line), std::string::npos) << "logged of drives on a bus that is not open: " << line;
    }
}

// A client that connects at the first moment, says Hello and sends a Reset
// and an Enable half a second later, start after start: the reset is carried
// out once the simulated bus is up and its joints are measured, never on
// joints nobody measured, and the arm stands at home. The process has locked
// its memory.
TEST_F(BusStart, AResetAndAnEnableAtTheFirstMomentLeaveTheSimulatedArmAtHome) {
    PrepareFolder("Sim6Axis", nullptr, true);
    constexpr int Starts = 6;
    for (int start = 0; start < Starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Program program(folder, {"-s", "--port", "0"}, TARVIK_PROGRAM_PATH, Environment());
        int const port = Port(program);
        ASSERT_GT(port, 0) << program.All().substr(0, 4000);
        ScriptClient client(port, "A");
        ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true));
        client.Post("INFO Hello \"first moment\" T614-15-0 2026-01-01");
        client.Idle(500ms);
        EXPECT_EQ(client.Command("CMD Reset"), "CMDACK");
        EXPECT_EQ(client.Command("CMD Enable"), "CMDACK");
        EXPECT_TRUE(Tarvik::Test::Script::AwaitReady(client)) << "the arm was not enabled";
        client.Idle(500ms);
        std::optional<std::array<double, 6>> const joints = client.LatestSetPoints();
        ASSERT_TRUE(joints.has_value());
        std::array<double, 6> const home{0, 0, 0, 0, 90, 0};
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR((*joints)[i], home[i], 0.01) << "A" << i + 1 << " left home";
        }
        client.Close();
        std::string const out = program.Out();
        if (start == 0) {
            std::smatch locked;
            std::string const status = ReadText("/proc/" + std::to_string(program.Pid()) + "/status");
            bool const lockedNow = std::regex_search(status, locked, std::regex(R"(VmLck:\s+([0-9]+) kB)")) &&
                                   std::stoul(locked[1].str()) > 0;
            if (out.find("INFO:\tMemory locked") != std::string::npos) {
                // (The sanitizers' runtime makes mlockall do nothing.)
                EXPECT_TRUE(lockedNow || InstrumentedBuild) << status;
            } else {
                EXPECT_NE(program.All().find("WARN:\tCould not lock the memory ("), std::string::npos)
                    << "neither locked nor warned of";
            }
        }
        End(program);
        std::size_t const connected = out.find("Simulation: connected");
        std::size_t const reset = out.find("RobotMaster: Resetting Joints");
        ASSERT_NE(connected, std::string::npos);
        ASSERT_NE(reset, std::string::npos);
        EXPECT_GT(reset, connected) << "the reset ran before the bus was up";
        EXPECT_EQ(out.find("No joints measured yet, the set-points stay"), std::string::npos);
    }
}

// The control cycle's own record of its timing, from the exit line.
struct CycleRecord {
    double longestIntervalMs{0.0};
    unsigned long long overruns{0};
    int cycleTimeMs{0};
};

std::optional<CycleRecord> ReadCycleRecord(std::string const& out) {
    static std::regex const line("RobotMaster: longest cycle [0-9.]+ ms of ([0-9]+) ms, ([0-9]+) overruns, longest "
                                 "interval between two cycle starts ([0-9.]+) ms");
    std::smatch match;
    if (!std::regex_search(out, match, line)) {
        return std::nullopt;
    }
    return CycleRecord{std::stod(match[3].str()), std::stoull(match[2].str()), std::stoi(match[1].str())};
}

enum class BusKind { AxisModules, CANopen };
enum class Load { Idle, BusyLoopPerCore };

struct TimingCase {
    BusKind bus;
    Load load;
};

class CycleTiming : public BusStart, public ::testing::WithParamInterface<TimingCase> {};

// TarvikMemoryCan on the axis-module bus (4 ms) and on CANopen drives
// (10 ms), enabled and standing for a few seconds, idle or with an ordinary
// busy loop on every core of the machine. The controller's own longest
// interval between two cycle starts and its overruns are reported; with
// TARVIK_CHECK_LONGEST_CYCLE=1 (a build without sanitizers) the interval must
// stay within two cycles and the overruns at two at most.
TEST_P(CycleTiming, TheCycleKeepsItsPeriod) {
    TimingCase const c = GetParam();
    std::vector<Program::Variable> environment;
    if (c.bus == BusKind::AxisModules) {
        PrepareFolder("Bvk6Axis", CanRobotIni, false);
    } else {
        PrepareFolder("CiA6AxisCSP", nullptr, false);
        environment.emplace_back("TARVIK_MEMORY_CAN_DRIVES", "cia402");
        // The drives are taken as referenced where they stand.
        fs::path const ini = folder / "Data" / "Robots" / "CiA6AxisCSP" / "CiA6AxisCSP.xml";
        std::string const text = ReadText(ini);
        std::ofstream(ini, std::ios::trunc)
            << Replace(text, R"(<Referencing Mandatory="true"/>)", R"(<Referencing Mandatory="false"/>)");
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    if (c.load == Load::BusyLoopPerCore) {
        unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            busy.emplace_back([&stop] {
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    Program program(folder, {"--port", "0"}, TARVIK_MEMORY_CAN_PROGRAM_PATH, Environment(environment));
    int const port = Port(program);
    bool enabled = false;
    if (port > 0) {
        ScriptClient client(port, "A");
        client.AwaitRole();
        // Ready: "NoError" on the axis-module bus, "operation_enabled" on CANopen.
        auto const ready = [](std::string const& t) {
            return StartsWith(t, "STATUS ") &&
                   (t.find(" NoError ") != std::string::npos || t.find(" operation_enabled ") != std::string::npos);
        };
        for (int attempt = 0; attempt < 3 && !enabled; ++attempt) {
            client.Command("CMD Reset");
            client.Command("CMD Enable");
            enabled = client.AwaitFrom(client.Frames().size(), ready, 20s).has_value();
        }
        client.Idle(5s);
        client.Close();
    }
    End(program);
    stop = true;
    for (std::thread& t : busy) {
        t.join();
    }
    ASSERT_GT(port, 0) << program.All().substr(0, 4000);
    EXPECT_TRUE(enabled) << program.Out().substr(0, 8000);
    std::optional<CycleRecord> const record = ReadCycleRecord(program.Out());
    ASSERT_TRUE(record.has_value()) << "the cycle's timing was not logged";
    char const* const check = std::getenv("TARVIK_CHECK_LONGEST_CYCLE");
    bool const checked = !InstrumentedBuild && check != nullptr && std::string(check) == "1";
    std::printf("[ CYCLE    ] %s, %s: longest interval %.3f ms of a %d ms cycle, %llu overruns%s\n",
                c.bus == BusKind::AxisModules ? "axis modules" : "CANopen",
                c.load == Load::Idle ? "idle" : "a busy loop per core", record->longestIntervalMs, record->cycleTimeMs,
                record->overruns, checked ? "" : " (reported, not checked)");
    RecordProperty("longest_interval_ms", std::to_string(record->longestIntervalMs));
    RecordProperty("overruns", std::to_string(record->overruns));
    if (checked) {
        EXPECT_LE(record->longestIntervalMs, 2.0 * record->cycleTimeMs);
        EXPECT_LE(record->overruns, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(BusProtocols, CycleTiming,
                         ::testing::Values(TimingCase{BusKind::AxisModules, Load::Idle},
                                           TimingCase{BusKind::AxisModules, Load::BusyLoopPerCore},
                                           TimingCase{BusKind::CANopen, Load::Idle},
                                           TimingCase{BusKind::CANopen, Load::BusyLoopPerCore}),
                         [](auto const& info) {
                             return std::string(info.param.bus == BusKind::AxisModules ? "AxisModules" : "CANopen") +
                                    (info.param.load == Load::Idle ? "Idle" : "BusyLoopPerCore");
                         });

} // namespace
