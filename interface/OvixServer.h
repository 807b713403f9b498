#pragma once
// One connected PC client of the Ovix protocol. The object owns two threads:
// the reader cuts frames out of the client's byte stream and runs the command
// interpreter on each, the writer is the only place that writes to the
// socket. Everything else that tells the client something queues a text on
// one of two bounded outgoing queues; the writer frames and sends it.
//
// The server manager creates the object for an accepted socket, installs the
// connection-closed and change-active hooks, starts it and, once the reader
// has reported the end of the connection, stops and drops it. Worker threads
// and callbacks hold the object by shared or weak pointer.

#include "foundation/CanMessage.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/RobotState.h"
#include "foundation/ValueCheck.h"
#include "interface/OvixEventType.h"
#include "kinematics/RobotKinematic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Cloud {
class MqttClient;
} // namespace Tarvik::Cloud

namespace Tarvik::Programs {
class MemoryPosition;
} // namespace Tarvik::Programs

namespace Tarvik::Apps {
class App;
enum class DialogType : int;
} // namespace Tarvik::Apps

namespace Tarvik {

// Holds back the commands whose effect the start-up would undo (loading,
// starting and deleting programs, the override, the persistent variables)
// while the start-up still sets them from the project: a client may connect
// as soon as the listener listens. Open unless the start-up holds it.
class OvixStartupGate {
public:
    // The start-up begins setting what those commands change.
    void Hold() {
        std::lock_guard lock(m_Mutex);
        m_Held = true;
    }
    // The start-up has set them (the project's program is loaded): the
    // commands held back go on.
    void Open() {
        {
            std::lock_guard lock(m_Mutex);
            m_Held = false;
        }
        m_Changed.notify_all();
    }
    // Waits until the gate is open, at most `limit`, and ends early when
    // `stop` turns true (checked every 50 ms); whether it is open.
    bool WaitOpen(std::chrono::milliseconds limit, std::atomic<bool> const& stop) {
        auto const end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_Mutex);
        while (m_Held && !stop.load()) {
            auto const now = std::chrono::steady_clock::now();
            if (now >= end) {
                break;
            }
            m_Changed.wait_for(lock,
                               std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
        }
        return !m_Held;
    }
    bool IsHeld() {
        std::lock_guard lock(m_Mutex);
        return m_Held;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Held{false};
};

class OvixServer : public std::enable_shared_from_this<OvixServer> {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using Message = std::pair<int, std::string>; // (message id, negative: automatic; text)

    static constexpr int WatchdogStart = 40;               // ticks
    static constexpr std::chrono::seconds DefaultFrameTimeout{5};
    static constexpr std::chrono::seconds DefaultSendStallTimeout{10};
    static constexpr std::size_t MaxQueuedMessages = 4096; // per queue; a client that does not read is dropped
    // The text bytes a queue may hold: a few long replies must not take as
    // much memory as thousands of them would.
    static constexpr std::size_t MaxQueuedBytes = 16 * 1024 * 1024;
    static constexpr std::size_t MaxServerMessages = 10;
    static constexpr char const* ProtocolVersion = "15001";

    OvixServer(uint32_t clientNumber_, std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> project,
               std::weak_ptr<Cloud::MqttClient> cloud, int socket_);
    ~OvixServer();
    OvixServer(OvixServer const&) = delete;
    OvixServer& operator=(OvixServer const&) = delete;

    // --- life cycle ---
    // Logs "Starting", clears the stop request, marks the connection running
    // and starts the reader and then the writer thread.
    void StartServer();
    // Asks both threads to end and joins them.
    void StopServer();
    // Closes the socket once; the descriptor is -1 afterwards.
    void CloseSocket();
    bool IsConnected() const { return m_Connected.load(); }
    int GetSocket() const { return m_Socket.load(); }

    // --- outgoing messages ---
    void SendToClient(std::string text);
    void SendToClient(int id, std::string text);
    void SendToClientLowPrio(int id, std::string text);
    void SendCmdAck(int id);
    void SendCmdError(int id, std::string const& reason);

