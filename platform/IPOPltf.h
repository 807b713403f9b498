#pragma once
// The mission interpreter of the mobile platform. This build keeps missions
// as named records: loading records the mission name without reading the
// file, and a mission without commands does not start.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik {
class RobotMaster;
} // namespace Tarvik

namespace Tarvik::MobilePlatform {
class PlatformKinematic;
} // namespace Tarvik::MobilePlatform

namespace Tarvik::ProgramsPltf {

class IPOPltf {
public:
    enum StopReasonPltf : int {
        PLAN = 0,
        USER = 1,
        PLC = 2,
        PROGRAM = 3,
        REPLAY_STEP = 4,
        SHUTDOWN = 5,
    };

    explicit IPOPltf(RobotMaster& robotMaster_);

    // The platform drive whose mission controller gains the missions use.
    void SetControlParams(std::shared_ptr<MobilePlatform::PlatformKinematic> platform);
    // Loads a mission; 0 when accepted.
    int LoadProgramSynchronous(std::string const& missionFile, bool quiet);
    // A mission is loaded (false while loading).
    bool IsProgramLoaded() const;
    // Starts or resumes the loaded mission; false when refused.
    bool Start();
    void Pause(StopReasonPltf reason);
    void Stop(StopReasonPltf reason, std::string const& text);
    void DeleteAll();

    int replayMode{1}; // 1 repeat, 2 step, any other value: once
    std::string missionName;
    std::atomic<bool> running{false};
    std::string loadedMission; // empty while no mission is loaded
    int currentCommand{-1};

private:
    RobotMaster& m_RobotMaster;
    std::shared_ptr<MobilePlatform::PlatformKinematic> m_Platform;
    mutable std::recursive_mutex m_LoadMutex;
    std::mutex m_RunMutex;
};

} // namespace Tarvik::ProgramsPltf
