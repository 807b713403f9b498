// The CONFIG commands of one Ovix connection that belong to the project
// rather than to the robot: cameras, Modbus server, cloud link, path generation,
// position interface, the client's 3-D view and gamepad, single elements of
// the project file, and the reports of the network configuration. None of
// them answers with an error reply; failures show in the log.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "fieldbus/ModbusServer.h"
#include "fieldbus/NetworkInfo.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "motion/RobotMaster.h"
#include "peripherals/MqttClient.h"
#include "vision/CameraBinPicking.h"
#include "vision/CameraIFMO2D.h"
#include "vision/CameraManager.h"
#include "vision/CameraUSB.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {

namespace {

using Logging::LogLevel;

char const* TrueFalse(bool value) { return value ? "true" : "false"; }
char const* TrueFalseCapital(bool value) { return value ? "True" : "False"; }

} // namespace

// --- cameras ---

void OvixServer::SendCameraConfig() {
    std::vector<std::string> const lines = Camera::CameraManager::Instance()->GetOvixConfigStrings();
    if (lines.empty()) {
        SendToClient("CONFIG Camera 0");
        return;
    }
    for (std::string const& line : lines) {
        SendToClient(line);
    }
}

void OvixServer::ConfigGetCameras(ConfigRequest&) { SendCameraConfig(); }

void OvixServer::OnCamerasChanged() { SendCameraConfig(); }

void OvixServer::PublishCameraData() {
    Camera::CameraManager* const cameras = Camera::CameraManager::Instance();
    for (std::string const& line : cameras->GetOvixResultStrings()) {
        if (!line.empty()) {
            SendToClient(line);
        }
    }
    for (std::string const& line : cameras->GetOvixImageStrings()) {
        if (!line.empty()) {
            SendToClient(line);
        }
    }
}

void OvixServer::ConfigClearCameras(ConfigRequest&) {
    // The camera manager's updater applies the change and asks for the save.
    Camera::CameraManager::Instance()->Clear();
}

namespace {

// The camera arguments of SetCamera, token by token; a missing token reads
// as empty (a number of 0, a word of false) and nothing past the frame is read.
// Every number is checked as it is read; the first refusal is kept, so that
// the caller refuses the whole command before it changes anything.
class CameraTokens {
public:
    explicit CameraTokens(std::function<char const*()> next) : m_Next(std::move(next)) {}
    std::string Text() {
        if (m_Ended) {
            return "";
        }
        char const* token = m_Next();
        if (token == nullptr || std::strcmp(token, "OVIXEND") == 0) {
            m_Ended = true;
            return "";
        }
        return token;
    }
    int Integer(long long minimum, long long maximum) {
        std::string const text = Text();
        long long value = 0;
        Keep(text.empty() ? ValueCheck::InRange(0LL, minimum, maximum)
                          : ValueCheck::ParseInteger(text.c_str(), minimum, maximum, value));
        return static_cast<int>(value);
    }
    // A length, coordinate or scale: finite and within the geometry bound.
    double Number() {
        std::string const text = Text();
        double value = 0.0;
        if (!text.empty()) {
            Keep(ValueCheck::ParseNumber(text.c_str(), -ValueCheck::GeometryBound, ValueCheck::GeometryBound, value));
        }
        return value;
    }
    float Single() { return static_cast<float>(Number()); }
    bool Word() {
        std::string word = Text();
        for (char& c : word) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return word == "true";
    }
    // A position.
    DataTypes::Vector3 Vector() {
        float const x = Single();
        float const y = Single();
        float const z = Single();
        return DataTypes::Vector3(x, y, z);
    }
    // A direction: a position that is not the zero vector.
    DataTypes::Vector3 Direction() {
        DataTypes::Vector3 const direction = Vector();
        if (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f) {
            Keep(ValueCheck::Refusal::OutOfRange);
        }
        return direction;
    }
    ValueCheck::Refusal Refusal() const { return m_Refusal; }

private:
    void Keep(ValueCheck::Refusal refusal) {
        if (m_Refusal == ValueCheck::Refusal::None) {
            m_Refusal = refusal;
        }
    }

    std::function<char const*()> m_Next;
    bool m_Ended{false};
    ValueCheck::Refusal m_Refusal{ValueCheck::Refusal::None};
};

// The device indexes of a USB camera (-1: the system's default camera).
constexpr long long UsbDeviceMinimum = -1;
constexpr long long UsbDeviceMaximum = 255;

} // namespace

