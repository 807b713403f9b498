// The interpreter's control-cycle step: logic commands are evaluated
// directly (up to ten per cycle), motion commands are planned by the path
// generator and sampled every cycle, path-file commands interpolate
// themselves; result codes move the program from command to command, into
// and out of sub-programs and into a repeated run.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/commands/CommandStop.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

constexpr int MaxLogicCommandsPerCycle = 10;
constexpr std::chrono::nanoseconds MinimumRunTime{500'000'000}; // between the starts of repeated runs

std::string Cut(std::string text, std::size_t length) {
    if (text.size() > length) {
        text.resize(length);
    }
    return text;
}

bool IsComment(Command const& command) { return command.m_Name == "CommandComment"; }

// The lookup of the current command failed: the error names the function and
// the interpreter's indices, cut to length characters.
[[noreturn]] void ThrowInvalidIndex(char const* function, int program, int current, std::out_of_range const& e,
                                    std::size_t length) {
    throw std::out_of_range(Cut(StringUtils::Format("IPO-Error: Invalid command index in %s: activeProgram=%d, "
                                                    "currentPoint=%d: %s",
                                                    function, program, current, e.what()),
                                length));
}

// The result of the abort condition of a motion or path-file command; none
// for any other command.
std::optional<int> MotionAbortResult(Command& command, int cycleTimeMs, DataTypes::RobotState* state) {
    if (auto* motion = dynamic_cast<MotionCommand*>(&command); motion != nullptr) {
        return motion->EvaluateAbortCondition(cycleTimeMs, state);
    }
    if (auto* external = dynamic_cast<ExternalMotionCommand*>(&command); external != nullptr) {
        return external->EvaluateAbortCondition(cycleTimeMs, state);
    }
    return std::nullopt;
}

// Counts the control cycle's steps of an interpreter, up on entry and up on
// exit: the count is odd while a step runs, so that a stop from another
// thread can wait for its end.
class StepCount {
public:
    explicit StepCount(std::atomic<unsigned>& steps) : m_Steps(steps) { m_Steps.fetch_add(1); }
    ~StepCount() { m_Steps.fetch_add(1); }
    StepCount(StepCount const&) = delete;
    StepCount& operator=(StepCount const&) = delete;

private:
    std::atomic<unsigned>& m_Steps;
};

} // namespace

void IPO::ResetPath() {
    if (pathGenerator != nullptr) {
        pathGenerator->SetPathUnavailable();
    }
}

void IPO::StartPathAfresh() {
    ResetPath();
    m_PathMoving = false;
    pathPlayback.Restart();
    pathTimePrev = 0;
    pathStartIdx = -1;
    pathTime = 0;
}

bool IPO::IsLogicCommandAt(int program, int index) const {
    std::lock_guard lock(m_CommandListMutex);
    if (program < 0 || program >= static_cast<int>(programs.size())) {
        return false;
    }
    auto const& commands = programs[static_cast<std::size_t>(program)].commands;
    if (index < 0 || index >= static_cast<int>(commands.size())) {
        return false;
    }
    return dynamic_cast<LogicCommand const*>(commands[static_cast<std::size_t>(index)].get()) != nullptr;
}

int IPO::GetNextPosition(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    MarkCycleThread();
    StepCount const step(m_CycleSteps);
    if (m_Stopping) {
        // Another thread stops the program and is about to reset its position.
        return type == Logic ? 0 : 1;
    }
    m_CycleTimeMs = cycleTimeMs;
    if (m_HasPending) {
        TakePendingCommands();
    }

    if (restartDelay > 0) {
        restartDelay -= cycleTimeMs;
        programStartTime = clock();
        return 0;
    }

    if (type == Logic) {
        try {
            RunLogicCommands(state, false);
            return 0;
        } catch (std::exception const& e) {
            ReportLogicError(e);
        }
    }

    if (!running) {
        return 1;
    }
    // An index outside the lists is not handled here: the control cycle's
    // guard catches it.
    std::shared_ptr<Command> const command = CommandAt(activeProgramIdx, currentCommandIdx);
    if (m_Brake.load() != NoBrake && dynamic_cast<MotionCommand*>(command.get()) == nullptr &&
        dynamic_cast<ExternalMotionCommand*>(command.get()) == nullptr) {
        // The path ended at rest before the next command: the pause or stop
        // asked for while it moved is carried out now.
        m_PathMoving = false;
        FinishBrake();
        return 1;
    }
    if (dynamic_cast<LogicCommand*>(command.get()) != nullptr) {
        try {
            RunLogicCommands(state, true);
        } catch (std::exception const& e) {
            ReportProgramLogicError(e);
        }
    } else if (dynamic_cast<ExternalMotionCommand*>(command.get()) != nullptr) {
        try {
            RunExternalMotion(cycleTimeMs, velocityOverride, state);
        } catch (std::exception const& e) {
            ReportExternalMotionError(e);
        }
    } else {
        try {
            RunMotion(cycleTimeMs, velocityOverride, state);
        } catch (std::exception const& e) {
            ReportMotionError(e);
        }
    }
    PreparePathIfDue(state);
    return 1;
}

