// One Ovix client: its role (active or passive), its watchdog and jog
// values, the cyclic publishing of the robot state and the events and
// notifications it is sent.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "state/ShutdownRequest.h"
#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "interface/OvixFrameReader.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"
#include "programs/ProgramMemory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Tarvik {

namespace {

using Logging::LogLevel;

// Default stream formatting: six significant digits, no trailing zeros.
std::string Number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

char const* OrNa(std::string const& name) { return name.empty() ? "n/a" : name.c_str(); }

std::string FormatLine(std::size_t size, char const* format, ...) __attribute__((format(printf, 2, 3)));
std::string FormatLine(std::size_t size, char const* format, ...) {
    std::vector<char> buffer(size);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return std::string(buffer.data());
}

// The values of a position variable as the client reads them: X, Y, Z, A,
// B, C, then every joint, each after a space.
void AppendPositionValues(std::string& line, DataTypes::RobotState const& p) {
    for (double value : {static_cast<double>(p.posCartRobot(0, 3)), static_cast<double>(p.posCartRobot(1, 3)),
                         static_cast<double>(p.posCartRobot(2, 3)), static_cast<double>(p.a), static_cast<double>(p.b),
                         static_cast<double>(p.c)}) {
        line += " " + Number(value);
    }
    for (float joint : p.posJointSetPoint) {
        line += " " + Number(joint);
    }
}

} // namespace

OvixServer::OvixServer(uint32_t clientNumber_, std::shared_ptr<RobotMaster> robotMaster,
                       std::weak_ptr<ProjectManager> project, std::weak_ptr<Cloud::MqttClient> cloud, int socket_)
    : clientNumber(clientNumber_), m_RobotMaster(std::move(robotMaster)), m_Project(std::move(project)),
      m_Cloud(std::move(cloud)), m_Socket(socket_), m_ConnectTime(std::chrono::steady_clock::now()) {
    if (auto const model = m_RobotMaster != nullptr ? m_RobotMaster->PublishedModel() : nullptr) {
        m_Kinematic = model->clone();
    }
}

OvixServer::~OvixServer() { StopServer(); }

// --- activity, watchdog, identification ---

void OvixServer::SetActive(bool active, bool force) {
    bool const passive = m_Passive.load();
    if (active != passive) {
        return; // already in the requested role
    }
    int const mode = StateSingleton::m_Instance.opMode.load(std::memory_order_acquire);
    if (active) {
        if (mode != CAN_BRIDGE) {
            LogOvixInfo("Setting connection active");
            m_Passive = false;
        } else {
            LogOvixError("Could not set connection active, CAN bridge is enabled by other client");
        }
    } else {
        if (mode != CAN_BRIDGE) {
            LogOvixInfo("Setting connection passive");
            m_Passive = true;
        } else if (force) {
            LogOvixWarn("Forcing passive connection, disabling CAN bridge");
            m_Passive = true;
            StateSingleton::m_Instance.opMode.store(NORMAL, std::memory_order_release);
        } else {
            LogOvixError("Could not set connection passive, CAN bridge is enabled by this client");
        }
        if (m_Passive) {
            // A command left for the main loop while active must not run later.
            DropPendingCommands(PassiveRefusal);
        }
    }
    PublishActiveState();
}

std::string OvixServer::QueuePendingCommand(PendingCommand const& command) {
    std::lock_guard lock(m_PendingMutex);
    // Checked under the queue's lock, which the switch to passive takes to
    // drop the queue: nothing is queued for a client that is passive.
    if (m_Passive.load()) {
        return PassiveRefusal;
    }
    if (m_Pending.size() >= MaxPendingCommands) {
        return PendingFullRefusal;
    }
    m_Pending.push_back(command);
    return std::string();
}

OvixServer::PendingCommand OvixServer::TakePendingCommand() {
    std::lock_guard lock(m_PendingMutex);
    if (m_Pending.empty()) {
        return PendingCommand{};
    }
    PendingCommand const command = m_Pending.front();
    m_Pending.pop_front();
    return command;
}

