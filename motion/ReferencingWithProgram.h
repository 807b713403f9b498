#pragma once
// The robot master's state machine that combines referencing with a robot
// program: the referencing program runs on the main interpreter, then all
// joints are referenced. Started on a referenced robot (Start), or at the end
// of a reference-all sequence started with program (StartWhileReferencing),
// which first waits for the hardware to finish referencing.
//
// A run borrows the main interpreter only from the moment its program is
// started: it saves the operator's program and replay mode there and hands
// them back at its end, and only then counts as ended. A run that fails
// before leaves the interpreter alone.
//
// Threads: Run and StartWhileReferencing run on the control-cycle thread,
// Start and Abort on a client's thread; one mutex serialises them. IsRunning
// reads the atomic state without it. The referencing program, and the
// operator's program at the end, are loaded on a thread of the machine's
// own, so that the cycle does not wait for them. GetOperatorProgram may be
// called from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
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

    // The main interpreter's program and replay mode as the operator chose
    // them: while a run has its own program in their place, the ones the run
    // saved (a mode the operator set meanwhile counts, as at the hand-back);
    // otherwise the interpreter's own. What the project file stores.
    struct OperatorProgram {
        std::optional<std::string> file; // none without a loaded program
        int replayMode{0};               // an IPO::ReplayMode
        // A client's load is under way: which program it leaves is not known
        // yet, and `file` is none.
        bool loading{false};
    };
    OperatorProgram GetOperatorProgram() const;
    // The replay mode the operator chose for the main program: set on the
    // interpreter and, while a run has it, also the one the run hands back
    // (a REPEAT still ends the run). The operator's mode before.
    int ChooseReplayMode(int mode);

    // Loads and starts the referencing program synchronously; the robot
    // master's LoadProgramAndStart unless a test replaces it.
    std::function<int(std::string const&)> loadAndStart;
    // Runs the load-and-start job; on a thread of the machine's own while
    // empty. A test may run it in place.
    std::function<void(std::function<void()>)> runLoader;
    // Where error texts for the PC clients go.
    std::function<void(std::string const&)> sendErrorMessage;
    // Called on the control cycle once the operator's program and mode are
    // back, so that the project file follows them; set before the cycle runs.
    std::function<void()> projectWriteRequest;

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
    // Stays in the state it is in while a client's load is under way: the
    // program that load leaves is the operator's, to be saved and handed
    // back. The next cycle tries again.
    void EnterRunProgram();
    void EnterReferenceAll();
    void EnterError();

    void StepRunProgram();
    void StepReferenceAll();
    // The end of a run that replaced the program: waits for the referencing
    // program's load-and-start, puts the operator's mode back, reloads the
    // operator's program on the loader thread and, once it is back, ends
    // the run. Without a replaced program the run ends at once.
    void StepHandBack();
    void FinishHandBack();
    void RunOnLoader(std::function<void()> work);

    RobotMaster& owner;
    std::string programFile; // guarded by m_Mutex
    // What the run took from the operator; guarded by m_SavedMutex, which is
    // held only to copy them (and the interpreter's program and mode while
    // nothing is taken) in or out.
    mutable std::mutex m_SavedMutex;
    bool m_Replaced{false}; // the run put its program in place of the operator's and owes the hand-back
    std::string previousProgram;
    int savedReplayMode{0};
    // The hand-back is under way; it began its reload. Cycle only.
    bool m_HandingBack{false};
    bool m_HandBackStarted{false};
    std::atomic<int> state{static_cast<int>(State::NotStarted)};
    mutable std::mutex m_Mutex;
    std::atomic<bool> abortRequest{false};
    std::chrono::steady_clock::time_point stateEntryTime{};

    // The load-and-start of the referencing program, then the reload of
    // the operator's program; m_LoadDone while no such job is at work.
    std::thread m_Loader;
    std::atomic<bool> m_LoadDone{true};
};

} // namespace Tarvik
