/*
 * Covers how a line map is written to and read from Data/Maps below the global root path, and how
 * Update maintains its segments. The fixture points that root at a temporary folder for each test
 * and captures the log, so files, return codes and messages can all be checked. Saving goes
 * through a temporary file, which the tests rely on when a save is killed or blocked: the old map
 * has to survive. Tests that match or update segments set the map up in a fixed order, with Init,
 * then features, then ClearNewFeatures and, where needed, FindMostObservedLine, because the map
 * keeps data that refers to its features.
 */
#include "navigation/Map.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WallScan.h"
#include "navigation/tests/Segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Logging::LogLevel;
using Tarvik::Navigation::SLAM::LineSegment;
using Tarvik::Test::Segment;
using Tarvik::Navigation::SLAM::Map;
using Tarvik::StateSingleton;

namespace fs = std::filesystem;

namespace {


std::string Read(fs::path const& path) { return Tarvik::Filesystem::ReadFile(path); }

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next line reads it.
void Write(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }

// A data root with an empty Data/Maps folder for the length of a test.
class MapFileTest : public ::testing::Test {
protected:
    // The old root is copied in the initialiser list, before the body overwrites it. The root is
    // global state, so tests using this fixture cannot share a process in parallel.
    MapFileTest() : m_SavedRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = m_Root.Path();
        fs::create_directories(Maps());
    }
    // The body runs before the members are destroyed, so the global root stops naming the
    // temporary folder while m_Root still exists.
    ~MapFileTest() override { StateSingleton::m_Instance.rootPath = m_SavedRoot; }

    fs::path Maps() const { return m_Root.Path() / "Data" / "Maps"; }

    Tarvik::Test::TempDir m_Root;
    Tarvik::Test::LogCapture m_Log;

private:
    fs::path m_SavedRoot;
};

} // namespace

TEST_F(MapFileTest, SavedMapHasTheFileLayout) {
    Map map;
    // The end points set below do not give these sums, so the first save shows that the stored
    // ones are written and the second that they are replaced.
    LineSegment fitted(2.5, 0.25, 0.75, 2.0, 1.0, 3);
    fitted.SetStartPoint({0.5f, 0.25f, 0});
    fitted.SetEndPoint({1.5f, 0.5f, 0});
    map.features = {fitted};
    // Headings are kept in radians but written in degrees: 0.5 rad becomes 28.647890.
    map.SaveMap("hall", {Pose(1.5f, -2.0f, 0.5f)}, true);
    EXPECT_EQ(Read(Maps() / "hall.xml"),
              "<LineSegmentMap>\n"
              "    <MarkerLocations>\n"
              "        <Marker X=\"1.500000\" Y=\"-2.000000\" Heading=\"28.647890\"/>\n"
              "    </MarkerLocations>\n"
              "    <LineSegment Startpoint=\"0.500000 0.250000\" Endpoint=\"1.500000 0.500000\" sx=\"2\" sy=\"1\" "
              "sxx=\"2.5\" syy=\"0.25\" sxy=\"0.75\" N=\"3\"/>\n"
              "</LineSegmentMap>\n");
    EXPECT_TRUE(m_Log.Contains(LogLevel::INFO,
                               "Map: Saved active map to file '" + (Maps() / "hall.xml").string() + "'"));

    // Without the stored sums: those of the two end points.
    map.SaveMap("ends", {}, false);
    // Computed from (0.5, 0.25) and (1.5, 0.5): sy = 0.25 + 0.5 = 0.75, syy = 0.0625 + 0.25 =
    // 0.3125 and sxy = 0.125 + 0.75 = 0.875.
    EXPECT_EQ(Read(Maps() / "ends.xml"),
              "<LineSegmentMap>\n"
              "    <MarkerLocations/>\n"
              "    <LineSegment Startpoint=\"0.500000 0.250000\" Endpoint=\"1.500000 0.500000\" sx=\"2\" sy=\"0.75\" "
              "sxx=\"2.5\" syy=\"0.3125\" sxy=\"0.875\" N=\"2\"/>\n"
              "</LineSegmentMap>\n");
}