void OvixServer::ConfigSetCamera(ConfigRequest& request) {
    CameraTokens tokens([&request] { return request.Next(); });
    std::string const type = tokens.Text();
    std::string const name = tokens.Text();
    Camera::CameraManager* const cameras = Camera::CameraManager::Instance();
    // The camera is built and checked whole before anything changes.
    std::unique_ptr<Camera::CameraInterface> built;
    if (type == "None") {
        // removal below
    } else if (type == Camera::CameraIFMO2D::TYPE_ID) {
        auto camera = std::make_unique<Camera::CameraIFMO2D>(name);
        tokens.Text(); // the camera is always made active
        camera->active = true;
        camera->ipAddress = tokens.Text();
        camera->port = tokens.Integer(1, 65535);
        camera->scaleX = tokens.Number();
        camera->scaleY = tokens.Number();
        camera->origin = tokens.Vector();
        camera->look = tokens.Direction();
        camera->up = tokens.Direction();
        camera->zDistance = tokens.Number();
        camera->imageEnabled = tokens.Word();
        camera->coordinateType = tokens.Text() == "1" ? Camera::CameraIFMO2D::RobotCoordinates
                                                      : Camera::CameraIFMO2D::ImageCoordinates;
        built = std::move(camera);
    } else if (type == Camera::CameraBinPicking::TYPE_ID) {
        auto camera = std::make_unique<Camera::CameraBinPicking>(name);
        tokens.Text();
        camera->active = true;
        camera->ipAddress = tokens.Text();
        camera->port = tokens.Integer(1, 65535);
        camera->origin = tokens.Vector();
        camera->look = tokens.Direction();
        camera->up = tokens.Direction();
        camera->zDistance = tokens.Number();
        camera->imageEnabled = tokens.Word();
        built = std::move(camera);
    } else if (type == Camera::CameraUSB::TYPE_ID) {
        tokens.Text();
        int const device = tokens.Integer(UsbDeviceMinimum, UsbDeviceMaximum);
        bool const images = tokens.Word();
        auto camera = std::make_unique<Camera::CameraUSB>(name, device);
        camera->active = true;
        camera->imageEnabled = images;
        built = std::move(camera);
    } else {
        // A kind the system cannot create keeps the camera list as it was.
        m_RobotMaster->StopProgram(Programs::IPO::StopReason::USER);
        Log::instance()->addInternal(
            LogLevel::ERROR,
            "Ovix-Server: Could not change camera configuration of camera '%s', type '%s' is not implemented",
            StringUtils::Excerpt(name), StringUtils::Excerpt(type));
        return;
    }
    if (RefuseConfigValue("SetCamera", tokens.Refusal())) {
        return;
    }
    m_RobotMaster->StopProgram(Programs::IPO::StopReason::USER);
    // The camera manager's updater applies each change and asks for the save.
    if (built == nullptr) {
        cameras->Remove(name);
    } else {
        cameras->Add(built.release());
    }
}

// --- Modbus server ---

void OvixServer::ConfigSetModbus(ConfigRequest& request) {
    int scannedId = 0;
    char enabledWord[32]{};
    // Read wide, so that a number beyond int is refused instead of wrapping.
    long long wantedPort = 502;
    long long wantedMaximum = 5;
    char loggingWord[32]{};
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetModbus %31s %lld %lld %31s", &scannedId,
                                  enabledWord, &wantedPort, &wantedMaximum, loggingWord);
    if (count - 1 < 3) {
        Log::addError("Ovix-Server: Incomplete or invalid SetModbus message");
        return;
    }
    // Port 0 (the listener takes any free port) is for the tests' own project
    // files: a PLC could not find a server on a port the system chose.
    if (RefuseConfigValue("SetModbus", ValueCheck::First(ValueCheck::InRange(wantedPort, 1LL, 65535LL),
                                                         ValueCheck::InRange(wantedMaximum, 1LL,
                                                                             ValueCheck::ModbusConnectionsMaximum)))) {
        return;
    }
    int const port = static_cast<int>(wantedPort);
    int const maximum = static_cast<int>(wantedMaximum);
    bool const enabled = StringUtils::ToLower(enabledWord) == "true";
    bool const logging = count - 1 >= 4 && StringUtils::ToLower(loggingWord) == "true";
    auto project = m_Project.lock();
    if (project == nullptr) {
        Log::addError("Ovix-Server: Could not set Modbus configuration, no project manager!");
        return;
    }
    Modbus::ModbusServer& modbus = *Modbus::ModbusServer::Instance();
    modbus.m_logging = logging;
    project->SetModbusLoggingEnabled(logging);
    if (project->modbusEnabled == enabled && modbus.m_port == port &&
        modbus.m_maxConnections == static_cast<unsigned>(maximum)) {
        return;
    }
    Log::instance()->addInternal(
        LogLevel::INFO, "Ovix-Server: Changing Modbus server configuration: enabled=%s, port=%d, max connections=%d",
        std::string(TrueFalse(enabled)), port, maximum);
    modbus.SetPort(port);
    modbus.SetMaxConnections(static_cast<unsigned>(maximum));
    modbus.m_logging = logging;
    if (enabled) {
        modbus.Restart();
    } else {
        modbus.Stop();
    }
    project->SetModbusEnabled(enabled);
    SaveProjectConfig();
}

