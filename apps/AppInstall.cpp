// Installing apps from zip packages, updating installed apps in place,
// backing apps up into installable zip files, removing apps, and the
// manager's temporary folders.

#include "apps/AppManager.h"

#include "foundation/Compression.h"
#include "foundation/Configuration.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"

#include <tinyxml2.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace Tarvik::Apps {

namespace fs = std::filesystem;
using Logging::LogLevel;

namespace {

Log* Logger() { return Log::instance(); }

constexpr char const* Busy = "another app is still being processed";
constexpr char const* AppDataDir = "AppData";

// The executables the folder's tkapp.xml names (empty without one).
std::set<std::string> ExecutablePaths(fs::path const& folder) {
    std::set<std::string> paths;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile((folder / "tkapp.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        return paths;
    }
    tinyxml2::XMLElement const* app = document.FirstChildElement("App");
    for (tinyxml2::XMLElement const* e = app != nullptr ? app->FirstChildElement("executable") : nullptr; e != nullptr;
         e = e->NextSiblingElement("executable")) {
        if (char const* path = e->Attribute("path")) {
            paths.insert(path);
        }
    }
    return paths;
}

// Refuses what an unpacked package must not bring: symbolic links anywhere,
// an app folder named as the manager's temporary folder, executables that
// leave their app folder.
void CheckPackage(fs::path const& extraction, std::vector<fs::path> const& folders, std::string const& tempName) {
    for (auto it = fs::recursive_directory_iterator(extraction); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) {
            throw std::runtime_error("Could not install app(s): the package holds the symbolic link \"" +
                                     it->path().lexically_relative(extraction).string() + "\"");
        }
    }
    for (fs::path const& folder : folders) {
        std::string const name = folder.filename().string();
        if (name == tempName) {
            throw std::runtime_error("Could not install app(s): an app folder must not be named \"" + name + "\"");
        }
        for (std::string const& path : ExecutablePaths(folder)) {
            if (!Filesystem::IsBelow(folder, path)) {
                throw std::runtime_error("Could not install app(s): the executable \"" + path + "\" of app folder \"" +
                                         name + "\" lies outside its folder");
            }
        }
    }
}

// The journal of an update: "<undo>.steps" beside the undo folder.
fs::path JournalOf(fs::path const& undo) {
    fs::path journal = undo;
    journal += ".steps";
    return journal;
}

// Appends one line to the journal and puts it on the disk before the step
// it names is taken.
void AppendToJournal(fs::path const& journal, std::string const& line) {
    fs::create_directories(journal.parent_path());
    int const fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "could not write the update journal");
    }
    std::string const text = line + "\n";
    bool const written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int const error = errno;
    ::close(fd);
    if (!written) {
        throw std::system_error(error, std::generic_category(), "could not write the update journal");
    }
}

// The replacements of one update, undone in reverse order when a step fails.
class UpdateSteps {
public:
    UpdateSteps(fs::path target, fs::path undo)
        : m_Target(std::move(target)), m_Undo(std::move(undo)), m_Journal(JournalOf(m_Undo)) {}

    // Moves the installed entry (file or folder) aside.
    void MoveAside(fs::path const& relative) {
        fs::path const installed = m_Target / relative;
        if (!fs::exists(fs::symlink_status(installed))) {
            return;
        }
        fs::path const aside = m_Undo / relative;
        fs::create_directories(aside.parent_path());
        AppendToJournal(m_Journal, "aside " + relative.generic_string());
        fs::rename(installed, aside);
        m_Steps.push_back({relative, true, false});
    }
    // Moves the package's entry into the installed folder.
    void MoveIn(fs::path const& source, fs::path const& relative) {
        fs::path const installed = m_Target / relative;
        fs::create_directories(installed.parent_path());
        AppendToJournal(m_Journal, "in " + relative.generic_string());
        fs::rename(source, installed);
        m_Steps.push_back({relative, false, true});
    }
    // The update is complete: without its journal it is never undone.
    void Finish() {
        std::error_code error;
        fs::remove(m_Journal, error);
    }
    void Undo() noexcept {
        for (auto it = m_Steps.rbegin(); it != m_Steps.rend(); ++it) {
            std::error_code error;
            if (it->added) {
                fs::remove_all(m_Target / it->relative, error);
            }
            if (it->movedAside) {
                fs::rename(m_Undo / it->relative, m_Target / it->relative, error);
            }
            if (error) {
                Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not restore \"%s\": %s",
                                      (m_Target / it->relative).string(), error.message());
            }
        }
        m_Steps.clear();
        Finish();
    }

