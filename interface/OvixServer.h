#pragma once
// One connected PC client of the Ovix protocol. This build has no client
// connections yet; the object carries what the main loop takes from the
// active client: its pending command and its jog values.

#include "foundation/RobotState.h"

#include <atomic>
#include <cstdint>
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

class OvixServer {
public:
    OvixServer(uint32_t clientNumber_, std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> project,
               std::weak_ptr<Cloud::MqttClient> cloud, int socket_);

    // Copies the client's jog values; while they are no longer current they
    // are cleared first, so the caller gets zeros.
    void GetJogValues(float (&out)[9]);
    // Sends the user-frame list to the client.
    void SendUserFrames();
    // The state for the next status message.
    void SetCurrentPos(DataTypes::RobotState const& state);
    void ResetJogValues();
    // Not passive: allowed to command.
    bool IsActive() const { return !passive; }

    // The pending command for the main loop's command table: written by the
    // client's reader thread, taken by the main loop (code 0: none).
    std::atomic<int> commandCode{0};
    std::atomic<int> commandParam{0};
    std::atomic<float> commandValue{0.0f};

    std::atomic<int> watchdogCounter{0}; // 0 or less: the jog values are no longer current
    std::atomic<bool> passive{true};
    std::atomic<bool> connected{false};
    bool watchdogDisabled{false};
    uint32_t const clientNumber;

private:
    std::mutex m_Mutex; // guards the jog values and the current state
    float m_JogValues[9]{};
    DataTypes::RobotState m_CurrentState;
    std::shared_ptr<RobotMaster> m_RobotMaster;
    std::weak_ptr<ProjectManager> m_Project;
    std::weak_ptr<Cloud::MqttClient> m_Cloud;
    int m_Socket;
};

} // namespace Tarvik
