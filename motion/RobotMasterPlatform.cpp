// The mobile platform of the robot master: setting it up, its step in the
// control cycle, its jog, and the services the missions and the drive reach
// the robot through.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "hardware/PlatformAxes.h"
#include "kinematics/KinematicException.h"
#include "navigation/NavigationMaster.h"
#include "navigation/PathPlanner.h"
#include "navigation/TargetDetection.h"
#include "platform/PlatformKinematicDifferential.h"
#include "platform/PlatformKinematicMecanum.h"
#include "sensors/SensorMaster.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Tarvik {

namespace {

// The sensors' speed factors for the drive (+x, +y, -x, -y), from the
// newest range scan the cycle took over.
class SensorCollisionOverrides : public MobilePlatform::CollisionOverrideSource {
public:
    std::array<double, 4> GetCollisionOverrides() const override {
        return SensorMaster::m_Instance.GetCollisionOverrides();
    }
};

// The navigation's range scans: the newest contour of the sensor master.
class SensorScanSource : public Navigation::ScanSource {
public:
    bool GetContour(std::vector<DataTypes::Vector3>& out, TimePoint& since) override {
        return SensorMaster::m_Instance.GetContour(out, since);
    }
    bool GetMeasuredContour(std::vector<DataTypes::Vector3>& out, TimePoint& since, MeasuredTime& measured) override {
        return SensorMaster::m_Instance.GetContour(out, since, measured);
    }
    bool ContourSourceActive() override { return SensorMaster::m_Instance.HasContourSource(); }
    bool NewDataAvailable() override { return SensorMaster::m_Instance.NewDataAvailable(); }
};

// The navigation work the missions hand over, run in the order given on one
// background job at a time: a map is saved before mapping is frozen behind
// it. The cycle only appends a job; it never waits for one to run.
class NavigationJobs {
public:
    explicit NavigationJobs(std::function<void(std::function<void()>)> const& runInBackground_)
        : runInBackground(runInBackground_) {}

    void Add(std::shared_ptr<NavigationJobs> const& self, std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(job));
            if (draining) {
                return;
            }
            draining = true;
        }
        runInBackground([self] { self->Drain(); });
    }

private:
    void Drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    draining = false;
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            try {
                job();
            } catch (std::exception const& e) {
                Log::instance()->addInternal(Logging::LogLevel::ERROR, "Mission: navigation request failed: %s",
                                             std::string(e.what()));
            }
        }
    }

    std::function<void(std::function<void()>)> const& runInBackground;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool draining{false};
};

} // namespace

// What the missions ask of the robot master.
class RobotMissionHost : public ProgramsPltf::MissionHost {
public:
    explicit RobotMissionHost(RobotMaster& robot_) : robot(robot_) {}