TEST_F(MapFileTest, SaveForcesTheXmlExtension) {
    Map map;
    map.features = {Segment({0, 0, 0}, {1, 0, 0})};
    for (char const* name : {"hall", "hall.txt", "hall.map", "hall.xml"}) {
        // Removing the file first makes each name prove that it creates hall.xml itself, and not
        // find the one left by the name before.
        fs::remove(Maps() / "hall.xml");
        map.SaveMap(name, {}, true);
        EXPECT_TRUE(fs::exists(Maps() / "hall.xml")) << name;
        // No file may appear under the literal name; hall.xml is exempt because there the two
        // names coincide.
        EXPECT_FALSE(fs::exists(Maps() / name) && std::string(name) != "hall.xml") << name;
    }
    // Loading reads a name as saving wrote it.
    for (char const* name : {"hall", "hall.txt", "hall.map", "hall.xml"}) {
        map.features.clear();
        EXPECT_EQ(map.LoadMap(name), 0) << name;
        EXPECT_EQ(map.features.size(), 1u) << name;
    }
    // A file of exactly the name given is read when there is none with the extension.
    fs::rename(Maps() / "hall.xml", Maps() / "hall.map");
    EXPECT_EQ(map.LoadMap("hall.map"), 0);
    // Neither hall.xml nor a file called just hall exists after the rename, so both attempts fail
    // and the code for a missing file comes back.
    EXPECT_EQ(map.LoadMap("hall"), 2);
}

// The empty subclass gives the kill test a suite name of its own, so it can be selected or left
// out by a filter.
class MapFileKill : public MapFileTest {};

