#pragma once
// The one place through which the system reaches the sensors of a mobile
// platform. This build has no sensor drivers yet: the loop never runs, the
// platform file's sensor part is left as it is, and the latest contour,
// point cloud and supply voltage are what the Update* setters (the place
// where the sensor loop will write them) handed in last.

#include "foundation/Vector3.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik {

class SensorMaster {
public:
    using PointList = std::vector<DataTypes::Vector3>;

    // Stops the sensor loop and every sensor thread.
    void Stop();
    // Rewrites the sensor part of the platform file.
    void Configure(std::string const& platformFile);

    void ActivateLidar() { lidarActive = true; }
    void DeactivateLidar() { lidarActive = false; }
    void ActivateMagTrack() { trackActive = true; }
    void DeactivateMagTrack() { trackActive = false; }
    // (Re)starts the sensor loop.
    void StartLoop();

    // A contour sensor or an active lidar delivers contours.
    bool HasContourSource() const { return contourActive || lidarActive; }
    void GetPointcloud(PointList& points) const;
    void GetContour(PointList& points) const;
    // The configured sensor kinds, blank-separated ("contour pointcloud ...").
    std::string GetSensorList() const;
    int GetVoltageMV() const { return voltageMV.load(); }
    // Loads the wall map of the simulated sensors; false when it cannot be read.
    bool LoadSimMap(std::filesystem::path const& file);
    std::filesystem::path GetSimMap() const;

    // --- what the sensor loop produces ---
    void UpdatePointcloud(PointList points);
    void UpdateContour(PointList points);
    // Everything back to the state of a fresh start (no sensors).
    void Reset();

    std::atomic<bool> contourActive{false};
    std::atomic<bool> lidarActive{false};
    std::atomic<bool> pointcloudActive{false};
    std::atomic<bool> trackActive{false};
    std::atomic<bool> currentActive{false};
    std::atomic<bool> simulatedSensor{false};
    std::atomic<bool> running{false};
    std::atomic<int> voltageMV{0};

    static SensorMaster m_Instance;

private:
    mutable std::mutex m_Mutex;
    PointList m_Pointcloud;
    PointList m_Contour;
    std::filesystem::path m_SimMap;
};

} // namespace Tarvik