    // --- activity, watchdog, identification ---
    bool IsActive() const { return !m_Passive.load(); }
    // Switches the role under the CAN-bridge rules and tells the client the result.
    void SetActive(bool active, bool force);
    // Asks the manager (through the change-active hook) for the role.
    void RequestActivate(bool active);
    void PublishActiveState();
    void ResetWatchdog() { m_WatchdogCounter = WatchdogStart; }
    // Waits, at most enableWaitForJoints and without the acting lock, until
    // the cycle has measured the joints, unless nothing is to be waited for
    // (the protocol refuses motion, the bus is not connected, a stop).
    void WaitForTheJoints(std::unique_lock<std::mutex>& actingLock);
    // While one of the client's commands waits on the reader (an enable for
    // the bus, a command for the start-up) the reader reads nothing, so the
    // client's keep-alives wait unread: the watchdog holds, and the client's
    // jog values read as zeros until the reader reads again.
    class CommandWait {
    public:
        explicit CommandWait(OvixServer& server) : m_Server(server) {
            ++m_Server.m_CommandsWaiting;
            m_Server.ResetJogValues();
        }
        ~CommandWait() {
            m_Server.ResetWatchdog();
            --m_Server.m_CommandsWaiting;
        }
        CommandWait(CommandWait const&) = delete;
        CommandWait& operator=(CommandWait const&) = delete;

    private:
        OvixServer& m_Server;
    };
    // One watchdog tick. The jog values count only while keep-alives come;
    // the connection ends (unless the watchdog is disabled) when the client
    // has sent no byte for the watchdog's span.
    void CheckWatchdog();
    int GetWatchdogCounter() const { return m_WatchdogCounter.load(); }
    // Copies the client's jog values; while the watchdog has run out they
    // are cleared first, so the caller gets zeros.
    void GetJogValues(float (&out)[9]);
    void ResetJogValues();
    // The legacy-client warning, given once when no current client has
    // identified itself within the hello time-out.
    void CheckLegacyClient();
    static std::string GetProtocolVersion() { return ProtocolVersion; }

    // --- cyclic publishing ---
    void SetCurrentPos(DataTypes::RobotState const& state);
    // STATUS and the rotating lines.
    void PublishData();
    void SendRunState();
    // The snapshot on connect, sent by the first call only.
    void PublishConfiguration();

    // --- events and notifications ---
    void ProcessIPOResults(OvixEventType event, int command, int program, std::string const& name,
                           std::string const& text);
    void ProcessIPOMoveToResults(OvixEventType event, int command, int program, std::string const& name,
                                 std::string const& text);
    void ProcessIPOPltfResults(OvixEventType event, int command, int program, std::string const& name,
                               std::string const& text);
    void SendVariable(std::shared_ptr<Programs::MemoryPosition const> const& variable);
    void PublishLogMessage(std::vector<std::string> const& texts,
                           std::vector<std::chrono::steady_clock::time_point> const& stamps,
                           std::vector<Logging::LogLevel> const& levels);
    void OnServerMessage(std::string const& text);
    void SendServerMessage();
    void ShowErrorDialog(std::string const& text, bool serious);
    // In CAN-bridge mode queues the frame for the client and takes it.
    bool CANReceiveCallback(Hardware::CanMessage const& message);
    void SendZeroTorqueState();
    void SendNotificationProjectFileChanged();
    // Replaces the connection's own copy of the kinematic model.
    void OnKinematicsChanged();
    // Sends the camera configuration lines again after the camera list changed.
    void OnCamerasChanged();
    // The user-frame list: "USERFRAMES", the active frame, then every stored frame.
    void SendUserFrames();

    // --- command interpreter ---
    // One frame: start word, body, end word, followed by a zero byte.
    void ParseMessage(char const* message, int length);

