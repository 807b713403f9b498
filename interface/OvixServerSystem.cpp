// The groups of one Ovix connection that treat the controller as a machine:
// shutdown and system queries (SYSTEM), raw CAN access for module service
// (CANBridge), the sound catalogue and mute switch (AUDIO), coordinate
// translation (KINEMATIC), project information and the client's greeting
// (INFO) and the client's own disconnect (QUIT). Commands that act are
// refused for a passive client with an error reply.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "state/ShutdownRequest.h"
#include "state/StateSingleton.h"
#include "foundation/StringUtils.h"
#include "hardware/CANInterface.h"
#include "hardware/SystemSupport.h"
#include "motion/RobotMaster.h"
#include "peripherals/SoundSingleton.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {

std::atomic<OvixServer const*> OvixServer::s_CanBridgeClient{nullptr};

namespace {

using Logging::LogLevel;

constexpr char const* PassiveReason = "client is passive";

bool StartsWith(char const* word, char const* keyword) {
    return std::strncmp(word, keyword, std::strlen(keyword)) == 0;
}

std::string NextWord(char*& cursor) {
    char const* token = strtok_r(nullptr, " ", &cursor);
    return token != nullptr ? token : "";
}

std::string Slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The topic followed by the names, each after a space.
std::string NamesLine(char const* topic, std::vector<std::string> const& names) {
    std::string line = topic;
    for (std::string const& name : names) {
        line += " " + name;
    }
    return line;
}

} // namespace

bool OvixServer::HandleFurtherGroups(char const* group, char const* frame, int length, int id, char*& cursor,
                                     std::string& currentToken) {
    std::string const word = group;
    if (HandleNavigationGroups(group, frame, id, cursor, currentToken) ||
        HandleAppGroup(group, id, cursor, currentToken)) {
        return true; // SENSOR, NAVIGATION, PLTF and APP
    }
    if (StartsWith(group, "AUDIO")) {
        HandleAudio(frame, id, cursor, currentToken);
    } else if (StartsWith(group, "SYSTEM")) {
        HandleSystem(frame, id, cursor, currentToken);
    } else if (StartsWith(group, "CANBridge")) {
        HandleCanBridge(frame, id, cursor, currentToken);
    } else if (word == "KINEMATIC") {
        HandleKinematic(frame, id, cursor, currentToken);
    } else if (word == "INFO") {
        HandleInfo(frame, length, id, cursor, currentToken);
    } else if (word == "QUIT") {
        HandleQuit();
    } else {
        return false;
    }
    return true;
}

// --- SYSTEM ---

void OvixServer::HandleSystem(char const* frame, int id, char*& cursor, std::string& currentToken) {
    currentToken = NextWord(cursor);
    std::string const& command = currentToken;
    bool const passive = m_Passive.load();
    if (command == "Shutdown") {
        if (passive) {
            SendCmdError(id, PassiveReason);
            return;
        }
        int scannedId = 0;
        int code = -1;
        if (std::sscanf(frame, "OVIXSTART %d SYSTEM Shutdown %d OVIXEND", &scannedId, &code) < 2) {
            Log::addError("Ovix-Server: Incomplete or incorrect shutdown command");
            return;
        }
        Hardware::HardwareProtocol* const protocol = m_RobotMaster->hardwareProtocol.get();
        // The main loop carries the request out: it stops the robot and
        // saves the project before the process ends. A power-off tells the
        // modules only after that save, since a base module may cut the
        // power as soon as it is told.
        switch (code) {
        case 99:
            Log::addInfo("Ovix-Server: Received software shutdown request");
            Shutdown::RequestShutdown(Shutdown::Request::Software);
            break;
        case 100:
            Log::addInfo("Ovix-Server: Received system shutdown request");
            Shutdown::RequestShutdown(Shutdown::Request::PowerOff);
            break;
        case 101:
            Log::addInfo("Ovix-Server: Received system restart request");
            Shutdown::RequestShutdown(Shutdown::Request::Reboot);
            break;
        case 102:
            Log::addInfo("Ovix-Server: Received module restart request");
            if (protocol != nullptr) {
                protocol->RestartModules();
            }
            break;
        default:
            Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Unknown shutdown code %d", code);
            break;
        }
        return;
    }
    auto temperatures = [this](char const* header, bool board) {
        DataTypes::RobotState state;
        {
            std::lock_guard lock(m_StateMutex);
            state = m_CurrentState;
        }
        float const* values = board ? state.temperatureBoard : state.temperatureMotor;
        std::string line = header;
        char number[64];
        for (int i = 0; i < DataTypes::RobotState::ModuleCount; ++i) {
            std::snprintf(number, sizeof(number), "%f ", static_cast<double>(values[i]));
            line += number;
        }
        SendToClient(line);
    };
    if (command == "GetBoardTemp") {
        temperatures("INFO BoardTemp ", true);
    } else if (command == "GetMotorTemp") {
        temperatures("INFO MotorTemp ", false);
    } else if (command == "GetDataDirectory") {
        SendToClient("INFO DataDirectory " + Slashes((StateSingleton::m_Instance.rootPath / "Data").string()));
    } else if (command == "GetProjectFile") {
        helloReceived = true;
        int expected = 0;
        clientVersionMajor.compare_exchange_strong(expected, 14);
        if (auto project = m_Project.lock()) {
            SendToClient("INFO ProjectFile " + Slashes(project->projectFilePath));
        }
    } else if (command == "GetPlatform") {
        SendToClient("INFO Platform Linux " +
                     Hardware::SystemSupport::SystemTypeToString(Hardware::SystemSupport::GetSystemType()));
    } else if (!passive) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: ERROR Could not parse system command '%s'",
                                     StringUtils::Excerpt(frame));
    }
}