private:
    struct Step {
        fs::path relative;
        bool movedAside;
        bool added;
    };
    fs::path m_Target;
    fs::path m_Undo;
    fs::path m_Journal;
    std::vector<Step> m_Steps;
};

} // namespace

void AppManager::InstallAppAsync(std::filesystem::path const& package, InstallSuccess onSuccess,
                                 InstallFailure onFailure, bool update) {
    StartOperation([this, package, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure), update] {
        std::unique_lock lock(m_operationMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            onFailure(package, Busy);
            return;
        }
        try {
            InstallApp(package, update);
        } catch (std::exception const& e) {
            onFailure(package, e.what());
            return;
        }
        onSuccess();
    });
}

void AppManager::InstallApp(std::filesystem::path const& package, bool update) {
    Log::addInfo("AppManager: Installing app...");
    std::vector<fs::path> installed;
    fs::path extraction;
    try {
        extraction = CreateTempUniqueDir();
        Compression::Unzip(m_appsDir, fs::path("..") / package, extraction);
        std::vector<fs::path> const folders = CheckFolderForApps(extraction);
        if (folders.empty()) {
            Log::addError("Could not install app(s): No apps in installation package. Is the directory structure correct?");
            throw std::runtime_error(
                "Could not install app(s): No apps in installation package. Is the directory structure correct?");
        }
        CheckPackage(extraction, folders, m_tempDir.filename().string());
        for (fs::path const& folder : folders) {
            fs::path const target = m_appsDir / folder.filename();
            if (!update && fs::exists(target / "tkapp.xml")) {
                throw std::runtime_error("Could not install app, directory \"" + folder.filename().string() +
                                         "\" exists");
            }
        }
        for (fs::path const& folder : folders) {
            fs::path const target = m_appsDir / folder.filename();
            Logger()->addInternal(LogLevel::INFO, "Installing app directory \"%s\"", target.string());
            if (!fs::exists(target)) {
                InstallAppFromDirectory(folder, target);
            } else if (fs::exists(target / "tkapp.xml")) {
                UpdateAppFromDirectory(folder, target, extraction.parent_path() / (extraction.filename().string() + "_undo") /
                                                           folder.filename());
            } else {
                Logger()->addInternal(
                    LogLevel::WARN,
                    "App directory \"%s\" exists but does not contain an app config file. Deleting directory.",
                    target.string());
                fs::remove_all(target);
                InstallAppFromDirectory(folder, target);
            }
            installed.push_back(target);
        }
        std::error_code error;
        fs::remove_all(extraction, error);
        fs::remove_all(extraction.parent_path() / (extraction.filename().string() + "_undo"), error);
        if (error) {
            Logger()->addInternal(LogLevel::ERROR,
                                  "AppManager: Could not delete temporary extraction directory \"%s\" after installing "
                                  "app: %s",
                                  extraction.string(), error.message());
        }
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not install app: %s", std::string(e.what()));
        // What was unpacked (links included) does not wait for the next start.
        std::error_code ignored;
        if (!extraction.empty()) {
            fs::remove_all(extraction, ignored);
            fs::remove_all(extraction.parent_path() / (extraction.filename().string() + "_undo"), ignored);
        }
        throw std::runtime_error(e.what());
    }
    for (fs::path const& folder : installed) {
        LoadApp(folder, true);
    }
    ::sync();
}

void AppManager::InstallAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target) {
    Logger()->addInternal(LogLevel::INFO, "AppManager: Installing app directory \"%s\"", target.filename().string());
    fs::rename(source, target);
    MakeBinariesExecutable(target);
}

