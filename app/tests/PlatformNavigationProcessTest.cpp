// The sample platform's navigation as an integrator uses it: SLAM switched
// on over Ovix in the simulated workshop, the map cleared, saved and loaded
// with NAVIGATION commands, judged from the pose in STATUS against the true
// pose of the simulated platform (the odometry, the last pose of every NAV
// Particles frame).

#include "app/tests/PlatformProcess.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace Tarvik::Test::PlatformProcess {
namespace {

// A user switching SLAM on sees the walls within a minute.
constexpr auto MapDeadline = 60s;
// How far the corrected pose may lie from the true one on the sample's
// short drives (the sample mission ends within 0.15 m and 6 degrees).
constexpr double PoseTolerance = 0.15;
constexpr double HeadingTolerance = 6.0;

class PlatformNavigationProcess : public PlatformProgram {
protected:
    // SLAM on and the first line map seen.
    bool SwitchSlamOn() {
        std::size_t const mark = client->Frames().size();
        EXPECT_EQ(client->Query("NAVIGATION RestartNavThread 1", "INFO SLAMState "), "INFO SLAMState 1");
        bool const mapped =
            client->AwaitFrom(mark, [](std::string const& t) { return StartsWith(t, "NAV LineMap Imp "); }, MapDeadline)
                .has_value();
        EXPECT_TRUE(mapped) << LastLogLines(program->Out());
        return mapped;
    }
    // The newest STATUS pose and true pose from `mark` on, after a while.
    void Poses(std::size_t mark, PoseValues& shown, PoseValues& truth) {
        client->Idle(2s);
        auto const status = StatusPose(mark);
        auto const odometry = TruePose(mark);
        ASSERT_TRUE(status.has_value() && odometry.has_value());
        shown = *status;
        truth = *odometry;
    }
    static void ExpectNear(PoseValues const& shown, PoseValues const& truth, std::string const& when) {
        double const distance = std::hypot(shown[0] - truth[0], shown[1] - truth[1]);
        double const heading = Degrees(std::remainder(shown[2] - truth[2], 2.0 * M_PI));
        std::printf("[ PLATFORMNAV ] %s: shown (%.3f, %.3f, %.1f deg), true (%.3f, %.3f, %.1f deg)\n", when.c_str(),
                    shown[0], shown[1], Degrees(shown[2]), truth[0], truth[1], Degrees(truth[2]));
        EXPECT_LT(distance, PoseTolerance) << when;
        EXPECT_LT(std::fabs(heading), HeadingTolerance) << when;
    }
    // Every true pose from `mark` on: each corner of the 420 x 560 mm body
    // outside the bench (x 2 to 3.5, y -1.5 to -0.8), and no corner of the
    // bench inside the body. The nearest a body corner came to it.
    double BodyClearOfTheBench(std::size_t mark) {
        auto const outside = [](double x, double y) {
            double const dx = std::max({2.0 - x, 0.0, x - 3.5});
            double const dy = std::max({-1.5 - y, 0.0, y + 0.8});
            return dx > 0.0 || dy > 0.0 ? std::hypot(dx, dy) : -std::min({x - 2.0, 3.5 - x, y + 1.5, -0.8 - y});
        };
        constexpr double HalfLength = 0.28;
        constexpr double HalfWidth = 0.21;
        std::size_t seen = 0;
        double closest = 1e9;
        auto const& frames = client->Frames();
        for (std::size_t i = mark; i < frames.size(); ++i) {
            if (!StartsWith(frames[i].text, "NAV Particles ")) {
                continue;
            }
            std::vector<double> const values = NumbersAfter(frames[i].text, "NAV Particles ");
            if (values.size() < 3) {
                continue;
            }
            std::size_t const first = values.size() / 3 * 3 - 3;
            double const x = values[first];
            double const y = values[first + 1];
            double const c = std::cos(values[first + 2]);
            double const s = std::sin(values[first + 2]);
            ++seen;
            bool inside = false;
            for (double const along : {-HalfLength, HalfLength}) {
                for (double const across : {-HalfWidth, HalfWidth}) {
                    double const cx = x + c * along - s * across;
                    double const cy = y + s * along + c * across;
                    double const d = outside(cx, cy);
                    closest = std::min(closest, d);
                    EXPECT_GT(d, 0.0) << "a corner of the body at (" << cx << ", " << cy << "), the platform at (" << x
                                      << ", " << y << ", " << Degrees(values[first + 2]) << " deg)";
                    inside = inside || d <= 0.0;
                }
            }
            for (double const bx : {2.0, 3.5}) {
                for (double const by : {-1.5, -0.8}) {
                    double const along = c * (bx - x) + s * (by - y);
                    double const across = -s * (bx - x) + c * (by - y);
                    bool const within = std::fabs(along) < HalfLength && std::fabs(across) < HalfWidth;
                    EXPECT_FALSE(within) << "the bench's corner (" << bx << ", " << by << ") inside the body at (" << x
                                         << ", " << y << ")";
                    inside = inside || within;
                }
            }
            if (inside) {
                break;
            }
        }
        EXPECT_GT(seen, 0u);
        return closest;
    }
    // The segments of the newest line map from `mark` on, and its frozen flag.
    std::optional<std::pair<std::size_t, int>> LineMap(std::size_t mark) const {
        auto const& frames = client->Frames();
        for (std::size_t i = frames.size(); i > mark; --i) {
            std::string const& text = frames[i - 1].text;
            if (!StartsWith(text, "NAV LineMap Imp ")) {
                continue;
            }
            std::vector<double> const values = NumbersAfter(text, " Frozen ");
            if (values.empty()) {
                continue;
            }
            return std::make_pair((values.size() - 1) / 4, static_cast<int>(values[0]));
        }
        return std::nullopt;
    }
};

// ClearMap drops the map and keeps the pose where the platform stands; the
// map grows anew around it, and a drive after it is tracked as before.
// Before, the pose became the inverse of the odometry, -R(-h)(x, y).
TEST_F(PlatformNavigationProcess, ClearingTheMapKeepsThePoseWhereThePlatformIs) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    WriteMission("there.xml", "    <Forward Nr=\"1\" Type=\"Odometry\" Velocity=\"50\" Distance=\"1.0\"/>\n"
                              "    <Rotate Nr=\"2\" Type=\"Odometry\" Velocity=\"50\" Angle=\"30\"/>\n");
    ASSERT_EQ(LoadMission("there.xml"), "CMDACK");
    ASSERT_TRUE(RunMission());
    PoseValues shown{};
    PoseValues truth{};
    ASSERT_NO_FATAL_FAILURE(Poses(client->Frames().size(), shown, truth));
    ExpectNear(shown, truth, "before ClearMap");
    ASSERT_GT(std::hypot(truth[0], truth[1]), 0.9) << "the platform stands away from the origin";