void IPO::RunLogicCommands(DataTypes::RobotState* state, bool runningProgram) {
    // Raises the out-of-range error of a current index outside the lists.
    std::shared_ptr<Command> command = CommandAt(activeProgramIdx, currentCommandIdx);
    for (int evaluated = 1; evaluated <= MaxLogicCommandsPerCycle; ++evaluated) {
        if (runningProgram) {
            pathStartIdx = 0;
        }
        int const code = EvaluateLogic(m_CycleTimeMs, state);
        HandleResult(code);
        if ((code == ResultEndOfProgram && activeProgramIdx == 0) || m_ResultMode == STEP) {
            return;
        }
        auto const* logic = dynamic_cast<LogicCommand const*>(command.get());
        if (logic == nullptr || !logic->IsCombinable()) {
            return;
        }
        if (CommandCount(activeProgramIdx) == 0) {
            throw std::runtime_error("no command in program");
        }
        if (!IsLogicCommandAt(activeProgramIdx, currentCommandIdx)) {
            return;
        }
        command = CommandAt(activeProgramIdx, currentCommandIdx);
    }
}

void IPO::RunExternalMotion(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    pathStartIdx = 0;
    auto const command =
        std::dynamic_pointer_cast<ExternalMotionCommand>(CommandAt(activeProgramIdx, currentCommandIdx));
    if (command->GetMotionType() != MotionCommand::MotionTypeCartesian) {
        Log::addError("Command Type External Path Joint not implemented");
        return;
    }
    int const abort = command->EvaluateAbortCondition(cycleTimeMs, state);
    if (abort != ResultSameCommand) {
        HandleResult(abort);
        return;
    }
    {
        // The TCP from the joints, then the command's next TCP, then back
        // into joints.
        std::lock_guard lock(pathGenerator->kinematicMutex);
        pathGenerator->kinematic->SetJoints(state->posJointSetPoint, false);
        state->posCartRobot = pathGenerator->kinematic->pose;
        state->UpdateABC();
    }
    DataTypes::Matrix44 const held = state->posCartRobot;
    float before[DataTypes::RobotState::JointCount];
    std::copy(std::begin(state->posJointSetPoint), std::end(state->posJointSetPoint), std::begin(before));
    // A pause or stop waiting for the arm to come to rest brakes along the
    // command's own way.
    bool const braking = m_Brake.load() != NoBrake;
    command->m_BrakeToRest = braking;
    int code = ResultSameCommand;
    {
        std::lock_guard lock(m_PathCommandKinematicMutex);
        command->m_PlannerKinematic = m_PathCommandKinematic.get();
        try {
            code = InterpolateExternalPath(cycleTimeMs, velocityOverride, state);
        } catch (...) {
            command->m_PlannerKinematic = nullptr;
            throw;
        }
        command->m_PlannerKinematic = nullptr;
    }
    // A tool the command holds where it is keeps its joints: solving them
    // again from the pose would move them by the rounding of the pose.
    if (state->posCartRobot != held) {
        std::lock_guard lock(pathGenerator->kinematicMutex);
        float seed[DataTypes::RobotState::JointCount];
        std::copy(std::begin(state->posJointSetPoint), std::end(state->posJointSetPoint), std::begin(seed));
        pathGenerator->kinematic->SetPosition(state->posCartRobot, seed);
        pathGenerator->kinematic->GetJoints(state->posJointSetPoint);
    }
    bool const moved = !std::equal(std::begin(before), std::end(before), std::begin(state->posJointSetPoint));
    m_PathMoving = moved && code == ResultSameCommand;
    HandleResult(code);
    if (braking && (!moved || code >= 0) && m_Brake.load() != NoBrake) {
        // At rest: held from now on (or the command has come to its end).
        FinishBrake();
    }
}

