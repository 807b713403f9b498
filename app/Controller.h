#pragma once
// The program's start-up: reads the start-up options, builds the robot
// master, the cloud client and the project manager, reads the project, brings
// up the operator display, the Ovix server, the position interface, the
// Modbus server and the gamepad, and, when the project was read, the apps,
// the persistent variables, the control cycle and the project's programs.
// Then it runs the supervisory main loop until the shutdown ends the process.
//
// A failed project read does not end the program: the servers stay up and
// the main loop shows the failure reason.

#include "foundation/RobotState.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class KeyboardInput;

namespace Tarvik {

class Display4DS;
class ProjectManager;
class RobotMaster;

namespace Cloud {
class MqttClient;
}

// The process-wide objects of the entry unit. They exist before main runs;
// the console reader writes its jog values and pending command from then on.
struct EntryObjects {
    float (&jogValues)[DataTypes::RobotState::JointCount]; // the summed jog vector
    std::atomic<bool>& flagStop;                           // set by the signal handlers
    std::atomic<int>& receivedSignal;                      // the signal number that set flagStop
    Display4DS& disp;                                      // the serial operator display
    KeyboardInput& keys;                                   // the console reader
};

class Controller {
public:
    // The address the app service listens on. The apps are local processes,
    // and the service reaches the robot master, so it stays on this machine.
    static constexpr char const* AppServiceAddress = "127.0.0.1";
    static constexpr char const* AppServiceAllInterfaces = "0.0.0.0";
    static constexpr int AppServicePort = 5000;

    explicit Controller(EntryObjects objects);
    ~Controller();
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;

    // The whole program: `installSignalHandlers` (after flagStop is
    // cleared), then the start-up, then the main loop, whose first pass ends
    // the program when a signal came during the start-up. Answers main's exit
    // status: 0 after help, version or write, 2 after a bad command line, -1
    // after an exception, once the stop path has stopped the apps.
    int Main(int argc, char const* const* argv, std::function<void()> const& installSignalHandlers);
    // Called with the robot master as soon as it is built, before the robot
    // ini file is read (a test program binds its CAN interface there).
    void SetRobotMasterPreparation(std::function<void(RobotMaster&)> prepare) {
        m_PrepareRobotMaster = std::move(prepare);
    }

    // Sets every jog input to zero: the console's, the display's, the PC
    // clients' and the summed jog vector.
    void ResetJogValues();
    // The software shutdown asked for by an operator; ends the process.
    void ShutdownApplication();

private:
    // Start-up up to the main loop; false when an option ends the program.
    bool StartUp(int argc, char const* const* argv);
    // The start-up steps that need a read project.
    // `allInterfaces`: the app service listens on every interface, not only the loopback one.
    void StartAppsAndPrograms(bool allInterfaces);
    void RunMainLoop();
    // The stop sequence after an exception, without ending the process.
    void StopAfterException(bool writeConfiguration);

    EntryObjects m_Objects;
    std::function<void(RobotMaster&)> m_PrepareRobotMaster;
    std::shared_ptr<RobotMaster> m_RobotMaster;
    std::shared_ptr<Cloud::MqttClient> m_Cloud;
    std::shared_ptr<ProjectManager> m_ProjectManager;
    std::chrono::steady_clock::time_point m_NetworkAddressDeadline;
    int m_OptionExitStatus{0}; // when an option ended the program
};

} // namespace Tarvik
