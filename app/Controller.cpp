#include "app/Controller.h"

#include "app/GamepadRobotLive.h"
#include "app/KeyboardInput.h"
#include "app/MainLoop.h"
#include "app/OperatorCommands.h"
#include "app/OvixLoopClient.h"
#include "project/ProjectManager.h"
#include "app/Shutdown.h"
#include "app/StartupConfig.h"
#include "state/StateSingleton.h"
#include "app/StatusReports.h"
#include "app/TelemetrySourceLive.h"
#include "state/UserFramesSingleton.h"
#include "app/ProjectOwnersLive.h"
#include "app/RobotServicesLive.h"
#include "apps/AppManager.h"
#include "apps/ProgramAppCalls.h"
#include "fieldbus/ModbusServer.h"
#include "fieldbus/NetworkInfo.h"
#include "fieldbus/PositionInterface.h"
#include "foundation/Filesystem.h"
#include "foundation/StringUtils.h"
#include "foundation/Log.h"
#include "foundation/MemoryLock.h"
#include "foundation/Version.h"
#include "interface/OvixServerManager.h"
#include "motion/RobotMaster.h"
#include "peripherals/Display4DS.h"
#include "peripherals/Joystick.h"
#include "peripherals/MqttClient.h"
#include "peripherals/SoundSingleton.h"
#include "programs/IPO.h"
#include "vision/CameraManager.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using std::chrono::milliseconds;

constexpr char const* GamepadDevice = "/dev/input/js0";

// The main loop's view of the running system.
class SystemEnvironment : public MainLoopEnvironment {
public:
    SystemEnvironment(EntryObjects const& objects, std::shared_ptr<RobotMaster> robotMaster,
                      std::shared_ptr<ProjectManager> projectManager)
        : m_Objects(objects), m_RobotMaster(std::move(robotMaster)), m_ProjectManager(std::move(projectManager)) {}

    void ShutdownSoftware() override { Shutdown::ShutdownSoftware(true); }
    bool ShutdownRequested() override { return Shutdown::PendingRequest() != Shutdown::Request::None; }
    void RunRequestedShutdown() override { Shutdown::CarryOutRequest(); }

    int SystemMode() override { return StateSingleton::m_Instance.opMode.load(); }
    std::string SeriousFailReason() override { return StateSingleton::m_Instance.GetSeriousFailReason(); }
    void ShowMessage(std::string const& text) override { StateSingleton::DisplayAndServerSetMessage(text); }

    std::shared_ptr<Client> ActiveClient() override {
        auto server = OvixServerManager::Instance()->GetActiveServer();
        if (!server) {
            return nullptr;
        }
        return std::make_shared<OvixLoopClient>(std::move(server));
    }

    void PublishToClients(DataTypes::RobotState const& state) override {
        OvixServerManager* const ovix = OvixServerManager::Instance();
        ovix->CallSetCurrentPos(state);
        ovix->CallPublishData();
        std::this_thread::sleep_for(milliseconds(1));
        ovix->CallSendServerMessage();
        std::this_thread::sleep_for(milliseconds(1));
        ovix->CallPublishLogMessage();
    }

    void DisplaySetStatus(std::string const& text) override { m_Objects.disp.SetStatus(text); }
    void DisplaySetValues(DataTypes::RobotState const& state) override { m_Objects.disp.SetValues(state); }
    std::array<float, DataTypes::RobotState::JointCount> DisplayJogValues() override {
        return m_Objects.disp.GetJogValues();
    }
    OperatorCommand TakeDisplayCommand() override {
        OperatorCommand command;
        m_Objects.disp.GetCommand(command.code, command.parameter, command.value);
        return command;
    }

    float ConsoleJog(int axis) override { return m_Objects.keys.jog[axis].load(); }
    OperatorCommand TakeConsoleCommand() override {
        OperatorCommand command;
        command.code = m_Objects.keys.TakeCommandCode();
        if (command.code != 0) {
            command.parameter = m_Objects.keys.commandParam.load();
            command.value = static_cast<float>(m_Objects.keys.commandValue.load());
        }
        return command;
    }

