/*
 * Runs the life of the apps and of the gRPC server they talk to. Folders are scanned and turned
 * into App objects, which are kept by name in m_apps. Enabling, disabling, starting and stopping
 * then work on those entries, and StartGrpcServer offers the service on the first port it can
 * bind. m_appsMutex guards the map, m_enableMutex lets one enable or disable through at a time,
 * and m_slotsMutex guards the list of open streams. Enables and disables can also run on worker
 * threads, which are joined before the apps are stopped for good. An app takes over the service
 * port when it starts, so the server has to be up before the apps are enabled.
 */
#include "apps/AppManager.h"

#include "foundation/Compression.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sstream>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Tarvik::Apps {

grpc::Status const STATUS_CANCELLED_APP_NOT_ENABLED(grpc::StatusCode::CANCELLED, "app is not installed or enabled");
grpc::Status const STATUS_CANCELLED_NO_ROBOT_MASTER(grpc::StatusCode::CANCELLED, "robot master not available");

// The details travel in the status's separate details field, so a client reads them apart from the
// message.
grpc::Status CreateStatusCancelled(std::string const& message, std::string const& details) {
    return grpc::Status(grpc::StatusCode::CANCELLED, message, details);
}

// As a static object the manager is destroyed at normal process exit, which runs the destructor's
// whole shutdown: server, operations, then apps.
std::unique_ptr<AppManager> AppManager::m_instance;

namespace {

// The machine's identifier as the operating system keeps it, else the host name.
std::string ReadDeviceId() {
    // The first file with a non-empty first line wins; a missing or empty one just leads to the
    // next.
    for (char const* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) {
            return id;
        }
    }
    // Without this file the name stays empty, so callers have to cope with an empty identifier.
    std::ifstream host("/etc/hostname");
    std::string name;
    std::getline(host, name);
    return name;
}

// Decides only whether StartGrpcServer logs its warning; the address is bound as it was given.
bool IsAllInterfaces(std::string const& address) {
    return address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]";
}

} // namespace

// The lambda gives the error code a place to live while the other constructor is called. If the
// working directory cannot be read, current_path returns an empty path and the data folder becomes
// the relative path "Data".
AppManager::AppManager()
    : AppManager([] {
          std::error_code error;
          return std::filesystem::current_path(error) / "Data";
      }()) {}

AppManager::AppManager(std::filesystem::path const& dataDir) {
    m_dataDir = dataDir;
    m_appsDir = m_dataDir / "Apps";
    // Temp is itself a direct sub-folder of Apps. CheckFolderForApps passes it over because it
    // looks for a tkapp.xml directly in each sub-folder, and unpacked apps lie deeper.
    m_tempDir = m_appsDir / "Temp";
    m_deviceId = ReadDeviceId();
    // An update that did not finish is undone first; then the temporary
    // folder is made anew, without what failed installs and earlier backups
    // left in it.
    RollBackUnfinishedUpdates();
    // A failure here is only logged, so a temporary folder that cannot be reset does not keep the
    // controller from starting.
    try {
        DeleteTempBaseDir();
        CreateTempBaseDir();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "AppManager: Could not reset temporary app directory: %s",
                                     std::string(e.what()));
    }
}

// The order matters: the server goes first, so that no call is still using the manager, then the
// worker threads, then the apps. The apps are stopped directly and not through DisableApp, so no
// callback runs during destruction.
AppManager::~AppManager() {
    m_running = false;
    if (m_server != nullptr) {
        // Open streams see m_running and end; what is still open after the
        // grace is cancelled, so that a call that never ends cannot hold up
        // the exit.
        m_server->Shutdown(std::chrono::system_clock::now() + ShutdownGrace);
        m_server->Wait();
        m_server.reset();
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Stopped gRPC server.");
    }
    // Joined before the lock is taken: an operation that registers an app needs m_appsMutex
    // exclusively and would wait forever for a thread that waits for it. An enable still under way
    // could also start its app after the loop had passed it.
    WaitForOperations();
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        entry.second->Stop();
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Stopped App \"%s\".", entry.first);
    }
}

AppManager* AppManager::Instance() {
    // The first callers may come at once (the writers of several Ovix
    // clients publishing the configuration).
    static std::mutex creation;
    // The mutex is not recursive, so nothing the constructor runs may call Instance(). The pointer
    // returned stays owned by m_instance.
    std::lock_guard const lock(creation);
    if (m_instance == nullptr) {
        m_instance = std::make_unique<AppManager>();
    }
    return m_instance.get();
}