void OvixServer::ConfigGetModbus(ConfigRequest&) {
    auto project = m_Project.lock();
    if (project == nullptr) {
        Log::addError("Ovix-Server: Could not get Modbus configuration, no project manager!");
        return;
    }
    Modbus::ModbusServer const& modbus = *Modbus::ModbusServer::Instance();
    SendToClient(std::string("CONFIG Modbus ") + TrueFalseCapital(project->modbusEnabled) + " " +
                 std::to_string(modbus.m_port) + " " + std::to_string(modbus.m_maxConnections) + " " +
                 TrueFalseCapital(project->modbusLogging));
}

// --- cloud names ---

void OvixServer::ConfigSetCloudConnection(ConfigRequest& request) {
    auto cloud = m_Cloud.lock();
    if (cloud == nullptr) {
        Log::addError("Ovix-Server: Could not change cloud connection, cloud not available");
        return;
    }
    try {
        // Start word, message id, group word, command word, then the enabled word.
        std::istringstream words(request.frame);
        std::string word;
        for (int i = 0; i < 5 && words >> word; ++i) {
        }
        bool const enabled = StringUtils::ToLower(word) == "true";
        if (std::strchr(request.frame, '"') == nullptr) {
            Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Received SetCloudConnection: enabled=%s",
                                         std::string(TrueFalse(enabled)));
            cloud->SetEnabled(enabled);
            return;
        }
        std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(request.frame, '"', true);
        if (quoted.size() < 3) {
            Log::addError("Ovix-Server: Could not parse CONFIG SetCloudConnection: Incomplete parameters");
            return;
        }
        std::string const& clientId = quoted[0];
        std::string const& user = quoted[1];
        std::string const& password = quoted[2];
        // The password itself is never logged.
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Ovix-Server: Received SetCloudConnection: enabled=%s, client ID='%s', user "
                                     "name='%s', has password=%s",
                                     std::string(TrueFalse(enabled)), StringUtils::Excerpt(clientId),
                                     StringUtils::Excerpt(user), std::string(password.empty() ? "no" : "yes"));
        cloud->SetEnabled(false);
        cloud->SetClientId(clientId);
        if (user.empty() || password.empty()) {
            cloud->ClearCredentials();
        } else if (cloud->SetCredentials(user, password)) {
            cloud->SetEnabled(enabled);
        } else {
            Log::addError("Ovix-Server: Cloud credentials not stored, the cloud connection stays disabled");
        }
        SaveProjectConfig();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not parse CONFIG SetCloudConnection: %s",
                                     std::string(e.what()));
    }
}

void OvixServer::ConfigSetCloudInfo(ConfigRequest& request) {
    auto cloud = m_Cloud.lock();
    if (cloud == nullptr) {
        Log::addError("Ovix-Server: Could not change cloud info, cloud not available");
        return;
    }
    try {
        std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(request.frame, '"', true);
        if (quoted.size() < 2) {
            Log::addError("Ovix-Server: Could not parse CONFIG SetCloudInfo: Incomplete parameters");
            return;
        }
        std::string const environment = quoted.size() >= 4 ? quoted[2] : std::string();
        std::string const workarea = quoted.size() >= 4 ? quoted[3] : std::string();
        cloud->SetRobotName(quoted[0]);
        cloud->SetRobotOwner(quoted[1]);
        cloud->SetCameraEnvironment(environment);
        cloud->SetCameraWorkarea(workarea);
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Ovix-Server: Received SetCloudInfo: robot name='%s', robot owner='%s', camera "
                                     "environment='%s', camera workarea='%s'",
                                     StringUtils::Excerpt(quoted[0]), StringUtils::Excerpt(quoted[1]),
                                     StringUtils::Excerpt(environment), StringUtils::Excerpt(workarea));
        SaveProjectConfig();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not parse CONFIG SetCloudInfo: %s",
                                     std::string(e.what()));
    }
}

void OvixServer::ConfigGetCloud(ConfigRequest&) { PublishCloudInfo(); }