void IPO::RunMotion(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    int const code = EvaluateAbortCondition(cycleTimeMs, state);
    if (code != ResultSameCommand) {
        HandleResult(code);
        return;
    }
    if (pathGenerator->HasPathError()) {
        if (resumeFlag) {
            ClearStateForResume();
        }
        m_RefusedKinematicState = pathGenerator->GetErrorKinematicState();
        ErrorState(PATHGEN_ERROR, true, pathGenerator->GetErrorText());
        pathGenerator->ClearPathError();
        HandleResult(ResultSameCommand);
        return;
    }
    if (!pathGenerator->IsPathAvailable()) {
        HandleResult(ResultSameCommand); // still being planned
        return;
    }
    if (resumeFlag) {
        ClearStateForResume();
    }
    // The rate of the path time from here to the next cycle, taken before
    // this cycle's sample, which leaves the generator's kinematic copy in
    // the joints of the set-point as before. A pause or stop waiting for the
    // arm to come to rest brakes as an override of 0 does.
    bool const braking = m_Brake.load() != NoBrake;
    if (braking) {
        velocityOverride = 0.0f;
    }
    // The velocity-limited operation mode slows the path the same way.
    double const target = static_cast<double>(velocityOverride) / 100.0;
    double const rate =
        pathPlayback.Next(*pathGenerator, pathTime, cycleTimeMs, target, state->posJointSetPoint, velocityLimit);
    int reached = -1;
    long advanced = 0;
    int const result = pathGenerator->GetJointPosition(pathTimePrev, pathTime, cycleTimeMs, *state, -1.0,
                                                       state->posJointSetPoint, reached, advanced);
    m_PathMoving = rate > 0.0 && result < 0;
    if (reached != currentCommandIdx && replayMode == STEP) {
        Pause(REPLAY_STEP);
        pathGenerator->SetPathUnavailable();
    }
    currentCommandIdx = reached;
    pathStartIdx = reached;
    pathTimePrev += advanced;
    // At 100 % override the path time runs in µs. An override change does
    // not take effect at once: the path time follows it along the ramp of
    // the playback rate, so that the tool and the joints keep the
    // accelerations the path was planned with.
    if (rate == target) {
        auto const scaled = static_cast<long>(static_cast<float>(cycleTimeMs) * velocityOverride);
        pathTime = pathTimePrev + static_cast<long>(static_cast<double>(scaled) * 1000.0 / 100.0);
    } else {
        pathTime = pathTimePrev + std::lround(rate * cycleTimeMs * 1000.0);
    }
    HandleResult(result);
    if (braking && (rate == 0.0 || result >= 0) && m_Brake.load() != NoBrake) {
        // At rest: this cycle's set-point is held from now on (or the path
        // has come to its end).
        FinishBrake();
    }
}

void IPO::PreparePathIfDue(DataTypes::RobotState* state) {
    int const program = activeProgramIdx;
    int const current = currentCommandIdx;
    if (program < 0 || program >= static_cast<int>(programs.size()) || current < 0 ||
        current >= CommandCount(program) || !running || pathGenerator == nullptr) {
        return;
    }
    if (current == pathStartIdx && pathGenerator->IsPathAvailable()) {
        return;
    }
    if (pathGenerator->IsComputeRunning()) {
        return;
    }
    if (dynamic_cast<MotionCommand*>(CommandAt(program, current).get()) == nullptr) {
        return;
    }
    // Errors here reach the control cycle's guard.
    PreparePath(state);
}