void AppManager::LoadApps() { LoadApps(CheckFolderForApps(m_appsDir)); }

void AppManager::LoadApps(std::vector<std::filesystem::path> const& folders) {
    for (std::filesystem::path const& folder : folders) {
        // Without replacement the first folder that registers a name keeps it; a later folder with
        // the same app name is logged as an error and left out of the map.
        LoadApp(folder, false);
    }
}

std::vector<std::filesystem::path> AppManager::CheckFolderForApps(std::filesystem::path const& folder) {
    namespace fs = std::filesystem;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Checking %s for apps.", folder.string());
    std::vector<fs::path> found;
    if (!fs::is_directory(folder)) {
        Log::instance()->addInternal(Logging::LogLevel::WARN, "Apps folder \"%s\" not found", folder.string());
    } else {
        for (fs::directory_entry const& entry : fs::directory_iterator(folder)) {
            // symlink_status does not follow links, so a folder whose tkapp.xml is a dangling link
            // is still listed. LoadApp then reports it with an error line instead of it being
            // passed over silently.
            if (entry.is_directory() && fs::exists(fs::symlink_status(entry.path() / "tkapp.xml"))) {
                found.push_back(entry.path());
            }
        }
    }
    if (found.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "No apps found");
    } else {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Found %d apps:", static_cast<int>(found.size()));
        for (fs::path const& path : found) {
            std::ostringstream quoted;
            // Streaming a path puts it in quotes and escapes quotes inside it, so blanks in a
            // folder name show in the log.
            quoted << path.filename();
            Log::instance()->addInternal(Logging::LogLevel::INFO, "\t%s", quoted.str());
        }
    }
    return found;
}

// Reads the description, lets the other overload build and register the app, then attaches the
// user interface. A folder that does not exist gives an empty pointer without an error line.
std::shared_ptr<App> AppManager::LoadApp(std::filesystem::path const& folder, bool replace) {
    namespace fs = std::filesystem;
    try {
        if (!fs::is_directory(folder)) {
            return nullptr;
        }
        fs::path const description = folder / "tkapp.xml";
        if (!fs::is_regular_file(description)) {
            throw std::runtime_error("Did not find \"tkapp.xml\".");
        }
        auto const root = Configuration::Configuration::LoadFromXMLFile(description);
        auto const apps = root->GetSubConfig("App");
        // Exactly one App element is accepted: none and two or more both end in the same error.
        if (apps.size() != 1) {
            throw std::runtime_error("No \"App\" tag in \"tkapp.xml\".");
        }
        std::shared_ptr<App> app = LoadApp(apps.front(), folder, replace);
        if (app != nullptr) {
            App::UiXmlState ui;
            // The path is set even when there is no ui.xml; only the document pointer then stays
            // empty.
            ui.file = folder / "ui.xml";
            if (fs::is_regular_file(ui.file)) {
                // The document decodes XML entities and keeps white space as written, so texts of
                // the user interface are not trimmed.
                ui.document = std::make_shared<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
                ui.document->LoadFile(ui.file.c_str());
            }
            app->SetUiState(std::move(ui));
        }
        // std::filesystem errors derive from std::runtime_error, so an unreadable folder ends here
        // too, like a faulty description.
        return app;
    } catch (std::runtime_error const& e) {
        std::error_code ignored;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Can't load app in folder \"%s\": %s",
                                     fs::absolute(folder, ignored).string(), std::string(e.what()));
        return nullptr;
    }
}

std::shared_ptr<App> AppManager::LoadApp(std::shared_ptr<Configuration::Configuration> config,
                                         std::filesystem::path const& folder, bool replace) {
    std::filesystem::path const absolute = std::filesystem::absolute(folder);
    std::shared_ptr<App> app;
    try {
        app = App::FromConfig(config, absolute);
    } catch (Configuration::Configuration::ParameterNotFoundException const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not load app from directory \"%s\": %s",
                                     absolute.string(), std::string(e.what()));
        return nullptr;
    }
    if (app == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not load app from directory \"%s\".",
                                     absolute.string());
        return nullptr;
    }
    // GetApp releases the lock before it returns. That is needed, because DisableApp below looks
    // the app up again under the same mutex.
    std::shared_ptr<App> const previous = GetApp(app->m_name);
    if (previous != nullptr && !replace) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not load app \"%s\": an app with the same name already exists!",
                                     app->m_name);
        return app;
    }
    if (previous != nullptr && previous->IsRunning()) {
        // The replaced app's processes end first: once it leaves the map nothing could stop them.
        DisableApp(previous->m_name);
    }
    {
        // The exclusive lock covers only the exchange of the entry. Whoever still holds a pointer
        // to the replaced app keeps that object alive until letting go of it.
        std::unique_lock lock(m_appsMutex);
        m_apps[app->m_name] = app;
    }
    return app;
}

