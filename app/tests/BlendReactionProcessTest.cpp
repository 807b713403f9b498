// The Tarvik program on a copy of the sample data in simulation runs the
// sample Demo.xml; an override of 10 %, a pause or a stop comes from each of
// its real sources on the line 43 mm before the line's blend into the arc,
// or as the tool enters the blend: a PC client over Ovix ("CMD Override 10",
// "CMD PauseProgram", "CMD StopProgram"), the console on standard input ("l"
// from 20 %, "6", "7") and a PLC over Modbus (holding register 187 at 1000,
// coils 123 and 124). The reaction on a line with no blend ahead, the measure
// of the others, comes from the client (a stop's measure is the pause's: both
// brake alike). Judged per control cycle
// from the program's position log ("poslog start"/"poslog stop"): the tool
// slows within a few cycles of the command's arrival, a pause or a stop rests
// (and an override reaches its speed) within the distance it takes on Demo's
// line continued with no blend ahead, every cycle keeps each joint's speed
// and acceleration, and a paused program resumes to its end.
//
// The arrival is placed by positions, not by wall time: the STATUS frame a
// command is given on shows the tool before the command arrives; for a
// client's command the second STATUS frame after its CMDACK shows it after
// (the command returns once the cycle it acted in is published, and the
// frames leave in order). Each is found in the position log by its position.
// The console and the PLC give no such answer: a run whose command came more
// than 15 cycles after the frame it was given on is repeated (a busy machine).

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "fieldbus/tests/PositionInterfaceTestSupport.h"
#include "testsupport/SetPointJudge.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::SetPointJudge;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::EnableUntilReady;
using Tarvik::Test::Script::ReplyDeadline;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

constexpr auto StartDeadline = 120s;
constexpr double CycleSeconds = 0.01; // the sample arm's cycle
// The sample arm's joint limits (Data/Robots/Sim6Axis).
std::vector<double> const VelocityLimits{60, 60, 75, 120, 120, 180};
std::vector<double> const AccelerationLimits{300, 300, 400, 600, 600, 900};
// Demo.xml: its line ends at the corner and blends into the arc about the centre.
constexpr std::array<double, 3> Corner{450, -100, 300};
constexpr std::array<double, 3> ArcCentre{450, 0, 300};
constexpr double ArcRadius = 100.0;
constexpr std::array<double, 3> DemoEnd{400, 0, 350};
constexpr double Speed = 150.0; // mm/s, the line's and the arc's

using Point = std::array<double, 3>;

Point Minus(Point const& a, Point const& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(Point const& a, Point const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length(Point const& a) { return std::sqrt(Dot(a, a)); }

// One row of the position log: the cycle's tool position and joint set-points.
struct LogRow {
    Point tool{};
    std::vector<double> joints;
};

// The rows of the position log: ';' between the columns, the decimal comma;
// time, tool x y z, its velocity and speed, a b c, then each joint's
// set-point and measured position.
std::vector<LogRow> ReadPositionLog(fs::path const& file) {
    std::vector<LogRow> rows;
    std::istringstream lines(ReadText(file));
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::replace(line.begin(), line.end(), ',', '.');
        std::vector<double> values;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ';')) {
            values.push_back(std::strtod(field.c_str(), nullptr));
        }
        if (values.size() < 23) {
            continue; // a row cut off at the end of the file
        }
        LogRow row;
        row.tool = {values[1], values[2], values[3]};
        for (int j = 0; j < 6; ++j) {
            row.joints.push_back(values[static_cast<std::size_t>(11 + 2 * j)]);
        }
        rows.push_back(row);
    }
    return rows;
}