void OvixServer::PendingCommandDone(PendingCommand const& command, bool carriedOut) {
    if (!command.answerWhenDone) {
        return;
    }
    if (carriedOut) {
        SendCmdAck(command.messageId);
    } else {
        SendCmdError(command.messageId, "command failed");
    }
}

void OvixServer::DropPendingCommands(std::string const& reason) {
    std::deque<PendingCommand> dropped;
    {
        std::lock_guard lock(m_PendingMutex);
        dropped.swap(m_Pending);
    }
    for (PendingCommand const& command : dropped) {
        if (command.answerWhenDone) {
            SendCmdError(command.messageId, reason);
        }
    }
}

std::vector<OvixServer::PendingCommand> OvixServer::PendingCommands() const {
    std::lock_guard lock(m_PendingMutex);
    return std::vector<PendingCommand>(m_Pending.begin(), m_Pending.end());
}

void OvixServer::RequestActivate(bool active) {
    if (changeActiveHook) {
        changeActiveHook(this, active);
    }
}

void OvixServer::PublishActiveState() { SendToClient(m_Passive ? "CMD Active false" : "CMD Active true"); }

void OvixServer::CheckWatchdog() {
    if (m_CommandsWaiting.load() > 0) {
        return;
    }
    // Bytes read since the last tick, or bytes the reader has read and not yet
    // worked through (a burst of commands, with the keep-alives behind it),
    // show a client that is not silent.
    bool const heard = m_HeardSinceTick.exchange(false) || m_ReaderBusy.load();
    int counter = m_WatchdogCounter.load();
    if (counter > 0) {
        // An ALIVEJOG that resets the counter meanwhile wins. Only a keep-alive
        // renews the counter: the jog values hold as long as it runs.
        m_WatchdogCounter.compare_exchange_strong(counter, counter - 1);
    }
    if (counter < 0) {
        return; // the connection has failed
    }
    if (heard) {
        m_SilentTicks = 0;
        return;
    }
    if (m_SilentTicks.load() < WatchdogStart) {
        ++m_SilentTicks;
        return;
    }
    if (watchdogDisabled) {
        return;
    }
    m_WatchdogCounter = -1;
    if (m_Connected.exchange(false)) {
        LogOvixInfo("Client does not send anymore (watchdog), closing connection");
    }
}

void OvixServer::GetJogValues(float (&out)[9]) {
    std::lock_guard lock(m_JogMutex);
    if (m_WatchdogCounter.load() <= 0 || m_CommandsWaiting.load() > 0) {
        std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0f);
    }
    std::copy(std::begin(m_JogValues), std::end(m_JogValues), std::begin(out));
}

void OvixServer::ResetJogValues() {
    std::lock_guard lock(m_JogMutex);
    std::fill(std::begin(m_JogValues), std::end(m_JogValues), 0.0f);
}

void OvixServer::CheckLegacyClient() {
    if (m_LegacyWarningGiven || helloReceived) {
        return;
    }
    if (clock() <= m_ConnectTime + helloTimeout) {
        return;
    }
    m_LegacyWarningGiven = true;
    Log::addWarn("Ovix client appears to be legacy Pemrose/Ludvale or a custom application. Sending compatibility "
                 "warning.");
    OnServerMessage("Serious Failure You seem to be using a legacy client. Please update Pemrose/Ludvale on your PC "
                    "to V" +
                    std::to_string(15) + "! Ignore this if you are using a custom Ovix application.");
}

// --- cyclic publishing ---

void OvixServer::SetCurrentPos(DataTypes::RobotState const& state) {
    std::lock_guard lock(m_StateMutex);
    m_CurrentState = state;
}

