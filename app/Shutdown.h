#pragma once
// Every orderly stop of the controller ends here: the robot is brought to
// rest, the apps are stopped, the persistent variables and the project file
// are saved, and then the process ends or the operating system is asked to
// power off or reboot.
//
// The sequence belongs on the main thread. A thread that must not be held
// up by it, or whose own work the sequence needs (the control cycle, the
// servers, the console reader), records a request with RequestShutdown
// (state/ShutdownRequest.h) and the main loop carries it out with
// CarryOutRequest.

#include "state/ShutdownRequest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik {

class ProjectManager;
class RobotMaster;

namespace Shutdown {

// The robot master, held for as long as this object lives.
class Robot {
public:
    virtual ~Robot() = default;
    // Stops the main program with the stop reason SHUTDOWN.
    virtual void StopProgram() = 0;
    virtual void Reset() = 0;
    // True when a mobile platform is configured.
    virtual bool HasPlatformKinematic() const = 0;
    virtual int CycleTimeMs() const = 0; // ms
    virtual bool IsSimulation() const = 0;
    // Logs the longest control cycle of the run, once, after the robot has
    // come to rest.
    virtual void LogCycleStatistics() {}
};

// What became of the project write at shutdown.
enum class ProjectWrite {
    Done,   // written, or nothing was pending
    Failed, // the project manager reported the failure itself
    NoRobotMaster,
    NoProjectManager,
};

// The components the sequence brings down. The controller's own set works
// on the pointers handed to Init and on the process-wide singletons; tests
// install one of their own with SetComponents.
class Components {
public:
    virtual ~Components() = default;
    // Empty when no robot master exists, not yet or no longer.
    virtual std::unique_ptr<Robot> LockRobot() = 0;
    virtual void ShutdownNavigation() = 0;
    virtual void StopSensors() = 0;
    // From the start of the sequence on, no app is started again.
    virtual void RefuseAppStarts() {}
    // Creates the app manager when it does not exist yet.
    virtual void StopAllApps() = 0;
    // A store whose file was never read keeps its file.
    virtual void WriteVariables() = 0;
    // Writes a pending project write at once; a write that another thread
    // has in progress is waited for, not skipped.
    virtual ProjectWrite WriteProjectFile() = 0;
    // Tells the hardware modules that the system powers off. Called after
    // the save, since a base module may cut the power at once.
    virtual void ShutDownModules() {}
};

// The controller's own components.
std::shared_ptr<Components> ControllerComponents();

// How the process ends and how the operating system is asked to power off
// or reboot. Tests replace them so that nothing ends the test process or
// reaches the service manager.
struct Actions {
    // Ends the process with the exit code. The default flushes the standard
    // streams and ends at once, without running static destructors, since
    // the threads the sequence does not stop may still use those objects.
    std::function<void(int)> exit;
    // Runs a program with its arguments, never through a shell. The result
    // is the program's exit status, negative when it could not be run.
    std::function<int(std::vector<std::string> const&)> runCommand;
    // Sleeps for the time given; a signal does not shorten the sleep.
    std::function<void(std::chrono::milliseconds)> sleep;
};

Actions DefaultActions();
// Empty members take the defaults.
void SetActions(Actions actions);
// nullptr restores the controller's own components.
void SetComponents(std::shared_ptr<Components> components);

// Replaces both stored pointers. main calls it once start-up is complete.
void Init(std::weak_ptr<ProjectManager> projectManager, std::weak_ptr<RobotMaster> robotMaster);
std::weak_ptr<ProjectManager> GetProjectManager();
std::weak_ptr<RobotMaster> GetRobotMaster();

// Writes the project file from the live robot master.
void WriteConfiguration();
// The common sequence; returns.
void ShutdownInternal(bool writeConfiguration);
// The sequence, then the process ends with exit code 0. Does not return
// unless the exit action does.
void ShutdownSoftware(bool writeConfiguration);
// The sequence, then the modules are told, then power off; in simulation
// the process ends with exit code 0 instead. Returns after asking the system
// to power off.
void ShutdownSystem(bool writeConfiguration);
// As ShutdownSystem, rebooting.
void RestartSystem(bool writeConfiguration);

// While one of the four operations above runs, an entry from another thread
// into ShutdownSoftware waits for it to end; the other three return at once.
// A call made from within the running sequence returns at once.

// Takes the recorded request and carries it out on the calling thread (the
// main loop's): ShutdownSoftware, ShutdownSystem or RestartSystem, each
// writing the project file. False when none was recorded.
bool CarryOutRequest();

} // namespace Shutdown
} // namespace Tarvik
