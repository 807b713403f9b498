#pragma once
// The program interpreter. The robot master owns three: the main interpreter
// (type 0) runs the robot program users load and start, the logic interpreter
// (type 1) a program of logic commands beside it, the move-to interpreter
// (type 2) the one-command programs of move-to requests.
//
// The building calls create the program "new.xml" without commands, since
// the motion and output commands are not in place yet. A program without
// commands does not start.

#include "programs/ProgramMemory.h"
#include "programs/RobotProgram.h"

#include "motion/path/PathGenerator.h"

#include <tinyxml2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

    explicit IPO(IpoType type_);
    virtual ~IPO() = default;
    IPO(IPO const&) = delete;
    IPO& operator=(IPO const&) = delete;

    // "IPO", "LogicIPO" or "MoveToIPO".
    std::string GetIPOName() const;
    IpoType GetType() const { return type; }

    // Shares the robot master's variable store; the main and the logic
    // interpreter report their running state to it.
    void SetMemory(ProgramMemory* memory_);
    void SetReplayRunning(bool running_);

    // 2 running, 1 stopped, 0 paused.
    RunState GetRunState() const;
    // A program is loaded (false while a load holds the interpreter).
    bool IsProgramLoaded() const;
    bool IsProgramLoading() const;
    // Name of program 0, or empty.
    std::string GetMainProgramFile() const;
    int GetCurrentCommandIdx() const { return currentCommandIdx; }

    // Accepts a load of the file (relative to the program directory) and
    // answers 0, or refuses it: 1 another load runs, 2 the name has a blank,
    // 3 the name is absolute or leaves the program directory.
    int LoadProgramAsync(std::string const& fileName, bool quiet);
    int LoadProgramSynchronous(std::string const& fileName, bool quiet);

    // Starts the loaded program or resumes a paused one; false when refused.
    bool Start();
    void Pause(StopReason reason);
    void Stop(StopReason reason, std::string const& text);
    // Removes every program.
    void DeleteAll();
    // Stops (with stop-on-error set) or pauses the program after an error.
    void ErrorState(StopReason reason, bool stopped, std::string const& text);
    // One control cycle of the running program: 1 when the state's joint
    // set-points hold a new target, 0 when there is none. Programs carry no
    // commands in this build, so there is never a target.
    int GetNextPosition(int cycleTimeMs, float velocityOverride, DataTypes::RobotState& state);
    // Cartesian velocity limit (mm/s) of the operation modes.
    void SetVelocityLimit(double limit) { velocityLimit = limit; }
    void VelocityLimitDisable() { velocityLimit = -1.0; }
    void OffsetSet(float const (&jointOffsets_)[9], float const (&cartesianOffsets_)[6]);
    // The path-generation settings of the robot ini file (generator type 1:
    // "02Linear", else 0), kept for the path generator.
    void InitPathGen(int generatorType, float smoothDistCart, float smoothDistJoint, int lookAheadCount);
    void OffsetReset();

    // Programs built by calls: each appends to program 0, creating "new.xml"
    // when none is loaded. The leading integers are request numbers of the
    // caller and are not used.
    void AddCommandLinear(int request, float x, float y, float z, float a, float b, float c, float e1, float e2,
                          float e3, float velocity, std::string const& userFrame, float acceleration, float smoothing);
    void AddCommandJoint(int request, int valueCount, float const (&targets)[9], float velocity, float acceleration,
                         float smoothing);
    void AddCommandWait(int request, long milliseconds);
    void AddCommandGripper(int request, float v1, float v2, float v3);
    void AddCommandDIO(int request, int channel, bool state);

    // The program browser of the operator display.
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

    // The system state's root joined with the program directory.
    std::string GetProgramsDirectoryAbsolute() const;

    std::string programDirectory{"Data/Programs/"};
    IpoType const type;
    std::function<void(bool)> runStateCallback;
    ReplayMode replayMode{REPEAT};
    int maxPrograms{200};
    std::atomic<bool> running{false};
    ProgramMemory* memory{nullptr};
    double velocityLimit{-1.0}; // -1: no limit
    bool stopOnError{true};     // an error stops (true) or pauses (false) the program
    StopReason lastStopReason{SHUTDOWN};
    bool ignoreConsistencyCheck{false};
    std::vector<RobotProgram> programs; // index 0 is the main program
    int activeProgramIdx{0};
    int currentCommandIdx{-1};     // -1 while no program is in progress
    double maxCartVelocity{100.0}; // mm/s
    double jointMaxVelocities[9]{10, 10, 10, 10, 10, 10, 10, 10, 10};
    float jointOffsets[9]{};
    float cartesianOffsets[6]{}; // x, y, z, a, b, c
    std::string loadedFileName;
    bool lastQuiet{false};
    int velocitySetting{-1};
    int pathGenType{0};
    float pathGenSmoothDistCart{100.0f}; // mm
    float pathGenSmoothDistJoint{10.0f}; // degrees
    int pathGenLookAhead{3};

    // Program file loading
    // Reads the program file `fileName` (relative to the program directory)
    // as program `programIndex` of the list (0 for a main program loaded into
    // an empty list, the list size for a sub-program), links its commands and
    // loads its sub-programs. `callerIndex` is the calling program, -1 for a
    // main program; `quiet` suppresses the listing lines. 0 on success, -3 on
    // any failure (logged, shown and reported as EXECERROR); never throws. A
    // failed program stays in the list; the load entry points clear it.
    int LoadXMLFile(int programIndex, std::string const& fileName, bool quiet, int callerIndex);
    // Reads a plain command, gives it this interpreter and the variable store
    // and appends it to the program when valid; returns the valid flag.
    // Throws for a disabled command.
    bool SetupAndAddCommand(int programIndex, std::shared_ptr<Command> const& command, tinyxml2::XMLElement* element,
                            bool quiet);
    // Refuses (std::runtime_error) a program whose "Header" names another
    // robot, gripper, velocity setting or program version.
    void CheckHeaderConsistency(tinyxml2::XMLElement* header, bool quiet);
    // Reports an event to the Ovix clients with the file name of the program
    // `programIdx` (empty when out of range); nothing without a callback.
    void SendOvixServerCallback(int event, int commandIdx, int programIdx, std::string const& text);
    static constexpr int EventExecError = 13; // EXECERROR
    using EventCallback = void (*)(int event, int commandIdx, int programIdx, std::string const& fileName,
                                   std::string const& text);
    EventCallback eventCallback{nullptr};
    std::unique_ptr<PathGenerator> pathGenerator; // joint counts and kinematic model of the loaded commands
    std::string activeProgramName;
    int activeCommandCount{0};

private:
    void AppendToProgramZero();
    std::vector<std::string> ListBrowseDirectory(bool& opened) const;

    // Browser state.
    std::string m_BrowsePath; // relative to the program directory, "" or ending in "/"
    int m_SelectedEntry{0};
    int m_EntryCount{0};
    std::vector<int> m_SelectionStack; // selected entry of each directory above

    mutable std::recursive_mutex m_LoadMutex;
    mutable std::mutex m_RunMutex;
};

// value below low gives low, above high gives high.
float Clamp(float value, float low, float high);

} // namespace Tarvik::Programs
