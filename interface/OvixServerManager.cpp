/*
 * Accepts Ovix client connections on a TCP port, keeps a registry of them and passes robot,
 * program, navigation, camera and cloud events on to them. Init stores the collaborators and
 * installs the callbacks, then Start runs a listener thread whose passes accept clients, remove
 * closed ones, check for disuse and send queued text messages. Events arrive on other threads, and
 * fan-out methods work on a copy of the registry taken under m_serversMutex. The active role is
 * handed out under m_roleMutex, which is taken before m_serversMutex. Connections that close are
 * only queued by their hook, and the listener thread takes them out of the registry later.
 */
#include "interface/OvixServerManager.h"

#include "vision/CameraManager.h"

#include "state/ShutdownRequest.h"
#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "hardware/CANInterface.h"
#include "interface/OvixSocket.h"
#include "peripherals/MqttClient.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"
#include "programs/ProgramMemory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <shared_mutex>
#include <stdexcept>
#include <sys/socket.h>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using SteadyClock = std::chrono::steady_clock;

// The port is stored in network byte order, so ntohs is needed before printing: port 50000 is held
// as the bytes C3 50, which a little-endian machine would otherwise read as 20675. The zeroed
// buffer means that a failed inet_ntop gives an empty host part instead of random characters.
std::string PeerText(sockaddr_in const& address) {
    char text[INET_ADDRSTRLEN]{};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The options are applied one by one, and a failure is only logged: the connection goes on with
// the system default for that option.
void SetConnectionOptions(int fd) {
    // One second and zero microseconds. A blocking receive or send on this socket gives up after
    // that time, so a silent or stalled peer can not hold the calling thread in one call for good.
    timeval timeout{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        Log::addError("OvixServerManager: Could not set receive timeout");
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
        Log::addError("OvixServerManager: Could not set send timeout");
    }
    // Linux lets a process without extra privileges set priorities 0 to 6; a higher value needs
    // CAP_NET_ADMIN.
    int const priority = 6;
    if (::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof(priority)) != 0) {
        Log::addError("OvixServerManager: Could not set socket priority");
    }
}

// The interpreters report their events through plain function pointers.
// They reach the manager that installed them last (a test builds its own),
// or the manager of the system; a manager that goes away first waits for a
// report in progress and then withdraws.
std::shared_mutex eventTargetMutex;
// Init and the destructor change this pointer under the exclusive lock, and the static callbacks
// read it under a shared lock that they keep for the whole report. Reports can therefore run side
// by side, but code reached from a report must not call Init or destroy a manager on the same
// thread, as it would wait for its own lock.
OvixServerManager* eventTarget = nullptr;

} // namespace

// Null until the first call of Instance(). Init and StartOvixServer compare it with this to tell
// the system's manager from one that was built directly.
OvixServerManager* OvixServerManager::instance = nullptr;

// call_once makes concurrent first callers wait until the one object is constructed, so they all
// get the same pointer.
OvixServerManager* OvixServerManager::Instance() {
    static std::once_flag once;
    std::call_once(once, [] { instance = new OvixServerManager(); });
    return instance;
}

// Takes the manager apart from the outside in: first the cloud hook and the event target, so that
// fewer reports come in, then the listener thread, so that no new client is accepted, and last the
// connections.
OvixServerManager::~OvixServerManager() {
    if (m_cloudHookInstalled) {
        if (auto const cloud = m_cloudClient.lock()) {
            cloud->SetInfoChangedHook(nullptr);
        }
    }
    {
        // The exclusive lock is granted only when no callback holds the shared one, so a report
        // that is still using this manager ends first. If a later Init has made another manager
        // the target, that one stays installed.
        std::unique_lock lock(eventTargetMutex);
        if (eventTarget == this) {
            eventTarget = nullptr;
        }
    }
    if (m_running) {
        Stop();
    } else if (m_listenerThread.joinable()) {
        // A listener that ended by itself has cleared m_running, but its thread still has to be
        // joined: destroying a joinable std::thread terminates the process.
        m_listenerThread.join();
    }
    // The registry is swapped out so that the connections are stopped without m_serversMutex held.
    // A connection that reports its end meanwhile goes through QueueClosed, which needs that
    // mutex.
    Registry servers;
    {
        std::lock_guard lock(m_serversMutex);
        servers.swap(m_servers);
        m_closedServers.clear();
    }
    // A reader that ends now still reports to this manager, whose members
    // live until the destructor body is done.
    for (auto const& server : servers) {
        server->StopServer();
        server->CloseSocket();
    }
}

