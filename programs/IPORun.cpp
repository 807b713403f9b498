// Start, pause, stop and resume of an interpreter, its error state, the
// offsets of motion targets and the removal of all programs.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <stdexcept>

namespace Tarvik::Programs {

namespace {

// How long a stop from outside the control cycle waits at most for the
// cycle's step in progress to end, and how often it looks.
constexpr std::chrono::milliseconds StepWaitLimit{50};
constexpr std::chrono::milliseconds StepWaitPoll{1};
// How long a new program or move from outside the cycle waits at most for
// the arm to brake to rest (far longer than any planned braking), and how
// often it looks.
constexpr std::chrono::milliseconds BrakeWaitLimit{10000};
constexpr std::chrono::milliseconds BrakeWaitPoll{2};

char const* StopText(IPO::StopReason reason) {
    switch (reason) {
    case IPO::PLAN:
        return "PLAN";
    case IPO::USER:
        return "USER";
    case IPO::PLC:
        return "PLC";
    case IPO::MODBUS:
        return "MODBUS";
    case IPO::PROGRAM:
        return "PROGRAM";
    case IPO::REPLAY_STEP:
        return "REPLAY_STEP";
    case IPO::SHUTDOWN:
        return "SHUTDOWN";
    case IPO::REFERENCING:
        return "REFERENCING";
    case IPO::ERROR:
        return "ERROR";
    case IPO::PATHGEN_ERROR:
    case IPO::EXECUTION_ERROR:
        return "PATHGEN_ERROR";
    case IPO::APP:
        return "APP";
    }
    return "PROGRAM";
}

// The stop's own text for the reasons a user, the PLC, Modbus, a program or
// the app give; "" for a replayed step and a shutdown; "ERROR" otherwise.
char const* PauseText(IPO::StopReason reason) {
    switch (reason) {
    case IPO::USER:
    case IPO::PLC:
    case IPO::MODBUS:
    case IPO::PROGRAM:
    case IPO::APP:
        return StopText(reason);
    case IPO::REPLAY_STEP:
    case IPO::SHUTDOWN:
        return "";
    default:
        return "ERROR";
    }
}

// The pauses and stops that are no fault: the arm brakes along its path
// before the program pauses or ends.
bool IsBrakingReason(IPO::StopReason reason) {
    switch (reason) {
    case IPO::USER:
    case IPO::PLC:
    case IPO::MODBUS:
    case IPO::PROGRAM:
    case IPO::APP:
        return true;
    default:
        return false;
    }
}

bool IsErrorReason(IPO::StopReason reason) {
    return reason == IPO::ERROR || reason == IPO::PATHGEN_ERROR || reason == IPO::EXECUTION_ERROR;
}

void LogOffsets(char const* format, std::string const& name, OffsetValues const& values) {
    auto const& j = values.joint;
    auto const& c = values.cartesian;
    Log::instance()->addInternal(Logging::LogLevel::INFO, format, name, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7],
                                 j[8], c[0], c[1], c[2], c[3], c[4], c[5]);
}

} // namespace

bool IPO::Start() {
    // Refused, not waited for, while another thread pauses or stops.
    std::unique_lock control(m_ControlMutex, std::try_to_lock);
    if (!control.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start while stopping!", GetIPOName());
        return false;
    }
    std::lock_guard run(m_RunMutex);
    return StartLocked();
}

