#pragma once
// The controller's Modbus TCP server. This build keeps the server's settings
// and references but has no Modbus tables or listener yet: starting it opens
// no port.

#include <atomic>
#include <memory>
#include <string>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Modbus {

class ModbusServer {
public:
    // The server, created on first use.
    static ModbusServer* Instance();

    void Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager);
    // Starts the listener on the configured port.
    void Start();
    void Stop();
    // Stops the server and starts it again with the current settings.
    void Restart();
    // Take effect at the next start.
    void SetPort(int port);
    void SetMaxConnections(unsigned maxConnections);
    // Queues a project write through the project manager.
    void SaveProject();
    // The external-axis velocity a PLC wrote for axis 0 to 2; false when none.
    bool GetExternalJointVelocity(int axis, float& velocity);
    void ResetExternalJointVelocities();

    bool IsRunning() const { return m_running; }

    std::string m_interface; // empty: all interfaces
    int m_port{502};
    unsigned m_maxConnections{5};
    bool m_logging{false}; // log every read and write request

private:
    ModbusServer() = default;

    static ModbusServer* instance;

    std::atomic<bool> m_running{false};
    std::shared_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;
};

} // namespace Tarvik::Modbus
