/*
 * Checks a cell grid that maps world points to cells, is filled by laser rays, answers wall
 * queries, aligns scans and is stored as XML. A typical test calls Initialize, writes states
 * directly or through AddLaserLine and reads them back with StateAt; -1 is free, 0 unknown and 1
 * occupied. Tests that depend on time share a fixture whose clock moves only through Advance.
 * Tests that use files point the root path of the process-wide state at a temporary folder and put
 * it back when they end.
 */
#include "navigation/OccupancyGrid.h"

#include "state/StateSingleton.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace Tarvik::Navigation {
namespace {

using DataTypes::Pose;
using DataTypes::Vector3;
using Logging::LogLevel;

constexpr float Pi = 3.14159265358979f;

// Cells are stored row after row: (3, 1) in a grid 4 wide is cell 3 + 4 * 1 = 7. The index is not
// checked, so the cell must lie inside the grid.
int StateAt(OccupancyGrid const& grid, int column, int row) {
    return grid.cells[static_cast<std::size_t>(column + grid.sizeX * row)].state;
}

struct CellCase {
    double x;
    double y;
    int column; // -1: outside
    int row;
};

// A coordinate is rounded to the nearest cell and half the grid size is added: 1.4 gives 1 + 2 =
// column 3, while 1.6 gives 2 + 2 = 4, which is outside. The covered range is therefore not
// symmetric about zero: -2.0 is inside and 1.6 is not.
TEST(OccupancyGridTest, WorldPointsFallIntoTheirCells) {
    OccupancyGrid grid;
    grid.Initialize(4, 4, 1.0, 0.0, 0.0, 5.0);
    CellCase const cases[] = {
        {0.0, 0.0, 2, 2},   {-2.0, -2.0, 0, 0}, {1.4, 0.0, 3, 2}, {0.0, 1.49, 2, 3},
        {-1.6, 0.6, 0, 3},  {1.6, 0.0, -1, 0},  {0.0, 1.6, -1, 0}, {-3.0, 0.0, -1, 0},
        {NAN, 0.0, -1, 0},  {1e30, 0.0, -1, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "point " << c.x << ", " << c.y);
        if (c.column < 0) {
            // A point outside reads as 2, which is none of the three cell states. NaN and 1e30
            // must end here too, as neither converts to a valid index.
            EXPECT_EQ(grid.GetCellState(c.x, c.y), 2);
            continue;
        }
        // Clearing first means the single 1 set below can be read back only through the expected
        // cell, not through a mark left by the previous case.
        for (auto& cell : grid.cells) {
            cell.state = 0;
        }
        grid.cells[static_cast<std::size_t>(c.column + 4 * c.row)].state = 1;
        EXPECT_EQ(grid.GetCellState(c.x, c.y), 1);
    }
}

// Reading rounds the point itself, writing rounds the point less half a cell. For -0.2 the write
// takes round(-0.7) + 2 = 1, so a value written at a point need not be read back there.
TEST(OccupancyGridTest, ChangeCellStateMovesThePointBackByHalfACell) {
    OccupancyGrid grid;
    grid.Initialize(4, 4, 1.0, 0.0, 0.0, 5.0);
    grid.changed = false;
    // (0.6, 0.6) reads as cell (3, 3) but is written, half a cell back, into (2, 2).
    grid.ChangeCellState(0.6, 0.6, 1);
    EXPECT_EQ(StateAt(grid, 2, 2), 1);
    EXPECT_EQ(StateAt(grid, 3, 3), 0);
    EXPECT_EQ(grid.GetCellState(0.6, 0.6), 0);
    grid.ChangeCellState(-0.2, -0.2, -1);
    EXPECT_EQ(StateAt(grid, 1, 1), -1);
    EXPECT_TRUE(grid.changed);
    grid.changed = false;
    grid.ChangeCellState(50.0, 0.0, 1); // outside: nothing set, still marked changed
    EXPECT_TRUE(grid.changed);
}

// AddLaserLine takes cell indices, start then end, not world coordinates. Unknown cells on the way
// become -1, the start included, and the end cell becomes 1.
TEST(OccupancyGridTest, RaysFreeTheirCellsAndOccupyTheEnd) {
    OccupancyGrid grid;
    grid.Initialize(4, 4, 1.0, 0.0, 0.0, 5.0);
    EXPECT_TRUE(grid.Empty());

    grid.AddLaserLine(0, 0, 3, 0);
    EXPECT_EQ(StateAt(grid, 0, 0), -1);
    EXPECT_EQ(StateAt(grid, 1, 0), -1);
    EXPECT_EQ(StateAt(grid, 2, 0), -1);
    EXPECT_EQ(StateAt(grid, 3, 0), 1);
    EXPECT_FALSE(grid.Empty());

    // A diagonal ray; the occupied end keeps being overwritten, free cells stay free.
    grid.AddLaserLine(0, 0, 3, 3);
    EXPECT_EQ(StateAt(grid, 1, 1), -1);
    EXPECT_EQ(StateAt(grid, 2, 2), -1);
    EXPECT_EQ(StateAt(grid, 3, 3), 1);

    // An occupied cell on the way stays occupied; only unknown cells become free.
    grid.cells[3 + 4 * 1].state = 1;
    grid.AddLaserLine(3, 2, 3, 0); // end (3, 0) was occupied and is again
    EXPECT_EQ(StateAt(grid, 3, 1), 1);
    EXPECT_EQ(StateAt(grid, 3, 2), -1);
}

// An end beyond the edge has no cell to occupy. The ray to (9, 1) frees all four cells of row 1;
// were its end clamped to the edge, (3, 1) would show a wall nobody measured.
TEST(OccupancyGridTest, RaysLeavingTheGridOccupyNothing) {
    OccupancyGrid grid;
    grid.Initialize(4, 4, 1.0, 0.0, 0.0, 5.0);
    grid.AddLaserLine(0, 1, 9, 1);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(StateAt(grid, c, 1), -1) << c;
    }
    grid.AddLaserLine(1, 3, 1, 12); // leaves through the last row
    EXPECT_EQ(StateAt(grid, 1, 3), -1);
    grid.AddLaserLine(2, 2, 2, -7); // leaves below row 0
    EXPECT_EQ(StateAt(grid, 2, 0), -1);
    int occupied = 0;
    for (auto const& cell : grid.cells) {
        occupied += cell.state == 1 ? 1 : 0;
    }
    EXPECT_EQ(occupied, 0);

