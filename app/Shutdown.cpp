/*
 * Brings the controller to rest, saves its data and then ends the process, powers off or reboots.
 * The public operations take a SequenceGuard, so one runs at a time, and share RunSequence, which
 * stops the robot before the apps and saves afterwards. What they act on comes from a replaceable
 * set of components, and how they exit, run a command or sleep from a replaceable set of actions;
 * both are copied out under a lock, so no lock on them is held during the sequence. Init only
 * stores weak pointers for others to fetch.
 */
#include "app/Shutdown.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "foundation/Subprocess.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Tarvik::Shutdown {
namespace {

int RunWithoutShell(std::vector<std::string> const& command) {
    try {
        // The program and its arguments stay separate list elements, so no shell interprets them.
        // A command that cannot be started gives -1, which callers treat like any other non-zero
        // status.
        return subprocess::run(command).returncode;
    } catch (std::exception const&) {
        return -1;
    }
}

void Sleep(std::chrono::milliseconds duration) {
    // Resumed with the remaining time when a signal interrupts it.
    std::this_thread::sleep_for(duration);
}

// Never destroyed: the sequence may still run, or be entered, while the
// process ends.
struct ModuleState {
    std::mutex pointerMutex;
    // Weak, so this state, which lives until the process ends, does not keep either object alive.
    // Whoever fetches one has to lock it and handle an empty result.
    std::weak_ptr<ProjectManager> projectManager;
    std::weak_ptr<RobotMaster> robotMaster;

    std::mutex hookMutex;
    Actions actions{ExitProcess, RunWithoutShell, Sleep};
    std::shared_ptr<Components> components; // empty: the controller's own

    // Held while one of the operations runs, by the thread in `owner`.
    std::mutex sequenceMutex;
    std::atomic<std::thread::id> owner{};
};

ModuleState& State() {
    static ModuleState* const s_State = new ModuleState();
    return *s_State;
}

Actions CurrentActions() {
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.hookMutex);
    return state.actions;
}

std::shared_ptr<Components> CurrentComponents() {
    ModuleState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.hookMutex);
        if (state.components) {
            return state.components;
        }
    }
    // Reached with hookMutex already released, so the call may itself use this module's hooks
    // without blocking on it.
    return ControllerComponents();
}

// Five control cycles; a cycle time that is not positive means no wait.
std::chrono::milliseconds FiveCycles(int cycleTimeMs) {
    if (cycleTimeMs <= 0) {
        return std::chrono::milliseconds(0);
    }
    // Widened before multiplying, so a large cycle time cannot overflow an int. A cycle of 10 ms
    // gives 50 ms.
    return std::chrono::milliseconds(static_cast<int64_t>(cycleTimeMs) * 5);
}

void WriteConfigurationWith(Components& components) {
    switch (components.WriteProjectFile()) {
    case ProjectWrite::NoRobotMaster:
        Log::addError("Shutdown: Could not write configuration, no robot master");
        break;
    case ProjectWrite::NoProjectManager:
        Log::addError("Shutdown: Could not write configuration, no project manager");
        break;
    case ProjectWrite::Done:
    case ProjectWrite::Failed:
        break;
    }
}

void RunSequence(Components& components, Actions const& actions, bool writeConfiguration) {
    // An app that ends while the robot is brought to rest stays ended.
    components.RefuseAppStarts();
    // The robot handle lives only for this block and is released before the apps are stopped. With
    // no robot the block is skipped, but apps, variables and user frames are still dealt with.
    if (std::unique_ptr<Robot> robot = components.LockRobot()) {
        robot->StopProgram();
        robot->Reset();
        if (robot->HasPlatformKinematic()) {
            components.ShutdownNavigation();
            components.StopSensors();
        }
        // Read after the stop and the reset, so the control cycle has time to act on them before
        // the statistics are logged.
        std::chrono::milliseconds const wait = FiveCycles(robot->CycleTimeMs());
        if (wait.count() > 0) {
            actions.sleep(wait);
        }
        robot->LogCycleStatistics();
    }
    components.StopAllApps();
    components.WriteVariables();
    // The user frames a program copied last are on disk.
    UserFramesSingleton::Instance().Flush();
    if (writeConfiguration) {
        WriteConfigurationWith(components);
    }
}

bool InSimulation(Components& components) {
    std::unique_ptr<Robot> robot = components.LockRobot();
    // No robot counts as not simulated, so EndSystem then goes on to the system command.
    return robot && robot->IsSimulation();
}

// Holds the sequence for one operation. `wait`: an entry from another
// thread waits for the running operation instead of giving up.
class SequenceGuard {
public:
    explicit SequenceGuard(bool wait) : m_State(State()) {
        // Locking a std::mutex twice from one thread is undefined, so re-entry is caught before
        // the lock. The test is reliable without it: only this thread ever stores its own id.
        if (m_State.owner.load() == std::this_thread::get_id()) {
            return; // called from within the running sequence
        }
        if (wait) {
            m_State.sequenceMutex.lock();
        } else if (!m_State.sequenceMutex.try_lock()) {
            return;
        }
        m_State.owner = std::this_thread::get_id();
        m_Held = true;
    }
    ~SequenceGuard() {
        if (m_Held) {
            // Cleared while the mutex is still held; after the unlock it could wipe out the id of
            // the next holder.
            m_State.owner = std::thread::id();
            m_State.sequenceMutex.unlock();
        }
    }
    SequenceGuard(SequenceGuard const&) = delete;
    SequenceGuard& operator=(SequenceGuard const&) = delete;