void MakeBinaryExecutable(std::filesystem::path const& file) {
    if (!std::filesystem::exists(file)) {
        throw std::runtime_error("Could not make file \"" + file.string() + "\" executable: file not found!");
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "AppManager: Making file \"%s\" executable", file.string());
    // Mode 0775 lets owner and group read, write and execute, and everyone else read and execute.
    if (::chmod(file.c_str(), 0775) != 0) {
        throw std::runtime_error("Could not make file \"" + file.string() + "\" executable: " + std::strerror(errno));
    }
}

// Reads the description from disk again, so it works on a folder that has not been loaded as an
// app. A description without an App element is no error here and changes nothing; with several,
// only the first one counts.
void AppManager::MakeBinariesExecutable(std::filesystem::path const& folder) {
    std::filesystem::path const description = folder / "tkapp.xml";
    if (!std::filesystem::exists(description)) {
        throw std::runtime_error("Could not find configuration file \"" + description.string() + "\"");
    }
    auto const apps = Configuration::Configuration::LoadFromXMLFile(description)->GetSubConfig("App");
    if (apps.empty()) {
        return;
    }
    for (auto const& executable : apps.front()->GetSubConfig("executable")) {
        // Only files inside the app's folder are touched.
        MakeBinaryExecutable(
            Filesystem::ResolveBelow(std::filesystem::absolute(folder), executable->GetParameter<std::string>("path")));
    }
}

// Blocks while an earlier server shuts down, then tries ports until one can be bound. It reports
// failure only through the log and m_port, so a caller has to look at m_port.
void AppManager::StartGrpcServer(std::string const& address, int port, RobotStateCopier updateRobotState,
                                 NewStateWaiter waitForNewRobotState, VariableReader getVariable,
                                 std::weak_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager) {
    if (m_server != nullptr) {
        // A second start replaces the server; the old one gives up its port first.
        m_server->Shutdown(std::chrono::system_clock::now() + ShutdownGrace);
        m_server->Wait();
        m_server.reset();
    }
    // The members the service works with are exchanged only after the old server has ended and
    // before the new one is built, because no lock guards them here.
    m_robotMaster = std::move(robotMaster);
    m_projectManager = std::move(projectManager);
    // One unsigned comparison checks both ends of the range. Port 0 wraps round to 4294967295 and
    // is refused, a negative port also becomes a huge number, and 65535 gives 65534 and passes.
    if (static_cast<unsigned>(port) - 1u > 65534u) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "port (\"%d\") is not in range [1 - 65535]. Using default %d", port, DefaultPort);
        port = DefaultPort;
    }
    m_updateRobotState = std::move(updateRobotState);
    m_waitForNewRobotState = std::move(waitForNewRobotState);
    m_getVariable = std::move(getVariable);
    if (IsAllInterfaces(address)) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "AppManager: the app service listens on all interfaces (%s); it has no "
                                     "authentication, every host that reaches the port can command the robot",
                                     address);
    }
    m_port = port;
    // The last port tried: from 5000 the attempts run up to 5009, ten in all.
    int const last = port + 9;
    while (true) {
        int selected = 0;
        std::string const endpoint = address + ":" + std::to_string(m_pickFreePort ? 0 : m_port.load());
        grpc::ServerBuilder builder;
        // A port that another server holds counts as taken, so the next one is tried.
        builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
        // With port 0 the system picks the port, and gRPC writes it to `selected` while
        // BuildAndStart runs, so it can be read only after that call.
        builder.AddListeningPort(endpoint, grpc::InsecureServerCredentials(), m_pickFreePort ? &selected : nullptr);
        builder.RegisterService(this);
        // The quota bounds the threads of this one server; a new one is made for each attempt
        // along with its builder.
        grpc::ResourceQuota quota("app service");
        quota.SetMaxThreads(MaxServiceThreads);
        builder.SetResourceQuota(quota);
        builder.SetMaxReceiveMessageSize(MaxReceivedMessageBytes);
        m_server = builder.BuildAndStart();
        if (m_server != nullptr) {
            if (m_pickFreePort) {
                m_port = selected;
            }
            Log::instance()->addInternal(Logging::LogLevel::INFO, "gRPC-Server listening on %s",
                                         address + ":" + std::to_string(m_port));
            return;
        }
        // A port picked by the system has no next one to try, so a failure then ends the search at
        // once.
        if (m_pickFreePort || m_port.load() >= last) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not start gRPC-Server on %s", endpoint);
            break;
        }
        // Taking the next port is the designed way around a port in use.
        Log::instance()->addInternal(Logging::LogLevel::INFO, "gRPC-Server: %s is in use, trying the next port",
                                     endpoint);
        ++m_port;
    }
    m_port = -1;
}

