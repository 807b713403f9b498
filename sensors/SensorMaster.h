#pragma once
// The one place through which the system reaches the sensors of a mobile
// platform. It owns every sensor as a plain member; the platform file's
// Interface section says which of them take part, and the Ovix server
// switches the lidar and the track sensor at run time.
//
// Every control cycle takes the newest range scan and its four collision
// speed factors (+x, +y, -x, -y) through UpdateRangeScan; the sensors'
// own threads do all device input, so no per-cycle call waits for a device.
//
// Lock order: scanLock before a sensor's own data lock.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"
#include "sensors/PhidgetChannels.h"
#include "sensors/PhidgetCurrentSensor.h"
#include "sensors/PhidgetDisplay.h"
#include "sensors/PhidgetVoltageSensor.h"
#include "sensors/SensorClientContour.h"
#include "sensors/SensorClientPointcloud.h"
#include "sensors/SensorLidar.h"
#include "sensors/ToFSensor.h"
#include "sensors/TrackingSensor.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik {

class SensorMaster {
public:
    using PointList = std::vector<DataTypes::Vector3>;
    using Factors = std::array<double, 4>;
    using TimePoint = std::chrono::system_clock::time_point;
    using MeasuredTime = Sensors::SensorClientContour::MeasuredTime;

    // What a test replaces in the owned sensors: the serial sensors' pauses,
    // the Phidgets library and the sensor loop's period.
    struct Parts {
        Sensors::ToFSensor::Timing tofTiming{};
        Sensors::TrackingSensor::Timing trackTiming{};
        std::shared_ptr<Sensors::Phidget::ILibrary> phidgets; // none: the build's library
        std::chrono::milliseconds loopPeriod{1000};
    };

    // The one instance; callers use it directly. Further instances serve tests.
    static SensorMaster m_Instance;

    SensorMaster();
    explicit SensorMaster(Parts parts);
    ~SensorMaster();
    SensorMaster(SensorMaster const&) = delete;
    SensorMaster& operator=(SensorMaster const&) = delete;

    // --- the platform file ---
    // Reads the Interface section of Data/MobilePlatforms/<name>/<name>.xml and
    // configures the sensors it lists: 0 read, 2 not found, 3 not valid XML,
    // 4 no MobilePlatform element. Only sets presence flags; starts nothing.
    int32_t Init(std::string const& platformName, float cycleTimeMs);
    // Writes the lidar's run-time state into the file's Interface section:
    // 0 written, 1 the file cannot be loaded, 2 no MobilePlatform element,
    // 3 the file could not be written (the old file is kept).
    int32_t Configure(std::string const& platformFile);

    // --- set-up, start and stop ---
    // {outer, inner} in metres; kept, and passed on to the lidar when it is active.
    void SetSafetyDistance(std::array<float, 2> const& distances);
    // Starts the configured sensors and, once, the sensor loop. Always 0.
    int32_t StartLoop();
    // Stops the configured sensors and ends the sensor loop, and waits until
    // every thread they ran has ended.
    void Stop();
    // After Stop: waits for the threads that end within a pause of theirs,
    // the sensor loop and the contour simulation, so that none is left
    // unjoined when the process ends. A network client may be inside a
    // connect attempt (the system's time-out) and ends by itself.
    void WaitForStop();

    // --- every control cycle ---
    // For the platform's display; taken by reference so no cycle copies a text.
    void SetErrorState(std::string const& text);
    void SetMotionMode(std::string const& text);
    void UpdateRangeScan();
    // Millivolts of the voltage input as the sensor loop last read it, while
    // the loop runs and a voltage input is configured; -1.0 otherwise. Never blocks.
    double GetVoltageMV() const;
    void UpdatePose(DataTypes::Pose pose);
    Factors GetCollisionOverrides() const;

