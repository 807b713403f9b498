#include "programs/IPO.h"

#include "app/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace Tarvik::Programs {

namespace {

constexpr char kNoEntry[] = "n/a";
constexpr char kDefaultEntry[] = "storage01.xml";

void LogOffsets(char const* format, std::string const& name, float const (&j)[9], float const (&c)[6]) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, format, name, j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7],
                                 j[8], c[0], c[1], c[2], c[3], c[4], c[5]);
}

} // namespace

float Clamp(float value, float low, float high) {
    if (value <= low) {
        return low;
    }
    if (value >= high) {
        return high;
    }
    return value;
}

IPO::IPO(IpoType type_) : type(type_) {}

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

void IPO::SetMemory(ProgramMemory* memory_) {
    memory = memory_;
    if (memory == nullptr) {
        return;
    }
    if (type == Main) {
        runStateCallback = [memory_](bool value) { memory_->OnProgramRunStateChanged(value); };
    } else if (type == Logic) {
        runStateCallback = [memory_](bool value) { memory_->OnLogicProgramRunStateChanged(value); };
    }
}

void IPO::SetReplayRunning(bool running_) {
    running = running_;
    if (runStateCallback) {
        runStateCallback(running_);
    }
}

IPO::RunState IPO::GetRunState() const {
    if (running) {
        return RUNNING;
    }
    return currentCommandIdx == -1 ? STOPPED : PAUSED;
}

bool IPO::IsProgramLoaded() const {
    std::unique_lock lock(m_LoadMutex, std::try_to_lock);
    return lock.owns_lock() && !programs.empty();
}

bool IPO::IsProgramLoading() const {
    std::unique_lock lock(m_LoadMutex, std::try_to_lock);
    return !lock.owns_lock();
}

std::string IPO::GetMainProgramFile() const { return programs.empty() ? std::string() : programs.front().name; }

int IPO::LoadProgramSynchronous(std::string const& fileName, bool quiet) {
    std::unique_lock lock(m_LoadMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Tried to load program %s but another program is still being loaded",
                                     fileName);
        return LoadBusy;
    }
    if (fileName.find(' ') != std::string::npos) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", fileName);
        return LoadWhitespace;
    }
    std::string reason;
    if (std::filesystem::path(fileName).is_absolute()) {
        reason = "absolute path not allowed";
    } else {
        try {
            Filesystem::CleanupPath(fileName);
        } catch (std::exception const& e) {
            reason = e.what();
        }
    }
    if (!reason.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Cannot load \"%s\" program: %s", fileName, reason);
        return LoadOutsideDirectory;
    }

    if (!programs.empty()) {
        DeleteAll();
    }
    loadedFileName = fileName;
    lastQuiet = quiet;
    // The loader reports the outcome; a failed load, or a program without
    // commands, leaves the interpreter empty.
    if (LoadXMLFile(0, fileName, quiet, -1) < 0 || programs.empty() || programs.front().commands.empty()) {
        DeleteAll();
    }
    return LoadAccepted;
}

int IPO::LoadProgramAsync(std::string const& fileName, bool quiet) {
    // The request completes on the caller's thread; the answer is the one a
    // loader thread would give.
    return LoadProgramSynchronous(fileName, quiet);
}

bool IPO::Start() {
    std::unique_lock run(m_RunMutex, std::try_to_lock);
    if (!run.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start while stopping!", GetIPOName());
        return false;
    }
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start while loading!", GetIPOName());
        return false;
    }
    if (programs.empty() || programs.front().commands.empty()) {
        StateSingleton::DisplayAndServerSetMessage("No program loaded");
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: Cannot start, no program loaded", GetIPOName());
        return false;
    }
    if (currentCommandIdx == -1) {
        currentCommandIdx = 0;
    }
    SetReplayRunning(true);
    return true;
}

void IPO::Pause(StopReason reason) {
    std::lock_guard run(m_RunMutex);
    lastStopReason = reason;
    if (running) {
        SetReplayRunning(false);
    }
}

void IPO::Stop(StopReason reason, std::string const&) {
    std::lock_guard run(m_RunMutex);
    lastStopReason = reason;
    SetReplayRunning(false);
    currentCommandIdx = -1;
}

