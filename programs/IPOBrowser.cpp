// The program browser of operator panels without a file dialog (the serial
// display and its keys, a PLC through Modbus), and the deletion of program
// files for the PC clients.

#include "programs/IPO.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <system_error>

namespace Tarvik::Programs {

namespace {

// Answered for an index outside the listing, such as index 5 in a folder with 3 entries.
constexpr char kNoEntry[] = "n/a";
// Stays the result when the folder can't be opened, because GetFilenameLocked then leaves its out
// argument untouched.
constexpr char kDefaultEntry[] = "storage01.xml";

} // namespace

// Reads the folder afresh on each call, so indexes count only for the listing just made. The
// caller must hold m_BrowserMutex, as m_BrowsePath is read here without a lock. An unreadable
// folder gives opened = false, which sets it apart from an empty one.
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
    // The way up is offered only below the base folder. It is added before the sort, so its index
    // is decided by FileComparator like that of the other entries.
    if (!m_BrowsePath.empty()) {
        entries.emplace_back("../");
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops instead of
    // throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const name = it->path().filename().string();
        // Hidden entries, and files the atomic writer is still writing.
        if (name.empty() || name[0] == '.' || Filesystem::IsAtomicTemporary(it->path())) {
            continue;
        }
        // A separate error code keeps a failed type query from ending the listing; such an entry
        // is listed without a slash, as a file.
        std::error_code typeError;
        bool const isDirectory = it->is_directory(typeError);
        // Entries carry the path from Programs, not just the name: with m_BrowsePath "parts/", a
        // folder "old" becomes "parts/old/". LoadDirectoryOrProgram recognises a folder by that
        // trailing slash.
        entries.push_back(m_BrowsePath + name + (isDirectory ? "/" : ""));
    }
    std::sort(entries.begin(), entries.end(), StringUtils::FileComparator);
    return entries;
}

int IPO::GetFilename(int index, std::string& out) {
    std::lock_guard lock(m_BrowserMutex);
    return GetFilenameLocked(index, out);
}

