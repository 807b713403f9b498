// The load entry points: whether a load request is accepted, the load on a
// detached thread or on the caller's, and positioning at a given command.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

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

void IPO::LoadProgramInvoke(std::string fileName, bool quiet, std::function<void(int)> const& accepted) {
    // A moving program that the load replaces brakes to rest first, before
    // the load lock is taken: the brake takes the run lock, which comes
    // before the load lock.
    if (!OnCycleThread()) {
        BrakeFirst(BrakeToReplace, USER, std::string());
    }
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Tried to load program %s but another program is still being loaded",
                                     fileName);
        accepted(LoadBusy);
        return;
    }
    if (fileName.find(' ') != std::string::npos) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", fileName);
        // Free again before the caller hears of the refusal, so that its
        // next request is not taken for a load still running.
        load.unlock();
        accepted(LoadWhitespace);
        return;
    }
    std::string const reason = OutsideReason(GetProgramsDirectoryAbsolute(), fileName);
    if (!reason.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Cannot load \"%s\" program: %s", fileName, reason);
        load.unlock();
        accepted(LoadOutsideDirectory);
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

    if (!programs.empty()) {
        DeleteAll(false);
    }
    loadedFileName = fileName;
    lastQuiet = quiet;
    int result = -1;
    try {
        result = LoadXMLFile(0, loadedFileName, quiet, -1);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Loading %s failed: %s", fileName,
                                     std::string(e.what()));
    }
    if (result < 0 || programs.empty() || CommandCount(0) == 0) {
        // Also a file without commands: the interpreter is left empty.
        DeleteAll();
    }
}

int IPO::LoadProgramAsync(std::string const& fileName, bool quiet) {
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> answer = promise->get_future();
    RunDetached([this, fileName, quiet, promise] {
        LoadProgramInvoke(fileName, quiet, [&promise](int code) { promise->set_value(code); });
    });
    return answer.get();
}

int IPO::LoadProgramSynchronous(std::string const& fileName, bool quiet) {
    std::promise<int> promise;
    std::future<int> answer = promise.get_future();
    LoadProgramInvoke(fileName, quiet, [&promise](int code) { promise.set_value(code); });
    return answer.get();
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
        if (LoadProgramAsync(fileName, true) != LoadAccepted) {
            throw std::runtime_error("could not load program");
        }
        // Waits inside StartAtInternal until the load has ended.
        RunDetached([this, command] { StartAtInternal(0, command); });
        return 1;
    }
    if (found < 0) {
        if (LoadProgramSynchronous(fileName, true) != LoadAccepted) {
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