    void RunOnCycle(std::function<void()> job) override {
        if (robot.OnCycle()) {
            job();
            return;
        }
        robot.RunOnCycle("Mission", CycleJob([&job] { job(); }));
    }
    void ZeroPlatformVelocities() override {
        std::fill(std::begin(robot.workingState.platformVelocity), std::end(robot.workingState.platformVelocity), 0.0f);
    }
    uint64_t LoadRobotProgramAndStartAsync(std::string const& name) override {
        uint64_t const ticket = ++requested;
        robot.StopProgram(Programs::IPO::PLAN);
        robot.runInBackground([this, name, ticket] {
            robot.LoadProgramAndStart(name);
            uint64_t seen = settled.load();
            while (seen < ticket && !settled.compare_exchange_weak(seen, ticket)) {
            }
        });
        return ticket;
    }
    bool RobotProgramStartSettled(uint64_t ticket) const override { return settled.load() >= ticket; }
    bool IsRobotProgramRunning() const override { return robot.ipo.running; }
    int RobotProgramRunState() const override { return robot.ipo.GetRunState(); }
    void StartRobotProgram() override { robot.ipo.Start(); }
    void SetIgnoreCollisionFlag(bool ignore) override { robot.SetIgnoreCollisionFlag(ignore); }
    // The navigation keeps map names below its Maps folder; a name that
    // leaves it is refused here already, with the mission's log line.
    void SaveMapAndGrid(std::string const& name) override {
        try {
            (void)Filesystem::ResolveBelow(StateSingleton::m_Instance.rootPath / "Data" / "Maps", name);
        } catch (std::exception const&) {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "Mission: Refusing map name \"%s\": it must name a file in Maps", name);
            return;
        }
        // The file is written off the control cycle.
        navigationJobs->Add(navigationJobs, [name] { Navigation::NavigationMaster::m_Instance.SaveMapAndGrid(name); });
    }
    // Both wait for a running navigation step, so they run off the cycle too.
    void FreezeMapping(bool frozen) override {
        navigationJobs->Add(navigationJobs, [frozen] { Navigation::NavigationMaster::m_Instance.FreezeMapping(frozen); });
    }
    void ResetParticlesToPose(DataTypes::Pose const& pose) override {
        navigationJobs->Add(navigationJobs,
                            [pose] { Navigation::NavigationMaster::m_Instance.ResetParticlesToPose(pose); });
    }

    void BeginTargetFits(DataTypes::Pose const& expected) override {
        std::lock_guard lock(fits->mutex);
        ++fits->generation;
        fits->expected = expected;
        fits->active = true;
        fits->ready = false;
        // Only scans taken from now on: one taken before the docking began
        // shows the target from where the platform was then.
        fits->since = std::chrono::system_clock::now();
    }
    bool TakeTargetFit(double& result, DataTypes::Pose& measured) override {
        // The cycle does not wait for a fit that is just being handed over.
        std::unique_lock lock(fits->mutex, std::try_to_lock);
        if (!lock.owns_lock() || !fits->active) {
            return false;
        }
        if (fits->ready) {
            fits->ready = false;
            result = fits->result;
            measured = fits->measured;
            return true;
        }
        if (!fits->busy) {
            fits->busy = true;
            lock.unlock(); // the job takes the lock itself, wherever it runs
            std::shared_ptr<TargetFits> const state = fits;
            robot.runInBackground([state] { FitNewestScan(*state); });
        }
        return false;
    }
    void EndTargetFits() override {
        std::lock_guard lock(fits->mutex);
        ++fits->generation;
        fits->active = false;
        fits->ready = false;
    }
    // The map is corrected with the docking target off the cycle.
    void CloseLoopWithKnownPosition(DataTypes::Pose const& measured, DataTypes::Pose const& known,
                                    bool knownDefined) override {
        navigationJobs->Add(navigationJobs, [measured, known, knownDefined] {
            DataTypes::Pose measuredTarget = measured;
            DataTypes::Pose knownTarget = known;
            Navigation::NavigationMaster::m_Instance.CloseLoopWithKnownPosition(measuredTarget, knownTarget,
                                                                                knownDefined);
        });
    }

    bool TrackSensorActive() const override { return SensorMaster::m_Instance.GetTrackingSensorActive(); }
    bool TrackSensorOnTrack() const override { return SensorMaster::m_Instance.GetTrackingSensorOnTarget(); }
    std::pair<bool, bool> TrackSensorMarkers() const override { return SensorMaster::m_Instance.GetMarker(); }
    double TrackSensorSteering() const override { return SensorMaster::m_Instance.GetTrackingSensorDirection(); }
    void SetTrackSelectionMode(int mode) override { SensorMaster::m_Instance.trackSelectionMode = mode; }

    bool IsSlamActive() const override { return Navigation::NavigationMaster::m_Instance.slamActive.load(); }
    bool IsPoseInMapKnown() const override { return Navigation::NavigationMaster::m_Instance.IsPoseInMapKnown(); }
    // The route is planned off the cycle on a copy of the navigation's map;
    // a request replaces the one before it. The planner is asked for the
    // width whose sampled thickening reaches the full half `width`.
    void RequestRoute(DataTypes::Pose const& start, DataTypes::Pose const& target, float requested) override {
        float const width = Navigation::PathPlanning::PathPlanner::WidthCovering(requested / 2.0f);
        uint64_t ticket = 0;
        {
            std::lock_guard lock(routes->mutex);
            ticket = ++routes->requested;
            routes->ready = false;
        }
        std::shared_ptr<Routes> const state = routes;
        navigationJobs->Add(navigationJobs, [state, ticket, start, target, width] {
            std::deque<DataTypes::Pose> route;
            try {
                Navigation::SLAM::Map const map = Navigation::NavigationMaster::m_Instance.GetMap();
                route = Navigation::PathPlanning::PathPlanner().PlanGlobal(map, start, target, width);
            } catch (std::exception const& e) {
                Log::instance()->addInternal(Logging::LogLevel::WARN, "Mission: no map to plan a route on: %s",
                                             std::string(e.what()));
                route.clear();
            }
            std::lock_guard lock(state->mutex);
            if (ticket == state->requested) {
                state->route = std::move(route);
                state->ready = true;
            }
        });
    }
    bool TakeRoute(std::deque<DataTypes::Pose>& route) override {
        // The cycle does not wait for a route that is just being handed over.
        std::unique_lock lock(routes->mutex, std::try_to_lock);
        if (!lock.owns_lock() || !routes->ready) {
            return false;
        }
        routes->ready = false;
        route = std::move(routes->route);
        routes->route.clear();
        return true;
    }
    float InnerSafetyRadius() const override { return SensorMaster::m_Instance.GetInnerSafetyRadius(); }
    float PlatformRadius() const override {
        std::shared_ptr<MobilePlatform::PlatformKinematic> const platform =
            robot.OnCycle() ? robot.platformKinematic : robot.GetPlatformKinematic();
        return platform != nullptr ? platform->BodyRadius() : 0.0f;
    }
    void LatestContour(std::vector<DataTypes::Vector3>& out) override {
        out.clear();
        SensorMaster::m_Instance.GetContour(out);
    }

