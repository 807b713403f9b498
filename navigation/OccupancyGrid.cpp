/*
 * Scans, grid files and single point writes end up in one vector of cells, which the wall search,
 * the image and the text output read back. World points become cell numbers in WorldToCell, and
 * the two ray walkers step over those numbers in integer arithmetic. IntegrateScan depends on
 * earlier calls: StandstillSeconds keeps the anchor pose that decides when a scan may be marked,
 * and AlignScan adds up the correction that shifts it. A new grid has no cells, so Initialize or
 * LoadGrid has to give it a size and scale first. gridMutex is not recursive, so a method holding
 * it calls helpers that take no lock, such as InitializeUnlocked and WallPointUnlocked.
 */
#include "navigation/OccupancyGrid.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/XmlUtils.h"
#include "foundation/Log.h"

#include <tinyxml2.h>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace Tarvik::Navigation {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double RadToDeg = 180.0 / Pi;
// Cell numbers beyond this are far outside any grid; it keeps the ray
// arithmetic in range for points at any distance.
constexpr double CellLimit = 1099511627776.0; // 2^40

// Converting NaN or an out-of-range double to an integer is undefined in C++, so both are dealt
// with before the cast. NaN becomes the far negative limit, which Inside rejects like any other
// cell off the grid.
int64_t ToCellNumber(double value) {
    if (std::isnan(value)) {
        return static_cast<int64_t>(-CellLimit);
    }
    if (value > CellLimit) {
        value = CellLimit;
    } else if (value < -CellLimit) {
        value = -CellLimit;
    }
    return static_cast<int64_t>(value); // integer part, toward zero
}

float HeadingDegrees(float heading) { return static_cast<float>(heading * RadToDeg); }

// Swaps whatever follows the last dot for "xml": "hall", "hall.map" and "hall.xml" all give
// "hall.xml".
std::string MapsFile(std::string const& name) {
    auto const dot = name.find_last_of('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".xml";
}

} // namespace

// The far-off pose makes the first real pose count as a movement, which sets stableSince. Without
// it the epoch value of stableSince would read as decades of standstill, and the first scan would
// be marked at once.
OccupancyGrid::OccupancyGrid() : m_Clock([] { return std::chrono::system_clock::now(); }) {
    lastPose = DataTypes::Pose(99999.9f, 99999.9f, 0.0f);
}

// The clock must hold a callable, because the standstill test invokes it without a check and an
// empty std::function throws.
void OccupancyGrid::SetClock(Clock clock) { m_Clock = std::move(clock); }

// Takes the lock because EncodeGrid uses the encoder while holding it, so an encoder is not
// swapped out in the middle of an encoding.
void OccupancyGrid::SetImageEncoder(std::shared_ptr<GridImageEncoder const> encoder) {
    std::lock_guard lock(gridMutex);
    m_Encoder = std::move(encoder);
}

std::filesystem::path OccupancyGrid::MapsFolder() { return StateSingleton::m_Instance.rootPath / "Data" / "Maps"; }

void OccupancyGrid::Initialize(int sizeX_, int sizeY_, double scale_, double originX_, double originY_,
                               double maxDist_) {
    std::lock_guard lock(gridMutex);
    InitializeUnlocked(sizeX_, sizeY_, scale_, originX_, originY_, maxDist_);
}

