/*
 * Takes the robot through a referencing run, one control cycle at a time. The start methods check
 * the preconditions and set the first state; Run then looks at the hardware, the interpreter and
 * the time spent in the state to choose the next one. Enter methods set a state and give its
 * commands, Step methods wait for the effect. Success and failure both end in EnterNotStarted,
 * which begins the hand-back if the operator's program was replaced. m_Mutex guards the machine
 * and m_SavedMutex the saved program and mode; where both are needed, m_Mutex is taken first.
 */
#include "motion/ReferencingWithProgram.h"
#include "foundation/StringUtils.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "motion/RobotMaster.h"

#include <memory>
#include <utility>

namespace Tarvik {

using Programs::IPO;

// The first lambda reads owner when it is called, not when it is made, so it does not matter that
// owner is initialised after it.
ReferencingWithProgram::ReferencingWithProgram(RobotMaster& owner_)
    : loadAndStart([this](std::string const& file) { return owner.LoadProgramAndStart(file); }),
      sendErrorMessage([](std::string const& text) { StateSingleton::ServerSetMessage(text); }), owner(owner_) {}

ReferencingWithProgram::~ReferencingWithProgram() {
    // The loader's job uses this object up to its last step, so the members must outlive it.
    // Destroying a std::thread that is still joinable would also end the program.
    if (m_Loader.joinable()) {
        m_Loader.join();
    }
}

void ReferencingWithProgram::ReapLoader() {
    std::lock_guard lock(m_Mutex);
    // With m_LoadDone set the job has nothing left to do, so the join is short. That matters
    // because Run needs the same mutex on the control cycle.
    if (m_LoadDone && m_Loader.joinable()) {
        m_Loader.join();
    }
}

void ReferencingWithProgram::SetProgramFile(std::string const& file) {
    std::lock_guard lock(m_Mutex);
    programFile = file;
}

std::string ReferencingWithProgram::GetProgramFile() const {
    std::lock_guard lock(m_Mutex);
    return programFile;
}

std::string ReferencingWithProgram::StateToString(int value) {
    switch (static_cast<State>(value)) {
    case State::NotStarted:
        return "NotStarted";
    case State::WaitReferencingDone:
        return "WaitReferencingDone";
    case State::WaitReferenced:
        return "WaitReferenced";
    case State::ResetLag:
        return "ResetLag";
    case State::Start:
        return "Start";
    case State::RunProgram:
        return "RunProgram";
    case State::ReferenceAll:
        return "ReferenceAll";
    case State::Error:
        return "Error";
    }
    return "unknown";
}

int ReferencingWithProgram::GetCombinedErrorCode() const {
    Hardware::HardwareProtocol& protocol = *owner.hardwareProtocol;
    std::unique_ptr<Hardware::Status::IHardwareState> combined;
    // The first axis that has a state supplies a clone, and the others are merged into it, so the
    // axes' own states are not changed. Axes that are null or have no state are passed over.
    auto add = [&](std::shared_ptr<Hardware::AxisModule> const& axis) {
        if (axis == nullptr) {
            return;
        }
        std::shared_ptr<Hardware::Status::IHardwareState const> const axisState = axis->GetState();
        if (axisState == nullptr) {
            return;
        }
        if (combined == nullptr) {
            combined = axisState->Clone();
        } else {
            combined->Merge(*axisState);
        }
    };
    for (unsigned i = 0; i < protocol.GetRobotAxisCount(); ++i) {
        add(protocol.GetRobotAxis(i));
    }
    for (std::shared_ptr<Hardware::AxisModule> const& axis : protocol.GetExternalAxes()) {
        add(axis);
    }
    return combined == nullptr ? 0 : static_cast<int>(combined->GetStatusCodeCANV2());
}

bool ReferencingWithProgram::AreMotorsEnabled() const { return owner.hardwareProtocol->IsMotorsEnabled(); }

void ReferencingWithProgram::SetState(State next) {
    // SinceStateEntry measures from here, so entering a state restarts the time that its settle
    // and timeout limits are compared with.
    stateEntryTime = owner.clock();
    state = static_cast<int>(next);
    LogStateChange(StateToString(static_cast<int>(next)));
}

void ReferencingWithProgram::LogStateChange(std::string const& text) {
    Log::addDebug("Referencing program: Changed state to " + text);
}

void ReferencingWithProgram::LogError(std::string const& text) {
    // The log line names the current state, so callers log the error before EnterError changes it.
    // Control characters are escaped for the log; the clients get the text as it is.
    Log::addError("Referencing program (state " + StateToString(state.load()) +
                  "): " + StringUtils::EscapeControlCharacters(text));
    if (sendErrorMessage) {
        sendErrorMessage("Error while referencing with program: " + text);
    }
}

void ReferencingWithProgram::LogErrorStart(std::string const& text) {
    Log::addError("Referencing program: Could not start: " + StringUtils::EscapeControlCharacters(text));
    if (sendErrorMessage) {
        sendErrorMessage("Could not start referencing program: " + text);
    }
}

std::chrono::nanoseconds ReferencingWithProgram::SinceStateEntry() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(owner.clock() - stateEntryTime);
}

