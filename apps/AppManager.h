#pragma once
// The process-wide owner of all apps and of the app service: the gRPC server
// through which the apps (separate processes) read and command the robot.
// The service methods run on the server's threads; they reach the control
// cycle only through the robot master's hand-over and its published copies,
// and an app's variable writes wait in a queue that the cycle applies. This
// manager loads the installed apps from their folders and runs the enabled
// ones' executables.

#include "apps/App.h"
#include "apps/tarvikapp.grpc.pb.h"
#include "foundation/RobotState.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Apps {

// Removes the temporary files that uploads of the app service left in the
// system's temporary folder when their process was killed: those named for a
// process that no longer runs (or for this one, at start), and those of the
// older form without a process that have not been written for an hour.
void RemoveUploadLeftovers();

// The kind of dialog an app asks the PC clients to show.
enum class DialogType : int {
    INFO = 0,
    WARNING = 1,
    ERROR = 2,
};

// The CANCELLED answers of the service.
extern grpc::Status const STATUS_CANCELLED_APP_NOT_ENABLED;
extern grpc::Status const STATUS_CANCELLED_NO_ROBOT_MASTER;
grpc::Status CreateStatusCancelled(std::string const& message, std::string const& details);

// Sets mode 0775 on the file; throws std::runtime_error when it is missing or the mode cannot be set.
void MakeBinaryExecutable(std::filesystem::path const& file);

class AppManager : public tarvikapp::TarvikApp::Service {
public:
    static constexpr int DefaultPort = 5000;
    // The version of the app interface this controller serves.
    static constexpr int ApiVersionMajor = 15;
    static constexpr int ApiVersionMinor = 1;
    static constexpr int ApiVersionPatch = 1;
    // How long a read waits for the control cycle to apply queued writes of
    // its names before it reads the store as it is.
    static constexpr std::chrono::milliseconds QueuedWriteWait{1000};
    // The poll period of that wait.
    static constexpr std::chrono::milliseconds QueuedWritePoll{5};
    // The longest wait of a state stream for the next published state
    // before it looks again whether it is to end.
    static constexpr std::chrono::milliseconds StateStreamPoll{100};
    // A stream whose reader has taken no message for this long, while the
    // next one waits to be sent, is ended: it gives its slot and its thread back.
    static constexpr std::chrono::milliseconds DefaultStreamStallTime{5000};
    // The grace the server gives open calls when the manager goes.
    static constexpr std::chrono::milliseconds ShutdownGrace{1000};
    // Each call of the service runs on a thread of its own, a stream for as
    // long as it is open; on the board every thread reserves its stack in
    // the address space. The service's threads are bounded, and open streams
    // (state, variables, actions, uploads, downloads) more tightly, so that
    // short calls always find a thread. A stream beyond the bound is refused
    // with RESOURCE_EXHAUSTED.
    static constexpr int MaxServiceThreads = 64;
    static constexpr int MaxOpenStreams = 32;
    // The largest request the service takes: an upload piece of up to 4 MiB;
    // every other request is far smaller.
    static constexpr int MaxReceivedMessageBytes = 4 * 1024 * 1024;
    // The longest path a file method takes, and the longest name of one
    // folder or file in it, as the file system takes them; checked before
    // anything is made of a path.
    static constexpr std::size_t MaxPathBytes = 4095;
    static constexpr std::size_t MaxPathSegmentBytes = 255;
    // The free space of the Data file system that an upload leaves: an
    // upload that would need more is refused before it fills the disk.
    static constexpr std::uintmax_t UploadSpaceMargin = 64ull * 1024 * 1024; // bytes

    // How a wait for the next published robot state ended.
    enum class NewState { Published, TimedOut, Ended };
    using RobotStateCopier = std::function<void(DataTypes::RobotState&)>;
    // Waits at most the given time for the next published state.
    using NewStateWaiter = std::function<NewState(std::chrono::milliseconds)>;
    using VariableReader = std::function<Programs::MemoryPosition(std::string_view const&)>;

