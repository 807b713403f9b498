#include "sensors/SensorMaster.h"

#include "foundation/Log.h"

#include <algorithm>
#include <stdexcept>

namespace Tarvik {

namespace {

using Logging::LogLevel;

std::shared_ptr<Sensors::Phidget::ILibrary> LibraryOr(std::shared_ptr<Sensors::Phidget::ILibrary> const& library) {
    return library ? library : Sensors::Phidget::DefaultLibrary();
}

} // namespace

SensorMaster SensorMaster::m_Instance;

SensorMaster::SensorMaster() : SensorMaster(Parts{}) {}

SensorMaster::SensorMaster(Parts parts)
    : tofSensor(parts.tofTiming), currentSensor(LibraryOr(parts.phidgets)), voltageSensor(LibraryOr(parts.phidgets)),
      display(LibraryOr(parts.phidgets)), loopPeriod(parts.loopPeriod), trackSensor(parts.trackTiming) {}

SensorMaster::~SensorMaster() {
    if (loopRunning) {
        Log::instance()->addInternal(LogLevel::INFO, "Stopping SensorMaster");
    }
    Stop();
    if (displayActive) {
        display.Close();
    }
    if (currentActive) {
        currentSensor.Close();
    }
}

void SensorMaster::SetSafetyDistance(std::array<float, 2> const& distances) {
    {
        std::lock_guard lock(safetyMutex);
        safetyDistances = distances;
        safetyDistancesSet = true;
    }
    if (lidarActive) {
        lidar.SetSafetyDistance(distances);
    }
}

int32_t SensorMaster::StartLoop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (contourActive) {
        contourClient.Start();
    }
    if (pointcloudActive) {
        pointcloudClient.Start();
    }
    if (trackSensorActive) {
        trackSensor.Start();
    }
    if (tofActive) {
        tofSensor.Start();
    }
    if (lidarActive) {
        lidar.Start();
    }
    if (displayActive) {
        display.Start();
    }
    if (loopRunning) {
        return 0;
    }
    // A loop that was stopped ends first: were the flag set again before it
    // saw the stop, it would go on and the join would never return.
    if (loopThread.joinable()) {
        loopThread.join();
    }
    loopRunning = true;
    loopThread = std::thread([this] { SensorLoop(); });
    return 0;
}

void SensorMaster::Stop() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (contourActive) {
        contourClient.Stop();
    }
    if (pointcloudActive) {
        pointcloudClient.Stop();
    }
    if (tofActive) {
        tofSensor.Stop();
    }
    if (trackSensorActive) {
        trackSensor.Stop();
    }
    if (lidarActive) {
        lidar.Stop();
    }
    if (displayActive) {
        display.Stop();
    }
    loopRunning = false;
    // The loop's pause ends at once; a voltage read in progress runs out first.
    if (loopThread.joinable()) {
        loopThread.join();
    }
}

void SensorMaster::WaitForStop() {
    std::lock_guard lifecycle(lifecycleMutex);
    contourClient.WaitForStop();
    if (!loopRunning && loopThread.joinable()) {
        loopThread.join();
    }
}

void SensorMaster::SensorLoop() {
    while (loopRunning) {
        // The voltage input may wait for its device to attach (seconds), so it
        // is read here and never on the control cycle. It reports volts; a
        // display without a voltage input still asks it (it then searches for
        // any voltage input by itself).
        bool const showVoltage = displayActive;
        bool const keepVoltage = voltageActive;
        if (showVoltage || keepVoltage) {
            double const volts = voltageSensor.GetVoltageMV();
            if (keepVoltage) {
                lastVoltageMV = volts * 1000.0;
            }
            if (showVoltage) {
                display.SetVoltage(volts);
            }
        }
        Sensors::PauseWhileRunning(loopRunning, static_cast<int>(loopPeriod.count()));
    }
}

void SensorMaster::SetErrorState(std::string const& text) { display.SetErrorMsg(text); }

void SensorMaster::SetMotionMode(std::string const& text) { display.SetMotionMode(text); }

void SensorMaster::UpdateRangeScan() {
    bool const lidarOn = lidarActive;
    bool const contourOn = contourActive;
    if (!lidarOn && !contourOn) {
        return;
    }
    // The sensors hand over outside scanLock, into the cycle's own list; only
    // the swap and the factors are done under the write side.
    bool isNew = false;
    MeasuredTime measured = MeasuredTime::max();
    Factors factors{1.0, 1.0, 1.0, 1.0};
    if (lidarOn) {
        factors = lidar.GetLatestScan(cycleScan, isNew);
    }
    if (contourOn) {
        Factors const contour = contourClient.GetData(cycleScan, isNew, measured);
        // The smaller factor of each direction: the contour's constant 1.0
        // must not lift a stop that the lidar has seen.
        for (std::size_t i = 0; i < factors.size(); ++i) {
            factors[i] = std::min(factors[i], contour[i]);
        }
    }
    std::unique_lock lock(scanLock);
    collisionOverrides = factors;
    if (isNew) {
        scanPoints.swap(cycleScan);
        scanTime = std::chrono::system_clock::now();
        scanMeasured = measured;
    }
}

double SensorMaster::GetVoltageMV() const { return loopRunning && voltageActive ? lastVoltageMV.load() : -1.0; }