void ReferencingWithProgram::Start() {
    // The axis states are merged before the mutex is taken, so a Run waiting for the mutex does
    // not have to wait for this as well.
    int const code = GetCombinedErrorCode();
    std::lock_guard lock(m_Mutex);
    Hardware::HardwareProtocol& protocol = *owner.hardwareProtocol;
    char const* refusal = nullptr;
    if (IsRunning()) {
        refusal = "the process is already running";
    } else if (protocol.IsReferencing()) {
        refusal = "referencing is in progress";
    } else if (!protocol.IsReferenced()) {
        refusal = "not referenced yet";
    } else if (programFile.empty()) {
        refusal = "no referencing program set";
    } else if (code != 0) {
        refusal = "motors not enabled";
    }
    if (refusal != nullptr) {
        LogErrorStart(refusal);
        return;
    }
    Log::addInfo("Starting referencing with program \"" + programFile + "\"...");
    abortRequest = false;
    EnterStart();
}

void ReferencingWithProgram::StartWhileReferencing() {
    int const code = GetCombinedErrorCode();
    std::lock_guard lock(m_Mutex);
    char const* refusal = nullptr;
    if (IsRunning()) {
        refusal = "the process is already running";
    } else if (programFile.empty()) {
        // Apart from 0, just the exact combination 4 | 16 = 20 passes. A code of 4 or 16 alone is
        // refused, and so is 21, which has a further bit set.
        refusal = "no referencing program set";
    } else if (code != 0 && code != (MotorNotEnabledFlag | PositionLagFlag)) {
        refusal = "motors not enabled";
    }
    if (refusal != nullptr) {
        LogErrorStart(refusal);
        return;
    }
    Log::addInfo("Referencing program (program \"" + programFile + "\"): Starting...");
    abortRequest = false;
    EnterWaitReferencingDone();
}

void ReferencingWithProgram::Abort() {
    std::lock_guard lock(m_Mutex);
    // This only leaves a request. The next Run turns it into Error, so that the motors are
    // disabled on the control cycle. An abort while nothing runs is dropped and cannot hit a later
    // run.
    if (IsRunning()) {
        Log::addInfo("Referencing program: Aborting...");
        abortRequest = true;
    }
}

