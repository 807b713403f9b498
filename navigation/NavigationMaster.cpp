#include "navigation/NavigationMaster.h"

#include "foundation/Base64.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <fstream>
#include <sstream>

namespace Tarvik::Navigation {

namespace {

// First line of a map file.
constexpr char const* MapHeader = "TarvikLineMap 1";

} // namespace

NavigationMaster NavigationMaster::m_Instance;

std::string GridSnapshot::EncodeGrid() const {
    std::ostringstream text;
    text << width << ' ' << height << ' ' << resolution << ' '
         << Base64::Encode(cells.data(), static_cast<unsigned>(cells.size()));
    return text.str();
}

void NavigationMaster::ActivateSLAM(std::string const& platformName,
                                    std::shared_ptr<MobilePlatform::PlatformKinematic> const&) {
    {
        std::lock_guard lock(m_Mutex);
        m_PlatformName = platformName;
    }
    slamActive = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "NavigationMaster: SLAM activated for platform %s",
                                 platformName);
}

void NavigationMaster::DeactivateSLAM() { slamActive = false; }

void NavigationMaster::Start() { running = true; }

void NavigationMaster::Shutdown() {
    running = false;
    std::lock_guard lock(m_Mutex);
    m_Particles.clear();
    m_LatestScan.clear();
    m_RawFeatures.clear();
}

void NavigationMaster::UpdateConfiguration(std::string const& platformFile) {
    Log::instance()->addInternal(Logging::LogLevel::DEBUG,
                                 "NavigationMaster: no SLAM configured, SLAM part of %s left unchanged", platformFile);
}

void NavigationMaster::ClearMap() {
    std::lock_guard lock(m_Mutex);
    m_LineMap.clear();
    m_Importance = 0.0f;
    m_Markers.clear();
    m_Grid = GridSnapshot();
    m_GridChanged = true;
    m_PoseInMapKnown = false;
}

bool NavigationMaster::LoadMap(std::filesystem::path const& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line) || line != MapHeader) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "NavigationMaster: Could not load map %s",
                                     file.string());
        return false;
    }
    std::vector<PointList> lines;
    std::vector<DataTypes::Pose> markers;
    float importance = 0.0f;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "Importance") {
            fields >> importance;
        } else if (kind == "L") {
            DataTypes::Vector3 a;
            DataTypes::Vector3 b;
            fields >> a.x >> a.y >> b.x >> b.y;
            lines.push_back({a, b});
        } else if (kind == "M") {
            DataTypes::Pose marker;
            fields >> marker.x >> marker.y >> marker.heading;
            markers.push_back(marker);
        }
        if (!kind.empty() && fields.fail()) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "NavigationMaster: Could not load map %s",
                                         file.string());
            return false;
        }
    }
    std::lock_guard lock(m_Mutex);
    m_LineMap = std::move(lines);
    m_Importance = importance;
    m_Markers = std::move(markers);
    m_PoseInMapKnown = false;
    return true;
}

bool NavigationMaster::SaveMapAndGrid(std::filesystem::path const& file) {
    std::ostringstream out;
    {
        std::lock_guard lock(m_Mutex);
        out << MapHeader << '\n' << "Importance " << m_Importance << '\n';
        for (PointList const& segment : m_LineMap) {
            if (segment.size() >= 2) {
                out << "L " << segment[0].x << ' ' << segment[0].y << ' ' << segment[1].x << ' ' << segment[1].y
                    << '\n';
            }
        }
        for (DataTypes::Pose const& marker : m_Markers) {
            out << "M " << marker.x << ' ' << marker.y << ' ' << marker.heading << '\n';
        }
    }
    try {
        std::filesystem::create_directories(file.parent_path());
        Filesystem::WriteFileAtomic(file, out.str());
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "NavigationMaster: Could not save map %s: %s",
                                     file.string(), std::string(e.what()));
        return false;
    }
    return true;
}

void NavigationMaster::SetSearchSeed(DataTypes::Pose const& seed) {
    std::lock_guard lock(m_Mutex);
    m_SearchSeed = seed;
}

DataTypes::Pose NavigationMaster::GetSearchSeed() const {
    std::lock_guard lock(m_Mutex);
    return m_SearchSeed;
}

void NavigationMaster::FreezeMapping(bool frozen) { m_MappingFrozen = frozen; }

float NavigationMaster::GetLineMap(std::vector<PointList>& lines, bool rawFeatures) const {
    std::lock_guard lock(m_Mutex);
    lines = rawFeatures ? m_RawFeatures : m_LineMap;
    return m_Importance;
}

void NavigationMaster::GetParticles(std::vector<DataTypes::Pose>& particles) const {
    std::lock_guard lock(m_Mutex);
    particles = m_Particles;
}

void NavigationMaster::GetLatestScan(PointList& scan) const {
    std::lock_guard lock(m_Mutex);
    scan = m_LatestScan;
}

void NavigationMaster::GetMarkerPositions(std::vector<DataTypes::Pose>& markers) const {
    std::lock_guard lock(m_Mutex);
    markers = m_Markers;
}

SLAMParameters NavigationMaster::GetSLAMParameters() const {
    std::lock_guard lock(m_Mutex);
    return m_Parameters;
}

void NavigationMaster::SetSLAMParameters(SLAMParameters const& parameters) {
    std::lock_guard lock(m_Mutex);
    m_Parameters = parameters;
}

bool NavigationMaster::GridChanged() {
    std::lock_guard lock(m_Mutex);
    bool const changed = m_GridChanged;
    m_GridChanged = false;
    return changed;
}

GridSnapshot NavigationMaster::GetGrid() const {
    std::lock_guard lock(m_Mutex);
    return m_Grid;
}

void NavigationMaster::UpdateLineMap(std::vector<PointList> lines, float importance) {
    std::lock_guard lock(m_Mutex);
    m_LineMap = std::move(lines);
    m_Importance = importance;
}

void NavigationMaster::UpdateRawFeatures(std::vector<PointList> lines) {
    std::lock_guard lock(m_Mutex);
    m_RawFeatures = std::move(lines);
}

void NavigationMaster::UpdateParticles(std::vector<DataTypes::Pose> particles) {
    std::lock_guard lock(m_Mutex);
    m_Particles = std::move(particles);
}

void NavigationMaster::UpdateLatestScan(PointList scan) {
    std::lock_guard lock(m_Mutex);
    m_LatestScan = std::move(scan);
}

void NavigationMaster::UpdateMarkers(std::vector<DataTypes::Pose> markers) {
    std::lock_guard lock(m_Mutex);
    m_Markers = std::move(markers);
}

void NavigationMaster::UpdateGrid(GridSnapshot grid) {
    std::lock_guard lock(m_Mutex);
    m_Grid = std::move(grid);
    m_GridChanged = true;
}

void NavigationMaster::Reset() {
    running = false;
    slamActive = false;
    gridLocalisationActive = false;
    addScansToGrid = false;
    m_MappingFrozen = false;
    m_PoseInMapKnown = false;
    std::lock_guard lock(m_Mutex);
    m_PlatformName.clear();
    m_LineMap.clear();
    m_Importance = 0.0f;
    m_RawFeatures.clear();
    m_Particles.clear();
    m_LatestScan.clear();
    m_Markers.clear();
    m_SearchSeed = DataTypes::Pose();
    m_Parameters = SLAMParameters();
    m_Grid = GridSnapshot();
    m_GridChanged = false;
}

} // namespace Tarvik::Navigation