private:
    // The docking-target fits, shared with the job that runs one.
    struct TargetFits {
        std::mutex mutex;
        uint64_t generation{0};
        DataTypes::Pose expected;
        bool active{false};
        bool busy{false};
        bool ready{false};
        double result{0.0};
        DataTypes::Pose measured;
        SensorMaster::TimePoint since{};
        Navigation::TargetDetection detector; // used by the one running job only
    };
    // Off the cycle: fits the scan newer than the last one fitted, if any.
    static void FitNewestScan(TargetFits& state) {
        uint64_t generation = 0;
        DataTypes::Pose expected;
        SensorMaster::TimePoint since;
        {
            std::lock_guard lock(state.mutex);
            generation = state.generation;
            expected = state.expected;
            since = state.since;
        }
        SensorMaster::PointList scan;
        bool const fresh = SensorMaster::m_Instance.GetContour(scan, since);
        double result = 0.0;
        DataTypes::Pose measured;
        if (fresh) {
            state.detector.SetKesh(expected);
            result = state.detector.ComputeErrorPose(scan, expected, measured);
        }
        std::lock_guard lock(state.mutex);
        state.busy = false;
        if (fresh && generation == state.generation) {
            state.since = since;
            state.result = result;
            state.measured = measured;
            state.ready = true;
        }
    }

    // The newest planned route, shared with the job that plans it.
    struct Routes {
        std::mutex mutex;
        uint64_t requested{0};
        bool ready{false};
        std::deque<DataTypes::Pose> route;
    };

    RobotMaster& robot;
    std::shared_ptr<TargetFits> fits{std::make_shared<TargetFits>()};
    std::shared_ptr<Routes> routes{std::make_shared<Routes>()};
    std::shared_ptr<NavigationJobs> navigationJobs{std::make_shared<NavigationJobs>(robot.runInBackground)};
    std::atomic<uint64_t> requested{0};
    std::atomic<uint64_t> settled{0};
};

std::unique_ptr<ProgramsPltf::MissionHost> RobotMaster::MakeMissionHost() {
    return std::make_unique<RobotMissionHost>(*this);
}

std::unique_ptr<MobilePlatform::CollisionOverrideSource> RobotMaster::MakeCollisionSource() {
    return std::make_unique<SensorCollisionOverrides>();
}

void RobotMaster::SetMobilePlatform(std::string type, std::string file, std::string map, std::string mission,
                                    bool repeat) {
    (void)map;
    Log::addSeparatorInfo("MOBILE PLATFORM");
    Log::instance()->addInternal(Logging::LogLevel::INFO, "\"%s\" kinematic, config file \"%s\", mission \"%s\"", type,
                                 file, mission);
    std::shared_ptr<MobilePlatform::PlatformKinematic> platform;
    if (type == "Mecanum") {
        platform = std::make_shared<MobilePlatform::PlatformKinematicMecanum>();
    } else if (type == "Differential") {
        platform = std::make_shared<MobilePlatform::PlatformKinematicDifferential>();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "RobotMaster: unknown platform kinematic \"%s\", no platform is driven", type);
        Log::addInfo("");
        return;
    }
    platform->Init(type, collisionSource.get(), file, static_cast<float>(cycleTimeMs));
    Hardware::PlatformAxes axes;
    axes.gearScale = platform->GearScale;
    for (unsigned i = 0; i < platform->CountPlatformAxes(); ++i) {
        axes.canIds.push_back(platform->GetCanId(static_cast<int>(i)));
    }
    hardwareProtocol->AddPlatform(axes);
    SetPlatformKinematic(platform);
    ipoPltf.SetControlParams(platform);
    ipoPltf.LoadProgramSynchronous(mission, false);
    ipoPltf.replayMode = repeat ? 1 : 0;
    // The platform's sensors, with the drive's collision distances.
    SensorMaster::m_Instance.Init(file, static_cast<float>(cycleTimeMs));
    SensorMaster::m_Instance.SetSafetyDistance(platform->GetCollisionThreshold());
    SensorMaster::m_Instance.StartLoop();
    platformSensors = true;
    // The platform's navigation: its SLAM section read (failures are logged
    // and reported by the navigation), its thread started for a range sensor.
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    navigation.SetScanSource(std::make_shared<SensorScanSource>());
    (void)navigation.Init(file, platform, false);
    if (SensorMaster::m_Instance.HasContourSource()) {
        navigation.Start();
    }
    SetMotionMode(MotionTypes::Platform);
    Log::addInfo("");
}

