/*
 * Drives the controller's main thread in passes that Run repeats until RunPass returns false,
 * which happens after the stop path. A pass settles stops first, then refreshes m_State, the copy
 * that the clients, the display, the commands and the status lines read. Serious failure and CAN
 * bridge mode end the pass early, before connection attempts, jog input, commands and periodic
 * jobs. Otherwise the jog sum and at most one command reach the robot master before the periodic
 * jobs and the pause. The project update runs beside the passes on m_ProjectUpdate, which is
 * joined before a new one starts, before a shutdown and in the destructor.
 */
#include "app/MainLoop.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/SystemSupport.h"
#include "kinematics/KinematicState.h"
#include "motion/RobotMaster.h"
#include "programs/IPO.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double DegreesPerRadian = 57.29577951308232;
// External axes are read at index 6 + i, so this cap limits the status line to indexes 6 to 8.
constexpr unsigned MaxExternalAxesShown = 3;
// Counts the "ERROR: " prefix too.
constexpr std::size_t MaxMessageLength = 511;

// The width is a minimum: 12.34 at width 7 becomes "12.3" after three spaces, a longer number is
// not cut, and width 0 pads nothing.
void AppendFixed(std::string& line, int width, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*.1f", width, value);
    line += buffer;
}

} // namespace

std::string ProgramRunStateText(Programs::IPO const& interpreter) {
    // Tested first, so an interpreter without a program reads "None" whatever its run state number
    // is.
    if (!interpreter.IsProgramLoaded()) {
        return "None";
    }
    switch (interpreter.GetRunState()) {
    case 1:
        return "Stp";
    case 2:
        return "Run";
    case 0:
        return "Pau";
    default:
        return "n/a";
    }
}

std::string FormatStatusLine(DataTypes::RobotState const& state, StatusLineAxes const& axes,
                             std::string const& mainRunState, std::string const& logicRunState,
                             std::string const& cameraText) {
    std::string line = "Pos: ";
    // The fourth column of the first three rows holds the x, y and z of the pose matrix.
    for (int row = 0; row < 3; ++row) {
        AppendFixed(line, 7, state.posCartRobot(row, 3));
        line += ' ';
    }
    for (float const angle : {state.a, state.b, state.c}) {
        AppendFixed(line, 6, angle);
        line += ' ';
    }

    line += "    Joints:";
    // The count comes from the hardware protocol; the limit keeps the loop inside
    // posJointSetPoint.
    unsigned const robotAxes = std::min<unsigned>(axes.robot, DataTypes::RobotState::JointCount);
    for (unsigned i = 0; i < robotAxes; ++i) {
        AppendFixed(line, 8, state.posJointSetPoint[i]);
    }

    // External axes start at index 6 however many joints the robot has: with 4 robot and 2
    // external axes, the joints shown are 0 to 3 and then 6 and 7.
    if (axes.external > 0) {
        unsigned const shown = std::min(axes.external, MaxExternalAxesShown);
        line += "   ExtJ:";
        for (unsigned i = 0; i < shown; ++i) {
            AppendFixed(line, 8, state.posJointSetPoint[6 + i]);
        }
        line += "   Vel:";
        for (unsigned i = 0; i < shown; ++i) {
            AppendFixed(line, 7, state.jointVelSetPoint[6 + i]);
        }
    }

    // Only the first tool value is shown, even when the tool has several axes.
    if (axes.tool > 0) {
        line += "   Grp: ";
        AppendFixed(line, 0, state.toolSetPoint[0]);
    }

    line += "   Status: ";
    line += state.hardwareStateText;
    line += ", ";
    line += Kinematic::TranslateKinErrorLog(state.kinematicState);

    line += "   Prog: ";
    line += mainRunState;
    line += ", ";
    line += logicRunState;

    // No separator is added here, so a camera text that is not empty has to bring its own.
    line += cameraText;
    return line;
}

std::string FormatPlatformLine(DataTypes::RobotState const& state) {
    DataTypes::Pose const& odometry = state.platformPoseOdometry;
    DataTypes::Pose const& reconstructed = state.platformPoseReconstructed;
    std::string line = "Pltf: ";
    AppendFixed(line, 5, odometry.heading * DegreesPerRadian);
    line += ' ';
    AppendFixed(line, 5, odometry.x);
    line += ' ';
    AppendFixed(line, 5, odometry.y);
    line += "   PltfOdo: ";
    AppendFixed(line, 5, reconstructed.heading * DegreesPerRadian);
    line += ' ';
    AppendFixed(line, 0, reconstructed.x);
    line += ' ';
    AppendFixed(line, 5, reconstructed.y);
    line += "  Axes: ";
    for (int i = 0; i < DataTypes::RobotState::PlatformAxisCount; ++i) {
        if (i > 0) {
            line += ' ';
        }
        AppendFixed(line, 8, state.platformJointCurrent[i]);
    }
    return line;
}