    using AppFunction = std::function<void(std::shared_ptr<App>)>;

    AppManager();
    // The manager of the data folder `dataDir` (the default is Data in the working directory).
    explicit AppManager(std::filesystem::path const& dataDir);
    ~AppManager() override;
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    // The manager, created on first use.
    static AppManager* Instance();

    // Loads every app folder of the apps folder, in the order the folder lists them.
    void LoadApps();
    void LoadApps(std::vector<std::filesystem::path> const& folders);
    // The direct sub-folders that hold a tkapp.xml.
    std::vector<std::filesystem::path> CheckFolderForApps(std::filesystem::path const& folder);
    // Reads the app of the folder and registers it by its name; failures are
    // logged and give an empty pointer. An app of the same name is replaced
    // only with `replace` (an enabled one is disabled first); otherwise the
    // new app is returned unregistered.
    std::shared_ptr<App> LoadApp(std::filesystem::path const& folder, bool replace);
    std::shared_ptr<App> LoadApp(std::shared_ptr<Configuration::Configuration> config,
                                 std::filesystem::path const& folder, bool replace);
    // Sets mode 0775 on every executable the folder's tkapp.xml names; throws on failure.
    void MakeBinariesExecutable(std::filesystem::path const& folder);
    // Starts the app service on address:port with the robot-state copier,
    // the new-state waiter and the variable reader. A port outside 1 to 65535
    // logs an error and takes the default; a port that cannot be bound is
    // followed by the next, ten ports in all. m_port tells the port in use,
    // -1 when none could be bound. An address of all interfaces is logged as
    // a warning: the service has no authentication.
    void StartGrpcServer(std::string const& address, int port, RobotStateCopier updateRobotState,
                         NewStateWaiter waitForNewRobotState, VariableReader getVariable,
                         std::weak_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager);
    // The enabled app of that name; empty (after an error line) otherwise.
    std::shared_ptr<App> IsAppRequestValid(std::string const& name) const;
    // The robot master for a `method` request of the app: empty, with the
    // status to answer in `refusal`, when the app is not enabled or there is
    // no robot master (the latter logged).
    std::shared_ptr<RobotMaster> RobotForRequest(char const* method, std::string const& app,
                                                 grpc::Status& refusal) const;

    std::shared_ptr<App> GetApp(std::string const& name) const;
    bool IsAppEnabled(std::string const& name) const;
    // Calls the function for every loaded app, in name order, under the read lock.
    void ForEachApp(AppFunction const& function) const;
    void ForEachEnabledApp(AppFunction const& function) const;
    // The apps the project keeps enabled, in name order: the enabled ones
    // and those StopAllApps stopped while they were enabled.
    void ForEachAppKeptEnabled(AppFunction const& function) const;
    // With false the enabled apps, with true the loaded apps that are not enabled.
    std::unordered_set<std::shared_ptr<App>> GetEnabledApps(bool complement);
    void EnableApp(std::string const& name);
    void DisableApp(std::string const& name);
    // EnableApp for each name, in the set's order.
    void EnableApps(std::set<std::string> const& names);
    // Starts the app again that StopApp or StopAllApps stopped while it was
    // enabled; calls no callback.
    void StartApp(std::string const& name);
    // StartApp for every loaded app, in name order.
    void StartAllApps();
    // Stops the app; which apps the project keeps enabled does not change.
    void StopApp(std::string const& name);
    // Stops every app; which apps the project keeps enabled does not change.
    // Enables and disables that are under way finish first, so none of them
    // starts an app after this.
    void StopAllApps();
    // The controller's shutdown has begun: no app and no executable of an
    // app is started from now on (the running ones run until StopAllApps).
    void BeginShutdown();