// The tool position of a STATUS frame, to 0.1 mm.
std::optional<Point> StatusTool(std::string const& text) {
    std::size_t const at = text.find(" POSCARTROBOT ");
    if (!StartsWith(text, "STATUS ") || at == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream values(text.substr(at + std::strlen(" POSCARTROBOT ")));
    Point p{};
    values >> p[0] >> p[1] >> p[2];
    return values ? std::optional<Point>(p) : std::nullopt;
}

std::optional<double> StatusCartSpeed(std::string const& text) {
    std::size_t const at = text.find(" CARTSPEED ");
    if (!StartsWith(text, "STATUS ") || at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(text.c_str() + at + std::strlen(" CARTSPEED "), nullptr);
}

// A PLC: libmodbus's TCP client.
class Plc {
public:
    explicit Plc(int port) : m_Context(modbus_new_tcp("127.0.0.1", port)) {
        if (m_Context == nullptr) {
            throw std::runtime_error("no modbus context");
        }
        modbus_set_response_timeout(m_Context, 10, 0);
        if (modbus_connect(m_Context) != 0) {
            modbus_free(m_Context);
            throw std::runtime_error("modbus connect failed");
        }
    }
    ~Plc() {
        modbus_close(m_Context);
        modbus_free(m_Context);
    }
    Plc(Plc const&) = delete;
    Plc& operator=(Plc const&) = delete;
    bool WriteCoil(int address, bool value) { return modbus_write_bit(m_Context, address, value ? 1 : 0) == 1; }
    bool WriteRegister(int address, int value) { return modbus_write_register(m_Context, address, value) == 1; }

private:
    modbus_t* m_Context;
};

enum class Kind { Override, Pause, Stop };
enum class Place { Line, BeforeBlend, InBlend };
enum class Source { Client, Console, Plc };

char const* Name(Kind k) { return k == Kind::Override ? "override 10" : k == Kind::Pause ? "pause" : "stop"; }
char const* Name(Place p) {
    return p == Place::Line          ? "on the line"
           : p == Place::BeforeBlend ? "43 mm before the blend"
                                     : "as the tool enters the blend";
}
char const* Name(Source s) { return s == Source::Client ? "client" : s == Source::Console ? "console" : "Modbus"; }

// What one run showed, in cycles (rows of its position log) and mm along the path.
struct DemoRun {
    std::vector<LogRow> rows;
    std::vector<double> along; // mm along the path from the line's start, per row
    int lineStart{-1};         // the row the line starts from
    int before{-1};            // the command arrived after this row
    int after{-1};             // and no later than this row (-1: not known)
    std::string events;        // the EXEC frames
};

double SpeedAt(DemoRun const& run, std::size_t i) {
    return i == 0 ? 0.0 : Length(Minus(run.rows[i].tool, run.rows[i - 1].tool)) / CycleSeconds;
}

class BlendReactionProcess : public ::testing::Test {
protected:
    void SetUp() override {
        Tarvik::Test::CopySampleData(folder);
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::string text = ReadText(project);
        modbusPort = static_cast<int>(Tarvik::Test::FreePort());
        text = std::regex_replace(text, std::regex(R"(<ModbusServer Active="False"([^/]*)Port="[0-9]+")"),
                                  "<ModbusServer Active=\"True\"$1Port=\"" + std::to_string(modbusPort) +
                                      "\" Interface=\"127.0.0.1\"");
        ASSERT_NE(text.find("<ModbusServer Active=\"True\""), std::string::npos);
        // The reference-all sequence goes from joint to joint without a pause.
        text = std::regex_replace(text, std::regex(R"(RefDelay([0-9])="5")"), R"(RefDelay$1="0")");
        std::ofstream(project, std::ios::trunc) << text;
    }

    static std::vector<Program::Variable> Environment() {
        char const* const own = std::getenv("TSAN_OPTIONS");
        std::string options = own != nullptr ? own : "";
        return {{"TSAN_OPTIONS", options + (options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0"}};
    }

    // The program, its client (active, motors on, referenced, override
    // 100 %, Demo.xml loaded) and its PLC; the start of the line.
    void Start() {
        program.emplace(folder, std::vector<std::string>{"-s", "--port", "0"}, TARVIK_PROGRAM_PATH, Environment());
        int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
        ASSERT_GT(port, 0) << program->All().substr(0, 4000);
        client.emplace(port, "A");
        auto const role = client->AwaitRole();
        ASSERT_TRUE(role.has_value() && *role) << "not the active client";
        ASSERT_TRUE(EnableUntilReady(*client)) << "the hardware did not become ready";
        ASSERT_EQ(client->Command("CMD ReferenceAllJoints"), "CMDACK");
        bool referenced = false;
        for (auto const end = Clock::now() + ReplyDeadline; !referenced && Clock::now() < end && !client->Closed();) {
            std::string const info = client->Query("CMD GetReferencingInfo", "INFO ReferencingInfo ");
            std::istringstream words(info.substr(std::min(info.size(), std::strlen("INFO ReferencingInfo "))));
            int overall = 0;
            referenced = (words >> overall) && (overall & 1) != 0;
            client->Idle(100ms);
        }
        ASSERT_TRUE(referenced);
        // The simulated robot counts as referenced from its first joint on.
        for (auto const end = Clock::now() + ReplyDeadline;
             program->Out().find("Referencing joint 5") == std::string::npos && Clock::now() < end;) {
            client->Idle(100ms);
        }
        ASSERT_NE(program->Out().find("Referencing joint 5"), std::string::npos) << "the referencing did not end";
        client->Idle(300ms);
        ASSERT_TRUE(program->WaitForOutput("Modbus Server started", StartDeadline));
        plc.emplace(modbusPort);
        ASSERT_TRUE(plc->WriteCoil(123, false));
        ASSERT_TRUE(plc->WriteCoil(124, false));
        ASSERT_EQ(client->Command("CMD Override 100"), "CMDACK");
        // The line starts where Demo's joint move ends.
        std::string const pose =
            client->Query("KINEMATIC TranslateToCart 0 10 20 0 60 0 0 0 0", "KINEMATIC Translate ");
        std::istringstream values(pose.substr(std::min(pose.size(), std::strlen("KINEMATIC Translate Result "))));
        ASSERT_TRUE(StartsWith(pose, "KINEMATIC Translate Result ")) << pose;
        values >> lineFrom[0] >> lineFrom[1] >> lineFrom[2];
        ASSERT_TRUE(values) << pose;
        direction = Minus(Corner, lineFrom);
        lineLength = Length(direction);
        for (double& d : direction) {
            d /= lineLength;
        }
        // Demo's line without the rest of Demo, as long again and more: a
        // line with no blend within the reach of its braking.
        for (int i = 0; i < 3; ++i) {
            longLineEnd[static_cast<std::size_t>(i)] =
                lineFrom[static_cast<std::size_t>(i)] + LongLine * direction[static_cast<std::size_t>(i)];
        }
        char target[160];
        std::snprintf(target, sizeof target, R"(x="%.3f" y="%.3f" z="%.3f")", longLineEnd[0], longLineEnd[1],
                      longLineEnd[2]);
        std::ofstream(folder / "Data" / "Programs" / "LongLine.xml") << Tarvik::Test::ProgramFile(
            {R"(<Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="60" acc="50" smooth="0" AbortCondition="false"/>)",
             std::string(R"(<Linear Nr="2" Source="numerical" )") + target +
                 R"( a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="150" acc="50" smooth="0" AbortCondition="false"/>)"});
    }

    void TearDown() override {
        if (program && program->Running()) {
            program->Type("exit");
            EXPECT_EQ(program->WaitForExit(120s), 0) << program->Out().substr(0, 4000);
            std::string const err = program->Err();
            for (char const* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer"}) {
                std::size_t const at = err.find(report);
                EXPECT_EQ(at, std::string::npos) << err.substr(at == std::string::npos ? 0 : at, 8000);
            }
        }
    }

    double Along(Point const& p) const { return Dot(Minus(p, lineFrom), direction); }
    double OffLine(Point const& p) const {
        Point const d = Minus(p, lineFrom);
        double const a = Dot(d, direction);
        Point const off{d[0] - a * direction[0], d[1] - a * direction[1], d[2] - a * direction[2]};
        return Length(off);
    }

    std::size_t Closings() const {
        std::string const out = program->Out();
        std::size_t count = 0;
        for (std::size_t at = out.find("CSVLogger: Closing file"); at != std::string::npos;
             at = out.find("CSVLogger: Closing file", at + 1)) {
            ++count;
        }
        return count;
    }

    // Runs Demo.xml from its start with the position log on and gives the
    // command from `source` where `place` says (at `along` mm along the line);
    // none for the reference run. A pause is resumed to the end, an override
    // run and the reference run are stopped once they have shown their
    // part.
    DemoRun RunDemo(std::string const& file, std::optional<Kind> kind, Source source, double trigger) {
        DemoRun run;
        if (kind == Kind::Override && source == Source::Console) {
            // One "l" during the run takes the console from 20 % to 10 %.
            ConsoleOverride(20);
        }
        EXPECT_EQ(client->Command("CMD LoadProgram " + file), "CMDACK");
        program->Type("poslog start");
        std::size_t mark = client->Frames().size();
        EXPECT_EQ(client->Command("CMD StartProgram"), "CMDACK");
        // Along the line in STATUS frames, until the tool reaches the trigger.
        std::optional<Point> seen;
        std::size_t next = mark;
        auto const end = Clock::now() + 60s;
        bool onLine = false;
        while (Clock::now() < end && !client->Closed()) {
            client->AwaitFrom(
                next, [](std::string const& t) { return StartsWith(t, "STATUS "); }, 5s);
            auto const& frames = client->Frames();
            for (; next < frames.size(); ++next) {
                if (auto const p = StatusTool(frames[next].text)) {
                    onLine = onLine || (Along(*p) > 1.0 && OffLine(*p) < 0.3 && Along(*p) < 30.0);
                    if (onLine && Along(*p) >= trigger) {
                        seen = p;
                    }
                }
            }
            if (seen) {
                break;
            }
        }
        EXPECT_TRUE(seen.has_value()) << "the tool did not reach " << trigger << " mm along the line";
        if (!seen) {
            return run;
        }
        std::optional<Point> afterCommand;
        if (!kind) {
            // The reference: the tool goes on well into the arc, or well
            // along the long line.
            client->AwaitFrom(next, [&](std::string const& t) {
                auto const p = StatusTool(t);
                return p && ((*p)[0] > 530.0 || Along(*p) > 150.0);
            });
            EXPECT_EQ(client->Command("CMD StopProgram"), "CMDACK");
        } else if (source == Source::Client) {
            std::string const body = *kind == Kind::Override ? "CMD Override 10"
                                     : *kind == Kind::Pause  ? "CMD PauseProgram"
                                                             : "CMD StopProgram";
            EXPECT_EQ(client->Command(body), "CMDACK");
            // The second STATUS frame after the acknowledgement.
            std::size_t const ack = client->Frames().size();
            int statuses = 0;
            client->AwaitFrom(ack, [&](std::string const& t) {
                if (auto const p = StatusTool(t); p && ++statuses == 2) {
                    afterCommand = p;
                    return true;
                }
                return false;
            });
        } else if (source == Source::Console) {
            program->Type(*kind == Kind::Override ? "l" : *kind == Kind::Pause ? "6" : "7");
            if (*kind == Kind::Override) {
                consolePercent = 10;
            }
        } else if (*kind == Kind::Override) {
            EXPECT_TRUE(plc->WriteRegister(187, 1000)); // in hundredths of a percent
        } else {
            EXPECT_TRUE(plc->WriteCoil(*kind == Kind::Pause ? 123 : 124, true));
        }
        if (kind == Kind::Override) {
            // At the new speed for a while, then stopped.
            int slow = 0;
            client->AwaitFrom(client->Frames().size(), [&](std::string const& t) {
                auto const v = StatusCartSpeed(t);
                slow = v && *v < 0.12 * Speed ? slow + 1 : 0;
                return slow >= 10;
            });
            EXPECT_EQ(client->Command("CMD StopProgram"), "CMDACK");
            EXPECT_EQ(client->Command("CMD Override 100"), "CMDACK");
        }
        if (kind == Kind::Pause) {
            auto const paused =
                client->AwaitFrom(mark, [](std::string const& t) { return t.find("EXECPAUSE ") != std::string::npos; });
            EXPECT_TRUE(paused.has_value()) << "no pause";
            if (source == Source::Plc) {
                EXPECT_TRUE(plc->WriteCoil(123, false));
            }
            client->Idle(200ms); // at rest
            EXPECT_EQ(client->Command("CMD StartProgram"), "CMDACK");
        }
        auto const ended = client->AwaitFrom(mark, [&](std::string const& t) {
            return t.find("EXECEND ") != std::string::npos && t.find(file) != std::string::npos;
        });
        EXPECT_TRUE(ended.has_value()) << file << " did not end";
        if (kind == Kind::Stop && source == Source::Plc) {
            EXPECT_TRUE(plc->WriteCoil(124, false)); // for the next rising edge
        }
        client->Idle(100ms);
        std::size_t const closed = Closings();
        program->Type("poslog stop");
        EXPECT_TRUE(Tarvik::Test::WaitUntil([&] { return Closings() > closed; }, 60000ms)) << "the log was not closed";
        for (std::size_t i = mark; i < client->Frames().size(); ++i) {
            std::string const& t = client->Frames()[i].text;
            if (t.find("EXEC") != std::string::npos && !StartsWith(t, "STATUS")) {
                run.events += t + "\n";
            }
        }
        run.rows = ReadPositionLog(folder / "positionLog.csv");
        EXPECT_EQ(program->Out().find("records were lost"), std::string::npos);
        // The line starts from the last row at its start.
        for (std::size_t i = 0; i < run.rows.size(); ++i) {
            if (Length(Minus(run.rows[i].tool, lineFrom)) < 0.01) {
                run.lineStart = static_cast<int>(i);
            } else if (run.lineStart >= 0) {
                break;
            }
        }
        EXPECT_GE(run.lineStart, 0) << "the tool never stood at the line's start";
        run.along.assign(run.rows.size(), 0.0);
        for (std::size_t i = 1; i < run.rows.size(); ++i) {
            run.along[i] = static_cast<int>(i) <= run.lineStart
                               ? 0.0
                               : run.along[i - 1] + Length(Minus(run.rows[i].tool, run.rows[i - 1].tool));
        }
        auto const rowOf = [&](Point const& p) {
            int best = -1;
            double nearest = 1e9;
            for (std::size_t i = static_cast<std::size_t>(std::max(run.lineStart, 0)); i < run.rows.size(); ++i) {
                double const d = Length(Minus(run.rows[i].tool, p));
                if (d < nearest) {
                    nearest = d;
                    best = static_cast<int>(i);
                }
            }
            EXPECT_LT(nearest, 0.2) << "a STATUS position not in the position log";
            return best;
        };
        // The cycle a STATUS frame showed, give or take the one before or after.
        run.before = rowOf(*seen) - 1;
        if (afterCommand) {
            run.after = rowOf(*afterCommand) + 1;
        }
        return run;
    }

    // Brings the console's own override (it starts at 40 %) to `percent`
    // with its keys, then the arm back to 100 % from the client.
    void ConsoleOverride(int percent) {
        std::size_t const mark = client->Frames().size();
        while (consolePercent != percent) {
            bool const down = consolePercent > percent;
            consolePercent += down ? -10 : 10;
            program->Type(down ? "l" : "o");
        }
        // The arm at the console's override: the control loop has taken its last key.
        std::string const shown = " OVERRIDE " + std::to_string(percent) + ".0 ";
        auto const seen = client->AwaitFrom(
            mark, [&](std::string const& t) { return StartsWith(t, "STATUS ") && t.find(shown) != std::string::npos; });
        EXPECT_TRUE(seen.has_value()) << shown;
        EXPECT_EQ(client->Command("CMD Override 100"), "CMDACK");
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    int modbusPort{0};
    std::optional<Program> program;
    std::optional<ScriptClient> client;
    std::optional<Plc> plc;
    Point lineFrom{};
    Point direction{};
    double lineLength{0.0};
    Point longLineEnd{};
    int consolePercent{40};                   // the console's own override
    static constexpr double LongLine = 260.0; // mm
};

// The reference's speed at `along` mm along the path.
double ReferenceSpeed(DemoRun const& reference, double along) {
    for (std::size_t i = static_cast<std::size_t>(reference.lineStart) + 1; i < reference.rows.size(); ++i) {
        if (reference.along[i] >= along) {
            double const a0 = reference.along[i - 1];
            double const share = reference.along[i] > a0 ? (along - a0) / (reference.along[i] - a0) : 1.0;
            return SpeedAt(reference, i - 1) + share * (SpeedAt(reference, i) - SpeedAt(reference, i - 1));
        }
    }
    return 0.0;
}

TEST_F(BlendReactionProcess, AnOverridePauseOrStopFromEachSourceActsAtOnceOnTheLineAndInTheBlend) {
    ASSERT_NO_FATAL_FAILURE(Start());

    // The reference: where the blend begins and ends.
    DemoRun const reference = RunDemo("Demo.xml", std::nullopt, Source::Client, 20.0);
    ASSERT_GE(reference.lineStart, 0);
    int blendStart = -1;
    int blendEnd = -1;
    for (std::size_t i = static_cast<std::size_t>(reference.lineStart) + 1; i < reference.rows.size(); ++i) {
        Point const& p = reference.rows[i].tool;
        if (blendStart < 0 && OffLine(p) > 0.02) {
            blendStart = static_cast<int>(i) - 1;
        }
        if (blendStart >= 0 && std::fabs(Length(Minus(p, ArcCentre)) - ArcRadius) < 0.02) {
            blendEnd = static_cast<int>(i);
            break;
        }
    }
    ASSERT_GT(blendStart, 0);
    ASSERT_GT(blendEnd, blendStart);
    double const blendFrom = reference.along[static_cast<std::size_t>(blendStart)];
    double const blendTo = reference.along[static_cast<std::size_t>(blendEnd)];
    std::printf("[ BLEND    ] the line of %.1f mm blends into the arc from %.1f mm to %.1f mm along the path\n",
                lineLength, blendFrom, blendTo);
    EXPECT_GT(ReferenceSpeed(reference, blendFrom - 43.0), 0.85 * Speed) << "near full speed 43 mm before the blend";
    DemoRun const longReference = RunDemo("LongLine.xml", std::nullopt, Source::Client, 20.0);
    ASSERT_GE(longReference.lineStart, 0);
    EXPECT_NEAR(ReferenceSpeed(longReference, 60.0), Speed, 0.5) << "at full speed on the long line";

    struct Row {
        Kind kind;
        Place place;
        Source source;
    };
    std::vector<Row> rows;
    for (Kind const kind : {Kind::Override, Kind::Pause, Kind::Stop}) {
        for (Place const place : {Place::Line, Place::BeforeBlend, Place::InBlend}) {
            for (Source const source : {Source::Client, Source::Console, Source::Plc}) {
                // Before and in the blend from every source; the line's
                // reaction, the measure of the others, once from the client
                // (a stop is measured against the pause).
                if (place != Place::Line || (source == Source::Client && kind != Kind::Stop)) {
                    rows.push_back({kind, place, source});
                }
            }
        }
    }
    double lineTravel[2] = {-1.0, -1.0}; // the override's ramp and the pause's braking on the line, mm
    for (Row const& row : rows) {
        std::string const name = std::string(Name(row.kind)) + " " + Name(row.place) + " from the " + Name(row.source);
        SCOPED_TRACE(name);
        bool const onLine = row.place == Place::Line;
        double const trigger = onLine ? 60.0 : row.place == Place::BeforeBlend ? blendFrom - 43.0 : blendFrom;
        // A console or a PLC command whose arrival cannot be bracketed from
        // after may come late on a busy machine: such a run is repeated.
        bool const bracketed = row.source == Source::Client;
        constexpr int Attempts = 3;
        for (int attempt = 1; attempt <= Attempts; ++attempt) {
            DemoRun const run = RunDemo(onLine ? "LongLine.xml" : "Demo.xml", row.kind, row.source, trigger);
            ASSERT_GE(run.lineStart, 0);
            ASSERT_GE(run.before, run.lineStart);
            SetPointJudge judge(VelocityLimits, AccelerationLimits, CycleSeconds);
            for (LogRow const& r : run.rows) {
                judge.Add(r.joints);
            }
            EXPECT_TRUE(judge.Passed()) << judge.Report();
            // The first cycle slower than the reference at the same place.
            int onset = -1;
            for (std::size_t i = static_cast<std::size_t>(run.lineStart) + 2; i < run.rows.size(); ++i) {
                if (SpeedAt(run, i) < ReferenceSpeed(onLine ? longReference : reference, run.along[i]) - 0.3) {
                    onset = static_cast<int>(i);
                    break;
                }
            }
            ASSERT_GT(onset, 0) << "the tool never slowed";
            EXPECT_GT(onset, run.before) << "slowed before the command";
            double const commandAt = run.along[static_cast<std::size_t>(run.before)];
            double const onsetAt = run.along[static_cast<std::size_t>(onset)];
            // Where the tool reached the new speed or came to rest.
            int reached = -1;
            for (std::size_t i = static_cast<std::size_t>(onset); i < run.rows.size(); ++i) {
                double const v = SpeedAt(run, i);
                if (row.kind == Kind::Override ? v <= 1.1 * Speed * 0.1 : v < 1e-3) {
                    reached = static_cast<int>(i);
                    break;
                }
            }
            ASSERT_GT(reached, onset);
            double const travel = run.along[static_cast<std::size_t>(reached)] - onsetAt;
            std::printf("[ REACTION ] %s (attempt %d): given at %.1f mm (blend %.1f-%.1f), arrived by row %d, slows "
                        "%d cycles after the row seen (%.1f mm on), %d after the arrival, %s after %.1f mm\n",
                        name.c_str(), attempt, commandAt, blendFrom, blendTo, run.after, onset - run.before,
                        onsetAt - commandAt, run.after >= 0 ? onset - run.after : 0,
                        row.kind == Kind::Override ? "at 10 %" : "at rest", travel);
            if (!bracketed && attempt < Attempts && onset - run.before > 15) {
                std::printf("[ REACTION ] the command came late, run again\n");
                continue;
            }
            // At once: within a few cycles of the arrival.
            if (bracketed) {
                ASSERT_GT(run.after, run.before);
                EXPECT_LE(onset, run.after + 3) << "cycles from the arrival to the first slower cycle";
            } else {
                EXPECT_LE(onset - run.before, 15) << "cycles from the command to the first slower cycle";
            }
            if (row.place == Place::BeforeBlend) {
                EXPECT_LT(onsetAt, blendFrom) << "slows on the line, before the blend";
            } else if (row.place == Place::InBlend) {
                EXPECT_LT(onsetAt, blendTo) << "slows inside the blend";
            }
            int const measure = row.kind == Kind::Override ? 0 : 1;
            if (row.place == Place::Line) {
                lineTravel[measure] = travel;
                EXPECT_GT(travel, 10.0) << "on a ramp, not at once";
            } else {
                EXPECT_GT(lineTravel[measure], 0.0);
                EXPECT_LE(travel, lineTravel[measure] + 5.0) << "mm; on the line " << lineTravel[measure];
            }
            // Paused: resumed from where it rested to the end; stopped: at rest where it came to rest.
            Point const last = run.rows.back().tool;
            if (row.kind == Kind::Pause) {
                EXPECT_LT(Length(Minus(last, onLine ? longLineEnd : DemoEnd)), 0.05) << "at the program's end";
                EXPECT_NE(run.events.find("EXECPAUSE "), std::string::npos) << run.events;
            } else if (row.kind == Kind::Stop) {
                EXPECT_LT(Length(Minus(last, run.rows[static_cast<std::size_t>(reached)].tool)), 1e-3)
                    << "held where it came to rest";
            }
            EXPECT_EQ(run.events.find(" ERROR"), std::string::npos) << run.events;
            break;
        }
    }
}

} // namespace
