#pragma once
// The process-wide holder of the controller's global state: the system mode
// every subsystem consults before it touches the hardware, the reason of a
// serious failure, the operator message queue, the display's file name, the
// operating counters, settings from the project and robot ini files, and the
// persistent number and position variables with their file.

#include "foundation/LastingFailure.h"
#include "foundation/RobotState.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Tarvik {

// The system mode. Stored in StateSingleton::opMode as a plain int.
enum operationMode : int {
    NORMAL = 0,
    SERIOUS_FAIL = 1,
    CAN_BRIDGE = 2,
};

// The operating counters. Values 6 to 9 and above 19 name no counter.
enum class SystemVar : int32_t {
    UpTimeComplete = 0, // minutes over the controller's life
    UpTimeLast = 1,     // minutes since this start-up
    UpTimeEnabled = 2,  // minutes with the drives enabled
    UpTimeMotion = 3,   // minutes with the robot moving
    ProgramStarts = 4,
    ProgramStartsLast = 5, // since this start-up
    JointDirChangesJ1 = 10,
    JointDirChangesJ2 = 11,
    JointDirChangesJ3 = 12,
    JointDirChangesJ4 = 13,
    JointDirChangesJ5 = 14,
    JointDirChangesJ6 = 15,
    JointDirChangesJ7 = 16, // E1
    JointDirChangesJ8 = 17, // E2
    JointDirChangesJ9 = 18, // E3
    PlatformDist = 19,      // whole odometry units
};

// "%3.1d days   %.2d h   %.2d min" of a number of minutes.
std::string GetHourString(int minutes);

// True for a name that can stand as an XML element or attribute name (the
// Name production of XML 1.0, the text being UTF-8). Persistent variables
// are stored under their names in that form.
bool IsValidXmlName(std::string const& name);

// The form of a persistent position that its last conversion failed to
// compute, which therefore does not belong to the other (the values match
// the program variable store's own).
enum class PersistentStale : int {
    None = 0,
    Joints = 1, // the pose is the position; its joints are older values
    Pose = 2,   // the joints are the position; its pose is an older one
};

struct PersistentStaleMark {
    PersistentStale form{PersistentStale::None};
    std::string reason; // the kinematic's text
};

class StateSingleton {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Forwards a text to the PC clients. The Ovix server manager installs it
    // by plain assignment while other threads may already send messages, so
    // installing and calling are made safe against each other here. The
    // hook runs on the caller's thread, outside every lock of the singleton.
    class MessageHook {
    public:
        using Function = std::function<void(std::string const&)>;

        MessageHook& operator=(Function function);
        explicit operator bool() const;
        // Does nothing while no hook is installed.
        void operator()(std::string const& text) const;

    private:
        mutable std::mutex m_Mutex;
        std::shared_ptr<Function const> m_Function;
    };

    // The one instance; callers use it directly.
    static StateSingleton m_Instance;

    // Further instances only serve tests and tools; the system uses m_Instance.
    StateSingleton();
    StateSingleton(StateSingleton const&) = delete;
    StateSingleton& operator=(StateSingleton const&) = delete;

    // --- messages and the failure reason (on m_Instance) ---
    // Only to the PC clients.
    static void ServerSetMessage(std::string const& text);
    // To the PC clients and into the operator message queue.
    static void DisplayAndServerSetMessage(std::string const& text);
    // Stores the reason; a non-empty one also goes to the clients as
    // "Serious Failure <reason>". The system mode is not touched.
    static void SetSeriousFailReason(std::string const& reason);
    // Logs at FATAL, stores SERIOUS_FAIL in opMode and stores the reason.
    static void SetOpModeSeriousFail(std::string const& reason);
    static std::string const& GetRobotGripper();
    // The gripper and robot type without their "MyRobots/<folder>/" prefix.
    static std::string GetRobotGripperNonTemporary();
    static std::string GetRobotTypeNonTemporary();

    // The reason last given to SetSeriousFailReason, read whole.
    std::string GetSeriousFailReason() const;
    // opMode read atomically.
    operationMode GetSystemMode() const { return static_cast<operationMode>(opMode.load()); }

    // Operator display consumers: false when the queue is empty (`out`
    // untouched); otherwise the message to show, each one staying at the
    // front for at least 501 ms after the previous one went.
    bool DisplayGetMessage(std::string* out);
    void DisplaySetFilename(std::string const& name);
    // Hands out each name once; false (string untouched) when none is pending.
    bool DisplayGetFilename(std::string* out);