    using InstallSuccess = std::function<void()>;
    using InstallFailure = std::function<void(std::filesystem::path const&, std::string const&)>;
    using BackupResult = std::function<void(std::string const& app, std::string const& text)>;
    // The operations below run one at a time on a thread of their own and
    // return at once; while another one runs, the failure callback gets
    // "another app is still being processed".
    // Unpacks the package (a zip archive of one or more app folders, each
    // with its tkapp.xml) and installs every app in it; `update` updates
    // installed apps of the same folder name in place.
    void InstallAppAsync(std::filesystem::path const& package, InstallSuccess onSuccess, InstallFailure onFailure,
                         bool update);
    // The same on the caller's thread; throws std::runtime_error with the
    // reason. A package holding a symbolic link, an app folder named as the
    // temporary folder, an executable outside its app folder or (without
    // `update`) an installed app's folder is refused before anything is
    // installed. The apps are loaded, not enabled.
    void InstallApp(std::filesystem::path const& package, bool update);
    // Moves the unpacked app folder into place and makes its executables executable.
    void InstallAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target);
    // Replaces the installed app's tkapp.xml, ui.xml, executables and
    // AppData with those of the unpacked folder and keeps its other files.
    // Every replaced file is first moved into `undo` and put back when a
    // later step fails; the installed app is then loaded again. Each step is
    // written to the journal "<undo>.steps" before it is taken, so that the
    // next start can undo an update that a power cut ended halfway.
    void UpdateAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target,
                                std::filesystem::path const& undo);
    // Zips the app's folder into a new temporary folder; the success
    // callback gets the zip file's path relative to the data directory, the
    // failure callback the reason.
    void BackupAppAsync(std::string const& name, BackupResult onSuccess, BackupResult onFailure);
    std::filesystem::path BackupApp(std::string const& name);
    // The temporary base folder, made when missing; a new empty folder below it.
    std::filesystem::path CreateTempBaseDir();
    std::filesystem::path CreateTempUniqueDir();
    // Removes the temporary base folder; the number of entries removed.
    std::uintmax_t DeleteTempBaseDir();
    // Puts back the apps whose update was cut off (the process ended during
    // it): every step its journal in the temporary folder names is undone.
    void RollBackUnfinishedUpdates();
    // Forgets a disabled app; false (after an error line) for an enabled one.
    bool UnloadApp(std::string const& name);
    void EnableAppAsync(std::string const& name);
    void DisableAppAsync(std::string const& name);
    // Deletes a disabled app's folder and forgets the app; logs what it did.
    void RemoveApp(std::string const& name);
    // Waits for the operation threads started so far.
    void WaitForOperations();
    // Joins the operation threads that have ended; the number still running.
    std::size_t OperationsUnderWay();
    // On: only the named app has the split-screen flag; off: the named app loses it.
    void SetSplitScreen(std::string name, bool on);

    // Queues an app's write of a variable: a number or position under a
    // variable's name, or a number under a position variable's name, a dot
    // and a component (x, y, z, a, b, c, a1..a6, e1..e3). A later write of
    // the same name replaces the earlier one.
    void SetVariable(tarvikapp::ProgramVariable const& variable);
    // Applies the queued writes to the store, in the byte order of their
    // names, and empties the queue. Runs in the control cycle; with an empty
    // queue it takes one lock and returns.
    void UpdateProgramMemory(Programs::ProgramMemory& memory);

    // The service. The methods not listed answer UNIMPLEMENTED.
    grpc::Status GetTCP(grpc::ServerContext* context, tarvikapp::GetTCPRequest const* request,
                        tarvikapp::Matrix44* response) override;
    grpc::Status GetRobotStateStream(grpc::ServerContext* context, tarvikapp::RobotStateRequest const* request,
                                     grpc::ServerWriter<tarvikapp::RobotState>* writer) override;
    grpc::Status GetRobotState(grpc::ServerContext* context, tarvikapp::RobotStateRequest const* request,
                               tarvikapp::RobotState* response) override;
    grpc::Status GetProgramVariables(grpc::ServerContext* context, tarvikapp::ProgramVariablesRequest const* request,
                                     grpc::ServerWriter<tarvikapp::ProgramVariable>* writer) override;
    grpc::Status SetProgramVariables(grpc::ServerContext* context, tarvikapp::SetProgramVariablesRequest const* request,
                                     tarvikapp::SetProgramVariablesResponse* response) override;
    grpc::Status EnableMotors(grpc::ServerContext* context, tarvikapp::EnableMotorsRequest const* request,
                              tarvikapp::EnableMotorsResponse* response) override;
    grpc::Status ResetErrors(grpc::ServerContext* context, tarvikapp::ResetErrorsRequest const* request,
                             tarvikapp::ResetErrorsResponse* response) override;
    grpc::Status ReferenceJoints(grpc::ServerContext* context, tarvikapp::ReferenceJointsRequest const* request,
                                 tarvikapp::ReferenceJointsResponse* response) override;
    grpc::Status GetMotionState(grpc::ServerContext* context, tarvikapp::GetMotionStateRequest const* request,
                                tarvikapp::MotionState* response) override;
    grpc::Status SetMotionInterpolator(grpc::ServerContext* context,
                                       tarvikapp::MotionInterpolatorRequest const* request,
                                       tarvikapp::MotionState* response) override;
    grpc::Status SetLogicInterpolator(grpc::ServerContext* context, tarvikapp::LogicInterpolatorRequest const* request,
                                      tarvikapp::MotionState* response) override;
    grpc::Status SetPositionInterface(grpc::ServerContext* context, tarvikapp::PositionInterfaceRequest const* request,
                                      tarvikapp::MotionState* response) override;
    grpc::Status MoveTo(grpc::ServerContext* context, tarvikapp::MoveToRequest const* request,
                        tarvikapp::MotionState* response) override;
    grpc::Status SetTargetVelocity(grpc::ServerContext* context, tarvikapp::TargetVelocityRequest const* request,
                                   tarvikapp::TargetVelocityResponse* response) override;
    grpc::Status TranslateJointToCart(grpc::ServerContext* context, tarvikapp::JointToCartRequest const* request,
                                      tarvikapp::JointToCartResponse* response) override;
    grpc::Status TranslateCartToJoint(grpc::ServerContext* context, tarvikapp::CartToJointRequest const* request,
                                      tarvikapp::CartToJointResponse* response) override;
    grpc::Status SetIOState(grpc::ServerContext* context, tarvikapp::IOStateRequest const* request,
                            tarvikapp::IOStateResponse* response) override;
    grpc::Status GetSystemInfo(grpc::ServerContext* context, tarvikapp::SystemInfoRequest const* request,
                               tarvikapp::SystemInfo* response) override;
    grpc::Status SetVelocityOverride(grpc::ServerContext* context, tarvikapp::SetVelocityOverrideRequest const* request,
                                     tarvikapp::SetVelocityOverrideResponse* response) override;
    grpc::Status GetStatistics(grpc::ServerContext* context, tarvikapp::StatisticsRequest const* request,
                               tarvikapp::StatisticsResponse* response) override;

    grpc::Status RecieveActions(grpc::ServerContext* context,
                                grpc::ServerReaderWriter<tarvikapp::Event, tarvikapp::AppAction>* stream) override;
    grpc::Status SetCapabilities(grpc::ServerContext* context, tarvikapp::CapabilitiesRequest const* request,
                                 tarvikapp::CapabilitiesResponse* response) override;
    grpc::Status ShowDialog(grpc::ServerContext* context, tarvikapp::ShowDialogRequest const* request,
                            tarvikapp::ShowDialogResponse* response) override;

    // Files below the data folder; the other apps' folders are closed to an app.
    grpc::Status ListFiles(grpc::ServerContext* context, tarvikapp::ListFilesRequest const* request,
                           tarvikapp::ListFilesResponse* response) override;
    grpc::Status RemoveFiles(grpc::ServerContext* context, tarvikapp::RemoveFilesRequest const* request,
                             tarvikapp::RemoveFilesResponse* response) override;
    grpc::Status UploadFile(grpc::ServerContext* context, grpc::ServerReader<tarvikapp::UploadFileRequest>* reader,
                            tarvikapp::UploadFileResponse* response) override;
    grpc::Status DownloadFile(grpc::ServerContext* context, tarvikapp::DownloadFileRequest const* request,
                              grpc::ServerWriter<tarvikapp::DownloadFileResponse>* writer) override;

    // Where an app's path text leads: `p` the cleaned path, `f` the full
    // path below the data folder, `error` the cleaning's text when invalid.
    // A path that leads out of Data through a symbolic link is outside, one
    // that leads into another app's folder that way is in another app's folder.
    enum class PathCheck { Ok, Invalid, Empty, Outside, OtherApp };
    struct ConfinedPath {
        PathCheck check{PathCheck::Ok};
        std::filesystem::path p;
        std::filesystem::path f;
        std::string error;
    };
    ConfinedPath Confine(std::string const& text, App const& app) const;
    // Confine for the file a removal, upload or download acts on: the atomic
    // writer's temporary files (half-written files) count as outside Data.
    ConfinedPath ConfineTarget(std::string const& text, App const& app) const;

    // How often an action stream's writer looks for events and user-interface updates.
    static std::chrono::milliseconds const ActionWriterPeriod;
    // Writes the event when it carries user-interface updates.
    static void SendUIUpdates(tarvikapp::Event const& event, std::function<void(tarvikapp::Event const&)> const& write);
    // One pass of a stream's writer: the queued events it lacks, then the
    // user-interface updates it has not seen. No lock of the app is held
    // while `write` runs.
    static void ActionWriterPass(App& app, uint64_t stream, App::LastSentMap& lastSent, std::mutex& uiLock,
                                 std::function<void(tarvikapp::Event const&)> const& write);

    // The state of one interpreter, and of the whole robot's motion sources
    // (request_successful true).
    static void convert_to_grpc_type(Programs::IPO const& interpreter,
                                     tarvikapp::MotionState_InterpolatorState& message);
    static void convert_to_grpc_type(std::shared_ptr<RobotMaster> const& robotMaster, tarvikapp::MotionState& message);

    // One open stream, counted against MaxOpenStreams while it lives. While
    // every slot is taken, a stream that comes on a connection holding at
    // least two streams fewer than the connection holding the most takes the
    // slot of that connection's oldest stream, which is cancelled: no client
    // can keep another out by holding every slot on its own connection.
    class StreamSlot {
    public:
        StreamSlot(AppManager& manager, grpc::ServerContext* context, char const* method);
        ~StreamSlot();
        StreamSlot(StreamSlot const&) = delete;
        StreamSlot& operator=(StreamSlot const&) = delete;
        bool Taken() const { return m_taken; }

    private:
        friend class AppManager;
        AppManager& m_manager;
        grpc::ServerContext* const m_context;
        char const* const m_method;
        std::string const m_peer;
        bool m_taken{false};
        bool m_givenUp{false}; // under the manager's m_slotsMutex
    };
    // Watches the writes of open streams: a write that has waited for its
    // reader longer than the stall time cancels its call, which ends the
    // write and the stream. One thread for all streams, started with the first.
    class StreamStallWatch {
    public:
        explicit StreamStallWatch(std::chrono::milliseconds stallTime) : m_stallTime(stallTime) {}
        ~StreamStallWatch();
        StreamStallWatch(StreamStallWatch const&) = delete;
        StreamStallWatch& operator=(StreamStallWatch const&) = delete;
        void SetStallTime(std::chrono::milliseconds stallTime) { m_stallTime = stallTime; }

        // One stream, watched while it lives; each write lies between
        // BeginWrite and EndWrite.
        class Stream {
        public:
            Stream(StreamStallWatch& watch, grpc::ServerContext* context, char const* method);
            ~Stream();
            Stream(Stream const&) = delete;
            Stream& operator=(Stream const&) = delete;
            void BeginWrite();
            void EndWrite();

        private:
            friend class StreamStallWatch;
            StreamStallWatch& m_watch;
            grpc::ServerContext* const m_context;
            char const* const m_method;
            std::atomic<int64_t> m_writeSince{0}; // steady-clock ns; 0 while not writing
            bool m_cancelled{false};              // under the watch's mutex
        };

    private:
        void Run();
        std::atomic<std::chrono::milliseconds> m_stallTime;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::set<Stream*> m_streams; // under m_mutex
        bool m_stop{false};          // under m_mutex
        std::thread m_thread;        // started with the first stream
    };
    // The bytes an upload may write: the free space of the Data file system
    // now less UploadSpaceMargin (0 when there is less).
    std::uintmax_t UploadRoom() const;
    // The refusal of the stream `method` beyond the bound, logged.
    static grpc::Status TooManyStreams(char const* method);

    static std::unique_ptr<AppManager> m_instance;

    std::filesystem::path m_dataDir;
    std::filesystem::path m_appsDir;
    std::filesystem::path m_tempDir;
    RobotStateCopier m_updateRobotState;
    NewStateWaiter m_waitForNewRobotState;
    VariableReader m_getVariable;
    std::function<void(std::string const&)> m_onAppEnabled;
    std::function<void(std::string const&)> m_onAppDisabled;
    std::function<void()> m_onAppsChanged;
    std::function<void(std::string const&, std::string const&, DialogType, std::string const&)> m_showDialog;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_port{-1}; // -1 while no server runs
    std::atomic<int> m_openStreams{0}; // the slots held
    // The streams holding a slot, oldest first.
    std::mutex m_slotsMutex;
    std::vector<StreamSlot*> m_slots; // under m_slotsMutex
    std::atomic<bool> m_shutdownBegun{false};
    // Tests: the system picks a free port, which m_port then reads.
    bool m_pickFreePort{false};
    // The open streams' writes (tests: a shorter stall time).
    StreamStallWatch m_stalledStreams{DefaultStreamStallTime};
    // The free bytes of the file system that holds a path (tests: a disk
    // nearly full); set while the service runs, read by its threads.
    void SetFreeSpace(std::function<std::uintmax_t(std::filesystem::path const&)> freeSpace) {
        std::lock_guard lock(m_freeSpaceMutex);
        m_freeSpace = std::move(freeSpace);
    }
    mutable std::mutex m_freeSpaceMutex;
    std::function<std::uintmax_t(std::filesystem::path const&)> m_freeSpace;
    // The device's identifier in the system information.
    std::string m_deviceId;
    std::unique_ptr<grpc::Server> m_server;
    std::weak_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;
    mutable std::shared_mutex m_appsMutex;
    std::map<std::string, std::shared_ptr<App>> m_apps;

    // Held by the running install or backup.
    std::mutex m_operationMutex;

private:
    // One thread of an asynchronous operation.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        bool toggle; // an enable or disable, not an install or backup
    };
    // Runs the work on a thread of its own; the threads that have ended are
    // joined first, so that no ended thread is left unjoined for long.
    void StartOperation(std::function<void()> work, bool toggle = false);
    // Joins the ended operation threads; with `toggles` it also waits for
    // the enables and disables under way.
    void JoinOperations(bool toggles);
    // Logs and starts the app unless it runs; the read lock is held.
    void StartLoadedApp(App& app);
    // Logs and stops the app; the read lock is held.
    static void StopLoadedApp(App& app);

    std::mutex m_workersMutex;
    std::vector<Worker> m_workers;
    std::mutex m_enableMutex;
    // Waits, at most QueuedWriteWait and while the call is not cancelled,
    // until none of the names has a queued write.
    void WaitForQueuedWrites(grpc::ServerContext* context, std::vector<std::string> const& names);
    // The variable or component as a message; false when it is not defined.
    bool ReadVariable(std::string const& name, tarvikapp::ProgramVariable& variable) const;

    std::map<std::string, tarvikapp::ProgramVariable> m_variableWrites;
    std::shared_mutex m_variableWritesMutex;
};

} // namespace Tarvik::Apps
