/*
 * Answers questions about the interpreter's programs and run state, reports its events, and sets
 * up its kinematics, limits and path generator. The getters for names and counts take
 * m_CommandListMutex, as loads change the list on other threads, while the load lock is only tried
 * here. Set-up has an order: InitPathGen comes before SetKinematics and InitJointMaxValues,
 * because both pass the generator its data only if it exists. A generator built anew needs both
 * calls again.
 */
#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "trajectory/PathGenerator_02Linear.h"

#include <stdexcept>

namespace Tarvik::Programs {

// A NaN fails both comparisons and is returned unchanged.
float Clamp(float value, float low, float high) {
    if (value <= low) {
        return low;
    }
    if (value >= high) {
        return high;
    }
    return value;
}

IPO::IPO(IpoType type_) : type(type_), programStartTime(std::chrono::steady_clock::now()) {}

std::string IPO::GetIPOName() const {
    switch (type) {
    case Logic:
        return "LogicIPO";
    case MoveTo:
        return "MoveToIPO";
    default:
        return "IPO";
    }
}

void IPO::ReportEvent(ProgramEvent event, int commandIdx, int programIdx, std::string const& text) {
    std::string fileName;
    if (programIdx >= 0 && programIdx < static_cast<int>(programs.size())) {
        fileName = programs[static_cast<std::size_t>(programIdx)].name;
    }
    if (eventCallback != nullptr) {
        eventCallback(event, commandIdx, programIdx, fileName, text);
    }
}

void IPO::SetMemory(ProgramMemory* memory_) {
    memory = memory_;
    if (memory == nullptr) {
        return;
    }
    if (type == Main) {
        // The callback holds the raw pointer, so the store must outlive the last run state change.
        // A move-to interpreter gets no callback and its runs stay unreported.
        runStateCallback = [memory_](bool value) { memory_->OnProgramRunStateChanged(value); };
    } else if (type == Logic) {
        runStateCallback = [memory_](bool value) { memory_->OnLogicProgramRunStateChanged(value); };
    }
}

void IPO::SetReplayRunning(bool running_) {
    // The flag is set before the callback, so whoever reads the run state from inside it sees the
    // new value.
    running = running_;
    if (runStateCallback) {
        runStateCallback(running_);
    }
}

void IPO::UpdateRunstate() {
    if (runStateCallback) {
        runStateCallback(running);
    }
}

IPO::RunState IPO::GetRunState() const {
    if (running) {
        return RUNNING;
    }
    // The position tells the two apart: not running at command 4 is PAUSED, at -1 STOPPED.
    return currentCommandIdx == -1 ? STOPPED : PAUSED;
}

// A load lets go of the load lock while the program it replaces brakes to
// rest; the flag covers that time too.
bool IPO::IsProgramLoaded() const {
    // Trying keeps a caller from waiting out a whole load. The mutex is recursive, so on the
    // loading thread itself the try succeeds and only m_FileLoading tells of the load.
    std::unique_lock lock(m_LoadMutex, std::try_to_lock);
    return lock.owns_lock() && !m_FileLoading && !programs.empty();
}

bool IPO::IsProgramLoading() const {
    std::unique_lock lock(m_LoadMutex, std::try_to_lock);
    return !lock.owns_lock() || m_FileLoading;
}

IPO::MainProgramState IPO::GetMainProgramState() const {
    // m_FileLoading and m_LoadingFile change under this lock too, so the three values belong to
    // the same moment.
    std::lock_guard lock(m_CommandListMutex);
    MainProgramState state;
    if (!programs.empty()) {
        state.file = programs.front().name;
    }
    state.loading = m_FileLoading;
    state.loadingFile = m_LoadingFile;
    return state;
}

std::string IPO::GetProgramsDirectoryAbsolute() const {
    return (StateSingleton::m_Instance.rootPath / programDirectory).string();
}

int IPO::GetProgramCount() const {
    std::lock_guard lock(m_CommandListMutex);
    return static_cast<int>(programs.size());
}

std::string IPO::GetMainProgramFile() const {
    std::lock_guard lock(m_CommandListMutex);
    return programs.empty() ? std::string() : programs.front().name;
}

std::vector<std::string> IPO::GetProgramNames() const {
    std::lock_guard lock(m_CommandListMutex);
    std::vector<std::string> names;
    names.reserve(programs.size());
    for (RobotProgram const& program : programs) {
        names.push_back(program.name);
    }
    return names;
}

std::string IPO::GetActiveProgramFile() const {
    std::lock_guard lock(m_CommandListMutex);
    if (programs.empty()) {
        return std::string();
    }
    // An index of -1 becomes a huge unsigned value in the cast, so at() throws for it as well.
    // GetActiveProgramInfo is the variant that does not throw.
    return programs.at(static_cast<std::size_t>(activeProgramIdx.load())).name;
}

int IPO::GetActiveProgramCommandCount() const {
    std::lock_guard lock(m_CommandListMutex);
    if (programs.empty()) {
        return 0;
    }
    return static_cast<int>(programs.at(static_cast<std::size_t>(activeProgramIdx.load())).commands.size());
}

void IPO::GetMainProgramInfo(std::string& name, int& commandCount) const {
    std::lock_guard lock(m_CommandListMutex);
    if (programs.empty()) {
        name.clear();
        commandCount = 0;
        return;
    }
    if (name != programs.front().name) {
        name = programs.front().name;
    }
    commandCount = static_cast<int>(programs.front().commands.size());
}

void IPO::GetActiveProgramInfo(std::string& name, int& commandCount) const {
    std::lock_guard lock(m_CommandListMutex);
    int const index = activeProgramIdx.load();
    if (index < 0 || static_cast<std::size_t>(index) >= programs.size()) {
        name.clear();
        commandCount = 0;
        return;
    }
    name = programs[static_cast<std::size_t>(index)].name;
    commandCount = static_cast<int>(programs[static_cast<std::size_t>(index)].commands.size());
}

int IPO::AppendProgram(RobotProgram program) {
    // ReadTarget needs the load lock, which the caller must already hold; the list lock below
    // covers only the change itself.
    std::vector<RobotProgram>& target = ReadTarget();
    std::lock_guard lock(m_CommandListMutex);
    target.push_back(std::move(program));
    return static_cast<int>(target.size()) - 1;
}

void IPO::AppendCommand(int program, std::shared_ptr<Command> command) {
    std::vector<RobotProgram>& target = ReadTarget();
    std::lock_guard lock(m_CommandListMutex);
    // A bad program index throws before anything is appended.
    target.at(static_cast<std::size_t>(program)).commands.push_back(std::move(command));
}

int IPO::GetNrRobotJoints() const {
    // The local pointer keeps the model alive even if SetKinematics publishes another one
    // meanwhile.
    auto const model = GetPublishedKinematic();
    return model != nullptr ? model->robotJointCount : 6;
}

int IPO::GetNrExternalJoints() const {
    auto const model = GetPublishedKinematic();
    return model != nullptr ? model->externalAxisCount : 3;
}

// The path generator and the path-file commands each get a clone of their own, as they work on it.
// A null model leaves both clones as they are and only withdraws the published one.
void IPO::SetKinematics(std::shared_ptr<Kinematic::RobotKinematic const> model) {
    if (pathGenerator != nullptr && model != nullptr) {
        std::unique_ptr<Kinematic::RobotKinematic> copy = model->clone();
        pathGenerator->SetKinematics(copy);
    }
    if (model != nullptr) {
        // Cloned before the lock is taken, so a thread waiting for the planner copy is held up
        // only for the exchange.
        std::unique_ptr<Kinematic::RobotKinematic> planner = model->clone();
        std::lock_guard lock(m_PathCommandKinematicMutex);
        m_PathCommandKinematic = std::move(planner);
    }
    // Published last, since the move leaves `model` empty. Readers on other threads need the
    // atomic store and its matching load.
    std::atomic_store(&m_PublishedKinematic, std::move(model));
}

std::shared_ptr<Kinematic::RobotKinematic const> IPO::GetPublishedKinematic() const {
    return std::atomic_load(&m_PublishedKinematic);
}

std::shared_ptr<Command> IPO::CommandAt(int program, int index) const {
    std::lock_guard lock(m_CommandListMutex);
    auto const& commands = programs.at(static_cast<std::size_t>(program)).commands;
    // Returning a shared pointer keeps the command alive after the lock is released, even if the
    // list is replaced.
    return commands.at(static_cast<std::size_t>(index));
}

int IPO::CommandCount(int program) const {
    std::lock_guard lock(m_CommandListMutex);
    return static_cast<int>(programs.at(static_cast<std::size_t>(program)).commands.size());
}

void IPO::InitPathGen(int generatorType, float smoothDistCart, float smoothDistJoint, int lookAheadCount) {
    if (generatorType == PathGenType_01Joint) {
        Log::addWarn(
            "Deprecated path generator 01Joint requested. This is no longer supported, using 02Linear instead");
    }
    // Replacing the generator destroys the old one, which waits for its
    // planning thread first.
    pathGenerator = std::make_unique<PathGenerator_02Linear>(smoothDistCart, smoothDistJoint, lookAheadCount);
    // The indices are read when the error occurs, so the event names the command current then, not
    // the one at set-up.
    pathGenerator->SetErrorCallback(
        [this](std::string const& text) { ReportEvent(ExecError, currentCommandIdx, activeProgramIdx, text); });
}

// The three joint arrays must hold nine values each. Joint velocities, joint accelerations and the
// Cartesian velocity are stored for the commands; the other limits go to the path generator alone
// and are dropped when there is none.
void IPO::InitJointMaxValues(float const* jointVel, float const* jointAcc, float const* jointAccInc, float velCart,
                             float accCart, float accIncCart, double velOri, double accOri, double accIncOri) {
    for (int i = 0; i < 9; ++i) {
        jointMaxVelocities[i] = jointVel[i];
        jointMaxAccelerations[i] = jointAcc[i];
    }
    maxCartVelocity = velCart;
    if (pathGenerator == nullptr) {
        return;
    }
    StateSingleton const& state = StateSingleton::m_Instance;
    // The last argument is false for the main interpreter and true for the logic and move-to ones.
    pathGenerator->Init(state.pathGenOptimize, state.pathGenSlicingMS, type != Main);
    // The generator is given copies, so the caller's arrays stay untouched.
    float vel[9];
    float acc[9];
    float accInc[9];
    for (int i = 0; i < 9; ++i) {
        vel[i] = jointVel[i];
        acc[i] = jointAcc[i];
        accInc[i] = jointAccInc[i];
    }
    pathGenerator->InitVelAcc(vel, acc, accInc, velCart, accCart, accIncCart, velOri, accOri, accIncOri);
}

} // namespace Tarvik::Programs
