#pragma once
// The owner of localisation and mapping of a mobile platform. This build has
// no localisation yet: no navigation thread runs, and the line map, the
// markers, the particles, the latest scan and the occupancy grid hold what
// was last loaded or handed in through the Update* setters (the place where
// the localisation will write them). Every accessor locks the master.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::MobilePlatform {
class PlatformKinematic;
} // namespace Tarvik::MobilePlatform

namespace Tarvik::Navigation {

// A grid of occupancy values (0 free ... 255 occupied), row by row.
class GridSnapshot {
public:
    unsigned width{0};
    unsigned height{0};
    float resolution{0.05f}; // m per cell
    std::vector<uint8_t> cells;

    // "<width> <height> <resolution> <cells in Base64>".
    std::string EncodeGrid() const;
};

// The values of the platform file's SLAM section that a client may read and
// change, in the order the clients send them.
struct SLAMParameters {
    int nrOfSLAMParticles{100};
    int nrOfSearchParticles{1000};
    float motionModelStandardDeviation{0.05f};
    int minPointsPerFeature{8};
    // lineMaxNeighbourDist, ResidualFactor, lambda, AngularResolution,
    // Mapfitting maxAngleDiff, maxAverageLineDist, localMapSize, weightTheta,
    // weightRho, MapPruning maxAngleDiff, maxAverageLineDist and three map
    // and search values.
    std::array<float, 14> values{0.1f, 3.0f, 0.5f, 0.25f, 10.0f, 0.1f, 10.0f,
                                 1.0f, 1.0f, 5.0f, 0.05f, 1.0f,  1.0f, 1.0f};

    bool operator==(SLAMParameters const& o) const {
        return nrOfSLAMParticles == o.nrOfSLAMParticles && nrOfSearchParticles == o.nrOfSearchParticles &&
               motionModelStandardDeviation == o.motionModelStandardDeviation &&
               minPointsPerFeature == o.minPointsPerFeature && values == o.values;
    }
};

class NavigationMaster {
public:
    using PointList = std::vector<DataTypes::Vector3>;

    // Switches SLAM on for the named platform.
    void ActivateSLAM(std::string const& platformName,
                      std::shared_ptr<MobilePlatform::PlatformKinematic> const& platformKinematic);
    void DeactivateSLAM();
    // Starts the navigation thread (marks it running; there is no thread yet).
    void Start();
    // Stops the navigation thread and clears the SLAM buffers.
    void Shutdown();
    // Writes the current SLAM parameters back into the platform file.
    void UpdateConfiguration(std::string const& platformFile);

    // --- maps ---
    // Forgets the line map, the markers and the grid.
    void ClearMap();
    // Reads a map written by SaveMapAndGrid; false (map unchanged) when the
    // file cannot be read or is not a map.
    bool LoadMap(std::filesystem::path const& file);
    // Writes the line map and the markers (atomically); false on failure.
    bool SaveMapAndGrid(std::filesystem::path const& file);
    void SetSearchSeed(DataTypes::Pose const& seed);
    DataTypes::Pose GetSearchSeed() const;
    void FreezeMapping(bool frozen);
    bool IsMappingFrozen() const { return m_MappingFrozen.load(); }
    bool IsPoseInMapKnown() const { return m_PoseInMapKnown.load(); }

    // The map's line segments (rawFeatures false) or the last scan's line
    // features (true), each segment a list of its points; returns the map's
    // importance value.
    float GetLineMap(std::vector<PointList>& lines, bool rawFeatures) const;
    void GetParticles(std::vector<DataTypes::Pose>& particles) const;
    void GetLatestScan(PointList& scan) const;
    void GetMarkerPositions(std::vector<DataTypes::Pose>& markers) const;
    SLAMParameters GetSLAMParameters() const;
    void SetSLAMParameters(SLAMParameters const& parameters);
    // True when the grid changed since the last call (the call clears it).
    bool GridChanged();
    GridSnapshot GetGrid() const;

    // --- what the localisation produces ---
    void UpdateLineMap(std::vector<PointList> lines, float importance);
    void UpdateRawFeatures(std::vector<PointList> lines);
    void UpdateParticles(std::vector<DataTypes::Pose> particles);
    void UpdateLatestScan(PointList scan);
    void UpdateMarkers(std::vector<DataTypes::Pose> markers);
    void UpdateGrid(GridSnapshot grid);
    void SetPoseInMapKnown(bool known) { m_PoseInMapKnown = known; }
    // Everything back to the state of a fresh start (SLAM off, empty map).
    void Reset();

    std::atomic<bool> running{false};
    std::atomic<bool> slamActive{false};
    std::atomic<bool> gridLocalisationActive{false};
    std::atomic<bool> addScansToGrid{false};

    static NavigationMaster m_Instance;

private:
    mutable std::mutex m_Mutex;
    std::string m_PlatformName;
    std::vector<PointList> m_LineMap;
    float m_Importance{0.0f};
    std::vector<PointList> m_RawFeatures;
    std::vector<DataTypes::Pose> m_Particles;
    PointList m_LatestScan;
    std::vector<DataTypes::Pose> m_Markers;
    DataTypes::Pose m_SearchSeed;
    SLAMParameters m_Parameters;
    GridSnapshot m_Grid;
    bool m_GridChanged{false};
    std::atomic<bool> m_MappingFrozen{false};
    std::atomic<bool> m_PoseInMapKnown{false};
};

} // namespace Tarvik::Navigation
