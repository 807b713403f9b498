/*
 * Loads missions from XML, chains their commands and steps the current one in each control cycle.
 * A step runs from GetNextPosition through Interpolate into HandleResult, which takes a result of
 * 0 or more as the next command's index and otherwise continues, repeats or ends the mission.
 * Start, pause, stop and the exchange of the command list go through OnCycle, so that they do not
 * collide with a step. m_LoadMutex admits one load at a time, m_RunMutex guards pausing and
 * stopping, m_NameMutex the names. A currentCommand of -1 means no run; an index kept while
 * running is false means a paused one.
 */
#include "platform/IPOPltf.h"
#include "foundation/StringUtils.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "platform/CommandPltfMoveTo.h"
#include "platform/CommandPltfTargetAlignment.h"
#include "platform/CommandPltfTrackFollow.h"
#include "platform/MissionCommands.h"
#include "platform/PlatformKinematic.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace Tarvik::ProgramsPltf {

namespace {

using Logging::LogLevel;

void Show(std::string const& text) { StateSingleton::DisplayAndServerSetMessage(text); }

// The commands a mission element names; nullptr for an element that is no
// command.
std::shared_ptr<CommandPltf> CreateCommand(std::string const& element) {
    if (element == "Wait") {
        return std::make_shared<CommandPltfWait>();
    }
    if (element == "Forward") {
        return std::make_shared<CommandPltfForward>();
    }
    if (element == "Rotate") {
        return std::make_shared<CommandPltfRotate>();
    }
    if (element == "Lateral") {
        return std::make_shared<CommandPltfLateral>();
    }
    if (element == "RobotProg") {
        return std::make_shared<CommandPltfRobotProgram>();
    }
    if (element == "ConfigureMapping") {
        return std::make_shared<CommandPltfConfigureMapping>();
    }
    if (element == "TargetAlignment") {
        return std::make_shared<CommandPltfTargetAlignment>();
    }
    if (element == "TrackFollow") {
        return std::make_shared<CommandPltfTrackFollow>();
    }
    if (element == "MoveTo") {
        return std::make_shared<CommandPltfMoveTo>();
    }
    return nullptr;
}

} // namespace

char const* StopReasonName(int reason) {
    switch (reason) {
    case IPOPltf::PLAN:
        return "PLAN";
    case IPOPltf::USER:
        return "USER";
    case IPOPltf::PLC:
        return "PLC";
    case IPOPltf::REPLAY_STEP:
        return "REPLAY_STEP";
    case IPOPltf::SHUTDOWN:
        return "SHUTDOWN";
    case IPOPltf::REFERENCING:
        return "REFERENCING";
    case IPOPltf::ERROR:
        return "ERROR";
    case IPOPltf::PATHGEN_ERROR:
    case IPOPltf::PATHGEN_ERROR_2:
        return "PATHGEN_ERROR";
    // A reason without a case of its own is reported as PROGRAM too.
    default:
        return "PROGRAM";
    }
}

IPOPltf::IPOPltf(RobotMaster& robotMaster_) : m_RobotMaster(robotMaster_), m_StartTime(clock()) {}

// Loader threads are detached and use this object, so it must outlive them; RunLoader keeps the
// count.
IPOPltf::~IPOPltf() {
    std::unique_lock lock(m_LoaderMutex);
    m_LoaderEnded.wait(lock, [this] { return m_Loaders == 0; });
}

// Start reads a variable its job has written as soon as this returns, so callers rely on the job
// having run by then. Without a host the job runs at once on the calling thread.
void IPOPltf::OnCycle(std::function<void()> const& job) {
    if (host != nullptr) {
        host->RunOnCycle(job);
    } else {
        job();
    }
}

// Inside a step the velocities of the state passed in are cleared; with null it is left to the
// host to clear its own. Without either nothing happens.
void IPOPltf::ZeroVelocities(DataTypes::RobotState* state) {
    if (state != nullptr) {
        for (float& fraction : state->platformVelocity) {
            fraction = 0.0f;
        }
    } else if (host != nullptr) {
        host->ZeroPlatformVelocities();
    }
}

// Has to run before currentCommand is reset, as it finds the command by that index. A command can
// be left twice, for instance when paused and then stopped, so Leave must bear repetition.
void IPOPltf::LeaveCurrent() {
    int const index = currentCommand;
    if (index >= 0 && static_cast<std::size_t>(index) < commands.size()) {
        commands[static_cast<std::size_t>(index)]->Leave();
    }
}