    // --- counters ---
    // -1 for a value that names no counter.
    int32_t GetSystemVar(SystemVar var) const;
    // Operating times take milliseconds; the joint and platform counters
    // count one per call whatever the amount.
    void IncreaseSystemVariables(SystemVar var, int32_t amount);
    // The control cycle's counters at once: operating times in milliseconds
    // (each adds at most one minute) and the direction changes of J1 to J9.
    // Takes the counters' lock only when it is free and never waits: false,
    // with nothing added, while another thread holds it (the cycle adds them
    // at its next evaluation).
    bool TryAddCycleCounters(int32_t completeMs, int32_t enabledMs, int32_t motionMs,
                             int32_t const (&directionChanges)[9]);
    void SetPartsGood(double value);
    void SetPartsBad(double value);
    double GetPartsGood() const;
    double GetPartsBad() const;

    // --- persistent variables ---
    // A name that is not a valid XML name (or, for numbers, is "PartsGood" or
    // "PartsBad") cannot be stored: the call logs an ERROR and changes nothing.
    void SetPersistentUserNumVar(std::string const& name, double value);
    // With the form that a failed conversion left stale and the kinematic's
    // text, kept with the position across a restart.
    void SetPersistentUserPosVar(std::string const& name, DataTypes::RobotState state,
                                 PersistentStale stale = PersistentStale::None, std::string const& staleReason = {});
    // False when neither map holds the old name, or the new name cannot be stored.
    bool ChangePersistentUserVarName(std::string const& oldName, std::string const& newName);
    bool DeletePersistentVariable(std::string const& name);
    // Empties both maps; the counters and parts counters stay.
    void DeletePersistentUserVars();
    // Appends the number names, then the position names, each in map order.
    int32_t GetPersistentVarNames(std::vector<std::string>& names) const;
    void QueueWriteVariables() { writeQueued = true; }
    bool IsWriteQueued() const { return writeQueued.load(); }
    bool IsWriteTimerExceeded() const;
    // Replaces rootPath / variableStorageFileName. False when the file could
    // not be written (the write stays queued) or when an existing file is
    // kept because it was never read successfully (see below).
    bool WriteVariablesToStorage();
    // Reads the file into the counters, the parts counters and both maps.
    // Until a read succeeds or finds no file, an existing file is never
    // replaced: it may hold counters and variables this run never saw. A
    // damaged file (not parseable, no "Data" or no "SystemVariables") is
    // renamed aside with the time of the read in its name
    // ("variableStorage.xml.damaged-YYYYMMDD-HHMMSS", UTC), never deleted,
    // and a fresh store is written in its place from then on.
    void ReadVariablesFromStorage();

    // The time source of the message rule and the write period; the steady
    // clock unless a test replaces it. Set before other threads use the object.
    void SetClock(Clock clock);
    // The time source of the name a damaged file is kept under; the system
    // clock unless a test replaces it. Set before other threads use the object.
    void SetWallClock(WallClock clock);

    std::filesystem::path rootPath;                             // the working directory; "Data" lies below it
    std::filesystem::path programDirectory;                     // folder of the program file
    std::string variableStorageFileName{"variableStorage.xml"}; // relative to rootPath
    std::string robotName;
    std::string robotType;
    std::string robotGripper; // tool currently mounted; empty when building it failed

    std::atomic<int> opMode{NORMAL}; // an operationMode