    // A start outside walks nothing but still occupies an end inside.
    OccupancyGrid other;
    other.Initialize(4, 4, 1.0, 0.0, 0.0, 5.0);
    // Walking and marking the end are separate steps: the walk stops at once because (-3, 0) is
    // outside, so (0, 0) and (1, 0) stay unknown, yet (2, 0) is still occupied.
    other.AddLaserLine(-3, 0, 2, 0);
    EXPECT_EQ(StateAt(other, 0, 0), 0);
    EXPECT_EQ(StateAt(other, 1, 0), 0);
    EXPECT_EQ(StateAt(other, 2, 0), 1);
}

class GridClockTest : public testing::Test {
protected:
    GridClockTest() {
        grid.Initialize(10, 10, 0.1, 0.0, 0.0, 5.0);
        grid.SetClock([this] { return now; });
    }
    void Advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }
    int Known() const {
        int known = 0;
        for (auto const& cell : grid.cells) {
            known += cell.state != 0 ? 1 : 0;
        }
        return known;
    }

    OccupancyGrid grid;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1000000)};
    std::vector<Vector3> const scan{Vector3(0.3f, 0.0f, 0.0f), Vector3(0.0f, -0.3f, 1.0f)};
};

// The first call only stores the pose and starts the wait. After 2.9 s it is still too short;
// after 2.9 + 0.2 = 3.1 s the scan goes in, and the same pose then adds nothing more. A changed
// pose starts a new wait and allows one further scan.
TEST_F(GridClockTest, AScanIsIntegratedOncePerStandstillOfMoreThanThreeSeconds) {
    Pose const pose(0.0f, 0.0f, 0.0f);
    Tarvik::Test::LogCapture log;
    grid.IntegrateScan(pose, scan); // re-arms only
    EXPECT_EQ(Known(), 0);
    Advance(2.9);
    grid.IntegrateScan(pose, scan);
    EXPECT_EQ(Known(), 0);
    Advance(0.2);
    grid.changed = false;
    grid.IntegrateScan(pose, scan);
    // Ray from cell (5, 5) to (8, 5); the point with z = 1 is skipped.
    EXPECT_EQ(StateAt(grid, 5, 5), -1);
    EXPECT_EQ(StateAt(grid, 7, 5), -1);
    EXPECT_EQ(StateAt(grid, 8, 5), 1);
    EXPECT_EQ(Known(), 4);
    EXPECT_TRUE(grid.changed);
    EXPECT_TRUE(grid.scanIntegrated);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "OccGrid: scan integrated, 3.10 s stable pos"));

    Advance(10.0);
    grid.IntegrateScan(pose, {Vector3(-0.3f, 0.0f, 0.0f)});
    EXPECT_EQ(StateAt(grid, 2, 5), 0); // nothing more until the pose changes

    Pose const moved(0.002f, 0.0f, 0.0f); // 2 mm re-arms
    grid.IntegrateScan(moved, {Vector3(-0.3f, 0.0f, 0.0f)});
    EXPECT_EQ(StateAt(grid, 2, 5), 0);
    Advance(3.5);
    grid.IntegrateScan(moved, {Vector3(-0.3f, 0.0f, 0.0f)});
    EXPECT_EQ(StateAt(grid, 2, 5), 1);
}