    float GamepadJog(int axis) override { return PkgJoystick::Joystick::m_Instance.GetJogValues(axis); }
    bool GamepadRunning() override { return PkgJoystick::Joystick::m_Instance.running.load(); }
    bool GamepadConnect() override { return PkgJoystick::Joystick::m_Instance.Connect(GamepadDevice); }

    void SaveVariablesIfDue() override {
        StateSingleton& state = StateSingleton::m_Instance;
        if (state.IsWriteQueued() || state.IsWriteTimerExceeded()) {
            state.WriteVariablesToStorage();
        }
    }
    void UpdateProjectConfiguration() override { m_ProjectManager->UpdateConfiguration(m_RobotMaster, false); }

    void PrintStatusReports(DataTypes::RobotState const& state) override {
        PrintRobotStateFrequencyStatus(*m_RobotMaster);
        PrintHardwareStatus(*m_RobotMaster, state);
        PrintExtendedStatus(*m_RobotMaster);
        PrintBaseStatus(*m_RobotMaster);
    }
    std::string CameraStateText() override { return Camera::CameraManager::Instance()->GetCLIStateString(); }
    void LogActiveNetworkAddresses() override { Network::Info::LogNetworkAddressesActive(); }

private:
    EntryObjects const& m_Objects;
    std::shared_ptr<RobotMaster> m_RobotMaster;
    std::shared_ptr<ProjectManager> m_ProjectManager;
};

// The atomic writer's temporary files below the data folder (a write or an
// upload killed before its rename) and the app service's upload files of
// ended processes in the temporary folder.
void RemoveLeftovers(std::filesystem::path const& dataRoot) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (auto it = std::filesystem::recursive_directory_iterator(dataRoot, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory() && Filesystem::IsAtomicTemporary(it->path())) {
            found.push_back(it->path());
        }
    }
    for (std::filesystem::path const& path : found) {
        std::error_code removed;
        if (std::filesystem::remove(path, removed)) {
            Log::addInfo("Removed the unfinished write " + path.string());
        } else if (removed) {
            Log::addWarn("Could not remove the unfinished write " + path.string() + ": " + removed.message());
        }
    }
    Apps::RemoveUploadLeftovers();
}

} // namespace

Controller::Controller(EntryObjects objects) : m_Objects(objects) {}

Controller::~Controller() = default;

int Controller::Main(int argc, char const* const* argv, std::function<void()> const& installSignalHandlers) {
    // The handlers come before the start-up starts any app process: a signal
    // during the start-up is only recorded, and the main loop's first pass
    // runs the stop path, which stops the apps.
    m_Objects.flagStop.store(false);
    m_Objects.receivedSignal.store(0);
    if (installSignalHandlers) {
        installSignalHandlers();
    }
    try {
        if (!StartUp(argc, argv)) {
            return m_OptionExitStatus;
        }
    } catch (std::exception const& e) {
        Log::ReleaseFileLines();
        Log::instance()->addInternal(LogLevel::FATAL, "Exception during initialization: %s", e.what());
        // The apps may run already. The project file is not written: a
        // start-up cut short may have read only part of it.
        StopAfterException(false);
        return -1;
    }

    try {
        RunMainLoop();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::FATAL, "MAIN LOOP EXCEPTION: %s", e.what());
        std::fprintf(stderr, "Exception in Main Loop: %s\n", e.what());
        StopAfterException(true);
        return -1;
    }
    return 0;
}

void Controller::StopAfterException(bool writeConfiguration) {
    // The stop path without its exit: the robot is brought to rest (once the
    // start-up has handed it over), the apps are stopped and the persistent
    // variables saved; the caller then ends the process with its status.
    try {
        Shutdown::ShutdownInternal(writeConfiguration);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::FATAL, "Exception while stopping after an exception: %s", e.what());
    }
}