// The caller holds gridMutex. Old cells are discarded, while correction and referencePoints stay
// as they were.
void OccupancyGrid::InitializeUnlocked(int sizeX_, int sizeY_, double scale_, double originX_, double originY_,
                                       double maxDist_) {
    // A negative size would turn into a huge number in the size_t cast below, so it becomes 0 and
    // yields a grid without cells.
    sizeX = sizeX_ > 0 ? sizeX_ : 0;
    sizeY = sizeY_ > 0 ? sizeY_ : 0;
    scale = scale_;
    originX = originX_;
    originY = originY_;
    maxDist = maxDist_;
    // Both factors are widened before multiplying: 50000 x 50000 cells would overflow a 32-bit
    // int.
    cells.assign(static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY), gridCell{});
    // Moves the standstill anchor, so a platform elsewhere counts as moved at its next pose. That
    // clears scanIntegrated and lets a scan into the fresh grid after another 3 s.
    lastPose = DataTypes::Pose(50.0f, 50.0f, 0.0f);
    changed = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "OccupancyGrid initialized: %d x %d with %0.2fm size, maxDist %0.2f. Origin %0.2f / %0.2f",
                                 sizeX_, sizeY_, scale, maxDist, originX, originY);
}

// Clears the contents but keeps size, scale and origin, so cell numbers worked out earlier still
// mean the same places.
void OccupancyGrid::ResetGrid() {
    std::lock_guard lock(gridMutex);
    for (auto& cell : cells) {
        cell = gridCell{};
    }
    lastPose = DataTypes::Pose(50.0f, 50.0f, 0.0f);
    changed = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "OccupancyGrid reset: %0.2f x %0.2f with %0.2f m size, maxDist %0.2f. Origin %0.2f / %0.2f",
                                 static_cast<double>(sizeX), static_cast<double>(sizeY), scale, maxDist, originX,
                                 originY);
}

bool OccupancyGrid::Inside(int64_t column, int64_t row) const {
    return column >= 0 && row >= 0 && column < sizeX && row < sizeY;
}

// Rounds to the nearest multiple of scale, then moves the origin to the middle of the grid. With
// 100 columns, scale 0.1 and origin 0, x = 0 gives floor(0.5) + 50 = 50 and x = 0.06 gives
// floor(1.1) + 50 = 51. Column 50 is therefore centred on the origin rather than starting there.
// While scale is still 0 the division gives infinity or NaN, which ToCellNumber turns into a cell
// outside.
OccupancyGrid::Cell OccupancyGrid::WorldToCell(double x, double y) const {
    return {ToCellNumber(std::floor((x - originX) / scale + 0.5) + sizeX * 0.5),
            ToCellNumber(std::floor((y - originY) / scale + 0.5) + sizeY * 0.5)};
}

int OccupancyGrid::GetCellState(double x, double y) const {
    Cell const cell = WorldToCell(x, y);
    if (!Inside(cell.column, cell.row)) {
        return 2;
    }
    return cells[static_cast<std::size_t>(cell.column + sizeX * cell.row)].state;
}

void OccupancyGrid::ChangeCellState(double x, double y, int state) {
    // The half-cell shift cancels the rounding in WorldToCell, so the index is a plain floor. With
    // 100 columns, scale 0.1 and origin 0, x = 0.06 lands in column 50 here, while GetCellState
    // looks in column 51 for the same x.
    Cell const cell = WorldToCell(x - scale * 0.5, y - scale * 0.5);
    if (Inside(cell.column, cell.row)) {
        cells[static_cast<std::size_t>(cell.column + sizeX * cell.row)].state = state;
    }
    changed = true;
}

bool OccupancyGrid::Empty() const {
    for (auto const& cell : cells) {
        if (cell.state != 0) {
            return false;
        }
    }
    return true;
}

