#pragma once
// The process-wide owner of the Ovix protocol's TCP side: the listening
// socket and its thread, one OvixServer per PC client in a registry in
// connection order, the choice of the active client (the only one that may
// command the robot), the removal of closed connections, and the fan-out of
// state, events and messages from the rest of the controller to every client.
//
// The system uses the one manager of Instance(). Constructing a manager binds
// no port and starts no thread; Start does. Tests may build managers of their
// own, which route their servers' hooks to themselves.

#include "apps/AppManager.h"
#include "foundation/CanMessage.h"
#include "foundation/RobotState.h"
#include "interface/OvixEventType.h"
#include "interface/OvixServer.h"
#include "platform/IPOPltf.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Cloud {
class MqttClient;
} // namespace Tarvik::Cloud

namespace Tarvik::Programs {
class MemoryPosition;
} // namespace Tarvik::Programs

namespace Tarvik {

class OvixServerManager {
public:
    using Registry = std::deque<std::shared_ptr<OvixServer>>;

    // The manager of the system, created on first use.
    static OvixServerManager* Instance();

    OvixServerManager() = default;
    // Stops the listener and every registered connection.
    ~OvixServerManager();
    OvixServerManager(OvixServerManager const&) = delete;
    OvixServerManager& operator=(OvixServerManager const&) = delete;

    // Stores the references, the port and the autodetection flag and
    // installs the hooks in the robot master's components and the system state.
    void Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager,
              std::weak_ptr<Cloud::MqttClient> cloudClient, int32_t port, bool autodetectPort);
    // The gate that the connections' program commands wait for; the
    // start-up holds it while it sets the project's program.
    OvixStartupGate& StartupGate() { return *m_startupGate; }
    // Starts the listener thread; refused when it already runs.
    void Start();
    // Ends the listener thread and waits for it; the connections stay.
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // The port the listener has bound, once it listens; -1 before and after.
    int GetListeningPort() const { return m_listeningPort.load(); }
    // Waits until the listener listens or has given up; the port or -1.
    int WaitForListening(std::chrono::milliseconds timeout);

    // Opens, binds and listens (trying successive ports when autodetecting);
    // throws std::runtime_error with the reason.
    int StartListenerSocket();
    int StopListenerSocket(int fd);

    // Creates, registers and starts the server of one accepted connection.
    void StartOvixServer(int socket, uint32_t connectionNumber, std::string const& peerAddress);

    // A copy of the registry, oldest connection first.
    Registry GetInstances();
    // The first registered connection that is active, or an empty pointer.
    std::shared_ptr<OvixServer> GetActiveServer();
    // The registered connection at that address, or an empty pointer.
    std::shared_ptr<OvixServer> GetValidServer(OvixServer const* server);

    // A client asks for the active (true) or the passive role.
    void OnChangeActiveRequest(OvixServer* requester, bool active);
    // Stops and unregisters a connection whose reader has ended.
    void OnConnectionClosed(OvixServer* server);
    // The hooks that the manager of the system installs in its servers.
    static void ChangeActiveRequestCallback(OvixServer* server, bool active);
    static void ConnectionClosedCallback(OvixServer* server);

    // --- fan-out to every registered connection ---
    void CallSetCurrentPos(DataTypes::RobotState const& state);
    void CallPublishData();
    // Each connection sends its queued server messages as "MESSAGE" lines.
    void CallSendServerMessage();
    // Drains the Ovix log writer and sends the entries to the connections.
    void CallPublishLogMessage();
    void CallResetJogValues();
    // Each connection sends the cloud link's information.
    void CallPublishCloudInfo();
    void CallRegisterApp(std::string const& appName);
    void CallUnregisterApp(std::string const& appName);
    void CallRequestShowDialog(std::string const& message, std::string const& title, Apps::DialogType type,
                               std::string const& appName);
    void OnVariableChanged(std::shared_ptr<Programs::MemoryPosition const> const& variable);
    void OnIpoResultsReceived(OvixEventType event, int32_t command, int32_t program, std::string const& name,
                              std::string const& text);
    void OnIpoMoveToResultsReceived(OvixEventType event, int32_t command, int32_t program, std::string const& name,
                                    std::string const& text);
    void OnIpoPltfResultsReceived(OvixEventType event, int32_t command, int32_t program, std::string const& name,
                                  std::string const& text);
    // The goals of a mission's move to a map pose, to every client.
    void OnIntermediateGoals(std::vector<DataTypes::Pose> const& goals, int passed);
    // The navigation's notices, to every client: the map's marker poses, whether
    // the platform found itself in the loaded map, the pose after a loop closure.
    void OnSendUpdatedMarkerPoses(std::vector<DataTypes::Pose>& markers);
    void OnNotifyFoundPoseInMap(bool found);
    void OnNotifyCoordinateChange(DataTypes::Pose pose);
    void OnKinematicsChanged();
    // Sends the camera configuration to every connection.
    void OnCamerasChanged();
    // Offers the frame to the connections in order until one takes it.
    bool OnCANMessageReceived(Hardware::CanMessage const& message);

