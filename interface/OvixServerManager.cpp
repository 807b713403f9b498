#include "interface/OvixServerManager.h"

#include "app/StateSingleton.h"
#include "foundation/Log.h"

namespace Tarvik {

OvixServerManager* OvixServerManager::instance = nullptr;

OvixServerManager* OvixServerManager::Instance() {
    static std::once_flag once;
    std::call_once(once, [] { instance = new OvixServerManager(); });
    return instance;
}

void OvixServerManager::Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager,
                             std::weak_ptr<Cloud::MqttClient> cloudClient, int32_t port, bool autodetectPort) {
    m_port = port;
    m_autodetectPort = autodetectPort;
    m_robotMaster = std::move(robotMaster);
    m_projectManager = std::move(projectManager);
    m_cloudClient = std::move(cloudClient);
    StateSingleton::m_Instance.serverMessageHook = GetServerMessageHook();
}

void OvixServerManager::Start() {
    if (m_running) {
        Log::addError("OvixServerManager: Can not start, already running");
        return;
    }
    Log::addInfo("OvixServerManager: Starting");
    m_running = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "OvixServerManager: Ovix listener not available yet, port %d is not opened", m_port);
}

void OvixServerManager::Stop() {
    if (!m_running) {
        Log::addError("OvixServerManager: Can not stop, not running");
        return;
    }
    Log::addInfo("OvixServerManager: Stopping");
    m_running = false;
}

std::function<void(std::string const&)> OvixServerManager::GetServerMessageHook() {
    return [this](std::string const& text) { OnServerMessage(text); };
}

void OvixServerManager::OnServerMessage(std::string const& text) {
    std::lock_guard lock(m_serverMessagesMutex);
    m_serverMessages.push_back(text);
}

std::deque<std::shared_ptr<OvixServer>> OvixServerManager::GetInstances() {
    std::lock_guard lock(m_serversMutex);
    return m_servers;
}

std::shared_ptr<OvixServer> OvixServerManager::GetActiveServer() {
    for (auto const& server : GetInstances()) {
        if (server->connected && server->IsActive()) {
            return server;
        }
    }
    return nullptr;
}

void OvixServerManager::CallSetCurrentPos(DataTypes::RobotState const& state) {
    for (auto const& server : GetInstances()) {
        server->SetCurrentPos(state);
    }
}

void OvixServerManager::CallPublishData() {}

void OvixServerManager::CallSendServerMessage() {
    std::deque<std::string> messages;
    {
        std::lock_guard lock(m_serverMessagesMutex);
        messages.swap(m_serverMessages);
    }
    // Each message goes to every client as "MESSAGE <text>" once clients connect.
}

void OvixServerManager::CallPublishLogMessage() {
    auto const writer = Log::instance()->GetOvixLogWriter();
    if (writer == nullptr) {
        return;
    }
    std::chrono::steady_clock::time_point stamp;
    Logging::LogLevel level{};
    std::string message;
    while (writer->FetchEntry(stamp, level, message)) {
        // Each entry goes to every client once clients connect.
    }
}

void OvixServerManager::CallResetJogValues() {
    for (auto const& server : GetInstances()) {
        server->ResetJogValues();
    }
}

void OvixServerManager::CallRegisterApp(std::string const&) {}

void OvixServerManager::CallUnregisterApp(std::string const&) {}

void OvixServerManager::CallRequestShowDialog(std::string const&, std::string const&, Apps::DialogType,
                                              std::string const&) {}

} // namespace Tarvik