// The gains are handed to MoveTo commands while a mission is read, so new values count from the
// next load. Null keeps the old ones.
void IPOPltf::SetControlParams(std::shared_ptr<MobilePlatform::PlatformKinematic> const& platform) {
    if (platform != nullptr) {
        platform->GetMissionControlParams(m_Gains[0], m_Gains[1], m_Gains[2], m_Gains[3]);
    }
}

void IPOPltf::GetControlParams(double& kPOri, double& kIOri, double& kPPos, double& kIPos) const {
    kPOri = m_Gains[0];
    kIOri = m_Gains[1];
    kPPos = m_Gains[2];
    kIPos = m_Gains[3];
}

std::string IPOPltf::getProgramFile() const {
    std::lock_guard lock(m_NameMutex);
    return m_LoadedMission;
}

std::string IPOPltf::GetMissionName() const {
    std::lock_guard lock(m_NameMutex);
    return m_MissionName;
}

void IPOPltf::SetLoadedMission(std::string const& name) {
    std::lock_guard lock(m_NameMutex);
    m_LoadedMission = name;
}

bool IPOPltf::Start() {
    bool started = false;
    OnCycle([&] { started = StartOnCycle(false); });
    return started;
}

// Returns false without changing the run when m_RunMutex is taken, no mission is loaded or a load
// holds m_LoadMutex. Both locks are only tried, so the cycle does not wait here for a long load.
// loaderLockHeld is for a caller that already owns m_LoadMutex, as StartAtInternal does.
bool IPOPltf::StartOnCycle(bool loaderLockHeld) {
    std::unique_lock run(m_RunMutex, std::try_to_lock);
    if (!run.owns_lock()) {
        Log::addError("IPOPltf: Cannot start while stopping!");
        return false;
    }
    if (getProgramFile().empty()) {
        Log::addInfo("IPOPltf: No Mission loaded!");
        return false;
    }
    std::unique_lock load(m_LoadMutex, std::defer_lock);
    if (!loaderLockHeld && !load.try_lock()) {
        Log::addError("IPOPltf: Cannot start while loading!");
        return false;
    }
    if (commands.empty()) {
        Show("No Program loaded");
        Log::addError("IPOPltf:    Cannot start, no Program loaded");
        return false;
    }
    int const count = static_cast<int>(commands.size());
    // Init runs for all commands, and only at a fresh start; a paused mission resumes at its index
    // with its commands as they were left. With lastAcknowledged at 0 the first command gets no
    // acknowledgement at the start.
    if (currentCommand == -1) {
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Starting program with %d points", count);
        for (auto const& command : commands) {
            command->Init();
        }
        currentCommand = 0;
        lastAcknowledged = 0;
        m_StartTime = clock();
    } else {
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Resuming program at point %d of %d", currentCommand + 1,
                                     count);
    }
    ZeroVelocities(nullptr);
    running = true;
    return true;
}

void IPOPltf::Pause(StopReasonPltf reason) {
    OnCycle([&] { PauseOnCycle(reason); });
}

// Keeps currentCommand, which is what tells a paused run from a stopped one. Pausing a run that is
// already paused calls Leave again.
void IPOPltf::PauseOnCycle(StopReasonPltf reason) {
    std::lock_guard run(m_RunMutex);
    if (running || currentCommand != -1) {
        if (reason >= USER && reason <= SHUTDOWN) {
            Show("Pausing Program");
        }
        Log::addInfo("IPOPltf: Pausing Program");
        running = false;
        LeaveCurrent();
        ZeroVelocities(nullptr);
    }
}

void IPOPltf::Stop(StopReasonPltf reason, std::string const& text) {
    OnCycle([&] {
        std::lock_guard run(m_RunMutex);
        StopLocked(reason, text);
    });
}

// The caller holds m_RunMutex. Without a run there is nothing to stop, so a second stop neither
// logs nor notifies again.
void IPOPltf::StopLocked(StopReasonPltf reason, std::string const& text) {
    if (!running && currentCommand == -1) {
        return;
    }
    // Set when a command stops the mission from inside its own step. HandleResult would otherwise
    // take a returned index as the next command and leave a stopped mission looking paused.
    if (m_InStep) {
        m_StoppedInStep = true;
    }
    LeaveCurrent();
    currentCommand = -1;
    std::string const name = StopReasonName(reason);
    if (reason == PLAN || reason == USER) {
        SendOvixServerCallback(ExecEnd, -1, 0, "PLAN");
    }
    bool const shown = reason == PLAN || reason == USER || reason == PLC || reason == PROGRAM || reason == SHUTDOWN ||
                       reason == REFERENCING || reason >= MOVETO;
    if (shown) {
        Show("Stopping Program");
    }
    if (text.empty()) {
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf:    Stopping Program by %s", name);
    } else {
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf:    Stopping Program by %s, reason: %s", name, text);
    }
    // The stop runs on the control cycle, the only thread that steps the
    // mission, so no step is under way while it clears the run.
    running = false;
    ZeroVelocities(nullptr);
}

