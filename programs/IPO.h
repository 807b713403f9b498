#pragma once
// The program interpreter. The robot master owns three: the main interpreter
// (type 0) runs the robot program users load and start, the logic interpreter
// (type 1) a program of logic commands beside it, the move-to interpreter
// (type 2) the one-command programs of move-to requests.
//
// An interpreter holds a list of programs (index 0 the main program, then its
// sub-programs), walks them command by command in the control cycle
// (GetNextPosition), hands motion commands to its own path generator and
// reports what it does through a plain function pointer to its clients (the
// Ovix server installs it) and through a second one to the robot master.
//
// Locks:
//  - the load lock (recursive) is held for a whole load, by the building
//    calls and by ClearStateForResume and StartAtInternal; IsProgramLoaded,
//    IsProgramLoading, Start and DeleteAll only try it;
//  - the control lock serialises Start (try only), Pause, Stop and
//    StartAtInternal of threads other than the control cycle; a stop holds
//    it while it waits for the cycle's step in progress. The cycle never
//    waits for it;
//  - the run lock guards the changes of the run state themselves (events
//    included) and is held for nothing longer; the cycle takes it for its own
//    pauses and stops. The locks are taken in the order control, run, load;
//  - the control cycle steps the interpreter without any of them. The
//    command lists it walks are read through CommandAt and CommandCount,
//    under a short lock of their own that the building calls also take, and
//    a command built for a running program is handed to the cycle, which
//    appends it itself before its next step.
//
// A stop from another thread ends the run at once (its event first), then
// waits, holding the control lock only, until the cycle's step in progress
// has ended before it resets the position; a step that begins meanwhile
// does nothing, and a pause or stop the step makes of its own reports
// nothing, as the program counts as stopped.

#include "foundation/PriorityInheritanceMutex.h"
#include "programs/commands/Command.h"
#include "programs/ProgramEvent.h"
#include "programs/ProgramMemory.h"
#include "programs/ProgramOffsets.h"
#include "programs/RobotProgram.h"

#include "trajectory/PathGenerator.h"
#include "trajectory/PathPlayback.h"

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"

#include <tinyxml2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Programs {

class IPO {
public:
    enum IpoType : int {
        Main = 0,
        Logic = 1,
        MoveTo = 2,
    };

    // Why a program stops or pauses.
    enum StopReason : int {
        PLAN = 0,
        USER = 1,
        PLC = 2,
        MODBUS = 3,
        PROGRAM = 4,
        REPLAY_STEP = 5,
        SHUTDOWN = 6,
        REFERENCING = 7,
        ERROR = 8,
        PATHGEN_ERROR = 9,
        EXECUTION_ERROR = 10,
        APP = 11,
    };

    enum ReplayMode : int {
        SINGLE = 0, // run once
        REPEAT = 1, // restart when the main program ends
        STEP = 2,   // pause after each command
        FAST = 3,   // as SINGLE
    };

    enum RunState : int {
        PAUSED = 0,
        STOPPED = 1,
        RUNNING = 2,
    };

    // Load request answers.
    static constexpr int LoadAccepted = 0;
    static constexpr int LoadBusy = 1;
    static constexpr int LoadWhitespace = 2;
    static constexpr int LoadOutsideDirectory = 3;

    // (event, command index, program index, program file name, text).
    using EventCallback = ProgramEventCallback;
    // (user data, interpreter, stopped): called after every error stop or pause.
    using ErrorCallback = void (*)(void* userData, IPO* ipo, bool stopped);
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit IPO(IpoType type_);
    virtual ~IPO();
    IPO(IPO const&) = delete;
    IPO& operator=(IPO const&) = delete;

    // Object, events, set-up and accessors.

