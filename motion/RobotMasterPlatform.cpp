// The mobile platform of the robot master: setting it up, its step in the
// control cycle, its jog, and the services the missions and the drive reach
// the robot through.

#include "motion/RobotMaster.h"

#include "app/state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "hardware/PlatformAxes.h"
#include "kinematics/KinematicException.h"
#include "navigation/NavigationMaster.h"
#include "navigation/TargetDetection.h"
#include "platform/PlatformKinematicDifferential.h"
#include "platform/PlatformKinematicMecanum.h"
#include "sensors/SensorMaster.h"

#include <algorithm>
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
    void SaveMapAndGrid(std::string const& name) override {
        try {
            Filesystem::ResolveBelow(StateSingleton::m_Instance.rootPath / "Data" / "Maps", name);
        } catch (std::exception const&) {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "Mission: Refusing map name \"%s\": it must name a file in Maps", name);
            return;
        }
        // The file is written off the control cycle.
        robot.runInBackground([name] { Navigation::NavigationMaster::m_Instance.SaveMapAndGrid(name); });
    }
    void FreezeMapping(bool frozen) override { Navigation::NavigationMaster::m_Instance.FreezeMapping(frozen); }
    // The navigation has no particles to place yet.
    void ResetParticlesToPose(DataTypes::Pose const&) override {}

    void BeginTargetFits(DataTypes::Pose const& expected) override {
        std::lock_guard lock(fits->mutex);
        ++fits->generation;
        fits->expected = expected;
        fits->active = true;
        fits->ready = false;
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
    // The navigation keeps no loop closure on a known target yet: the
    // sighting is logged.
    void CloseLoopWithKnownPosition(DataTypes::Pose const& measured, DataTypes::Pose const& known,
                                    bool knownDefined) override {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "Mission: docking target seen at (%0.2f, %0.2f)@%0.1f, known pose %s", measured.x,
                                     measured.y, measured.heading * 57.29577951308232,
                                     knownDefined ? std::to_string(known.x) + " " + std::to_string(known.y) : "none");
    }

    bool TrackSensorActive() const override { return SensorMaster::m_Instance.GetTrackingSensorActive(); }
    bool TrackSensorOnTrack() const override { return SensorMaster::m_Instance.GetTrackingSensorOnTarget(); }
    std::pair<bool, bool> TrackSensorMarkers() const override { return SensorMaster::m_Instance.GetMarker(); }
    double TrackSensorSteering() const override { return SensorMaster::m_Instance.GetTrackingSensorDirection(); }
    void SetTrackSelectionMode(int mode) override { SensorMaster::m_Instance.trackSelectionMode = mode; }

    bool IsSlamActive() const override { return Navigation::NavigationMaster::m_Instance.slamActive.load(); }
    // The navigation master does not hand out its map to plan on yet: every
    // request ends without a route, which stops the mission with its error.
    void RequestRoute(DataTypes::Pose const&, DataTypes::Pose const&, float) override {
        Log::addWarn("Mission: the navigation has no map to plan a route on");
        routeReady = true;
    }
    bool TakeRoute(std::deque<DataTypes::Pose>& route) override {
        if (!routeReady) {
            return false;
        }
        routeReady = false;
        route.clear();
        return true;
    }
    float InnerSafetyRadius() const override { return SensorMaster::m_Instance.GetInnerSafetyRadius(); }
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

    std::shared_ptr<TargetFits> fits{std::make_shared<TargetFits>()};
    bool routeReady{false}; // on the cycle only
    RobotMaster& robot;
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
    // The cycle takes the new drive over with the wheels where they are.
    RunOnCycle("SetMobilePlatform", CycleJob([this, &platform] {
                   platformKinematic = platform;
                   platformKinematic->wheelPositionsValid = true;
                   platformKinematic->ResetLastJoints(workingState.platformJointCurrent);
                   std::copy(std::begin(workingState.platformJointCurrent), std::end(workingState.platformJointCurrent),
                             std::begin(workingState.platformJointSetPoint));
                   std::fill(std::begin(workingState.platformVelocity), std::end(workingState.platformVelocity), 0.0f);
               }));
    ipoPltf.SetControlParams(platform);
    ipoPltf.LoadProgramSynchronous(mission, false);
    ipoPltf.replayMode = repeat ? 1 : 0;
    // The platform's sensors, with the drive's collision distances.
    SensorMaster::m_Instance.Init(file, static_cast<float>(cycleTimeMs));
    SensorMaster::m_Instance.SetSafetyDistance(platform->GetCollisionThreshold());
    SensorMaster::m_Instance.StartLoop();
    platformSensors = true;
    if (SensorMaster::m_Instance.HasContourSource()) {
        Navigation::NavigationMaster::m_Instance.Start();
    }
    SetMotionMode(MotionTypes::Platform);
    Log::addInfo("");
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
    platform.GetPoseReconstructed(state.platformPoseReconstructed);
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
