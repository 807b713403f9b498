#pragma once
// The process-wide owner of the localisation and mapping of a mobile
// platform. The control cycle hands it the newest odometry pose and range
// scan every cycle; a navigation thread cuts each scan into wall segments
// and runs one step of the mapping filter (or, while the platform has not
// yet found itself in a loaded map, one step of the global search) and
// hands the corrected pose back to the next cycle. The PC clients and the
// missions load, save, clear and freeze the map, read what the filter shows
// and change its parameters; the platform file's SLAM section configures it
// and receives the parameters back.
//
// Locks, always taken in this order: scanPoseMutex (the cycle's hand-over),
// slamMutex (the filter, the search, the features and the parameters),
// mapLock (the copies the readers see). The cycle's calls never wait for a
// step: the navigation thread holds scanPoseMutex only to take a scan over,
// and GetSensorPose skips a cycle rather than wait for mapLock.

#include "navigation/FastSLAM.h"
#include "navigation/FeatureExtraction.h"
#include "navigation/LineSegment.h"
#include "navigation/LocalizationMonteCarlo.h"
#include "navigation/Map.h"
#include "navigation/MonteCarloLocalization.h"
#include "navigation/MotionModel.h"
#include "navigation/OccupancyGrid.h"
#include "navigation/FilterParticles.h"

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::MobilePlatform {
class PlatformKinematic;
} // namespace Tarvik::MobilePlatform

namespace Tarvik::Navigation {

// Where the navigation takes its range scans from. The sensors live beside
// navigation, so the layer that owns both installs an adapter over the
// sensor master.
class ScanSource {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using MeasuredTime = std::chrono::steady_clock::time_point;
    virtual ~ScanSource() = default;
    // When a scan newer than `since` exists: it replaces `out` (copied into
    // the list's capacity), `since` moves to its time, true. Otherwise false
    // and nothing changes. Called on the control cycle: must not block long.
    virtual bool GetContour(std::vector<DataTypes::Vector3>& out, TimePoint& since) = 0;
    // GetContour, and with a scan `measured` takes the time the scan was
    // measured at. A source that does not know it gives MeasuredTime::max():
    // the scan counts as measured in the cycle that takes it over.
    virtual bool GetMeasuredContour(std::vector<DataTypes::Vector3>& out, TimePoint& since, MeasuredTime& measured) {
        bool const taken = GetContour(out, since);
        if (taken) {
            measured = MeasuredTime::max();
        }
        return taken;
    }
    // A contour sensor or a lidar is active.
    virtual bool ContourSourceActive() = 0;
    // The sensors hold data that was not read yet.
    virtual bool NewDataAvailable() = 0;
};

struct SlamSettings;

class NavigationMaster {
public:
    using PointList = std::vector<DataTypes::Vector3>;
    // Told the marker poses of the map after it changed.
    using MarkerPosesListener = void (*)(std::vector<DataTypes::Pose>& markers);
    // Told whether the platform's pose in the map is known.
    using PoseFoundListener = void (*)(bool found);
    // Told the corrected platform pose after a loop closure.
    using CoordinateChangeListener = void (*)(DataTypes::Pose pose);

    NavigationMaster();
    ~NavigationMaster();
    NavigationMaster(NavigationMaster const&) = delete;
    NavigationMaster& operator=(NavigationMaster const&) = delete;

    // --- configuration ---
    // Reads the SLAM section of the platform's file (Data/MobilePlatforms)
    // and configures the components: 0 done, 2 no such file, 3 not XML, 4 a
    // required element missing (2 to 4 put the system into its
    // serious-failure mode). Without a SLAM section nothing changes unless
    // `force` is set; then every value takes its default.
    int32_t Init(std::string const& platformName,
                 std::shared_ptr<MobilePlatform::PlatformKinematic> const& platformKinematic, bool force);
    // Init with force; SLAM is switched on when it returns 0. Nothing while SLAM runs.
    void ActivateSLAM(std::string const& platformName,
                      std::shared_ptr<MobilePlatform::PlatformKinematic> const& platformKinematic);
    // SLAM stops; the thread keeps running without work.
    void DeactivateSLAM();
    // Writes the current parameters into the platform file's SLAM section
    // (only active 0 while SLAM is off): 0 written or nothing to write, 1
    // the file could not be read, 2 no MobilePlatform element. Throws
    // std::runtime_error when the file could not be replaced; the old file is kept then.
    int32_t UpdateConfiguration(std::string const& platformFile);
    // The source of the range scans; installed before Start.
    void SetScanSource(std::shared_ptr<ScanSource> source);