std::string OvixServer::BuildStatusLine() {
    DataTypes::RobotState state;
    {
        std::lock_guard lock(m_StateMutex);
        state = m_CurrentState;
    }
    RobotMaster& robot = *m_RobotMaster;
    DataTypes::RobotState published;
    robot.UpdateRobotState(published);

    float setPoints[DataTypes::RobotState::JointCount];
    float currents[DataTypes::RobotState::JointCount];
    std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), setPoints);
    std::copy(std::begin(state.posJointCurrent), std::end(state.posJointCurrent), currents);
    if (robot.hardwareProtocol != nullptr) {
        // Robots with fewer than six joints report their external axes right after the robot joints.
        unsigned const robotAxes = robot.hardwareProtocol->GetRobotAxisCount();
        unsigned const external = std::min(robot.hardwareProtocol->GetExternalAxisCount(), 3u);
        for (unsigned i = 0; i < external && robotAxes + i < 9; ++i) {
            setPoints[robotAxes + i] = state.posJointSetPoint[6 + i];
            currents[robotAxes + i] = state.posJointCurrent[6 + i];
            if (robotAxes < 6) {
                setPoints[6 + i] = 0.0f;
                currents[6 + i] = 0.0f;
            }
        }
    }

    char const* mode = "joint";
    switch (robot.GetMotionMode()) {
    case MotionTypes::CartBase:
        mode = "cartbase";
        break;
    case MotionTypes::CartTool:
        mode = "carttool";
        break;
    case MotionTypes::Platform:
        mode = "platform";
        break;
    default:
        break;
    }

    unsigned long long din = 0;
    unsigned long long dout = 0;
    for (int i = 0; i < DataTypes::RobotState::DigitalIOCount; ++i) {
        din |= static_cast<unsigned long long>(state.digitalInputs[i]) << i;
        dout |= static_cast<unsigned long long>(state.digitalOutputs[i]) << i;
    }
    unsigned long long signalsLow = 0;
    unsigned long long signalsHigh = 0;
    for (int i = 0; i < DataTypes::RobotState::GlobalSignalCount; ++i) {
        if (published.globalSignals[i]) {
            if (i < 64) {
                signalsLow |= 1ULL << i;
            } else {
                signalsHigh |= 1ULL << (i - 64);
            }
        }
    }
    char gsig[48];
    if (signalsHigh == 0) {
        std::snprintf(gsig, sizeof(gsig), "%llx", signalsLow);
    } else {
        std::snprintf(gsig, sizeof(gsig), "%llx%016llx", signalsHigh, signalsLow);
    }

    int codes[16]{};
    int slot = 0;
    Hardware::Status::ModuleStates const& modules = state.moduleStates;
    for (auto const* list :
         {&modules.robotAxes, &modules.externalAxes, &modules.toolAxes, &modules.platformAxes, &modules.ioModules}) {
        for (auto const& entry : *list) {
            if (slot < 16) {
                codes[slot] = entry != nullptr ? static_cast<int>(entry->GetStatusCodeCANV2()) : 0;
            }
            ++slot;
        }
    }
    if (modules.baseModule.has_value() && slot < 16) {
        codes[slot] =
            *modules.baseModule != nullptr ? static_cast<int>((*modules.baseModule)->GetStatusCodeCANV2()) : 0;
    }

    int const operationMode = robot.operationMode;
    int const opMode = robot.operationModesActive && operationMode >= 0 && operationMode <= 2 ? operationMode : -1;

    std::string frameName;
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetActiveUserFrame(frameName);
    DataTypes::Vector3 framePosition;
    DataTypes::Vector3 frameAngles;
    frame.GetPose(state.posCartRobot, framePosition, frameAngles);

    // The corrected pose while the navigation's SLAM runs, else the odometry.
    DataTypes::Pose const& platform = Navigation::NavigationMaster::m_Instance.slamActive.load()
                                          ? state.platformPoseNavigation
                                          : state.platformPoseOdometry;
    DataTypes::Matrix44 const& tcp = state.posCartRobot;
    auto d = [](float value) { return static_cast<double>(value); };

    constexpr std::size_t BufferSize = 2048;
    char buffer[BufferSize];
    int const length = std::snprintf(
        buffer, BufferSize,
        "STATUS MODE %s POSJOINTSETPOINT %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f "
        "%4.2f %4.2f %4.2f POSJOINTCURRENT %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f %4.2f "
        "%4.2f %4.2f %4.2f %4.2f POSCARTROBOT %1.1f %1.1f %1.1f %1.2f %1.2f %1.2f POSCARTPLATTFORM %1.3f %1.3f %1.3f "
        "OVERRIDE %1.1f DIN %llx DOUT %llx ESTOP %lu SUPPLY %d CURRENTALL %d CURRENTJOINTS %d %d %d %d %d %d %d %d %d "
        "0 0 0 0 0 0 0 ERROR %s %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d KINSTATE %d OPMODE %d CARTSPEED "
        "%1.1lf GSIG %s FRAMEROBOT %s %1.1f %1.1f %1.1f %1.2f %1.2f %1.2f",
        mode, d(setPoints[0]), d(setPoints[1]), d(setPoints[2]), d(setPoints[3]), d(setPoints[4]), d(setPoints[5]),
        d(setPoints[6]), d(setPoints[7]), d(setPoints[8]), d(state.toolSetPoint[0]), d(state.toolSetPoint[1]),
        d(state.toolSetPoint[2]), d(state.platformJointSetPoint[0]), d(state.platformJointSetPoint[1]),
        d(state.platformJointSetPoint[2]), d(state.platformJointSetPoint[3]), d(currents[0]), d(currents[1]),
        d(currents[2]), d(currents[3]), d(currents[4]), d(currents[5]), d(currents[6]), d(currents[7]), d(currents[8]),
        d(state.toolCurrent[0]), d(state.toolCurrent[1]), d(state.toolCurrent[2]), d(state.platformJointCurrent[0]),
        d(state.platformJointCurrent[1]), d(state.platformJointCurrent[2]), d(state.platformJointCurrent[3]),
        d(tcp(0, 3)), d(tcp(1, 3)), d(tcp(2, 3)), d(state.a), d(state.b), d(state.c), d(platform.x), d(platform.y),
        d(platform.heading), d(state.velocityOverride), din, dout,
        static_cast<unsigned long>(static_cast<uint32_t>(state.eStop)), state.supplyVoltage, state.currentAll,
        state.currentJoints[0], state.currentJoints[1], state.currentJoints[2], state.currentJoints[3],
        state.currentJoints[4], state.currentJoints[5], state.currentJoints[6], state.currentJoints[7],
        state.currentJoints[8], state.hardwareStateText.c_str(), codes[0], codes[1], codes[2], codes[3], codes[4],
        codes[5], codes[6], codes[7], codes[8], codes[9], codes[10], codes[11], codes[12], codes[13], codes[14],
        codes[15], state.kinematicState, opMode, static_cast<double>(state.cartSpeed), gsig, frameName.c_str(),
        d(framePosition.x), d(framePosition.y), d(framePosition.z), d(frameAngles.x), d(frameAngles.y),
        d(frameAngles.z));
    if (length >= static_cast<int>(BufferSize) - 1) {
        LogOvixError("STATUS message length reached buffer limit! Required length: %d. Please contact the developer!",
                     length);
    }
    return std::string(buffer);
}

