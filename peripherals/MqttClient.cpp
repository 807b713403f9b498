#include "peripherals/MqttClient.h"

#include "foundation/Base64.h"
#include "foundation/Encryption.h"
#include "foundation/Log.h"

#include <fstream>
#include <vector>

namespace Tarvik::Cloud {

namespace {

std::string ReadMachineId() {
    std::ifstream file("/etc/machine-id");
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

MqttClient::MqttClient(std::shared_ptr<RobotMaster> robotMaster_)
    : deviceIdentity(ReadMachineId), m_RobotMaster(std::move(robotMaster_)) {
    SetClientId("");
}

MqttClient::~MqttClient() = default;

std::string MqttClient::GetClientId() const {
    std::lock_guard lock(m_Mutex);
    return m_ClientId;
}

std::string MqttClient::GetRobotName() const {
    std::lock_guard lock(m_Mutex);
    return m_RobotName;
}

std::string MqttClient::GetRobotOwner() const {
    std::lock_guard lock(m_Mutex);
    return m_RobotOwner;
}

std::string MqttClient::GetCameraEnvironment() const {
    std::lock_guard lock(m_Mutex);
    return m_CameraEnvironment;
}

std::string MqttClient::GetCameraWorkarea() const {
    std::lock_guard lock(m_Mutex);
    return m_CameraWorkarea;
}

std::string MqttClient::GetEncryptedCredentials() const {
    std::lock_guard lock(m_Mutex);
    return m_EncryptedCredentials;
}

bool MqttClient::AreCredentialsSet() const {
    std::lock_guard lock(m_Mutex);
    return !m_EncryptedCredentials.empty();
}

void MqttClient::SetCameraEnvironment(std::string const& camera) {
    std::lock_guard lock(m_Mutex);
    m_CameraEnvironment = camera;
}

void MqttClient::SetCameraWorkarea(std::string const& camera) {
    std::lock_guard lock(m_Mutex);
    m_CameraWorkarea = camera;
}

void MqttClient::NotifyInfoChanged() {
    if (infoChangedHook) {
        infoChangedHook();
    }
}

void MqttClient::SetEncryptedCredentials(std::string const& credentials) {
    {
        std::lock_guard lock(m_Mutex);
        m_EncryptedCredentials = credentials;
    }
    NotifyInfoChanged();
}

bool MqttClient::SetCredentials(std::string const& user, std::string const& password) {
    if (user.find_first_of("/#+") != std::string::npos) {
        Log::addError("MQTT Client: Could not set credentials, invalid character in the user name");
        return false;
    }
    if (password.empty()) {
        Log::addError("MQTT Client: Could not set credentials, the password is empty");
        return false;
    }
    std::string const identity = deviceIdentity ? deviceIdentity() : std::string();
    if (identity.empty()) {
        Log::addError("MQTT Client: Could not set credentials, no device identifier to encipher them with");
        return false;
    }
    std::string stored;
    try {
        std::string const plain = user + "\n" + password + "\n";
        Encryption::Key256 const key(identity);
        Encryption::InitializationVector const iv;
        std::vector<unsigned char> bytes(Encryption::InitializationVector::size() + plain.size() + 16);
        std::copy(iv.data(), iv.data() + iv.size(), bytes.begin());
        int const length = Encryption::Encrypt(reinterpret_cast<unsigned char const*>(plain.data()),
                                               static_cast<int>(plain.size()), key, iv, bytes.data() + iv.size());
        stored = Base64::Encode(bytes.data(), static_cast<unsigned>(iv.size() + static_cast<std::size_t>(length)));
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "MQTT Client: Could not set credentials: %s",
                                     std::string(e.what()));
        return false;
    }
    SetEncryptedCredentials(stored);
    return true;
}

void MqttClient::ClearCredentials() { SetEncryptedCredentials(""); }

void MqttClient::SetClientId(std::string const& clientId) {
    std::lock_guard lock(m_Mutex);
    if (clientId == m_ClientId) {
        return;
    }
    if (clientId.find_first_of("/#+") != std::string::npos) {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "MQTT Client: Could not set client ID '%s', invalid character", clientId);
        m_ClientId.clear();
    } else if (clientId.size() <= MaxClientIdLength) {
        m_ClientId = clientId;
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "MQTT Client: Could not set client ID '%s', too long, will be truncated",
                                     clientId);
        m_ClientId = clientId.substr(0, MaxClientIdLength);
    }
    // An empty ID is taken from the device identifier once a device-identity
    // source exists; until then it stays empty.
}

void MqttClient::SetRobotName(std::string const& name) {
    std::lock_guard lock(m_Mutex);
    m_RobotName = name;
}

void MqttClient::SetRobotOwner(std::string const& owner) {
    std::lock_guard lock(m_Mutex);
    m_RobotOwner = owner;
}

void MqttClient::SetEnabled(bool enable) {
    if (enable == m_Enabled) {
        return;
    }
    m_Enabled = enable;
    if (enable) {
        Log::addInfo("MQTT Client: cloud telemetry not available yet, no connection is made");
    }
}

} // namespace Tarvik::Cloud