// The correction holds the heading first, then x and y. The ray starts at 0.1 - 0.1 = 0, cell (5,
// 5), and its end turns from (0.3, 0) into (0, 0.3), cell (5, 8). Without the correction it would
// run in column 6.
TEST_F(GridClockTest, TheScanIsTurnedByTheHeadingAndTheCorrection) {
    Pose const pose(Vector3(0.1f, 0.0f, 0.0f), Pi / 2);
    grid.correction = {0.0f, -0.1f, 0.0f};
    grid.IntegrateScan(pose, scan);
    Advance(4.0);
    grid.IntegrateScan(pose, scan);
    EXPECT_EQ(StateAt(grid, 5, 8), 1); // (0.3, 0) turned by 90 degrees from (0, 0)
    EXPECT_EQ(StateAt(grid, 5, 6), -1);
}

TEST_F(GridClockTest, StandstillTestComparesHeadingsWithoutWrapping) {
    float const nearPlus = 179.95f * Pi / 180.0f;
    float const nearMinus = -179.95f * Pi / 180.0f;
    EXPECT_EQ(grid.PoseStableSinceSeconds(Pose(Vector3(), nearPlus)), 0.0);
    Advance(1.5);
    EXPECT_NEAR(grid.PoseStableSinceSeconds(Pose(Vector3(), nearPlus + 0.001f)), 1.5, 1e-6);
    EXPECT_EQ(grid.PoseStableSinceSeconds(Pose(Vector3(), nearMinus)), 0.0); // 359.9 degrees apart
    Advance(0.5);
    EXPECT_NEAR(grid.PoseStableSinceSeconds(Pose(Vector3(0.0009f, 0.0f, 0.0f), nearMinus)), 0.5, 1e-6);
}