void IPOPltf::ErrorState(StopReasonPltf reason, bool, std::string const& text) { Stop(reason, text); }

// A mission not yet run is started, so that its commands get Init, and paused at once; then only
// the index moves. A run under way goes on at the new command.
void IPOPltf::StartAtInternal(int, int commandIndex) {
    // The loader lock keeps a load from replacing the list meanwhile. Start,
    // pause and the choice of command are one job of the cycle: the start
    // does not try the lock this call holds, and no cycle steps the mission
    // between them.
    std::lock_guard load(m_LoadMutex);
    OnCycle([&] {
        if (!running && currentCommand == -1 && StartOnCycle(true)) {
            PauseOnCycle(USER);
        }
        // The cast turns a negative index into a huge one, -1 into 4294967295, so one comparison
        // covers both ends.
        if (static_cast<unsigned>(commandIndex) < commands.size()) {
            currentCommand = commandIndex;
            return;
        }
        char const* const text = "Could not set start command, command index is not in program";
        Log::addError(text);
        std::lock_guard run(m_RunMutex);
        StopLocked(ERROR, text);
    });
}

int IPOPltf::Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) {
    int const index = currentCommand;
    if (index < 0 || static_cast<std::size_t>(index) >= commands.size()) {
        char text[160];
        std::snprintf(text, sizeof(text), "IPO-Pltf-Error: Invalid command index in Interpolate: currentPoint=%d: %s",
                      index, "index out of range");
        // Caught in GetNextPosition, which ends the run with an error.
        throw std::out_of_range(text);
    }
    CommandPltf& command = *commands[static_cast<std::size_t>(index)];
    return command.Interpolate(cycleTimeMs, override, state);
}

int IPOPltf::GetNextPosition(int cycleTimeMs, float override, DataTypes::RobotState* state) {
    if (!running) {
        return 0;
    }
    int result = 0;
    m_InStep = true;
    m_StoppedInStep = false;
    try {
        // m_RunMutex is not held here, since a command may call Stop from within its step and that
        // takes it.
        result = Interpolate(cycleTimeMs, override, state);
    } catch (std::exception const& e) {
        // Cleared before StopLocked, so that this stop is not marked as one made by the command;
        // EndRun is called directly instead.
        m_InStep = false;
        m_StoppedInStep = false;
        // A failing step ends the mission with the platform at rest (the
        // step would otherwise be retried every cycle at the last speed), and
        // the clients see its end as for any other stopped run.
        char text[1024];
        std::snprintf(text, sizeof(text), "IPOPltf Error in %d: %s", currentCommand.load(),
                      StringUtils::EscapeControlCharacters(e.what()).c_str());
        Log::addError(text);
        StateSingleton::ServerSetMessage(text);
        ZeroVelocities(state);
        LeaveCurrent();
        {
            std::lock_guard run(m_RunMutex);
            // For ERROR this sends no ExecEnd; the one clients receive comes from EndRun below.
            StopLocked(ERROR, text);
        }
        EndRun(state);
        return 0;
    }
    m_InStep = false;
    HandleResult(result, state);
    return 0;
}

void IPOPltf::HandleResult(int result) { HandleResult(result, nullptr); }

// Does not call Leave: a command that ends the mission by its result has to undo its own settings
// first.
void IPOPltf::EndRun(DataTypes::RobotState* state) {
    running = false;
    currentCommand = -1;
    lastRunDuration = clock() - m_StartTime;
    ZeroVelocities(state);
    Show("Mission done");
    Log::addInfo("IPOPltf: Mission done");
    Log::addInfo(" ");
    SendOvixServerCallback(ExecEnd, -1, 0, "PLAN");
}