bool IPO::StartLocked() {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start while loading!", GetIPOName());
        return false;
    }
    if (running && m_Brake.load() == BrakeToPause) {
        // A resume while the arm brakes: the motion ramps up again along its path.
        m_Brake = NoBrake;
        Log::instance()->addInternal(Logging::LogLevel::INFO, "%s: Resumed while braking", GetIPOName());
        return true;
    }
    if (running && m_Brake.load() != NoBrake) {
        // A stop or a replacement is under way: it ends the program at rest.
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start while braking to a stop",
                                     GetIPOName());
        return false;
    }
    if (running) {
        // Already running: nothing is planned again.
        return true;
    }
    if (!running) {
        TakePendingCommands();
    }
    if (programs.empty() || CommandCount(0) == 0) {
        StateSingleton::DisplayAndServerSetMessage("No program loaded");
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start, no program loaded", GetIPOName());
        return false;
    }
    try {
        if (currentCommandIdx != -1) {
            if (type == Main) {
                Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Resuming program at point %d of %d",
                                             currentCommandIdx + 1, CommandCount(0));
                StateSingleton::DisplayAndServerSetMessage("Resuming robot program");
                int const program = activeProgramIdx;
                int const current = currentCommandIdx;
                if (program >= 0 && program < static_cast<int>(programs.size()) && current >= 0 &&
                    current < CommandCount(program)) {
                    CommandAt(program, current)->StoreStateForResume();
                    resumeFlag = true;
                }
                ResetPath();
                ReportEvent(ExecAck, currentCommandIdx, activeProgramIdx, "");
            }
            running = true;
        } else {
            Log::instance()->addInternal(
                Logging::LogLevel::INFO, "%s: Starting program with %d points and %d subprograms, first: %s",
                GetIPOName(), CommandCount(0), static_cast<int>(programs.size()) - 1, CommandAt(0, 0)->m_Name);
            if (type == Main) {
                StateSingleton::DisplayAndServerSetMessage("Starting robot program");
            }
            if (resumeFlag) {
                ClearStateForResume();
            }
            for (RobotProgram const& program : programs) {
                for (auto const& command : program.commands) {
                    try {
                        command->Init();
                    } catch (std::exception const& e) {
                        throw std::runtime_error(std::string("initializing command failed: ") + e.what());
                    }
                }
            }
            restartDelay = 0;
            currentCommandIdx = 0;
            lastReportedCommand = 0;
            lastReportedProgram = 0;
            pathStartIdx = -1;
            programStartTime = clock();
            ResetPath();
            if (type != Logic) {
                ReportEvent(ExecAck, 0, activeProgramIdx, "");
                StateSingleton::m_Instance.IncreaseSystemVariables(SystemVar::ProgramStarts, 1);
            }
            running = true;
        }
    } catch (std::exception const& e) {
        std::string const text = std::string("could not start program: ") + e.what();
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: %s", GetIPOName(), text);
        ReportEvent(ExecAck, currentCommandIdx, activeProgramIdx, text);
    }
    bool const result = running;
    if (runStateCallback) {
        runStateCallback(result);
    }
    return result;
}

bool IPO::StartAtInternal(int program, int command) {
    // Wait for a running load first, then take the locks in their order: the
    // control lock, the run lock, the load lock.
    { std::lock_guard waitForLoad(m_LoadMutex); }
    std::lock_guard control(m_ControlMutex);
    {
        std::lock_guard run(m_RunMutex);
        std::lock_guard load(m_LoadMutex);
        if (programs.empty()) {
            Log::addError("IPO: Could not set start command, program not loaded");
            return false;
        }
        bool result = true;
        if (running) {
            PauseLocked(REPLAY_STEP);
        } else if (currentCommandIdx == -1) {
            result = StartLocked();
            PauseLocked(REPLAY_STEP);
        }
        bool const inProgram = program >= 0 && program < static_cast<int>(programs.size()) && command >= 0 &&
                               command < CommandCount(program);
        if (program != activeProgramIdx && program >= 0 && program < static_cast<int>(programs.size())) {
            // Started directly, the program ends the run when it ends.
            {
                std::lock_guard lock(m_CommandListMutex);
                programs[static_cast<std::size_t>(program)].callerProgramIndex = 0;
                programs[static_cast<std::size_t>(program)].returnCommandIndex = ResultEndOfProgram;
            }
            activeProgramIdx = program;
        }
        if (inProgram) {
            currentCommandIdx = command;
            return result;
        }
        Log::addError("IPO: Could not set start command, command index is not in program");
    }
    StopWithControl(ERROR, "Could not set start command, command index is not in program");
    return false;
}

void IPO::Pause(StopReason reason) { Pause(reason, std::string()); }

void IPO::Pause(StopReason reason, std::string const& text) {
    // A thread other than the cycle waits while another such thread pauses
    // or stops; the cycle never waits for the control lock.
    std::unique_lock control(m_ControlMutex, std::defer_lock);
    if (!OnCycleThread()) {
        control.lock();
    }
    if (BrakeFirst(BrakeToPause, reason, text)) {
        return;
    }
    StopReason stopReason = reason;
    std::string stopText;
    {
        std::lock_guard run(m_RunMutex);
        if (!running || m_Brake.load() != BrakeToStop) {
            PauseLocked(reason, text);
            return;
        }
        // A fault while the arm brakes for a stop: the motion ends at once,
        // and the program ends as the stop asked, not paused.
        stopReason = m_BrakeReason;
        stopText = m_BrakeText;
    }
    if (OnCycleThread()) {
        {
            std::lock_guard run(m_RunMutex);
            if (EndRunLocked(stopReason, stopText)) {
                ResetPosition();
            }
        }
        ClearStateForResume();
        UpdateRunstate();
        return;
    }
    StopWithControl(stopReason, stopText);
}