int IPO::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    std::shared_ptr<Command> command;
    try {
        command = CommandAt(activeProgramIdx, currentCommandIdx);
    } catch (std::out_of_range const& e) {
        ThrowInvalidIndex("IPO::EvaluateLogic()", activeProgramIdx, currentCommandIdx, e, 255);
    }
    UpdateRunstate();
    if (auto* logic = dynamic_cast<LogicCommand*>(command.get()); logic != nullptr) {
        return logic->EvaluateLogic(cycleTimeMs, state);
    }
    if (std::optional<int> const result = MotionAbortResult(*command, cycleTimeMs, state)) {
        return *result;
    }
    throw std::runtime_error("invalid command type in IPO::EvaluateLogic()");
}

int IPO::EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) {
    std::shared_ptr<Command> command;
    try {
        command = CommandAt(activeProgramIdx, currentCommandIdx);
    } catch (std::out_of_range const& e) {
        ThrowInvalidIndex("IPO::EvaluateAbortCondition()", activeProgramIdx, currentCommandIdx, e, 127);
    }
    if (std::optional<int> const result = MotionAbortResult(*command, cycleTimeMs, state)) {
        return *result;
    }
    Log::addError("IPO: Invalid command in IPO::EvaluateAbortCondition()!");
    return ResultSameCommand;
}

int IPO::InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    std::shared_ptr<Command> command;
    try {
        command = CommandAt(activeProgramIdx, currentCommandIdx);
    } catch (std::out_of_range const& e) {
        ThrowInvalidIndex("IPO::InterpolateExternalPath()", activeProgramIdx, currentCommandIdx, e, 255);
    }
    auto* external = dynamic_cast<ExternalMotionCommand*>(command.get());
    if (external == nullptr) {
        throw std::runtime_error("invalid command type in IPO::InterpolateExternalPath()");
    }
    UpdateRunstate();
    return external->InterpolateExternalPath(cycleTimeMs, velocityOverride, state);
}

int IPO::FirstCommandAppendedAfterTheEnd() {
    // Commands appended while this step ran are taken before the next step;
    // a program that ran out of commands in this step has none, so they are
    // taken here and the program goes on with the first of them. A stop
    // command, or a stop from elsewhere, still ends the program.
    if (!m_HasPending || !running || m_Stopping) {
        return -1;
    }
    int const count = CommandCount(0);
    if (currentCommandIdx != count - 1 ||
        dynamic_cast<CommandStop const*>(CommandAt(0, currentCommandIdx).get()) != nullptr) {
        return -1;
    }
    TakePendingCommands();
    return CommandCount(0) > count ? count : -1;
}

