// The navigation master's thread, the control cycle's hand-over and the map
// and parameter operations. Its platform-file section is read and written
// in NavigationMasterPlatformFile.cpp.

#include "navigation/NavigationMaster.h"
#include "navigation/NavigationMasterSettings.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tarvik::Navigation {

using DataTypes::Pose;
using Logging::LogLevel;

namespace {

// The reference weight of the particle resets the clients and the map operations ask for.
constexpr float ResetWeight = 1000.0f;
// Room for one lidar revolution, so the cycle's hand-over copies into existing capacity.
constexpr std::size_t ScanCapacity = 8192;

} // namespace

NavigationMaster NavigationMaster::m_Instance;

NavigationMaster::NavigationMaster()
    // Until Init makes the configured one, a model with the section's
    // default values, so nothing runs without a random source.
    : motionModel(std::make_shared<SLAM::MotionModel>(nullptr, 0.1, 0.001, 0.001, 0.0025)) {
    pendingScan.reserve(ScanCapacity);
    stepScan.reserve(ScanCapacity);
    latestScan.reserve(ScanCapacity);
}

NavigationMaster::~NavigationMaster() { Shutdown(); }

void NavigationMaster::ActivateSLAM(std::string const& platformName,
                                    std::shared_ptr<MobilePlatform::PlatformKinematic> const& platformKinematic) {
    if (slamActive) {
        return;
    }
    if (Init(platformName, platformKinematic, true) == 0) {
        {
            std::lock_guard lock(scanPoseMutex);
            slamActive = true;
        }
        scanArrived.notify_all();
    }
}

void NavigationMaster::DeactivateSLAM() { slamActive = false; }

void NavigationMaster::SetScanSource(std::shared_ptr<ScanSource> source) {
    std::lock_guard lock(scanPoseMutex);
    scanSource = std::move(source);
}

// --- the navigation thread ---

void NavigationMaster::Start() {
    if (!stopRequested || (!slamActive && !gridLocalisationActive)) {
        return;
    }
    Log::addInfo("NavigationMaster: Starting NavigationThread...");
    if (navigationThread.joinable()) {
        navigationThread.join(); // a thread left by a stop request that nobody joined
    }
    stopRequested = false;
    navigationRounds = 0;
    finishedNavigationRounds = 0;
    navigationThread = std::thread([this] { NavigationThread(); });
}

void NavigationMaster::Shutdown() {
    {
        std::lock_guard lock(scanPoseMutex);
        stopRequested = true;
    }
    scanArrived.notify_all();
    if (slamActive) {
        std::lock_guard slam(slamMutex);
        fastSlam.ClearBuffer();
        std::unique_lock map(mapLock);
        bestParticle.map.Reset();
    }
    if (navigationThread.joinable() && navigationThread.get_id() != std::this_thread::get_id()) {
        navigationThread.join();
    }
}

bool NavigationMaster::SlamWork() const { return slamActive && newScan; }

void NavigationMaster::NavigationThread() {
    while (!stopRequested) {
        {
            // Idle until a scan is handed over (or the thread must stop). Grid
            // localisation asks the sensors itself and so looks every few milliseconds.
            std::unique_lock lock(scanPoseMutex);
            auto const ready = [this] { return stopRequested || SlamWork(); };
            if (gridLocalisationActive) {
                scanArrived.wait_for(lock, std::chrono::milliseconds(10), ready);
            } else {
                scanArrived.wait(lock, [&] { return ready() || gridLocalisationActive; });
            }
        }
        if (stopRequested) {
            break;
        }
        ++navigationRounds;
        if (slamActive) {
            UpdateSLAM();
        }
        if (gridLocalisationActive) {
            UpdateAMCL();
        }
        ++finishedNavigationRounds;
        if (updatePeriodMs >= 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(updatePeriodMs));
        }
    }
}

// --- every control cycle ---

void NavigationMaster::UpdateScanAndPose(Pose const& odometry, ScanSource::MeasuredTime now) {
    bool scan = false;
    {
        std::lock_guard lock(scanPoseMutex);
        currentPose.heading = odometry.heading;
        currentPose.x = odometry.x;
        currentPose.y = odometry.y;
        recentOdometry[recentNext] = {now, currentPose};
        recentNext = (recentNext + 1) % RecentCycles;
        recentCount = std::min(recentCount + 1, RecentCycles);
        pendingScan.clear();
        ScanSource::MeasuredTime measured = ScanSource::MeasuredTime::max();
        scan = scanSource != nullptr && scanSource->GetMeasuredContour(pendingScan, scanTime, measured);
        if (scan) {
            scanPose = OdometryAt(measured);
        }
        newScan = scan;
    }
    if (scan) {
        scanArrived.notify_one();
    }
}