std::string OvixServer::BuildVariablesLine() {
    std::string line = "VARIABLES";
    // One copy of the store: a variable a client renames or a program load
    // clears meanwhile must not fail the line.
    for (Programs::MemoryPosition const& variable : m_RobotMaster->programMemory.GetVariables()) {
        if (variable.type == Programs::Position) {
            DataTypes::RobotState const& p = variable.position;
            line += " ValuePosVariable " + variable.name;
            AppendPositionValues(line, p);
        } else if (variable.type == Programs::Number) {
            line += " ValueNrVariable " + variable.name + " " + Number(variable.value);
        } else {
            throw std::runtime_error("Not implemented.");
        }
    }
    return line;
}

void OvixServer::PublishData() {
    if (!m_Connected) {
        return;
    }
    try {
        PublishConfiguration();
        CheckLegacyClient();
        SendToClient(BuildStatusLine());
        PublishAppUIElementsPaced();

        RobotMaster& robot = *m_RobotMaster;
        if (robot.zeroTorqueMode != m_LastZeroTorqueActive || robot.IsZeroTorqueAllowed() != m_LastZeroTorqueAllowed) {
            SendZeroTorqueState();
        }
        switch (m_CounterA) {
        case 4:
            SendRunState();
            break;
        case 8:
            // The published model holds a copy of the tool; the tool's current
            // state reaches the published state in every cycle.
            if (auto const model = robot.PublishedModel(); model != nullptr && model->tool != nullptr) {
                float gripper = 0.0f;
                {
                    std::lock_guard lock(m_StateMutex);
                    gripper = m_CurrentState.toolSetPoint[0];
                }
                SendToClient(FormatLine(64, "GRIPPERSTATE %.1f", static_cast<double>(gripper)));
            }
            break;
        case 16:
            PublishCameraData();
            PublishNavData();
            break;
        case 12: {
            int64_t const longest = robot.timer != nullptr ? robot.timer->GetCycleStatistics().maxCycleTime : 0;
            float const longestMs = static_cast<float>(longest / 1000) * 0.001f;
            // The robot master keeps the workload as a share of the cycle time; the line says percent.
            SendToClient(FormatLine(64, "CYCLESTAT %1.1f %1.1f", static_cast<double>(longestMs),
                                    static_cast<double>(robot.cycleWorkload) * 100.0));
            break;
        }
        default:
            break;
        }
        if (m_CounterB == 0) {
            StateSingleton const& system = StateSingleton::m_Instance;
            SendToClient(FormatLine(
                128, "OPINFO %i %i %i %i %i %li %i %i", system.GetSystemVar(SystemVar::ProgramStarts),
                system.GetSystemVar(SystemVar::UpTimeComplete), system.GetSystemVar(SystemVar::UpTimeEnabled),
                system.GetSystemVar(SystemVar::UpTimeMotion), system.GetSystemVar(SystemVar::UpTimeLast),
                static_cast<long>(robot.ipo.GetLastProgramDuration().count() / 1000000),
                system.GetSystemVar(SystemVar::ProgramStartsLast), system.GetSystemVar(SystemVar::PlatformDist)));
        }
        if (m_CounterC == 0) {
            SendToClient(BuildVariablesLine());
        }
        if (auto project = m_Project.lock()) {
            if (project->IsProjectFileUpdateNotificationScheduled()) {
                SendNotificationProjectFileChanged();
            }
        }
        m_CounterA = m_CounterA > 19 ? 0 : m_CounterA + 1;
        m_CounterB = m_CounterB > 99 ? 0 : m_CounterB + 1;
        m_CounterC = (m_CounterC + 1) % 20;
    } catch (std::exception const& e) {
        LogOvixError("Ovix-Server write error: %s", std::string(e.what()));
        MarkFailed();
    }
}