namespace {

// One ray from (c0, r0) to (c1, r1) over a grid of sizeX columns and sizeY
// rows: unknown cells on the way become free, the end cell inside the grid
// becomes occupied.
void MarkRay(std::vector<gridCell>& cells, int64_t sizeX, int64_t sizeY, int64_t c0, int64_t r0, int64_t c1,
             int64_t r1) {
    int64_t const sx = c1 > c0 ? 1 : -1;
    int64_t const sy = r1 > r0 ? 1 : -1;
    int64_t const dx = c1 > c0 ? c1 - c0 : c0 - c1;
    int64_t const dy = r1 > r0 ? r1 - r0 : r0 - r1;
    int64_t err = dx - dy;
    // A ray starting off the grid frees nothing, not even where it would cross the grid later. The
    // upper row bound is left to the loop condition, which also ends a ray that climbs past the
    // last row.
    if (c0 >= 0 && r0 >= 0 && c0 < sizeX) {
        int64_t c = c0;
        int64_t r = r0;
        while (r < sizeY) {
            auto& cell = cells[static_cast<std::size_t>(c + sizeX * r)];
            // Occupied cells keep their state and do not stop the ray, so the cells behind them
            // are freed too.
            if (cell.state == 0) {
                cell.state = -1;
            }
            if (c == c1 && r == r1) {
                break;
            }
            int64_t const e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                c += sx;
            }
            if (e2 < dx) {
                err += dx;
                r += sy;
            }
            // Tested after the step and before the next access, because a column of -1 or sizeX
            // would index a cell of a neighbouring row.
            if (c == -1 || c == sizeX || r < 0) {
                break;
            }
        }
    }
    // Runs after the walk, which may just have freed this cell, so the hit wins over the free
    // mark. It also applies when the start lay outside.
    if (c1 >= 0 && r1 >= 0 && c1 < sizeX && r1 < sizeY) {
        cells[static_cast<std::size_t>(c1 + sizeX * r1)].state = 1;
    }
}

} // namespace

void OccupancyGrid::AddLaserLine(int c0, int r0, int c1, int r1) { MarkRay(cells, sizeX, sizeY, c0, r0, c1, r1); }

// Compares the pose with the anchor in lastPose, not with the previous call. Slow creep therefore
// adds up: steps of 0.0004 m re-arm the timer at the third one, 0.0012 m from the anchor. The
// result -1 means "moved just now", as distinct from 0 s of standing still.
double OccupancyGrid::StandstillSeconds(DataTypes::Pose const& pose, std::chrono::system_clock::time_point now) {
    double const dx = static_cast<double>(pose.x) - lastPose.x;
    double const dy = static_cast<double>(pose.y) - lastPose.y;
    bool const still = std::sqrt(dx * dx + dy * dy) < 0.001 &&
                       std::fabs(HeadingDegrees(pose.heading) - HeadingDegrees(lastPose.heading)) < 0.2f;
    if (!still) {
        lastPose.heading = static_cast<float>(HeadingDegrees(pose.heading) / RadToDeg);
        lastPose.x = pose.x;
        lastPose.y = pose.y;
        stableSince = now;
        // Leaving the anchor is what permits the next scan to be marked.
        scanIntegrated = false;
        return -1.0;
    }
    return std::chrono::duration<double>(now - stableSince).count();
}

// Shares its anchor and timer with IntegrateScan, so a call with a moved pose also restarts the 3
// s wait there.
double OccupancyGrid::PoseStableSinceSeconds(DataTypes::Pose pose) {
    double const seconds = StandstillSeconds(pose, m_Clock());
    return seconds < 0.0 ? 0.0 : seconds;
}

void OccupancyGrid::IntegrateScan(DataTypes::Pose pose, std::vector<DataTypes::Vector3> const& scan) {
    std::lock_guard lock(gridMutex);
    double const seconds = StandstillSeconds(pose, m_Clock());
    // The -1 for a movement falls under this test as well. The standstill call has to come first,
    // since it is what clears scanIntegrated after a movement.
    if (seconds <= 3.0 || scanIntegrated) {
        return;
    }
    DataTypes::Pose corrected = pose;
    // Applies the shift collected by AlignScan to both the ray start and the end points, so that
    // the rays still leave from the sensor position.
    corrected.heading += correction[0];
    corrected.x += correction[1];
    corrected.y += correction[2];
    std::vector<DataTypes::Vector3> points = scan;
    ShiftScan(corrected, points);
    Cell const start = WorldToCell(corrected.x, corrected.y);
    for (auto const& point : points) {
        // Points with a height other than zero take no part in the floor map.
        if (point.z != 0.0f) {
            continue;
        }
        Cell const end = WorldToCell(point.x, point.y);
        MarkRay(cells, sizeX, sizeY, start.column, start.row, end.column, end.row);
    }
    changed = true;
    scanIntegrated = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "OccGrid: scan integrated, %0.2f s stable pos", seconds);
}