// --- CANBridge ---

void OvixServer::HandleCanBridge(char const* frame, int id, char*& cursor, std::string& currentToken) {
    currentToken = NextWord(cursor);
    std::string const& command = currentToken;
    bool const known = command == "SwitchOn" || command == "SwitchOff" || command == "Msg";
    if (m_Passive.load()) {
        if (known) {
            SendCmdError(id, PassiveReason);
        }
        return;
    }
    std::atomic<int>& mode = StateSingleton::m_Instance.opMode;
    if (command == "SwitchOn") {
        if (mode.load(std::memory_order_acquire) == CAN_BRIDGE) {
            return;
        }
        m_RobotMaster->EnableMotors(false);
        LogOvixInfo("Switching on CANBridge");
        s_CanBridgeClient = this;
        mode.store(CAN_BRIDGE, std::memory_order_release);
    } else if (command == "SwitchOff") {
        if (mode.load(std::memory_order_acquire) == CAN_BRIDGE) {
            LogOvixInfo("Switching off CANBridge");
            mode.store(NORMAL, std::memory_order_release);
            s_CanBridgeClient = nullptr;
        }
    } else if (command == "Msg") {
        if (mode.load(std::memory_order_acquire) != CAN_BRIDGE) {
            LogOvixError("Request to send CAN message: switch to CANBridge mode first!");
            return;
        }
        CanBridgeSend(frame);
    } else {
        LogOvixError("Could not parse CANBridge command: '%s'", StringUtils::Excerpt(frame));
    }
}

void OvixServer::CanBridgeSend(char const* frame) {
    int scannedId = 0;
    int canId = -1;
    int length = -1;
    int values[8]{};
    std::sscanf(frame, "OVIXSTART %d CANBridge Msg ID %d Len %d Data %d %d %d %d %d %d %d %d OVIXEND", &scannedId,
                &canId, &length, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6],
                &values[7]);
    // Only standard frames that the bus can carry reach the modules.
    if (canId < 0 || canId >= static_cast<int>(Hardware::CANInterface::MAX_TABLE_ID) || length < 0 || length > 8) {
        LogOvixError("Refused CAN message with identifier %d and length %d: the identifier must be below 2048 and "
                     "the length 0 to 8",
                     canId, length);
        return;
    }
    unsigned char data[8];
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<unsigned char>(values[i] & 0xFF);
    }
    Hardware::HardwareProtocol* const protocol = m_RobotMaster->hardwareProtocol.get();
    std::shared_ptr<Hardware::CANInterface> const can =
        protocol != nullptr ? std::dynamic_pointer_cast<Hardware::CANInterface>(protocol->GetInterface()) : nullptr;
    if (can == nullptr) {
        LogOvixError("Hardware protocol is not supported by CAN bridge, closing bridge");
        StateSingleton::m_Instance.opMode.store(NORMAL, std::memory_order_release);
        s_CanBridgeClient = nullptr;
        return;
    }
    can->WriteMessage(Hardware::CanId(static_cast<unsigned>(canId)), static_cast<unsigned>(length), data);
}

