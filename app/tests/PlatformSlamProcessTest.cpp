// The sample platform maps its simulated workshop: the Tarvik program is
// started on a copy of the shipped sample data with the project
// Platform.prj, as a new user starts it; a PC client on loopback switches
// SLAM on with NAVIGATION RestartNavThread 1, and the line map that the
// clients see (NAV LineMap) fills with segments cut from the simulated
// contour scans of the workshop, each along one of the workshop's walls.
// Nothing of the sample is edited: the test chooses the project and sends
// the one command a user sends.
//
// With TARVIK_WHOLE_PROGRAM_OUTPUT=<folder> in the environment, the run's
// standard output and error are kept there. Built with ThreadSanitizer, the
// run also fails on any race report of the program.

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::Script::Clock;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

constexpr auto StartDeadline = 120s;
// A user switching SLAM on sees the walls within a minute.
constexpr auto MapDeadline = 60s;
// The map the test waits for: most of what the platform sees from where it
// stands (the four outer walls, the bench and the pillar give about a dozen).
constexpr std::size_t WantedSegments = 6;
// How far a mapped segment's end may lie from the wall it was measured on:
// the simulated ranges carry 0.8 % noise, some 4 cm at the far walls.
constexpr double WallTolerance = 0.1;

struct Point {
    double x;
    double y;
};
struct Segment {
    Point a;
    Point b;
};

// The wall segments of a wall map file (WallSegment sx, sy, ex, ey).
std::vector<Segment> WallsOf(fs::path const& file) {
    std::vector<Segment> walls;
    tinyxml2::XMLDocument map;
    if (map.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS || map.FirstChildElement("Map") == nullptr) {
        return walls;
    }
    for (auto const* w = map.FirstChildElement("Map")->FirstChildElement("WallSegment"); w != nullptr;
         w = w->NextSiblingElement("WallSegment")) {
        walls.push_back({{w->DoubleAttribute("sx"), w->DoubleAttribute("sy")},
                         {w->DoubleAttribute("ex"), w->DoubleAttribute("ey")}});
    }
    return walls;
}

// The segments of a "NAV LineMap Imp <v> Frozen <f> x1 y1 x2 y2 ..." frame.
std::vector<Segment> SegmentsOf(std::string const& text) {
    std::vector<Segment> segments;
    std::size_t const at = text.find(" Frozen ");
    if (at == std::string::npos) {
        return segments;
    }
    std::istringstream in(text.substr(at + std::string(" Frozen ").size()));
    int frozen = 0;
    in >> frozen;
    for (Segment s{}; in >> s.a.x >> s.a.y >> s.b.x >> s.b.y;) {
        segments.push_back(s);
    }
    return segments;
}

// The distance of p from the wall's segment.
double DistanceToWall(Point p, Segment const& wall) {
    double const dx = wall.b.x - wall.a.x;
    double const dy = wall.b.y - wall.a.y;
    double const length2 = dx * dx + dy * dy;
    double t = length2 > 0.0 ? ((p.x - wall.a.x) * dx + (p.y - wall.a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (wall.a.x + t * dx), p.y - (wall.a.y + t * dy));
}

// The index of the wall on which both ends of the segment lie, or -1.
int WallUnder(Segment const& segment, std::vector<Segment> const& walls) {
    for (std::size_t i = 0; i < walls.size(); ++i) {
        if (DistanceToWall(segment.a, walls[i]) <= WallTolerance &&
            DistanceToWall(segment.b, walls[i]) <= WallTolerance) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Describe(std::vector<Segment> const& segments) {
    std::ostringstream out;
    for (Segment const& s : segments) {
        out << " (" << s.a.x << ", " << s.a.y << ")-(" << s.b.x << ", " << s.b.y << ")";
    }
    return out.str();
}

// The program's last log lines without the periodic status lines: what a
// failed run shows of the program.
std::string LastLogLines(std::string const& out, std::size_t count = 100) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\tPos: ") == std::string::npos && line.find("\tPltf: ") == std::string::npos) {
            lines.push_back(line);
        }
    }
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

class PlatformSlamProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path const source = TARVIK_SOURCE_DIR;
        fs::copy(source / "Data", folder / "Data", fs::copy_options::recursive);
        fs::copy_file(source / "StartUp.xml", folder / "StartUp.xml");
    }

    // A ThreadSanitizer build reports every race and goes on, so that the
    // run's reports are counted (the test's own options halt at the first).
    static std::vector<Program::Variable> Environment() {
        char const* const own = std::getenv("TSAN_OPTIONS");
        std::string options = own != nullptr ? own : "";
        options += std::string(options.empty() ? "" : ":") + "halt_on_error=0:exitcode=0:history_size=7";
        return {{"TSAN_OPTIONS", options}};
    }

    // Keeps the run's output where TARVIK_WHOLE_PROGRAM_OUTPUT asks, also
    // when the run failed.
    void TearDown() override {
        char const* const keep = std::getenv("TARVIK_WHOLE_PROGRAM_OUTPUT");
        if (program == nullptr || keep == nullptr || *keep == '\0') {
            return;
        }
        fs::create_directories(keep);
        std::string const name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ofstream(fs::path(keep) / (name + ".stdout")) << program->Out();
        std::ofstream(fs::path(keep) / (name + ".stderr")) << program->Err();
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    std::unique_ptr<Program> program;
};