    std::size_t const cleared = client->Frames().size();
    client->Post("NAVIGATION ClearMap");
    ASSERT_NO_FATAL_FAILURE(Poses(cleared, shown, truth));
    ExpectNear(shown, truth, "after ClearMap");
    auto const map = LineMap(cleared);
    ASSERT_TRUE(map.has_value());
    EXPECT_GT(map->first, 0u) << "the map grows anew";

    WriteMission("back.xml", "    <Forward Nr=\"1\" Type=\"Time\" Velocity=\"50\" Distance=\"-0.5\"/>\n");
    ASSERT_EQ(LoadMission("back.xml"), "CMDACK");
    ASSERT_TRUE(RunMission());
    ASSERT_NO_FATAL_FAILURE(Poses(client->Frames().size(), shown, truth));
    ExpectNear(shown, truth, "after a drive on the new map");
}

// A target behind the bench (below its lower wall) is reached round the
// bench's corner, no corner of the body reaching into the bench at the turn.
TEST_F(PlatformNavigationProcess, ATargetBehindTheBenchIsReachedWithTheBodyClearOfIt) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    client->Idle(3s);
    WriteMission("behind.xml",
                 "    <MoveTo Nr=\"1\" X=\"2.75\" Y=\"-2.25\" Heading=\"0\" Velocity_lin=\"50\" Velocity_ang=\"50\"/>\n");
    ASSERT_EQ(LoadMission("behind.xml"), "CMDACK");
    std::size_t const mark = client->Frames().size();
    std::size_t const out = program->Out().size();
    ASSERT_TRUE(RunMission());
    client->Idle(1s);
    EXPECT_NE(program->Out().find("CommandPLtfMoveTo: Target pose reached!", out), std::string::npos)
        << LastLogLines(program->Out().substr(out));
    double const closest = BodyClearOfTheBench(mark);
    std::printf("[ PLATFORMNAV ] behind the bench: closest body corner %.3f m from the bench\n", closest);
    auto const truth = TruePose();
    ASSERT_TRUE(truth.has_value());
    EXPECT_LT(std::hypot((*truth)[0] - 2.75, (*truth)[1] + 2.25), PoseTolerance);
}