// Must run before Start, because the listener reads the port settings and each new connection is
// given the robot, project and cloud pointers stored here. Without a robot master, this manager
// does not become the event target, and navigation and camera reports keep going to the target set
// earlier.
void OvixServerManager::Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager,
                             std::weak_ptr<Cloud::MqttClient> cloudClient, int32_t port, bool autodetectPort) {
    m_port = port;
    m_autodetectPort = autodetectPort;
    m_robotMaster = std::move(robotMaster);
    m_projectManager = std::move(projectManager);
    m_cloudClient = std::move(cloudClient);
    if (auto const cloud = m_cloudClient.lock()) {
        // Connection changes and new credentials reach every client.
        cloud->SetInfoChangedHook([this] { CallPublishCloudInfo(); });
        // Tells the destructor that there is a hook to withdraw; the hook captures this and must
        // not outlive the manager.
        m_cloudHookInstalled = true;
    }
    // The hooks without an object reach the manager of the system; a test
    // manager routes them to itself.
    bool const system = this == instance;
    if (m_robotMaster != nullptr) {
        RobotMaster& robot = *m_robotMaster;
        if (system) {
            robot.programMemory.variableChangedCallback = &OvixServerManager::VariableChangedCallback;
        } else {
            robot.programMemory.variableChangedCallback = [this](std::shared_ptr<Programs::MemoryPosition const> v) {
                OnVariableChanged(v);
            };
        }
        if (robot.hardwareProtocol != nullptr) {
            // Only a CAN interface has the bridge callback. For any other type the cast gives null
            // and nothing is installed.
            if (auto can = std::dynamic_pointer_cast<Hardware::CANInterface>(robot.hardwareProtocol->GetInterface())) {
                if (system) {
                    can->m_BridgeReceiveCallback = &OvixServerManager::CANReceiveCallback;
                } else {
                    can->m_BridgeReceiveCallback = [this](Hardware::CanMessage const& m) {
                        return OnCANMessageReceived(m);
                    };
                }
            }
        }
        robot.kinematicsChangedCallback = [this] { OnKinematicsChanged(); };
        // These callbacks are static functions that carry no object, so they find their manager
        // through eventTarget, which is set at the end of this block.
        robot.ipo.eventCallback = &OvixServerManager::IpoResultsCallback;
        robot.ipoLogic.eventCallback = &OvixServerManager::IpoResultsCallback;
        robot.ipoMoveTo.eventCallback = &OvixServerManager::IpoMoveToResultsCallback;
        robot.ipoPltf.eventCallback = &OvixServerManager::IpoPltfResultCallback;
        robot.ipoPltf.intermediateGoalsCallback = &OvixServerManager::SendIntermediateMoveToGoalsCallback;
        std::unique_lock lock(eventTargetMutex);
        eventTarget = this;
    }
    // The navigation's notices reach the clients of the event target.
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    navigation.markerPosesListener = &OvixServerManager::SendUpdatedMarkerPosesCallback;
    navigation.poseFoundListener = &OvixServerManager::NotifyFoundPoseInMapCallback;
    navigation.coordinateChangeListener = &OvixServerManager::NotifyCoordinateChange;
    StateSingleton::m_Instance.serverMessageHook = GetServerMessageHook();
    // A change of the camera list reaches every client, on the camera manager's updater thread.
    Camera::CameraManager::Instance()->SetCamerasChanged(&OvixServerManager::CamerasChangedCallback);
    // A change of the stored user frames reaches the active client of the system.
    UserFramesSingleton::Instance().SetFramesChangedHandler([] {
        // The manager is looked up on each call instead of being captured, so this handler serves
        // the system's manager even when another one ran Init. With no active client the change is
        // not sent.
        if (auto server = OvixServerManager::Instance()->GetActiveServer()) {
            server->SendUserFrames();
        }
    });
}