// A query walks along the heading and returns the distance of the cell where it stops. The free
// cell (6, 5) does not stop it, the occupied (8, 5) does: (8 - 5) * 0.1 = 0.3. Westward it runs
// from column 5 to -1, which is 6 * 0.1 = 0.6.
TEST(OccupancyGridTest, WallQueriesStopAtTheFirstOccupiedCellOrTheEdge) {
    OccupancyGrid grid;
    grid.Initialize(10, 10, 0.1, 0.0, 0.0, 5.0);
    grid.cells[8 + 10 * 5].state = 1;
    grid.cells[6 + 10 * 5].state = -1;

    EXPECT_NEAR(grid.GetClosestWallDistance(Pose(0.0f, 0.0f, 0.0f)), 0.3f, 1e-6);
    Vector3 const wall = grid.GetClosestWallPoint(Pose(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(wall.x, 0.3f, 1e-6);
    EXPECT_EQ(wall.y, 0.0f);
    // Westward no wall: the first cell outside after a step, column -1.
    EXPECT_NEAR(grid.GetClosestWallDistance(Pose(Vector3(), Pi)), 0.6f, 1e-5);
    // A start outside the grid gives its own cell.
    EXPECT_NEAR(grid.GetClosestWallDistance(Pose(5.0f, 0.0f, 0.0f)), 0.0f, 1e-5);
    // A short ray ends at its end cell.
    grid.rayLength = 0.15;
    // The result is the distance of the end cell, a whole number of cells, so a ray of 0.15 m can
    // report 0.2 m.
    EXPECT_NEAR(grid.GetClosestWallDistance(Pose(Vector3(), Pi / 2)), 0.2f, 1e-6);
}

TEST(OccupancyGridTest, ResetClearsEveryCell) {
    OccupancyGrid grid;
    grid.Initialize(3, 3, 0.5, 1.0, 2.0, 5.0);
    grid.AddLaserLine(0, 0, 2, 2);
    grid.cells[4].value = 3.0;
    grid.changed = false;
    Tarvik::Test::LogCapture log;
    grid.ResetGrid();
    EXPECT_TRUE(grid.Empty());
    EXPECT_EQ(grid.cells[4].value, 0.0);
    EXPECT_TRUE(grid.changed);
    // This far-off pose makes the next standstill check at a pose elsewhere count as a move and
    // start its wait from zero.
    EXPECT_EQ(grid.lastPose, Pose(50.0f, 50.0f, 0.0f));
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "OccupancyGrid reset: 3.00 x 3.00 with 0.50 m size, maxDist 5.00. Origin 1.00 / 2.00"));
}

class FakeEncoder : public GridImageEncoder {
public:
    void EncodeOvix(GridImage const& image, std::vector<char>& out) const override {
        seen = image;
        out.assign({'t', 'x', 't', '\0'});
    }
    mutable GridImage seen;
};

// A cell becomes three equal bytes in cell order: 255 for free, 127 for unknown, 0 for occupied
// and 50 for another state such as 7. Without an encoder the image is still built, but the output
// is emptied so that old bytes cannot pass for a result.
TEST(OccupancyGridTest, EncodingDrawsOnePixelPerCell) {
    OccupancyGrid grid;
    grid.Initialize(2, 1, 1.0, 0.0, 0.0, 1.0);
    grid.cells[0].state = -1;
    grid.cells[1].state = 1;
    std::vector<char> out{'o', 'l', 'd'};
    grid.EncodeGrid(out);
    EXPECT_TRUE(out.empty()); // no encoder installed
    ASSERT_TRUE(grid.lastImage);
    EXPECT_EQ(grid.lastImage->pixels, (std::vector<unsigned char>{255, 255, 255, 0, 0, 0}));

    auto encoder = std::make_shared<FakeEncoder>();
    grid.SetImageEncoder(encoder);
    grid.Initialize(2, 2, 1.0, 0.0, 0.0, 1.0);
    grid.cells[1].state = 7;
    grid.cells[2].state = -1;
    grid.EncodeGrid(out);
    EXPECT_EQ(out, (std::vector<char>{'t', 'x', 't', '\0'}));
    EXPECT_EQ(encoder->seen.width, 2u);
    EXPECT_EQ(encoder->seen.height, 2u);
    EXPECT_EQ(encoder->seen.pixels,
              (std::vector<unsigned char>{127, 127, 127, 50, 50, 50, 255, 255, 255, 127, 127, 127}));
}