// --- AUDIO ---

void OvixServer::HandleAudio(char const* frame, int id, char*& cursor, std::string& currentToken) {
    currentToken = NextWord(cursor);
    std::string const& command = currentToken;
    if (command == "ListWaves") {
        SendWaves();
    } else if (command == "ListLoops") {
        SendLoops();
    } else if (command == "ListNoises") {
        SendNoises();
    } else if (command == "SetMute") {
        if (m_Passive.load()) {
            SendCmdError(id, PassiveReason);
            return;
        }
        int scannedId = 0;
        int value = 0;
        if (std::sscanf(frame, "OVIXSTART %d AUDIO SetMute %d OVIXEND", &scannedId, &value) == 2) {
            PkgSound::SoundSingleton::SetMute(value == 1);
            SendAudioStatus();
        }
    } else if (command == "Status") {
        SendAudioStatus();
    }
}

void OvixServer::SendWaves() { SendToClient(NamesLine("AUDIO Waves", PkgSound::SoundSingleton::EnumerateWaves())); }

void OvixServer::SendLoops() { SendToClient(NamesLine("AUDIO Loops", PkgSound::SoundSingleton::EnumerateLoops())); }

void OvixServer::SendNoises() { SendToClient(NamesLine("AUDIO Noises", PkgSound::SoundSingleton::EnumerateNoises())); }

void OvixServer::SendAudioStatus() {
    SendToClient(PkgSound::SoundSingleton::IsMute() ? "AUDIO IsMuted 1" : "AUDIO IsMuted 0");
}

// --- KINEMATIC ---

void OvixServer::HandleKinematic(char const* frame, int id, char*& cursor, std::string& currentToken) {
    currentToken = NextWord(cursor);
    std::string const& command = currentToken;
    constexpr char const* Error = "KINEMATIC Translate Error ";
    constexpr char const* Result = "KINEMATIC Translate Result ";
    if (command == "TranslateToCart") {
        int scannedId = -1;
        float joints[DataTypes::RobotState::JointCount]{};
        int const fields = std::sscanf(
            frame, "OVIXSTART %d KINEMATIC TranslateToCart %f %f %f %f %f %f %f %f %f OVIXEND", &scannedId, &joints[0],
            &joints[1], &joints[2], &joints[3], &joints[4], &joints[5], &joints[6], &joints[7], &joints[8]);
        if (fields < 2) {
            SendToClient(id, std::string(Error) + "could not parse request");
            return;
        }
        DataTypes::RobotState state;
        try {
            std::lock_guard lock(m_KinematicMutex);
            if (m_Kinematic == nullptr) {
                Log::addError("Ovix-Server: Coordinate translation to cartesian requested but kinematic is not "
                              "available!");
                SendToClient(id, std::string(Error) + "kinematic not available");
                return;
            }
            m_Kinematic->SetJoints(joints, false);
            m_Kinematic->GetPosition(state);
            state.UpdateABC();
        } catch (std::exception const& e) {
            SendToClient(id, std::string(Error) + e.what());
            return;
        }
        std::ostringstream line;
        line << std::fixed << std::setprecision(6) << Result << state.posCartRobot(0, 3) << ' '
             << state.posCartRobot(1, 3) << ' ' << state.posCartRobot(2, 3) << ' ' << state.a << ' ' << state.b << ' '
             << state.c;
        for (float joint : joints) {
            line << ' ' << joint;
        }
        SendToClient(id, line.str());
    } else if (command == "TranslateToJoint") {
        int scannedId = -1;
        float v[6]{};
        if (std::sscanf(frame, "OVIXSTART %d KINEMATIC TranslateToJoint %f %f %f %f %f %f OVIXEND", &scannedId, &v[0],
                        &v[1], &v[2], &v[3], &v[4], &v[5]) < 7) {
            SendToClient(id, std::string(Error) + "could not parse request");
            return;
        }
        DataTypes::Matrix44 pose;
        pose.SetRotationABCDeg(v[3], v[4], v[5]);
        pose.SetTranslation(v[0], v[1], v[2]);
        float joints[DataTypes::RobotState::JointCount]{};
        // The solution is sought from where the robot stands, not from the
        // joints of an earlier translation of this connection.
        DataTypes::RobotState robot;
        if (m_RobotMaster != nullptr) {
            m_RobotMaster->UpdateRobotState(robot);
        }
        try {
            // The connection's own copy of the model: the control cycle
            // keeps writing the robot's live one.
            std::lock_guard lock(m_KinematicMutex);
            if (m_Kinematic == nullptr) {
                SendToClient(id, std::string(Error) + "kinematic not available");
                return;
            }
            m_Kinematic->SetJoints(robot.posJointSetPoint, false);
            m_Kinematic->TranslateCartBaseToJoints(pose.GetTranslation(), pose.GetABCDeg(), joints);
        } catch (std::exception const& e) {
            SendToClient(id, std::string(Error) + e.what());
            return;
        }
        DataTypes::Vector3 const t = pose.GetTranslation();
        DataTypes::Vector3 const abc = pose.GetABCDeg();
        std::ostringstream line;
        line << Result << t.x << ' ' << t.y << ' ' << t.z << ' ' << abc.x << ' ' << abc.y << ' ' << abc.z;
        for (float joint : joints) {
            line << ' ' << joint;
        }
        SendToClient(id, line.str());
    }
}