// Can be called again after Stop, or after a listener that ended by itself. The search for a port
// then begins at the value the last run left in m_port.
void OvixServerManager::Start() {
    if (m_running) {
        Log::addError("OvixServerManager: Can not start, already running");
        return;
    }
    if (m_listenerThread.joinable()) {
        m_listenerThread.join(); // a listener that ended by itself
    }
    Log::addInfo("OvixServerManager: Starting");
    {
        // Reset before the thread starts; otherwise WaitForListening could return at once on the
        // result of an earlier run.
        std::lock_guard lock(m_listenerStateMutex);
        m_listenerSettled = false;
    }
    // Set before the thread exists, because the listener loop runs only while this is true and a
    // failing listener clears it. Setting it afterwards could overwrite that.
    m_running = true;
    m_listenerThread = std::thread([this] { Listener(); });
}

// The loop tests m_running between passes, so the join lasts until the current pass is over,
// including its poll timeout or pause.
void OvixServerManager::Stop() {
    if (!m_running) {
        Log::addError("OvixServerManager: Can not stop, not running");
        return;
    }
    Log::addInfo("OvixServerManager: Stopping");
    m_running = false;
    // A thread can not join itself. When the listener thread calls this, only the flag is cleared,
    // and the join is left to the next Start or to the destructor.
    if (m_listenerThread.joinable() && m_listenerThread.get_id() != std::this_thread::get_id()) {
        m_listenerThread.join();
    }
}

// Blocks until the listener has opened its socket or failed to, or until the timeout. The outcome
// of the wait is not told apart: the caller gets whatever m_listeningPort holds at that moment,
// which is -1 once a listener has stopped. The predicate covers a listener that settled before the
// wait began.
int OvixServerManager::WaitForListening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_listenerStateMutex);
    m_listenerStateChanged.wait_for(lock, timeout, [this] { return m_listenerSettled; });
    return m_listeningPort.load();
}

// Without autodetection there is one attempt. With it, a start at port 5000 and 3 tries goes
// through 5000, 5001 and 5002. If none opens, the error thrown carries the reason of the last
// attempt.
int OvixServerManager::StartListenerSocket() {
    int attempts = 1;
    if (m_autodetectPort) {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "OvixServerManager: Autodetecting port, starting at %d, max %d tries", m_port,
                                     m_autodetectTries);
        attempts = std::max(1, m_autodetectTries);
    }
    std::string reason;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            // Advanced before a retry and not after a failure, so m_port ends on the last port
            // tried, whether it opened or not. Listener uses this to name the range in its error
            // text.
            ++m_port;
        }
        try {
            return OvixSocket::OpenListener(m_port, static_cast<int>(m_listenBacklog));
        } catch (std::runtime_error const& e) {
            reason = e.what();
        }
    }
    throw std::runtime_error(reason);
}

int OvixServerManager::StopListenerSocket(int fd) { return OvixSocket::Close(fd); }