Pose NavigationMaster::OdometryAt(ScanSource::MeasuredTime measured) const {
    Pose pose = currentPose;
    // From the newest cycle back, as long as the cycles ran at or after the measurement.
    for (std::size_t i = 1; i <= recentCount; ++i) {
        CycleOdometry const& cycle = recentOdometry[(recentNext + RecentCycles - i) % RecentCycles];
        if (cycle.time < measured) {
            break;
        }
        pose = cycle.pose;
    }
    return pose;
}

bool NavigationMaster::GetSensorPose(Pose& out) {
    if (!poseResultPending || !poseInMapKnown) {
        return false;
    }
    // The cycle does not wait for a writer: the pose stays pending for the next cycle.
    std::shared_lock lock(mapLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    out.heading = bestParticle.pose.heading;
    out.x = bestParticle.pose.x;
    out.y = bestParticle.pose.y;
    poseResultPending = false;
    return true;
}

// --- the navigation step ---

void NavigationMaster::UpdateSLAM() {
    if (!newScan) {
        return;
    }
    Pose previous;
    Pose current;
    {
        // Only the hand-over itself holds the cycle's lock: the scan's
        // points move into the step's buffer (the buffers trade places).
        std::lock_guard lock(scanPoseMutex);
        previous = previousPose;
        current = scanPose;
        // The next increment starts from the pose of this step.
        previousPose = current;
        stepScan.swap(pendingScan);
        pendingScan.clear();
        newScan = false;
    }
    bool posted = false;
    bool motionLeft = false;
    {
        std::lock_guard slam(slamMutex);
        if (!stepScan.empty()) {
            // An empty scan keeps the previous scan's features.
            features.clear();
            featureExtraction.SequentialSegmentation(stepScan, features);
            std::unique_lock map(mapLock);
            latestScan.assign(stepScan.begin(), stepScan.end());
        }
        SLAM::ControlPosition control;
        control.translation =
            DataTypes::Vector3(current.x - previous.x, current.y - previous.y, current.z - previous.z);
        control.rotation = static_cast<double>(current.heading) - static_cast<double>(previous.heading);
        control.odometryPose = current;

        if (poseInMapKnown) {
            fastSlam.Step_parallel(features, control);
            // A step without lines moves nothing: the cycle goes on with its
            // odometry, and the motion is left to the next step.
            motionLeft = features.empty();
            // A filter emptied by a shutdown has no pose to give.
            posted = !motionLeft && !fastSlam.Particles().empty();
        } else if (globalSearch.Step(features, control)) {
            poseInMapKnown = true;
            Pose const found = globalSearch.GetBestPose();
            posted = true;
            Log::instance()->addInternal(LogLevel::INFO, "NavigationMaster: Found initial pose: X=%0.2f Y=%0.2f h=%0.2f",
                                         found.x, found.y, found.heading * DegreesPerRadian);
            fastSlam.Reset(found, globalSearch.SearchMap());
            TellMarkerPoses();
            if (PoseFoundListener const listener = poseFoundListener) {
                listener(true);
            }
        }
        // The readers' copies; a reader holding them makes this step skip the refresh.
        std::unique_lock map(mapLock, std::try_to_lock);
        if (map.owns_lock()) {
            RefreshBestParticle();
            UpdateParticleSwarm();
        }
    }
    if (motionLeft) {
        // The next increment starts where this step's started, unless a reset
        // placed the platform meanwhile.
        std::lock_guard lock(scanPoseMutex);
        if (previousPose == current) {
            previousPose = previous;
        }
    }
    // Published once the best particle holds this step's pose.
    if (posted) {
        poseResultPending = true;
    }
}

void NavigationMaster::RefreshBestParticle() {
    if (fastSlam.Particles().empty()) {
        return;
    }
    bestParticle = fastSlam.GetBestParticle();
}

void NavigationMaster::UpdateParticleSwarm() {
    particlePoses.clear();
    if (slamActive) {
        if (poseInMapKnown) {
            fastSlam.GetParticlePoses(particlePoses);
        } else {
            globalSearch.GetParticlePoses(particlePoses);
        }
        particlePoses.push_back(bestParticle.pose);
    } else if (gridLocalisationActive) {
        gridLocalisation.GetParticles(particlePoses);
    }
}

void NavigationMaster::UpdateAMCL() {
    std::shared_ptr<ScanSource> source;
    {
        std::lock_guard lock(scanPoseMutex);
        source = scanSource;
    }
    if (source == nullptr || !source->ContourSourceActive() || !source->NewDataAvailable()) {
        return;
    }
    ControlPosition control;
    std::vector<DataTypes::Vector3> scan;
    {
        // The grid filter takes the increment the other way round: previous minus current.
        std::lock_guard lock(scanPoseMutex);
        control.dx = previousPose.x - currentPose.x;
        control.dy = previousPose.y - currentPose.y;
        control.dz = previousPose.z - currentPose.z;
        control.dtheta = static_cast<double>(previousPose.heading) - static_cast<double>(currentPose.heading);
        previousPose = currentPose;
        source->GetContour(scan, scanTime);
        if (integrateScansIntoGrid && occupancyGrid != nullptr) {
            occupancyGrid->IntegrateScan(currentPose, scan);
        }
    }
    gridLocalisation.Update(control, scan);
    std::lock_guard lock(scanPoseMutex);
    gridPose = gridLocalisation.cogPose;
    gridQuality = gridLocalisation.meanWeightPercent;
}

// --- state ---

bool NavigationMaster::IsPoseInMapKnown() const { return !slamActive || poseInMapKnown; }

bool NavigationMaster::GridChanged() const { return occupancyGrid != nullptr && occupancyGrid->changed; }

std::shared_ptr<OccupancyGrid> NavigationMaster::GetOccupancyGrid() const { return occupancyGrid; }

bool NavigationMaster::IsMappingFrozen() const { return fastSlam.IsFrozen(); }

// --- maps ---

bool NavigationMaster::LoadMap(std::string const& name) {
    bool loaded = false;
    if (gridLocalisationActive && occupancyGrid != nullptr) {
        loaded = occupancyGrid->LoadGrid(name) == 0;
    }
    if (!slamActive) {
        return loaded;
    }
    std::lock_guard slam(slamMutex);
    // The filter restarts only for a map that was read: a failed load
    // leaves the map and the pose as they were.
    if (!globalSearch.LoadMap(name)) {
        return false;
    }
    fastSlam.Reset(true, ResetWeight);
    fastSlam.FreezeMapping(true);
    poseInMapKnown = false;
    if (PoseFoundListener const listener = poseFoundListener) {
        listener(false);
    }
    return true;
}

void NavigationMaster::SaveMapAndGrid(std::string const& name) {
    if (gridLocalisationActive && occupancyGrid != nullptr) {
        occupancyGrid->SaveGrid(name);
    }
    if (slamActive) {
        std::lock_guard slam(slamMutex);
        if (fastSlam.Particles().empty()) {
            Log::addError("NavigationMaster: Cannot save map. The mapping filter has no particles!");
            return;
        }
        fastSlam.SaveMap(name);
    }
}

void NavigationMaster::SetMapname(std::string const& name) {
    std::lock_guard slam(slamMutex);
    mapName = name;
}

void NavigationMaster::SaveMap() {
    std::lock_guard slam(slamMutex);
    if (mapName.empty()) {
        Log::addError("NavigationMaster: Cannot save map. No filename was set..");
        return;
    }
    if (!slamActive) {
        Log::addError("NavigationMaster: Cannot save map. No mapping algorithm is active!");
        return;
    }
    if (fastSlam.Particles().empty()) {
        Log::addError("NavigationMaster: Cannot save map. The mapping filter has no particles!");
        return;
    }
    fastSlam.SaveMap(mapName);
}

void NavigationMaster::ClearMap() {
    if (!slamActive) {
        return;
    }
    std::lock_guard slam(slamMutex);
    // Where the filter has the platform, it stays: the new map grows around
    // that pose, and the odometry goes on as it was.
    Pose here;
    bool const keep = poseInMapKnown && fastSlam.GetBestParticlePose(here) == 0;
    globalSearch.UnloadMap();
    fastSlam.ClearMap();
    fastSlam.Reset(true, ResetWeight);
    fastSlam.ClearMap();
    if (keep) {
        fastSlam.ResetParticlesToPose(here);
    }
    poseInMapKnown = true;
    TellMarkerPoses();
    std::unique_lock map(mapLock);
    RefreshBestParticle();
}

void NavigationMaster::FreezeMapping(bool freeze) {
    std::lock_guard slam(slamMutex);
    fastSlam.FreezeMapping(freeze);
}

void NavigationMaster::ResetParticles() {
    if (gridLocalisationActive) {
        gridLocalisation.Reset();
    } else if (slamActive) {
        std::lock_guard slam(slamMutex);
        fastSlam.Reset(false, ResetWeight);
    }
}

void NavigationMaster::Reset(Pose const& pose) {
    {
        std::lock_guard lock(scanPoseMutex);
        previousPose = Pose(pose.x, pose.y, pose.heading);
        currentPose = previousPose;
        scanPose = previousPose;
        // The cycles before the reset measured in the old frame.
        recentCount = 0;
    }
    {
        std::lock_guard slam(slamMutex);
        bool const zero = pose.heading == 0.0f && pose.x == 0.0f && pose.y == 0.0f;
        fastSlam.resetPose = zero ? Pose() : pose;
        fastSlam.resetPoseSet = !zero;
    }
    if (gridLocalisationActive) {
        gridLocalisation.Reset();
    }
    if (slamActive) {
        std::lock_guard slam(slamMutex);
        fastSlam.Reset(true, ResetWeight);
    }
}

void NavigationMaster::ResetParticlesToPose(Pose const& pose) {
    if (!slamActive) {
        return;
    }
    std::lock_guard slam(slamMutex);
    fastSlam.ResetParticlesToPose(pose);
    std::unique_lock map(mapLock);
    RefreshBestParticle();
}

void NavigationMaster::SetSearchSeed(Pose const& pose) {
    if (!slamActive || poseInMapKnown) {
        return;
    }
    std::lock_guard slam(slamMutex);
    globalSearch.SetSearchSeed(pose);
}

void NavigationMaster::CloseLoopWithKnownPosition(Pose const& measured, Pose const& known, bool knownDefined) {
    if (!slamActive) {
        return;
    }
    Pose platformPose;
    {
        std::shared_lock map(mapLock);
        platformPose = bestParticle.pose;
    }
    // The marker's heading in the map turns its offset, as the loop closure
    // turns it back when it puts the platform at a stored marker.
    float const c = std::cos(platformPose.heading + measured.heading);
    float const s = std::sin(platformPose.heading + measured.heading);
    Pose marker;
    marker.x = platformPose.x + c * measured.x - s * measured.y;
    marker.y = platformPose.y + s * measured.x + c * measured.y;
    marker.z = platformPose.z + measured.z;
    marker.heading = platformPose.heading + measured.heading;

    std::lock_guard slam(slamMutex);
    if (fastSlam.LoopClosure(marker, measured, known, knownDefined)) {
        Pose corrected;
        if (fastSlam.GetBestParticlePose(corrected) == 0) {
            if (CoordinateChangeListener const listener = coordinateChangeListener) {
                listener(corrected);
            }
        }
    }
    TellMarkerPoses();
}

void NavigationMaster::TellMarkerPoses() {
    if (MarkerPosesListener const listener = markerPosesListener) {
        std::vector<Pose> markers;
        fastSlam.GetMarkerPositions(markers);
        listener(markers);
    }
}

// --- what the clients and missions read ---

void NavigationMaster::GetMarkerPositions(std::vector<Pose>& markers) const {
    if (slamActive) {
        // Steps and loop closures change the markers; a listener already holds the lock.
        std::lock_guard slam(slamMutex);
        fastSlam.GetMarkerPositions(markers);
    }
}

SLAM::Map NavigationMaster::GetMap() const {
    std::lock_guard slam(slamMutex);
    return *fastSlam.GetMapPointer();
}

void NavigationMaster::GetParticles(std::vector<Pose>& particles) const {
    particles.clear();
    std::shared_lock map(mapLock);
    particles = particlePoses;
}

void NavigationMaster::GetLatestScan(PointList& scan) {
    scan.clear();
    std::unique_lock map(mapLock);
    scan = latestScan;
    latestScan.clear();
}

float NavigationMaster::GetLineMap(std::vector<PointList>& lines, bool raw) const {
    if (poseInMapKnown) {
        if (!raw) {
            std::shared_lock map(mapLock);
            bestParticle.map.GetFeaturePoints(lines);
            return bestParticle.weight;
        }
        std::lock_guard slam(slamMutex);
        for (SLAM::LineSegment const& feature : features) {
            lines.push_back({feature.startPoint, feature.endPoint});
        }
        return 0.0f;
    }
    if (!raw) {
        // The search marks the segments it matches in this map: read it between two steps.
        std::lock_guard slam(slamMutex);
        globalSearch.GetMapLines(lines);
    }
    return 0.0f;
}

void NavigationMaster::GetSLAMParameters(int32_t& /*unused*/, int32_t& nrOfSLAMParticles,
                                         int32_t& nrOfSearchParticles, float& standardDeviation,
                                         int32_t& minPointsPerFeature, float& lineMaxNeighbourDist,
                                         float& residualFactor, float& lambda, float& angularResolution,
                                         float& fitMaxAngleDiff, float& fitMaxAverageLineDist, float& localMapSize,
                                         float& weightTheta, float& weightRho, float& pruneMaxAngleDiff,
                                         float& pruneMaxAverageLineDist, float& minimumFeatureLength,
                                         float& lowerAcceptanceRatio, float& upperAcceptanceRatio) const {
    std::lock_guard slam(slamMutex);
    standardDeviation = static_cast<float>(motionModel->standardDeviation);
    featureExtraction.GetParameters(minPointsPerFeature, lineMaxNeighbourDist, residualFactor, lambda,
                                    angularResolution);
    globalSearch.GetParameters(nrOfSearchParticles, lowerAcceptanceRatio, upperAcceptanceRatio, minimumFeatureLength,
                               fitMaxAngleDiff, fitMaxAverageLineDist, localMapSize, weightTheta, weightRho,
                               pruneMaxAngleDiff, pruneMaxAverageLineDist);
    fastSlam.GetParameters(nrOfSLAMParticles, minimumFeatureLength, fitMaxAngleDiff, fitMaxAverageLineDist,
                           localMapSize, weightTheta, weightRho, pruneMaxAngleDiff, pruneMaxAverageLineDist);
}

void NavigationMaster::SetSLAMParameters(int32_t /*unused*/, int32_t nrOfSLAMParticles, int32_t nrOfSearchParticles,
                                         float standardDeviation, int32_t minPointsPerFeature,
                                         float lineMaxNeighbourDist, float residualFactor, float lambda,
                                         float angularResolution, float fitMaxAngleDiff, float fitMaxAverageLineDist,
                                         float localMapSize, float weightTheta, float weightRho,
                                         float pruneMaxAngleDiff, float pruneMaxAverageLineDist,
                                         float minimumFeatureLength, float lowerAcceptanceRatio,
                                         float upperAcceptanceRatio) {
    if (!ParticleCountAllowed(nrOfSLAMParticles) || !ParticleCountAllowed(nrOfSearchParticles)) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "NavigationMaster: Refusing SLAM parameters: particle counts %d and %d must lie "
                                     "in 1..%d. The parameters stay as they were.",
                                     nrOfSLAMParticles, nrOfSearchParticles, MaxParticleCount);
        return;
    }
    CheckWeights(weightRho, weightTheta);
    std::lock_guard slam(slamMutex);
    motionModel->standardDeviation = standardDeviation;
    featureExtraction.SetParameters(minPointsPerFeature, lineMaxNeighbourDist, residualFactor, lambda,
                                    angularResolution);
    fastSlam.SetParameters(nrOfSLAMParticles, minimumFeatureLength, fitMaxAngleDiff, fitMaxAverageLineDist,
                           localMapSize, weightTheta, weightRho, pruneMaxAngleDiff, pruneMaxAverageLineDist);
    globalSearch.SetParameters(nrOfSearchParticles, lowerAcceptanceRatio, upperAcceptanceRatio, minimumFeatureLength,
                               fitMaxAngleDiff, fitMaxAverageLineDist, localMapSize, weightTheta, weightRho,
                               pruneMaxAngleDiff, pruneMaxAverageLineDist);
    globalSearch.Reset(ResetWeight);
    fastSlam.Reset(Pose(), globalSearch.SearchMap());
    std::unique_lock map(mapLock);
    RefreshBestParticle();
}

void NavigationMaster::GetRobotSensorPosition(Pose& pose, double& score) const {
    std::lock_guard lock(scanPoseMutex);
    pose = gridPose;
    score = gridLocalisation.bestScore;
}

} // namespace Tarvik::Navigation
