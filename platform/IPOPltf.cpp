#include "platform/IPOPltf.h"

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