// --- INFO ---

void OvixServer::HandleInfo(char const* frame, int length, int id, char*& cursor, std::string& currentToken) {
    currentToken = NextWord(cursor);
    std::string const& command = currentToken;
    std::string const text(frame, static_cast<std::size_t>(length));
    if (command == "GetProjectInfo") {
        if (auto project = m_Project.lock()) {
            SendToClient("INFO ProjectInfo \"" + StringUtils::EscapeBackslash(project->robotName) + "\" \"" +
                         StringUtils::EscapeBackslash(project->GetConfigAuthor()) + "\"");
        }
    } else if (command == "SetProjectInfo") {
        if (m_Passive.load()) {
            SendCmdError(id, PassiveReason);
            return;
        }
        if (auto project = m_Project.lock()) {
            std::vector<std::string> const quoted = StringUtils::SplitIgnoreEscaped(text, '"', true);
            if (!quoted.empty()) {
                project->SetRobotName(quoted[0]);
            }
            if (quoted.size() > 1) {
                project->SetConfigAuthor(quoted[1]);
            }
        }
    } else if (command == "Hello") {
        ClientHello(text);
    }
}

void OvixServer::ClientHello(std::string const& frame) {
    std::vector<std::string> const parts = StringUtils::SplitIgnoreEscaped(frame, '"', false);
    if (parts.size() < 3) {
        LogOvixWarn("Received incomplete Hello message");
        return;
    }
    std::string const& name = parts[1];
    std::vector<std::string> const fields = StringUtils::Split(parts[2], ' ');
    if (fields.size() < 2) {
        LogOvixWarn("Received incomplete Hello message");
        return;
    }
    std::string const& version = fields.at(1);
    // The line is limited per client: one client's flood of Hello frames
    // leaves another's identification in the log.
    Log::instance()->addInternal(LogLevel::INFO,
                                 "Ovix-Server " + std::to_string(clientNumber) +
                                     ": Client '%s' version '%s', current date (UTC) '%s'",
                                 StringUtils::Excerpt(name), StringUtils::Excerpt(version),
                                 StringUtils::Excerpt(fields.at(2)));
    std::vector<std::string> const numbers = StringUtils::Split(version, '-');
    if (numbers.size() >= 3 && numbers[0] == "T614") {
        int const major = std::atoi(numbers[1].c_str());
        clientVersionMajor = major;
        clientVersionMinor = std::atoi(numbers[2].c_str());
        if (major >= 14) {
            helloReceived = true;
        }
    } else if (name == "Delvquarin_CL" || name == "Delvquarin_OL") {
        helloReceived = true;
        int expected = 0;
        clientVersionMajor.compare_exchange_strong(expected, 14);
    }
}

// --- QUIT ---

void OvixServer::HandleQuit() {
    LogOvixInfo("Client requested disconnect");
    SetActive(false, true);
    m_Connected = false;
    m_StopRequest = true;
}

} // namespace Tarvik
