#pragma once
// The process-wide owner of all apps and of the app service. This build has
// no app service (gRPC) and reads no app descriptions yet: no app is loaded
// and nothing listens.

#include "apps/App.h"
#include "foundation/RobotState.h"
#include "programs/ProgramMemory.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Apps {

// The kind of dialog an app asks the PC clients to show.
enum class DialogType : int {
    INFO = 0,
    WARNING = 1,
    ERROR = 2,
};

class AppManager {
public:
    static constexpr int DefaultPort = 5000;

    using AppFunction = std::function<void(std::shared_ptr<App>)>;

    AppManager();
    ~AppManager();
    AppManager(AppManager const&) = delete;
    AppManager& operator=(AppManager const&) = delete;

    // The manager, created on first use.
    static AppManager* Instance();

    // Reads the installed apps from their folders.
    void LoadApps();
    // Starts the app service on address:port (a port outside 1 to 65535 logs
    // an error and takes the default) with the robot-state copier, the
    // new-state waiter and the variable reader.
    void StartGrpcServer(std::string const& address, int port,
                         std::function<void(DataTypes::RobotState&)> updateRobotState,
                         std::function<void()> waitForNewRobotState,
                         std::function<Programs::MemoryPosition(std::string_view const&)> getVariable,
                         std::weak_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager);

    std::shared_ptr<App> GetApp(std::string const& name) const;
    bool IsAppEnabled(std::string const& name) const;
    // Calls the function for every loaded app, in name order, under the read lock.
    void ForEachApp(AppFunction const& function) const;
    void ForEachEnabledApp(AppFunction const& function) const;
    void EnableApp(std::string const& name);
    void DisableApp(std::string const& name);
    void StopAllApps();

    using InstallSuccess = std::function<void()>;
    using InstallFailure = std::function<void(std::filesystem::path const&, std::string const&)>;
    using BackupResult = std::function<void(std::string const& app, std::string const& text)>;
    // The operations below run one at a time on a thread of their own and
    // return at once; while another one runs, the failure callback gets
    // "another app is still being processed".
    // Unpacks the package (a zip archive of one or more app folders, each
    // with its tkapp.xml) and installs every app in it; `update` replaces
    // installed apps of the same folder name.
    void InstallAppAsync(std::filesystem::path const& package, InstallSuccess onSuccess, InstallFailure onFailure,
                         bool update);
    // Zips the app's folder to Backups/<app>.zip in the data directory; the
    // success callback gets that path relative to the data directory.
    void BackupAppAsync(std::string const& name, BackupResult onSuccess, BackupResult onFailure);
    void EnableAppAsync(std::string const& name);
    void DisableAppAsync(std::string const& name);
    // Deletes a disabled app's folder and forgets the app; logs what it did.
    void RemoveApp(std::string const& name);
    // Waits for the operation threads started so far.
    void WaitForOperations();
    // On: only the named app has the split-screen flag; off: the named app loses it.
    void SetSplitScreen(std::string name, bool on);

    // Queues an app's write of a number: a variable's name, or a position
    // variable's name, a dot and its element (x, y, z, a, b, c, a1..a6,
    // e1..e3). A later write of the same name replaces the earlier one.
    void SetVariable(std::string const& name, double number);
    // Applies the queued writes to the store, in the byte order of their
    // names, and empties the queue. Runs in the control cycle.
    void UpdateProgramMemory(Programs::ProgramMemory& memory);

    static std::unique_ptr<AppManager> m_instance;

    std::filesystem::path m_dataDir;
    std::filesystem::path m_appsDir;
    std::filesystem::path m_tempDir;
    std::function<void(DataTypes::RobotState&)> m_updateRobotState;
    std::function<void()> m_waitForNewRobotState;
    std::function<Programs::MemoryPosition(std::string_view const&)> m_getVariable;
    std::function<void(std::string const&)> m_onAppEnabled;
    std::function<void(std::string const&)> m_onAppDisabled;
    std::function<void()> m_onAppsChanged;
    std::function<void(std::string const&, std::string const&, DialogType, std::string const&)> m_showDialog;
    std::atomic<bool> m_running{true};
    int m_port{-1}; // -1 while no server runs
    std::weak_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;
    mutable std::shared_mutex m_appsMutex;
    std::map<std::string, std::shared_ptr<App>> m_apps;

    // Held by the running install or backup.
    std::mutex m_operationMutex;

private:
    void StartOperation(std::function<void()> work);
    void Install(std::filesystem::path const& package, bool update);
    std::string Backup(std::string const& name);

    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
    std::mutex m_enableMutex;
    std::map<std::string, double> m_variableWrites;
    std::shared_mutex m_variableWritesMutex;
};

} // namespace Tarvik::Apps