bool IPO::BrakeFirst(BrakeKind kind, StopReason reason, std::string const& text) {
    if (type == Logic || !IsBrakingReason(reason)) {
        return false;
    }
    {
        std::lock_guard run(m_RunMutex);
        if (!running || m_Stopping || !m_PathMoving) {
            return false;
        }
        // A stop outranks a pause; a replacement waits for what is asked already.
        int const pending = m_Brake.load();
        if (pending == NoBrake || (kind == BrakeToStop && pending == BrakeToPause)) {
            m_BrakeReason = reason;
            m_BrakeText = text;
            m_Brake = kind;
        }
    }
    if (OnCycleThread() || kind != BrakeToReplace) {
        // Carried out by the cycle's motion once the arm is at rest. A pause
        // or stop from another thread does not wait for it: that thread may
        // be doing the cycle's work itself while no timer drives the cycle.
        return true;
    }
    // What replaces the program waits until it has come to rest.
    auto const start = clock();
    while (m_Brake.load() != NoBrake) {
        if (clock() - start >= BrakeWaitLimit) {
            Log::instance()->addInternal(Logging::LogLevel::WARN, "%s: The arm did not come to rest, stopping at once",
                                         GetIPOName());
            m_Brake = NoBrake;
            return false;
        }
        sleepFor(BrakeWaitPoll);
    }
    return true;
}

void IPO::FinishBrake() {
    int kind = NoBrake;
    StopReason reason = USER;
    std::string text;
    {
        std::lock_guard run(m_RunMutex);
        kind = m_Brake.load();
        reason = m_BrakeReason;
        text = m_BrakeText;
    }
    m_PathMoving = false;
    switch (kind) {
    case BrakeToPause:
        Pause(reason, text);
        break;
    case BrakeToStop:
        Stop(reason, text);
        break;
    case BrakeToReplace: {
        // The replacing move deletes the program once this has ended.
        std::lock_guard run(m_RunMutex);
        SetReplayRunning(false);
        m_Brake = NoBrake;
        break;
    }
    default:
        break;
    }
    m_Brake = NoBrake;
}

void IPO::PauseLocked(StopReason reason, std::string const& cause) {
    // While another thread's stop is under way the program counts as stopped.
    if ((running || currentCommandIdx != -1) && !m_Stopping) {
        // A program that is paused already is not reported again.
        if (type == Main && running) {
            lastStopReason = reason;
            std::string const text = PauseText(reason);
            ReportEvent(ExecPause, currentCommandIdx, activeProgramIdx, text);
            if (!cause.empty()) {
                // A pause for a fault names it.
                StateSingleton::DisplayAndServerSetMessage("Pausing Program: " + cause);
                Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:    Pausing Program, reason: %s", cause);
            } else {
                if (text != "ERROR") {
                    StateSingleton::DisplayAndServerSetMessage("Pausing Program");
                }
                Log::addInfo("IPO:    Pausing Program");
            }
        }
        SetReplayRunning(false);
    }
    m_Brake = NoBrake;
    UpdateRunstate();
}

void IPO::Stop(StopReason reason, std::string const& text) {
    if (OnCycleThread()) {
        if (BrakeFirst(BrakeToStop, reason, text)) {
            return;
        }
        // The cycle is in no step of this interpreter besides the one that
        // stops it: the position is reset at once.
        {
            std::lock_guard run(m_RunMutex);
            if (EndRunLocked(reason, text)) {
                ResetPosition();
            }
        }
        ClearStateForResume();
        UpdateRunstate();
        return;
    }
    std::lock_guard control(m_ControlMutex);
    if (BrakeFirst(BrakeToStop, reason, text)) {
        return;
    }
    StopWithControl(reason, text);
}

void IPO::StopWithControl(StopReason reason, std::string const& text) {
    bool ended = false;
    {
        std::lock_guard run(m_RunMutex);
        ended = EndRunLocked(reason, text);
        if (ended) {
            // A cycle step that begins from now on leaves the program alone.
            m_Stopping = true;
        }
    }
    if (ended) {
        // Without the run lock, which the step may need for a pause or an
        // error stop of its own.
        WaitForCycleStep();
        std::lock_guard run(m_RunMutex);
        ResetPosition();
        m_Stopping = false;
    }
    ClearStateForResume();
    UpdateRunstate();
}

