#include "platform/IPOPltf.h"

#include "app/state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "platform/PlatformKinematic.h"

namespace Tarvik::ProgramsPltf {

IPOPltf::IPOPltf(RobotMaster& robotMaster_) : m_RobotMaster(robotMaster_) {}

void IPOPltf::SetControlParams(std::shared_ptr<MobilePlatform::PlatformKinematic> platform) {
    m_Platform = std::move(platform);
}

int IPOPltf::LoadProgramSynchronous(std::string const& missionFile, bool) {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        return 1;
    }
    missionName = missionFile;
    loadedMission = missionFile;
    if (!missionFile.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "IPOPltf: Mission '%s' recorded (mission files are not read yet)", missionFile);
    }
    return 0;
}

int IPOPltf::LoadDirectoryOrProgram(std::string const& name) {
    if (!name.empty() && name.back() == '/') {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPOPltf: Changing mission directory %s", name);
        return -1;
    }
    if (!Filesystem::IsBelow(StateSingleton::m_Instance.rootPath / "Data" / "Missions", name)) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPOPltf: Refused mission name '%s'", name);
        return 3;
    }
    Stop(USER, "");
    DeleteAll();
    return LoadProgramSynchronous(name, false);
}

void IPOPltf::InitializeMapWithStations(std::vector<DataTypes::Pose> stations, std::vector<DataTypes::Pose> alignments,
                                        std::string mapName) {
    if (stations.size() < 2) {
        Log::addWarn("IPOpltf: InitializeMapWithStations not possible. At least 2 stations must be defined!");
        return;
    }
    Stop(USER, "");
    DeleteAll();
    std::lock_guard load(m_LoadMutex);
    mappingStations = std::move(stations);
    mappingAlignments = std::move(alignments);
    mappingMapName = std::move(mapName);
    missionName = "InitialMappingRun";
    loadedMission = missionName;
}

bool IPOPltf::IsProgramLoaded() const {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    return load.owns_lock() && !loadedMission.empty();
}

bool IPOPltf::Start() {
    std::unique_lock run(m_RunMutex, std::try_to_lock);
    if (!run.owns_lock()) {
        return false;
    }
    Log::addError("IPOPltf: Cannot start, no mission commands loaded");
    return false;
}

void IPOPltf::Pause(StopReasonPltf) {
    std::lock_guard run(m_RunMutex);
    running = false;
}

void IPOPltf::Stop(StopReasonPltf, std::string const&) {
    std::lock_guard run(m_RunMutex);
    running = false;
    currentCommand = -1;
}

void IPOPltf::DeleteAll() {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        return;
    }
    running = false;
    currentCommand = -1;
    loadedMission.clear();
}

} // namespace Tarvik::ProgramsPltf