    bool Held() const { return m_Held; }

private:
    ModuleState& m_State;
    bool m_Held{false};
};

void LogAlreadyRunning() { Log::addInfo("Shutdown: already in progress"); }

// Power off and reboot share everything but their command and texts.
// `tellModules`: the modules hear of it once the sequence has saved.
void EndSystem(bool writeConfiguration, bool tellModules, char const* startLine, char const* command,
               char const* errorLine) {
    SequenceGuard guard(false);
    if (!guard.Held()) {
        LogAlreadyRunning();
        return;
    }
    Actions const actions = CurrentActions();
    std::shared_ptr<Components> const components = CurrentComponents();
    Log::addInfo(startLine);
    RunSequence(*components, actions, writeConfiguration);
    if (tellModules) {
        components->ShutDownModules();
    }
    if (InSimulation(*components)) {
        Log::addWarn("System shutdown prevented due to simulation mode!");
        actions.exit(0);
        // Needed because an exit action set through SetActions may return; the system command must
        // not run in simulation even then.
        return;
    }
    // A refused request (non-zero status) leaves the system running just as
    // a command that cannot be started does.
    if (actions.runCommand({"systemctl", command}) != 0) {
        Log::addError(errorLine);
    }
}

} // namespace

Actions DefaultActions() {
    Actions actions;
    actions.exit = ExitProcess;
    actions.runCommand = RunWithoutShell;
    actions.sleep = Sleep;
    return actions;
}

void SetActions(Actions actions) {
    Actions const defaults = DefaultActions();
    // Empty entries are filled with the defaults before storing, so the sequence can call any
    // action without testing it.
    if (!actions.exit) {
        actions.exit = defaults.exit;
    }
    if (!actions.runCommand) {
        actions.runCommand = defaults.runCommand;
    }
    if (!actions.sleep) {
        actions.sleep = defaults.sleep;
    }
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.hookMutex);
    state.actions = std::move(actions);
}

void SetComponents(std::shared_ptr<Components> components) {
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.hookMutex);
    state.components = std::move(components);
}

void Init(std::weak_ptr<ProjectManager> projectManager, std::weak_ptr<RobotMaster> robotMaster) {
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.pointerMutex);
    state.projectManager = std::move(projectManager);
    state.robotMaster = std::move(robotMaster);
}

std::weak_ptr<ProjectManager> GetProjectManager() {
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.pointerMutex);
    return state.projectManager;
}

std::weak_ptr<RobotMaster> GetRobotMaster() {
    ModuleState& state = State();
    std::lock_guard<std::mutex> lock(state.pointerMutex);
    return state.robotMaster;
}

void WriteConfiguration() { WriteConfigurationWith(*CurrentComponents()); }

void ShutdownInternal(bool writeConfiguration) {
    SequenceGuard guard(false);
    if (!guard.Held()) {
        LogAlreadyRunning();
        return;
    }
    // The temporary shared pointer lives until the call ends, so the components stay valid even if
    // SetComponents replaces them meanwhile.
    RunSequence(*CurrentComponents(), CurrentActions(), writeConfiguration);
}

void ShutdownSoftware(bool writeConfiguration) {
    // Waits for an operation on another thread and then runs the sequence again. If that was a
    // refused power off, the process still ends here. Only a call from within the running sequence
    // is turned away.
    SequenceGuard guard(true);
    if (!guard.Held()) {
        LogAlreadyRunning();
        return;
    }
    Actions const actions = CurrentActions();
    Log::addInfo("Software shutdown...");
    RunSequence(*CurrentComponents(), actions, writeConfiguration);
    Log::addInfo("Shutdown complete");
    actions.exit(0);
}

void ShutdownSystem(bool writeConfiguration) {
    EndSystem(writeConfiguration, true, "Shutting down the system...", "poweroff", "Could not execute shutdown");
}

void RestartSystem(bool writeConfiguration) {
    EndSystem(writeConfiguration, false, "Rebooting the system...", "reboot", "Could not execute reboot");
}

bool CarryOutRequest() {
    // Taking the request answers whether there was one, not how it went: the result is true even
    // if the operation gave up because another was in progress.
    switch (TakeRequest()) {
    case Request::Software:
        ShutdownSoftware(true);
        return true;
    case Request::PowerOff:
        ShutdownSystem(true);
        return true;
    case Request::Reboot:
        RestartSystem(true);
        return true;
    case Request::None:
        break;
    }
    return false;
}

} // namespace Tarvik::Shutdown