void AppManager::UpdateAppFromDirectory(std::filesystem::path const& source, std::filesystem::path const& target,
                                        std::filesystem::path const& undo) {
    Logger()->addInternal(LogLevel::INFO, "AppManager: Updating app to directory \"%s\"", target.filename().string());
    if (!fs::is_directory(target)) {
        throw std::runtime_error("Could not update app, it is not installed");
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile((target / "tkapp.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("could not read app configuration file");
    }
    if (document.FirstChildElement("App") == nullptr) {
        throw std::runtime_error("could not find element \"App\" in app configuration file");
    }
    char const* nameAttribute = document.FirstChildElement("App")->Attribute("name");
    std::string const name = nameAttribute != nullptr ? nameAttribute : "";
    std::set<std::string> const executables = ExecutablePaths(target);
    bool unloaded = false;
    if (!name.empty()) {
        std::shared_ptr<App> const app = GetApp(name);
        if (app != nullptr && app->IsRunning()) {
            throw std::runtime_error("app \"" + name + "\" is enabled");
        }
        Logger()->addInternal(LogLevel::INFO, "AppManager: Updating app \"%s\"...", name);
        unloaded = UnloadApp(name) && app != nullptr;
    } else {
        Logger()->addInternal(LogLevel::WARN,
                              "AppManager: Could not read name of app in path \"%s\", trying to update it without "
                              "checking whether it is running!",
                              target.string());
    }
    UpdateSteps steps(target, undo);
    try {
        for (char const* file : {"tkapp.xml", "ui.xml"}) {
            if (fs::exists(source / file)) {
                Logger()->addInternal(LogLevel::INFO, "AppManager: Updating file \"%s\"...", std::string(file));
                steps.MoveAside(file);
                steps.MoveIn(source / file, file);
            }
        }
        for (std::string const& path : executables) {
            // Only files inside the app's folder are touched.
            if (!Filesystem::IsBelow(target, path) || !Filesystem::IsBelow(source, path)) {
                Logger()->addInternal(LogLevel::WARN,
                                      "AppManager: app executable \"%s\" lies outside the app folder, not updated", path);
                continue;
            }
            fs::path const relative = fs::path(path).lexically_normal();
            if (fs::exists(source / relative)) {
                Logger()->addInternal(LogLevel::INFO, "AppManager: Updating executable \"%s\"...", path);
                steps.MoveAside(relative);
                steps.MoveIn(source / relative, relative);
                MakeBinaryExecutable(target / relative);
            } else {
                Logger()->addInternal(LogLevel::WARN,
                                      "AppManager: app executable \"%s\" is defined in \"%s\" but does not exist in the "
                                      "app archive. Keeping the original file (if present).",
                                      path, std::string("tkapp.xml"));
            }
        }
        if (fs::is_directory(target / AppDataDir)) {
            Logger()->addInternal(LogLevel::INFO, "AppManager: Clearing directory \"%s\"...", std::string(AppDataDir));
            steps.MoveAside(AppDataDir);
        }
        if (fs::is_directory(source / AppDataDir)) {
            Logger()->addInternal(LogLevel::INFO, "AppManager: Updating directory \"%s\"...", std::string(AppDataDir));
            steps.MoveIn(source / AppDataDir, AppDataDir);
        }
    } catch (std::exception const&) {
        // All or nothing: the installed app is as it was, and loaded again.
        steps.Undo();
        if (unloaded) {
            LoadApp(target, true);
        }
        throw;
    }
    steps.Finish();
    Logger()->addInternal(LogLevel::INFO, "AppManager: Update of app \"%s\" finished", name);
}

void AppManager::BackupAppAsync(std::string const& name, BackupResult onSuccess, BackupResult onFailure) {
    StartOperation([this, name, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)] {
        std::unique_lock lock(m_operationMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            onFailure(name, Busy);
            return;
        }
        std::string relative;
        try {
            fs::path const archive = BackupApp(name);
            relative = archive.lexically_relative(m_dataDir).string();
            if (relative.empty() || relative.rfind("..", 0) == 0) {
                throw std::runtime_error("the backup \"" + archive.string() + "\" lies outside the data folder");
            }
        } catch (std::exception const& e) {
            onFailure(name, e.what());
            return;
        }
        onSuccess(name, relative);
    });
}

std::filesystem::path AppManager::BackupApp(std::string const& name) {
    Logger()->addInternal(LogLevel::INFO, "AppManager: Creating backup of app \"%s\"...", name);
    try {
        std::shared_ptr<App> const app = GetApp(name);
        if (app == nullptr) {
            throw std::runtime_error("Could not create backup of app \"" + name + "\": does not exist or is not loaded");
        }
        fs::path const folder = m_appsDir / app->m_folder;
        if (!fs::is_directory(folder)) {
            throw std::runtime_error("Could not zip app directory \"" + folder.string() + "\": does not exist");
        }
        fs::path const archive = CreateTempUniqueDir() / (name + ".zip");
        Compression::Zip(m_appsDir, folder, archive);
        if (!fs::exists(archive)) {
            throw std::runtime_error("Target zip file does not exist");
        }
        return archive;
    } catch (std::exception const& e) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not backup app: %s", std::string(e.what()));
        // The reason reaches the caller.
        throw std::runtime_error(e.what());
    }
}

