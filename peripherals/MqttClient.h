#pragma once
// The telemetry link to the cloud broker. This build keeps the settings that
// the project file and the PC clients give it, but has no MQTT transport yet:
// enabling it connects nothing and publishes nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik {
class RobotMaster;
} // namespace Tarvik

namespace Tarvik::Cloud {

class MqttClient {
public:
    static constexpr std::size_t MaxClientIdLength = 23;

    explicit MqttClient(std::shared_ptr<RobotMaster> robotMaster_);
    ~MqttClient();
    MqttClient(MqttClient const&) = delete;
    MqttClient& operator=(MqttClient const&) = delete;

    bool IsConnected() const { return m_Connected; }
    bool IsEnabled() const { return m_Enabled; }
    std::string GetClientId() const;
    std::string GetRobotName() const;
    std::string GetRobotOwner() const;
    std::string GetCameraEnvironment() const;
    std::string GetCameraWorkarea() const;
    // The credentials in their stored, enciphered form.
    std::string GetEncryptedCredentials() const;
    bool AreCredentialsSet() const;

    void SetCameraEnvironment(std::string const& camera);
    void SetCameraWorkarea(std::string const& camera);
    // Stores the enciphered credentials unchanged.
    void SetEncryptedCredentials(std::string const& credentials);
    // At most 23 characters, none of '/', '#' and '+' (such a text empties the ID).
    void SetClientId(std::string const& clientId);
    void SetRobotName(std::string const& name);
    void SetRobotOwner(std::string const& owner);
    // Stores user name and password enciphered with the device identifier, so
    // they decrypt only on this controller. Refused (nothing changes) for a
    // user name with '/', '#' or '+', an empty password, or when there is no
    // device identifier; true when stored. Neither is ever logged.
    bool SetCredentials(std::string const& user, std::string const& password);
    // Forgets the stored credentials.
    void ClearCredentials();
    // The text the credentials are enciphered with: the controller's device
    // identifier, by default the first line of /etc/machine-id (empty when
    // it cannot be read). Set before other threads use the client.
    std::function<std::string()> deviceIdentity;

    // Switches the telemetry on (connect) or off (disconnect).
    void SetEnabled(bool enable);

    // Called when the cloud information changes; installed by the Ovix server manager.
    std::function<void()> infoChangedHook;

private:
    void NotifyInfoChanged();

    std::shared_ptr<RobotMaster> m_RobotMaster;
    mutable std::recursive_mutex m_Mutex; // guards the texts
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Enabled{false};
    std::string m_EncryptedCredentials;
    std::string m_ClientId;
    std::string m_RobotName;
    std::string m_RobotOwner;
    std::string m_CameraEnvironment;
    std::string m_CameraWorkarea;
};

} // namespace Tarvik::Cloud
