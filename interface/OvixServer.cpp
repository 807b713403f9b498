#include "interface/OvixServer.h"

#include <algorithm>

namespace Tarvik {

OvixServer::OvixServer(uint32_t clientNumber_, std::shared_ptr<RobotMaster> robotMaster,
                       std::weak_ptr<ProjectManager> project, std::weak_ptr<Cloud::MqttClient> cloud, int socket_)
    : clientNumber(clientNumber_), m_RobotMaster(std::move(robotMaster)), m_Project(std::move(project)),
      m_Cloud(std::move(cloud)), m_Socket(socket_) {}

void OvixServer::GetJogValues(float (&out)[9]) {
    std::lock_guard lock(m_Mutex);
    if (watchdogCounter <= 0) {
        std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0f);
    }
    std::copy(std::begin(m_JogValues), std::end(m_JogValues), std::begin(out));
}

void OvixServer::SendUserFrames() {
    // TODO(user frames): "USERFRAMES", the active frame and every stored frame
    // (UserFramesSingleton::GetActiveFrame, CloneFrames), once clients connect.
}

void OvixServer::SetCurrentPos(DataTypes::RobotState const& state) {
    std::lock_guard lock(m_Mutex);
    m_CurrentState = state;
}

void OvixServer::ResetJogValues() {
    std::lock_guard lock(m_Mutex);
    std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0f);
}

} // namespace Tarvik