// Body of the listener thread. It settles the outcome of opening the socket exactly once per run,
// by success or by failure, and wakes the callers of WaitForListening in both cases.
void OvixServerManager::Listener() {
    auto const start = SteadyClock::now();
    int listenFd = -1;
    // Kept because StartListenerSocket moves m_port. After failed tries on 5000 to 5002 the
    // message reads "ports 5000 to 5002"; after a single failed try it reads "port 5000".
    int const firstPort = m_port;
    try {
        listenFd = StartListenerSocket();
    } catch (std::runtime_error const& e) {
        Log::instance()->addInternal(LogLevel::FATAL, "OvixServerManager: Could not create listener socket: %s",
                                     std::string(e.what()));
        // The reason names what the user can change: the port, and the
        // option that takes the next free one.
        std::string const ports = m_port == firstPort
                                      ? "port " + std::to_string(firstPort)
                                      : "ports " + std::to_string(firstPort) + " to " + std::to_string(m_port);
        StateSingleton::SetSeriousFailReason(
            "Creating Ovix socket on " + ports + " failed (" + e.what() + ")" +
            (m_autodetectPort ? std::string() : ", --autodetectport takes the next free port"));
        // Stored after the reason, with release order: a thread that reads SERIOUS_FAIL with
        // acquire order also sees the reason text written before it.
        StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL, std::memory_order_release);
        m_running = false;
        if (m_stopWhenUnused) {
            // An installed exitProcess takes the place of the real process exit. If it returns,
            // the waiters are still released below.
            if (exitProcess) {
                exitProcess(-1);
            } else {
                Shutdown::ExitProcess(-1);
            }
        }
        {
            std::lock_guard lock(m_listenerStateMutex);
            m_listenerSettled = true;
        }
        m_listenerStateChanged.notify_all();
        return;
    }
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // bound socket.
    if (m_port == 0) {
        m_port = OvixSocket::BoundPort(listenFd);
    }
    Log::instance()->addInternal(LogLevel::INFO, "OvixServerManager: port %d, max %d clients", m_port,
                                 static_cast<int>(m_maxClients));
    // Published before the settled flag, so that a waiter woken by the flag reads the new port.
    m_listeningPort = m_port;
    {
        std::lock_guard lock(m_listenerStateMutex);
        m_listenerSettled = true;
    }
    m_listenerStateChanged.notify_all();

    uint32_t nextConnection = 1;
    bool accepted = false;
    // Starts at the thread's start time and moves forward with each closed connection that is
    // processed.
    auto lastRemoval = start;
    while (m_running) {
        ListenerPass(listenFd, accepted, start, lastRemoval, nextConnection);
    }
    StopListenerSocket(listenFd);
    // A port that is no longer open must not be reported by WaitForListening.
    m_listeningPort = -1;
    m_running = false;
    Log::addInfo("OvixServerManager: Stopped");
}

// One round of the listener: wait for at most one new client, clean up, check for disuse, send
// messages. The poll timeout, or the pause when full, sets the pace of the later steps too, so a
// queued message can wait about that long.
void OvixServerManager::ListenerPass(int listenFd, bool& accepted, SteadyClock::time_point start,
                                     SteadyClock::time_point& lastRemoval, uint32_t& nextConnection) {
    // Counts closed connections that are still registered, so a slot becomes free only after
    // RemoveClosedServers has run.
    std::size_t registered = 0;
    {
        std::lock_guard lock(m_serversMutex);
        registered = m_servers.size();
    }
    if (registered < m_maxClients) {
        pollfd waiting{listenFd, POLLIN, 0};
        int const ready = ::poll(&waiting, 1, static_cast<int>(m_pollTimeout.count()));
        // EINTR only means that a signal cut the wait short; the pass goes on as if the time had
        // run out.
        if (ready < 0 && errno != EINTR) {
            Log::instance()->addInternal(LogLevel::ERROR, "OvixServerManager: poll error: %s",
                                         OvixSocket::ErrorText(errno));
        } else if (ready > 0 && (waiting.revents & POLLIN) != 0) {
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            // SOCK_CLOEXEC sets the flag together with the accept, so a program started by another
            // thread at that moment does not inherit the client's socket.
            int const fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                Log::instance()->addInternal(LogLevel::ERROR, "OvixServerManager: Error on accept: %s",
                                             OvixSocket::ErrorText(errno));
                return;
            }
            SetConnectionOptions(fd);
            Log::addInfo("OvixServerManager: Client accepted");
            StartOvixServer(fd, nextConnection++, PeerText(peer));
            accepted = true;
        }
    } else {
        // At the limit the listening socket is not polled, and new clients wait in its backlog.
        // The pause takes over from the poll timeout and keeps the loop from spinning.
        std::this_thread::sleep_for(m_fullPause);
    }

    // Comes before the check for disuse, so a client removed in this pass already counts as gone
    // and restarts the waiting time.
    RemoveClosedServers(lastRemoval);

    if (m_stopWhenUnused) {
        bool empty = false;
        {
            std::lock_guard lock(m_serversMutex);
            empty = m_servers.empty();
        }
        auto const now = SteadyClock::now();
        bool shutdown = false;
        // Once a client has been accepted, the time runs from the last removal; before that, from
        // the start of the thread. With a limit of 30 seconds and the last removal at second 100,
        // a pass at exactly 130 does nothing and the next one asks for the shutdown.
        if (empty && accepted && now - lastRemoval > m_unusedAfterRemoval) {
            Log::instance()->addInternal(
                LogLevel::INFO, "No Ovix connection %d seconds after last connection, shutting down",
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(m_unusedAfterRemoval).count()));
            shutdown = true;
        } else if (empty && !accepted && now - start > m_unusedAfterStart) {
            Log::instance()->addInternal(
                LogLevel::INFO, "No Ovix connection %d seconds after startup, shutting down",
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(m_unusedAfterStart).count()));
            shutdown = true;
        }
        if (shutdown) {
            // The shutdown sequence runs on the main thread; the listener ends.
            m_stopWhenUnused = false;
            if (requestSoftwareShutdown) {
                requestSoftwareShutdown();
            } else {
                Shutdown::RequestShutdown(Shutdown::Request::Software);
            }
        }
    }

    SendServerMessages();
}

