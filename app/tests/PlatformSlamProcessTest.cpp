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

#include "app/tests/PlatformProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace Tarvik::Test::PlatformProcess {
namespace {

using PlatformSlamProcess = PlatformProgram;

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

TEST_F(PlatformSlamProcess, SwitchingSlamOnMapsTheWallsOfTheSimulatedWorkshop) {
    std::vector<Segment> const walls = WallsOf(folder / "Data" / "Maps" / "workshop.xml");
    ASSERT_EQ(walls.size(), 13u) << "the sample's workshop map";

    ASSERT_TRUE(Start());
    // The sample platform as the project sets it up: a drive, a
    // simulated contour sensor, and SLAM off until a client asks.
    EXPECT_EQ(client->Query("PLTF RequestInfo", "PLTF Info"), "PLTF Info ");
    EXPECT_EQ(client->Query("SENSOR ListSensors", "INFO SensorList"), "INFO SensorList contour");
    EXPECT_EQ(client->Query("NAVIGATION qSLAMState", "INFO SLAMState "), "INFO SLAMState 0");

    std::size_t const mark = client->Frames().size();
    Clock::time_point const switched = Clock::now();
    ASSERT_EQ(client->Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1")
        << LastLogLines(program->All());

    // The line maps the publisher sends from now on, until one holds
    // the segments wanted.
    std::optional<double> firstSeconds;
    std::size_t firstCount = 0;
    std::vector<Segment> map;
    auto const seconds = [&] { return std::chrono::duration<double>(Clock::now() - switched).count(); };
    auto const filled = client->AwaitFrom(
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

    Exit();
    EXPECT_EQ(program->All().find("FATAL"), std::string::npos) << LastLogLines(program->All());
}

// With SLAM on, the sample mission ends with the corrected pose (STATUS
// POSCARTPLATTFORM) near the odometry's, which in simulation is the truth:
// the sample's motion noise is the default, since the simulated wheels do
// not slip.
TEST_F(PlatformSlamProcess, WithSlamOnTheSampleMissionEndsNearTheTruePose) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(client->Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1");
    std::size_t const mark = client->Frames().size();
    ASSERT_TRUE(client->AwaitFrom(
        mark, [](std::string const& t) { return StartsWith(t, "NAV LineMap Imp "); }, MapDeadline))
        << LastLogLines(program->Out());
    program->Type("55");
    auto const end = Clock::now() + std::chrono::seconds(120);
    while (program->Out().find("IPOPltf: Mission done") == std::string::npos && Clock::now() < end) {
        client->Idle(std::chrono::milliseconds(200));
    }
    ASSERT_NE(program->Out().find("IPOPltf: Mission done"), std::string::npos) << LastLogLines(program->Out());
    // The last scans of the standing platform, and fresh frames of both poses.
    client->Idle(std::chrono::seconds(2));
    auto const corrected = StatusPose();
    auto const odometry = TruePose();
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
}

} // namespace
} // namespace Tarvik::Test::PlatformProcess