// A map save killed at moments spread over its whole run leaves the file byte
// for byte old or new. Maps are loaded by their exact name, so a
// "hall.xml.tarvik_tmp" left behind is never read.
TEST_F(MapFileKill, KilledSaveLeavesTheOldOrTheNewMap) {
    Map map;
    // Three hundred segments make the file long enough to give the save a real span of time in
    // which a kill can land.
    for (int i = 0; i < 300; ++i) {
        float const x = static_cast<float>(i);
        map.features.push_back(Segment({x, -3, 0}, {x + 0.5f, 2, 0}));
    }
    std::vector<Pose> markers{Pose(1, 2, 0.25f)};
    map.SaveMap("hall", markers, false);
    // The extra marker makes the new file differ from the old one; with equal contents the two
    // outcomes could not be told apart.
    markers.push_back(Pose(-3.5f, 0.5f, -3.0f));

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "line map";
    setup.folder = Maps();
    setup.save = [&map, &markers] { map.SaveMap("hall", markers, false); };
    // Only a leftover that belongs to hall.xml is excused; any other stray file in the folder
    // still counts against the save.
    setup.leftoverIgnored = [](fs::path const& relative) { return Tarvik::Test::IsTemporaryOf(relative, "hall.xml"); };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST_F(MapFileTest, LoadSaveLoadKeepsSegmentsAndMarkers) {
    Map original;
    original.features = {Segment({-5, -3, 0}, {5, -3, 0}), Segment({1.25f, 0.123456f, 0}, {3.5f, 2.75f, 0})};
    // The extra point changes the second segment's sums after it was made, so rebuilding them from
    // the end points on load would show in the comparisons below.
    original.features[1].SequentialUpdate({2, 1, 0});
    std::vector<Pose> const markers{Pose(1, 2, 0.25f), Pose(-3.5f, 0.5f, -3.0f)};
    original.SaveMap("first", markers, true);

    Map loaded;
    ASSERT_EQ(loaded.LoadMap("first.xml"), 0);
    // The markers are passed back in explicitly, because SaveMap writes the ones it is given and
    // not those held by the map.
    loaded.SaveMap("second", loaded.markers, true);
    Map again;
    ASSERT_EQ(again.LoadMap("second.xml"), 0);
    // The sums are read in single precision: from the second save on, the file stays the same.
    again.SaveMap("third", again.markers, true);
    EXPECT_EQ(Read(Maps() / "second.xml"), Read(Maps() / "third.xml"));

    ASSERT_EQ(again.features.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        LineSegment const& a = original.features[i];
        LineSegment const& b = again.features[i];
        EXPECT_NEAR(b.startPoint.x, a.startPoint.x, 1e-6);
        EXPECT_NEAR(b.endPoint.y, a.endPoint.y, 1e-6);
        // The original value is narrowed to float before comparing, since the file was read in
        // single precision and the full double need not match.
        EXPECT_EQ(b.sx, static_cast<float>(a.sx));
        EXPECT_EQ(b.sxy, static_cast<float>(a.sxy));
        EXPECT_EQ(b.N, a.N);
        EXPECT_NEAR(b.GetRho(), a.GetRho(), 1e-5);
    }
    ASSERT_EQ(again.markers.size(), 2u);
    EXPECT_NEAR(again.markers[1].heading, -3.0f, 1e-6);
    EXPECT_NEAR(again.markers[1].x, -3.5f, 1e-6);
    // Loading also rebuilds the bookkeeping: one observation entry per segment and the reference
    // line. The reference is index 1 although segment 0 is the longer one, 10 m against about 3.5
    // m.
    EXPECT_EQ(again.observations.size(), 2u);
    EXPECT_EQ(again.referenceIndex, 1);
    EXPECT_TRUE(m_Log.Contains(LogLevel::INFO, "FastSLAM::Map: found 2 marker locations in map file!"));
    // Markers are numbered from zero in the log, so Marker1 is the second one. Its heading of -3
    // rad is printed as -171.9 degrees.
    EXPECT_TRUE(m_Log.Contains(LogLevel::INFO, "FastSLAM::Map: \t Marker1 : (-3.5,0.5)@-171.9° "));
}

TEST_F(MapFileTest, PartialElementsReadAsFarAsTheyGo) {
    // The element name does not decide whether an entry counts: Other is read as a marker and Wall
    // as a segment. A marker without a heading is skipped, a segment needs both end points, and a
    // partial set of sums such as sx and sy alone is ignored as a whole.
    Write(Maps() / "partial.xml",
          "<LineSegmentMap>\n"
          "  <MarkerLocations>\n"
          "    <Marker X=\"1\" Y=\"2\" Heading=\"90\"/>\n"
          "    <Marker X=\"1\" Y=\"2\"/>\n"
          "    <Other X=\"3\" Y=\"4\" Heading=\"0\"/>\n"
          "  </MarkerLocations>\n"
          "  <LineSegment Startpoint=\"0 0\" Endpoint=\"2 1\"/>\n"
          "  <LineSegment Startpoint=\"0 1\" Endpoint=\"2 3\" sx=\"9\" sy=\"9\"/>\n"
          "  <LineSegment Endpoint=\"2 3\"/>\n"
          "  <LineSegment/>\n"
          "  <Wall Startpoint=\"-1 -2\" Endpoint=\"-1 5\" sx=\"-3\" sy=\"9\" sxx=\"3\" syy=\"45\" sxy=\"-9\" N=\"3.9\"/>\n"
          "</LineSegmentMap>\n");
    Map map;
    // A size of 4 gives limits of 2 m either side of the origin, which the check of the map box at
    // the end starts from.
    map.Init(4.0f, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(map.LoadMap("partial.xml"), 0);
    ASSERT_EQ(map.markers.size(), 2u);
    EXPECT_NEAR(map.markers[0].heading, 1.5707964f, 1e-6);
    EXPECT_EQ(map.markers[1].x, 3.0f);
    ASSERT_EQ(map.features.size(), 3u);
    // Without all six sums: those of the two end points, N = 2.
    for (std::size_t i = 0; i < 2; ++i) {
        LineSegment const& s = map.features[i];
        EXPECT_EQ(s.N, 2u);
        EXPECT_EQ(s.sx, s.startPoint.x + s.endPoint.x);
        EXPECT_EQ(s.sxy, s.startPoint.x * s.startPoint.y + s.endPoint.x * s.endPoint.y);
    }
    EXPECT_EQ(map.features[2].N, 3u); // truncated toward zero
    EXPECT_EQ(map.features[2].sx, -3.0);
    EXPECT_EQ(m_Log.Count(LogLevel::WARN), 3);
    EXPECT_TRUE(m_Log.Contains(LogLevel::WARN, "FastSLAM::Map: Invalid LineSegment in Mapfile: Startpoint missing."));
    EXPECT_TRUE(m_Log.Contains(LogLevel::WARN, "FastSLAM::Map: Invalid LineSegment in Mapfile: Endpoint missing."));
    // The box only widens: from ±2 to what the segments reach.
    float minX, minY, maxX, maxY;
    // Only the Wall entry reaches outside the starting box, with its end at y = 5, so maxY alone
    // moves. The smallest x of any segment is -1, yet minX stays at -2.
    map.GetMapLimits(minX, minY, maxX, maxY);
    EXPECT_EQ(minX, -2.0f);
    EXPECT_EQ(minY, -2.0f);
    EXPECT_EQ(maxX, 2.0f);
    EXPECT_EQ(maxY, 5.0f);
}

TEST_F(MapFileTest, FailedLoadsReportTheirReasonAndLeaveNoSegments) {
    Write(Maps() / "broken.xml", "<LineSegmentMap><LineSegment Startpoint=\"0 0\"");
    Write(Maps() / "other.xml", "<Robot/>");
    struct Case {
        std::string name;
        int32_t result;
        LogLevel level;
        std::string message;
    } const cases[] = {
        {"missing.xml", 2, LogLevel::ERROR,
         "NavigationMaster: requested map file does not exist: " + (Maps() / "missing.xml").string()},
        {"broken.xml", 3, LogLevel::FATAL,
         "NavigationMaster: could not read Map ini file XML code correctly: " + (Maps() / "broken.xml").string()},
        {"other.xml", 4, LogLevel::ERROR, "NavigationMaster: line LineSegmentMap not found in Map file!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        map.Init(10.0f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.5f, 0.5f);
        // The segment is there to be lost. The two calls after it make the map's own records refer
        // to it, so the failed load has to clear those records together with the features.
        map.features = {Segment({0, 1, 0}, {4, 1, 0})};
        map.ClearNewFeatures();
        map.FindMostObservedLine();
        // Drops what the setup may have logged, so the message checked next must come from this
        // load.
        m_Log.Clear();
        EXPECT_EQ(map.LoadMap(c.name), c.result);
        EXPECT_TRUE(m_Log.Contains(c.level, c.message));
        EXPECT_TRUE(map.features.empty());
        // The map stays usable: nothing refers to the segment that went.
        EXPECT_EQ(map.MatchFeature(Segment({1, 1, 0}, {3, 1, 0}), Pose(2, 0, 0), false), 0.0f);
        // The unmatched observation above was kept as a new feature, and Update moves it into the
        // empty list. Step 1 is not a tenth step, so the removal of short segments does not
        // interfere.
        map.Update(Pose(), 1);
        EXPECT_EQ(map.features.size(), 1u);
    }
}

// A map that could not be read is kept beside the first save of its name;
// a map that reads is replaced without a copy.
TEST_F(MapFileTest, ADamagedMapIsKeptBesideTheSaveThatReplacesIt) {
    // The damaged contents are a file cut off in the middle, valid XML with the wrong root, and an
    // empty file. Each has to count as unreadable.
    for (std::string const& damaged : {std::string("<LineSegmentMap><LineSegment Startpoint=\"0 0\""),
                                      std::string("<Robot/>"), std::string("")}) {
        SCOPED_TRACE(damaged);
        // The folder is emptied for each content, otherwise copies kept by the previous round
        // would be counted again.
        fs::remove_all(Maps());
        fs::create_directories(Maps());
        Write(Maps() / "hall.xml", damaged);
        Map map;
        EXPECT_NE(map.LoadMap("hall.xml"), 0);
        map.features = {Segment({0, 0, 0}, {1, 0, 0})};
        map.SaveMap("hall", {}, true);
        std::vector<fs::path> kept;
        for (auto const& entry : fs::directory_iterator(Maps())) {
            // Searching backwards from position 0 can only match at the start of the name, so this
            // tests for the prefix. What follows the prefix is left open.
            if (entry.path().filename().string().rfind("hall.xml.damaged-", 0) == 0) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1u);
        // The copy must hold the damaged bytes exactly, so that whatever could still be recovered
        // by hand is not lost.
        EXPECT_EQ(Read(kept.front()), damaged);
        EXPECT_EQ(map.LoadMap("hall.xml"), 0);
        map.SaveMap("hall", {}, true);
        std::size_t files = 0;
        for ([[maybe_unused]] auto const& entry : fs::directory_iterator(Maps())) {
            ++files;
        }
        // Two files are hall.xml and the copy from the first save. A third would mean that
        // replacing a readable map had made another copy.
        EXPECT_EQ(files, 2u) << "a map that reads gets no copy";
    }
}

TEST_F(MapFileTest, NamesLeavingTheMapsFolderAreRefused) {
    fs::create_directories(m_Root.Path() / "Data" / "Robots");
    Write(m_Root.Path() / "Data" / "Robots" / "Arm6.xml", "<LineSegmentMap/>");
    // Links inside the maps folder are covered as well as path text: one leads to a folder
    // outside, the other to a single file. Comparing path strings alone would accept both names.
    fs::create_symlink(m_Root.Path() / "Data" / "Robots", Maps() / "out");
    fs::create_symlink(m_Root.Path() / "Data" / "Robots" / "Arm6.xml", Maps() / "link.xml");
    Map map;
    map.features = {Segment({0, 0, 0}, {1, 0, 0})};
    // Joining a folder with an absolute path yields the absolute path alone, so such a name would
    // leave the maps folder without any dots in it.
    std::string const absolute = (m_Root.Path() / "Data" / "Robots" / "Arm6.xml").string();
    for (std::string const& name : {std::string("../Robots/Arm6"), std::string("out/Arm6.xml"), absolute,
                                    std::string("link"), std::string("")}) {
        SCOPED_TRACE(name);
        m_Log.Clear();
        map.SaveMap(name, {}, true);
        EXPECT_EQ(m_Log.Count(LogLevel::ERROR), 1);
        // The target outside must be unchanged after each name, and the save must have logged
        // exactly one error.
        EXPECT_EQ(Read(m_Root.Path() / "Data" / "Robots" / "Arm6.xml"), "<LineSegmentMap/>");
        // A refused load answers with 2, the same code as for a file that is not there.
        EXPECT_EQ(map.LoadMap(name + ".xml"), 2);
    }
}

TEST_F(MapFileTest, AFailedSaveKeepsTheOldFileAndCreatesNoFolder) {
    Map map;
    map.features = {Segment({0, 0, 0}, {1, 0, 0})};
    Write(Maps() / "hall.xml", "old");
    // A folder already sitting at the temporary path blocks the write before hall.xml is touched,
    // which is why the old text must survive.
    fs::create_directory(Filesystem::AtomicTemporaryOf(Maps() / "hall.xml")); // the temporary file cannot be made
    map.SaveMap("hall", {}, true);
    EXPECT_EQ(Read(Maps() / "hall.xml"), "old");
    EXPECT_TRUE(m_Log.Contains(LogLevel::ERROR,
                               "Map: Could not save LineSegmentMap to file '" + (Maps() / "hall.xml").string() + "'"));

    // With the maps folder gone, the save has to fail and must not bring the folder back.
    fs::remove_all(Maps());
    map.SaveMap("hall", {}, true);
    EXPECT_FALSE(fs::exists(Maps()));
}

TEST_F(MapFileTest, UpdatePutsNewFeaturesFirstAndDropsSegmentsBelowATenthOfAMetre) {
    Map map;
    map.Init(10.0f, 0.3f, 0.1f, 0.2f, 0.1f, 0.1f, 0.5f, 0.5f);
    map.features = {Segment({0, 0, 0}, {0.09f, 0, 0}), Segment({0, 1, 0}, {0.1f, 1, 0}), Segment({0, 2, 0}, {3, 2, 0})};
    map.ClearNewFeatures();
    map.FindMostObservedLine();
    // One observation matches the long wall, one is new.
    EXPECT_GT(map.MatchFeature(Segment({1, 2.02f, 0}, {4, 2.02f, 0}), Pose(1, 0, 0), false), 0.0f);
    // A result of 0 means that nothing matched; the segment then waits in newFeatures until
    // Update.
    EXPECT_EQ(map.MatchFeature(Segment({0, 5, 0}, {2, 7, 0}), Pose(1, 0, 0), false), 0.0f);
    map.Update(Pose(1, 0, 0), 1);
    ASSERT_EQ(map.features.size(), 3u);
    // The new feature takes index 0 and pushes the others back, so the 0.1 m segment is now at 1
    // and the merged wall at 2. Indices held from before an Update are therefore not valid after
    // it.
    EXPECT_EQ(map.features[0].startPoint, Vector3(0, 5, 0)); // the new feature
    EXPECT_FLOAT_EQ(map.features[1].endPoint.x, 0.1f);       // 0.1 m stays, 0.09 m is gone
    // The larger x of both ends is taken because the merged line may run in either direction.
    EXPECT_NEAR(std::max(map.features[2].startPoint.x, map.features[2].endPoint.x), 4.0f, 1e-3); // merged
    EXPECT_EQ(map.features[2].N, 4u);
    EXPECT_TRUE(map.newFeatures.empty());
    EXPECT_EQ(map.observations.size(), 3u);
    // The reference index has to be found again after the reordering, and it now names the merged
    // wall in its new place.
    EXPECT_EQ(map.referenceIndex, 2);
}

TEST_F(MapFileTest, EveryTenthStepRemovesShortSegments) {
    // Steps 0 and -10 count as tenth steps too, because the remainder of both is 0 in C++. The 0.2
    // m segment is above the 0.1 m limit that holds on other steps, so only a tenth step removes
    // it.
    for (int32_t step : {-10, 0, 1, 5, 9, 10, 20}) {
        Map map;
        map.Init(10.0f, 0.3f, 0.1f, 0.2f, 0.1f, 0.1f, 0.5f, 0.5f);
        map.features = {Segment({0, 0, 0}, {0.2f, 0, 0}), Segment({0, 1, 0}, {3, 1, 0})};
        map.ClearNewFeatures();
        map.Update(Pose(), step);
        EXPECT_EQ(map.features.size(), step % 10 == 0 ? 1u : 2u) << step;
    }
}

TEST(MapSampleTest, TheHallLineMapHoldsTheSimulatedWalls) {
    fs::path const saved = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = TARVIK_SOURCE_DIR;
    Map map;
    int32_t const result = map.LoadMap("SimHallLines.xml");
    // The root is put back before the first assertion. A failed ASSERT returns from the test at
    // once and would otherwise leave the global root on the source folder for the tests that
    // follow.
    StateSingleton::m_Instance.rootPath = saved;
    ASSERT_EQ(result, 0);
    std::vector<Tarvik::Test::Wall> const walls = Tarvik::Test::SimHallWalls();
    // Equal sizes are asserted before the loop, which uses one index for both lists. The file
    // therefore has to keep its segments in the same order as the simulated walls, and their end
    // points must match exactly.
    ASSERT_EQ(map.features.size(), walls.size());
    for (std::size_t i = 0; i < walls.size(); ++i) {
        EXPECT_EQ(map.features[i].startPoint, walls[i].a) << i;
        EXPECT_EQ(map.features[i].endPoint, walls[i].b) << i;
    }
    EXPECT_TRUE(map.markers.empty());
}