// Takes a slot if one is free, or takes one over from the busiest connection. The caller has to
// ask Taken() afterwards, since a refused stream still gets a constructed object.
AppManager::StreamSlot::StreamSlot(AppManager& manager, grpc::ServerContext* context, char const* method)
    : m_manager(manager), m_context(context), m_method(method), m_peer(context->peer()) {
    // What the log says of a stream that gives its slot up: it may have
    // ended by the time the line is written.
    std::string givenUpMethod;
    std::string givenUpPeer;
    int most = 0;
    {
        std::lock_guard lock(m_manager.m_slotsMutex);
        std::vector<StreamSlot*>& slots = m_manager.m_slots;
        if (slots.size() >= static_cast<std::size_t>(MaxOpenStreams)) {
            // The connection holding the most streams (of those holding as
            // many, the one with the oldest stream) and how many this one holds.
            std::map<std::string, int> held;
            for (StreamSlot const* slot : slots) {
                ++held[slot->m_peer];
            }
            // A connection without a stream gets the count 0 here, which cannot change the maximum
            // found below.
            int const own = held[m_peer];
            std::string const* busiest = nullptr;
            for (StreamSlot const* slot : slots) {
                // Only a strictly larger count replaces the choice. As the slots are kept oldest
                // first, a tie goes to the connection whose stream has been open longest.
                if (held[slot->m_peer] > most) {
                    most = held[slot->m_peer];
                    busiest = &slot->m_peer;
                }
            }
            // The gap of two keeps connections from taking slots from each other in turn. At 17 to
            // 15 the smaller one takes a slot and both hold 16; at 16 to 16 a further stream is
            // refused.
            if (busiest == nullptr || most < own + 2) {
                return;
            }
            auto const oldest = std::find_if(slots.begin(), slots.end(),
                                             [&](StreamSlot const* slot) { return slot->m_peer == *busiest; });
            StreamSlot* const given = *oldest;
            // Tells the destructor of that slot that its entry and its count are already gone. The
            // cancelled call may run on for a moment, so more calls than slots can be open
            // briefly.
            given->m_givenUp = true;
            slots.erase(oldest);
            // The call's context lives while its slot is registered.
            given->m_context->TryCancel();
            givenUpMethod = given->m_method;
            givenUpPeer = given->m_peer;
            m_manager.m_openStreams.fetch_sub(1);
        }
        slots.push_back(this);
        m_taken = true;
        m_manager.m_openStreams.fetch_add(1);
    }
    if (!givenUpMethod.empty()) {
        Log::instance()->addInternal(Logging::LogLevel::WARN,
                                     "AppManager: %s of %s ended, its connection held %d of the %d streams while "
                                     "another connection waited",
                                     givenUpMethod, givenUpPeer, most, MaxOpenStreams);
    }
}

AppManager::StreamSlot::~StreamSlot() {
    if (!m_taken) {
        return;
    }
    std::lock_guard lock(m_manager.m_slotsMutex);
    // Read under the mutex, because another stream's constructor may be taking this slot at the
    // same time. Without the check the slot would be counted down twice and the search below would
    // find nothing.
    if (m_givenUp) {
        return;
    }
    std::vector<StreamSlot*>& slots = m_manager.m_slots;
    slots.erase(std::find(slots.begin(), slots.end(), this));
    m_manager.m_openStreams.fetch_sub(1);
}

grpc::Status AppManager::TooManyStreams(char const* method) {
    Log::instance()->addInternal(Logging::LogLevel::WARN, "AppManager: %s refused, %d streams are open already",
                                 std::string(method), MaxOpenStreams);
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        "too many open streams (at most " + std::to_string(MaxOpenStreams) + ")");
}

