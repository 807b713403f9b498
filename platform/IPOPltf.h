#pragma once
// The mission interpreter of the mobile platform. This build keeps missions
// as named records: loading records the mission name without reading the
// file, and a mission without commands does not start.

#include "foundation/Pose.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // A name ending in "/" names a folder of missions: -1, nothing loaded.
    // Otherwise stops and clears the interpreter and loads the mission: 0 when
    // loaded, 1 while another load runs, 3 for a name that leaves the
    // missions folder (Data/Missions of the data root).
    int LoadDirectoryOrProgram(std::string const& name);
    // Replaces the loaded mission by the initial mapping run
    // "InitialMappingRun" through the stations (each followed by its
    // alignment pose) that ends by saving the map under `mapName`. Needs at
    // least two stations; with fewer it only logs.
    void InitializeMapWithStations(std::vector<DataTypes::Pose> stations, std::vector<DataTypes::Pose> alignments,
                                   std::string mapName);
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
    // Of the initial mapping run.
    std::vector<DataTypes::Pose> mappingStations;
    std::vector<DataTypes::Pose> mappingAlignments;
    std::string mappingMapName;

private:
    RobotMaster& m_RobotMaster;
    std::shared_ptr<MobilePlatform::PlatformKinematic> m_Platform;
    mutable std::recursive_mutex m_LoadMutex;
    std::mutex m_RunMutex;
};

} // namespace Tarvik::ProgramsPltf