void OvixServerManager::RemoveClosedServers(SteadyClock::time_point& lastRemoval) {
    while (true) {
        std::lock_guard lock(m_serversMutex);
        if (m_closedServers.empty()) {
            return;
        }
        OnConnectionClosed(m_closedServers.front());
        m_closedServers.pop_front();
        lastRemoval = SteadyClock::now();
    }
}

// Takes a freshly accepted socket and hands it to a new connection object, which the registry then
// owns. The first client, or one that arrives while nobody holds the active role, becomes active;
// others start passive.
void OvixServerManager::StartOvixServer(int socket, uint32_t connectionNumber, std::string const& peerAddress) {
    auto server =
        std::make_shared<OvixServer>(connectionNumber, m_robotMaster, m_projectManager, m_cloudClient, socket);
    server->peerAddress = peerAddress;

    // The role is decided and the connection listed in one step: a client
    // that takes the active role meanwhile sees the new connection and makes
    // it passive.
    std::lock_guard role(m_roleMutex);
    server->SetActive(GetActiveServer() == nullptr, false);
    // Held to the end of the method. A connection that closes right after its start blocks in
    // QueueClosed until it is fully registered, so its removal finds it in the list.
    std::lock_guard lock(m_serversMutex);
    m_servers.push_back(server);
    if (this == instance) {
        server->connectionClosedHook = &OvixServerManager::ConnectionClosedCallback;
        server->changeActiveHook = &OvixServerManager::ChangeActiveRequestCallback;
    } else {
        server->connectionClosedHook = [this](OvixServer* closed) { QueueClosed(closed); };
        server->changeActiveHook = [this](OvixServer* requester, bool active) {
            OnChangeActiveRequest(requester, active);
        };
    }
    // Hooks and settings are assigned before StartServer, so that the connection does not begin
    // its work with defaults or without a way to report its end.
    server->startupGate = m_startupGate;
    server->watchdogDisabled = m_ignoreTimeout;
    server->watchdogTickPeriod = m_watchdogTickPeriod;
    server->closeDelay = m_closeDelay;
    server->frameTimeout = m_frameTimeout;
    server->sendStallTimeout = m_sendStallTimeout;
    server->StartServer();
    Log::instance()->addInternal(LogLevel::INFO, "OvixServerManager: Client connected as %s",
                                 server->IsActive() ? "active" : "passive");
    if (server->IsActive()) {
        Log::instance()->addInternal(LogLevel::INFO, "OvixServerManager: Active client is connection %d from %s",
                                     static_cast<int>(connectionNumber), peerAddress);
    }
}

// Returns a copy, so callers can loop without holding the mutex while connections are added or
// removed. The shared pointers keep each object alive for the loop, even if it leaves the registry
// meanwhile.
OvixServerManager::Registry OvixServerManager::GetInstances() {
    std::lock_guard lock(m_serversMutex);
    return m_servers;
}

// The answer is a snapshot, as roles can change right after. Code that decides on it, such as
// StartOvixServer, holds m_roleMutex around the call and the decision.
std::shared_ptr<OvixServer> OvixServerManager::GetActiveServer() {
    for (auto const& server : GetInstances()) {
        if (server->IsActive()) {
            return server;
        }
    }
    return nullptr;
}

// Turns the raw pointer from a hook into an owning one. The address is only compared, not
// followed, so a pointer to a connection that has already left the registry just gives null.
std::shared_ptr<OvixServer> OvixServerManager::GetValidServer(OvixServer const* server) {
    std::lock_guard lock(m_serversMutex);
    for (auto const& candidate : m_servers) {
        if (candidate.get() == server) {
            return candidate;
        }
    }
    return nullptr;
}