// Shared is copied, but its members are references, so the jog vector, the stop flag and the
// signal remain the caller's. They must outlive the loop, as must the robot master, the
// environment and the commands.
MainLoop::MainLoop(RobotMaster& robotMaster, MainLoopEnvironment& environment, OperatorCommands& commands,
                   Shared shared, std::chrono::steady_clock::time_point networkAddressDeadline)
    : m_RobotMaster(robotMaster), m_Env(environment), m_Commands(commands), m_Shared(shared),
      m_Clock([] { return std::chrono::steady_clock::now(); }),
      m_Sleep([](milliseconds duration) { std::this_thread::sleep_for(duration); }),
      m_NetworkAddressDeadline(networkAddressDeadline) {}

// Destroying a std::thread that is still joinable terminates the process, and the update's thread
// uses members of this object.
MainLoop::~MainLoop() { WaitForProjectUpdate(); }

void MainLoop::WaitForProjectUpdate() {
    // Not joinable means never started or already joined, so repeated calls do nothing.
    if (m_ProjectUpdate.joinable()) {
        m_ProjectUpdate.join();
    }
}

void MainLoop::StartProjectUpdate() {
    // The thread clears this flag as its last step, so once it reads false the join below is
    // short.
    if (m_ProjectUpdateRunning.load()) {
        return; // the next turn writes what this one would have
    }
    WaitForProjectUpdate(); // the previous thread has ended; collect it
    // Set before the thread exists: set afterwards, it could overwrite the false of a quick
    // update, and every later turn would then skip.
    m_ProjectUpdateRunning.store(true);
    m_ProjectUpdate = std::thread([this] {
        // An exception that leaves a thread's function terminates the process. Catching everything
        // here also makes sure that the flag is cleared below.
        try {
            m_Env.UpdateProjectConfiguration();
        } catch (std::exception const& e) {
            Log::instance()->addInternal(LogLevel::ERROR, "Main loop: updating the project failed: %s", e.what());
        } catch (...) {
            Log::addError("Main loop: updating the project failed");
        }
        m_ProjectUpdateRunning.store(false);
    });
}

void MainLoop::SetClock(Clock clock) { m_Clock = std::move(clock); }

void MainLoop::SetSleeper(Sleeper sleeper) { m_Sleep = std::move(sleeper); }

void MainLoop::Run() {
    while (RunPass()) {
    }
}

bool MainLoop::StopPending() { return m_Shared.flagStop.load() || m_Env.ShutdownRequested(); }

void MainLoop::Wait(milliseconds duration) {
    // std::this_thread::sleep_for resumes with the remaining time when a
    // signal interrupts it; the slices only let a stop end a long pause early.
    while (duration.count() > 0 && !StopPending()) {
        // A 2000 ms pause becomes 80 slices of 25 ms with a stop check before each, while the
        // normal pass pause is a single slice.
        milliseconds const slice = std::min(duration, WaitSlice);
        m_Sleep(slice);
        duration -= slice;
    }
}

void MainLoop::RunStopPath() {
    // Taking the signal resets it to 0. With 0 or another signal, only the exit line below is
    // logged.
    int const signal = m_Shared.receivedSignal.exchange(0);
    if (signal == SIGINT) {
        Log::addInfo("SIGINT received.");
    } else if (signal == SIGTERM) {
        Log::addInfo("SIGTERM received.");
    }
    Log::addInfo("Tarvik: Exiting...");
    // The shutdown writes the project itself, after an update still at work.
    WaitForProjectUpdate();
    m_Env.ShutdownSoftware();
}