    // "IPO", "LogicIPO" or "MoveToIPO".
    std::string GetIPOName() const;
    IpoType GetType() const { return type; }
    // Reports an event with the file name of program `programIdx` (empty when
    // out of range); nothing without an event callback.
    void ReportEvent(ProgramEvent event, int commandIdx, int programIdx, std::string const& text);
    // Shares the robot master's variable store; the main and the logic
    // interpreter report their running state to it.
    void SetMemory(ProgramMemory* memory_);
    void SetReplayRunning(bool running_);
    void UpdateRunstate();
    // 2 running, 1 stopped, 0 paused.
    RunState GetRunState() const;
    // A program is loaded (false while a load holds the interpreter).
    bool IsProgramLoaded() const;
    bool IsProgramLoading() const;
    // The cycle writes it; clients read it from their own threads.
    std::chrono::nanoseconds GetLastProgramDuration() const {
        return std::chrono::nanoseconds(lastProgramDurationNs.load(std::memory_order_relaxed));
    }
    // The main program as the project stores it, read in one step: the name
    // of program 0 (empty without programs), and whether a load of a file
    // is under way, which replaces the programs by those of `loadingFile`
    // or leaves those loaded before. Unlike IsProgramLoaded, the calls that
    // hold the load lock only for a moment (a start-at, a built command)
    // hide nothing.
    struct MainProgramState {
        std::string file;
        bool loading{false};
        std::string loadingFile;
    };
    MainProgramState GetMainProgramState() const;
    // The system state's root joined with the program directory.
    std::string GetProgramsDirectoryAbsolute() const;
    // Name of program 0, or empty.
    std::string GetMainProgramFile() const;
    // The names of all loaded programs, the main program first.
    std::vector<std::string> GetProgramNames() const;
    // Name and command count of the active program; empty and 0 without
    // programs. std::out_of_range for an active index outside the list.
    std::string GetActiveProgramFile() const;
    int GetActiveProgramCommandCount() const;
    // Name and command count of program 0 (empty and 0 without programs),
    // for the control cycle and the servers while loads change the list on
    // other threads; the name is only assigned when it differs.
    void GetMainProgramInfo(std::string& name, int& commandCount) const;
    // The same of the active program (empty and 0 when its index is outside
    // the list).
    void GetActiveProgramInfo(std::string& name, int& commandCount) const;
    // What the program reader adds, under the lock that guards the lists'
    // shape: a new program (its index is returned) and a command at the end
    // of a program. Both go to the list being read (ReadTarget).
    int AppendProgram(RobotProgram program);
    void AppendCommand(int program, std::shared_ptr<Command> command);
    // The list the program reader reads into: during a load of a file a list
    // of its own, which takes the place of the loaded programs only once the
    // file has been read whole; else the loaded programs. For the reader,
    // with the load lock held.
    std::vector<RobotProgram>& ReadTarget();
    int GetCurrentCommandIdx() const { return currentCommandIdx; }
    // The number of loaded programs: the main program and its sub-programs.
    int GetProgramCount() const;
    int GetActiveProgramIdx() const { return activeProgramIdx; }
    // Set by stops and pauses and when a program ends; SHUTDOWN at first.
    StopReason GetLastStopReason() const { return lastStopReason; }
    // Joint counts of the published kinematic model; six robot joints and
    // three external axes while none is published.
    int GetNrRobotJoints() const;
    int GetNrExternalJoints() const;
    // Takes the kinematic model the robot master hands the interpreter: an
    // immutable copy, published for the builders, the loader and the
    // commands they make, which clone it (from any thread), and the source of
    // the path generator's own working copy.
    void SetKinematics(std::shared_ptr<Kinematic::RobotKinematic const> model);
    // The published model; null until one is set.
    std::shared_ptr<Kinematic::RobotKinematic const> GetPublishedKinematic() const;
    // Cartesian velocity limit (mm/s) of the operation modes.
    void SetVelocityLimit(double limit) { velocityLimit = limit; }
    void VelocityLimitDisable() { velocityLimit = -1.0; }
    // Builds the path generator (always "02Linear").
    void InitPathGen(int generatorType, float smoothDistCart, float smoothDistJoint, int lookAheadCount);
    // The robot's limits for the commands and the path generator.
    void InitJointMaxValues(float const* jointVel, float const* jointAcc, float const* jointAccInc, float velCart,
                            float accCart, float accIncCart, double velOri, double accOri, double accIncOri);