// Without references a scan point costs a fixed 99999.9, so no shift scores better than another
// and the search returns zero. AlignScan then leaves the scan unmoved, although its pose argument
// is not zero.
TEST(OccupancyGridTest, AlignmentWithoutReferencePointsStaysAtZero) {
    OccupancyGrid grid;
    std::vector<Vector3> const scan{Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)};
    EXPECT_EQ(grid.EvaluatePose(scan, Pose()), 2 * 99999.9);
    EXPECT_EQ(grid.SearchBestAllignment(scan), Pose(0.0f, 0.0f, 0.0f));
    auto const same = grid.AlignScan(scan, Pose(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(same, scan);
    EXPECT_EQ(grid.correction, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(OccupancyGridTest, AlignmentFindsTheShiftToTheReference) {
    OccupancyGrid grid;
    std::vector<Vector3> scan;
    // Two walls at right angles are needed: sliding along a single straight wall hardly changes
    // the match, so one wall would fix only the shift across it.
    for (int i = 0; i < 100; ++i) {
        scan.emplace_back(1.0f, -0.5f + 0.01f * i, 0.0f); // a wall ahead
        scan.emplace_back(-0.4f + 0.01f * i, 0.8f, 0.0f); // a wall to the left
    }
    grid.referencePoints = scan;
    OccupancyGrid::ShiftScan(Pose(Vector3(0.04f, -0.03f, 0.0f), 0.0f), grid.referencePoints);
    scan.emplace_back(5.0f, 5.0f, -1.0f); // skipped point
    auto const aligned = grid.AlignScan(scan, Pose());
    EXPECT_NEAR(grid.correction[1], 0.04f, 0.01f);
    EXPECT_NEAR(grid.correction[2], -0.03f, 0.01f);
    EXPECT_NEAR(grid.correction[0], 0.0f, 0.02f);
    EXPECT_NEAR(aligned[0].x, 1.04f, 0.015f);
}

TEST(OccupancyGridTest, TextDumps) {
    OccupancyGrid grid;
    grid.Initialize(2, 2, 0.125, 0.0, 0.0, 1.0);
    grid.cells[1].state = 1;
    grid.cells[2].state = -1;
    grid.cells[3].value = 1.23456;
    EXPECT_EQ(grid.ToString(), "2 2 0.125 0 0 1 0 -1 0 0 1.23 ");
    // A digit is the state plus 1: states 0 and -1 give "10". The cells taken lie sizeX apart, so
    // a row of text is a column of the grid, and an index out of range gives an empty text.
    EXPECT_EQ(grid.RowToString(0), "10"); // cells 0 and 2
    EXPECT_EQ(grid.RowToString(1), "21"); // cells 1 and 3
    EXPECT_EQ(grid.RowToString(5), "");
}

// Data/Maps is created here because saving does not create it. The destructor must restore path,
// mode and reason: a refused load leaves the shared state in SERIOUS_FAIL, which would carry over
// into later tests.
class GridFileTest : public testing::Test {
protected:
    GridFileTest() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(Maps());
    }
    ~GridFileTest() override {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    std::filesystem::path Maps() const { return dir.Path() / "Data" / "Maps"; }
    void Write(std::string const& name, std::string const& text) const { std::ofstream(Maps() / name) << text; }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture log;

private:
    std::filesystem::path m_OldRoot;
};

// GridRow number n fills column n, and a digit less 1 is the state: "012" goes to cells 0, 3 and 6
// as -1, 0 and 1. Asking for hall.map reads hall.xml, as the extension is replaced.
TEST_F(GridFileTest, RowsOfTheFileAreColumnsOfTheGrid) {
    Write("hall.xml", "<OccGrid><Info Scale=\"0.5\" SizeX=\"3\" SizeY=\"3\" maxDist=\"4\"/>"
                      "<GridRow Cells=\"012\"/><GridRow Cells=\"111\"/><GridRow Cells=\"221\"/></OccGrid>");
    OccupancyGrid grid;
    grid.changed = false;
    EXPECT_EQ(grid.LoadGrid("hall.map"), 0);
    EXPECT_EQ(grid.sizeX, 3);
    EXPECT_EQ(grid.scale, 0.5);
    EXPECT_EQ(grid.maxDist, 4.0);
    EXPECT_EQ(grid.cells[0].state, -1);
    EXPECT_EQ(grid.cells[3].state, 0);
    EXPECT_EQ(grid.cells[6].state, 1);
    EXPECT_EQ(grid.cells[2].state, 1);
    EXPECT_EQ(grid.cells[5].state, 1);
    EXPECT_TRUE(grid.changed);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

class GridFileKill : public GridFileTest {};

// A grid save killed at moments spread over its whole run leaves the file
// byte for byte old or new; grids are loaded by their exact name, so a
// "round.xml.tarvik_tmp" left behind is never read.
TEST_F(GridFileKill, KilledSaveLeavesTheOldOrTheNewGrid) {
    OccupancyGrid grid;
    grid.Initialize(200, 200, 0.25, 1.0, 1.0, 6.5);
    grid.SaveGrid("round.xml");
    // The grid must change after the first save, or the old and the new file would be equal and
    // could not be told apart.
    grid.AddLaserLine(0, 0, 30, 10);

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "occupancy grid";
    setup.folder = Maps();
    setup.save = [&grid] { grid.SaveGrid("round.xml"); };
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "round.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST_F(GridFileTest, SavedGridReadsBack) {
    OccupancyGrid grid;
    grid.Initialize(4, 4, 0.25, 1.0, 1.0, 6.5);
    grid.AddLaserLine(0, 0, 3, 1);
    grid.cells[12].state = 1;
    grid.SaveGrid("round.xml");
    std::ifstream file(Maps() / "round.xml");
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("<OccGrid>", 0), 0u) << text; // no declaration
    EXPECT_NE(text.find("<Info Scale=\"0.25\" SizeX=\"4\" SizeY=\"4\" maxDist=\"6.5\"/>"), std::string::npos);
    EXPECT_NE(text.find("<GridRow Cells=\"" + grid.RowToString(0) + "\"/>"), std::string::npos);

    OccupancyGrid loaded;
    ASSERT_EQ(loaded.LoadGrid("round"), 0);
    ASSERT_EQ(loaded.cells.size(), grid.cells.size());
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        EXPECT_EQ(loaded.cells[i].state, grid.cells[i].state) << i;
    }
    // The saved Info element carries no origin, so a grid saved around (1, 1) comes back around
    // (0, 0).
    EXPECT_EQ(loaded.originX, 0.0); // a loaded grid is centred on the origin
}

struct BrokenFile {
    char const* name;
    char const* text; // nullptr: no file
    int result;
    char const* reason;
};

// The result is 2 when no file is found, 3 when it does not parse and 4 when its content does not
// fit. Sizes of -2 and -2 multiply to a plausible 4 cells, so the sign matters by itself.
// outside.xml exists and is well formed, so its refusal comes from the path.
TEST_F(GridFileTest, BrokenFilesAreRefusedWithTheirReasons) {
    BrokenFile const cases[] = {
        {"missing", nullptr, 2, "101 Map Ini file not found"},
        {"bad", "<OccGrid><Info", 3, "102 Map Ini file not valid"},
        {"noroot", "<Grid/>", 4, "103 Map Ini file not complete"},
        {"wide", "<OccGrid><Info Scale=\"1\" SizeX=\"3\" SizeY=\"2\"/><GridRow Cells=\"111\"/><GridRow Cells=\"111\"/></OccGrid>",
         4, "103 Map Ini file not complete"},
        {"fewrows", "<OccGrid><Info Scale=\"1\" SizeX=\"2\" SizeY=\"2\"/><GridRow Cells=\"11\"/></OccGrid>", 4,
         "103 Map Ini file not complete"},
        {"manyrows",
         "<OccGrid><Info Scale=\"1\" SizeX=\"1\" SizeY=\"1\"/><GridRow Cells=\"1\"/><GridRow Cells=\"1\"/></OccGrid>", 4,
         "103 Map Ini file not complete"},
        {"shortrow", "<OccGrid><Info Scale=\"1\" SizeX=\"2\" SizeY=\"2\"/><GridRow Cells=\"11\"/><GridRow Cells=\"1\"/></OccGrid>",
         4, "103 Map Ini file not complete"},
        {"nocells", "<OccGrid><Info Scale=\"1\" SizeX=\"1\" SizeY=\"1\"/><GridRow/></OccGrid>", 4,
         "103 Map Ini file not complete"},
        {"negative", "<OccGrid><Info Scale=\"1\" SizeX=\"-2\" SizeY=\"-2\"/></OccGrid>", 4,
         "103 Map Ini file not complete"},
        {"noinfo", "<OccGrid><GridRow Cells=\"1111\"/></OccGrid>", 4, "103 Map Ini file not complete"},
        {"../outside.xml", nullptr, 2, "101 Map Ini file not found"},
        {"/etc/passwd", nullptr, 2, "101 Map Ini file not found"},
    };
    std::filesystem::create_directories(dir.Path() / "Data");
    std::ofstream(dir.Path() / "Data" / "outside.xml")
        << "<OccGrid><Info Scale=\"1\" SizeX=\"1\" SizeY=\"1\"/><GridRow Cells=\"2\"/></OccGrid>";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text != nullptr) {
            Write(std::string(c.name) + ".xml", c.text);
        }
        OccupancyGrid grid;
        grid.Initialize(3, 3, 0.1, 0.0, 0.0, 1.0);
        // This mark and the 3 x 3 size reveal a refused load that touched the grid; the file must
        // be checked in full before cells are replaced.
        grid.cells[4].state = 1;
        StateSingleton::m_Instance.opMode = NORMAL;
        log.Clear();
        EXPECT_EQ(grid.LoadGrid(c.name), c.result);
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
        EXPECT_GE(log.Count(LogLevel::FATAL), 1);
        // The grid is left as it was.
        EXPECT_EQ(grid.sizeX, 3);
        EXPECT_EQ(grid.cells.size(), 9u);
        EXPECT_EQ(grid.cells[4].state, 1);
    }
    std::string const missing = (Maps() / "missing.xml").string();
    log.Clear();
    OccupancyGrid grid;
    grid.LoadGrid("missing");
    EXPECT_TRUE(log.Contains(LogLevel::FATAL, "NavigationMaster: could not find OccGrid ini file: " + missing));
    EXPECT_TRUE(log.Contains(LogLevel::FATAL, "NavigationMaster: could not find map config file: " + missing));
}