// m_roleMutex puts simultaneous requests in a row, so the last one wins. The others are made
// passive before the requester is made active, which leaves a moment without an active client but
// not one with two.
void OvixServerManager::OnChangeActiveRequest(OvixServer* requester, bool active) {
    std::lock_guard role(m_roleMutex);
    if (active) {
        Log::addInfo("OvixServerManager: Instance requested active mode");
        // The requester keeps the role it may already have: it is not made
        // passive on the way.
        for (auto const& server : GetInstances()) {
            if (server.get() != requester) {
                server->SetActive(false, false);
            }
        }
        requester->SetActive(true, false);
        // The role is read back, so the log names a new active client only if the change took
        // effect.
        if (requester->IsActive()) {
            Log::instance()->addInternal(LogLevel::INFO, "OvixServerManager: Active client is connection %d from %s",
                                         static_cast<int>(requester->clientNumber), requester->peerAddress);
        }
    } else {
        Log::addInfo("OvixServerManager: Instance requested passive mode");
        bool const wasActive = requester->IsActive();
        // Nobody else is promoted here. The role stays free until a client asks for it or the next
        // accepted connection finds no active one and gets it.
        requester->SetActive(false, false);
        if (wasActive && !requester->IsActive()) {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "OvixServerManager: Connection %d from %s gave up the active role",
                                         static_cast<int>(requester->clientNumber), requester->peerAddress);
        }
    }
}

// Called through the hook of the connection that ends, so it only notes the pointer; the listener
// thread stops and removes the connection in a later pass. A connection that reports its end twice
// is listed once.
void OvixServerManager::QueueClosed(OvixServer* server) {
    std::lock_guard lock(m_serversMutex);
    if (std::find(m_closedServers.begin(), m_closedServers.end(), server) == m_closedServers.end()) {
        m_closedServers.push_back(server);
    }
}

void OvixServerManager::ChangeActiveRequestCallback(OvixServer* server, bool active) {
    Instance()->OnChangeActiveRequest(server, active);
}

void OvixServerManager::ConnectionClosedCallback(OvixServer* server) { Instance()->QueueClosed(server); }

void OvixServerManager::OnConnectionClosed(OvixServer* server) {
    // Holds a share of the connection, so that the object outlives its removal from the registry
    // below. Null means it was removed before, and there is nothing left to do.
    std::shared_ptr<OvixServer> const held = GetValidServer(server);
    if (held == nullptr) {
        return;
    }
    held->StopServer();
    Log::addInfo("OvixServerManager: Removing closed OvixServer");
    std::lock_guard lock(m_serversMutex);
    auto const found = std::find(m_servers.begin(), m_servers.end(), held);
    if (found != m_servers.end()) {
        m_servers.erase(found);
    }
}

// --- fan-out ---

void OvixServerManager::CallSetCurrentPos(DataTypes::RobotState const& state) {
    // The fan-out methods share this form: they loop over a copy of the registry without its lock.
    // A client that joins during the loop misses this call, and one that leaves may still get it.
    for (auto const& server : GetInstances()) {
        server->SetCurrentPos(state);
    }
}

void OvixServerManager::CallPublishData() {
    for (auto const& server : GetInstances()) {
        server->PublishData();
    }
}

void OvixServerManager::CallSendServerMessage() {
    for (auto const& server : GetInstances()) {
        server->SendServerMessage();
    }
}

void OvixServerManager::CallPublishLogMessage() {
    auto const writer = Log::instance()->GetOvixLogWriter();
    if (writer == nullptr) {
        return;
    }
    std::vector<std::string> texts;
    std::vector<SteadyClock::time_point> stamps;
    std::vector<LogLevel> levels;
    SteadyClock::time_point stamp;
    LogLevel level{};
    std::string message;
    // The log entries are read out once, before the loop over the connections, so that each client
    // gets the same batch. The three vectors stay parallel: one index gives the text, time and
    // level of one entry.
    while (writer->FetchEntry(stamp, level, message)) {
        texts.push_back(message);
        stamps.push_back(stamp);
        levels.push_back(level);
    }
    if (texts.empty()) {
        return;
    }
    for (auto const& server : GetInstances()) {
        server->PublishLogMessage(texts, stamps, levels);
    }
}