// ClearMap during a MoveTo stops the mission, as it stops every mission,
// and keeps the pose where the platform is; a MoveTo on the new map drives
// to its target. Before, the pose became the inverse of the odometry, and
// the next MoveTo to (1, 0) ended "Target pose reached!" 3.6 m from it.
TEST_F(PlatformNavigationProcess, ClearingTheMapDuringAMoveStopsItAndKeepsThePose) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    client->Idle(3s);
    WriteMission("far.xml",
                 "    <MoveTo Nr=\"1\" X=\"2.5\" Y=\"1\" Heading=\"0\" Velocity_lin=\"50\" Velocity_ang=\"50\"/>\n");
    ASSERT_EQ(LoadMission("far.xml"), "CMDACK");
    std::size_t const started = client->Frames().size();
    std::size_t const out = program->Out().size();
    ASSERT_EQ(client->Command("NAVIGATION StartMission"), "CMDACK");
    // On its way: the platform a metre from the origin.
    auto const away = client->AwaitFrom(
        started,
        [](std::string const& t) {
            if (!StartsWith(t, "NAV Particles ")) {
                return false;
            }
            std::vector<double> const values = NumbersAfter(t, "NAV Particles ");
            std::size_t const first = values.size() / 3 * 3;
            return first >= 3 && std::hypot(values[first - 3], values[first - 2]) > 1.0;
        },
        MissionDeadline);
    ASSERT_TRUE(away.has_value()) << LastLogLines(program->Out().substr(out));

    std::size_t const cleared = client->Frames().size();
    client->Post("NAVIGATION ClearMap");
    auto const end = client->AwaitFrom(
        cleared, [](std::string const& t) { return StartsWith(t, "PLTFEXECEND -1 "); }, 10s);
    EXPECT_TRUE(end.has_value()) << "the mission goes on\n" << LastLogLines(program->Out().substr(out));
    EXPECT_EQ(program->Out().find("CommandPLtfMoveTo: Target pose reached!", out), std::string::npos);
    PoseValues shown{};
    PoseValues truth{};
    ASSERT_NO_FATAL_FAILURE(Poses(cleared, shown, truth));
    ExpectNear(shown, truth, "after ClearMap during the move");
    EXPECT_GT(std::hypot(truth[0], truth[1]), 1.0) << "stopped on its way";

    WriteMission("one.xml",
                 "    <MoveTo Nr=\"1\" X=\"1\" Y=\"0\" Heading=\"0\" Velocity_lin=\"50\" Velocity_ang=\"50\"/>\n");
    ASSERT_EQ(LoadMission("one.xml"), "CMDACK");
    std::size_t const again = program->Out().size();
    ASSERT_TRUE(RunMission());
    EXPECT_NE(program->Out().find("CommandPLtfMoveTo: Target pose reached!", again), std::string::npos)
        << LastLogLines(program->Out().substr(again));
    ASSERT_NO_FATAL_FAILURE(Poses(client->Frames().size(), shown, truth));
    ExpectNear(shown, truth, "after the MoveTo to (1, 0)");
    EXPECT_LT(std::hypot(truth[0] - 1.0, truth[1]), PoseTolerance)
        << "the platform at (" << truth[0] << ", " << truth[1] << ")";
}