bool Controller::StartUp(int argc, char const* const* argv) {
    // A run that only prints its version or help, or refuses its command
    // line, leaves the log files (and the last real run's log) alone: the
    // first lines are held until the command line is accepted.
    Log::HoldFileLines();
    Log::addInfo("Brisendal - Tarvik");
    Log::instance()->addInternal(LogLevel::INFO, "Version %s", Version::GetVersionSemVer());
    Log::addInfo("");

    Configuration::StartupConfig config;
    config.ReadFromFile("StartUp.xml");
    if (!config.ReadFromCommandlineArgs(argc, argv)) {
        m_OptionExitStatus = config.exitStatus;
        return false;
    }
    Log::ReleaseFileLines();

    // The memory is locked before the threads start: a page fault or the
    // reclaim of another thread's allocation cannot stop the control cycle.
    MemoryLockResult const memoryLock = LockProcessMemory();
    if (memoryLock.locked) {
        Log::addInfo("Memory locked");
    } else {
        Log::instance()->addInternal(LogLevel::WARN,
                                     "Could not lock the memory (%s); page faults and the reclaim of other work can "
                                     "stop the control cycle",
                                     memoryLock.reason);
    }

    PrintPlatformInfo();
    PrintAvailableFeatures();
    PrintCommandLineArguments(argc, argv);
    config.PrintConfiguration();
    Network::Info::LogNetworkAddressesConfigured();
    m_NetworkAddressDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Log::addInfo("");

    StateSingleton& systemState = StateSingleton::m_Instance;
    // Taken literally: a relative program path stays relative.
    std::filesystem::path const programDirectory =
        std::filesystem::path(argc > 0 && argv[0] != nullptr ? argv[0] : "").parent_path();
    Log::instance()->addInternal(LogLevel::INFO, "Binary path: '%s'", programDirectory.string());
    systemState.programDirectory = programDirectory;

    m_RobotMaster = std::make_shared<RobotMaster>(config.velocitySetting, config.simulation);
    if (m_PrepareRobotMaster) {
        m_PrepareRobotMaster(*m_RobotMaster);
    }
    m_RobotMaster->timerPrecision = config.timerPrecision;
    // The control cycle applies the apps' variable writes from its first
    // tick on: the app manager exists before the cycle can start.
    if (!Apps::AppManager::m_instance) {
        Apps::AppManager::m_instance = std::make_unique<Apps::AppManager>();
    }
    m_RobotMaster->SetServices(LiveRobotServices());
    // The position stream gets its model copy when the robot master has one.
    auto const positionInterface = std::make_shared<Network::PositionInterface::PositionInterface>(nullptr);
    m_RobotMaster->SetPositionStream(positionInterface);
    systemState.opMode.store(NORMAL);
    systemState.rootPath = std::filesystem::current_path();
    m_Cloud = std::make_shared<Cloud::MqttClient>(MakeTelemetrySource(m_RobotMaster));
    // The credentials key lives beside the data folder, never inside it.
    m_Cloud->keyFile = systemState.rootPath / "CloudCredentials.key";
    if (!config.cloudBroker.empty()) {
        // Telemetry goes only over TLS with the broker's certificate checked.
        if (config.cloudBroker.rfind("ssl://", 0) == 0) {
            m_Cloud->brokerUri = config.cloudBroker;
        } else {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "Startup configuration: cloud broker '%s' is not an ssl:// address, "
                                         "the built-in broker is used",
                                         config.cloudBroker);
        }
    }
    std::filesystem::path const dataRoot = systemState.rootPath / "Data";
    // What writes and uploads killed on the way left behind is no file of
    // the operator's: removed by name before anything is read.
    RemoveLeftovers(dataRoot);
    UserFramesSingleton::SetRootPath(dataRoot);
    PkgSound::SoundSingleton::SetRootPath(dataRoot);
    Log::addInfo("");

    m_ProjectManager = std::make_shared<ProjectManager>("Data/Projects/" + config.projectFile);
    InstallLiveProjectOwners(*m_ProjectManager);
    // The operator's program and mode, back after a referencing program,
    // reach the project file; set before the control cycle starts.
    m_RobotMaster->referencingWithProgram.projectWriteRequest =
        [project = std::weak_ptr<ProjectManager>(m_ProjectManager)] {
            if (auto const manager = project.lock()) {
                manager->QueueUpdateProjectFile();
            }
        };
    Camera::CameraManager::Instance()->SetProjectSaveRequest(
        [project = std::weak_ptr<ProjectManager>(m_ProjectManager)] {
            auto const manager = project.lock();
            if (manager == nullptr) {
                return false;
            }
            manager->QueueUpdateProjectFile();
            return true;
        });
    m_ProjectManager->SetCloud(m_Cloud);
    bool const projectRead = m_ProjectManager->ReadProjectFile(m_RobotMaster) == 0;

    m_Objects.disp.Connect(m_RobotMaster->displayPort);

    OvixServerManager* const ovix = OvixServerManager::Instance();
    ovix->Init(m_RobotMaster, m_ProjectManager, m_Cloud, config.port, config.autodetectPort);
    // Clients may connect from here on; what the start-up still sets from
    // the project (the program, the override, the replay mode, the logic
    // program) is held back from them until it has, so that no command is
    // acknowledged and then undone.
    ovix->StartupGate().Hold();
    // Both flags are read by the listener thread, so they are written before it starts.
    ovix->m_stopWhenUnused = config.stopWhenUnused;
    ovix->m_ignoreTimeout = config.ignoreOvixTimeout;
    ovix->Start();
    // With autodetection the listener decides the port; it is settled once it listens.
    ovix->WaitForListening(std::chrono::seconds(2));

    positionInterface->SetListenAddress(m_ProjectManager->positionInterfaceAddress);
    std::vector<std::string> allowedClients;
    for (std::string const& part : StringUtils::Split(m_ProjectManager->positionInterfaceAllowedClients, ' ')) {
        for (std::string const& address : StringUtils::Split(part, ',')) {
            if (!address.empty()) {
                allowedClients.push_back(address);
            }
        }
    }
    positionInterface->SetAllowedClients(allowedClients);
    m_RobotMaster->SetPositionInterfacePort(static_cast<unsigned>(ovix->m_port + 20));
    if (m_ProjectManager->positionInterfaceEnabled) {
        m_RobotMaster->StartPositionInterface();
    }

    Modbus::ModbusServer* const modbus = Modbus::ModbusServer::Instance();
    modbus->Init(m_RobotMaster, m_ProjectManager);
    modbus->m_logging = m_ProjectManager->modbusLogging;
    if (m_ProjectManager->modbusEnabled) {
        modbus->Start();
    }

    PkgJoystick::Joystick::m_Instance.Init(MakeGamepadRobot(m_RobotMaster));

    if (!projectRead) {
        ovix->StartupGate().Open();
        return true;
    }

    if (config.debug) {
        m_RobotMaster->EnableDebugMode(true);
    }
    if (config.ignoreReferencing || config.simulation) {
        m_RobotMaster->SetReferencingMandatory(false);
    }
    StartAppsAndPrograms(config.appServiceAllInterfaces);
    ovix->StartupGate().Open();
    return true;
}

