#pragma once
// The telemetry link to the cloud broker: a publish-only MQTT client over TLS.
// Once enabled it connects, publishes the basic data after every connection,
// and an updater thread publishes status, statistics and pictures every 0.5 s
// while connected and reconnects with a growing back-off while not.
//
// The broker credentials are kept only enciphered, with a random key made once
// per controller and kept in a file readable by its owner only.

#include "peripherals/MqttTelemetry.h"
#include "peripherals/TelemetrySource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Tarvik::Cloud {

class MqttClient {
public:
    static constexpr std::size_t MaxClientIdLength = 23;
    static constexpr char const* DefaultBrokerHost = "cloud.brisendal.com";

    explicit MqttClient(std::shared_ptr<TelemetrySource> source);
    ~MqttClient();
    MqttClient(MqttClient const&) = delete;
    MqttClient& operator=(MqttClient const&) = delete;

    // --- settings of the process, set before other threads use the client ---
    // "ssl://" + host + ":8883" unless set otherwise.
    std::string brokerUri = std::string("ssl://") + DefaultBrokerHost + ":8883";
    // The certification authority trusted for the broker, looked up in the
    // program's directory (empty: the directory the system state knows).
    std::string caFileName = "ISRG_Root_X1.pem";
    std::filesystem::path programDirectory;
    // The file holding the credentials key (0600, made when missing).
    std::filesystem::path keyFile;
    // A text identifying the controller, stable across restarts: the default
    // client ID and the published device identifier. By default the first line
    // of /etc/machine-id.
    std::function<std::string()> deviceIdentity;
    // Whole seconds of the system clock.
    std::function<int64_t()> clock;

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
    // Reads the stored credentials back; false when there are none or they cannot be read.
    bool GetCredentials(std::string& user, std::string& password);

    void SetCameraEnvironment(std::string const& camera);
    void SetCameraWorkarea(std::string const& camera);
    // Stores the enciphered credentials unchanged.
    void SetEncryptedCredentials(std::string const& credentials);
    // At most 23 characters, none of '/', '#' and '+'; an empty ID becomes the
    // first 8 characters of the device identifier.
    void SetClientId(std::string const& clientId);
    void SetRobotName(std::string const& name);
    void SetRobotOwner(std::string const& owner);
    // Stores user name and password enciphered; refused input (a user name
    // with '/', '#' or '+', an empty password) switches the telemetry off and
    // forgets the stored credentials. True when stored. Neither is ever logged.
    bool SetCredentials(std::string const& user, std::string const& password);
    void ClearCredentials();
    // Switches the telemetry on (connect, updater) or off (updater ended, disconnect).
    void SetEnabled(bool enable);

    // One connection attempt; its outcome arrives through the library's callbacks.
    void Connect();
    void Disconnect();
    void UpdateTopicBase();
    // Publishes one message; the delivery token, or -1 while not connected.
    int PublishMessage(std::string const& topic, void const* payload, unsigned length, int qos, bool retain);
    int PublishMessage(std::string const& topic, std::string const& payload, int qos, bool retain);
    void SendBasicData();
    void SendData();
    void Start();
    void Stop();
    void Updater();
    static void* Updater2(void* client);

    // Library callbacks, called with this client as context.
    void OnConnect();
    // `code` and `message` as the library reports them (the message may be null).
    void OnConnectFailure(int code, char const* message);
    // An error of the TLS library during a connect, e.g. "... certificate verify failed".
    void OnTlsError(std::string text);
    // Why a connect failed, for the log: the certificate or the TLS
    // handshake (`tlsError`, the TLS library's last words), a time-out, a
    // broker that answered with no MQTT, the broker's refusal, or the
    // library's words.
    static std::string ConnectFailureReason(int code, char const* message, std::string const& tlsError);
    void OnConnectionLost();
    void OnDisconnect();
    void OnDisconnectFailure();
    void OnSend();
    void OnSendFailure();
    void OnMessageDelivered(int token);

    // Called when the cloud information changes (on the thread that changed
    // it); installed by the Ovix server manager. Empty: nothing is called.
    void SetInfoChangedHook(std::function<void()> hook);

private:
    void NotifyInfoChanged();
    std::string DeviceId();
    std::filesystem::path CaPath() const;
    // Ends the updater (without waiting when called on it) and disconnects.
    void SwitchOff();
    void JoinUpdater();
    // The stored form of a clear text, with its tag.
    std::string Encipher(std::string const& plain);
    // The clear text of a text stored without a tag; none when it deciphers
    // but not to credentials. Throws when it deciphers under no key.
    std::optional<std::string> ReadUntagged(std::string const& stored);

    std::string m_TopicBase;
    std::string m_WillTopic;
    void* m_Handle{nullptr};
    std::shared_ptr<TelemetrySource> m_Source;
    TelemetryData m_Telemetry;
    CameraData m_Environment;
    CameraData m_Workarea;
    int64_t m_LastFullPublication{0};
    int64_t m_FullPeriod{5};
    int64_t m_PicturePeriod{2};
    bool m_ClientStarted{false};
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Enabled{false};
    std::string m_EncryptedCredentials;
    std::string m_ClientId;
    std::string m_RobotName;
    std::string m_RobotOwner;
    std::atomic<int> m_Generation{0};
    std::atomic<int> m_PendingToken{-1};
    std::atomic<int> m_LastDelivered{-1}; // a delivery may come before its token is kept
    std::mutex m_TlsErrorMutex;
    std::string m_TlsError; // the TLS library's last error of this connect, under m_TlsErrorMutex
    std::thread m_Updater;
    std::thread::id m_UpdaterId;
    mutable std::recursive_mutex m_Mutex;
    std::mutex m_ThreadMutex; // the updater's thread object
    bool m_CredentialsUnusable{false};
    std::atomic<bool> m_DisconnectDone{true};
    std::mutex m_HookMutex;
    std::function<void()> m_InfoChangedHook;

    // The library calls its callbacks while it holds its own lock, so they
    // only note what is due; this thread publishes the basic data and calls
    // the info-changed hook.
    void Dispatcher();
    void StartDispatcher();
    void Due(bool basicData, bool infoChanged);
    std::mutex m_DueMutex;
    std::condition_variable m_DueChanged;
    bool m_BasicDataDue{false};
    bool m_InfoDue{false};
    bool m_DispatcherStop{false};
    std::atomic<bool> m_BasicDataPending{false};
    std::thread m_Dispatcher;
};

} // namespace Tarvik::Cloud
