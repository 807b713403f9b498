#pragma once
// The process-wide owner of the Ovix protocol's TCP side: the listener, one
// OvixServer per PC client, the active client and the fan-out of state,
// events and messages to all clients. This build has no listener yet:
// starting the manager opens no socket and no client ever connects, so the
// fan-out reaches nobody.

#include "apps/AppManager.h"
#include "foundation/RobotState.h"
#include "interface/OvixServer.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Cloud {
class MqttClient;
} // namespace Tarvik::Cloud

namespace Tarvik {

class OvixServerManager {
public:
    // The manager, created on first use.
    static OvixServerManager* Instance();

    // Stores the references, the port and the autodetection flag.
    void Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager,
              std::weak_ptr<Cloud::MqttClient> cloudClient, int32_t port, bool autodetectPort);
    // Starts the listener; refused when it already runs.
    void Start();
    void Stop();

    // The hook the system state calls with every text for the PC clients: it
    // only queues the text (no network I/O on the caller's thread).
    std::function<void(std::string const&)> GetServerMessageHook();
    // Appends a text to the queue of server messages.
    void OnServerMessage(std::string const& text);

    // A copy of the registry of connected clients.
    std::deque<std::shared_ptr<OvixServer>> GetInstances();
    // The first connected client that is active, or an empty pointer.
    std::shared_ptr<OvixServer> GetActiveServer();

    // Fan-out to every client.
    void CallSetCurrentPos(DataTypes::RobotState const& state);
    void CallPublishData();
    // Sends every queued server message to the clients as a "MESSAGE" message.
    void CallSendServerMessage();
    // Drains the Ovix log writer and sends the entries to the clients.
    void CallPublishLogMessage();
    void CallResetJogValues();
    void CallRegisterApp(std::string const& appName);
    void CallUnregisterApp(std::string const& appName);
    void CallRequestShowDialog(std::string const& message, std::string const& title, Apps::DialogType type,
                               std::string const& appName);

    bool m_stopWhenUnused{false}; // end the program when no client connects or stays
    int32_t m_port{3920};
    bool m_autodetectPort{false};
    int32_t m_autodetectTries{20};
    uint32_t m_maxClients{5};
    uint32_t m_listenBacklog{5};
    bool m_ignoreTimeout{false}; // clients never time out for lack of messages

private:
    OvixServerManager() = default;

    static OvixServerManager* instance;

    std::shared_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;
    std::weak_ptr<Cloud::MqttClient> m_cloudClient;
    std::deque<std::shared_ptr<OvixServer>> m_servers;
    std::recursive_mutex m_serversMutex;
    std::atomic<bool> m_running{false};
    std::deque<std::string> m_serverMessages;
    std::mutex m_serverMessagesMutex;
};

} // namespace Tarvik