void Controller::StartAppsAndPrograms(bool allInterfaces) {
    std::this_thread::sleep_for(milliseconds(50));
    Log::addSeparatorInfo("APPS");
    if (!Apps::AppManager::m_instance) {
        Apps::AppManager::m_instance = std::make_unique<Apps::AppManager>();
    }
    Apps::AppManager& apps = *Apps::AppManager::m_instance;
    // The App program command calls the apps of this manager.
    Apps::InstallProgramAppCalls();
    apps.LoadApps();

    std::shared_ptr<RobotMaster> const robot = m_RobotMaster;
    apps.StartGrpcServer(
        allInterfaces ? AppServiceAllInterfaces : AppServiceAddress, AppServicePort,
        [robot](DataTypes::RobotState& state) { robot->UpdateRobotState(state); },
        [robot](std::chrono::milliseconds timeout) {
            switch (robot->WaitForNewRobotState(timeout)) {
            case RobotMaster::NewStateWait::Published:
                return Apps::AppManager::NewState::Published;
            case RobotMaster::NewStateWait::TimedOut:
                return Apps::AppManager::NewState::TimedOut;
            default:
                return Apps::AppManager::NewState::Ended;
            }
        },
        [weak = std::weak_ptr<RobotMaster>(robot)](std::string_view const& name) {
            auto const owner = weak.lock();
            return owner ? owner->programMemory.GetVariable(name) : Programs::MemoryPosition{};
        },
        m_RobotMaster, m_ProjectManager);

    std::weak_ptr<ProjectManager> const project = m_ProjectManager;
    apps.m_onAppsChanged = [project] {
        if (auto const owner = project.lock()) {
            owner->QueueUpdateProjectFile();
        }
    };
    apps.m_onAppEnabled = [](std::string const& name) { OvixServerManager::Instance()->CallRegisterApp(name); };
    apps.m_onAppDisabled = [](std::string const& name) { OvixServerManager::Instance()->CallUnregisterApp(name); };
    apps.m_showDialog = [](std::string const& message, std::string const& title, Apps::DialogType type,
                           std::string const& appName) {
        OvixServerManager::Instance()->CallRequestShowDialog(message, title, type, appName);
    };

    std::map<std::string, ProjectManager::AppSettings> const projectApps = m_ProjectManager->apps;
    for (auto const& [name, settings] : projectApps) {
        if (settings.enabled) {
            apps.EnableApp(name);
        }
        if (auto const app = apps.GetApp(name)) {
            app->m_splitScreen = settings.splitscreen;
        }
    }

    std::this_thread::sleep_for(milliseconds(500));
    Log::addSeparatorInfo("PERSISTENT VARIABLES");
    StateSingleton::m_Instance.ReadVariablesFromStorage();
    Log::addInfo("");

    PrintErrorCodes();
    m_Objects.keys.PrintHelp();
    for (float& value : m_Objects.jogValues) {
        value = 0.0f;
    }
    StateSingleton::DisplayAndServerSetMessage(std::string("Tarvik ") + Version::GetVersionSemVer());

    m_RobotMaster->FinishInit();

    Programs::IPO& mainProgram = m_RobotMaster->ipo;
    mainProgram.OffsetReset();
    if (!m_ProjectManager->programFile.empty()) {
        mainProgram.LoadProgramAsync(m_ProjectManager->programFile, false);
    }
    m_RobotMaster->SetOverride(m_ProjectManager->override);
    mainProgram.replayMode = m_ProjectManager->repeat ? Programs::IPO::REPEAT : Programs::IPO::SINGLE;

    if (!m_ProjectManager->logicFile.empty()) {
        // The logic program is started once its load has finished, however long that takes.
        Programs::IPO& logic = m_RobotMaster->ipoLogic;
        logic.OffsetReset();
        int const loaded = logic.LoadProgramSynchronous(m_ProjectManager->logicFile, false);
        logic.replayMode = Programs::IPO::REPEAT;
        if (loaded == Programs::IPO::LoadAccepted) {
            logic.Start();
        }
    }

    // The held-back commands come after the project's program, not in the
    // middle of its load.
    auto const loadEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (mainProgram.IsProgramLoading() && std::chrono::steady_clock::now() < loadEnd) {
        std::this_thread::sleep_for(milliseconds(5));
    }

    Shutdown::Init(m_ProjectManager, m_RobotMaster);
    Log::addInfo("");

    if (m_RobotMaster->simulation) {
        m_RobotMaster->EnableMotors(true);
    }
    PkgSound::SoundSingleton::Play("welcometopemrose", 1.0f, 0.0f);
}