void IPOPltf::HandleResult(int result, DataTypes::RobotState* state) {
    // One reading of the mode for the whole decision: a client may change it
    // meanwhile, and the change counts from the next result on.
    int const mode = replayMode.load();
    if (m_StoppedInStep) {
        // A command stopped the mission itself: its reason is in the log and
        // in the message it showed; the run ends like any finished mission,
        // whatever the command returned.
        m_StoppedInStep = false;
        EndRun(state);
        return;
    }
    if (result >= 0) {
        // The old command is not left here; it must have cleaned up before returning its
        // successor. An index beyond the list is caught by Interpolate in the next step.
        currentCommand = result;
        // Mode 2 pauses after each change of command, and the next Start resumes at the command
        // just chosen.
        if (mode == 2) {
            Pause(REPLAY_STEP);
            ZeroVelocities(state);
        }
        return;
    }
    if (result == CommandPltf::EndOfMission) {
        auto const now = clock();
        // Mode 1 goes back to command 0 without Init, so commands have to rearm themselves when
        // they finish. A run that is no longer running is ended instead.
        if (mode == 1 && running) {
            currentCommand = 0;
            SendOvixServerCallback(ExecEnd, 0, 0, "PLAN");
            Show("Mission restarting");
            Log::addInfo("IPOPltf: Mission done, restarting");
            StateSingleton::m_Instance.IncreaseSystemVariables(SystemVar::ProgramStarts, 1);
            lastRunDuration = now - m_StartTime;
            m_StartTime = now;
        } else {
            EndRun(state);
        }
    }
    int const current = currentCommand;
    // Reached only with a negative result, so a command is acknowledged once its own step has
    // returned one: after command 0 returns 1, the ExecAck for 1 follows in the next cycle at the
    // earliest. A command that moves on in its first step gets none. After EndRun the index is -1
    // and nothing is sent.
    if (current >= 0 && current != lastAcknowledged) {
        SendOvixServerCallback(ExecAck, current, 0, "PLAN");
        lastAcknowledged = current;
    }
}

// 2 is running, 1 no run, 0 paused.
int IPOPltf::GetRunState() const {
    if (running) {
        return 2;
    }
    return currentCommand == -1 ? 1 : 0;
}

// True while no load holds m_LoadMutex, also with an empty command list. The lock taken for the
// test is released on return.
bool IPOPltf::IsProgramLoaded() const {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    return load.owns_lock();
}

void IPOPltf::SendOvixServerCallback(MissionEvent event, int command, int program, std::string const& text) {
    // Read once, so the test and the call see the same pointer even if the callback is exchanged
    // meanwhile.
    if (MissionEventCallback const callback = eventCallback.load()) {
        callback(event, command, program, GetMissionName(), text);
    }
}

void IPOPltf::PrintCommands(int) {
    Log::addInfo("PrintCommands: ");
    for (auto const& command : commands) {
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: cmd %s", command->ToString());
    }
}

// The caller holds m_LoadMutex. The list is prepared beforehand and only swapped on the cycle,
// which keeps the job short.
void IPOPltf::InstallCommands(Commands list, std::string const& name) {
    OnCycle([&] {
        if (running || currentCommand != -1) {
            std::lock_guard run(m_RunMutex);
            // Stopped before the names change, so the ExecEnd sent here still carries the old
            // mission's name. Sending it takes m_NameMutex, which must therefore be free at this
            // point.
            StopLocked(USER, "");
        }
        running = false;
        LeaveCurrent();
        currentCommand = -1;
        commands.swap(list);
        commandCount = static_cast<int>(commands.size());
        {
            std::lock_guard lock(m_NameMutex);
            m_MissionName = name;
            m_LoadedMission = name;
        }
    });
    // `list` now holds the old commands, released here, off the cycle.
}

void IPOPltf::DeleteAll() {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPOPltf: Could not delete programs, another program is being loaded");
        return;
    }
    DeleteAllLoading();
}

// The caller holds m_LoadMutex. Ends a run without StopLocked, so no ExecEnd is sent. The old
// commands are released when this returns, outside the job, and the emptied name makes Start
// refuse.
void IPOPltf::DeleteAllLoading() {
    Log::addInfo("IPOPltf:    Deleting Mission");
    Commands old;
    OnCycle([&] {
        running = false;
        LeaveCurrent();
        currentCommand = -1;
        commands.swap(old);
        commandCount = 0;
        SetLoadedMission("");
    });
}

int IPOPltf::LoadDirectoryOrProgram(std::string const& name) {
    Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Loading program %s", name);
    // The mission loaded is stopped and replaced once the new one has been read.
    return LoadProgramAsync(name, false);
}