    // --- CMD program, variable, mission, move, user-frame and position-interface
    // commands; VAR and PROG groups ---
    static constexpr char const* PassiveRefusal = "client is passive";
    // The longest a command waits for the start-up's gate before it is refused.
    static constexpr std::chrono::milliseconds StartupWaitLimit{60000};
    // The reply text of the format, with the message id as its one argument.
    static std::string FormatReply(char const* format, int id);
    // A user frame through the taught points "#userframe-a" to "-c"; refused
    // (CMDERROR) when they coincide or lie on one line.
    void DefineUserFrame(int id, std::string const& name);
    void DeleteUserFrame(int id, std::string const& name);
    void SelectUserFrame(int id, std::string const& name);

    // --- per-connection log lines, "Ovix-Server <n>: " in front ---
    template <typename... Args>
    void LogOvixError(std::string const& format, Args const&... args) const {
        LogOvix(Logging::LogLevel::ERROR, format, args...);
    }
    template <typename... Args>
    void LogOvixWarn(std::string const& format, Args const&... args) const {
        LogOvix(Logging::LogLevel::WARN, format, args...);
    }
    template <typename... Args>
    void LogOvixInfo(std::string const& format, Args const&... args) const {
        LogOvix(Logging::LogLevel::INFO, format, args...);
    }

    // A command for the main loop's command table (code 0: none). One whose
    // client hears of it only once the main loop has carried it out carries
    // the message id to answer.
    struct PendingCommand {
        int code{0};
        int parameter{0};
        float value{0.0f};
        bool answerWhenDone{false};
        int messageId{0};
    };
    static constexpr std::size_t MaxPendingCommands = 16;
    static constexpr char const* PendingFullRefusal = "too many pending commands";
    // How long an Enable waits for the robot master to have measured the
    // joints (the bus coming up at start-up) before it is refused.
    std::chrono::milliseconds enableWaitForJoints{10000};
    // The pending commands, in the order the client gave them: queued by the
    // client's reader thread, taken by the main loop from the active client
    // only, one per pass. Empty when queued; else the reason it was not
    // (the queue is full, the client has become passive).
    std::string QueuePendingCommand(PendingCommand const& command);
    // The oldest pending command and takes it out, or one with code 0.
    PendingCommand TakePendingCommand();
    // The main loop has carried out a command it took, or failed to: a
    // command that waits for it is answered CMDACK or CMDERROR.
    void PendingCommandDone(PendingCommand const& command, bool carriedOut);
    // Drops every pending command; one not answered yet is refused with the reason.
    void DropPendingCommands(std::string const& reason);
    std::vector<PendingCommand> PendingCommands() const;

    uint32_t const clientNumber;
    std::string peerAddress;      // "address:port" of the client, set before StartServer
    bool watchdogDisabled{false}; // set before StartServer
    // Installed by the manager before StartServer.
    std::function<void(OvixServer*)> connectionClosedHook;
    std::function<void(OvixServer*, bool)> changeActiveHook;
    // The start-up's gate, shared by the manager's connections; none: always open.
    std::shared_ptr<OvixStartupGate> startupGate;
    // Time between two watchdog ticks, the reader's wait before it closes the
    // socket, and the clock of the hello time-out; set before StartServer.
    std::chrono::nanoseconds watchdogTickPeriod{std::chrono::milliseconds(50)};
    std::atomic<std::chrono::milliseconds> closeDelay{std::chrono::milliseconds(200)};
    // A frame (from its first byte, junk before its start word included) must
    // be complete within this time, or the connection is closed: a client
    // that trickles bytes holds no slot.
    std::chrono::steady_clock::duration frameTimeout{DefaultFrameTimeout};
    // A send that makes no progress for this long shows a client that does
    // not read what it is sent: the connection is closed, whatever the client
    // sends itself.
    std::chrono::steady_clock::duration sendStallTimeout{DefaultSendStallTimeout};
    SteadyClock clock{[] { return std::chrono::steady_clock::now(); }};
    std::chrono::steady_clock::duration helloTimeout{std::chrono::seconds(5)};
    std::atomic<std::size_t> maxQueuedMessages{MaxQueuedMessages};
    std::atomic<std::size_t> maxQueuedBytes{MaxQueuedBytes};