// Takes the same steps as MarkRay but changes nothing. The start cell is tested too, so a platform
// standing on an occupied cell gets its own cell back. An outside start is returned as it is,
// since reading its state would index beyond the cells.
OccupancyGrid::Cell OccupancyGrid::WalkToWall(Cell start, Cell end) const {
    if (!Inside(start.column, start.row)) {
        return start;
    }
    int64_t const sx = end.column > start.column ? 1 : -1;
    int64_t const sy = end.row > start.row ? 1 : -1;
    int64_t const dx = end.column > start.column ? end.column - start.column : start.column - end.column;
    int64_t const dy = end.row > start.row ? end.row - start.row : start.row - end.row;
    int64_t err = dx - dy;
    Cell cell = start;
    while (true) {
        if (cells[static_cast<std::size_t>(cell.column + sizeX * cell.row)].state == 1) {
            return cell;
        }
        if (cell.column == end.column && cell.row == end.row) {
            return cell;
        }
        int64_t const e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            cell.column += sx;
        }
        if (e2 < dx) {
            err += dx;
            cell.row += sy;
        }
        if (!Inside(cell.column, cell.row)) {
            return cell;
        }
    }
}

// The caller holds gridMutex. With no wall in reach the result is the end of the ray or the first
// cell beyond the edge, so a distance near rayLength may simply mean open floor.
DataTypes::Vector3 OccupancyGrid::WallPointUnlocked(DataTypes::Pose const& pose) const {
    DataTypes::Vector3 ray(static_cast<float>(rayLength), 0.0f, 0.0f);
    ray.RotateZRad(pose.heading);
    Cell const start = WorldToCell(pose.x, pose.y);
    Cell const end = WorldToCell(static_cast<double>(pose.x) + ray.x, static_cast<double>(pose.y) + ray.y);
    Cell const wall = WalkToWall(start, end);
    // Reverses WorldToCell for an even size: with 100 columns, scale 0.1 and origin 0, column 53
    // gives (53 - 50) * 0.1 = 0.3, the centre of that cell.
    return {static_cast<float>(static_cast<double>(wall.column - sizeX / 2) * scale + originX),
            static_cast<float>(static_cast<double>(wall.row - sizeY / 2) * scale + originY), 0.0f};
}

DataTypes::Vector3 OccupancyGrid::GetClosestWallPoint(DataTypes::Pose pose) {
    std::lock_guard lock(gridMutex);
    return WallPointUnlocked(pose);
}

float OccupancyGrid::GetClosestWallDistance(DataTypes::Pose pose) {
    std::lock_guard lock(gridMutex);
    DataTypes::Vector3 const wall = WallPointUnlocked(pose);
    float const dx = wall.x - pose.x;
    float const dy = wall.y - pose.y;
    // The wall point has z = 0, so pose.z is the whole height difference.
    return std::sqrt(dx * dx + dy * dy + pose.z * pose.z);
}

void OccupancyGrid::GetEdgePoints(std::vector<DataTypes::Vector3>& out) const { out = edgePoints; }

void OccupancyGrid::ShiftScan(DataTypes::Pose pose, std::vector<DataTypes::Vector3>& scan) {
    for (auto& point : scan) {
        point.RotateZRad(pose.heading);
        point.x += pose.x;
        point.y += pose.y;
    }
}