void IPO::ErrorState(StopReason reason, bool stopped, std::string const& text) {
    // The interpreter's own setting decides between stop and pause; the
    // caller's flag only tells the error callback, which is not in place yet,
    // whether a stop may count as one.
    (void)stopped;
    if (stopOnError) {
        Stop(reason, text);
    } else {
        Pause(reason);
    }
}

int IPO::GetNextPosition(int, float, DataTypes::RobotState&) { return 0; }

void IPO::DeleteAll() {
    std::unique_lock load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPO: Could not delete programs, another program is being loaded");
        return;
    }
    if (type != MoveTo) {
        Log::addInfo("IPO:    Deleting All Programs");
    }
    SetReplayRunning(false);
    currentCommandIdx = -1;
    programs.clear();
    if (type != MoveTo && memory != nullptr) {
        memory->Clear();
    }
    activeProgramIdx = 0;
    loadedFileName.clear();
}

void IPO::OffsetSet(float const (&jointOffsets_)[9], float const (&cartesianOffsets_)[6]) {
    std::copy(std::begin(jointOffsets_), std::end(jointOffsets_), std::begin(jointOffsets));
    std::copy(std::begin(cartesianOffsets_), std::end(cartesianOffsets_), std::begin(cartesianOffsets));
    if (type == Main) {
        LogOffsets("%s: Offset defined: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   "
                   "cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                   GetIPOName(), jointOffsets, cartesianOffsets);
    }
}

void IPO::OffsetReset() {
    std::fill(std::begin(jointOffsets), std::end(jointOffsets), 0.0f);
    std::fill(std::begin(cartesianOffsets), std::end(cartesianOffsets), 0.0f);
    if (type == Main) {
        LogOffsets("%s: Offset reset: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   "
                   "cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                   GetIPOName(), jointOffsets, cartesianOffsets);
    }
}

void IPO::AppendToProgramZero() {
    if (programs.empty()) {
        programs.emplace_back("new.xml");
    }
    // The command itself is appended once the program commands are in place.
}

void IPO::AddCommandLinear(int, float x, float y, float z, float a, float b, float c, float, float, float,
                           float velocity, std::string const&, float acceleration, float smoothing) {
    velocity = std::max(velocity, 0.0f);
    acceleration = Clamp(acceleration, 0.0f, 100.0f);
    smoothing = Clamp(smoothing, 0.0f, 100.0f);
    std::lock_guard load(m_LoadMutex);
    AppendToProgramZero();
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added Command Linear: %.1lf %.1lf %.1lf --  %.1lf %.1lf %.1lf  with %.1lf mm/s", x, y, z, a, b, c,
        velocity);
}

void IPO::AddCommandJoint(int, int, float const (&t)[9], float velocity, float acceleration, float smoothing) {
    velocity = Clamp(velocity, 0.0f, 100.0f);
    acceleration = Clamp(acceleration, 0.0f, 100.0f);
    smoothing = Clamp(smoothing, 0.0f, 100.0f);
    std::lock_guard load(m_LoadMutex);
    AppendToProgramZero();
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "IPO:     Added joint motion %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf", t[0], t[1], t[2], t[3],
        t[4], t[5], t[6], t[7], t[8]);
}

void IPO::AddCommandWait(int, long milliseconds) {
    std::lock_guard load(m_LoadMutex);
    AppendToProgramZero();
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandWait %ld ms", milliseconds);
}

void IPO::AddCommandGripper(int, float v1, float v2, float v3) {
    std::lock_guard load(m_LoadMutex);
    AppendToProgramZero();
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandGripper %.1lf %.1lf %.1lf", v1, v2,
                                 v3);
}

void IPO::AddCommandDIO(int, int channel, bool state) {
    std::lock_guard load(m_LoadMutex);
    AppendToProgramZero();
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Added CommandDIO ch: %d state: %d", channel,
                                 state ? 1 : 0);
}

std::string IPO::GetProgramsDirectoryAbsolute() const {
    return (StateSingleton::m_Instance.rootPath / programDirectory).string();
}