// Tells a disabled app from an unknown one in the log only; the caller gets an empty pointer for
// both. The answer holds for the moment of the check, as the app can be disabled right after it.
std::shared_ptr<App> AppManager::IsAppRequestValid(std::string const& name) const {
    std::shared_ptr<App> app = GetApp(name);
    if (app != nullptr && app->IsRunning()) {
        return app;
    }
    if (app != nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "AppManager: App '%s' is disabled! Closing connection.",
                                     name);
    } else {
        // An unknown name is whatever text the client sent, so it goes through Excerpt; a known
        // one equals a registered name.
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "AppManager: App '%s' is not known! Closing connection.",
                                     StringUtils::Excerpt(name));
    }
    return nullptr;
}

// Returns a shared pointer, so the app stays valid for the caller even when it leaves the map
// meanwhile.
std::shared_ptr<App> AppManager::GetApp(std::string const& name) const {
    std::shared_lock lock(m_appsMutex);
    auto const found = m_apps.find(name);
    return found != m_apps.end() ? found->second : nullptr;
}

bool AppManager::IsAppEnabled(std::string const& name) const {
    auto const app = GetApp(name);
    return app != nullptr && app->IsRunning();
}

// The function runs with the lock held, so it must not call back into methods that take
// m_appsMutex, such as GetApp, EnableApp or LoadApp.
void AppManager::ForEachApp(AppFunction const& function) const {
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        function(entry.second);
    }
}

void AppManager::ForEachEnabledApp(AppFunction const& function) const {
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        if (entry.second->IsRunning()) {
            function(entry.second);
        }
    }
}

void AppManager::ForEachAppKeptEnabled(AppFunction const& function) const {
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        if (entry.second->IsRunning() || entry.second->m_stoppedWhileEnabled) {
            function(entry.second);
        }
    }
}

// An unknown or already running app returns early without a callback, so enabling twice is
// harmless.
void AppManager::EnableApp(std::string const& name) {
    std::shared_ptr<App> app;
    {
        std::lock_guard lock(m_enableMutex);
        app = GetApp(name);
        if (app == nullptr || app->IsRunning()) {
            return;
        }
        // An enable that passed this check just before BeginShutdown still goes on; StopAllApps
        // waits for those on worker threads before it stops the apps.
        if (m_shutdownBegun.load()) {
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "AppManager: App \"%s\" not enabled, the controller shuts down", name);
            return;
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "AppManager: Enabling app \"%s\", version \"%s\"...",
                                     name, app->m_version);
        // The port is copied at every start, so an app started after the server moved gets the new
        // one. While no server runs the value is -1.
        app->m_servicePort = m_port.load();
        app->m_stoppedWhileEnabled = false;
        app->Start();
    }
    // The callbacks run after m_enableMutex is released, so they may enable or disable apps
    // themselves. The pointer taken above keeps the app alive for them.
    if (m_onAppEnabled) {
        m_onAppEnabled(app->m_name);
    }
    if (m_onAppsChanged) {
        m_onAppsChanged();
    }
}

void AppManager::DisableApp(std::string const& name) {
    std::shared_ptr<App> app;
    {
        std::lock_guard lock(m_enableMutex);
        app = GetApp(name);
        // exchange clears the mark and tells whether it was set, and it does so even when no
        // callback is installed. A second disable finds it cleared and reports nothing.
        if (app != nullptr && !app->IsRunning() && app->m_stoppedWhileEnabled.exchange(false) && m_onAppsChanged) {
            // Stopped for the shutdown: disabling only drops it from the project.
            m_onAppsChanged();
        }
        if (app == nullptr || !app->IsRunning()) {
            return;
        }
        Log::instance()->addInternal(Logging::LogLevel::INFO, "AppManager: Disabling app \"%s\"...", name);
        app->Stop();
    }
    if (m_onAppDisabled) {
        m_onAppDisabled(app->m_name);
    }
    if (m_onAppsChanged) {
        m_onAppsChanged();
    }
}

std::unordered_set<std::shared_ptr<App>> AppManager::GetEnabledApps(bool complement) {
    std::unordered_set<std::shared_ptr<App>> apps;
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        // With false the running apps pass, as true != false; with true those that are not running
        // pass, as false != true.
        if (entry.second->IsRunning() != complement) {
            apps.insert(entry.second);
        }
    }
    return apps;
}

void AppManager::EnableApps(std::set<std::string> const& names) {
    for (std::string const& name : names) {
        // Each app that really gets enabled sends its own change callback; unknown and running
        // ones are passed over.
        EnableApp(name);
    }
}