void OvixServer::SendRunState() {
    auto runState = [](Programs::IPO::RunState state) {
        switch (state) {
        case Programs::IPO::STOPPED:
            return 0;
        case Programs::IPO::PAUSED:
            return 1;
        default:
            return 2;
        }
    };
    auto noneIfEmpty = [](std::string const& name) { return name.empty() ? std::string("none") : name; };
    auto interpreterLine = [&](char const* word, Programs::IPO const& ipo) {
        std::string active;
        int count = 0;
        ipo.GetActiveProgramInfo(active, count);
        return std::string("RUNSTATE ") + word + " " + noneIfEmpty(ipo.GetMainProgramFile()) + " " +
               noneIfEmpty(active) + " " + std::to_string(count) + " " + std::to_string(ipo.GetCurrentCommandIdx()) +
               " " + std::to_string(runState(ipo.GetRunState())) + " " + std::to_string(ipo.replayMode);
    };
    RobotMaster const& robot = *m_RobotMaster;
    SendToClient(interpreterLine("MAIN", robot.ipo));
    SendToClient(interpreterLine("LOGIC", robot.ipoLogic));
    ProgramsPltf::IPOPltf const& mission = robot.ipoPltf;
    int const missionState = runState(static_cast<Programs::IPO::RunState>(mission.GetRunState()));
    SendToClient("RUNSTATE MISSION " + noneIfEmpty(mission.getProgramFile()) + " none " +
                 std::to_string(mission.getActiveProgramCommandCount()) + " " +
                 std::to_string(mission.getCurrentCommand()) + " " + std::to_string(missionState) + " " +
                 std::to_string(mission.replayMode.load()));
}