void ReferencingWithProgram::Run() {
    std::lock_guard lock(m_Mutex);
    try {
        // During the hand-back the state still reads ReferenceAll or Error, so IsRunning stays
        // true and a new start is refused. Testing m_HandingBack first keeps the switch below from
        // acting on that old state again.
        if (m_HandingBack) {
            // The run has ended; an abort has nothing left to stop.
            abortRequest = false;
            StepHandBack();
            return;
        }
        // After an abort the switch below already sees Error, so the clean-up begins in this same
        // cycle.
        if (abortRequest && IsRunning()) {
            abortRequest = false;
            LogError("aborted");
            EnterError();
        }
        Hardware::HardwareProtocol& protocol = *owner.hardwareProtocol;
        switch (GetState()) {
        case State::NotStarted:
            break;
        case State::WaitReferencingDone:
            if (!protocol.IsReferencing()) {
                EnterWaitReferenced();
            }
            break;
        case State::WaitReferenced: {
            int const code = GetCombinedErrorCode();
            if (code != 0 && code != (MotorNotEnabledFlag | PositionLagFlag)) {
                LogError("motors not enabled");
                EnterError();
            } else if (protocol.IsReferenced()) {
                // A code of 0 goes straight to the program. The other code that gets this far, 20,
                // takes the way through ResetLag, which resets the errors and enables the motors
                // first.
                if (code != 0) {
                    EnterResetLag();
                } else {
                    EnterRunProgram();
                }
            }
            break;
        }
        case State::ResetLag:
            // Enabled motors are accepted only after more than 2.5 s, and after more than 5 s
            // without them the run fails. If EnterRunProgram holds back because of a client's
            // load, the state and its entry time stay, and later cycles try again without timing
            // out as long as the motors remain enabled.
            if (SinceStateEntry() > EnableSettleTime && AreMotorsEnabled()) {
                EnterRunProgram();
            } else if (SinceStateEntry() > EnableTimeout) {
                LogError("could not enable motors");
                EnterError();
            }
            break;
        case State::Start:
            if (AreMotorsEnabled()) {
                EnterRunProgram();
            } else {
                LogError("motors not enabled");
                EnterError();
            }
            break;
        case State::RunProgram:
            StepRunProgram();
            break;
        case State::ReferenceAll:
            StepReferenceAll();
            break;
        case State::Error:
            EnterNotStarted();
            break;
        default:
            LogError("unknown state");
            EnterError();
            break;
        }
    } catch (std::exception const& e) {
        LogError(std::string("Exception occured: ") + e.what());
        // An exception during the hand-back leaves the state alone: EnterError would disable the
        // motors although the run itself is already over.
        if (IsRunning() && !m_HandingBack) {
            EnterError();
        }
    }
}

void ReferencingWithProgram::StepRunProgram() {
    IPO& ipo = owner.ipo;
    // The program's end counts only once its load-and-start has finished.
    if (!m_LoadDone || ipo.IsProgramLoading()) {
        return;
    }
    if (ipo.running) {
        // The run needs its program to come to an end, so a change to REPEAT while the program
        // runs is treated as a failure.
        if (ipo.replayMode == IPO::REPEAT) {
            LogError("replay mode was changed");
            EnterError();
        }
        return;
    }
    if (!ipo.IsProgramLoaded()) {
        LogError("failed to load referencing program");
        EnterError();
        return;
    }
    // A client may have loaded another program into the same interpreter meanwhile. The end of
    // that program must not count as the end of the referencing program.
    std::string const loaded = ipo.GetMainProgramFile();
    if (loaded != programFile) {
        LogError("failed to load referencing program, wrong program \"" + loaded + "\" in IPO");
        EnterError();
        return;
    }
    // The program has stopped, and the reason decides how the run goes on: PLAN and REFERENCING
    // lead to referencing the joints, USER and the remaining reasons to Error, which disables the
    // motors.
    switch (ipo.lastStopReason) {
    case IPO::USER:
        LogError("program was stopped by user");
        EnterError();
        break;
    case IPO::PLAN:
    case IPO::REFERENCING:
        EnterReferenceAll();
        break;
    default:
        LogError("error during program execution");
        EnterError();
        break;
    }
}

