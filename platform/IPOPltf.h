#pragma once
// The mission interpreter of the mobile platform: holds the commands of one
// mission, starts, pauses, resumes and stops it, steps the current command
// once per control cycle, follows its result to the next command, ends or
// restarts the mission at its end and reports each change through the
// event callback.
//
// Every change of the run (start, pause, stop, a new command list) is made
// on the control cycle through the mission host, so the cycle, which steps
// the mission without taking a lock, is the only one that touches the
// running mission. Loads read their file on a thread of their own and hand
// the finished list to the cycle.

#include "foundation/Pose.h"
#include "foundation/RobotState.h"
#include "platform/CommandPltf.h"
#include "platform/MissionHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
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

// What the interpreter reports to its clients.
enum MissionEvent : int {
    ExecAck = 10,   // a command was taken up
    ExecEnd = 12,   // the mission ended, restarted or was stopped by plan or user
    ExecError = 13, // the mission ended with an error
};

// (event, command index, 0, mission name, text).
using MissionEventCallback = void (*)(MissionEvent event, int32_t command, int32_t program,
                                      std::string const& missionName, std::string const& text);
// (goal poses, number of leading goals already passed).
using IntermediateGoalsCallback = void (*)(std::vector<DataTypes::Pose> goals, int passed);

class IPOPltf {
public:
    enum StopReasonPltf : int {
        PLAN = 0,
        USER = 1,
        PLC = 2,
        PROGRAM = 3,
        REPLAY_STEP = 4,
        SHUTDOWN = 5,
        REFERENCING = 6,
        ERROR = 7,
        PATHGEN_ERROR = 8,
        PATHGEN_ERROR_2 = 9,
        MOVETO = 10,
        ALIGNMENT = 11,
    };
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Commands = std::vector<std::shared_ptr<CommandPltf>>;

    explicit IPOPltf(RobotMaster& robotMaster_);
    ~IPOPltf();
    IPOPltf(IPOPltf const&) = delete;
    IPOPltf& operator=(IPOPltf const&) = delete;

    // The robot around the missions; without one every change is made on
    // the caller's thread and the commands reach no robot.
    void SetHost(MissionHost* host_) { host = host_; }
    MissionHost* GetHost() const { return host; }

    // The gains of the drive's mission controller.
    void SetControlParams(std::shared_ptr<MobilePlatform::PlatformKinematic> const& platform);
    void GetControlParams(double& kPOri, double& kIOri, double& kPPos, double& kIPos) const;