void OvixServer::PublishConfiguration() {
    if (m_ConfigurationSent.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    StateSingleton& system = StateSingleton::m_Instance;
    SendToClient("MESSAGE Tarvik Version " + Version::GetVersionMajorMinorPatch());
    bool const simulation = m_RobotMaster != nullptr && m_RobotMaster->simulation;
    SendToClient("MESSAGE Configuration: \"" + StringUtils::EscapeBackslash(system.robotName) + "\" Type: \"" +
                 StringUtils::EscapeBackslash(StateSingleton::GetRobotTypeNonTemporary()) + "\" Gripper: \"" +
                 StringUtils::EscapeBackslash(StateSingleton::GetRobotGripperNonTemporary()) +
                 "\" Simulation: " + (simulation ? "yes" : "no"));
    int const velocity = m_RobotMaster != nullptr ? m_RobotMaster->velocitySetting : 0;
    SendToClient("MESSAGE VelocitySetting: \"" + std::to_string(velocity) + "\"");
    SendToClient("MESSAGE Connection ID " + std::to_string(clientNumber) + ", log time " + Log::GetLogFileTime());
    if (system.opMode.load(std::memory_order_acquire) == SERIOUS_FAIL) {
        SendToClient("MESSAGE Serious Failure " + system.GetSeriousFailReason());
    }
    PublishApps();
    PublishActiveState();
}

// --- events and notifications ---

void OvixServer::SendEventLine(char const* prefix, OvixEventType event, int command, int program,
                               std::string const& name, std::string const& text, bool withPause) {
    if (!m_Connected) {
        return;
    }
    constexpr std::size_t Size = 512;
    std::string const p(prefix);
    switch (event) {
    case ExecAck:
        SendToClient(FormatLine(Size, "%sEXECACK %d %d %s", p.c_str(), command, program, OrNa(name)));
        break;
    case ExecPause:
        if (withPause) {
            SendToClient(FormatLine(Size, "%sEXECPAUSE %d %d %s", p.c_str(), command, program, OrNa(name)));
        }
        break;
    case ExecEnd:
        SendToClient(FormatLine(Size, "%sEXECEND %d %d %s %s", p.c_str(), command, program, OrNa(name), text.c_str()));
        break;
    case ExecError:
        SendToClient(
            FormatLine(Size, "%sEXECERROR %d %d %s %s", p.c_str(), command, program, OrNa(name), text.c_str()));
        break;
    default:
        break;
    }
}

void OvixServer::ProcessIPOResults(OvixEventType event, int command, int program, std::string const& name,
                                   std::string const& text) {
    SendEventLine("", event, command, program, name, text, true);
}

void OvixServer::ProcessIPOMoveToResults(OvixEventType event, int command, int program, std::string const& name,
                                         std::string const& text) {
    SendEventLine("MOVETO", event, command, program, name, text, true);
}

void OvixServer::ProcessIPOPltfResults(OvixEventType event, int command, int program, std::string const& name,
                                       std::string const& text) {
    SendEventLine("PLTF", event, command, program, name, text, false);
}

void OvixServer::SendVariable(std::shared_ptr<Programs::MemoryPosition const> const& variable) {
    if (variable == nullptr || variable->name == "#position" || !m_Connected) {
        return;
    }
    if (variable->type == Programs::Position) {
        DataTypes::RobotState const& p = variable->position;
        std::string line = "VARINFO ValuePosVariable " + variable->name;
        AppendPositionValues(line, p);
        SendToClient(std::move(line));
    } else if (variable->type == Programs::Number) {
        SendToClient("VARINFO ValueNrVariable " + variable->name + " " + Number(variable->value));
    }
}

void OvixServer::PublishLogMessage(std::vector<std::string> const& texts,
                                   std::vector<std::chrono::steady_clock::time_point> const& stamps,
                                   std::vector<Logging::LogLevel> const& levels) {
    if (!m_LogForwarding || !m_Connected) {
        return;
    }
    auto const start = Log::instance()->GetStartTime();
    std::size_t const count = std::min({texts.size(), stamps.size(), levels.size()});
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = texts[i];
        bool changed = false;
        if (text.find(OvixFrameReader::StartToken) != std::string::npos) {
            text = StringUtils::Replace(text, OvixFrameReader::StartToken, "ovixstart");
            changed = true;
        }
        if (text.find(OvixFrameReader::EndToken) != std::string::npos) {
            text = StringUtils::Replace(text, OvixFrameReader::EndToken, "ovixend");
            changed = true;
        }
        int64_t const ms = std::chrono::duration_cast<std::chrono::nanoseconds>(stamps[i] - start).count() / 1000000;
        std::string line = "LOGMSG " + Logging::LogLevelToString(levels[i]) + " " + std::to_string(ms) + " " + text;
        if (changed) {
            line += " (Ovix logger: reserved token were changed)";
        }
        SendToClient(std::move(line));
    }
}

