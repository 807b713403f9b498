#pragma once
// The robot master's state machine that combines referencing with a robot
// program: the referencing program runs on the main interpreter, then all
// joints are referenced. Started on a referenced robot (Start), or at the end
// of a reference-all sequence started with program (StartWhileReferencing),
// which first waits for the hardware to finish referencing.
//
// Threads: Run and StartWhileReferencing run on the control-cycle thread,
// Start and Abort on a client's thread; one mutex serialises them. IsRunning
// reads the atomic state without it. The referencing program is loaded and
// started on a thread of its own, so that the cycle does not wait for it.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik {

class RobotMaster;

class ReferencingWithProgram {
public:
    enum class State : int {
        NotStarted = 0,
        WaitReferencingDone = 1, // the hardware still references
        WaitReferenced = 2,      // until the hardware reports the robot referenced
        ResetLag = 3,            // errors reset and motors re-enabled; until they are enabled
        Start = 4,               // started on a referenced robot
        RunProgram = 5,          // the referencing program runs
        ReferenceAll = 6,        // all joints are being referenced
        Error = 7,               // failed; cleaned up in the next Run
    };

    // Status-code flags of the combined axis state that referencing tolerates.
    static constexpr int MotorNotEnabledFlag = 4;
    static constexpr int PositionLagFlag = 16;

    explicit ReferencingWithProgram(RobotMaster& owner_);
    // Waits for a load of the referencing program that is still under way.
    ~ReferencingWithProgram();
    ReferencingWithProgram(ReferencingWithProgram const&) = delete;
    ReferencingWithProgram& operator=(ReferencingWithProgram const&) = delete;

    // Runs the program, then references all joints; the robot must be referenced.
    void Start();
    // Waits for the running referencing to end, then as Start.
    void StartWhileReferencing();
    void Abort();
    // Joins the load-and-start thread once it has done its work, so that no
    // ended thread is left behind when the program stops; one still at work
    // is left to the destructor. Called off the control cycle.
    void ReapLoader();
    // One control cycle of the machine.
    void Run();
    bool IsRunning() const { return state.load() != static_cast<int>(State::NotStarted); }
    State GetState() const { return static_cast<State>(state.load()); }

    void SetProgramFile(std::string const& file);
    std::string GetProgramFile() const;

    // "NotStarted" ... "Error", "unknown" for any other value.
    static std::string StateToString(int value);
    // Status code of the robot and external axes' states merged; 0 without states.
    int GetCombinedErrorCode() const;
    bool AreMotorsEnabled() const;

    // Loads and starts the referencing program synchronously; the robot
    // master's LoadProgramAndStart unless a test replaces it.
    std::function<int(std::string const&)> loadAndStart;
    // Runs the load-and-start job; on a thread of the machine's own while
    // empty. A test may run it in place.
    std::function<void(std::function<void()>)> runLoader;
    // Where error texts for the PC clients go.
    std::function<void(std::string const&)> sendErrorMessage;

    static constexpr std::chrono::nanoseconds EnableTimeout{5000000000};
    static constexpr std::chrono::nanoseconds EnableSettleTime{2500000000};
    static constexpr std::chrono::nanoseconds ReferenceSettleTime{500000000};

private:
    void SetState(State next);
    void LogError(std::string const& text);
    void LogErrorStart(std::string const& text);
    void LogStateChange(std::string const& text);
    std::chrono::nanoseconds SinceStateEntry() const;

    void EnterNotStarted();
    void EnterWaitReferencingDone();
    void EnterWaitReferenced();
    void EnterResetLag();
    void EnterStart();
    void EnterRunProgram();
    void EnterReferenceAll();
    void EnterError();

    void StepRunProgram();
    void StepReferenceAll();

    RobotMaster& owner;
    std::string programFile; // guarded by m_Mutex
    std::string previousProgram;
    int savedReplayMode{0};
    // The run set the main interpreter's mode to SINGLE and owes the restore.
    bool m_ReplayModeSaved{false};
    std::atomic<int> state{static_cast<int>(State::NotStarted)};
    mutable std::mutex m_Mutex;
    std::atomic<bool> abortRequest{false};
    std::chrono::steady_clock::time_point stateEntryTime{};

    // The load-and-start of the referencing program.
    std::thread m_Loader;
    std::atomic<bool> m_LoadDone{true};
};

} // namespace Tarvik