// Adds up, for the shifted points, the distance to the nearest reference point, so the cost grows
// with scan size times reference size. Points with negative z are skipped. Without reference
// points each counted point would add 99999.9, a case AlignScan handles before searching.
double OccupancyGrid::EvaluatePose(std::vector<DataTypes::Vector3> const& scan, DataTypes::Pose pose) const {
    std::vector<DataTypes::Vector3> points = scan;
    ShiftScan(pose, points);
    double sum = 0.0;
    for (auto const& point : points) {
        if (point.z < 0.0f) {
            continue;
        }
        double nearest = 99999.9;
        for (auto const& reference : referencePoints) {
            double const distance = (point - reference).Length();
            if (distance < nearest) {
                nearest = distance;
            }
        }
        sum += nearest;
    }
    return sum;
}

DataTypes::Pose OccupancyGrid::SearchBestAllignment(std::vector<DataTypes::Vector3> const& scan) const {
    std::array<double, 3> value{0.0, 0.0, 0.0}; // rot, x, y
    std::array<double, 3> step{0.0349066, 0.05, 0.05};
    std::array<int, 3> lastDirection{0, 0, 0};
    auto evaluate = [&](std::array<double, 3> const& at) {
        return EvaluatePose(scan, DataTypes::Pose(DataTypes::Vector3(static_cast<float>(at[1]),
                                                                     static_cast<float>(at[2]), 0.0f),
                                                  static_cast<float>(at[0])));
    };
    for (int iteration = 0; iteration < 20; ++iteration) {
        for (std::size_t k = 0; k < 3; ++k) {
            double const e0 = evaluate(value);
            auto lower = value;
            lower[k] -= step[k];
            auto upper = value;
            upper[k] += step[k];
            double const eMinus = evaluate(lower);
            double const ePlus = evaluate(upper);
            if (e0 <= eMinus && e0 <= ePlus) {
                step[k] *= 0.5;
            } else if (e0 <= eMinus) {
                value[k] += step[k];
                if (lastDirection[k] == -1) {
                    step[k] *= 0.5;
                }
                lastDirection[k] = 1;
            } else {
                value[k] -= step[k];
                if (lastDirection[k] == 1) {
                    step[k] *= 0.5;
                }
                lastDirection[k] = -1;
            }
        }
        static_cast<void>(evaluate(value));
    }
    return DataTypes::Pose(DataTypes::Vector3(static_cast<float>(value[1]), static_cast<float>(value[2]), 0.0f),
                           static_cast<float>(value[0]));
}

std::vector<DataTypes::Vector3> OccupancyGrid::AlignScan(std::vector<DataTypes::Vector3> const& scan,
                                                         DataTypes::Pose) {
    if (referencePoints.empty()) {
        return scan;
    }
    DataTypes::Pose const best = SearchBestAllignment(scan);
    std::vector<DataTypes::Vector3> aligned = scan;
    ShiftScan(best, aligned);
    // The three parts are summed over successive calls and used by IntegrateScan. An early return
    // for missing reference points leaves them alone.
    correction[0] += best.heading;
    correction[1] += best.x;
    correction[2] += best.y;
    return aligned;
}