    // Starts the mission from its first command or resumes a paused one;
    // false when refused.
    bool Start();
    void Pause(StopReasonPltf reason);
    void Stop(StopReasonPltf reason, std::string const& text);
    void ErrorState(StopReasonPltf reason, bool stopped, std::string const& text);
    // Leaves the mission paused at `commandIndex`, started first (its
    // commands initialised) when no run was under way; an index outside the
    // list stops the mission with ERROR. Waits for a running load: not for
    // the control cycle's thread.
    void StartAtInternal(int programIndex, int commandIndex);
    // One cycle of the mission; writes the platform velocity fractions into
    // the state. For the control cycle only.
    int GetNextPosition(int cycleTimeMs, float override, DataTypes::RobotState* state);
    // Steps the current command without handling its result.
    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state);
    void HandleResult(int result);
    // 2 running, 1 stopped, 0 paused.
    int GetRunState() const;
    void SetReplayRunning(bool run) { running = run; }
    // False while a load is in progress.
    bool IsProgramLoaded() const;
    bool IsProgramLoading() const { return !IsProgramLoaded(); }
    std::chrono::system_clock::duration GetLastProgramDuration() const { return lastRunDuration; }
    void SendOvixServerCallback(MissionEvent event, int command, int program, std::string const& text);
    // The loaded mission's name, empty while none is loaded.
    std::string getProgramFile() const;
    std::string GetMissionName() const;
    // The number of commands in the list: 0 after a failed, missing or
    // refused load.
    int getActiveProgramCommandCount() const { return commandCount.load(); }
    int getCurrentCommand() const { return currentCommand.load(); }
    void PrintCommands(int ignored);
    // Deletes the mission unless a load is in progress.
    void DeleteAll();

    // Loading. Results: 0 taken on, 1 another load in progress, 2 a blank in
    // the name. Whether the file was good shows afterwards in
    // getProgramFile and the command count; the synchronous load also says
    // in `failure`, when given, why the mission was not loaded (empty when
    // it was). A mission that does not read, is not there or holds no
    // command changes nothing: the mission loaded before stays loaded and
    // runs on when it runs. One read whole is stopped and replaced on the
    // control cycle.
    int LoadDirectoryOrProgram(std::string const& name);
    int LoadProgramAsync(std::string const& name, bool quiet);
    int LoadProgramSynchronous(std::string const& name, bool quiet, std::string* failure = nullptr);
    void LoadProgramInvoke(std::string const& name, bool quiet, std::promise<int>& promise,
                           std::string* failure = nullptr);
    // Reads Data/Missions/<name> into `into`: 0, or -3 on failure, with the
    // reason in `failure` when given.
    int LoadXMLFile(std::string const& name, bool quiet, Commands& into, std::string* failure = nullptr);
    // Reads the command's element, links it to the interpreter and appends
    // it to `into`; the command's valid flag.
    bool SetupAndAddCommand(std::shared_ptr<CommandPltf> const& command, tinyxml2::XMLElement const* element,
                            bool quiet, Commands& into);
    // Builds the station-mapping run "InitialMappingRun": for each station a
    // move to it and the alignment to its target, then the map saved and
    // frozen. Fewer than two stations, or counts that differ, leave no
    // mission loaded.
    void InitializeMapWithStations(std::vector<DataTypes::Pose> stations, std::vector<DataTypes::Pose> alignments,
                                   std::string mapName);

    std::atomic<MissionEventCallback> eventCallback{nullptr};
    std::atomic<IntermediateGoalsCallback> intermediateGoalsCallback{nullptr};
    std::atomic<int> replayMode{1}; // 1 repeat, 2 step, any other value: once
    std::atomic<bool> running{false};
    std::atomic<int> currentCommand{-1};
    std::atomic<int> lastAcknowledged{-1};
    std::atomic<int> commandCount{0};
    // The commands; changed only on the control cycle.
    Commands commands;
    Clock clock{[] { return std::chrono::system_clock::now(); }};
    // Of the station-mapping run.
    std::vector<DataTypes::Pose> mappingStations;
    std::vector<DataTypes::Pose> mappingAlignments;
    std::string mappingMapName;

private:
    // Runs `job` on the control cycle (in place without a host).
    void OnCycle(std::function<void()> const& job);
    // Start and Pause as work of the cycle. A caller that holds the loader
    // lock itself says so: the start does not try it then.
    bool StartOnCycle(bool loaderLockHeld);
    void PauseOnCycle(StopReasonPltf reason);
    void ZeroVelocities(DataTypes::RobotState* state);
    // The current command is no longer stepped.
    void LeaveCurrent();
    void HandleResult(int result, DataTypes::RobotState* state);
    // Ends the run: "Mission done" shown and logged, EXECEND with -1, the
    // platform at rest.
    void EndRun(DataTypes::RobotState* state);
    void StopLocked(StopReasonPltf reason, std::string const& text);
    // Replaces the command list on the cycle; the old list is released on
    // the caller's thread.
    void InstallCommands(Commands list, std::string const& name);
    // DeleteAll for a caller that holds the loader lock.
    void DeleteAllLoading();
    void SetLoadedMission(std::string const& name);
    void RunLoader(std::function<void()> work);

    RobotMaster& m_RobotMaster;
    MissionHost* host{nullptr};
    std::chrono::system_clock::time_point m_StartTime;
    std::chrono::system_clock::duration lastRunDuration{};
    double m_Gains[4]{1.0, 0.2, 1.0, 0.2}; // kP_ori, kI_ori, kP_pos, kI_pos
    mutable std::recursive_mutex m_LoadMutex;
    std::mutex m_RunMutex;
    mutable std::mutex m_NameMutex; // the two names
    std::string m_MissionName;
    std::string m_LoadedMission;
    // A command stopped the mission during its step: the step's result ends
    // the run.
    bool m_InStep{false};
    bool m_StoppedInStep{false};
    // Loader threads still running; the destructor waits for them.
    std::mutex m_LoaderMutex;
    std::condition_variable m_LoaderEnded;
    int m_Loaders{0};
};

// The printed name of a stop reason.
char const* StopReasonName(int reason);

} // namespace Tarvik::ProgramsPltf
