// The load entry points: whether a load request is accepted, the load on a
// detached thread or on the caller's, and positioning at a given command.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <filesystem>
#include <future>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

// Why a program name is refused, or empty when it stays below the program
// directory. Symbolic links that lead out of the directory count as leaving it.
std::string OutsideReason(std::filesystem::path const& folder, std::string const& fileName) {
    if (fileName.empty()) {
        return std::string(); // refused by the loader as an empty name
    }
    if (std::filesystem::path(fileName).is_absolute()) {
        return "absolute path not allowed";
    }
    std::filesystem::path cleaned;
    try {
        cleaned = Filesystem::CleanupPath(fileName);
    } catch (std::exception const& e) {
        return e.what();
    }
    if (cleaned.empty() || cleaned == ".") {
        return std::string();
    }
    try {
        Filesystem::ResolveBelow(folder, cleaned.string());
    } catch (std::exception const& e) {
        return e.what();
    }
    return std::string();
}

// Why the file below the program directory cannot be read as a program, or
// empty when it is there to be read.
std::string MissingReason(std::filesystem::path const& folder, std::string const& fileName) {
    if (fileName.empty()) {
        return "no file name";
    }
    std::error_code error;
    std::filesystem::file_status const status = std::filesystem::status(folder / fileName, error);
    if (!std::filesystem::exists(status)) {
        return "file does not exist";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "not a file";
    }
    return std::string();
}

} // namespace

IPO::~IPO() {
    // Detached load and start-at threads work on this interpreter; wait for them.
    std::unique_lock lock(m_ThreadLife->mutex);
    m_ThreadLife->ended.wait(lock, [this] { return m_ThreadLife->running == 0; });
}

void IPO::RunDetached(std::function<void()> work) {
    std::shared_ptr<ThreadLife> life = m_ThreadLife;
    {
        std::lock_guard lock(life->mutex);
        ++life->running;
    }
    std::thread([life, work = std::move(work)] {
        try {
            work();
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: %s", std::string(e.what()));
        }
        std::lock_guard lock(life->mutex);
        --life->running;
        life->ended.notify_all();
    }).detach();
}

void IPO::InstallPrograms(std::vector<RobotProgram>& read, std::string const& fileName, bool quiet) {
    // Cleared first, so that the control cycle stops walking the list.
    SetReplayRunning(false);
    m_Brake = NoBrake;
    m_PathMoving = false;
    currentCommandIdx = -1;
    {
        std::lock_guard lock(m_CommandListMutex);
        programs.swap(read);
        m_Pending.clear();
        m_HasPending = false;
    }
    activeProgramIdx = 0;
    loadedFileName = fileName;
    lastQuiet = quiet;
    activeProgramName = programs.front().name;
    activeCommandCount = static_cast<int>(programs.front().commands.size());
}

std::vector<RobotProgram>& IPO::ReadTarget() { return m_ReadInto != nullptr ? *m_ReadInto : programs; }