// "../escape.xml" would land in Data, one level above Maps. The 3 x 2 grid is not square, which
// LoadGrid refuses as well; this must be noticed before the target is overwritten, or "old" would
// be lost.
TEST_F(GridFileTest, SavingRefusesNamesOutsideTheMapsFolderAndKeepsOldFiles) {
    OccupancyGrid grid;
    grid.Initialize(2, 2, 1.0, 0.0, 0.0, 1.0);
    grid.SaveGrid("../escape.xml");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Data" / "escape.xml"));
    EXPECT_GE(log.Count(LogLevel::ERROR), 1);

    // A grid the file layout cannot hold is not written over the old file.
    Write("keep.xml", "old");
    OccupancyGrid wide;
    wide.Initialize(3, 2, 1.0, 0.0, 0.0, 1.0);
    log.Clear();
    wide.SaveGrid("keep.xml");
    std::ifstream file(Maps() / "keep.xml");
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "OccGrid: Could not save grid to file '" + (Maps() / "keep.xml").string() + "'"));

    // The writer does not create the maps folder.
    std::filesystem::remove_all(Maps());
    grid.SaveGrid("new.xml");
    EXPECT_FALSE(std::filesystem::exists(Maps()));
}

} // namespace
} // namespace Tarvik::Navigation