void AppManager::RemoveApp(std::string const& name) {
    Logger()->addInternal(LogLevel::INFO, "AppManager: Removing app \"%s\"...", name);
    std::shared_ptr<App> const app = GetApp(name);
    if (app == nullptr) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not remove app \"%s\": app not found", name);
    } else if (app->IsRunning()) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not remove app \"%s\": app is enabled", name);
    } else {
        std::error_code error;
        fs::remove_all(app->m_folder, error);
        if (error) {
            Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to remove directory \"%s\" of app \"%s\": %s",
                                  app->m_folder.string(), name, error.message());
        } else if (fs::exists(app->m_folder)) {
            Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed to remove directory \"%s\" of app \"%s\"",
                                  app->m_folder.string(), name);
        } else {
            Logger()->addInternal(LogLevel::INFO, "AppManager: Directory \"%s\" of app \"%s\" removed",
                                  app->m_folder.string(), name);
        }
        std::unique_lock lock(m_appsMutex);
        m_apps.erase(name);
    }
    ::sync();
}

bool AppManager::UnloadApp(std::string const& name) {
    std::unique_lock lock(m_appsMutex);
    auto const found = m_apps.find(name);
    if (found == m_apps.end()) {
        return true;
    }
    if (found->second->IsRunning()) {
        Logger()->addInternal(LogLevel::ERROR, "Could not unload app \"%s\", it is enabled", name);
        return false;
    }
    m_apps.erase(found);
    return true;
}

std::filesystem::path AppManager::CreateTempBaseDir() {
    if (!fs::exists(m_appsDir)) {
        fs::create_directories(m_appsDir);
    }
    if (fs::exists(m_tempDir) && !fs::is_directory(m_tempDir)) {
        throw std::runtime_error("Failed to create temporary directory: \"" + m_tempDir.string() +
                                 "\" exists but is no directory");
    }
    fs::create_directories(m_tempDir);
    return m_tempDir;
}

std::filesystem::path AppManager::CreateTempUniqueDir() {
    fs::path const base = CreateTempBaseDir();
    fs::path folder;
    do {
        folder = base / uuid::generate_uuid_v4();
    } while (fs::exists(folder));
    fs::create_directory(folder);
    return folder;
}

void AppManager::RollBackUnfinishedUpdates() {
    std::error_code error;
    if (!fs::is_directory(m_tempDir, error)) {
        return;
    }
    for (fs::directory_entry const& operation : fs::directory_iterator(m_tempDir, error)) {
        if (!operation.is_directory(error) || operation.is_symlink(error)) {
            continue;
        }
        for (fs::directory_entry const& entry : fs::directory_iterator(operation.path(), error)) {
            if (entry.path().extension() != ".steps" || !entry.is_regular_file(error)) {
                continue;
            }
            fs::path undo = entry.path();
            undo.replace_extension();
            std::string const app = undo.filename().string();
            fs::path const target = m_appsDir / app;
            std::vector<std::pair<std::string, fs::path>> steps;
            std::ifstream journal(entry.path());
            std::string line;
            while (std::getline(journal, line)) {
                std::size_t const blank = line.find(' ');
                fs::path const relative = blank == std::string::npos ? fs::path() : fs::path(line.substr(blank + 1));
                // Only entries inside the app's folder are touched.
                if (relative.empty() || !Filesystem::IsBelow(target, relative.string())) {
                    continue;
                }
                steps.emplace_back(line.substr(0, blank), relative.lexically_normal());
            }
            Logger()->addInternal(LogLevel::WARN,
                                  "AppManager: The update of app directory \"%s\" did not finish, restoring the "
                                  "installed version",
                                  app);
            for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
                std::error_code stepError;
                if (it->first == "in") {
                    fs::remove_all(target / it->second, stepError);
                } else if (it->first == "aside" && fs::exists(fs::symlink_status(undo / it->second))) {
                    fs::remove_all(target / it->second, stepError);
                    fs::rename(undo / it->second, target / it->second, stepError);
                }
                if (stepError) {
                    Logger()->addInternal(LogLevel::ERROR, "AppManager: Could not restore \"%s\": %s",
                                          (target / it->second).string(), stepError.message());
                }
            }
            fs::remove(entry.path(), error);
        }
    }
    ::sync();
}

std::uintmax_t AppManager::DeleteTempBaseDir() {
    std::error_code error;
    if (!fs::exists(m_tempDir, error)) {
        return 0;
    }
    Logger()->addInternal(LogLevel::INFO, "AppManager: Removing temporary directory \"%s\"...", m_tempDir.string());
    std::uintmax_t const removed = fs::remove_all(m_tempDir, error);
    if (error) {
        Logger()->addInternal(LogLevel::ERROR, "AppManager: Failed remove temporary directory: %s", error.message());
        return 0;
    }
    return removed;
}

} // namespace Tarvik::Apps