bool IPO::EndRunLocked(StopReason stopReason, std::string const& stopText) {
    if ((!running && currentCommandIdx == -1) || m_Stopping) {
        return false;
    }
    // A stop the arm brakes for ends as that stop, whatever ends it sooner.
    bool const braking = running && m_Brake.load() == BrakeToStop;
    StopReason const reason = braking ? m_BrakeReason : stopReason;
    std::string const text = braking ? m_BrakeText : stopText;
    lastStopReason = reason;
    char const* reasonText = StopText(reason);
    bool const error = IsErrorReason(reason);
    ReportEvent(error ? ExecError : ExecEnd, currentCommandIdx, activeProgramIdx,
                text.empty() ? std::string(reasonText) : text);
    if (!error && reason != REPLAY_STEP) {
        StateSingleton::DisplayAndServerSetMessage("Stopping Program");
    }
    if (!text.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:    Stopping Program by %s, reason: %s", reasonText,
                                     text);
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:    Stopping Program by %s", reasonText);
    }
    SetReplayRunning(false);
    m_Brake = NoBrake;
    m_PathMoving = false;
    return true;
}

void IPO::ResetPosition() {
    activeProgramIdx = 0;
    currentCommandIdx = -1;
}

void IPO::WaitForCycleStep() {
    unsigned const seen = m_CycleSteps.load();
    if (seen % 2 == 0) {
        return; // no step in progress
    }
    auto const start = clock();
    while (m_CycleSteps.load() == seen) {
        if (clock() - start >= StepWaitLimit) {
            Log::instance()->addInternal(Logging::LogLevel::WARN, "%s: Stopping while a control cycle step still runs",
                                         GetIPOName());
            return;
        }
        sleepFor(StepWaitPoll);
    }
}

void IPO::ErrorState(StopReason reason, bool stopped, std::string const& text) {
    bool handedOn = false;
    if (stopOnError) {
        Stop(reason, text);
        handedOn = stopped;
    } else {
        Pause(reason, text);
    }
    if (errorCallback != nullptr) {
        errorCallback(errorCallbackUserData, this, handedOn);
    }
}

void IPO::ClearStateForResume() {
    std::unique_lock load(m_LoadMutex, std::defer_lock);
    if (OnCycleThread()) {
        // The cycle does not wait for a load; the flag stays set and the next
        // cycle or start clears it.
        if (!load.try_lock()) {
            return;
        }
    } else {
        load.lock();
    }
    for (RobotProgram const& program : programs) {
        for (auto const& command : program.commands) {
            command->ClearStateForResume();
        }
    }
    resumeFlag = false;
}

void IPO::OffsetSet(float const (&jointOffsets_)[9], float const (&cartesianOffsets_)[6]) {
    OffsetValues values;
    std::copy(std::begin(jointOffsets_), std::end(jointOffsets_), values.joint.begin());
    std::copy(std::begin(cartesianOffsets_), std::end(cartesianOffsets_), values.cartesian.begin());
    m_Offsets->Set(values);
    if (type == Main) {
        LogOffsets("%s: Offset defined: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   "
                   "cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                   GetIPOName(), values);
    }
}

void IPO::OffsetSet(std::array<float, 9> const& jointOffsets_, std::array<float, 6> const& cartesianOffsets_) {
    OffsetValues values{jointOffsets_, cartesianOffsets_};
    m_Offsets->Set(values);
    if (type == Main) {
        LogOffsets("%s: Offset defined: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   "
                   "cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                   GetIPOName(), values);
    }
}

void IPO::OffsetReset() {
    OffsetValues const zero;
    m_Offsets->Set(zero);
    if (type == Main) {
        LogOffsets("%s: Offset reset: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   "
                   "cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                   GetIPOName(), zero);
    }
}

void IPO::DeleteAll(bool brakeFirst) {
    if (brakeFirst && !OnCycleThread()) {
        // A new program or move replaces a moving one once the arm has
        // braked to rest, or the pause or stop asked for has been carried out.
        BrakeFirst(BrakeToReplace, USER, std::string());
    }
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPO: Could not delete programs, another program is being loaded");
        return;
    }
    if (type != MoveTo) {
        Log::addInfo("IPO:    Deleting All Programs");
    }
    // Cleared first, so that the control cycle stops walking the list.
    SetReplayRunning(false);
    m_Brake = NoBrake;
    m_PathMoving = false;
    currentCommandIdx = -1;
    {
        std::lock_guard lock(m_CommandListMutex);
        programs.clear();
        m_Pending.clear();
        m_HasPending = false;
    }
    if (type != MoveTo && memory != nullptr) {
        memory->Clear();
    }
    activeProgramIdx = 0;
    loadedFileName.clear();
    activeProgramName.clear();
    activeCommandCount = 0;
}

void IPO::PrintCommands(int programIdx) {
    Log::addInfo("PrintCommands: ");
    int const count = CommandCount(programIdx);
    for (int i = 0; i < count; ++i) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: cmd %s", CommandAt(programIdx, i)->ToString());
    }
}

} // namespace Tarvik::Programs