// SaveMap and LoadMap read a name alike: the map SaveMap m1 wrote
// (Data/Maps/m1.xml) is what LoadMap m1 loads. A load that fails is answered
// as an error and leaves the map and the pose as they were. Before, LoadMap
// m1 looked for a file "m1", said nothing to the client and reset the pose
// to the origin and the map to what the next scans showed.
TEST_F(PlatformNavigationProcess, LoadMapReadsTheNameSaveMapWroteAndAFailedLoadChangesNothing) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    WriteMission("away.xml", "    <Forward Nr=\"1\" Type=\"Odometry\" Velocity=\"50\" Distance=\"0.6\"/>\n");
    ASSERT_EQ(LoadMission("away.xml"), "CMDACK");
    ASSERT_TRUE(RunMission());
    PoseValues shown{};
    PoseValues truth{};
    ASSERT_NO_FATAL_FAILURE(Poses(client->Frames().size(), shown, truth));
    ExpectNear(shown, truth, "before the loads");

    client->Post("NAVIGATION SaveMap m1");
    client->Idle(1s);
    fs::path const saved = folder / "Data" / "Maps" / "m1.xml";
    ASSERT_TRUE(fs::exists(saved)) << LastLogLines(program->Out());
    // Mapping froze: the saved map and the one shown stay alike.
    client->Post("NAVIGATION freezeMapping 1");
    client->Idle(1s);
    std::size_t const frozen = client->Frames().size();
    client->Idle(1s);
    auto const before = LineMap(frozen);
    ASSERT_TRUE(before.has_value());

    for (std::string const name : {"m2", "m2.xml", "../Projects/Platform.prj"}) {
        std::size_t const mark = client->Frames().size();
        EXPECT_EQ(client->Command("NAVIGATION LoadMap " + name), "CMDERROR could not load map") << name;
        ASSERT_NO_FATAL_FAILURE(Poses(mark, shown, truth));
        ExpectNear(shown, truth, "after the failed LoadMap " + name);
        auto const after = LineMap(mark);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->first, before->first) << name;
        EXPECT_EQ(after->second, before->second) << name;
    }

    std::size_t const out = program->Out().size();
    EXPECT_EQ(client->Command("NAVIGATION LoadMap m1"), "CMDACK") << program->Out().substr(out);
    EXPECT_EQ(program->Out().find("requested map file does not exist", out), std::string::npos)
        << program->Out().substr(out);
    EXPECT_EQ(client->Query("NAVIGATION qSLAMState", "INFO SLAMState "), "INFO SLAMState 1");
}

// A target inside the closed bench (x 2 to 3.5, y -1.5 to -0.8) cannot be
// reached: the move plans around the bench on what it has mapped from the
// start, sees the lower wall once it turns onto the leg through it, plans
// again on the map that now holds that wall and is refused. The platform's
// body (420 x 560 mm), however it is turned, never reaches into the bench.
// Before, it drove through the lower wall and ended "Target pose reached!".
TEST_F(PlatformNavigationProcess, ATargetInsideTheClosedBenchIsRefusedAndNotDrivenTo) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    // The walls seen from the start in the map before the move plans.
    client->Idle(3s);
    WriteMission("bench.xml",
                 "    <MoveTo Nr=\"1\" X=\"2.75\" Y=\"-1.15\" Heading=\"0\" Velocity_lin=\"50\" Velocity_ang=\"50\"/>\n");
    ASSERT_EQ(LoadMission("bench.xml"), "CMDACK");
    std::size_t const mark = client->Frames().size();
    std::size_t const out = program->Out().size();
    ASSERT_TRUE(RunMission());
    client->Idle(1s);
    std::string const log = program->Out().substr(out);
    EXPECT_EQ(log.find("CommandPLtfMoveTo: Target pose reached!"), std::string::npos) << LastLogLines(log);
    // Refused at once when the map from the start already leaves the
    // platform no room round the target, else once the lower wall is mapped;
    // not left to the replans that make no progress.
    EXPECT_NE(log.find("CommandPltfMoveTo: No path to target location found! Aborting mission!"), std::string::npos)
        << LastLogLines(log);
    EXPECT_EQ(log.find("CommandPltfMoveTo: No progress towards"), std::string::npos) << LastLogLines(log);
    double const closest = BodyClearOfTheBench(mark);
    std::printf("[ PLATFORMNAV ] bench target refused: closest body corner %.3f m from the bench\n", closest);
}