    // --- the navigation thread ---
    // Starts the thread when it does not run and SLAM or grid localisation is active.
    void Start();
    // Stops and joins the thread and clears the filter's buffers.
    void Shutdown();

    // --- every control cycle ---
    // Takes the odometry pose and the newest scan over (a scan the thread has
    // not taken yet is replaced). The scan goes to the filter with the
    // odometry of the cycle it was measured in (see OdometryAt), not with
    // that of the cycle that took it over; `now` is the cycle's time on the
    // clock the scans are measured on.
    void UpdateScanAndPose(DataTypes::Pose const& odometry,
                           ScanSource::MeasuredTime now = ScanSource::MeasuredTime::clock::now());
    // Once per new SLAM result while the pose in the map is known: heading,
    // x and y of the best particle, true. Otherwise false, `out` unchanged.
    bool GetSensorPose(DataTypes::Pose& out);

    // --- state ---
    // Whether the pose in the map is known; true while SLAM is off.
    bool IsPoseInMapKnown() const;
    // The occupancy grid changed; false without a grid.
    bool GridChanged() const;
    // The occupancy grid, or none; the clients encode it for the grid message.
    std::shared_ptr<OccupancyGrid> GetOccupancyGrid() const;
    // Mapping is frozen: the filter localises on its map without changing it.
    bool IsMappingFrozen() const;

    // --- maps (names resolve below Data/Maps) ---
    // With SLAM active: when the named line map loads (the name reads as
    // SaveMapAndGrid writes it), the filter restarts, mapping freezes and the
    // platform looks for itself in it; a map that cannot be loaded changes
    // nothing. With grid localisation the grid of the name loads. True when
    // a map or grid was loaded.
    bool LoadMap(std::string const& name);
    // Saves the grid (grid localisation) and the filter's map (SLAM) under the name.
    void SaveMapAndGrid(std::string const& name);
    void SetMapname(std::string const& name);
    // Saves the filter's map under the name set by SetMapname.
    void SaveMap();
    // Drops the loaded map and everything mapped; the pose counts as known.
    // A pose that was known stays (the map is built anew around it); else
    // the filter starts at its reset pose.
    void ClearMap();
    void FreezeMapping(bool freeze);
    void ResetParticles();
    // The odometry poses and the filter start again at the pose.
    void Reset(DataTypes::Pose const& pose);
    void ResetParticlesToPose(DataTypes::Pose const& pose);
    // A seed for the global search while the pose in the map is not known.
    void SetSearchSeed(DataTypes::Pose const& pose);
    // Corrects the map with a marker seen at `measured` (relative to the
    // platform) whose true pose is `known`; `knownDefined` stores it when new.
    void CloseLoopWithKnownPosition(DataTypes::Pose const& measured, DataTypes::Pose const& known,
                                    bool knownDefined);

    // --- what the clients and missions read ---
    // Appends the marker poses of the filter's map while SLAM is active.
    // Callable from inside the listeners.
    void GetMarkerPositions(std::vector<DataTypes::Pose>& markers) const;
    // A copy of the best particle's map, taken between two steps. Throws
    // std::out_of_range when the filter has no particle.
    SLAM::Map GetMap() const;
    void GetParticles(std::vector<DataTypes::Pose>& particles) const;
    // The newest processed scan, handed out once (a second call gives an empty list).
    void GetLatestScan(PointList& scan);
    // The map's segments (raw false) or the newest scan's features (raw
    // true) as point pairs; the best particle's weight for the map, else 0.
    float GetLineMap(std::vector<PointList>& lines, bool raw) const;
    // The 19 SLAM parameters (angles in radians); the first is left as it is.
    void GetSLAMParameters(int32_t& unused, int32_t& nrOfSLAMParticles, int32_t& nrOfSearchParticles,
                           float& standardDeviation, int32_t& minPointsPerFeature, float& lineMaxNeighbourDist,
                           float& residualFactor, float& lambda, float& angularResolution, float& fitMaxAngleDiff,
                           float& fitMaxAverageLineDist, float& localMapSize, float& weightTheta, float& weightRho,
                           float& pruneMaxAngleDiff, float& pruneMaxAverageLineDist, float& minimumFeatureLength,
                           float& lowerAcceptanceRatio, float& upperAcceptanceRatio) const;
    // New parameters (the first is ignored); the search and the filter restart.
    void SetSLAMParameters(int32_t unused, int32_t nrOfSLAMParticles, int32_t nrOfSearchParticles,
                           float standardDeviation, int32_t minPointsPerFeature, float lineMaxNeighbourDist,
                           float residualFactor, float lambda, float angularResolution, float fitMaxAngleDiff,
                           float fitMaxAverageLineDist, float localMapSize, float weightTheta, float weightRho,
                           float pruneMaxAngleDiff, float pruneMaxAverageLineDist, float minimumFeatureLength,
                           float lowerAcceptanceRatio, float upperAcceptanceRatio);
    // The grid localisation's pose and score.
    void GetRobotSensorPosition(DataTypes::Pose& pose, double& score) const;