void OvixServer::PublishCloudInfo() {
    auto cloud = m_Cloud.lock();
    if (cloud == nullptr) {
        return;
    }
    // Only whether credentials are set; never the credentials themselves.
    auto quoted = [](std::string const& text) { return " \"" + StringUtils::EscapeBackslash(text) + "\""; };
    SendToClient(std::string("CONFIG Cloud ") + TrueFalseCapital(cloud->IsEnabled()) + " " +
                 TrueFalseCapital(cloud->AreCredentialsSet()) + " " + TrueFalseCapital(cloud->IsConnected()) +
                 quoted(cloud->GetClientId()) + quoted(cloud->GetRobotName()) + quoted(cloud->GetRobotOwner()) +
                 quoted(cloud->GetCameraEnvironment()) + quoted(cloud->GetCameraWorkarea()));
}

// --- path generation ---

void OvixServer::ConfigGetPathGeneration(ConfigRequest&) { PublishPathGenerationInfo(); }

void OvixServer::PublishPathGenerationInfo() {
    SendToClient("CONFIG PathGeneration " + std::to_string(m_RobotMaster->lookAhead));
}

void OvixServer::ConfigSetPathGeneration(ConfigRequest& request) {
    RobotMaster& robot = *m_RobotMaster;
    int scannedId = 0;
    // Read wide, so that a number beyond int is refused instead of wrapping.
    long long wanted = robot.lookAhead;
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetPathGeneration %lld", &scannedId, &wanted);
    // The path generator plans this many commands together and sizes its
    // tables by it at the next start: at least one, at most a hundred.
    if (count == 2 &&
        RefuseConfigValue("SetPathGeneration", ValueCheck::InRange(wanted, 1LL, ValueCheck::LookAheadMaximum))) {
        PublishPathGenerationInfo();
        return;
    }
    int const lookAhead = static_cast<int>(wanted);
    if (count == 2 && lookAhead != robot.lookAhead) {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Ovix-Server: Setting path generation LookAhead to %d. This change requires a "
                                     "restart!",
                                     lookAhead);
        robot.lookAhead = lookAhead;
        ReportRobotFileWrite("SetPathGeneration", robot.QueueUpdateRobotFile());
    }
    PublishPathGenerationInfo();
}

// --- position interface ---

void OvixServer::SendPositionInterfaceState(int id) {
    RobotMaster const& robot = *m_RobotMaster;
    SendToClient(id, "CMD PositionInterface " + std::to_string(robot.GetPositionInterfacePort()) + " " +
                         TrueFalse(robot.IsPositionInterfaceStarted()) + " " +
                         TrueFalse(robot.IsPositionInterfaceInUse()));
}

void OvixServer::ConfigGetPositionInterface(ConfigRequest&) { SendPositionInterfaceState(-1); }

void OvixServer::ConfigSetPositionInterface(ConfigRequest& request) {
    char const* token = request.Next();
    std::string const word = token != nullptr ? StringUtils::ToLower(token) : std::string();
    RobotMaster& robot = *m_RobotMaster;
    if (word == "true") {
        if (!robot.IsPositionInterfaceStarted()) {
            Log::addInfo("OvixServer: Requesting Position Interface start");
            robot.StartPositionInterface();
            SaveProjectConfig();
        } else {
            Log::addInfo("OvixServer: Requesting Position Interface start but is already started");
        }
    } else if (word == "false") {
        if (robot.IsPositionInterfaceStarted()) {
            Log::addInfo("OvixServer: Requesting Position Interface stop");
            robot.StopPositionInterface();
            SaveProjectConfig();
        } else {
            Log::addInfo("OvixServer: Requesting Position Interface stop but is not started");
        }
    }
    SendPositionInterfaceState(-1);
}

// --- the client's view and gamepad ---

void OvixServer::ConfigSetView(ConfigRequest& request) {
    auto project = m_Project.lock();
    if (project == nullptr) {
        return;
    }
    int scannedId = 0;
    double v[6] = {0.0, 0.0, 0.0, 0.0, 0.0, -1.0};
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetView %lf %lf %lf %lf %lf %lf", &scannedId,
                                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (count - 1 < 5) {
        Log::addError("OvixServer: Could not set 3D viewport camera: incomplete or invalid command");
        return;
    }
    for (double value : v) {
        if (RefuseConfigValue("SetView",
                              ValueCheck::InRange(value, -ValueCheck::GeometryBound, ValueCheck::GeometryBound))) {
            return;
        }
    }
    project->SetViewportCamera(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                               static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5]));
}

