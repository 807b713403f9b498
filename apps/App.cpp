/*
 * Runs one app of the controller: it is built from a configuration, its executables are started
 * and restarted by a monitor thread, and function calls and UI changes reach the app as events.
 * StartAppFunction queues an event together with a record of the call, TakeEventsFor hands the
 * event to connected streams, and FunctionIsDone, FunctionIsFailed or AbortRunningFunctions ends
 * the call through its callback. Calls, streams and events share m_functionsMutex, while the UI
 * document and the saved elements share m_uiMutex. Start and Stop are serialized by
 * m_monitorMutex, and Stop returns only after the monitor thread has ended the child processes.
 */
#include "apps/App.h"

#include "apps/AppConversions.h"
#include "apps/AppManager.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <exception>
#include <tuple>

namespace Tarvik::Apps {

namespace {

Log* Logger() { return Log::instance(); }

} // namespace

// Takes the functions out of the caller's vector, whose pointers are all null afterwards. The
// first function with a given name wins; a later one with the same name is destroyed here.
App::App(std::string name, std::string vendor, std::string version, std::vector<std::filesystem::path> executables,
         std::vector<std::unique_ptr<tarvikapp::AppFunction const>>& functions, std::filesystem::path folder,
         UiXmlState uiState)
    : m_name(std::move(name)), m_vendor(std::move(vendor)), m_version(std::move(version)), m_folder(std::move(folder)),
      m_uiState(std::move(uiState)) {
    for (auto& function : functions) {
        if (function != nullptr) {
            std::string const key = function->name();
            if (m_functions.count(key) == 0) {
                m_functions.emplace(key, std::move(function));
            } else {
                function.reset();
            }
        }
    }
    for (std::filesystem::path const& path : executables) {
        // A path listed twice gets one entry, so the same executable is not started twice.
        if (m_processes.count(path) != 0) {
            continue;
        }
        std::error_code error;
        // symlink_status does not follow links, so a link with a missing target still counts as
        // existing. A failure such as a denied permission yields a type other than not_found,
        // which is why the error code is tested as well. It must be tested second, because the
        // call on the left sets it.
        bool const exists = std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
                            !error;
        m_processes[path].exists = exists;
    }
}

App::App(std::string name, std::string version, std::filesystem::path folder)
    : m_name(std::move(name)), m_version(std::move(version)), m_folder(std::move(folder)) {}

// The monitor thread uses this object, so it has to be joined before the members go away.
App::~App() { Stop(); }

// Returns null for an empty name. Vendor and version may be missing and then stay empty, while a
// missing name is not caught here and its exception reaches the caller. A bad executable is logged
// and left out, so one faulty entry does not cost the whole app.
std::shared_ptr<App> App::FromConfig(std::shared_ptr<Configuration::Configuration> config,
                                     std::filesystem::path const& folder) {
    using Configuration::Configuration;
    std::string const name = config->GetParameter<std::string>("name");
    if (name.empty()) {
        Log::addError("App name must not be empty");
        return nullptr;
    }
    auto optional = [&](char const* key) {
        try {
            return config->GetParameter<std::string>(key);
        } catch (Configuration::ParameterNotFoundException const&) {
            return std::string();
        }
    };
    std::string const vendor = optional("vendor");
    std::string const version = optional("version");
    std::vector<std::filesystem::path> executables;
    for (auto const& executable : config->GetSubConfig("executable")) {
        try {
            // The description comes with an installed package: an executable
            // runs only from inside its app's folder.
            std::string const path = executable->GetParameter<std::string>("path");
            // The folder is made absolute first because the child starts with the app folder as
            // its working directory, where a relative path would mean something else.
            executables.push_back(Filesystem::ResolveBelow(std::filesystem::absolute(folder), path));
        } catch (std::exception const& e) {
            Logger()->addInternal(Logging::LogLevel::ERROR, "Error while loading executable for app \"%s\" (\"%s\"): %s",
                                  name, folder.string(), std::string(e.what()));
            Log::addError("Skipping this executable");
        }
    }
    std::vector<std::unique_ptr<tarvikapp::AppFunction const>> functions;
    for (auto const& function : config->GetSubConfig("function")) {
        try {
            functions.push_back(FunctionFromConfig(function));
        } catch (Configuration::ParameterNotFoundException const& e) {
            Logger()->addInternal(Logging::LogLevel::ERROR, "Error while loading function from app \"%s\" (\"%s\"): %s",
                                  name, folder.string(), std::string(e.what()));
        }
    }
    return std::make_shared<App>(name, vendor, version, std::move(executables), functions, folder, UiXmlState{});
}

// Builds the definition of a function, not a call. Each parameter gets a zero value of its type,
// and the chosen value case is what later tells AppFunctionInstanceFromConfig how to parse the
// text for it.
std::unique_ptr<tarvikapp::AppFunction> App::FunctionFromConfig(std::shared_ptr<Configuration::Configuration> config) {
    auto function = std::make_unique<tarvikapp::AppFunction>();
    function->set_name(config->GetParameter<std::string>("name"));
    if (config->HasParameter("label")) {
        function->set_label(config->GetParameter<std::string>("label"));
    }
    if (config->HasParameter("ui_hint")) {
        function->set_ui_hint(config->GetParameter<std::string>("ui_hint"));
    }
    for (auto const& parameter : config->GetSubConfig("parameter")) {
        std::string const type = parameter->GetParameter<std::string>("type");
        std::string const name = parameter->GetParameter<std::string>("name");
        // The reserved names are checked before the type, so a reserved name throws even if its
        // type is unknown.
        for (char const* reserved : INVALID_PARAM_NAMES) {
            if (name == reserved) {
                throw ParameterInvalidName(name);
            }
        }
        tarvikapp::AppFunction_Parameter value;
        if (type == "bool") {
            value.set_bool_value(false);
        } else if (type == "int64" || type == "int") {
            value.set_int64_value(0);
        } else if (type == "double") {
            value.set_double_value(0.0);
        } else if (type == "string") {
            value.set_string_value("");
        } else if (type == "vector3") {
            // Asking for the mutable message is enough to select this value case; its fields keep
            // their defaults.
            value.mutable_vector3_value();
        } else if (type == "cartesian") {
            value.mutable_cartesian_value();
        } else {
            Logger()->addInternal(Logging::LogLevel::ERROR,
                                  "Error while loading app function from config: unknown type \"%s\" of parameter "
                                  "\"%s\" of function \"%s\"",
                                  type, name, function->name());
            // Only this parameter is dropped; the function is kept with the others.
            continue;
        }
        value.set_name(name);
        *function->add_parameters() = std::move(value);
    }
    return function;
}

// Keeps the lowest version reported so far. After 15.1.1 and then 14.2.0 it holds 14.2.0, and a
// later 15.0.0 changes nothing.
void App::UpdateAPIVersion(int major, int minor, int patch) {
    std::lock_guard lock(m_apiVersionMutex);
    auto const version = std::make_tuple(major, minor, patch);
    if (!m_apiVersion || version < *m_apiVersion) {
        m_apiVersion = version;
    }
}

bool App::IsAPIVersionCompatible() const {
    std::lock_guard lock(m_apiVersionMutex);
    // Tuples compare from the major number down, so 14.9.9 and 15.1.1 pass and 15.1.2 does not. An
    // app that has reported no version yet counts as compatible.
    return !m_apiVersion || *m_apiVersion <= std::make_tuple(15, 1, 1);
}

std::optional<std::tuple<int, int, int>> App::GetAPIVersion() const {
    std::lock_guard lock(m_apiVersionMutex);
    return m_apiVersion;
}

char const* const App::PythonInterpreter = TARVIK_APP_PYTHON;

// Doubles the wait with each count: 1 gives 1000 ms, 2 gives 2000 ms and 5 gives 16000 ms. From 6
// on it stays at 30000 ms, which also keeps the shift small however high the count climbs.
std::chrono::milliseconds App::RestartDelay(unsigned count) {
    if (count == 0) {
        return std::chrono::milliseconds(0);
    }
    if (count >= 6) {
        return std::chrono::milliseconds(30000);
    }
    return std::chrono::milliseconds(500LL << count);
}

// A second call while the monitor runs does nothing.
void App::Start() {
    std::lock_guard lock(m_monitorMutex);
    if (m_running) {
        return;
    }
    // Must be set before the thread exists, since Monitor leaves its loop as soon as it reads
    // false.
    m_running = true;
    try {
        m_monitorThread = std::thread([this] { Monitor(); });
    } catch (...) {
        // If no thread could be created, the flag is taken back so that a later Start can try
        // again.
        m_running = false;
        throw;
    }
    m_monitorStarted = true;
}

// Blocks until Monitor has finished its pass and EndProcesses has run. It must not be called from
// the monitor thread, for instance from a callback run by AbortRunningFunctions, because a thread
// cannot join itself. Calling it without a started monitor is harmless, as the thread is then not
// joinable.
void App::Stop() {
    std::lock_guard lock(m_monitorMutex);
    m_running = false;
    if (m_monitorThread.joinable()) {
        m_monitorThread.join();
    }
    m_monitorStarted = false;
}

// Walks m_processes without a lock, so entries must not be added or removed while the thread runs.
void App::Monitor() {
    Logger()->addInternal(Logging::LogLevel::INFO, "Started monitor thread for App \"%s\".", m_name);
    while (m_running) {
        bool anyAlive = false;
        for (auto& [path, process] : m_processes) {
            try {
                // Supervise stands first in the expression so that it runs for each executable;
                // the other way round, one live process would short-circuit the rest.
                anyAlive = Supervise(path, process) || anyAlive;
                sched_yield();
            } catch (std::exception const& e) {
                Logger()->addInternal(Logging::LogLevel::ERROR, "Error with executable \"%s\" of app \"%s\": %s",
                                      path.filename().string(), m_name, std::string(e.what()));
                process.running = false;
            }
        }
        ++m_monitorPasses;
        // A live process already slows the loop by waiting in poll for its output. Without one,
        // this pause keeps the thread from spinning.
        if (!anyAlive && m_running) {
            std::this_thread::sleep_for(IdlePause);
        }
    }
    // Runs on the monitor thread, after the last pass, so nothing can restart a process that is
    // being ended.
    EndProcesses();
}

// Does one step for one executable and returns true only if it was found alive. A live process has
// its output logged; one that is not running is restarted once its delay is over. A fresh start
// also returns false, and the next pass sees the process.
bool App::Supervise(std::filesystem::path const& path, Process& process) {
    std::string const file = path.filename().string();
    // A pid of 0 means nothing has been started yet; poll returns true once the child has ended.
    if (process.popen.pid != 0 && !process.popen.poll()) {
        process.running = true;
        pollfd fds[2] = {{process.popen.cout, POLLIN, 0}, {process.popen.cerr, POLLIN, 0}};
        int const rc = ::poll(fds, 2, static_cast<int>(OutputWait.count()));
        if (rc < 0) {
            Logger()->addInternal(Logging::LogLevel::ERROR, "AppManager: poll failed: %s",
                                  std::string(std::strerror(errno)));
            return true;
        }
        // Tests for any event, not just POLLIN, so a closed or failed pipe also leads to a read.
        // After a timeout both fields are 0 and nothing is read.
        if (fds[0].revents != 0) {
            LogOutput(process.popen.cout, file, process.stdoutRemainder, Logging::LogLevel::APP_INFO);
        }
        if (fds[1].revents != 0) {
            LogOutput(process.popen.cerr, file, process.stderrRemainder, Logging::LogLevel::APP_ERROR);
        }
        return true;
    }
    process.running = false;
    // Calls are not tied to one executable, so each pending call of the app is aborted, not just
    // those this executable might have served.
    AbortRunningFunctions();
    if (m_noMoreStarts.load()) {
        return false; // the shutdown stops the app; an executable that ended stays ended
    }
    Clock::time_point const now = m_now();
    // Measured from the last launch, not from the moment the process ended, so the run time and
    // the wait both count.
    auto const elapsed = now - process.lastStart;
    unsigned const n = process.restartCount;
    // With a count of 2, the executable is left alone until more than 2000 ms have passed since
    // its last launch. A count of 0 restarts at once.
    if (n > 0 && elapsed <= RestartDelay(n)) {
        return false;
    }
    // A launch soon after the previous one raises the count and with it the next delay. A longer
    // gap lowers it by one step only, so an executable that often failed regains quick restarts
    // gradually.
    if (elapsed < MinimumRunTime) {
        process.restartCount = n + 1;
    } else if (n > 0) {
        process.restartCount = n - 1;
    }
    // Set before the launch so that a launch that throws counts as well. Otherwise a missing
    // program would be tried again without the growing delay.
    process.lastStart = m_now();
    StartProcess(path, process);
    return false;
}

void App::StartProcess(std::filesystem::path const& path, Process& process) {
    int const port = m_servicePort.load();
    // The program gets the service address as its last argument, for example "localhost:5000" when
    // no positive port has been set.
    std::string const address = "localhost:" + std::to_string(port > 0 ? port : 5000);
    subprocess::CommandLine command;
    if (path.extension() == ".py") {
        // The -u switch turns off Python's output buffering; otherwise lines written to a pipe
        // would reach the log late, in large blocks.
        command = {PythonInterpreter, "-u", path.string(), address};
    } else {
        command = {path.string(), address};
    }
    subprocess::RunOptions options;
    options.cwd = m_folder.string();
    options.cin = subprocess::PipeOption::close;
    options.cout = subprocess::PipeOption::pipe;
    options.cerr = subprocess::PipeOption::pipe;
    // However the controller ends (a crash or SIGKILL included, when no stop
    // path runs), the app ends with it.
    options.parent_death_signal = SIGKILL;
    // A Ctrl-C at the controller's terminal reaches the controller only; its
    // shutdown stops the apps in order.
    options.own_process_group = true;
    // The child's ending is collected by the next pass; the old handle was reaped already.
    process.popen = subprocess::Popen(command, options);
    Logger()->addInternal(Logging::LogLevel::INFO, "Started executable \"%s\" of app \"%s\".", path.filename().string(),
                          m_name);
}

// Asks all children to end before waiting for any of them, so they shut down side by side.
void App::EndProcesses() {
    for (auto& [path, process] : m_processes) {
        if (process.popen.pid == 0) {
            continue;
        }
        Logger()->addInternal(Logging::LogLevel::INFO, "Stopping executable \"%s\" of app \"%s\".",
                              path.filename().string(), m_name);
        process.running = false;
        process.popen.terminate();
    }
    // Each child gets its grace to end; what is left then is killed, and all are reaped.
    auto const end = Clock::now() + TerminateGrace;
    for (auto& [path, process] : m_processes) {
        if (process.popen.pid == 0) {
            continue;
        }
        while (!process.popen.poll() && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more because the loop also ends at the deadline; only a child that is still
        // alive is killed.
        if (!process.popen.poll()) {
            process.popen.kill();
        }
        process.popen.close();
    }
}

// Returns the complete lines without their trailing white space, and the text after the last line
// feed untouched. "a \r\nb" gives the line "a" and the rest "b"; "a\n" gives "a" and an empty
// rest. Blank lines are kept as empty strings.
std::pair<std::deque<std::string>, std::string> App::SplitLines(std::string const& text) {
    std::deque<std::string> lines;
    std::size_t position = 0;
    while (true) {
        std::size_t const feed = text.find('\n', position);
        if (feed == std::string::npos) {
            break;
        }
        std::string line = text.substr(position, feed - position);
        std::size_t const last = line.find_last_not_of("\t\n\v\f\r ");
        line.erase(last == std::string::npos ? 0 : last + 1);
        lines.push_back(std::move(line));
        position = feed + 1;
    }
    return {std::move(lines), text.substr(position)};
}

// Reads once, at most 2048 bytes, and is called after poll reported the pipe, so it should not
// hold up the monitor. The remainder carries an unfinished line to the next call and must belong
// to this pipe alone, or stdout and stderr would mix. With "ab" left over, the chunk "c\nd" logs
// "abc" and leaves "d".
void App::LogOutput(int pipe, std::string const& executable, std::string& remainder, Logging::LogLevel level) const {
    char buffer[2048];
    ssize_t const count = subprocess::pipe_read(pipe, buffer, sizeof buffer);
    if (count <= 0) {
        return;
    }
    auto [lines, rest] = SplitLines(std::string(buffer, static_cast<std::size_t>(count)));
    for (std::string& line : lines) {
        if (!remainder.empty()) {
            line = remainder + line;
            // Cleared at once so that only the first line of the chunk gets the leftover text in
            // front.
            remainder.clear();
        }
        if (!line.empty()) {
            Logger()->addInternal(level, "[app: \"%s\" exec: \"%s\"]: %s", m_name, executable, line);
        }
    }
    remainder += rest;
    // A line that grows too long without a line feed is logged in pieces, so memory stays bounded.
    while (remainder.size() >= MaxOutputLine) {
        Logger()->addInternal(level, "[app: \"%s\" exec: \"%s\"]: %s", m_name, executable,
                              remainder.substr(0, MaxOutputLine));
        remainder.erase(0, MaxOutputLine);
    }
}

std::string App::GetConfigurationXml() const {
    std::filesystem::path const path = m_folder / "tkapp.xml";
    try {
        return Filesystem::ReadFile(path);
    } catch (std::exception const&) {
        throw std::runtime_error("Could not read app configuration file \"" + path.string() + "\"");
    }
}

void App::ConnectStream(uint64_t stream) {
    std::lock_guard lock(m_functionsMutex);
    m_streams.insert(stream);
    ++m_connectedStreams;
}

void App::DisconnectStream(uint64_t stream) {
    std::lock_guard lock(m_functionsMutex);
    if (m_streams.erase(stream) != 0) {
        --m_connectedStreams;
    }
    // The stream that left may have been the only one still lacking some event, which can now go.
    CleanEventsLocked();
}

// Drops events that no longer need delivery. The caller must hold m_functionsMutex.
void App::CleanEventsLocked() {
    for (auto it = m_events.begin(); it != m_events.end();) {
        EventCounter const& counter = **it;
        bool ended = true;
        if (counter.event.has_function()) {
            auto const record = m_runningFunctions.find(counter.event.function().call_id());
            std::weak_ptr<tarvikapp::AppFunction const> const& call = counter.call;
            // A call event is over when its record is gone, when the caller has let go of the call
            // object, or when the record belongs to another call. Two weak pointers share an owner
            // exactly when neither orders before the other, and this works without locking them.
            ended = record == m_runningFunctions.end() || call.expired() ||
                    record->second.function.owner_before(call) || call.owner_before(record->second.function);
        }
        bool const everyStreamHasIt =
            !m_streams.empty() && std::includes(counter.deliveredTo.begin(), counter.deliveredTo.end(),
                                                m_streams.begin(), m_streams.end());
        if (ended || everyStreamHasIt) {
            it = m_events.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives a stream each event once. The first cleaning keeps ended calls from being delivered; the
// second removes events for which this was the last stream.
std::vector<tarvikapp::Event> App::TakeEventsFor(uint64_t stream) {
    std::vector<tarvikapp::Event> events;
    std::lock_guard lock(m_functionsMutex);
    CleanEventsLocked();
    for (auto const& counter : m_events) {
        if (counter->deliveredTo.insert(stream).second) {
            events.push_back(counter->event);
        }
    }
    CleanEventsLocked();
    return events;
}

// Adds the elements changed since the times in lastSent and records the new times there. It sends
// the last update of an element, not its full state, and skips elements whose last update has
// neither a state nor a visibility.
void App::AddUpdatedUIElements(tarvikapp::Event& event, LastSentMap& lastSent) const {
    std::lock_guard lock(m_uiMutex);
    for (auto const& [name, element] : m_uiElements) {
        if (element.m_state.element_name().empty() ||
            (!HasUIState(element.m_lastUpdate) && !element.m_lastUpdate.has_is_visible())) {
            continue;
        }
        auto const sent = lastSent.find(name);
        if (sent != lastSent.end() && sent->second >= element.m_stateChangeTime) {
            continue;
        }
        *event.add_ui_updates() = element.m_lastUpdate;
        lastSent[name] = element.m_stateChangeTime;
    }
}

// Answers with the full saved state. Names without a saved element are ignored, and lastSent is
// not touched; MarkUIElementSent does that.
void App::AddRequestedUIElements(tarvikapp::Event& event, LastSentMap const&,
                                 tarvikapp::AppAction const& action) const {
    std::lock_guard lock(m_uiMutex);
    for (std::string const& name : action.request_ui_state()) {
        auto const found = m_uiElements.find(name);
        if (found != m_uiElements.end()) {
            *event.add_ui_updates() = found->second.m_state;
        }
    }
}

void App::MarkUIElementSent(std::string const& name, LastSentMap& lastSent) const {
    std::lock_guard lock(m_uiMutex);
    auto const found = m_uiElements.find(name);
    if (found != m_uiElements.end()) {
        // Stores the time of the change rather than the present time, so a change made after this
        // point is still newer and gets sent.
        lastSent[name] = found->second.m_stateChangeTime;
    }
}

void App::SetUiState(UiXmlState state) {
    std::lock_guard lock(m_uiMutex);
    m_uiState = std::move(state);
}

std::string App::GetXmlUIDefinition() const {
    std::lock_guard lock(m_uiMutex);
    if (m_uiState.document == nullptr) {
        return "";
    }
    tinyxml2::XMLPrinter printer;
    m_uiState.document->Print(&printer);
    return printer.CStr();
}

// The function runs with m_uiMutex held, and its references are only sure to be valid during the
// call.
void App::ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& function) const {
    std::lock_guard lock(m_uiMutex);
    for (auto const& [name, element] : m_uiElements) {
        function(name, element);
    }
}

// Searches the tree with its own stack instead of recursion, so deep nesting does not use up the
// call stack. Children are popped in reverse order: of two siblings with the same name, the later
// one comes first in the result. The pointers belong to the document and must not outlive it.
std::deque<tinyxml2::XMLElement*> QueryXmlUIElements(std::shared_ptr<tinyxml2::XMLDocument> const& document,
                                                     std::string const& name) {
    std::deque<tinyxml2::XMLElement*> found;
    if (name.empty() || document == nullptr) {
        return found;
    }
    std::vector<tinyxml2::XMLNode*> stack{document.get()};
    while (!stack.empty()) {
        tinyxml2::XMLNode* node = stack.back();
        stack.pop_back();
        if (tinyxml2::XMLElement* element = node->ToElement()) {
            char const* attribute = element->Attribute("name");
            if (attribute != nullptr && name == attribute) {
                found.push_back(element);
            }
        }
        for (tinyxml2::XMLElement* child = node->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            stack.push_back(child);
        }
    }
    return found;
}

UIElement App::GetAppUIElementFromXML(std::string const& name) const {
    std::lock_guard lock(m_uiMutex);
    std::deque<tinyxml2::XMLElement*> const found = QueryXmlUIElements(m_uiState.document, name);
    if (found.empty()) {
        throw std::runtime_error("could not find app UI element \"" + name + "\" in XML UI definition of app \"" +
                                 m_name + "\"");
    }
    if (found.size() > 1) {
        Logger()->addInternal(Logging::LogLevel::WARN,
                              "UI element name collision in app \"%s\", element name \"%s\"", m_name, name);
    }
    return UIElement(*found.front());
}

// The caller must hold m_uiMutex, because the result refers into m_uiElements.
// GetAppUIElementFromXML takes the same mutex again on this path, so it has to be a recursive one.
UIElement& App::GetCurrentUIState(std::string const& name) {
    if (name.empty()) {
        throw std::runtime_error("empty app UI element name");
    }
    auto const found = m_uiElements.find(name);
    if (found != m_uiElements.end()) {
        return found->second;
    }
    // For a name that is not in the XML the lookup throws before anything is inserted, so an
    // unknown name leaves no entry behind.
    return m_uiElements.emplace(name, GetAppUIElementFromXML(name)).first->second;
}

void App::SaveUIChange(tarvikapp::AppUIElement const& change) {
    std::string const& name = change.element_name();
    if (name.empty()) {
        return;
    }
    std::lock_guard lock(m_uiMutex);
    if (m_uiState.document == nullptr || m_uiState.document->Error()) {
        return;
    }
    if (!HasUIState(change) && !change.has_is_visible()) {
        Logger()->addInternal(Logging::LogLevel::ERROR, "Received empty ui change (element \"%s\")!  app: \"%s\"",
                              StringUtils::Excerpt(name), m_name);
        return;
    }
    try {
        UIElement& element = GetCurrentUIState(name);
        element.ApplyUpdate(change);
        // The document is updated along with the saved element, and each XML element of that name
        // is passed on.
        element.ApplyUpdateToXml(change, *m_uiState.document, QueryXmlUIElements(m_uiState.document, name));
    } catch (std::exception const&) {
        Logger()->addInternal(Logging::LogLevel::ERROR, "Could not update UI element \"%s\" for app \"%s\"",
                              StringUtils::Excerpt(name), m_name);
    }
}

void App::AddUIElement(tarvikapp::AppUIElement const& element) {
    std::lock_guard lock(m_uiMutex);
    UIElement& stored = m_uiElements[element.element_name()];
    stored.m_state = element;
    // The whole element counts as its last update, and both times are set to now, so
    // AddUpdatedUIElements sees it as newer than anything sent before.
    stored.m_lastUpdate = element;
    stored.m_stateChangeTime = stored.m_visibilityChangeTime = std::chrono::steady_clock::now();
}

std::shared_ptr<tarvikapp::AppFunction>
App::AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const {
    std::string const name = config->GetParameter<std::string>("Name");
    auto const definition = m_functions.find(name);
    if (definition == m_functions.end()) {
        throw FunctionNotDefined(name, m_name);
    }
    auto call = std::make_shared<tarvikapp::AppFunction>(*definition->second);
    // The real id is assigned by StartAppFunction, on the copy inside the event.
    call->set_call_id(0);
    for (tarvikapp::AppFunction_Parameter& parameter : *call->mutable_parameters()) {
        using P = tarvikapp::AppFunction_Parameter;
        auto const kind = parameter.value_case();
        auto const warn = [&] {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "Could not parse parameter '%s' for function '%s' of app '%s': Using "
                                         "default value",
                                         parameter.name(), name, m_name);
        };
        // These types have no text form here, so a function that uses one cannot be called through
        // a configuration.
        if (kind == P::kVector3Value || kind == P::kCartesianValue || kind == P::VALUE_NOT_SET) {
            warn();
            throw ParameterInvalidType(parameter.name(), Utils::type_to_string(kind));
        }
        std::string const key = "Param_" + parameter.name();
        if (!config->HasParameter(key)) {
            throw ParameterMissing(parameter.name(), Utils::type_to_string(kind));
        }
        std::string const text = config->GetParameter<std::string>(key);
        try {
            switch (kind) {
            case P::kBoolValue:
                parameter.set_bool_value(Configuration::FromString<bool>(text));
                break;
            case P::kInt64Value:
                parameter.set_int64_value(Configuration::FromString<long>(text));
                break;
            case P::kDoubleValue:
                parameter.set_double_value(Configuration::FromString<double>(text));
                break;
            // Only strings get here, since the types without a text form were rejected above.
            default:
                parameter.set_string_value(text);
                break;
            }
        } catch (std::logic_error const&) { // invalid_argument and out_of_range
            warn();
            if (kind == P::kBoolValue) {
                parameter.set_bool_value(false);
            } else if (kind == P::kInt64Value) {
                parameter.set_int64_value(0);
            } else {
                parameter.set_double_value(0.0);
            }
        }
    }
    return call;
}

// Also removes the record of a call whose object the caller has released. Needs m_functionsMutex
// held; the event left behind is removed by the next CleanEventsLocked.
bool App::IsRunningLocked(CallId id) {
    auto const found = m_runningFunctions.find(id);
    if (found == m_runningFunctions.end()) {
        return false;
    }
    if (found->second.function.expired()) {
        m_runningFunctions.erase(found);
        return false;
    }
    return true;
}

bool App::IsAppFunctionRunning(CallId id) {
    std::lock_guard lock(m_functionsMutex);
    return IsRunningLocked(id);
}

// Returns the id that the next StartAppFunction will use, without taking it. Two calls in a row
// give the same number.
App::CallId App::CreateUniqueCallId() {
    std::lock_guard lock(m_functionsMutex);
    return m_nextCallId;
}

// Only weak references to the function are kept, so the caller must hold on to the pointer for as
// long as the call matters. Releasing it cancels the call: the callback no longer runs and the
// queued event is dropped at the next cleaning.
App::CallId App::StartAppFunction(std::shared_ptr<tarvikapp::AppFunction const> function,
                                  AppFunctionCallback callback) {
    if (m_connectedStreams == 0) {
        throw std::runtime_error("app \"" + m_name + "\" is not connected");
    }
    auto queued = std::make_unique<EventCounter>();
    *queued->event.mutable_function() = *function;
    std::lock_guard lock(m_functionsMutex);
    // Ids count up and are never given twice: a late or repeated answer to
    // an ended call finds no record instead of ending a later call.
    CallId const id = m_nextCallId++;
    queued->event.mutable_function()->set_call_id(id);
    queued->call = function;
    m_runningFunctions[id] = RunningAppFunction{function, std::move(callback)};
    m_events.push_back(std::move(queued));
    return id;
}

// Removing the record ensures a second answer for the same id finds nothing, so the callback does
// not run twice. It runs with m_functionsMutex held and should be short, because starting calls
// and taking events wait for that lock.
void App::Finish(CallId id, AppFunctionResult result, std::string const& message) {
    std::lock_guard lock(m_functionsMutex);
    auto const found = m_runningFunctions.find(id);
    if (found == m_runningFunctions.end()) {
        return;
    }
    if (!found->second.function.expired()) {
        found->second.callback(result, message);
    }
    m_runningFunctions.erase(found);
    // Without its record the call counts as ended, so an event not yet taken by some stream is
    // removed here.
    CleanEventsLocked();
}

void App::FunctionIsDone(CallId id) { Finish(id, DONE, ""); }

void App::FunctionIsFailed(CallId id, std::string const& reason) { Finish(id, FAILED, reason); }

void App::AbortRunningFunctions() {
    std::lock_guard lock(m_functionsMutex);
    for (auto const& entry : m_runningFunctions) {
        if (!entry.second.function.expired()) {
            entry.second.callback(ABORTED, "");
        }
    }
    // Cleared before the cleaning, which then finds no record for the queued calls and drops their
    // events, so a restarted executable does not receive aborted calls.
    m_runningFunctions.clear();
    CleanEventsLocked();
}

} // namespace Tarvik::Apps