bool MainLoop::RunPass() {
    // The marks are taken in the first pass and not in the constructor, so a clock given through
    // SetClock counts, and the first periodic jobs come a full period after the loop starts.
    if (!m_Started) {
        m_Started = true;
        auto const now = m_Clock();
        m_OneSecondMark = now;
        m_FourSecondMark = now;
        m_TwentySecondMark = now;
    }

    // A stop or a recorded shutdown request ends the pass.
    if (m_Shared.flagStop.load()) {
        RunStopPath();
        return false;
    }
    if (m_Env.ShutdownRequested()) {
        // The update is joined here as well, so it cannot run alongside the shutdown. The result
        // is true because the request may return, and the loop then has to go on.
        WaitForProjectUpdate();
        m_Env.RunRequestedShutdown();
        return true;
    }

    // The state copy to the display and the clients.
    m_Env.DisplaySetStatus(m_State.hardwareStateText);
    m_RobotMaster.UpdateRobotState(m_State);
    m_Env.PublishToClients(m_State);

    // Holding the shared pointer keeps the client alive for the whole pass; the jog and command
    // steps below borrow the raw pointer.
    std::shared_ptr<MainLoopEnvironment::Client> const client = m_Env.ActiveClient();
    auto const protocol = m_RobotMaster.hardwareProtocol;

    // The system mode: show a serious failure or the CAN bridge, else connect the bus.
    int const mode = m_Env.SystemMode();
    if (mode == SERIOUS_FAIL) {
        std::string const reason = m_Env.SeriousFailReason();
        std::string message = "ERROR: " + reason;
        // With the 7 characters of the prefix, a reason of 600 characters is shown up to its
        // 504th, while the log receives it whole.
        if (message.size() > MaxMessageLength) {
            message.resize(MaxMessageLength);
        }
        m_Env.ShowMessage(message);
        Log::addFatal(reason);
        // This branch returns before the periodic jobs, so a connected client gets its project and
        // configuration updates from here, once per pass.
        if (client) {
            StartProjectUpdate();
            m_RobotMaster.UpdateConfiguration();
        }
        Wait(ModePause);
        return true;
    }
    if (mode == CAN_BRIDGE) {
        m_Env.ShowMessage("CAN Bridge Mode");
        Log::addInfo("CAN Bridge Mode");
        // Bridge mode tries the link in each pass while it is down, without a heading and without
        // using up one of the counted attempts.
        if (protocol && !protocol->GetConnectionStatus() && !m_RobotMaster.simulation) {
            protocol->Connect();
        }
        Wait(ModePause);
        return true;
    }
    // Attempts are counted when their heading is logged, so an empty heading costs none. The
    // pending flag keeps the passes during the delay from logging further headings.
    if (protocol && !protocol->GetConnectionStatus() && m_AttemptsLeft > 0 && !m_AttemptPending) {
        // A protocol whose link re-establishes itself names no heading: no attempt then.
        std::string const heading = protocol->GetConnectHeading();
        if (!heading.empty()) {
            Log::addSeparatorInfo(heading);
            --m_AttemptsLeft;
            // The attempt comes a second after its heading (at once in
            // simulation); the passes meanwhile go on, so that commands are
            // carried out and answered while the bus is tried.
            m_AttemptPending = true;
            m_AttemptDue = m_Clock() + (m_RobotMaster.simulation ? milliseconds(0) : ConnectPause);
        }
    }
    // The link may have come up during the delay, hence the second look at the connection state.
    // In simulation the attempt is due at once and runs in the same pass as its heading.
    if (m_AttemptPending && m_Clock() >= m_AttemptDue) {
        m_AttemptPending = false;
        if (protocol && !protocol->GetConnectionStatus()) {
            protocol->Connect();
        }
    }

    // Display values.
    m_Env.DisplaySetValues(m_State);

    // Jog.
    SumJogValues(client.get());
    // Sent in every pass, zeros included, so that a released jog input takes effect too.
    m_RobotMaster.SetJogValues(m_Shared.jogValues);

    // Operator command.
    OperatorCommand const command = SelectCommand(client.get());
    if (command.code != 0) {
        ExecuteCommand(command);
    }

    // Periodic jobs.
    RunPeriodicJobs();

    // Pause.
    Wait(PassPause);
    return true;
}

void MainLoop::SumJogValues(MainLoopEnvironment::Client* client) {
    auto const display = m_Env.DisplayJogValues();
    bool allZero = true;
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        // The local inputs add up per axis: console 30, display 20 and gamepad -10 give 40. Axis 0
        // is asked for first, which also triggers the gamepad's button actions.
        float const sum = m_Env.ConsoleJog(i) + display[static_cast<std::size_t>(i)] + m_Env.GamepadJog(i);
        m_Shared.jogValues[i] = sum;
        if (sum != 0.0f) {
            allZero = false;
        }
    }
    // The client's jog counts only while every local sum is exactly 0; a single axis jogged
    // locally shuts it out on all axes. Inputs that cancel out, such as 20 and -20, count as zero.
    if (allZero && client != nullptr) {
        client->GetJogValues(m_Shared.jogValues);
    }
}