void OvixServer::ConfigSetJoypad(ConfigRequest& request) {
    std::string const frame = request.frame;
    std::size_t const begin = frame.find("<Joypad");
    std::size_t const end = frame.find(" OVIXEND");
    auto project = m_Project.lock();
    if (begin == std::string::npos || end == std::string::npos || end <= begin || project == nullptr) {
        return;
    }
    project->SetGamepadConfiguration(frame.substr(begin, end - begin));
}

void OvixServer::ConfigProjectXml(ConfigRequest& request) {
    char const* action = request.Next();
    if (action == nullptr) {
        return;
    }
    auto project = m_Project.lock();
    if (project == nullptr) {
        return;
    }
    if (std::strcmp(action, "REMOVE") == 0) {
        char const* path = request.Next();
        if (path == nullptr || std::strcmp(path, "OVIXEND") == 0) {
            Log::addError("OvixServer: Could not remove element from project XML: path empty");
            return;
        }
        project->RemoveElement(path);
    } else if (std::strcmp(action, "UPDATE") == 0) {
        char const* path = request.Next();
        std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(request.frame, '"', true);
        if (path == nullptr || std::strcmp(path, "OVIXEND") == 0 || quoted.empty()) {
            Log::addError("OvixServer: Could not update project XML: path or new XML empty");
            return;
        }
        project->UpdateElement(path, quoted.front());
    }
}

// --- network configuration ---

void OvixServer::SendOskenetVersion() {
    int major = 0;
    int minor = 0;
    bool const found = Network::Info::GetOskenetVersion(major, minor);
    SendToClient(std::string("CONFIG Oskenet ") + TrueFalse(found) + " " + std::to_string(major) + "." +
                 std::to_string(minor));
}

void OvixServer::SendIsWifiConfigSupported() {
    std::string reason;
    bool const supported = Network::Info::IsWiFiConfigSupported(reason);
    SendToClient(std::string("CONFIG IsWiFiConfigSupported ") + TrueFalse(supported) + " \"" +
                 StringUtils::EscapeBackslash(reason) + "\"");
}

void OvixServer::SendIsEthernetConfigSupported() {
    std::string reason;
    bool const supported = Network::Info::IsEthernetConfigSupported(reason);
    SendToClient(std::string("CONFIG IsEthernetConfigSupported ") + TrueFalse(supported) + " \"" +
                 StringUtils::EscapeBackslash(reason) + "\"");
}

void OvixServer::SendWiFiStatus() {
    Network::Info::WiFiModeIwconfig mode = Network::Info::WiFiModeIwconfig::Disabled;
    bool connected = false;
    double quality = 0.0;
    double bitRate = 0.0;
    std::string essid;
    bool const read = Network::Info::GetWiFiStatus(mode, connected, quality, bitRate, essid);
    char const* word = "Error";
    if (read) {
        switch (mode) {
        case Network::Info::WiFiModeIwconfig::Master:
            word = "Master";
            break;
        case Network::Info::WiFiModeIwconfig::Managed:
            word = "Managed";
            break;
        case Network::Info::WiFiModeIwconfig::Disabled:
            word = "Disabled";
            break;
        default:
            word = "Unknown";
            break;
        }
    }
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "CONFIG WiFiStatus %s %s %f %f \"%s\"", TrueFalse(connected), word, quality,
                  bitRate, StringUtils::EscapeBackslash(essid).c_str());
    SendToClient(buffer);
}

void OvixServer::SendStaticIPConfiguration() {
    std::set<std::string> ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters;
    Network::Info::GetDhcpcdConfig(ethernetAddresses, ethernetRouters, wifiAddresses, wifiRouters);
    std::string text = "CONFIG StaticIPConfig eth0 Addresses ";
    auto append = [&text](std::set<std::string> const& items) {
        for (std::string const& item : items) {
            text += item + " ";
        }
    };
    append(ethernetAddresses);
    text += "Routers ";
    append(ethernetRouters);
    text += "wlan0 Addresses ";
    append(wifiAddresses);
    text += "Routers ";
    append(wifiRouters);
    SendToClient(std::move(text));
}

void OvixServer::ConfigGetOskenetVersion(ConfigRequest&) { SendOskenetVersion(); }
void OvixServer::ConfigIsWiFiConfigSupported(ConfigRequest&) { SendIsWifiConfigSupported(); }
void OvixServer::ConfigIsEthernetConfigSupported(ConfigRequest&) { SendIsEthernetConfigSupported(); }
void OvixServer::ConfigGetWiFiStatus(ConfigRequest&) { SendWiFiStatus(); }
void OvixServer::ConfigGetStaticIPConfiguration(ConfigRequest&) { SendStaticIPConfiguration(); }

} // namespace Tarvik