void AppManager::StartLoadedApp(App& app) {
    // Only an app that StopLoadedApp marked is started, so one the user disabled stays off.
    if (!app.m_stoppedWhileEnabled || app.IsRunning() || m_shutdownBegun.load()) {
        return;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Starting App \"%s\", version \"%s\".", app.m_name,
                                 app.m_version);
    app.m_servicePort = m_port.load();
    app.m_stoppedWhileEnabled = false;
    app.Start();
}

// Remembers that the app was running, which is what tells this stop from a disable. A second stop
// finds it not running and leaves the mark set, so StartLoadedApp can still bring it back.
void AppManager::StopLoadedApp(App& app) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Stopping App \"%s\".", app.m_name);
    if (app.IsRunning()) {
        app.m_stoppedWhileEnabled = true;
    }
    app.Stop();
}

void AppManager::StartApp(std::string const& name) {
    std::shared_lock lock(m_appsMutex);
    auto const found = m_apps.find(name);
    if (found != m_apps.end()) {
        StartLoadedApp(*found->second);
    }
}

void AppManager::StartAllApps() {
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        StartLoadedApp(*entry.second);
    }
}

void AppManager::StopApp(std::string const& name) {
    std::shared_lock lock(m_appsMutex);
    auto const found = m_apps.find(name);
    if (found != m_apps.end()) {
        StopLoadedApp(*found->second);
    }
}

void AppManager::BeginShutdown() {
    // The flag is set before the apps are marked, so an app registered after the loop is still
    // held back by the checks in EnableApp and StartLoadedApp.
    m_shutdownBegun.store(true);
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        entry.second->m_noMoreStarts.store(true);
    }
}

void AppManager::StopAllApps() {
    // An enable under way would start its app after the apps were stopped.
    JoinOperations(true);
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        StopLoadedApp(*entry.second);
    }
}

// The shared lock is enough, as the map itself does not change. Switching on with an unknown name
// clears the flag of every app; switching off with one changes nothing.
void AppManager::SetSplitScreen(std::string name, bool on) {
    std::shared_lock lock(m_appsMutex);
    for (auto const& entry : m_apps) {
        if (entry.first == name) {
            entry.second->m_splitScreen = on;
        } else if (on) {
            entry.second->m_splitScreen = false;
        }
    }
}

// The work must not let an exception out, since std::thread would then end the process.
void AppManager::StartOperation(std::function<void()> work, bool toggle) {
    JoinOperations(false);
    // The flag is shared between the thread and its Worker entry, as the entry moves about in
    // memory while the thread runs.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_workersMutex);
    std::thread thread([work = std::move(work), ended] {
        work();
        *ended = true;
    });
    m_workers.push_back(Worker{std::move(thread), std::move(ended), toggle});
}

void AppManager::JoinOperations(bool toggles) {
    std::vector<Worker> finishing;
    {
        std::lock_guard lock(m_workersMutex);
        // Workers to keep go to the front, those to join to the back. With A ended, B an install
        // and C an enable still running, false joins only A, while true joins A and C and waits
        // for C.
        auto const first = std::stable_partition(m_workers.begin(), m_workers.end(), [toggles](Worker const& worker) {
            return !(*worker.ended || (toggles && worker.toggle));
        });
        std::move(first, m_workers.end(), std::back_inserter(finishing));
        m_workers.erase(first, m_workers.end());
    }
    // Joined without the mutex, so other threads can start operations meanwhile. With `toggles`
    // this must not run on an enable or disable thread, which would then join itself.
    for (Worker& worker : finishing) {
        worker.thread.join();
    }
}

void AppManager::WaitForOperations() {
    // Goes round until the list is found empty, because an operation may start another one while
    // it is being joined. It must not be called from an operation's own thread.
    while (true) {
        std::vector<Worker> workers;
        {
            std::lock_guard lock(m_workersMutex);
            workers.swap(m_workers);
        }
        if (workers.empty()) {
            return;
        }
        for (Worker& worker : workers) {
            worker.thread.join();
        }
    }
}

std::size_t AppManager::OperationsUnderWay() {
    JoinOperations(false);
    std::lock_guard lock(m_workersMutex);
    return m_workers.size();
}

void AppManager::EnableAppAsync(std::string const& name) {
    // The name is captured by value, as the caller's string may be gone before the thread runs.
    // Marking it as a toggle makes StopAllApps wait for it.
    StartOperation([this, name] { EnableApp(name); }, true);
}

void AppManager::DisableAppAsync(std::string const& name) {
    StartOperation([this, name] { DisableApp(name); }, true);
}

} // namespace Tarvik::Apps