OperatorCommand MainLoop::SelectCommand(MainLoopEnvironment::Client* client) {
    // While a deferred client command waits, the client's new one stays with
    // the client, so no client command is taken and then lost.
    OperatorCommand clientCommand;
    if (m_DeferredClientCommand.code != 0) {
        // The exchange empties the slot, so a deferred command is not carried out twice.
        clientCommand = std::exchange(m_DeferredClientCommand, OperatorCommand{});
    } else if (client != nullptr) {
        clientCommand = client->TakeCommand();
    }

    OperatorCommand selected = clientCommand;
    // Console and display are both asked in each pass. The display beats the console, and either
    // beats the client.
    OperatorCommand const console = m_Env.TakeConsoleCommand();
    if (console.code != 0) {
        selected = console;
    }
    OperatorCommand const display = m_Env.TakeDisplayCommand();
    if (display.code != 0) {
        selected = display;
    }
    // If the client sent 2 and the console 3, this pass runs 3 and the next one runs 2, unless a
    // local command wins again. The copy keeps its `done`, so the client is answered when its
    // command has really run.
    if (clientCommand.code != 0 && (console.code != 0 || display.code != 0)) {
        m_DeferredClientCommand = clientCommand;
    }
    return selected;
}

void MainLoop::ExecuteCommand(OperatorCommand const& command) {
    bool carriedOut = true;
    try {
        m_Commands.Execute(command, m_State);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Operator command %d failed: %s", command.code, e.what());
        carriedOut = false;
    }
    // Not every command carries a callback, and calling an empty std::function throws. True means
    // that Execute returned without an exception.
    if (command.done) {
        command.done(carriedOut);
    }
}

void MainLoop::RunPeriodicJobs() {
    // One job that fails is logged and the loop goes on: its next turn comes
    // at its period, and the other jobs run as due.
    auto const run = [](char const* job, auto&& work) {
        try {
            work();
        } catch (std::exception const& e) {
            Log::instance()->addInternal(LogLevel::ERROR, "Main loop: %s failed: %s", job, e.what());
        } catch (...) {
            Log::instance()->addInternal(LogLevel::ERROR, "Main loop: %s failed", job);
        }
    };
    // One clock reading serves all the checks below, so jobs that fall due together get the same
    // mark.
    auto const now = m_Clock();
    if (now - m_OneSecondMark > seconds(1)) {
        // The mark moves to now and not by one period, so a stall of 10 s is followed by one turn
        // instead of ten. It is set before the work, so a failing job also waits for its next
        // period.
        m_OneSecondMark = now;
        run("saving the persistent variables", [&] { m_Env.SaveVariablesIfDue(); });
        run("reading the processor temperature", [&] {
            m_RobotMaster.cpuTemperature.store(static_cast<float>(Hardware::SystemSupport::GetCPUTemperature()),
                                               std::memory_order_relaxed);
        });
    }
    if (now - m_FourSecondMark > seconds(4)) {
        m_FourSecondMark = now;
        StartProjectUpdate();
        run("updating the configuration", [&] { m_RobotMaster.UpdateConfiguration(); });
        run("reconnecting the gamepad", [&] {
            // A connection is tried only while no gamepad is running, and the motors are disabled
            // only if that attempt reports a new one.
            if (!m_Env.GamepadRunning() && m_Env.GamepadConnect()) {
                m_RobotMaster.EnableMotors(false);
                Log::addInfo("New joystick connection detected: disabling motors as a safety precaution.");
            }
        });
        run("the status line", [&] { LogStatusLines(); });
    }
    if (now - m_TwentySecondMark > seconds(20)) {
        m_TwentySecondMark = now;
        run("the status reports", [&] { m_Env.PrintStatusReports(m_State); });
    }
    if (!m_NetworkAddressesLogged && now > m_NetworkAddressDeadline) {
        // Set before the job runs, so the addresses are logged at most once even if logging them
        // fails.
        m_NetworkAddressesLogged = true;
        run("logging the network addresses", [&] { m_Env.LogActiveNetworkAddresses(); });
    }
}

void MainLoop::LogStatusLines() {
    auto const protocol = m_RobotMaster.hardwareProtocol;
    StatusLineAxes axes;
    unsigned platformAxes = 0;
    // Without a protocol all counts stay 0: the status line then lists no joints and the platform
    // line is left out.
    if (protocol) {
        axes.robot = protocol->GetRobotAxisCount();
        axes.external = protocol->GetExternalAxisCount();
        axes.tool = protocol->GetToolAxisCount();
        platformAxes = protocol->GetPlatformAxisCount();
    }
    Log::addInfo(FormatStatusLine(m_State, axes, ProgramRunStateText(m_RobotMaster.ipo),
                                  ProgramRunStateText(m_RobotMaster.ipoLogic), m_Env.CameraStateText()));
    if (platformAxes > 0) {
        Log::addInfo(FormatPlatformLine(m_State));
    }
}

} // namespace Tarvik