void OvixServer::OnServerMessage(std::string const& text) {
    std::lock_guard lock(m_ServerMessageMutex);
    if (!m_Connected) {
        return;
    }
    m_ServerMessages.push_back(text);
    while (m_ServerMessages.size() > MaxServerMessages) {
        m_ServerMessages.pop_front();
    }
}

void OvixServer::SendServerMessage() {
    if (!m_Connected) {
        return;
    }
    std::lock_guard lock(m_ServerMessageMutex);
    while (!m_ServerMessages.empty()) {
        SendToClient("MESSAGE " + std::string(m_ServerMessages.front().c_str()));
        m_ServerMessages.pop_front();
    }
}

void OvixServer::ShowErrorDialog(std::string const& text, bool serious) {
    OnServerMessage((serious ? "Serious Failure " : "ErrorMsg ") + text);
}

bool OvixServer::CANReceiveCallback(Hardware::CanMessage const& message) {
    if (StateSingleton::m_Instance.opMode.load(std::memory_order_acquire) != CAN_BRIDGE ||
        s_CanBridgeClient.load() != this) {
        return false;
    }
    unsigned char const* data = message.GetData();
    long long const systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - m_ConnectTime).count();
    SendToClient(FormatLine(256, "CANBridge Msg ID %d Len %d Data %d %d %d %d %d %d %d %d Time %ld SystemTime %lld",
                            static_cast<int>(message.GetId().GetValue()), static_cast<int>(message.GetLength()),
                            data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7], 0L, systemTime));
    return true;
}

void OvixServer::SendZeroTorqueState() {
    RobotMaster& robot = *m_RobotMaster;
    bool const allowed = robot.IsZeroTorqueAllowed();
    bool const active = robot.zeroTorqueMode;
    m_LastZeroTorqueAllowed = allowed;
    m_LastZeroTorqueActive = active;
    std::string axesList;
    bool anyAxis = false;
    if (allowed) {
        std::vector<bool> axes;
        robot.GetZeroTorqueableAxes(axes);
        for (bool axis : axes) {
            axesList += axis ? " True" : " False";
            anyAxis = anyAxis || axis;
        }
    }
    SendToClient(std::string("CMD ZeroTorque") + (anyAxis ? " True" : " False") + (active ? " True" : " False") +
                 axesList);
}

void OvixServer::SendNotificationProjectFileChanged() {
    if (auto project = m_Project.lock()) {
        SendToClient("CONFIG ProjectFile " + project->projectFilePath);
    }
}

void OvixServer::OnKinematicsChanged() {
    std::lock_guard lock(m_KinematicMutex);
    auto const model = m_RobotMaster != nullptr ? m_RobotMaster->PublishedModel() : nullptr;
    if (model == nullptr) {
        LogOvixError("Kinematic of robot master is not initialized, simulation will not be available!");
        return;
    }
    m_Kinematic = model->clone();
}

void OvixServer::SaveProjectConfig() {
    if (auto project = m_Project.lock()) {
        project->QueueUpdateProjectFile();
    }
}

} // namespace Tarvik
