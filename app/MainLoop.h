#pragma once
// The supervisory main loop: the slow side of the controller on the main
// thread. Each pass copies the robot state that the control cycle publishes,
// feeds the PC clients and the operator display with it, reacts to the system
// mode, retries the bus connection, sums the jog inputs, executes at most one
// operator command and runs the periodic housekeeping. The control cycle
// itself runs on the timer thread inside the robot master.
//
// Everything the loop talks to besides the robot master goes through
// MainLoopEnvironment, and time and sleeping are injected, so that a test can
// drive single passes without real waits.

#include "app/OperatorCommands.h"
#include "foundation/RobotState.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Tarvik {

class RobotMaster;

namespace Programs {
class IPO;
}

class MainLoopEnvironment {
public:
    // The active PC client: the first connected client allowed to command.
    class Client {
    public:
        virtual ~Client() = default;
        // Takes the client's oldest pending command (code 0 when none); its
        // `done` is told once the loop has carried it out.
        virtual OperatorCommand TakeCommand() = 0;
        // The client's jog values while they are current, otherwise zeros.
        virtual void GetJogValues(float (&values)[DataTypes::RobotState::JointCount]) = 0;
    };

    virtual ~MainLoopEnvironment() = default;

    // --- stopping ---
    // The software shutdown of the stop path; does not return in the running system.
    virtual void ShutdownSoftware() = 0;
    // True while a shutdown asked for by another thread waits for the main thread.
    virtual bool ShutdownRequested() = 0;
    // Carries out that request (it may return, e.g. after asking for a power-off).
    virtual void RunRequestedShutdown() = 0;

    // --- system state ---
    virtual int SystemMode() = 0; // an operationMode
    virtual std::string SeriousFailReason() = 0;
    // Shows a text on the operator display and the PC clients.
    virtual void ShowMessage(std::string const& text) = 0;

    // --- PC clients ---
    // Null when no client is active.
    virtual std::shared_ptr<Client> ActiveClient() = 0;
    // Hands the state to every client, sends their cyclic status, the queued
    // server messages and the new log entries.
    virtual void PublishToClients(DataTypes::RobotState const& state) = 0;

    // --- operator display ---
    virtual void DisplaySetStatus(std::string const& text) = 0;
    virtual void DisplaySetValues(DataTypes::RobotState const& state) = 0;
    virtual std::array<float, DataTypes::RobotState::JointCount> DisplayJogValues() = 0;
    virtual OperatorCommand TakeDisplayCommand() = 0;

    // --- console ---
    virtual float ConsoleJog(int axis) = 0;
    virtual OperatorCommand TakeConsoleCommand() = 0;

    // --- gamepad ---
    // Asking for axis 0 first runs the actions of the gamepad's buttons.
    virtual float GamepadJog(int axis) = 0;
    virtual bool GamepadRunning() = 0;
    // True for a new connection.
    virtual bool GamepadConnect() = 0;

    // --- housekeeping ---
    // Writes the persistent variables when a write is queued or their period passed.
    virtual void SaveVariablesIfDue() = 0;
    // The debounced project write.
    // Runs on a thread of the main loop's own, never two at once.
    virtual void UpdateProjectConfiguration() = 0;
    // The 20 s reports: cycle timing, hardware, extended and base status.
    virtual void PrintStatusReports(DataTypes::RobotState const& state) = 0;
    // Appended to the status line; empty when there is nothing to report.
    virtual std::string CameraStateText() = 0;
    virtual void LogActiveNetworkAddresses() = 0;
};

// The axis counts the status line needs.
struct StatusLineAxes {
    unsigned robot{0};
    unsigned external{0};
    unsigned tool{0};
};

// "None" without a loaded program, else "Stp", "Run", "Pau" or "n/a".
std::string ProgramRunStateText(Programs::IPO const& interpreter);
// The 4 s status line.
std::string FormatStatusLine(DataTypes::RobotState const& state, StatusLineAxes const& axes,
                             std::string const& mainRunState, std::string const& logicRunState,
                             std::string const& cameraText);
// The 4 s line of a robot with platform axes.
std::string FormatPlatformLine(DataTypes::RobotState const& state);

class MainLoop {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds PassPause{25};
    static constexpr std::chrono::milliseconds ModePause{2000};    // serious failure and CAN bridge
    static constexpr std::chrono::milliseconds ConnectPause{1000}; // before a bus connection attempt
    static constexpr std::chrono::milliseconds WaitSlice{25};      // long pauses end early on a stop
    static constexpr int ConnectionAttempts = 5;

    struct Shared {
        float (&jogValues)[DataTypes::RobotState::JointCount]; // the summed jog vector
        std::atomic<bool>& flagStop;
        std::atomic<int>& receivedSignal; // the signal that set flagStop, 0 when none
    };

    MainLoop(RobotMaster& robotMaster, MainLoopEnvironment& environment, OperatorCommands& commands, Shared shared,
             std::chrono::steady_clock::time_point networkAddressDeadline);
    // Waits for a project update still at work.
    ~MainLoop();
    MainLoop(MainLoop const&) = delete;
    MainLoop& operator=(MainLoop const&) = delete;

    // Replace the steady clock and the real sleep (tests).
    void SetClock(Clock clock);
    void SetSleeper(Sleeper sleeper);

    // Runs passes until the stop path has run.
    void Run();
    // One pass, including its pauses. False after the stop path.
    bool RunPass();

    // Waits until the project update of a periodic turn has ended.
    void WaitForProjectUpdate();

    DataTypes::RobotState const& StateCopy() const { return m_State; }
    int ConnectionAttemptsLeft() const { return m_AttemptsLeft; }

private:
    bool StopPending();
    // Sleeps in slices and ends early when a stop is pending.
    void Wait(std::chrono::milliseconds duration);
    void RunStopPath();
    void SumJogValues(MainLoopEnvironment::Client* client);
    OperatorCommand SelectCommand(MainLoopEnvironment::Client* client);
    void ExecuteCommand(OperatorCommand const& command);
    void RunPeriodicJobs();
    // The project update runs on a thread of its own, so that a slow write
    // of the project file holds up neither the clients' status nor the jog
    // input; a turn that finds the previous update still at work skips.
    void StartProjectUpdate();
    void LogStatusLines();

    RobotMaster& m_RobotMaster;
    MainLoopEnvironment& m_Env;
    OperatorCommands& m_Commands;
    Shared m_Shared;
    Clock m_Clock;
    Sleeper m_Sleep;

    DataTypes::RobotState m_State;
    bool m_Started{false};
    std::chrono::steady_clock::time_point m_OneSecondMark;
    std::chrono::steady_clock::time_point m_FourSecondMark;
    std::chrono::steady_clock::time_point m_TwentySecondMark;
    std::chrono::steady_clock::time_point m_NetworkAddressDeadline;
    bool m_NetworkAddressesLogged{false};
    int m_AttemptsLeft{ConnectionAttempts};
    // A connection attempt whose heading is logged and that is due then.
    bool m_AttemptPending{false};
    std::chrono::steady_clock::time_point m_AttemptDue{};
    // A client command that lost against the console or the display in its
    // pass; it is the client's candidate of the next pass.
    OperatorCommand m_DeferredClientCommand;
    std::thread m_ProjectUpdate;
    std::atomic<bool> m_ProjectUpdateRunning{false};
};

} // namespace Tarvik