void ReferencingWithProgram::StepReferenceAll() {
    // The robot already counted as referenced before the program ran. Looking at once could
    // therefore take that old report for the result of the new referencing, so nothing is judged
    // during the first 0.5 s.
    if (SinceStateEntry() <= ReferenceSettleTime) {
        return;
    }
    int const code = GetCombinedErrorCode();
    // The two tolerated flags are masked out, so 4, 16 and 20 all pass, while 21 leaves 1 and
    // fails. Unlike the check in WaitReferenced, this one accepts either flag alone.
    if ((code & ~(MotorNotEnabledFlag | PositionLagFlag)) != 0) {
        DataTypes::RobotState published;
        owner.UpdateRobotState(published);
        LogError("referencing failed with hardware error " + published.hardwareStateText);
        EnterError();
        return;
    }
    if (owner.hardwareProtocol->IsReferenced()) {
        Log::addInfo("Referencing program: finished");
        EnterNotStarted();
    }
}

void ReferencingWithProgram::EnterWaitReferencingDone() { SetState(State::WaitReferencingDone); }

void ReferencingWithProgram::EnterWaitReferenced() { SetState(State::WaitReferenced); }

void ReferencingWithProgram::EnterStart() { SetState(State::Start); }

void ReferencingWithProgram::EnterResetLag() {
    // The state is set before the command, so the settle time and the timeout count from before
    // the reset, and an exception from it is logged under ResetLag.
    SetState(State::ResetLag);
    owner.ResetEnableMotors();
}

void ReferencingWithProgram::EnterReferenceAll() {
    SetState(State::ReferenceAll);
    owner.ReferenceAllJoints(false);
}

void ReferencingWithProgram::EnterError() {
    SetState(State::Error);
    owner.EnableMotors(false);
}

void ReferencingWithProgram::EnterRunProgram() {
    IPO& ipo = owner.ipo;
    if (ipo.GetMainProgramState().loading) {
        return;
    }
    SetState(State::RunProgram);
    if (ipo.running) {
        ipo.Stop(IPO::REFERENCING, "");
    }
    if (owner.ipoMoveTo.running) {
        owner.ipoMoveTo.Stop(IPO::REFERENCING, "");
    }
    {
        // From here on the interpreter holds the run's program: the
        // operator's program and mode are what the project stores meanwhile
        // and what the hand-back restores. The mode is saved and replaced in
        // one step, so that a mode a client sets at the same moment is the
        // one restored and not lost.
        std::lock_guard saved(m_SavedMutex);
        if (!m_Replaced) {
            savedReplayMode = ipo.replayMode.exchange(IPO::SINGLE);
            // A client's load that began since the look above is the
            // operator's choice: its file is the one handed back.
            IPO::MainProgramState const current = ipo.GetMainProgramState();
            previousProgram = current.loading ? current.loadingFile : current.file;
            m_Replaced = true;
        } else {
            // What was saved from the operator is kept. Saving again here would record the run's
            // own program and mode as the operator's.
            ipo.replayMode = IPO::SINGLE;
        }
    }

    // As the robot master's LoadProgramAndStartAsync, with the end of the
    // load-and-start made known to the machine.
    owner.StopProgram(IPO::REFERENCING);
    // The file name is copied into the job because the loader thread does not hold m_Mutex, which
    // guards programFile.
    RunOnLoader([this, file = programFile] { loadAndStart(file); });
}

void ReferencingWithProgram::RunOnLoader(std::function<void()> work) {
    if (m_Loader.joinable()) {
        m_Loader.join(); // the previous job has ended (m_LoadDone)
    }
    // This must come before the job starts. Cleared afterwards, it could overwrite the true that a
    // quick job has already stored, and the run would wait for a load that is long over.
    m_LoadDone = false;
    auto job = [this, work = std::move(work)] {
        // An exception that left the thread function would end the program. Caught here, it still
        // lets m_LoadDone become true, and StepRunProgram then judges the load by what the
        // interpreter holds.
        try {
            work();
        } catch (std::exception const& e) {
            Log::addError(std::string("Referencing program: ") + e.what());
        }
        m_LoadDone = true;
    };
    if (runLoader) {
        runLoader(job);
    } else {
        m_Loader = std::thread(job);
    }
}

