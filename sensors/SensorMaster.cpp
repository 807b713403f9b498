#include "sensors/SensorMaster.h"

#include "foundation/Log.h"

#include <fstream>

namespace Tarvik {

SensorMaster SensorMaster::m_Instance;

void SensorMaster::Stop() { running = false; }

void SensorMaster::Configure(std::string const& platformFile) {
    Log::instance()->addInternal(Logging::LogLevel::DEBUG,
                                 "SensorMaster: no sensors configured, sensor part of %s left unchanged", platformFile);
}

void SensorMaster::StartLoop() {
    running = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "SensorMaster: sensor loop (re)started with: %s",
                                 GetSensorList());
}

void SensorMaster::GetPointcloud(PointList& points) const {
    std::lock_guard lock(m_Mutex);
    points = m_Pointcloud;
}

void SensorMaster::GetContour(PointList& points) const {
    std::lock_guard lock(m_Mutex);
    points = m_Contour;
}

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
    add(trackActive, "tracksensor");
    add(currentActive, "current");
    add(lidarActive, "lidar");
    return list;
}

bool SensorMaster::LoadSimMap(std::filesystem::path const& file) {
    if (!std::ifstream(file)) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "SensorMaster: Could not load simulation map %s",
                                     file.string());
        return false;
    }
    std::lock_guard lock(m_Mutex);
    m_SimMap = file;
    return true;
}

std::filesystem::path SensorMaster::GetSimMap() const {
    std::lock_guard lock(m_Mutex);
    return m_SimMap;
}

void SensorMaster::UpdatePointcloud(PointList points) {
    std::lock_guard lock(m_Mutex);
    m_Pointcloud = std::move(points);
}

void SensorMaster::UpdateContour(PointList points) {
    std::lock_guard lock(m_Mutex);
    m_Contour = std::move(points);
}

void SensorMaster::Reset() {
    contourActive = false;
    lidarActive = false;
    pointcloudActive = false;
    trackActive = false;
    currentActive = false;
    simulatedSensor = false;
    running = false;
    voltageMV = 0;
    std::lock_guard lock(m_Mutex);
    m_Pointcloud.clear();
    m_Contour.clear();
    m_SimMap.clear();
}

} // namespace Tarvik