void OvixServerManager::CallResetJogValues() {
    for (auto const& server : GetInstances()) {
        server->ResetJogValues();
    }
}

void OvixServerManager::CallPublishCloudInfo() {
    for (auto const& server : GetInstances()) {
        server->PublishCloudInfo();
    }
}

void OvixServerManager::CallRegisterApp(std::string const& appName) {
    for (auto const& server : GetInstances()) {
        server->RegisterApp(appName);
    }
}

void OvixServerManager::CallUnregisterApp(std::string const& appName) {
    for (auto const& server : GetInstances()) {
        server->UnregisterApp(appName);
    }
}

// Dialogs that apps ask for reach no client yet.

void OvixServerManager::CallRequestShowDialog(std::string const& message, std::string const& title,
                                              Apps::DialogType type, std::string const& appName) {
    for (auto const& server : GetInstances()) {
        server->RequestShowDialog(message, title, type, appName);
    }
}

void OvixServerManager::OnVariableChanged(std::shared_ptr<Programs::MemoryPosition const> const& variable) {
    for (auto const& server : GetInstances()) {
        server->SendVariable(variable);
    }
}

void OvixServerManager::OnIpoResultsReceived(OvixEventType event, int32_t command, int32_t program,
                                             std::string const& name, std::string const& text) {
    for (auto const& server : GetInstances()) {
        server->ProcessIPOResults(event, command, program, name, text);
    }
}

void OvixServerManager::OnIpoMoveToResultsReceived(OvixEventType event, int32_t command, int32_t program,
                                                   std::string const& name, std::string const& text) {
    for (auto const& server : GetInstances()) {
        server->ProcessIPOMoveToResults(event, command, program, name, text);
    }
}

void OvixServerManager::OnIpoPltfResultsReceived(OvixEventType event, int32_t command, int32_t program,
                                                 std::string const& name, std::string const& text) {
    for (auto const& server : GetInstances()) {
        server->ProcessIPOPltfResults(event, command, program, name, text);
    }
}

void OvixServerManager::CamerasChangedCallback() {
    std::shared_lock lock(eventTargetMutex);
    // Without a target the notice is dropped. Unlike the other callbacks, this one does not fall
    // back to Instance(), so a camera change does not create a manager.
    if (eventTarget != nullptr) {
        eventTarget->OnCamerasChanged();
    }
}

void OvixServerManager::OnCamerasChanged() {
    for (auto const& server : GetInstances()) {
        server->OnCamerasChanged();
    }
}

void OvixServerManager::OnKinematicsChanged() {
    for (auto const& server : GetInstances()) {
        server->OnKinematicsChanged();
    }
}

bool OvixServerManager::OnCANMessageReceived(Hardware::CanMessage const& message) {
    // The first connection that accepts the message ends the search, and those behind it in the
    // registry do not see it. The result tells the caller whether any connection took it.
    for (auto const& server : GetInstances()) {
        if (server->CANReceiveCallback(message)) {
            return true;
        }
    }
    return false;
}

void OvixServerManager::IpoResultsCallback(Programs::ProgramEvent event, int32_t command, int32_t program,
                                           std::string const& name, std::string const& text) {
    // Held until the report has reached the connections, which is what the destructor waits for.
    // Without an installed target the report goes to the system's manager, and Instance() creates
    // that one if needed.
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())
        ->OnIpoResultsReceived(OvixEventOf(event), command, program, name, text);
}

void OvixServerManager::IpoMoveToResultsCallback(Programs::ProgramEvent event, int32_t command, int32_t program,
                                                 std::string const& name, std::string const& text) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())
        ->OnIpoMoveToResultsReceived(OvixEventOf(event), command, program, name, text);
}

// The event is converted by its number alone, not through OvixEventOf as in the other two program
// callbacks. The values of MissionEvent must therefore keep the same numbers as their counterparts
// in OvixEventType.
void OvixServerManager::IpoPltfResultCallback(ProgramsPltf::MissionEvent event, int32_t command, int32_t program,
                                              std::string const& name, std::string const& text) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())
        ->OnIpoPltfResultsReceived(static_cast<OvixEventType>(static_cast<int>(event)), command, program, name, text);
}