void IPO::HandleResult(int result) {
    // A client may change the mode meanwhile: the whole result goes by one
    // reading, and the change counts from the next result on.
    ReplayMode const mode = replayMode.load();
    m_ResultMode = mode;
    bool endOfMain = false;
    if (currentCommandIdx == -1 && type == Logic) {
        // A stop command of the logic program stopped it.
        Log::addInfo("Logic-IPO: Program stopped by command");
        activeProgramIdx = 0;
        endOfMain = true;
    } else if (result >= 0) {
        currentCommandIdx = result;
        if (mode == STEP) {
            ResetPath();
            Pause(REPLAY_STEP);
            if (currentCommandIdx < 0) {
                return;
            }
        }
    } else {
        while (result == ResultEndOfProgram) {
            if (activeProgramIdx == 0) {
                int const appended = FirstCommandAppendedAfterTheEnd();
                if (appended >= 0) {
                    currentCommandIdx = appended;
                    break;
                }
                endOfMain = true;
                break;
            }
            // A sub-program ends: back to its caller.
            int returnCommand = 0;
            int caller = 0;
            {
                std::lock_guard lock(m_CommandListMutex);
                RobotProgram const& program = programs.at(static_cast<std::size_t>(activeProgramIdx.load()));
                returnCommand = program.returnCommandIndex;
                caller = program.callerProgramIndex;
            }
            currentCommandIdx = returnCommand;
            activeProgramIdx = caller;
            StartPathAfresh();
            if (mode == STEP) {
                ResetPath();
                Pause(REPLAY_STEP);
            }
            if (returnCommand != ResultEndOfProgram) {
                break;
            }
        }
        if (IsSubProgramCall(result)) {
            int const sub = SubProgramOfResult(result);
            int const returnCommand = CommandAt(activeProgramIdx, currentCommandIdx)->m_Successor[0];
            {
                std::lock_guard lock(m_CommandListMutex);
                RobotProgram& program = programs.at(static_cast<std::size_t>(sub));
                program.callerProgramIndex = activeProgramIdx;
                program.returnCommandIndex = returnCommand;
            }
            activeProgramIdx = sub;
            currentCommandIdx = 0;
            StartPathAfresh();
        }
    }

    if (endOfMain) {
        auto const now = clock();
        if (mode == REPEAT && running) {
            currentCommandIdx = 0;
            StartPathAfresh();
            if (runStateCallback) {
                runStateCallback(true);
            }
            if (type == Main) {
                // Made once: a repeating program restarts on the control
                // cycle, which builds no strings in steady state.
                static std::string const restarting = "Program done, restarting";
                StateSingleton::DisplayAndServerSetMessage(restarting);
                Log::addInfo("IPO: Program done, restarting");
                StateSingleton::m_Instance.IncreaseSystemVariables(SystemVar::ProgramStarts, 1);
            }
            auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - programStartTime);
            if (elapsed < MinimumRunTime) {
                restartDelay = static_cast<int>((MinimumRunTime - elapsed).count() / 1'000'000);
            }
            lastProgramDurationNs = elapsed.count();
            programStartTime = now;
        } else {
            currentCommandIdx = -1;
            StartPathAfresh();
            SetReplayRunning(false);
            lastStopReason = PLAN;
            lastProgramDurationNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - programStartTime).count();
            if (type == Main) {
                ReportEvent(ExecEnd, -1, activeProgramIdx, "PLAN");
                StateSingleton::DisplayAndServerSetMessage("Program done");
                Log::addInfo("IPO: Program done");
                Log::addInfo(" ");
            } else if (type == MoveTo) {
                ReportEvent(ExecEnd, -1, activeProgramIdx, "PLAN");
                Log::addInfo("IPO: MoveTo done");
            }
        }
    }

    if (currentCommandIdx < 0) {
        return;
    }
    int const program = activeProgramIdx;
    int const command = currentCommandIdx;
    if (program < 0 || (command == lastReportedCommand && program == lastReportedProgram)) {
        return;
    }
    lastReportedCommand = command;
    lastReportedProgram = program;
    if (type != Logic) {
        ReportEvent(ExecAck, command, program, "");
    }
}

void IPO::PreparePath(DataTypes::RobotState* state) {
    int const program = activeProgramIdx;
    pathStartIdx = currentCommandIdx;
    auto const first = std::dynamic_pointer_cast<MotionCommand>(CommandAt(program, currentCommandIdx));
    if (first == nullptr) {
        throw std::runtime_error("tried to load invalid command type into path generator");
    }
    if (resumeFlag) {
        first->RestoreStateForResume();
    }
    pathGenerator->SetFirstCmd(first, state, currentCommandIdx, first->m_Successor[0]);

    int fed = 1;
    std::shared_ptr<MotionCommand> last = first;
    int next = first->m_Successor[0];
    int const count = CommandCount(program);
    // In step mode the path ends at its first command; read once for the whole path.
    bool const stepping = replayMode == STEP;
    while (fed < pathGenerator->lookAhead && next > 0 && !stepping) {
        std::shared_ptr<Command> command = CommandAt(program, next);
        bool ended = false;
        while (IsComment(*command)) {
            next = command->m_Successor[0];
            if (next < 0 || next >= count) {
                ended = true;
                break;
            }
            command = CommandAt(program, next);
        }
        if (ended) {
            break;
        }
        auto motion = std::dynamic_pointer_cast<MotionCommand>(command);
        if (motion == nullptr || last->m_Smooth <= 0.0f) {
            break; // no blending into what follows
        }
        pathGenerator->SetNextCmd(motion, next, motion->m_Successor[0]);
        ++fed;
        last = motion;
        next = motion->m_Successor[0];
    }
    pathGenerator->ComputePathStartThread();
    pathTime = 0;
    pathTimePrev = 0;
    pathPlayback.Restart();
}

// Error reports.