// How the search in the saved map is helped: not at first and, when it finds
// nothing in 20 s, by a seed 0.1 m off; or at once by a seed 0.5 m off, then
// by the one 0.1 m off.
struct SavedMapSeed {
    char const* name;
    char const* seed; // at the start; none: only when nothing is found in 20 s
};

void PrintTo(SavedMapSeed const& row, std::ostream* out) { *out << row.name; }

class PlatformNavigationSavedMap : public PlatformNavigationProcess,
                                   public ::testing::WithParamInterface<SavedMapSeed> {};

// SLAM started in a map saved after the sample mission, the platform at the
// origin: the pose the search finds lies near the truth, and until it is
// found the navigation says so and a mission does not steer on it. Before,
// it found (2.51, -3.82, -180 deg), 0.8 m outside the wall y = -3 and turned
// half round, and said found; and a seed 0.5 m along the wall that the
// platform sees was found where it was put, (-0.59, -0.01).
TEST_P(PlatformNavigationSavedMap, SlamInASavedMapFindsThePoseNearTheTruthOrSaysNotFound) {
    SavedMapSeed const& row = GetParam();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(SwitchSlamOn());
    ASSERT_EQ(LoadMission("Demo.xml"), "CMDACK");
    ASSERT_TRUE(RunMission());
    client->Idle(2s);
    client->Post("NAVIGATION SaveMap m1");
    client->Idle(1s);
    ASSERT_TRUE(fs::exists(folder / "Data" / "Maps" / "m1.xml")) << LastLogLines(program->Out());
    client->Close();
    client.reset();
    program->Type("exit");
    ASSERT_EQ(program->WaitForExit(StartDeadline), 0) << LastLogLines(program->All());
    program.reset();

    // The platform file switches SLAM on at start-up in the saved map.
    fs::path const platformFile = folder / "Data" / "MobilePlatforms" / "SimPlatform" / "SimPlatform.xml";
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(platformFile.c_str()), tinyxml2::XML_SUCCESS);
        tinyxml2::XMLElement* const root = document.FirstChildElement("MobilePlatform");
        ASSERT_NE(root, nullptr);
        tinyxml2::XMLElement* const slam = root->FirstChildElement("SLAM");
        ASSERT_NE(slam, nullptr);
        slam->SetAttribute("active", "1");
        slam->SetAttribute("MapFilename", "m1.xml");
        ASSERT_EQ(document.SaveFile(platformFile.c_str()), tinyxml2::XML_SUCCESS);
    }

    ASSERT_TRUE(Start());
    // Whatever the search says while it looks, and where it puts the platform
    // once it says found.
    auto const found = [&](std::size_t from, Clock::duration limit) {
        return client->AwaitFrom(from, [](std::string const& t) { return t == "NAV FoundPoseInMap true"; }, limit);
    };
    auto const seed = [&](char const* pose) {
        std::printf("[ PLATFORMNAV ] seeding the search at %s\n", pose);
        EXPECT_EQ(client->Query("NAVIGATION qSLAMState", "INFO SLAMState "), "INFO SLAMState 1");
        client->Post(std::string("NAVIGATION PoseSearchSeed ") + pose);
    };
    std::string const line = "NavigationMaster: Found initial pose: ";
    std::size_t const mark = client->Frames().size();
    std::optional<ServerFrame> first;
    if (row.seed == nullptr) {
        first = found(mark, 20s);
    } else {
        // From the origin the platform sees a stretch of the wall y = -3 and
        // at times the bench's side x = 2: what fixes its x is the bench, which
        // does not fit 0.5 m off. Not found, said so, and a mission does not
        // steer on the pose.
        seed(row.seed);
        double seedX = 0.0;
        double seedY = 0.0;
        ASSERT_EQ(std::sscanf(row.seed, "%lf %lf", &seedX, &seedY), 2);
        // The search looks round the seed: the particles (all but the best
        // and the odometry at the end) lie within 0.1 m of it.
        auto const round = client->AwaitFrom(
            mark,
            [&](std::string const& t) {
                if (!StartsWith(t, "NAV Particles ")) {
                    return false;
                }
                std::vector<double> const values = NumbersAfter(t, "NAV Particles ");
                if (values.size() < 3 * 12) {
                    return false;
                }
                for (std::size_t i = 0; i + 6 < values.size(); i += 3) {
                    if (std::fabs(values[i] - seedX) > 0.11 || std::fabs(values[i + 1] - seedY) > 0.11) {
                        return false;
                    }
                }
                return true;
            },
            20s);
        EXPECT_TRUE(round.has_value()) << "the search does not look round the seed";
        first = found(mark, 30s);
        EXPECT_FALSE(first.has_value()) << LastLogLines(program->Out());
        EXPECT_EQ(program->Out().find(line), std::string::npos) << LastLogLines(program->Out());
        WriteMission("go.xml", "    <MoveTo Nr=\"1\" X=\"1\" Y=\"0\" Heading=\"0\" Velocity_lin=\"50\" "
                               "Velocity_ang=\"50\"/>\n");
        ASSERT_EQ(LoadMission("go.xml"), "CMDACK");
        std::size_t const out = program->Out().size();
        std::size_t const before = client->Frames().size();
        ASSERT_TRUE(RunMission());
        EXPECT_NE(program->Out().find("The platform's pose in the map is not known! Aborting mission!", out),
                  std::string::npos)
            << LastLogLines(program->Out().substr(out));
        PoseValues shown{};
        PoseValues truth{};
        ASSERT_NO_FATAL_FAILURE(Poses(before, shown, truth));
        EXPECT_NEAR(truth[0], 0.0, 1e-3);
        EXPECT_NEAR(truth[1], 0.0, 1e-3);
    }
    if (!first) {
        // Not found from the standing platform's few wall segments, or not
        // from a seed that the scan does not confirm: a seed near the truth
        // lets the search find it there.
        seed("0.1 0 0");
        first = found(client->Frames().size(), 120s);
    }
    ASSERT_TRUE(first.has_value()) << "neither found nor found from a seed near the truth\n"
                                   << LastLogLines(program->Out());
    PoseValues shown{};
    PoseValues truth{};
    ASSERT_NO_FATAL_FAILURE(Poses(client->Frames().size(), shown, truth));
    ExpectNear(shown, truth, "found in the saved map");
    EXPECT_NEAR(truth[0], 0.0, 1e-3);
    EXPECT_NEAR(truth[1], 0.0, 1e-3);
    // Every pose the navigation logged as found lies near the truth.
    std::string const out = program->Out();
    for (std::size_t i = out.find(line); i != std::string::npos; i = out.find(line, i + 1)) {
        double x = 0.0;
        double y = 0.0;
        double h = 0.0;
        ASSERT_EQ(std::sscanf(out.c_str() + i + line.size(), "X=%lf Y=%lf h=%lf", &x, &y, &h), 3);
        EXPECT_LT(std::hypot(x, y), PoseTolerance) << out.substr(i, 80);
        EXPECT_LT(std::fabs(std::remainder(h, 360.0)), HeadingTolerance) << out.substr(i, 80);
    }
}

INSTANTIATE_TEST_SUITE_P(PlatformNavigationProcess, PlatformNavigationSavedMap,
                         ::testing::Values(SavedMapSeed{"SeededNearTheTruthWhenNotFound", nullptr},
                                           SavedMapSeed{"SeededHalfAMetreOffThenNearTheTruth", "-0.5 0 0"}),
                         [](::testing::TestParamInfo<SavedMapSeed> const& info) { return info.param.name; });

} // namespace
} // namespace Tarvik::Test::PlatformProcess