void IPOPltf::RunLoader(std::function<void()> work) {
    {
        std::lock_guard lock(m_LoaderMutex);
        // Counted before the thread exists, so the destructor cannot miss a loader that has not
        // begun yet.
        ++m_Loaders;
    }
    std::thread([this, work = std::move(work)] {
        work();
        std::lock_guard lock(m_LoaderMutex);
        --m_Loaders;
        // Notified under the lock: the destructor cannot go on and destroy m_LoaderEnded until
        // this has been done.
        m_LoaderEnded.notify_all();
    }).detach();
}

// Waits for the promise only, which LoadProgramInvoke fulfils before it reads the file: 0 means
// accepted, 1 that another load is under way, 2 a space in the name. The promise is shared because
// the thread goes on after this returns.
int IPOPltf::LoadProgramAsync(std::string const& name, bool quiet) {
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> result = promise->get_future();
    RunLoader([this, name, quiet, promise] { LoadProgramInvoke(name, quiet, *promise); });
    return result.get();
}

// Reading is complete on return, yet the result is 0 for a file that failed as well; `failure`
// holds the reason then and is empty after success.
int IPOPltf::LoadProgramSynchronous(std::string const& name, bool quiet, std::string* failure) {
    std::promise<int> promise;
    std::future<int> result = promise.get_future();
    LoadProgramInvoke(name, quiet, promise, failure);
    return result.get();
}

void IPOPltf::LoadProgramInvoke(std::string const& name, bool quiet, std::promise<int>& promise, std::string* failure) {
    auto fail = [failure](std::string const& reason) {
        if (failure != nullptr) {
            *failure = reason;
        }
    };
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance()->addInternal(
            LogLevel::ERROR, "IPOPltf: Tried to load program %s but another program is still being loaded", name);
        fail("another mission is being loaded");
        promise.set_value(1);
        return;
    }
    if (name.find(' ') != std::string::npos) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "IPOPltf: Cannot load \"%s\" program, whitespace in filename not allowed!", name);
        fail("whitespace in file name not allowed");
        promise.set_value(2);
        return;
    }
    // From here the caller of LoadProgramAsync goes on while m_LoadMutex stays held, so Start is
    // refused until the load ends.
    promise.set_value(0);
    // Read into a list of its own: the mission loaded stays loaded (and
    // runs on) unless the new one reads whole.
    Commands list;
    std::string why;
    // A mission of nothing but Header entries reads without error but leaves the list empty.
    if (LoadXMLFile(name, quiet, list, &why) < 0 || list.empty()) {
        if (why.empty()) {
            why = "no commands in mission";
        }
        std::string const kept = getProgramFile();
        if (!kept.empty()) {
            Log::instance()->addInternal(LogLevel::WARN, "IPOPltf: %s not loaded (%s), %s stays loaded",
                                         StringUtils::Excerpt(name), why, kept);
        }
        fail(why);
        return;
    }
    InstallCommands(std::move(list), name);
    fail(std::string());
}

int IPOPltf::LoadXMLFile(std::string const& name, bool quiet, Commands& into, std::string* failure) {
    try {
        if (name.size() < 4) {
            Log::addError("IPOPltf - Empty filename to load!");
            Show("IPOPltf - Empty filename to load!");
            throw std::runtime_error("Empty filename!");
        }
        std::filesystem::path const folder = StateSingleton::m_Instance.rootPath / "Data" / "Missions";
        std::filesystem::path path;
        try {
            path = Filesystem::ResolveBelow(folder, name);
        } catch (std::exception const&) {
            path.clear(); // a name that leaves the folder counts as not found
        }
        Log::addInfo(" ");
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Starting to read program from %s",
                                     (path.empty() ? folder / name : path).string());
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
            Log::addError("IPOPltf - Program not found: " + StringUtils::Excerpt(name));
            Show("IPOPltf - Program not found: " + name);
            throw std::runtime_error("Program file " + name + " not found!");
        }
        if (std::filesystem::file_size(path, error) == 0) {
            Log::addError("File empty: " + StringUtils::Excerpt(name));
            Show("File empty: " + name);
            throw std::runtime_error("Program file " + name + " empty!");
        }
        into.clear();
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
            Log::addError("XML parsing failed!");
            Show("XML parsing failed!");
            throw std::runtime_error("XML parsing failed!");
        }
        tinyxml2::XMLElement const* root = document.FirstChildElement("Program");
        if (root == nullptr) {
            throw std::runtime_error("'Program' not found in programfile " + name + "!");
        }
        tinyxml2::XMLElement const* element = root->FirstChildElement();
        if (element == nullptr) {
            throw std::runtime_error("No entries in program");
        }
        for (; element != nullptr; element = element->NextSiblingElement()) {
            std::string const elementName = element->Name();
            if (elementName == "Header") {
                continue;
            }
            std::shared_ptr<CommandPltf> command = CreateCommand(elementName);
            // For an unknown element the cast of a null pointer gives null, and the check below
            // rejects it. Gains are set before the XML is read.
            if (auto* const move = dynamic_cast<CommandPltfMoveTo*>(command.get())) {
                move->SetControlParams(m_Gains[0], m_Gains[1], m_Gains[2], m_Gains[3]);
            }
            if (command == nullptr || !SetupAndAddCommand(command, element, quiet, into)) {
                char text[320];
                std::snprintf(text, sizeof(text), "Unknown or invalid command '%.255s' in program",
                              elementName.c_str());
                throw std::runtime_error(text);
            }
        }
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Program: %s with %d points", name,
                                     static_cast<int>(into.size()));
        Log::addInfo(" ");
        Show("Program loaded: " + name);
        return 0;
    } catch (std::exception const& e) {
        if (failure != nullptr) {
            *failure = StringUtils::Excerpt(StringUtils::EscapeControlCharacters(e.what()));
        }
        Log::addError("Could not parse mission " + StringUtils::Excerpt(name) + ": " +
                      StringUtils::EscapeControlCharacters(e.what()));
        Show("Error in loading");
        return -3;
    }
}