std::string IPO::ErrorLocation(char const* prefix) const {
    int const program = activeProgramIdx;
    int const n = currentCommandIdx + 1;
    if (program < 0 || program >= static_cast<int>(programs.size())) {
        return StringUtils::Format("%s in [program index out of range], command %d", prefix, n);
    }
    std::string name;
    int count = 0;
    int nr = -1;
    int line = 0;
    {
        std::lock_guard lock(m_CommandListMutex);
        RobotProgram const& p = programs[static_cast<std::size_t>(program)];
        name = p.name;
        count = static_cast<int>(p.commands.size());
        if (currentCommandIdx >= 0 && currentCommandIdx < count) {
            Command const& command = *p.commands[static_cast<std::size_t>(currentCommandIdx)];
            nr = command.m_Nr;
            line = command.m_Line;
        }
    }
    // The command as the programmer finds it: by its Nr and its line in the
    // file. A command built by calls has neither; its place in the list of
    // commands is named instead (block ends such as EndIf are not counted).
    std::string const file = StringUtils::Excerpt(name);
    if (line > 0 && nr >= 0) {
        return StringUtils::Format("%s in program '%s', command Nr %d (line %d)", prefix, file.c_str(), nr, line);
    }
    if (line > 0) {
        return StringUtils::Format("%s in program '%s', command on line %d", prefix, file.c_str(), line);
    }
    return StringUtils::Format("%s in program '%s', command %d of its %d commands", prefix, file.c_str(), n, count);
}

void IPO::FailedInLine(std::string& out) const {
    out.clear();
    int const program = activeProgramIdx;
    int const current = currentCommandIdx;
    std::shared_ptr<Command> command;
    {
        std::lock_guard lock(m_CommandListMutex);
        if (program < 0 || program >= static_cast<int>(programs.size())) {
            return;
        }
        auto const& commands = programs[static_cast<std::size_t>(program)].commands;
        if (current < 0 || current >= static_cast<int>(commands.size())) {
            return;
        }
        command = commands[static_cast<std::size_t>(current)];
    }
    // The command quotes names of its program, which come from outside.
    out = "\tFailed in: " + StringUtils::EscapeControlCharacters(command->ToString());
}

void IPO::ReportLogicError(std::exception const& e) {
    std::string const text = ErrorLocation("IPO Error") + ": " + StringUtils::EscapeControlCharacters(e.what());
    std::string failedIn;
    FailedInLine(failedIn);
    ReportEvent(ExecError, currentCommandIdx, activeProgramIdx, e.what());
    Log::addError(text);
    if (!failedIn.empty()) {
        Log::addError(failedIn);
    }
    StateSingleton::ServerSetMessage(text);
    ErrorState(EXECUTION_ERROR, true, e.what());
}

void IPO::ReportProgramLogicError(std::exception const& e) {
    std::string const text = ErrorLocation(type == Logic ? "Logic IPO Error" : "IPO Error") + ": " +
                             StringUtils::EscapeControlCharacters(e.what());
    std::string failedIn;
    FailedInLine(failedIn);
    ReportEvent(ExecError, currentCommandIdx, activeProgramIdx, text);
    Log::addError("");
    Log::addError(text);
    if (!failedIn.empty()) {
        Log::addError(failedIn);
    }
    Log::addError("");
    StateSingleton::DisplayAndServerSetMessage(text);
    ErrorState(EXECUTION_ERROR, true, e.what());
}

void IPO::ReportExternalMotionError(std::exception const& e) {
    std::string const text =
        std::string(type == Logic ? "ExternalPathCartesian IPO LOGIC ERROR: " : "ExternalPathCartesian IPO ERROR: ") +
        StringUtils::EscapeControlCharacters(e.what());
    ReportEvent(ExecError, currentCommandIdx, activeProgramIdx, text);
    Log::addError("");
    Log::addError(text);
    Log::addError("");
    StateSingleton::DisplayAndServerSetMessage(text);
    ErrorState(EXECUTION_ERROR, true, e.what());
}

void IPO::ReportMotionError(std::exception const& e) {
    std::string const text = ErrorLocation("PathGen Error");
    std::string failedIn;
    FailedInLine(failedIn);
    ReportEvent(ExecError, currentCommandIdx, activeProgramIdx, e.what());
    Log::addError("");
    Log::addError(text);
    if (!failedIn.empty()) {
        Log::addError(failedIn);
    }
    Log::addError("");
    StateSingleton::DisplayAndServerSetMessage(text);
    ErrorState(EXECUTION_ERROR, true, e.what());
}

} // namespace Tarvik::Programs
