#include "fieldbus/ModbusServer.h"

#include "app/project/ProjectManager.h"
#include "foundation/Log.h"

#include <mutex>

namespace Tarvik::Modbus {

ModbusServer* ModbusServer::instance = nullptr;

ModbusServer* ModbusServer::Instance() {
    static std::once_flag once;
    std::call_once(once, [] { instance = new ModbusServer(); });
    return instance;
}

void ModbusServer::Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager) {
    m_robotMaster = std::move(robotMaster);
    m_projectManager = std::move(projectManager);
}

void ModbusServer::Start() {
    if (m_running) {
        return;
    }
    Log::addInfo("Modbus: Starting server");
    m_running = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Modbus: Modbus TCP not available yet, port %d is not opened",
                                 m_port);
}

void ModbusServer::Stop() {
    if (!m_running) {
        return;
    }
    Log::addInfo("Modbus: Stopping server");
    m_running = false;
}

void ModbusServer::Restart() {
    Stop();
    Start();
}

void ModbusServer::SetPort(int port) { m_port = port; }

void ModbusServer::SetMaxConnections(unsigned maxConnections) { m_maxConnections = maxConnections; }

void ModbusServer::SaveProject() {
    auto projectManager = m_projectManager.lock();
    if (projectManager == nullptr) {
        Log::addError("Modbus: Could not save project, no project manager");
        return;
    }
    projectManager->QueueUpdateProjectFile();
}

bool ModbusServer::GetExternalJointVelocity(int, float& velocity) {
    velocity = 0.0f;
    return false; // no holding registers yet
}

void ModbusServer::ResetExternalJointVelocities() {}

} // namespace Tarvik::Modbus