// The name is used as given, whereas LoadGrid puts ".xml" in place of the extension, so a grid is
// found again when its name ends in ".xml". The origin is not stored, and LoadGrid centres a grid
// with an Info element on 0 / 0.
void OccupancyGrid::SaveGrid(std::string const& name) const {
    // Set before the try block so that the error line has a path to show even when ResolveBelow
    // throws.
    std::filesystem::path path = MapsFolder() / name;
    try {
        path = Filesystem::ResolveBelow(MapsFolder(), name);
        std::lock_guard lock(gridMutex);
        // The file layout holds square grids only: its rows are the columns.
        if (sizeX != sizeY) {
            throw std::invalid_argument("grid is not square");
        }
        tinyxml2::XMLDocument document;
        auto* root = document.NewElement("OccGrid");
        document.InsertEndChild(root);
        auto* info = document.NewElement("Info");
        info->SetAttribute("Scale", scale);
        info->SetAttribute("SizeX", sizeX);
        info->SetAttribute("SizeY", sizeY);
        info->SetAttribute("maxDist", maxDist);
        root->InsertEndChild(info);
        for (int k = 0; k < sizeY; ++k) {
            auto* row = document.NewElement("GridRow");
            std::string digits(static_cast<std::size_t>(sizeX), '1');
            for (int j = 0; j < sizeX; ++j) {
                // State plus one as a digit: free -1 is '0', unknown 0 is '1', occupied 1 is '2'.
                // File row k collects column k of the grid over all j, and LoadGrid reads it back
                // with the same indexing.
                digits[static_cast<std::size_t>(j)] =
                    static_cast<char>('0' + cells[static_cast<std::size_t>(k + sizeX * j)].state + 1);
            }
            row->SetAttribute("Cells", digits.c_str());
            root->InsertEndChild(row);
        }
        // A damaged grid of that name (one that could not be read) is kept beside the new one.
        std::filesystem::path kept;
        std::string keepError;
        if (!XmlUtils::KeepDamagedBeforeWrite(path, "OccGrid", kept, keepError)) {
            throw std::runtime_error("the damaged file could not be kept: " + keepError);
        }
        if (!kept.empty()) {
            Log::instance()->addInternal(Logging::LogLevel::WARN, "OccGrid: The damaged grid '%s' is kept as '%s'",
                                         path.string(), kept.string());
        }
        Filesystem::WriteFileAtomic(path, [&](std::FILE* file) { return document.SaveFile(file) == tinyxml2::XML_SUCCESS; });
    } catch (std::exception const&) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "OccGrid: Could not save grid to file '%s'",
                                     path.string());
    }
}

// Stores the reason before the release store of the mode, so a thread that sees SERIOUS_FAIL
// through an acquire load also sees the reason. LoadGrid may call this with gridMutex held, so it
// must not lock that mutex. It hands the result back for use in a return statement.
int OccupancyGrid::RefuseFile(int result, std::string const& line, std::string const& reason) const {
    Log::instance()->addFatal(line);
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL, std::memory_order_release);
    return result;
}

int OccupancyGrid::LoadGrid(std::string const& name) {
    std::string const fileName = MapsFile(name);
    std::filesystem::path path = MapsFolder() / fileName;
    std::error_code error;
    bool found = false;
    try {
        path = Filesystem::ResolveBelow(MapsFolder(), fileName);
        found = std::filesystem::is_regular_file(path, error);
    } catch (Filesystem::PathOutsideFolderException const&) {
        // A name leaving the maps folder is treated as a missing file.
    }
    if (!found) {
        Log::instance()->addInternal(Logging::LogLevel::FATAL, "NavigationMaster: could not find OccGrid ini file: %s",
                                     path.string());
        return RefuseFile(2, "NavigationMaster: could not find map config file: " + path.string(),
                          "101 Map Ini file not found");
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return RefuseFile(3, "NavigationMaster: could not read map ini file XML code correctly: " + path.string(),
                          "102 Map Ini file not valid");
    }
    auto const* root = document.FirstChildElement("OccGrid");
    if (root == nullptr) {
        return RefuseFile(4, "NavigationMaster: line OccGrid not found in Map ini file!", "103 Map Ini file not complete");
    }

    std::lock_guard lock(gridMutex);
    auto const* info = root->FirstChildElement("Info");
    float fileScale = 0.0f;
    float fileMaxDist = 0.0f;
    // Without an Info element the present sizes apply, and the rows must fit the grid already in
    // memory, which keeps its scale and origin. With one, a missing size attribute stays at 0.
    int fileSizeX = sizeX;
    int fileSizeY = sizeY;
    if (info != nullptr) {
        fileSizeX = 0;
        fileSizeY = 0;
        info->QueryFloatAttribute("Scale", &fileScale);
        info->QueryFloatAttribute("maxDist", &fileMaxDist);
        info->QueryIntAttribute("SizeX", &fileSizeX);
        info->QueryIntAttribute("SizeY", &fileSizeY);
    }
    // Only a square grid whose rows match its sizes is taken; anything else
    // is refused before a cell is touched.
    std::vector<char const*> rows;
    // For sizes of 3 and 3 exactly three rows of three characters pass. The row count is tested
    // before the push, so a surplus row ends the loop as a mismatch.
    bool matches = fileSizeX == fileSizeY && fileSizeX >= 0;
    for (auto const* row = root->FirstChildElement("GridRow"); matches && row != nullptr;
         row = row->NextSiblingElement("GridRow")) {
        char const* digits = row->Attribute("Cells");
        matches = digits != nullptr && std::char_traits<char>::length(digits) == static_cast<std::size_t>(fileSizeX) &&
                  rows.size() < static_cast<std::size_t>(fileSizeY);
        // The pointers refer to text owned by document, which must outlive their use below.
        rows.push_back(digits);
    }
    if (!matches || rows.size() != static_cast<std::size_t>(fileSizeY)) {
        return RefuseFile(4, "NavigationMaster: OccGrid rows do not match the grid size in Map ini file: " + path.string(),
                          "103 Map Ini file not complete");
    }
    if (info != nullptr) {
        InitializeUnlocked(fileSizeX, fileSizeY, fileScale, 0.0, 0.0, fileMaxDist);
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        for (int j = 0; j < sizeX; ++j) {
            // Undoes the digit offset of SaveGrid. Other characters are not refused: '5' becomes
            // state 4, which EncodeGrid draws in dark grey.
            cells[k + static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(j)].state = rows[k][j] - '1';
        }
    }
    changed = true;
    return 0;
}