    // PLC interface ("PLCInterface" Active and AutoConnect, then the channel
    // numbers of "PLCInterfaceIn" and "PLCInterfaceOut", -1 meaning unused).
    // The control cycle reads the numbers and changes them for the clients;
    // the project reader and writer use them on their own threads.
    bool PLCActive{false};
    bool PLCAutoConnect{false};
    std::atomic<int32_t> RequestReferenceNumber{0};
    std::atomic<int32_t> EnableNumber{0};
    std::atomic<int32_t> PlayNumber{0};
    std::atomic<int32_t> PauseNumber{0};
    std::atomic<int32_t> StartMissionNumber{0};
    std::atomic<int32_t> ShutdownNumber{0};
    std::atomic<int32_t> ConveyorEndSwitchFront{0};
    std::atomic<int32_t> ConveyorEndSwitchBack{0};
    std::atomic<int32_t> AltStartNumber{0};
    std::atomic<int32_t> AltStopNumber{0};
    std::atomic<int32_t> AddJointNumber{0};
    std::atomic<int32_t> AddLinearNumber{0};
    std::atomic<int32_t> NoFaultNumber{0};
    std::atomic<int32_t> RobotIsReferenced{0};
    std::atomic<int32_t> MissionRunningNumber{0};
    std::atomic<int32_t> FaultNumber{0};
    std::atomic<int32_t> ProgramNotRunningNumber{0};
    std::atomic<int32_t> ProgramRunningNumber{0};
    // PLC-triggered referencing sequence, index 0 to 8 for the attributes
    // ending in 0 to 8; a negative entry is empty, so nothing is referenced
    // before the project file has filled it.
    int32_t JointToRef[9]{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t RefDelay[9]{}; // s
    bool UseEvents{false};
    int32_t JointCondition[9]{}; // Joint0Condition to Joint8Condition
    bool UsePositions{false};
    float JointRefPosition[9]{}; // Joint0 to Joint8 of PLCInterfaceRefPositions

    // Path generation ("PathGeneration" of the robot ini file), at the
    // file's defaults until the robot master has read it.
    bool pathGenOptimize{true};
    int32_t pathGenSlicingMS{50}; // ms

    int64_t writePeriod{60}; // s, the file is rewritten at least this often

    // The persistent mirror. Read directly only where no other thread can
    // change it (the program variable store's initialisation at start-up).
    double partsGood{0.0};
    double partsBad{0.0};
    std::map<std::string, double> persistentNumVars;
    std::map<std::string, DataTypes::RobotState> persistentPosVars;
    // The positions of persistentPosVars whose joints or pose are stale.
    std::map<std::string, PersistentStaleMark> persistentPosStale;

    // Operation modes, copied once by the robot master.
    bool OperationModesActive{false};
    float ManualMaxVelMMPerSec{250.0f}; // mm/s
    int32_t DInEnableMotionInManualMode{-1};
    int32_t DInOpModeAuto{-1};

    MessageHook serverMessageHook;

private:
    friend struct StateSingletonTestAccess;

    std::chrono::steady_clock::time_point Now() const;

    void AddMessage(std::string const& text);
    void SendToServer(std::string const& text) const;
    void StoreSeriousFailReason(std::string const& reason);
    void EnterSeriousFail(std::string const& reason);

    // One minute carried per call once the accumulator passes 59999 ms.
    static void AddMinutes(int32_t& counter, int32_t& accumulatorMs, int32_t amountMs);
    // The whole file's text, built under m_StoreMutex.
    std::string BuildStorageText() const;
    // Logs the first refusal of each name; call with m_StoreMutex held.
    bool IsStorableName(std::string const& name, bool numberVariable);
    std::filesystem::path StoragePath() const;
    // Renames the damaged storage file aside; its new path, or empty when it
    // could not be renamed (it then stays where it is).
    std::filesystem::path KeepDamagedStorage(std::filesystem::path const& path) const;

    Clock m_Clock;
    WallClock m_WallClock;

    // Messages, display file name and failure reason.
    mutable std::mutex m_MessageMutex;
    std::string seriousFailReason;
    std::string displayFilename;
    bool displayFilenamePending{false};
    // The operator messages, oldest first, at most MaxQueuedMessages: a ring
    // of strings with room reserved once, so that queueing a message (on the
    // control cycle too) allocates only for a longer text.
    static constexpr std::size_t MaxQueuedMessages = 10;
    std::array<std::string, MaxQueuedMessages> messageRing;
    std::size_t messageOldest{0};
    std::size_t messageCount{0};
    std::chrono::steady_clock::time_point lastMessageSwitch{};
    bool firstMessage{true};

    // Counters and their millisecond accumulators.
    mutable std::mutex m_CounterMutex;
    int32_t UpTimeComplete{0};
    int32_t UpTimeLast{0};
    int32_t UpTimeEnabled{0};
    int32_t UpTimeMotion{0};
    int32_t ProgramStarts{0};
    int32_t ProgramStartsLast{0};
    int32_t JointDirChangesJ1{0};
    int32_t JointDirChangesJ2{0};
    int32_t JointDirChangesJ3{0};
    int32_t JointDirChangesJ4{0};
    int32_t JointDirChangesJ5{0};
    int32_t JointDirChangesJ6{0};
    int32_t JointDirChangesJ7{0};
    int32_t JointDirChangesJ8{0};
    int32_t JointDirChangesJ9{0};
    int32_t PlatformDist{0};
    int32_t UpTimeCompleteMs{0};
    int32_t UpTimeLastMs{0};
    int32_t UpTimeEnabledMs{0};
    int32_t UpTimeMotionMs{0};

    // The persistent mirror (partsGood, partsBad and both maps) and the
    // write bookkeeping. Lock order: m_FileMutex, m_StoreMutex, m_CounterMutex.
    mutable std::mutex m_StoreMutex;
    std::atomic<bool> writeQueued{false};
    std::chrono::steady_clock::time_point lastWriteTime{};
    // An existing file may be replaced: a read succeeded or found no file.
    bool m_StorageMayBeReplaced{false};
    bool m_RefusalLogged{false};
    // Names already refused, so that a program setting one in every cycle
    // logs it once.
    std::set<std::string> m_RefusedNames;
    // One writer at a time: they share the temporary file.
    std::mutex m_FileMutex;
    // A write that keeps failing (a full disk) is logged when it starts, at
    // most once a minute and when it ends; guarded by m_FileMutex.
    LastingFailure m_WriteFailure;
};

} // namespace Tarvik