    // The command at `index` of program `program`, read under the command-list
    // lock; std::out_of_range outside the lists.
    std::shared_ptr<Command> CommandAt(int program, int index) const;
    // Number of commands of program `program`; std::out_of_range outside the list.
    int CommandCount(int program) const;

    // Per-cycle execution (control-cycle thread).

    // Tells the interpreter which thread runs the control cycle: its stops
    // never wait there.
    void MarkCycleThread() {
        if (m_CycleThread.load() != std::this_thread::get_id()) {
            m_CycleThread = std::this_thread::get_id();
        }
    }
    // One control cycle of the running program: 1 when the state's joint
    // set-points are to be applied, 0 when not.
    int GetNextPosition(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state);
    // The kinematic state of a motion its planning refused since the last
    // call (a joint limit, out of reach, ...), else 0; the control cycle
    // publishes it as it would the same error met while moving.
    int TakeRefusedKinematicState() {
        int const state = m_RefusedKinematicState;
        m_RefusedKinematicState = 0;
        return state;
    }
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state);
    void HandleResult(int result);
    // Takes the commands appended during this step when the main program
    // ran out of commands at its last one; the first of them, else -1.
    int FirstCommandAppendedAfterTheEnd();
    void PreparePath(DataTypes::RobotState* state);
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state);
    int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state);

    // Start, pause, stop and resume.

    // Starts the loaded program or resumes a paused one; false when refused.
    bool Start();
    // Leaves the interpreter paused at `command` of program `program`.
    bool StartAtInternal(int program, int command);
    // A pause or stop by the operator, a PLC, Modbus, an app or a program
    // (no fault) while the arm moves along a planned path first brakes along
    // the path within the path's acceleration: the request is noted and the
    // control cycle carries it out (reports it, pauses or ends the program)
    // once the arm is at rest. DeleteAll from another thread (a new program
    // or move-to) waits for that. A resume while braking ramps the motion up
    // again. Faults, shutdowns, referencing and replayed steps pause or stop
    // at once.
    void Pause(StopReason reason);
    // As Pause; a non-empty `text` names the fault in the message shown.
    void Pause(StopReason reason, std::string const& text);
    void Stop(StopReason reason, std::string const& text);
    // A pause, stop or replacement waits while the arm brakes.
    bool IsBraking() const { return m_Brake.load() != NoBrake; }
    // The arm brakes for a pause, which a resume now takes back.
    bool IsBrakingToPause() const { return m_Brake.load() == BrakeToPause; }
    // Stops (with stop-on-error set) or pauses the program after an error
    // and tells the error callback.
    void ErrorState(StopReason reason, bool stopped, std::string const& text);
    void ClearStateForResume();
    // The offsets of motion targets, set as one record; commands already
    // loaded take them at their next planning.
    void OffsetSet(float const (&jointOffsets_)[9], float const (&cartesianOffsets_)[6]);
    void OffsetSet(std::array<float, 9> const& jointOffsets_, std::array<float, 6> const& cartesianOffsets_);
    void OffsetReset();
    // The offsets in effect now, and what a motion command holds of them.
    OffsetValues GetOffsets() const { return m_Offsets->Get(); }
    ProgramOffsets SharedOffsets() const { return ProgramOffsets(m_Offsets); }
    // Removes every program (refused while another thread loads).
    // A moving program is first braked to rest (unless on the cycle's
    // thread); `brakeFirst` false: the caller has braked it already.
    void DeleteAll(bool brakeFirst = true);
    void PrintCommands(int programIdx);

    // Programs built by calls. The on-the-fly operations append to program 0,
    // creating "new.xml" when none is loaded; the leading integers are
    // request numbers of the caller and are not used.
    void AddCommandLinear(int request, float x, float y, float z, float a, float b, float c, float e1, float e2,
                          float e3, float velocity, std::string const& userFrame, float acceleration, float smoothing);
    void AddCommandRelativeLinear(int request, float dx, float dy, float dz, float velocity,
                                  std::string const& userFrame, float acceleration, float smoothing);
    void AddCommandRelativeTool(int request, float dx, float dy, float dz, float velocity, float acceleration,
                                float smoothing);
    void AddCommandJoint(int request, int valueCount, float const (&targets)[9], float velocity, float acceleration,
                         float smoothing);
    void AddCommandJoint(int request, int valueCount, std::array<float, 9> const& targets, float velocity,
                         float acceleration, float smoothing);
    void AddCommandRelativeJoint(int request, int valueCount, std::array<float, 9> const& deltas, float velocity,
                                 float acceleration, float smoothing);
    void AddCommandWait(int request, long milliseconds);
    void AddCommandGripper(int request, float v1, float v2, float v3);
    void AddCommandGripper(int request, std::array<float, 3> const& values);
    void AddCommandDIO(int request, int channel, bool state);
    // The move-to operations replace the programs by "MoveTo", a program of
    // one motion command; a velocity of 0.001 or less is refused and leaves
    // the interpreter empty. The caller starts it.
    void MoveJoint(std::array<float, 9> const& targets, float velocity, float acceleration);
    void MoveRelativeJoint(std::array<float, 9> const& deltas, float velocity, float acceleration);
    void MoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                    std::array<float, 3> const& externalAxes, float velocity, std::string const& userFrame,
                    float acceleration);
    void MoveRelativeBase(DataTypes::Vector3 const& translation, DataTypes::Vector3 const& rotation,
                          std::array<float, 3> const& externalAxes, float velocity, std::string const& userFrame,
                          float acceleration);
    void MoveRelativeTool(DataTypes::Vector3 const& translation, DataTypes::Vector3 const& rotation,
                          std::array<float, 3> const& externalAxes, float velocity, float acceleration);
    // The append step of the on-the-fly operations: gives the command the
    // variable store, appends it to program 0 (creating "new.xml") and links
    // it behind the last command. A command for a running program reaches
    // the list through the control cycle.
    void AppendCommand(std::shared_ptr<Command> command);

    // Program loading and start-at.

    // Accepts a load of the file (relative to the program directory) and
    // answers 0, or refuses it: 1 another load runs, 2 the name has a blank,
    // 3 the name is absolute or leaves the program directory. The load
    // itself runs on a detached thread.
    int LoadProgramAsync(std::string const& fileName, bool quiet);
    // As LoadProgramAsync, with the load on the caller's thread; `failure`,
    // when given, receives why the program does not stand loaded afterwards
    // (empty when it does).
    int LoadProgramSynchronous(std::string const& fileName, bool quiet, std::string* failure = nullptr);
    // Loads a program as the program browser does (the interpreter stopped
    // first, the offsets reset once loaded), on the caller's thread: empty
    // when the program stands loaded, else why it does not.
    //
    // Every load request leaves the interpreter as it was unless the new
    // program is read whole: a name refused, a file that is not there, and
    // one that does not read (or holds no command) keep the programs loaded
    // before and their variables, and a program that runs runs on. The file
    // is read while the loaded program stays in place; only a program read
    // whole stops it (a moving one brakes to rest) and takes its place.
    std::string LoadProgramWithReason(std::string const& fileName);
    // Positions the interpreter at `command` of the program `fileName`,
    // loading it first when needed; non-zero when the position was set or is
    // being set. std::runtime_error while a program runs or when an
    // asynchronous load is refused.
    int StartAt(std::string const& fileName, int command, bool async);

    // The program browser of the operator display and the PLC.
    int GetFilename(int index, std::string& out);
    void ProgShowCntIncrease();
    void ProgShowCntDecrease();
    void SetProgPath(std::string const& path);
    void SendCurrentProgShowName();
    std::string GetCurrentProgShowName();
    void GotoBasedir();
    // -1 when a directory was entered, else the answer of the load request.
    int LoadDirectoryOrProgram(std::string const& entry);
    int LoadCurrentDirectoryOrProgram();
    bool IsSelectedEntryAFile();
    // The selected entry's index (stored without a range check) and the
    // number of entries of the browser's current directory.
    int GetProgShowCnt() const;
    void SetProgShowCnt(int index);
    int GetProgShowCount() const;
    // The browser's directory relative to the program directory, "" at its base.
    std::string GetProgPath() const;
    // Deletes a file (or an empty folder) below the program directory; true
    // when it was there and is gone, false when the name is refused, nothing
    // is there or the delete fails, with the reason in `reason` when given.
    bool DeleteProgramFile(std::string const& fileName, std::string* reason = nullptr);

    std::string programDirectory{"Data/Programs/"};
    IpoType const type;
    EventCallback eventCallback{nullptr};
    ErrorCallback errorCallback{nullptr};
    void* errorCallbackUserData{nullptr};
    std::function<void(bool)> runStateCallback;
    std::atomic<ReplayMode> replayMode{REPEAT}; // set by clients, read by the cycle
    int maxPrograms{200};
    std::atomic<bool> running{false};
    ProgramMemory* memory{nullptr};
    double velocityLimit{-1.0}; // mm/s; -1: no limit
    std::chrono::steady_clock::time_point programStartTime;
    int restartDelay{0}; // ms still to wait before a repeated run starts
    std::atomic<std::int64_t> lastProgramDurationNs{0};
    std::atomic<bool> stopOnError{true}; // an error stops (true) or pauses (false) the program; set by clients
    std::atomic<StopReason> lastStopReason{SHUTDOWN};
    bool ignoreConsistencyCheck{false};
    std::vector<RobotProgram> programs; // index 0 is the main program
    std::atomic<int> activeProgramIdx{0};
    std::string activeProgramName;
    int activeCommandCount{0};
    std::atomic<int> currentCommandIdx{-1}; // -1 while no program is in progress
    int lastReportedCommand{-1};
    int lastReportedProgram{-1};
    double maxCartVelocity{100.0}; // mm/s
    double jointMaxVelocities[9]{10, 10, 10, 10, 10, 10, 10, 10, 10};
    double jointMaxAccelerations[9]{};
    std::string loadedFileName;
    bool lastQuiet{false};
    std::unique_ptr<PathGenerator> pathGenerator;
    int pathStartIdx{-1};
    long pathTime{0};     // µs
    long pathTimePrev{0}; // µs
    // How fast the path time runs: toward the override, ramped within the
    // path's limits. Written by the control cycle only.
    PathPlayback pathPlayback;
    int velocitySetting{-1};
    std::atomic<bool> resumeFlag{false};

    // The interpreter's clock (program start and run times, the bound of a
    // stop's wait for the cycle) and the pause between a stop's looks at the
    // cycle; a test may replace both.
    Clock clock{[] { return std::chrono::steady_clock::now(); }};
    std::function<void(std::chrono::milliseconds)> sleepFor{
        [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }};
    // Called by a load of a file once it is accepted, with the load lock
    // held and before the programs are replaced (the file name as argument);
    // empty in the system. A test holds a load in progress there.
    std::function<void(std::string const&)> onLoadAccepted;

    // Program file loading
    // Reads the program file `fileName` (relative to the program directory)
    // as program `programIndex` of the list (0 for a main program loaded into
    // an empty list, the list size for a sub-program), links its commands and
    // loads its sub-programs. `callerIndex` is the calling program, -1 for a
    // main program; `quiet` suppresses the listing lines. 0 on success, -3 on
    // any failure (logged, shown and reported as EXECERROR); never throws. A
    // failed program stays in the list read into (ReadTarget); the load
    // entry points drop that list.
    // Virtual so that tests can stand in for the file.
    virtual int LoadXMLFile(int programIndex, std::string const& fileName, bool quiet, int callerIndex);
    // Reads a plain command, gives it this interpreter and the variable store
    // and appends it to the program when valid; returns the valid flag.
    // Throws for a disabled command.
    bool SetupAndAddCommand(int programIndex, std::shared_ptr<Command> const& command, tinyxml2::XMLElement* element,
                            bool quiet);
    // Refuses (std::runtime_error) a program whose "Header" names another
    // robot, gripper, velocity setting or program version.
    void CheckHeaderConsistency(tinyxml2::XMLElement* header, bool quiet);
    static constexpr ProgramEvent EventExecError = ExecError;