void OccupancyGrid::EncodeGrid(std::vector<char>& out) {
    std::lock_guard lock(gridMutex);
    // A new image is built per call, so holders of an earlier lastImage keep their pixels
    // unchanged.
    auto image = std::make_shared<GridImage>();
    image->width = static_cast<uint32_t>(sizeX);
    image->height = static_cast<uint32_t>(sizeY);
    image->pixels.resize(cells.size() * 3);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        unsigned char red = 50;
        unsigned char green = 50;
        unsigned char blue = 50;
        switch (cells[i].state) {
        case -1:
            red = green = blue = 255;
            break;
        case 0:
            red = green = blue = 127;
            break;
        case 1:
            red = green = blue = 0;
            break;
        default:
            break;
        }
        image->pixels[3 * i] = red;
        image->pixels[3 * i + 1] = green;
        image->pixels[3 * i + 2] = blue;
    }
    // Kept before the encoder is consulted, so the picture is available even when none is
    // installed.
    lastImage = image;
    out.clear();
    if (m_Encoder) {
        m_Encoder->EncodeOvix(*image, out);
    }
}

std::string OccupancyGrid::ToString() const {
    std::ostringstream text;
    // Three significant digits, not decimals: a scale of 0.12345 appears as 0.123, and the cell
    // values are shortened likewise.
    text << std::setprecision(3) << sizeX << " " << sizeY << " " << scale << " ";
    for (auto const& cell : cells) {
        text << cell.state << " " << cell.value << " ";
    }
    return text.str();
}

std::string OccupancyGrid::RowToString(int k) const {
    std::string digits;
    if (k < 0) {
        return digits;
    }
    for (int j = 0; j < sizeX; ++j) {
        // Same indexing as SaveGrid. For a grid that is not square the bound cuts the row short:
        // with 4 columns and 2 rows, k = 1 reads cells 1 and 5 and stops at 9.
        std::size_t const index = static_cast<std::size_t>(k) + static_cast<std::size_t>(sizeX) * j;
        if (index >= cells.size()) {
            break;
        }
        digits.push_back(static_cast<char>('0' + cells[index].state + 1));
    }
    return digits;
}

} // namespace Tarvik::Navigation