// Links the chain by index: the third command gets index 2 and predecessor 1, and command 1 gets 2
// as successors[0]. The first has itself, 0, as predecessor. interpreter and host are set after
// ReadXML, so reading must not rely on them.
bool IPOPltf::SetupAndAddCommand(std::shared_ptr<CommandPltf> const& command, tinyxml2::XMLElement const* element,
                                 bool quiet, Commands& into) {
    command->ReadXML(element, quiet);
    command->interpreter = this;
    command->host = host;
    if (command->valid) {
        int const index = static_cast<int>(into.size());
        if (index == 0) {
            command->predecessor = 0;
        } else {
            command->predecessor = index - 1;
            into.back()->successors[0] = index;
        }
        into.push_back(command);
    }
    if (command->disabled) {
        // Thrown even for a command already appended; LoadProgramInvoke drops the partly filled
        // list with the failed load.
        throw std::runtime_error("Disabled commands are not supported yet, please update the Grendle software!");
    }
    return command->valid;
}

void IPOPltf::InitializeMapWithStations(std::vector<DataTypes::Pose> stations, std::vector<DataTypes::Pose> alignments,
                                        std::string mapName) {
    // Waits for a running load, then builds the run under the same lock.
    std::lock_guard load(m_LoadMutex);
    // A refused call also deletes the mission loaded so far.
    if (stations.size() < 2 || stations.size() != alignments.size()) {
        Log::addWarn("IPOpltf: InitializeMapWithStations not possible. At least 2 stations must be defined!");
        DeleteAllLoading();
        return;
    }
    mappingStations = std::move(stations);
    mappingAlignments = std::move(alignments);
    mappingMapName = std::move(mapName);
    // Each station is driven to and its target aligned to in turn; the map is
    // saved and frozen at the end. Chained as a loaded mission is.
    Commands list;
    auto const append = [&](std::shared_ptr<CommandPltf> command) {
        command->interpreter = this;
        command->host = host;
        int const index = static_cast<int>(list.size());
        command->predecessor = index == 0 ? 0 : index - 1;
        if (index > 0) {
            list.back()->successors[0] = index;
        }
        list.push_back(std::move(command));
    };
    // Gives 2n + 1 commands: two stations make MoveTo, TargetAlignment, MoveTo, TargetAlignment
    // and the final save, indices 0 to 4.
    for (std::size_t i = 0; i < mappingStations.size(); ++i) {
        append(std::make_shared<CommandPltfMoveTo>(mappingStations[i], 0.5f));
        append(std::make_shared<CommandPltfTargetAlignment>(mappingAlignments[i]));
    }
    append(std::make_shared<CommandPltfSaveAndFreezeMap>(mappingMapName));
    {
        std::lock_guard lock(m_NameMutex);
        m_LoadedMission = "InitialMappingRun";
    }
    InstallCommands(std::move(list), "InitialMappingRun");
}

} // namespace Tarvik::ProgramsPltf