    // --- class-level entry points for hooks without an object ---
    // The interpreters' event pointers: each event goes out as its EXEC* line.
    // The camera manager's change hook: the configuration goes to the connections of the event target.
    static void CamerasChangedCallback();
    static void IpoResultsCallback(Programs::ProgramEvent event, int32_t command, int32_t program,
                                   std::string const& name, std::string const& text);
    static void IpoMoveToResultsCallback(Programs::ProgramEvent event, int32_t command, int32_t program,
                                         std::string const& name, std::string const& text);
    static void SendIntermediateMoveToGoalsCallback(std::vector<DataTypes::Pose> goals, int passed);
    static void IpoPltfResultCallback(ProgramsPltf::MissionEvent event, int32_t command, int32_t program,
                                      std::string const& name, std::string const& text);
    static void VariableChangedCallback(std::shared_ptr<Programs::MemoryPosition const> variable);
    // The navigation master's three listeners; they run on the thread that
    // changed the map or the pose, with the navigation's SLAM lock held.
    static void SendUpdatedMarkerPosesCallback(std::vector<DataTypes::Pose>& markers);
    static void NotifyFoundPoseInMapCallback(bool found);
    static void NotifyCoordinateChange(DataTypes::Pose pose);
    static bool CANReceiveCallback(Hardware::CanMessage const& message);

    // --- server messages ---
    // The hook the system state calls with every text for the PC clients: it
    // only queues the text (no network I/O on the caller's thread).
    std::function<void(std::string const&)> GetServerMessageHook();
    void OnServerMessage(std::string const& text);
    // Queues "ErrorMsg " and the text.
    void SendErrorMessage(std::string const& text);
    // Hands the queued messages to every connection; never waits long for the queue.
    void SendServerMessages();

    // Written before Start.
    bool m_stopWhenUnused{false}; // end the program when no client connects or stays
    int32_t m_port{3920};         // after autodetection the port actually bound
    bool m_autodetectPort{false};
    int32_t m_autodetectTries{20};
    uint32_t m_maxClients{5};
    uint32_t m_listenBacklog{5};
    std::shared_ptr<OvixStartupGate> m_startupGate{std::make_shared<OvixStartupGate>()};
    bool m_ignoreTimeout{false}; // clients never time out for lack of messages
    // Copied into every new connection (see OvixServer).
    std::chrono::nanoseconds m_watchdogTickPeriod{std::chrono::milliseconds(50)};
    std::chrono::milliseconds m_closeDelay{200};
    std::chrono::steady_clock::duration m_frameTimeout{OvixServer::DefaultFrameTimeout};
    std::chrono::steady_clock::duration m_sendStallTimeout{OvixServer::DefaultSendStallTimeout};
    // Listener timing and the stop-when-unused delays.
    std::chrono::milliseconds m_pollTimeout{100};
    std::chrono::milliseconds m_fullPause{500};
    std::chrono::milliseconds m_unusedAfterStart{std::chrono::seconds(60)};
    std::chrono::milliseconds m_unusedAfterRemoval{std::chrono::seconds(30)};
    // How the process ends: a software shutdown requested from the main
    // loop, and the immediate end after a failed listener with
    // stop-when-unused. Tests replace them.
    std::function<void()> requestSoftwareShutdown;
    std::function<void(int)> exitProcess;

private:
    static OvixServerManager* instance;

    void Listener();
    void ListenerPass(int listenFd, bool& accepted, std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point& lastRemoval, uint32_t& nextConnection);
    void RemoveClosedServers(std::chrono::steady_clock::time_point& lastRemoval);
    void QueueClosed(OvixServer* server);

    std::shared_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;
    std::weak_ptr<Cloud::MqttClient> m_cloudClient;
    bool m_cloudHookInstalled{false};
    Registry m_servers;
    std::deque<OvixServer*> m_closedServers;
    std::recursive_mutex m_serversMutex; // guards m_servers and m_closedServers
    // Held while the roles change, before m_serversMutex: a new connection's
    // role and the requests of clients are decided one at a time, so that
    // never two connections end up active.
    std::mutex m_roleMutex;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_listeningPort{-1};
    std::thread m_listenerThread;
    std::mutex m_listenerStateMutex;
    std::condition_variable m_listenerStateChanged;
    bool m_listenerSettled{false}; // listening or given up; guarded by m_listenerStateMutex
    std::deque<std::string> m_serverMessages;
    std::mutex m_serverMessagesMutex;
};

} // namespace Tarvik