void ReferencingWithProgram::EnterNotStarted() {
    bool replaced = false;
    {
        std::lock_guard saved(m_SavedMutex);
        replaced = m_Replaced;
    }
    if (!replaced) {
        // The run never reached its program: the operator's program and
        // mode were not touched and stay as they are.
        SetState(State::NotStarted);
        return;
    }
    m_HandingBack = true;
    m_HandBackStarted = false;
    StepHandBack();
}

void ReferencingWithProgram::StepHandBack() {
    // This block runs once per hand-back; later cycles skip it and just wait for the reload to
    // finish.
    if (!m_HandBackStarted) {
        // A load-and-start still at work would load or start the referencing
        // program after the hand-back.
        if (!m_LoadDone) {
            return;
        }
        m_HandBackStarted = true;
        IPO& ipo = owner.ipo;
        if (ipo.running) {
            owner.StopProgram(IPO::REFERENCING);
        }
        ipo.DeleteAll();
        std::string previous;
        {
            std::lock_guard saved(m_SavedMutex);
            // The mode comes back only while it is still the run's SINGLE: a
            // mode a client set meanwhile stays.
            IPO::ReplayMode expected = IPO::SINGLE;
            ipo.replayMode.compare_exchange_strong(expected, static_cast<IPO::ReplayMode>(savedReplayMode));
            previous = previousProgram;
        }
        if (!previous.empty()) {
            RunOnLoader([this, previous] { owner.ipo.LoadProgramSynchronous(previous, true); });
        }
    }
    // This holds in the same call when there was no program to reload or when runLoader ran the
    // job in place. Otherwise a later cycle gets here.
    if (m_LoadDone) {
        FinishHandBack();
    }
}

void ReferencingWithProgram::FinishHandBack() {
    {
        // The saved values are dropped only after the reload has ended. Until then
        // GetOperatorProgram answers from them and not from an interpreter that is still loading.
        std::lock_guard saved(m_SavedMutex);
        m_Replaced = false;
        previousProgram.clear();
        savedReplayMode = 0;
    }
    m_HandingBack = false;
    m_HandBackStarted = false;
    SetState(State::NotStarted);
    // The callback runs with m_Mutex held by Run, so it must not call a method that locks it, such
    // as Start or GetProgramFile. m_SavedMutex is free again, so GetOperatorProgram can be called.
    if (projectWriteRequest) {
        projectWriteRequest();
    }
}

int ReferencingWithProgram::ChooseReplayMode(int mode) {
    IPO& ipo = owner.ipo;
    // Held across the exchange and the update of the saved mode, so that a run cannot take or hand
    // back the mode between the two.
    std::lock_guard saved(m_SavedMutex);
    int const current = static_cast<int>(ipo.replayMode.exchange(static_cast<IPO::ReplayMode>(mode)));
    if (!m_Replaced) {
        return current;
    }
    // While a run has the interpreter, SINGLE is taken as the run's own mode and the saved one is
    // the operator's; another value was set by a client since. With REPEAT saved and SINGLE
    // active, choosing SINGLE returns REPEAT and saves SINGLE for the hand-back.
    int const before = current == static_cast<int>(IPO::SINGLE) ? savedReplayMode : current;
    savedReplayMode = mode;
    return before;
}

ReferencingWithProgram::OperatorProgram ReferencingWithProgram::GetOperatorProgram() const {
    IPO const& ipo = owner.ipo;
    OperatorProgram out;
    std::lock_guard saved(m_SavedMutex);
    int const current = static_cast<int>(ipo.replayMode.load());
    // In this branch loading stays false even while the loader is at work, because the operator's
    // file is known from the saved copy. The lock keeps file and mode from the same side of a
    // replacement.
    if (m_Replaced) {
        if (!previousProgram.empty()) {
            out.file = previousProgram;
        }
        out.replayMode = current == static_cast<int>(IPO::SINGLE) ? savedReplayMode : current;
    } else {
        IPO::MainProgramState const program = ipo.GetMainProgramState();
        if (program.loading) {
            out.loading = true;
        } else if (!program.file.empty()) {
            out.file = program.file;
        }
        out.replayMode = current;
    }
    return out;
}

} // namespace Tarvik