void OvixServerManager::SendIntermediateMoveToGoalsCallback(std::vector<DataTypes::Pose> goals, int passed) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())->OnIntermediateGoals(goals, passed);
}

void OvixServerManager::OnIntermediateGoals(std::vector<DataTypes::Pose> const& goals, int passed) {
    // The connections take a deque, so the goals are copied once, in order, and the one copy
    // serves each client.
    std::deque<DataTypes::Pose> const sequence(goals.begin(), goals.end());
    for (auto const& server : GetInstances()) {
        server->SendIntermediateMoveToGoals(sequence, passed);
    }
}

// The caller's vector is passed by reference down to each connection in turn, so it has to stay
// unchanged by other threads until this returns.
void OvixServerManager::SendUpdatedMarkerPosesCallback(std::vector<DataTypes::Pose>& markers) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())->OnSendUpdatedMarkerPoses(markers);
}

void OvixServerManager::NotifyFoundPoseInMapCallback(bool found) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())->OnNotifyFoundPoseInMap(found);
}

void OvixServerManager::NotifyCoordinateChange(DataTypes::Pose pose) {
    std::shared_lock lock(eventTargetMutex);
    (eventTarget != nullptr ? eventTarget : Instance())->OnNotifyCoordinateChange(pose);
}

void OvixServerManager::OnSendUpdatedMarkerPoses(std::vector<DataTypes::Pose>& markers) {
    for (auto const& server : GetInstances()) {
        server->SendMarkerPositions(markers);
    }
}

void OvixServerManager::OnNotifyFoundPoseInMap(bool found) {
    for (auto const& server : GetInstances()) {
        server->NotifyFoundInitPose(found);
    }
}

void OvixServerManager::OnNotifyCoordinateChange(DataTypes::Pose pose) {
    for (auto const& server : GetInstances()) {
        server->NotifyCoordinateChange(pose);
    }
}

// Goes straight to Instance() without eventTargetMutex, because Init installs this function only
// for the system's manager; another manager gets a lambda bound to itself.
void OvixServerManager::VariableChangedCallback(std::shared_ptr<Programs::MemoryPosition const> variable) {
    Instance()->OnVariableChanged(variable);
}

bool OvixServerManager::CANReceiveCallback(Hardware::CanMessage const& message) {
    return Instance()->OnCANMessageReceived(message);
}

// --- server messages ---

std::function<void(std::string const&)> OvixServerManager::GetServerMessageHook() {
    // The returned function holds a plain pointer to this manager and may be called only while the
    // manager lives.
    return [this](std::string const& text) { OnServerMessage(text); };
}

// Only queues the text, so the calling thread does not wait for any client's socket. The listener
// sends it in its next pass.
void OvixServerManager::OnServerMessage(std::string const& text) {
    std::lock_guard lock(m_serverMessagesMutex);
    m_serverMessages.push_back(text);
}

void OvixServerManager::SendErrorMessage(std::string const& text) {
    std::lock_guard lock(m_serverMessagesMutex);
    // The prefix is part of the text sent: "Axis 2 stalled" goes out as "ErrorMsg Axis 2 stalled".
    m_serverMessages.push_back("ErrorMsg " + text);
}

// Runs at the end of a listener pass. Messages go out in the order they were queued, and each
// reaches the registered clients before the next one is sent.
void OvixServerManager::SendServerMessages() {
    std::deque<std::string> messages;
    bool locked = false;
    // Tries the lock up to ten times, a millisecond apart, so that busy writers can not hold up
    // the listener for long. If it stays taken, the messages remain queued for the next pass.
    for (int attempt = 0; attempt < 10 && !locked; ++attempt) {
        std::unique_lock lock(m_serverMessagesMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            // The swap empties the queue in one short step, so new messages can be queued while
            // these are being sent. Messages taken while no client is registered are not kept for
            // later ones.
            messages.swap(m_serverMessages);
            locked = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (messages.empty()) {
        return;
    }
    Registry const servers = GetInstances();
    for (std::string const& message : messages) {
        for (auto const& server : servers) {
            server->OnServerMessage(message);
        }
    }
}

} // namespace Tarvik