void Controller::RunMainLoop() {
    SystemEnvironment environment(m_Objects, m_RobotMaster, m_ProjectManager);

    OperatorCommandHooks hooks;
    hooks.resetJogValues = [this] { ResetJogValues(); };
    hooks.queueProjectWrite = [project = m_ProjectManager] { project->QueueUpdateProjectFile(); };
    hooks.shutdownApplication = [this] { ShutdownApplication(); };
    hooks.shutdownSystem = [] { Shutdown::ShutdownSystem(true); };
    OperatorCommands commands(*m_RobotMaster, std::move(hooks));

    MainLoop loop(*m_RobotMaster, environment, commands,
                  MainLoop::Shared{m_Objects.jogValues, m_Objects.flagStop, m_Objects.receivedSignal},
                  m_NetworkAddressDeadline);
    loop.Run();
}

void Controller::ResetJogValues() {
    m_Objects.keys.ResetJogValues();
    m_Objects.disp.ResetJogValues();
    OvixServerManager::Instance()->CallResetJogValues();
    for (float& value : m_Objects.jogValues) {
        value = 0.0f;
    }
}

void Controller::ShutdownApplication() {
    Log::addInfo("Shutdown requested...");
    m_Objects.flagStop.store(true);
    Shutdown::ShutdownSoftware(true);
}

} // namespace Tarvik