void SensorMaster::UpdatePose(DataTypes::Pose pose) { contourClient.UpdatePose(pose); }

SensorMaster::Factors SensorMaster::GetCollisionOverrides() const {
    std::shared_lock lock(scanLock);
    return collisionOverrides;
}

bool SensorMaster::GetContour(PointList& out, TimePoint& since) const {
    MeasuredTime measured;
    return GetContour(out, since, measured);
}

bool SensorMaster::GetContour(PointList& out, TimePoint& since, MeasuredTime& measured) const {
    std::shared_lock lock(scanLock);
    if (since >= scanTime) {
        return false;
    }
    out.assign(scanPoints.begin(), scanPoints.end());
    since = std::chrono::system_clock::now();
    measured = scanMeasured;
    return true;
}

void SensorMaster::GetContour(PointList& out) const {
    std::shared_lock lock(scanLock);
    out.insert(out.end(), scanPoints.begin(), scanPoints.end());
}

bool SensorMaster::NewDataAvailable() const {
    if (lidarActive) {
        return lidar.pointsReady;
    }
    if (contourActive) {
        return contourClient.HasNewData();
    }
    return false;
}

void SensorMaster::GetPointcloud(PointList& out) {
    if (tofActive) {
        tofSensor.GetData(out);
        return;
    }
    if (pointcloudActive) {
        pointcloudClient.GetData(out);
        return;
    }
    Log::instance()->addInternal(LogLevel::WARN, "SensorMaster: No suitable sensor connected or defined in XML-File!");
}

float SensorMaster::GetInnerSafetyRadius() const { return lidarActive ? lidar.GetInnerSafetyRadius() : 0.3f; }

std::string SensorMaster::GetSensorList() const {
    std::string list;
    auto add = [&list](bool present, char const* kind) {
        if (present) {
            list += list.empty() ? "" : " ";
            list += kind;
        }
    };
    add(contourActive, "contour");
    add(pointcloudActive, "pointcloud");
    add(trackSensorActive, "tracksensor");
    add(lidarActive, "contour");
    add(currentActive, "current");
    return list;
}

// Index 0 is the range sensor (type 0: a lidar or a contour sensor) or,
// without one, the point-cloud sensor (type 1); index 1 the point-cloud
// sensor whenever there is one.
int32_t SensorMaster::GetSensorType(int32_t index) const {
    if (index == 0 && (lidarActive || contourActive)) {
        return 0;
    }
    if ((index == 0 || index == 1) && pointcloudActive) {
        return 1;
    }
    throw std::logic_error("Unknown sensor index");
}

std::string SensorMaster::GetSensorName(int32_t index) const {
    int32_t const type = GetSensorType(index);
    if (type == 0) {
        return lidarActive ? lidar.GetName() : contourClient.GetName();
    }
    return pointcloudClient.GetName();
}

bool SensorMaster::GetTrackingSensorActive() const { return trackSensor.IsRunning(); }
bool SensorMaster::GetTrackingSensorOnTarget() { return trackSensor.GetTargetFound(); }
double SensorMaster::GetTrackingSensorDirection() { return trackSensor.GetDirection(); }
std::pair<bool, bool> SensorMaster::GetMarker() { return trackSensor.GetMarkerFound(); }

bool SensorMaster::SimulatedSensor() const { return (contourActive || lidarActive) && contourClient.IsSimulated(); }

bool SensorMaster::LoadSimMap(std::string mapName) { return contourClient.LoadSimMap(mapName) != 0; }

int32_t SensorMaster::GetMinDistContour() {
    std::lock_guard lock(minDistMutex);
    return contourClient.GetClosestDistanceMM();
}

void SensorMaster::ActivateLidar() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (lidarActive) {
        return;
    }
    Sensors::LidarConfiguration configuration;
    configuration.name = "Slamtec RPLidar";
    configuration.comPort = "/dev/ttyUSB0";
    configuration.scanMode = 2;
    configuration.mountAngle = 180.0f;
    configuration.xShift = -0.15f;
    configuration.yShift = 0.0f;
    configuration.zShift = 0.0f;
    configuration.rangeLow = 0.2f;
    configuration.rangeHigh = 10.0f;
    configuration.motorPwm = 600;
    bool const configured = lidar.Init(configuration);
    // The safety distances of the set-up apply to a lidar switched on later too.
    {
        std::lock_guard lock(safetyMutex);
        if (safetyDistancesSet) {
            lidar.SetSafetyDistance(safetyDistances);
        }
    }
    lidarActive = configured;
}

void SensorMaster::DeactivateLidar() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!lidarActive) {
        return;
    }
    Log::addInfo("SensorMaster: Deactivating Lidar");
    lidar.Stop();
    lidarActive = false;
}

void SensorMaster::ActivateMagTrack() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (trackSensorActive) {
        return;
    }
    trackSensor.Init("RoboteQ_MGS1600", "/dev/ttyACM0");
    // Marked present as a platform file's entry would be, so the next
    // StartLoop starts it, the sensor list names it and a deactivation stops it.
    trackSensorActive = true;
}

void SensorMaster::DeactivateMagTrack() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!trackSensorActive) {
        return;
    }
    trackSensor.Stop();
    trackSensorActive = false;
}

} // namespace Tarvik