    // --- readers ---
    // A scan newer than `since` replaces `out` and moves `since` to now: true.
    bool GetContour(PointList& out, TimePoint& since) const;
    // GetContour, and with a scan `measured` takes the time it was measured
    // at; MeasuredTime::max() for a lidar scan (it is not known).
    bool GetContour(PointList& out, TimePoint& since, MeasuredTime& measured) const;
    // Appends the latest scan to `out`.
    void GetContour(PointList& out) const;
    bool NewDataAvailable() const;
    void GetPointcloud(PointList& out);
    float GetInnerSafetyRadius() const;
    // The configured sensor kinds, blank-separated; a lidar counts as "contour".
    std::string GetSensorList() const;
    // The track sensor's own state: it polls its device.
    bool GetTrackingSensorActive() const;
    bool GetTrackingSensorOnTarget();
    // Steering value from -100 to +100.
    double GetTrackingSensorDirection();
    // {first marker found, second marker found}.
    std::pair<bool, bool> GetMarker();
    bool SimulatedSensor() const;
    // Loads another wall map into the contour simulation: TRUE WHEN IT FAILED.
    bool LoadSimMap(std::string mapName);
    int32_t GetMinDistContour();
    // The configured sensors by index: 0 the lidar or contour sensor (type
    // 0), else the point-cloud sensor (type 1); 1 the point-cloud sensor
    // whenever there is one. Any other index throws std::logic_error
    // "Unknown sensor index".
    int32_t GetSensorType(int32_t index) const;
    std::string GetSensorName(int32_t index) const;
    // A contour sensor or an active lidar delivers range scans.
    bool HasContourSource() const { return contourActive || lidarActive; }

    // --- run-time activation (Ovix server) ---
    void ActivateLidar();
    void DeactivateLidar();
    void ActivateMagTrack();
    void DeactivateMagTrack();

    std::atomic<bool> loopRunning{false};
    std::atomic<int32_t> cycleTimeMs{0};
    Sensors::SensorClientContour contourClient;
    Sensors::SensorClientPointcloud pointcloudClient;
    Sensors::ToFSensor tofSensor;
    Sensors::SensorLidar lidar;
    Sensors::PhidgetCurrentSensor currentSensor;
    Sensors::PhidgetVoltageSensor voltageSensor;
    Sensors::PhidgetDisplay display;
    // Presence flags: set by Init and run-time activation, read without a lock.
    std::atomic<bool> contourActive{false};
    std::atomic<bool> displayActive{false};
    std::atomic<bool> pointcloudActive{false};
    std::atomic<bool> trackSensorActive{false};
    // The branch the track sensor follows at a fork: 1 the left, 0 the right.
    std::atomic<int32_t> trackSelectionMode{1};
    std::atomic<bool> tofActive{false};
    std::atomic<bool> lidarActive{false};
    std::atomic<bool> currentActive{false};
    std::atomic<bool> voltageActive{false};

private:
    void SensorLoop();
    void ReadLidarEntry(tinyxml2::XMLElement const& element);
    void ReadPhidgetEntry(tinyxml2::XMLElement const& element);

    std::mutex lifecycleMutex; // StartLoop, Stop and the run-time activation against each other
    std::thread loopThread;
    std::mutex minDistMutex;
    mutable std::shared_mutex scanLock; // scanTime, scanMeasured, scanPoints, collisionOverrides
    TimePoint scanTime{};
    MeasuredTime scanMeasured{MeasuredTime::max()};
    PointList scanPoints;
    Factors collisionOverrides{1.0, 1.0, 1.0, 1.0};
    // The safety distances given at set-up, for a lidar activated later.
    std::mutex safetyMutex;
    std::array<float, 2> safetyDistances{0.0f, 0.0f};
    bool safetyDistancesSet{false};
    // The control cycle's own scratch list, so the scan is copied without
    // allocating once its capacity has grown.
    PointList cycleScan;
    std::chrono::milliseconds loopPeriod{1000};
    // Millivolts read by the sensor loop, for the control cycle and the Ovix server.
    std::atomic<double> lastVoltageMV{0.0};

public:
    // The track-follow mission sets its trackMode directly.
    Sensors::TrackingSensor trackSensor;
};

} // namespace Tarvik
