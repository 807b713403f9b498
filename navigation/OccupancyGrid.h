#pragma once
// A square-cell map of free, unknown and occupied floor around a mobile
// platform: it marks range-sensor rays while the platform stands still,
// answers the distance to the first wall along a heading, aligns scans to
// reference points, is stored as an XML file below Data/Maps and renders
// itself as an image for the PC clients.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Navigation {

struct gridCell {
    int32_t state{0}; // -1 free, 0 unknown, 1 occupied (a file may hold other values)
    double value{0.0};
};

// The grid drawn as RGB pixels, one per cell, rows from grid row 0.
struct GridImage {
    uint32_t width{0};
    uint32_t height{0};
    std::vector<unsigned char> pixels; // width * height * 3 bytes: R, G, B
};

// Turns a rendered grid into the image text the PC clients receive. The
// image encodings live beside the cameras, which navigation does not reach;
// the layer that sends the grid to the clients installs an encoder.
class GridImageEncoder {
public:
    virtual ~GridImageEncoder() = default;
    // Replaces `out` by the client text of the image (with its closing zero
    // byte), or leaves it empty when the image cannot be encoded.
    virtual void EncodeOvix(GridImage const& image, std::vector<char>& out) const = 0;
};

class OccupancyGrid {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    OccupancyGrid();
    OccupancyGrid(OccupancyGrid const&) = delete;
    OccupancyGrid& operator=(OccupancyGrid const&) = delete;

    void Initialize(int sizeX, int sizeY, double scale, double originX, double originY, double maxDist);
    void ResetGrid();

    // The state of the cell holding the world point; 2 outside the grid.
    int GetCellState(double x, double y) const;
    // Sets the cell at the point (moved back by half a cell) when it lies
    // inside; marks the grid changed in any case.
    void ChangeCellState(double x, double y, int state);
    // True when no cell is known (also for a grid without cells).
    bool Empty() const;

    // Frees the unknown cells along the ray from cell (c0, r0) towards
    // (c1, r1) and occupies the end cell when it lies inside the grid.
    void AddLaserLine(int c0, int r0, int c1, int r1);
    // Marks the rays of a scan (sensor frame) taken at `pose`, once per
    // standstill of more than 3 s.
    void IntegrateScan(DataTypes::Pose pose, std::vector<DataTypes::Vector3> const& scan);
    // Seconds the pose has stood still; 0 (and re-armed) when it moved.
    double PoseStableSinceSeconds(DataTypes::Pose pose);

    // The first occupied cell along the pose's heading, within rayLength.
    float GetClosestWallDistance(DataTypes::Pose pose);
    DataTypes::Vector3 GetClosestWallPoint(DataTypes::Pose pose);
    void GetEdgePoints(std::vector<DataTypes::Vector3>& out) const;

    // Scan alignment against referencePoints: lower sums are better.
    double EvaluatePose(std::vector<DataTypes::Vector3> const& scan, DataTypes::Pose pose) const;
    DataTypes::Pose SearchBestAllignment(std::vector<DataTypes::Vector3> const& scan) const;
    std::vector<DataTypes::Vector3> AlignScan(std::vector<DataTypes::Vector3> const& scan, DataTypes::Pose pose);
    // Rotates every point by the pose's heading, then moves it by its x and y.
    static void ShiftScan(DataTypes::Pose pose, std::vector<DataTypes::Vector3>& scan);

    // Writes the grid file below Data/Maps; failures are logged.
    void SaveGrid(std::string const& name) const;
    // Reads "<name without extension>.xml" below Data/Maps: 0 read, 2 no
    // such file, 3 not XML, 4 no grid in it or a grid that does not match
    // its sizes. Failures put the controller into its serious-failure mode.
    int LoadGrid(std::string const& name);

    // Renders the grid (kept in lastImage) and writes its client text into
    // `out`; `out` stays empty while no encoder is installed.
    void EncodeGrid(std::vector<char>& out);
    void SetImageEncoder(std::shared_ptr<GridImageEncoder const> encoder);

    std::string ToString() const;
    // The digits of the k-th row of the grid file.
    std::string RowToString(int k) const;

    // The time source of the standstill test; the system clock unless replaced.
    void SetClock(Clock clock);
    // The folder of the grid files: Data/Maps below the system's base path.
    static std::filesystem::path MapsFolder();

    std::vector<DataTypes::Vector3> edgePoints;
    mutable std::mutex gridMutex;
    double originX{0.0}; // m, world position of the grid centre
    double originY{0.0};
    double scale{0.0}; // m, edge length of a cell
    int32_t sizeX{0};  // columns
    int32_t sizeY{0};  // rows
    std::vector<gridCell> cells; // column c, row r at c + sizeX * r
    std::atomic<bool> changed{false};
    bool scanIntegrated{false};
    double maxDist{0.0};
    double rayLength{10.0}; // m
    std::vector<DataTypes::Vector3> referencePoints;
    std::array<float, 3> correction{}; // heading (rad), x, y
    DataTypes::Pose lastPose;
    std::chrono::system_clock::time_point stableSince{};
    std::shared_ptr<GridImage const> lastImage;

private:
    struct Cell {
        int64_t column;
        int64_t row;
    };

    void InitializeUnlocked(int sizeX, int sizeY, double scale, double originX, double originY, double maxDist);
    bool Inside(int64_t column, int64_t row) const;
    Cell WorldToCell(double x, double y) const;
    // The cell reached from `start` towards `end`, stopping at the first
    // occupied cell or the first cell outside after a step.
    Cell WalkToWall(Cell start, Cell end) const;
    DataTypes::Vector3 WallPointUnlocked(DataTypes::Pose const& pose) const;
    double StandstillSeconds(DataTypes::Pose const& pose, std::chrono::system_clock::time_point now);
    int RefuseFile(int result, std::string const& line, std::string const& reason) const;

    Clock m_Clock;
    std::shared_ptr<GridImageEncoder const> m_Encoder;
};

} // namespace Tarvik::Navigation