    // --- the navigation thread's work ---
    // One SLAM step on the scan handed over, when there is one.
    void UpdateSLAM();
    // One grid-localisation step when the sensors have new data.
    void UpdateAMCL();
    // The particles shown to the clients; runs with mapLock held.
    void UpdateParticleSwarm();
    void NavigationThread();
    // Rounds the navigation thread has run since it started: an idle thread adds none.
    uint64_t NavigationRounds() const { return navigationRounds; }
    // Rounds the navigation thread has finished since it started: a step
    // counted here has posted its pose for the next cycle.
    uint64_t FinishedNavigationRounds() const { return finishedNavigationRounds; }

    // Listeners, installed by the Ovix server manager; called with slamMutex held.
    std::atomic<MarkerPosesListener> markerPosesListener{nullptr};
    std::atomic<PoseFoundListener> poseFoundListener{nullptr};
    std::atomic<CoordinateChangeListener> coordinateChangeListener{nullptr};

    std::atomic<bool> slamActive{false};
    std::atomic<bool> gridLocalisationActive{false};
    // Grid localisation also writes each scan into the grid.
    std::atomic<bool> integrateScansIntoGrid{false};

    static NavigationMaster m_Instance;

private:
    // Configures the components from the SLAM section's values.
    void Configure(SlamSettings const& settings);
    // Hands FastSLAM's marker poses to the listener; slamMutex held.
    void TellMarkerPoses();
    // Refreshes bestParticle from FastSLAM; slamMutex and mapLock (exclusive) held.
    void RefreshBestParticle();
    bool SlamWork() const;
    // The odometry of the first cycle whose time is at or after `measured`:
    // the simulated sensor stamps its scan with the time the cycle gave it
    // the pose it casts from, just before the same cycle hands its odometry
    // here. Older than every kept cycle: the oldest; newer than all: the
    // newest. scanPoseMutex held.
    DataTypes::Pose OdometryAt(ScanSource::MeasuredTime measured) const;

    // The odometry of the last cycles with their times, newest at
    // recentOdometry[(recentNext + RecentCycles - 1) % RecentCycles]: a scan
    // that waited longer than them for the cycle goes with the oldest.
    struct CycleOdometry {
        ScanSource::MeasuredTime time{};
        DataTypes::Pose pose;
    };
    static constexpr std::size_t RecentCycles = 64;
    std::array<CycleOdometry, RecentCycles> recentOdometry{};
    std::size_t recentNext{0};
    std::size_t recentCount{0};

    DataTypes::Pose previousPose;
    DataTypes::Pose currentPose;
    // The odometry of the cycle the pending scan was measured in.
    DataTypes::Pose scanPose;
    PointList pendingScan;
    ScanSource::TimePoint scanTime{};
    DataTypes::Pose gridPose;
    double gridQuality{0.0};
    LocalizationMonteCarlo gridLocalisation;
    std::shared_ptr<OccupancyGrid> occupancyGrid;
    std::atomic<bool> stopRequested{true};
    std::atomic<uint64_t> navigationRounds{0};
    std::atomic<uint64_t> finishedNavigationRounds{0};
    std::thread navigationThread;
    mutable std::mutex scanPoseMutex;
    // Wakes the idle navigation thread (waits with scanPoseMutex).
    std::condition_variable scanArrived;
    // Recursive so that the listeners, which run with it held, can read the marker poses.
    mutable std::recursive_mutex slamMutex;
    std::atomic<bool> newScan{false};
    std::shared_ptr<MobilePlatform::PlatformKinematic> platform;
    std::shared_ptr<ScanSource> scanSource;
    SLAM::FastSLAM fastSlam;
    SLAM::MonteCarloLocalization globalSearch;
    SLAM::FeatureExtraction featureExtraction;
    std::shared_ptr<SLAM::MotionModel> motionModel;
    std::vector<SLAM::LineSegment> features;
    // The scan the navigation thread took over; swapped with pendingScan.
    PointList stepScan;
    mutable std::shared_mutex mapLock;
    SLAM::MappingParticle bestParticle;
    std::vector<DataTypes::Pose> particlePoses;
    PointList latestScan;
    std::atomic<bool> poseInMapKnown{true};
    std::atomic<bool> poseResultPending{false};
    int32_t updatePeriodMs{0};
    std::string mapName;
};

} // namespace Tarvik::Navigation