std::shared_ptr<MobilePlatform::PlatformKinematic> RobotMaster::GetPlatformKinematic() const {
    std::lock_guard lock(m_PlatformMutex);
    return m_PublishedPlatform;
}

void RobotMaster::SetPlatformKinematic(std::shared_ptr<MobilePlatform::PlatformKinematic> platform) {
    // The cycle takes the new drive over with the wheels where they are, and
    // only then do the servers see it.
    RunOnCycle("SetPlatformKinematic", CycleJob([this, &platform] {
                   platformKinematic = platform;
                   if (platformKinematic != nullptr) {
                       platformKinematic->wheelPositionsValid = true;
                       platformKinematic->ResetLastJoints(workingState.platformJointCurrent);
                   }
                   std::copy(std::begin(workingState.platformJointCurrent), std::end(workingState.platformJointCurrent),
                             std::begin(workingState.platformJointSetPoint));
                   std::fill(std::begin(workingState.platformVelocity), std::end(workingState.platformVelocity), 0.0f);
                   std::lock_guard lock(m_PlatformMutex);
                   m_PublishedPlatform = platformKinematic;
               }));
}

void RobotMaster::RunPlatformStep() {
    DataTypes::RobotState& state = workingState;
    MobilePlatform::PlatformKinematic& platform = *platformKinematic;
    bool const missionRunning = ipoPltf.running;
    if (missionRunning) {
        ipoPltf.GetNextPosition(cycleTimeMs, velocityOverride, &state);
        try {
            platform.JogPlatformVelocities(state.platformVelocity);
        } catch (Kinematic::KinematicException const& e) {
            ResetVelocities();
            state.kinematicState = e.GetErrorCode();
        } catch (std::exception const& e) {
            ResetVelocities();
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during joint motion: %s",
                                         std::string(e.what()));
            state.kinematicState = -1;
        }
        float const factor = platform.GetCollisionOverride();
        for (float& velocity : state.platformVelocity) {
            velocity *= factor;
        }
    }
    platform.ReconstructPoseFromTics(state.platformJointCurrent);
    platform.UpdatePlatform(missionRunning, ignoreCollision);
    platform.GetJoints(state.platformJointSetPoint);
    platform.GetPoseOdo(state.platformPoseOdometry);
    previousReconstructedPose = state.platformPoseReconstructed;
    platform.GetPoseReconstructed(state.platformPoseReconstructed);
}

void RobotMaster::UpdateNavigationPose() {
    constexpr float RadToDeg = 57.29577951308232f;
    constexpr float DegToRad = 0.017453292519943295f;
    DataTypes::RobotState& state = workingState;
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    DataTypes::Pose const& now = state.platformPoseReconstructed;
    navigation.UpdateScanAndPose(now);
    DataTypes::Pose& global = state.platformPoseNavigation;
    if (navigation.GetSensorPose(global)) {
        return;
    }
    DataTypes::Pose const& before = previousReconstructedPose;
    global.x += now.x - before.x;
    global.y += now.y - before.y;
    global.z += now.z - before.z;
    // The heading change in degrees, taken the short way round so that a
    // heading passing +-180 degrees does not turn the pose by a full circle.
    float turn = now.heading * RadToDeg - before.heading * RadToDeg;
    turn = std::remainder(turn, 360.0f);
    global.heading += turn * DegToRad;
}

void RobotMaster::JogPlatform() {
    if (platformKinematic == nullptr) {
        return;
    }
    try {
        platformKinematic->JogPlatform(jogValues[0], jogValues[1], jogValues[2], velocityOverride);
    } catch (Kinematic::KinematicException const& e) {
        ResetVelocities();
        workingState.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        ResetVelocities();
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during joint motion: %s", std::string(e.what()));
        workingState.kinematicState = -1;
    }
}

} // namespace Tarvik