TEST_F(PlatformSlamProcess, SwitchingSlamOnMapsTheWallsOfTheSimulatedWorkshop) {
    std::vector<Segment> const walls = WallsOf(folder / "Data" / "Maps" / "workshop.xml");
    ASSERT_EQ(walls.size(), 13u) << "the sample's workshop map";

    program = std::make_unique<Program>(folder, std::vector<std::string>{"-s", "-p", "Platform.prj", "--port", "0"},
                                        TARVIK_PROGRAM_PATH, Environment());
    int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
    ASSERT_GT(port, 0) << LastLogLines(program->All());
    {
        ScriptClient client(port, "A");
        auto const role = client.AwaitRole();
        ASSERT_TRUE(role.has_value()) << "no snapshot\n" << LastLogLines(program->All());
        ASSERT_TRUE(*role) << "the first client is not active";

        // The sample platform as the project sets it up: a drive, a
        // simulated contour sensor, and SLAM off until a client asks.
        EXPECT_EQ(client.Query("PLTF RequestInfo", "PLTF Info"), "PLTF Info ");
        EXPECT_EQ(client.Query("SENSOR ListSensors", "INFO SensorList"), "INFO SensorList contour");
        EXPECT_EQ(client.Query("NAVIGATION qSLAMState", "INFO SLAMState "), "INFO SLAMState 0");

        std::size_t const mark = client.Frames().size();
        Clock::time_point const switched = Clock::now();
        ASSERT_EQ(client.Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1")
            << LastLogLines(program->All());

        // The line maps the publisher sends from now on, until one holds
        // the segments wanted.
        std::optional<double> firstSeconds;
        std::size_t firstCount = 0;
        std::vector<Segment> map;
        auto const seconds = [&] { return std::chrono::duration<double>(Clock::now() - switched).count(); };
        auto const filled = client.AwaitFrom(
            mark,
            [&](std::string const& text) {
                if (!StartsWith(text, "NAV LineMap Imp ")) {
                    return false;
                }
                map = SegmentsOf(text);
                if (!map.empty() && !firstSeconds) {
                    firstSeconds = seconds();
                    firstCount = map.size();
                }
                return map.size() >= WantedSegments;
            },
            MapDeadline);
        double const filledSeconds = seconds();
        std::printf("[ PLATFORMSLAM ] first segments (%zu) %.2f s after SLAM was switched on; %zu segments after "
                    "%.2f s\n",
                    firstCount, firstSeconds.value_or(-1.0), map.size(), filledSeconds);
        ASSERT_TRUE(filled.has_value()) << "the line map holds " << map.size() << " segments:" << Describe(map) << "\n"
                                        << LastLogLines(program->Out());

        // Every segment lies along a wall of the workshop (the platform
        // stands at the map's origin, where the mapping starts), and the
        // segments come from several walls, not one wall cut up.
        std::set<int> seen;
        for (Segment const& s : map) {
            int const wall = WallUnder(s, walls);
            EXPECT_GE(wall, 0) << "a segment off every wall:" << Describe({s});
            seen.insert(wall);
        }
        seen.erase(-1);
        EXPECT_GE(seen.size(), 4u) << Describe(map);
        client.Close();
    }

    program->Type("exit");
    EXPECT_EQ(program->WaitForExit(StartDeadline), 0) << LastLogLines(program->All());
    EXPECT_EQ(program->All().find("FATAL"), std::string::npos) << LastLogLines(program->All());
    if (ThreadSanitizerBuild) {
        EXPECT_EQ(program->Err().find("WARNING: ThreadSanitizer"), std::string::npos) << program->Err();
    }
}

// The last three numbers after `word` in the client's latest frame that
// starts with `prefix`: the pose it names.
std::optional<std::array<double, 3>> LatestPose(ScriptClient const& client, std::string const& prefix,
                                                std::string const& word, bool lastTriple) {
    for (auto it = client.Frames().rbegin(); it != client.Frames().rend(); ++it) {
        if (!StartsWith(it->text, prefix)) {
            continue;
        }
        std::size_t const at = it->text.find(word);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream in(it->text.substr(at + word.size()));
        std::vector<double> values;
        for (std::string token; in >> token;) {
            char* end = nullptr;
            double const value = std::strtod(token.c_str(), &end);
            if (end == token.c_str() || *end != '\0') {
                break;
            }
            values.push_back(value);
        }
        if (values.size() < 3) {
            continue;
        }
        std::size_t const first = lastTriple ? values.size() / 3 * 3 - 3 : 0;
        return std::array<double, 3>{values[first], values[first + 1], values[first + 2]};
    }
    return std::nullopt;
}

// With SLAM on, the sample mission ends with the corrected pose (STATUS
// POSCARTPLATTFORM) near the odometry's, which in simulation is the truth:
// the sample's motion noise is the default, since the simulated wheels do
// not slip.
TEST_F(PlatformSlamProcess, WithSlamOnTheSampleMissionEndsNearTheTruePose) {
    program = std::make_unique<Program>(folder, std::vector<std::string>{"-s", "-p", "Platform.prj", "--port", "0"},
                                        TARVIK_PROGRAM_PATH, Environment());
    int const port = Tarvik::Test::OvixListeningPort(*program, StartDeadline);
    ASSERT_GT(port, 0) << LastLogLines(program->All());
    ScriptClient client(port, "A");
    ASSERT_EQ(client.AwaitRole(), std::optional<bool>(true)) << LastLogLines(program->All());
    ASSERT_EQ(client.Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1");
    std::size_t const mark = client.Frames().size();
    ASSERT_TRUE(client.AwaitFrom(
        mark, [](std::string const& t) { return StartsWith(t, "NAV LineMap Imp "); }, MapDeadline))
        << LastLogLines(program->Out());
    program->Type("55");
    auto const end = Clock::now() + std::chrono::seconds(120);
    while (program->Out().find("IPOPltf: Mission done") == std::string::npos && Clock::now() < end) {
        client.Idle(std::chrono::milliseconds(200));
    }
    ASSERT_NE(program->Out().find("IPOPltf: Mission done"), std::string::npos) << LastLogLines(program->Out());
    // The last scans of the standing platform, and fresh frames of both poses.
    client.Idle(std::chrono::seconds(2));
    auto const corrected = LatestPose(client, "STATUS ", "POSCARTPLATTFORM ", false);
    auto const odometry = LatestPose(client, "NAV Particles ", "NAV Particles ", true);
    ASSERT_TRUE(corrected.has_value() && odometry.has_value());
    double const distance = std::hypot((*corrected)[0] - (*odometry)[0], (*corrected)[1] - (*odometry)[1]);
    double const heading = std::remainder((*corrected)[2] - (*odometry)[2], 2.0 * M_PI) * 180.0 / M_PI;
    std::printf("[ PLATFORMSLAM ] mission end: odometry (%.3f, %.3f, %.1f deg), corrected (%.3f, %.3f, %.1f deg), "
                "%.3f m and %.2f deg apart\n",
                (*odometry)[0], (*odometry)[1], (*odometry)[2] * 180.0 / M_PI, (*corrected)[0], (*corrected)[1],
                (*corrected)[2] * 180.0 / M_PI, distance, heading);
    // The mission ends at about (0.52, -0.52) m.
    EXPECT_NEAR((*odometry)[0], 0.52, 0.05);
    EXPECT_NEAR((*odometry)[1], -0.52, 0.05);
    // The thread timing decides which scans the filter steps on (a busy
    // machine skips more than half of them), and every step on the move adds
    // its motion noise: the end varies from run to run. Measured: 76 runs
    // under ThreadSanitizer on a loaded machine (100 to 1200 steps) ended
    // up to 0.036 m and 1.4 degrees apart (standard deviation 0.5 degrees),
    // 45 runs with AddressSanitizer (about 1900 steps, hardly a scan
    // skipped) up to 0.071 m and 2.9 degrees (1.0 degree), either way
    // round. A filter that loses the platform's turn ends 0.74 m and 91
    // degrees off.
    EXPECT_LT(distance, 0.15);
    EXPECT_LT(std::fabs(heading), 6.0);
    client.Close();
    program->Type("exit");
    EXPECT_EQ(program->WaitForExit(StartDeadline), 0) << LastLogLines(program->All());
}

} // namespace