// Expects m_BrowserMutex to be held, so that methods which already own the lock can list too.
// Besides the name it refreshes m_EntryCount, the limit that ProgShowCntIncrease checks against.
int IPO::GetFilenameLocked(int index, std::string& out) {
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

int IPO::GetProgShowCnt() const {
    std::lock_guard lock(m_BrowserMutex);
    return m_SelectedEntry;
}

// The index is stored as given; GetFilenameLocked does the range check when the name is looked up.
void IPO::SetProgShowCnt(int index) {
    std::lock_guard lock(m_BrowserMutex);
    m_SelectedEntry = index;
}

int IPO::GetProgShowCount() const {
    std::lock_guard lock(m_BrowserMutex);
    return m_EntryCount;
}

std::string IPO::GetProgPath() const {
    std::lock_guard lock(m_BrowserMutex);
    return m_BrowsePath;
}

// Stops at the last entry of the latest listing: with m_EntryCount 3 the selection ends at 2. The
// folder is not read again here, so the count must come from an earlier lookup.
void IPO::ProgShowCntIncrease() {
    std::lock_guard lock(m_BrowserMutex);
    if (m_SelectedEntry + 1 < m_EntryCount) {
        ++m_SelectedEntry;
    }
}

void IPO::ProgShowCntDecrease() {
    std::lock_guard lock(m_BrowserMutex);
    if (m_SelectedEntry > 0) {
        --m_SelectedEntry;
    }
}

// Moves up one level for "../", otherwise replaces the whole browse path. A new path must be
// relative to Programs and end in a slash, since ListBrowseDirectory puts names directly behind
// it.
void IPO::SetProgPath(std::string const& path) {
    std::unique_lock lock(m_BrowserMutex);
    if (path == "../" || path == "..") {
        // The search starts before the trailing slash: "a/b/" finds the slash at 1 and becomes
        // "a/", while "a/" finds none and becomes the base folder. The size check keeps size - 2
        // from wrapping around.
        std::size_t const slash =
            m_BrowsePath.size() > 1 ? m_BrowsePath.find_last_of('/', m_BrowsePath.size() - 2) : std::string::npos;
        m_BrowsePath = slash == std::string::npos ? std::string() : m_BrowsePath.substr(0, slash + 1);
        // Going up brings back the selection that was current when the folder was entered; with an
        // empty stack the index stays as it is.
        if (!m_SelectionStack.empty()) {
            m_SelectedEntry = m_SelectionStack.back();
            m_SelectionStack.pop_back();
        }
        return;
    }
    if (path.find("..") != std::string::npos) {
        // Released first, so that logging does not hold up other users of the browser.
        lock.unlock();
        Log::addWarn("IPO: Changing to a relative path is not supported!");
        return;
    }
    if (std::filesystem::path(path).is_absolute()) {
        return;
    }
    // Replaced rather than appended, because listed entries already contain the path from
    // Programs.
    m_BrowsePath = path;
    m_SelectionStack.push_back(m_SelectedEntry);
}

// Copies index and name under one lock so that they match, then logs and updates the display
// without holding it.
void IPO::SendCurrentProgShowName() {
    std::string text = kDefaultEntry;
    int selected = 0;
    {
        std::lock_guard lock(m_BrowserMutex);
        selected = m_SelectedEntry;
        GetFilenameLocked(selected, text);
    }
    // Shows only the last path part and keeps a folder's slash: "parts/old/" becomes "old/",
    // "parts/a.xml" becomes "a.xml", and "../" stays whole.
    if (text.size() > 1) {
        std::size_t const slash = text.find_last_of('/', text.size() - 2);
        if (slash != std::string::npos) {
            text = text.substr(slash + 1);
        }
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO:     Sending selected filename %d: %s", selected, text);
    StateSingleton::m_Instance.DisplaySetFilename(text);
}

std::string IPO::GetCurrentProgShowName() {
    std::string text = kDefaultEntry;
    std::lock_guard lock(m_BrowserMutex);
    GetFilenameLocked(m_SelectedEntry, text);
    return text;
}

// The listing at the end is made only to bring m_EntryCount up to date for the base folder; the
// name it finds is dropped.
void IPO::GotoBasedir() {
    std::lock_guard lock(m_BrowserMutex);
    m_BrowsePath.clear();
    m_SelectedEntry = 0;
    m_SelectionStack.clear();
    std::string ignored;
    GetFilenameLocked(0, ignored);
}

// A trailing slash means a folder: the browser enters it, the display gets the new selection and
// the result is -1. Otherwise the call blocks until the load has reported its code.
int IPO::LoadDirectoryOrProgram(std::string const& entry) {
    if (!entry.empty() && entry.back() == '/') {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Changing program directory %s", entry);
        SetProgPath(entry);
        SendCurrentProgShowName();
        return -1;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "IPO: Loading program %s", entry);
    // Stopped, replaced and the offsets reset only where the file is read whole.
    auto promise = std::make_shared<std::promise<int>>();
    std::future<int> answer = promise->get_future();
    RunDetached([this, entry, promise] {
        LoadOptions options;
        options.browser = true;
        LoadProgramInvoke(entry, false, [&promise](int code) { promise->set_value(code); }, options);
    });
    return answer.get();
}

int IPO::LoadCurrentDirectoryOrProgram() { return LoadDirectoryOrProgram(GetCurrentProgShowName()); }

// Folders, "../" and names that don't exist give false; the error code overload keeps a failed
// query from throwing. The two strings are joined as they are, so the directory has to end in a
// separator.
bool IPO::IsSelectedEntryAFile() {
    std::error_code error;
    return std::filesystem::is_regular_file(GetProgramsDirectoryAbsolute() + GetCurrentProgShowName(), error);
}

// Collects the cause in failure, where an empty string means success, and then reports to the
// caller, the log and the displays from one place. When reason is given it is also written on
// success, as an empty string.
bool IPO::DeleteProgramFile(std::string const& fileName, std::string* reason) {
    std::filesystem::path const folder = StateSingleton::m_Instance.rootPath / "Data" / "Programs";
    std::string failure;
    std::filesystem::path target;
    try {
        // Checked first, because joining an absolute path to a folder with std::filesystem drops
        // the folder.
        if (std::filesystem::path(fileName).is_absolute()) {
            throw std::invalid_argument("path is not in Programs");
        }
        try {
            target = Filesystem::ResolveBelow(folder, Filesystem::CleanupPath(fileName).string());
        } catch (Filesystem::PathOutsideFolderException const&) {
            // Gives the same reason text as an absolute path; the outer catch turns it into
            // failure.
            throw std::invalid_argument("path is not in Programs");
        }
        std::error_code error;
        // Nothing there is a failure too: the caller asked for a file that is not.
        if (!std::filesystem::remove(target, error) && !error) {
            failure = "file does not exist";
        } else if (error) {
            failure = error.message();
        }
    } catch (std::exception const& e) {
        failure = e.what();
    }
    if (reason != nullptr) {
        *reason = failure;
    }
    if (!failure.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not delete program %s: %s",
                                     StringUtils::Excerpt(fileName), failure);
        StateSingleton::DisplayAndServerSetMessage("Could not delete program " + StringUtils::Excerpt(fileName));
        return false;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Deleted program %s", StringUtils::Excerpt(fileName));
    StateSingleton::DisplayAndServerSetMessage("Deleted program " + StringUtils::Excerpt(fileName));
    return true;
}

} // namespace Tarvik::Programs