void IPO::LoadProgramInvoke(std::string fileName, bool quiet, std::function<void(int)> const& accepted,
                            LoadOptions const& options) {
    auto fail = [&options](std::string const& reason) {
        if (options.failure != nullptr) {
            *options.failure = reason;
        }
    };
    // The name and the file are looked at before anything is stopped: a
    // request refused for them changes nothing.
    if (fileName.find(' ') != std::string::npos) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", fileName);
        fail("whitespace in file name not allowed");
        accepted(LoadWhitespace);
        return;
    }
    std::string const folder = GetProgramsDirectoryAbsolute();
    std::string const reason = OutsideReason(folder, fileName);
    if (!reason.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Cannot load \"%s\" program: %s", fileName, reason);
        fail(reason);
        accepted(LoadOutsideDirectory);
        return;
    }
    std::string const missing = MissingReason(folder, fileName);
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    bool busy = !load.owns_lock();
    if (!busy) {
        // A load that has read its file and waits for the program it
        // replaces to come to rest has let go of the load lock.
        std::lock_guard lock(m_CommandListMutex);
        busy = m_FileLoading;
    }
    if (busy) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Tried to load program %s but another program is still being loaded",
                                     fileName);
        fail("another program is being loaded");
        accepted(LoadBusy);
        return;
    }
    // From the acceptance until the load has ended, which programs it
    // leaves is not known yet.
    {
        std::lock_guard lock(m_CommandListMutex);
        m_FileLoading = true;
        m_LoadingFile = fileName;
    }
    struct LoadEnd {
        IPO& ipo;
        ~LoadEnd() {
            std::lock_guard lock(ipo.m_CommandListMutex);
            ipo.m_FileLoading = false;
            ipo.m_LoadingFile.clear();
        }
    } const loadEnd{*this};
    accepted(LoadAccepted);
    if (onLoadAccepted) {
        onLoadAccepted(fileName);
    }
    if (options.browser && !missing.empty()) {
        // A browser's load of a file that is not there reads nothing.
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Cannot load \"%s\" program: %s", fileName,
                                     missing);
        StateSingleton::DisplayAndServerSetMessage("Error in loading");
        fail(missing);
        return;
    }

    // The new program is read into a list of its own while the loaded one
    // stays as it is (and runs on, when it runs): a file that does not read
    // changes nothing.
    std::vector<RobotProgram> read;
    m_ReadInto = &read;
    m_LoadFailure.clear();
    int result = -1;
    try {
        result = LoadXMLFile(0, fileName, quiet, -1);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Loading %s failed: %s", fileName,
                                     std::string(e.what()));
        m_LoadFailure = StringUtils::Excerpt(e.what());
    }
    m_ReadInto = nullptr;
    if (result < 0 || read.empty() || read.front().commands.empty()) {
        // Also a file without commands.
        std::string why = result < 0 ? m_LoadFailure : std::string("no commands in program");
        if (result < 0 && !missing.empty()) {
            why = missing;
        } else if (why.empty()) {
            why = "the program does not read";
        }
        std::string const kept = GetMainProgramFile();
        if (!kept.empty()) {
            Log::instance()->addInternal(Logging::LogLevel::WARN, "IPO: %s not loaded (%s), %s stays loaded", fileName,
                                         why, kept);
        }
        fail(why);
        return;
    }

    // Read whole: the program it replaces is stopped now. A moving one
    // brakes to rest first, without the load lock: the brake takes the run
    // lock, which comes before the load lock. The flag set above keeps other
    // loads out meanwhile.
    load.unlock();
    if (options.browser) {
        Stop(USER, "");
    }
    if (!OnCycleThread()) {
        BrakeFirst(BrakeToReplace, USER, std::string());
    }
    load.lock();
    bool const replaced = GetProgramCount() > 0;
    InstallPrograms(read, fileName, quiet);
    if (replaced) {
        // The variables of the programs replaced go with them.
        Log::addInfo("IPO:    Deleting All Programs");
        if (type != MoveTo && memory != nullptr) {
            memory->Clear();
        }
    }
    if (options.browser) {
        OffsetReset();
    }
    fail(std::string());
}

int IPO::LoadProgramAsync(std::string const& fileName, bool quiet) {
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> answer = promise->get_future();
    RunDetached([this, fileName, quiet, promise] {
        LoadProgramInvoke(fileName, quiet, [&promise](int code) { promise->set_value(code); }, LoadOptions());
    });
    return answer.get();
}

int IPO::LoadProgramSynchronous(std::string const& fileName, bool quiet, std::string* failure) {
    std::promise<int> promise;
    std::future<int> answer = promise.get_future();
    LoadOptions options;
    options.failure = failure;
    LoadProgramInvoke(fileName, quiet, [&promise](int code) { promise.set_value(code); }, options);
    return answer.get();
}

std::string IPO::LoadProgramWithReason(std::string const& fileName) {
    std::string failure;
    LoadOptions options;
    options.browser = true;
    options.failure = &failure;
    LoadProgramInvoke(fileName, false, [](int) {}, options);
    return failure;
}

int IPO::StartAt(std::string const& fileName, int command, bool async) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Start at command requested: program '%s', command %d",
                                 fileName, command);
    if (running) {
        Log::addError("IPO: Can not set start command while program is running");
        throw std::runtime_error("program is running");
    }
    int found = -1;
    {
        // A load on another thread changes the list meanwhile.
        std::lock_guard lock(m_CommandListMutex);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (programs[i].name == fileName) {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    if (found < 0 && async) {
        // The load and the positioning on one thread: a load that fails
        // leaves the programs loaded before, which are not positioned.
        auto promise = std::make_shared<std::promise<int>>();
        std::future<int> answer = promise->get_future();
        RunDetached([this, fileName, command, promise] {
            std::string failure;
            LoadOptions options;
            options.failure = &failure;
            LoadProgramInvoke(fileName, true, [&promise](int code) { promise->set_value(code); }, options);
            if (failure.empty()) {
                StartAtInternal(0, command);
            } else {
                Log::addError("IPO: Could not start at command: Load program failed");
            }
        });
        if (answer.get() != LoadAccepted) {
            throw std::runtime_error("could not load program");
        }
        return 1;
    }
    if (found < 0) {
        std::string failure;
        if (LoadProgramSynchronous(fileName, true, &failure) != LoadAccepted || !failure.empty()) {
            Log::addError("IPO: Could not start at command: Load program failed");
            return 0;
        }
        found = 0;
    }
    if (StartAtInternal(found, command)) {
        return 1;
    }
    Log::addError("IPO: Start at command failed");
    return 0;
}

} // namespace Tarvik::Programs