    // Client identification (set by the hello of a current client).
    std::atomic<bool> helloReceived{false};
    std::atomic<int> clientVersionMajor{0};
    std::atomic<int> clientVersionMinor{0};

private:
    template <typename... Args>
    void LogOvix(Logging::LogLevel level, std::string const& format, Args const&... args) const {
        Log::instance()->addInternal(level, "Ovix-Server %d: " + format, static_cast<int>(clientNumber), args...);
    }

    void ReadLoop();
    void WriteLoop();
    void CloseSequence();
    void InternalSendMessage(Message const& message);
    void Enqueue(std::deque<Message>& queue, std::size_t& queuedBytes, std::mutex& mutex, Message message);
    // The connection has failed: marks it closed for both threads.
    void MarkFailed();
    std::string BuildStatusLine();
    std::string BuildVariablesLine();
    void SendEventLine(char const* prefix, OvixEventType event, int command, int program, std::string const& name,
                       std::string const& text, bool withPause);
    void SaveProjectConfig();

    // Command groups.
    void HandleAliveJog(char const* frame);
    void HandleCmd(char const* frame, int id, char*& cursor, std::string& currentToken);
    void CmdDigitalOut(char const* frame, int id);
    void CmdDigitalIn(char const* frame, int id);
    void CmdGlobalSignal(char const* frame, int id);
    void CmdReferenceSingleJoint(char const* frame, int id);
    void CmdReferencingInfo();
    void CmdOverride(char const* frame, int id);
    void CmdMotionType(int id, int mode, char const* name, bool logFirst);
    void CmdZeroTorque(int id, char*& cursor);
    void CmdGripper(char const* frame, int id);
    void CmdSetActive(char*& cursor);
    // CMD program, variable, mission, move, user-frame and position-interface
    // commands; VAR and PROG groups. The CMD handlers return false for a
    // command word that is not theirs.
    bool HandleCmdProgram(char const* frame, int id, char*& cursor, std::string const& command);
    bool HandleCmdMove(char const* frame, int id, char*& cursor, std::string const& command);
    void CmdMove(char const* frame, int id, char*& cursor);
    void CmdStartInitMapRun(int id, char*& cursor);
    void HandleVar(char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleProg(char const* frame, int id, char*& cursor, std::string& currentToken);

    // --- file transfer, SYSTEM, CANBridge, AUDIO, KINEMATIC, INFO, QUIT,
    // SENSOR, NAVIGATION, PLTF and APP groups ---
public:
    // Base64 downloads pause this long between two chunks.
    static constexpr std::chrono::milliseconds DownloadChunkPause{25};
    static constexpr unsigned DownloadChunkBytes = 10240;
    // The longest file name the file commands take, in bytes.
    static constexpr std::size_t MaxFileNameBytes = 1023;
    // The longest name of one folder or file in it, as the file system takes it.
    static constexpr std::size_t MaxNameSegmentBytes = 255;

private:
    // One upload of this connection. The data goes to the atomic writer's
    // temporary file beside the target ("<target>.tarvik_tmp"); only
    // a clean finish puts it in place of the target, so an aborted or
    // faulty upload leaves the old file as it was.
    struct Upload {
        // Closes and removes the temporary file; the target is untouched.
        void Discard() { file.reset(); }
        bool IsOpen() const { return file != nullptr && file->IsOpen(); }

        std::string fileName;     // as the client named it, relative to the data directory
        int announced{0};         // lines or chunks the client intends to send
        unsigned received{0};     // lines and chunks received; the index the next chunk must carry
        unsigned writtenBytes{0}; // bytes written by UploadFileChunk
        bool base64{false};
        bool corrupted{false};   // a chunk came with an unexpected index
        bool writeFailed{false}; // a write came up short
        // The temporary file, put in place of the target by the atomic writer.
        std::unique_ptr<Filesystem::AtomicFile> file;
    };

    // The groups beyond ALIVEJOG and CMD; false when the group word is none of them.
    bool HandleFurtherGroups(char const* group, char const* frame, int length, int id, char*& cursor,
                             std::string& currentToken);
    // The file commands of the CMD group; false when the command is none of them.
    bool HandleFileCommand(std::string const& command, char const* frame, int id);
    // The text of a CMD frame after its command word and one blank, up to
    // the blank before the end word, as the client wrote it: the name of a
    // command that takes the rest of the frame as its name. Empty with a
    // reason when the frame cannot be placed that way (a NUL inside it, no
    // blank before the end word).
    static std::string CommandArguments(char const* frame, std::string& reason);
    // Why `name` is not taken whole as a file name: empty, longer than
    // MaxFileNameBytes or with a folder or file name longer than
    // MaxNameSegmentBytes, a control character, a frame word, a blank at
    // either end, or any blank where `blanks` is false. Empty when it is taken.
    static std::string FileNameRefusal(std::string const& name, bool blanks = true);
    void CmdListFiles(char const* frame, int id);
    void CmdDeleteFile(char const* frame, int id);
    void CmdUploadFileInit(char const* frame, int id);
    // True when the running controller rewrites `target` (its project file,
    // robot ini file, platform file, user frames or audio configuration).
    bool IsWrittenByTheController(std::filesystem::path const& target) const;
    // Why the finished upload is no file of its kind (a project or robot ini
    // file that does not parse or lacks its root element); empty when it is.
    std::string UnreadableUpload();
    void CmdUploadFileLine(char const* frame, int id);
    void CmdUploadFileChunk(char const* frame, int id);
    void CmdUploadFileFinish(int id);
    void CmdDownloadFile(char const* frame, int id);
    void HandleDownload(int id, int mode, std::string const& fileName);
    // Sends the file's lines; `id` is the request's, answered here: with the
    // acknowledgement, or with an error when a line cannot be sent whole.
    void DownloadText(int id, std::filesystem::path const& path);
    void DownloadBase64(std::filesystem::path const& path);
    // Waits while the low-priority queue is well filled, so that a long
    // download never overruns it; false when the connection ended meanwhile.
    bool WaitForLowPrioRoom();

    void HandleSystem(char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleCanBridge(char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleAudio(char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleKinematic(char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleInfo(char const* frame, int length, int id, char*& cursor, std::string& currentToken);
    void HandleQuit();
    void CanBridgeSend(char const* frame);
    void ClientHello(std::string const& frame);
    void SendWaves();
    void SendLoops();
    void SendNoises();
    void SendAudioStatus();

    Upload m_Upload;            // reader thread only
    std::mutex m_DownloadMutex; // one download of this client at a time
    // The connection that switched the CAN bridge on; only it receives bridged frames.
    static std::atomic<OvixServer const*> s_CanBridgeClient;

    std::shared_ptr<RobotMaster> m_RobotMaster;
    std::weak_ptr<ProjectManager> m_Project;
    std::weak_ptr<Cloud::MqttClient> m_Cloud;

    std::atomic<int> m_Socket;
    std::atomic<bool> m_StopRequest{true};
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Passive{true};
    std::atomic<bool> m_ConfigurationSent{false};
    std::atomic<bool> m_LogForwarding{true};
    std::atomic<int> m_WatchdogCounter{0};
    std::atomic<int> m_CommandsWaiting{0}; // commands of this client waiting on the reader
    // Signs of life for the watchdog: bytes read since its last tick, and the
    // reader working through bytes it has read.
    std::atomic<bool> m_HeardSinceTick{false};
    std::atomic<bool> m_ReaderBusy{false};
    std::atomic<int> m_SilentTicks{0}; // watchdog ticks without a sign of life
    class ReaderBusy {
    public:
        explicit ReaderBusy(std::atomic<bool>& busy) : m_Busy(busy) { m_Busy = true; }
        ~ReaderBusy() { m_Busy = false; }
        ReaderBusy(ReaderBusy const&) = delete;
        ReaderBusy& operator=(ReaderBusy const&) = delete;

    private:
        std::atomic<bool>& m_Busy;
    };
    std::thread m_ReaderThread;
    std::thread m_WriterThread;

    // The writer has ended; the reader closes the socket only afterwards, so
    // that no send ever reaches a descriptor number the system has reused.
    std::mutex m_WriterDoneMutex;
    std::condition_variable m_WriterDoneCondition;
    bool m_WriterDone{true};
    std::atomic<bool> m_WriterMustEnd{false};
    // A send of this connection failed: the writer sends no more and has
    // said so once. Used by the writer thread only.
    bool m_WriteFailed{false};

    mutable std::mutex m_JogMutex;
    float m_JogValues[9]{};

    mutable std::mutex m_StateMutex;
    DataTypes::RobotState m_CurrentState;

    int m_CounterA{0}; // 0 to 20
    int m_CounterB{0}; // 0 to 100
    int m_CounterC{0}; // 0 to 19
    bool m_LastZeroTorqueAllowed{false};
    bool m_LastZeroTorqueActive{false};
    int m_MessageCounter{0}; // writer thread only

    mutable std::mutex m_PendingMutex; // held only to copy a command in or out
    std::deque<PendingCommand> m_Pending;
    std::mutex m_QueueMutex;
    std::deque<Message> m_Queue;
    std::size_t m_QueuedBytes{0}; // text bytes in m_Queue, under its mutex
    std::mutex m_LowPrioQueueMutex;
    std::deque<Message> m_LowPrioQueue;
    std::size_t m_LowPrioQueuedBytes{0}; // text bytes in m_LowPrioQueue, under its mutex
    std::mutex m_ServerMessageMutex;
    std::deque<std::string> m_ServerMessages;

    std::chrono::steady_clock::time_point m_ConnectTime;
    std::atomic<bool> m_LegacyWarningGiven{false};

    std::mutex m_KinematicMutex;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic; // the connection's own copy of the model

    // --- SENSOR, NAVIGATION, PLTF and APP groups ---
public:
    // Navigation and sensor messages; the numbers are written as a stream
    // writes them (contours and point clouds with three digits).
    void SendSensorInfo(int id);
    void SendPointcloud(int id);
    void SendContour();
    void SendBatteryVoltage(int id);
    void SendNavigationInfo(int id);
    void SendOccupancyGrid(int id);
    void SendSLAMParameters(int id);
    void SendParticles();
    void SendMap();
    void SendRawLines();
    // An empty list is first filled with the markers of the current map.
    void SendMarkerPositions(std::vector<DataTypes::Pose>& markers);
    void NotifyFoundInitPose(bool found);
    void NotifyCoordinateChange(DataTypes::Pose const& pose);
    void SendIntermediateMoveToGoals(std::deque<DataTypes::Pose> const& goals, int activeSubGoal);
    void SendPlan(std::vector<DataTypes::Vector3> const& points);
    void PublishPlatformInfo(int id);
    // The navigation step of the cyclic publisher.
    void PublishNavData();
    // The cameras' result and image lines of the cyclic publisher.
    void PublishCameraData();

    // The app bridge.
    void SendAppsList();
    void InstallAppAsync(std::filesystem::path const& package, bool update);
    void BackupAppAsync(std::string const& app);
    void RegisterApp(std::string const& app);
    // Shows an app's dialog: a ShowDialog line for clients above 14.3, an
    // error message for older ones (which see only error dialogs).
    void RequestShowDialog(std::string const& message, std::string const& title, Apps::DialogType type,
                           std::string const& app);
    void UnregisterApp(std::string const& app);
    // Throws when the app's configuration file cannot be read; nothing is sent then.
    void PublishApp(std::shared_ptr<Apps::App> const& app);
    void PublishApps();
    void PublishAppUIElements();
    // PublishAppUIElements when more than 100 ms passed since the last time.
    void PublishAppUIElementsPaced();

    // The change times of one app element this client has been told of.
    struct UIUpdateTimes {
        std::chrono::steady_clock::time_point stateTime{};
        std::chrono::steady_clock::time_point visibilityTime{};
    };

private:
    bool HandleNavigationGroups(char const* group, char const* frame, int id, char*& cursor, std::string& currentToken);
    void HandleSensor(char const* frame, int id, std::string const& command);
    void HandleNavigation(char const* frame, int id, std::string const& command);
    bool HandleAppGroup(char const* group, int id, char*& cursor, std::string& currentToken);
    void AppUIEvent(Apps::App& app, std::vector<std::string> const& tokens, std::string const& rest);

    std::mutex m_AppBridgeMutex; // guards the two containers below
    std::set<std::string> m_RegisteredApps;
    std::map<std::string, std::map<std::string, UIUpdateTimes>> m_AppUIUpdateTimes;
    std::chrono::steady_clock::time_point m_LastUIPublish{};
    // --- end of SENSOR, NAVIGATION, PLTF and APP groups ---

    // --- CONFIG group: axes, IO modules, output defaults, IO names and
    // visibility, limits, gantry, ground plate, robot offset, tool, virtual
    // box, brake, external axes, referencing, PLC interface and triggers,
    // program default state, path generation, position interface, view,
    // gamepad, project XML (OvixServerConfig*.cpp) ---
public:
    void SendAxisConfig();
    void SendDIOModulesConfig();
    void SendDOutDefaults();
    void SendInputNames();
    void SendOutputNames();
    void SendGlobalSignalNames();
    void SendDIOVisibility();
    void SendKinematicLimits();
    void SendGantryLengths();
    void SendGroundPlate();
    void SendRobotOffset();
    void SendBrakeConfig();
    void SendToolConfig();
    void SendVirtualBoxConfig();
    void PublishReferencingProgramConfig();
    void SendProgramDefaultState();
    void SendCameraConfig();
    void SendPositionInterfaceState(int id);
    void PublishCloudInfo();
    void PublishPathGenerationInfo();
    void SendOskenetVersion();
    void SendIsWifiConfigSupported();
    void SendIsEthernetConfigSupported();
    void SendWiFiStatus();
    void SendStaticIPConfiguration();
    // Referencing offsets of the axis modules, read or set on a worker thread
    // of their own; the answer carries the request's message id.
    void GetReferencingOffsetAsync(int id);
    void SetReferencingOffsetAsync(int id, char type, int number, int offset);

private:
    // Arguments of one CONFIG command.
    struct ConfigRequest {
        char const* frame; // as received, from the start word to the end word
        int id;
        char*& cursor; // into the working copy
        // The next token of the frame (its closing word included); null when none is left.
        char const* Next() { return strtok_r(nullptr, " ", &cursor); }
    };
    void HandleConfig(char const* frame, int id, char*& cursor, std::string& currentToken);
    void ConfigGetAxes(ConfigRequest& request);
    void ConfigGetDIOModules(ConfigRequest& request);
    void ConfigSetDIOModules(ConfigRequest& request);
    void ConfigGetDOutDefaults(ConfigRequest& request);
    void ConfigSetDOutDefaults(ConfigRequest& request);
    void ConfigGetInputNames(ConfigRequest& request);
    void ConfigGetOutputNames(ConfigRequest& request);
    void ConfigGetGSigNames(ConfigRequest& request);
    void ConfigSetInputNames(ConfigRequest& request);
    void ConfigSetOutputNames(ConfigRequest& request);
    void ConfigSetGSigNames(ConfigRequest& request);
    void ConfigSetGSigVisibility(ConfigRequest& request);
    void ConfigSetDIOVisibility(ConfigRequest& request);
    void ConfigGetDIOVisibility(ConfigRequest& request);
    void ConfigGetKinematicLimits(ConfigRequest& request);
    void ConfigSetKinematicLimits(ConfigRequest& request);
    void ConfigGetGantryLength(ConfigRequest& request);
    void ConfigSetGantryLength(ConfigRequest& request);
    void ConfigSetGroundPlate(ConfigRequest& request);
    void ConfigSetRobotOffset(ConfigRequest& request);
    void ConfigGetBrake(ConfigRequest& request);
    void ConfigSetBrake(ConfigRequest& request);
    void ConfigSetExternalAxis(ConfigRequest& request);
    void ConfigGetExternalAxes2(ConfigRequest& request);
    void ConfigGetTool(ConfigRequest& request);
    void ConfigSetTool(ConfigRequest& request);
    void ConfigSetReferencingProgram(ConfigRequest& request);
    void ConfigGetReferencingProgram(ConfigRequest& request);
    void ConfigGetVBox(ConfigRequest& request);
    void ConfigSetVBox(ConfigRequest& request);
    // Refuses the command when a value was refused: logs it and answers
    // "CONFIGERROR <command> <reason>"; false when the values are taken.
    // After a setting of the robot ini file changed: a write that failed (it
    // stays pending and is tried again) answers "CONFIGERROR <command>
    // not_saved" before the usual report, so no client takes it for stored.
    void ReportRobotFileWrite(char const* command, bool written);
    bool RefuseConfigValue(char const* command, ValueCheck::Refusal refusal);
    // For a command the start-up would undo: waits while the start-up holds
    // its gate. False when the command must not go on: refused (the start-up
    // did not finish in time) or the connection is ending.
    bool WaitForStartup(int id);
    void ConfigGetRefOffsets(ConfigRequest& request);
    void ConfigSetRefOffset(ConfigRequest& request);
    void ConfigGetPLCInterface(ConfigRequest& request);
    void ConfigSetPLCInterface(ConfigRequest& request);
    void ConfigGetPLCInterfaceEnabled(ConfigRequest& request);
    void ConfigSetPLCInterfaceEnabled(ConfigRequest& request);
    void ConfigGetPLCTriggers(ConfigRequest& request);
    void ConfigClearPLCTriggers(ConfigRequest& request);
    void ConfigAddPLCTrigger(ConfigRequest& request);
    void ConfigGetProgramDefaultState(ConfigRequest& request);
    void ConfigSetProgramDefaultState(ConfigRequest& request);
    void ConfigSetCamera(ConfigRequest& request);
    void ConfigGetCameras(ConfigRequest& request);
    void ConfigClearCameras(ConfigRequest& request);
    void ConfigSetModbus(ConfigRequest& request);
    void ConfigGetModbus(ConfigRequest& request);
    void ConfigSetCloudConnection(ConfigRequest& request);
    void ConfigSetCloudInfo(ConfigRequest& request);
    void ConfigGetCloud(ConfigRequest& request);
    void ConfigGetPathGeneration(ConfigRequest& request);
    void ConfigSetPathGeneration(ConfigRequest& request);
    void ConfigGetPositionInterface(ConfigRequest& request);
    void ConfigSetPositionInterface(ConfigRequest& request);
    void ConfigSetView(ConfigRequest& request);
    void ConfigSetJoypad(ConfigRequest& request);
    void ConfigProjectXml(ConfigRequest& request);
    void ConfigGetOskenetVersion(ConfigRequest& request);
    void ConfigIsWiFiConfigSupported(ConfigRequest& request);
    void ConfigIsEthernetConfigSupported(ConfigRequest& request);
    void ConfigGetWiFiStatus(ConfigRequest& request);
    void ConfigGetStaticIPConfiguration(ConfigRequest& request);
    // The workers' answers after the topic word (BUSY when `locked` is false).
    std::string ReadReferencingOffsets(bool locked);
    std::string WriteReferencingOffset(bool locked, char type, int number, int offset);
    // One referencing-offset worker of this connection at a time; only ever try-locked.
    std::mutex m_ReferencingOffsetMutex;
    // --- end of the CONFIG group ---
};

} // namespace Tarvik