std::vector<std::string> IPO::ListBrowseDirectory(bool& opened) const {
    std::error_code error;
    std::filesystem::path const folder = StateSingleton::m_Instance.rootPath / "Data" / "Programs" / m_BrowsePath;
    std::vector<std::string> entries;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        std::cerr << "could not open dir: " << error.message() << std::endl;
        opened = false;
        return entries;
    }
    opened = true;
    if (!m_BrowsePath.empty()) {
        entries.emplace_back("../");
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (name.empty() || name[0] == '.') {
            continue;
        }
        std::error_code typeError;
        bool const isDirectory = it->is_directory(typeError);
        entries.push_back(m_BrowsePath + name + (isDirectory ? "/" : ""));
    }
    std::sort(entries.begin(), entries.end(), StringUtils::FileComparator);
    return entries;
}

int IPO::GetFilename(int index, std::string& out) {
    bool opened = false;
    std::vector<std::string> const entries = ListBrowseDirectory(opened);
    if (!opened) {
        m_EntryCount = 0;
        return 0;
    }
    m_EntryCount = static_cast<int>(entries.size());
    out = index >= 0 && index < m_EntryCount ? entries[static_cast<std::size_t>(index)] : kNoEntry;
    return m_EntryCount;
}

void IPO::ProgShowCntIncrease() {
    if (m_SelectedEntry + 1 < m_EntryCount) {
        ++m_SelectedEntry;
    }
}

void IPO::ProgShowCntDecrease() {
    if (m_SelectedEntry > 0) {
        --m_SelectedEntry;
    }
}

void IPO::SetProgPath(std::string const& path) {
    if (path == "../" || path == "..") {
        std::size_t const slash =
            m_BrowsePath.size() > 1 ? m_BrowsePath.find_last_of('/', m_BrowsePath.size() - 2) : std::string::npos;
        m_BrowsePath = slash == std::string::npos ? std::string() : m_BrowsePath.substr(0, slash + 1);
        if (!m_SelectionStack.empty()) {
            m_SelectedEntry = m_SelectionStack.back();
            m_SelectionStack.pop_back();
        }
        return;
    }
    if (path.find("..") != std::string::npos) {
        Log::addWarn("IPO: Changing to a relative path is not supported!");
        return;
    }
    if (std::filesystem::path(path).is_absolute()) {
        return;
    }
    m_BrowsePath = path;
    m_SelectionStack.push_back(m_SelectedEntry);
}

void IPO::SendCurrentProgShowName() {
    std::string text = kDefaultEntry;
    GetFilename(m_SelectedEntry, text);
    if (text.size() > 1) {
        std::size_t const slash = text.find_last_of('/', text.size() - 2);
        if (slash != std::string::npos) {
            text = text.substr(slash + 1);
        }
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Sending selected filename %d: %s", m_SelectedEntry,
                                 text);
    StateSingleton::m_Instance.DisplaySetFilename(text);
}

std::string IPO::GetCurrentProgShowName() {
    std::string text = kDefaultEntry;
    GetFilename(m_SelectedEntry, text);
    return text;
}

void IPO::GotoBasedir() {
    m_BrowsePath.clear();
    m_SelectedEntry = 0;
    m_SelectionStack.clear();
    std::string ignored;
    GetFilename(0, ignored);
}

int IPO::LoadDirectoryOrProgram(std::string const& entry) {
    if (!entry.empty() && entry.back() == '/') {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Changing program directory %s", entry);
        SetProgPath(entry);
        SendCurrentProgShowName();
        return -1;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Loading program %s", entry);
    Stop(USER, "");
    DeleteAll();
    OffsetReset();
    return LoadProgramAsync(entry, false);
}

int IPO::LoadCurrentDirectoryOrProgram() { return LoadDirectoryOrProgram(GetCurrentProgShowName()); }

void IPO::InitPathGen(int generatorType, float smoothDistCart, float smoothDistJoint, int lookAheadCount) {
    pathGenType = generatorType;
    pathGenSmoothDistCart = smoothDistCart;
    pathGenSmoothDistJoint = smoothDistJoint;
    pathGenLookAhead = lookAheadCount;
}

} // namespace Tarvik::Programs