private:
    // How a load request is carried out beyond the load itself.
    struct LoadOptions {
        bool browser{false};            // stop first, reset the offsets once loaded
        std::string* failure{nullptr}; // receives why the program is not loaded, empty when it is
    };
    // Runs one load request; the acceptance code goes to `accepted`.
    void LoadProgramInvoke(std::string fileName, bool quiet, std::function<void(int)> const& accepted,
                           LoadOptions const& options);
    // Puts the programs a load has read in place of those loaded (swapped
    // into `read`), with the load lock held; the run ends first.
    void InstallPrograms(std::vector<RobotProgram>& read, std::string const& fileName, bool quiet);
    // Error reports of the cycle step; the text and the failed-in line.
    std::string ErrorLocation(char const* prefix) const;
    void FailedInLine(std::string& out) const;
    // A failure of the logic interpreter's program.
    void ReportLogicError(std::exception const& e);
    // A failure of a logic command of the running program.
    void ReportProgramLogicError(std::exception const& e);
    // A failure of an external-motion command.
    void ReportExternalMotionError(std::exception const& e);
    // A failure of a motion command or of its path.
    void ReportMotionError(std::exception const& e);
    bool IsLogicCommandAt(int program, int index) const;
    void RunLogicCommands(DataTypes::RobotState* state, bool runningProgram);
    void RunExternalMotion(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state);
    void RunMotion(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state);
    void PreparePathIfDue(DataTypes::RobotState* state);
    // Appends the commands built for the running program (cycle thread, or a
    // thread that holds the load lock while the cycle does not walk).
    void TakePendingCommands();
    void AppendLinked(std::shared_ptr<Command> const& command);
    // A copy of the published kinematic model; null without one.
    std::unique_ptr<Kinematic::RobotKinematic> KinematicClone() const;
    // The two halves of a move-to operation, with the load lock held:
    // deleting the programs and checking the velocity (false: refused), then
    // completing the command and making it the program "MoveTo".
    bool BeginMoveTo(char const* operation, float velocity);
    void FinishMoveTo(std::shared_ptr<Command> const& command, float acceleration);
    bool OnCycleThread() const { return std::this_thread::get_id() == m_CycleThread.load(); }
    // What a brake to rest ends in.
    enum BrakeKind : int {
        NoBrake = 0,
        BrakeToPause = 1,
        BrakeToStop = 2,
        BrakeToReplace = 3, // a new move-to replaces the program: it ends silently
    };
    // True when the request was taken as a brake to rest (and, off the
    // cycle, carried out by it meanwhile); false: act at once.
    bool BrakeFirst(BrakeKind kind, StopReason reason, std::string const& text);
    // The cycle: the arm has come to rest, the noted request is carried out.
    void FinishBrake();
    // Start and Pause with the run lock already held.
    bool StartLocked();
    void PauseLocked(StopReason reason, std::string const& cause = std::string());
    // A stop by a thread other than the cycle, with the control lock held:
    // ends the run, waits for the cycle's step in progress without the run
    // lock, then resets the position.
    void StopWithControl(StopReason reason, std::string const& text);
    // With the run lock held: reports the stop and ends the run; false when
    // nothing runs or another thread's stop is under way.
    bool EndRunLocked(StopReason reason, std::string const& text);
    // Back to no program in progress.
    void ResetPosition();
    // Waits until the cycle's step in progress, if any, has ended; at most
    // 50 ms of the interpreter's clock, looking every millisecond.
    void WaitForCycleStep();
    void ResetPath();
    // Drops the path generator's path and starts the path's timing and its
    // start index again.
    void StartPathAfresh();
    // Runs `work` on a detached thread that the destructor waits for.
    void RunDetached(std::function<void()> work);
    // Called with m_BrowserMutex held.
    std::vector<std::string> ListBrowseDirectory(bool& opened) const;
    int GetFilenameLocked(int index, std::string& out);

    // Browser state, guarded by m_BrowserMutex: the operator panel, the
    // Modbus registers and the PC clients browse from their own threads.
    mutable std::mutex m_BrowserMutex;
    std::string m_BrowsePath; // relative to the program directory, "" or ending in "/"
    int m_SelectedEntry{0};
    int m_EntryCount{0};
    std::vector<int> m_SelectionStack; // selected entry of each directory above

    int m_CycleTimeMs{0}; // of the step being run
    // The replay mode the last HandleResult went by, read once for it; the
    // logic commands after it follow the same reading.
    ReplayMode m_ResultMode{SINGLE};
    std::shared_ptr<OffsetStore> const m_Offsets{std::make_shared<OffsetStore>()};
    // Set and read with std::atomic_store and std::atomic_load only.
    std::shared_ptr<Kinematic::RobotKinematic const> m_PublishedKinematic;
    // The copy on which path-file commands plan, renewed with the model;
    // lent to the current command for each cycle's call.
    std::unique_ptr<Kinematic::RobotKinematic> m_PathCommandKinematic;
    std::mutex m_PathCommandKinematicMutex;
    std::atomic<std::thread::id> m_CycleThread{};
    int m_RefusedKinematicState{0}; // control cycle only

    mutable std::recursive_mutex m_LoadMutex;
    // The locks the control cycle shares with threads of ordinary priority
    // inherit its priority while it waits.
    mutable PriorityInheritanceMutex m_ControlMutex;
    mutable PriorityInheritanceMutex m_RunMutex;
    std::atomic<bool> m_Stopping{false};             // another thread's stop waits for the cycle's step
    std::atomic<int> m_Brake{NoBrake};               // a request waits for the arm to come to rest
    StopReason m_BrakeReason{USER};                  // with m_BrakeText guarded by the run lock
    std::string m_BrakeText;
    std::atomic<bool> m_PathMoving{false};           // the cycle plays a planned path at a rate above 0
    std::atomic<unsigned> m_CycleSteps{0};           // odd while the cycle is in a step
    mutable PriorityInheritanceMutex m_CommandListMutex; // guards the command lists' shape
    std::atomic<bool> m_FileLoading{false}; // a file load is under way, set under it, read by anyone
    std::string m_LoadingFile;                       // the file it loads, guarded by it
    std::vector<std::shared_ptr<Command>> m_Pending; // built for the running program, guarded by it
    std::atomic<bool> m_HasPending{false};
    std::string m_LoadFailure; // why the last LoadXMLFile failed, guarded by the load lock
    // The list a load of a file reads into, null: the loaded programs;
    // guarded by the load lock.
    std::vector<RobotProgram>* m_ReadInto{nullptr};

    // Outlives the interpreter while a detached load or start-at thread
    // still runs; the destructor waits until none is left.
    struct ThreadLife {
        std::mutex mutex;
        std::condition_variable ended;
        int running{0};
    };
    std::shared_ptr<ThreadLife> m_ThreadLife{std::make_shared<ThreadLife>()};
};

// value at or below low gives low, at or above high gives high.
float Clamp(float value, float low, float high);

} // namespace Tarvik::Programs
