#pragma once
// One installed app: its description (tkapp.xml), its user-interface
// document (ui.xml) and its executables, which a monitor thread runs as child
// processes while the app is enabled (exactly while its run flag is set).
// Programs call the app's functions; each call is recorded with its caller's
// result callback until the app reports it done or failed, or it is aborted.

#include "apps/AppUIElement.h"
#include "apps/tarvikapp.pb.h"

#include "foundation/Configuration.h"
#include "foundation/Log.h"
#include "foundation/Subprocess.h"

#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

namespace Tarvik::Apps {

// The elements of the document whose attribute "name" equals the name, at
// any depth; among matches under one parent the last in the file comes first.
std::deque<tinyxml2::XMLElement*> QueryXmlUIElements(std::shared_ptr<tinyxml2::XMLDocument> const& document,
                                                     std::string const& name);

class App {
public:
    enum AppFunctionResult : int {
        DONE = 0,    // the app reported the call done; empty message
        ABORTED = 1, // the call was ended because the app stopped; empty message
        FAILED = 2,  // the app reported the call failed, with its reason
    };
    using AppFunctionCallback = std::function<void(AppFunctionResult, std::string const&)>;
    // A call's id, as wide as the call_id of the app messages.
    using CallId = std::int64_t;

    // A program asked for a function the app does not define.
    class FunctionNotDefined : public std::runtime_error {
    public:
        FunctionNotDefined(std::string const& function, std::string const& app)
            : std::runtime_error("'" + app + "' has no function '" + function + "' defined.") {}
    };
    // A program command gives no value for a parameter of the function.
    class ParameterMissing : public std::runtime_error {
    public:
        ParameterMissing(std::string const& parameter, std::string const& type)
            : ParameterMissing(parameter, "Parameter '" + parameter + "' is missing (expected type : '" + type + "').",
                               0) {}
        std::string const& GetParameterName() const { return m_Parameter; }

    protected:
        ParameterMissing(std::string const& parameter, std::string const& message, int)
            : std::runtime_error(message), m_Parameter(parameter) {}

    private:
        std::string m_Parameter;
    };
    // A parameter whose type a program command cannot give (vector, transform).
    class ParameterInvalidType : public ParameterMissing {
    public:
        ParameterInvalidType(std::string const& parameter, std::string const& type)
            : ParameterMissing(parameter,
                               "Parameter '" + parameter + "' has wrong type (expected type : '" + type + "').", 0) {}
    };

    // A reserved parameter name in an app function's description.
    class ParameterInvalidName : public std::invalid_argument {
    public:
        explicit ParameterInvalidName(std::string const& parameter)
            : std::invalid_argument("Parameters can not have name '" + parameter + "'."), m_Parameter(parameter) {}
        std::string const& GetParameterName() const { return m_Parameter; }

    private:
        std::string m_Parameter;
    };

    // Names no app function parameter may carry.
    static constexpr char const* INVALID_PARAM_NAMES[3] = {"name", "app", "Nr"};

    using Clock = std::chrono::steady_clock;

    // One executable of the app.
    struct Process {
        subprocess::Popen popen;
        std::atomic<unsigned> restartCount{0};
        Clock::time_point lastStart{};
        std::string stdoutRemainder;
        std::string stderrRemainder;
        std::atomic<bool> running{false};
        bool exists{false}; // a file existed at the path when the app was made
    };

    // The app's user-interface document and the file it came from.
    struct UiXmlState {
        std::shared_ptr<tinyxml2::XMLDocument> document;
        std::filesystem::path file;
    };

    // A queued event and the streams (by their ids) that already have it.
    struct EventCounter {
        std::set<uint64_t> deliveredTo;
        tarvikapp::Event event;
        // The caller's call message; the event is dropped once its call ended.
        std::weak_ptr<tarvikapp::AppFunction const> call;
    };
    // For each user-interface element, the change time of the newest state a stream sent.
    using LastSentMap = std::map<std::string, std::chrono::steady_clock::time_point>;

    // A run shorter than this raises the restart counter, a longer one lowers it.
    static constexpr std::chrono::seconds MinimumRunTime{10};
    // How long a child may take to end after the termination request before it is killed.
    static constexpr std::chrono::seconds TerminateGrace{2};
    // The monitor's pause after a pass in which no child was alive.
    static constexpr std::chrono::milliseconds IdlePause{20};
    // The wait for output of one alive child.
    static constexpr std::chrono::milliseconds OutputWait{500};
    // An output line that grows to this size without a line feed is logged as it stands.
    static constexpr std::size_t MaxOutputLine = 4096;
    // The interpreter of the ".py" executables: the one the installer provides
    // with the gRPC and protobuf modules (the build setting TARVIK_APP_PYTHON),
    // whichever python3 comes first on PATH.
    static char const* const PythonInterpreter;
    // The restart delay for a restart counter.
    static std::chrono::milliseconds RestartDelay(unsigned count);

    App(std::string name, std::string vendor, std::string version, std::vector<std::filesystem::path> executables,
        std::vector<std::unique_ptr<tarvikapp::AppFunction const>>& functions, std::filesystem::path folder,
        UiXmlState uiState);
    // An app without executables and functions.
    App(std::string name, std::string version, std::filesystem::path folder);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    // The app described by the configuration of a tkapp.xml's App element;
    // empty when its name is empty. Throws the configuration's
    // ParameterNotFoundException without a name and ParameterInvalidName for a
    // reserved parameter name.
    static std::shared_ptr<App> FromConfig(std::shared_ptr<Configuration::Configuration> config,
                                           std::filesystem::path const& folder);
    static std::unique_ptr<tarvikapp::AppFunction>
    FunctionFromConfig(std::shared_ptr<Configuration::Configuration> config);

    // Sets the run flag and starts the monitor thread, which starts and
    // supervises the app's executables. Start and Stop may be called from
    // any thread, also at the same time.
    void Start();
    // Clears the run flag and waits for the monitor, which ends the children.
    void Stop();
    // The monitor thread exists and the run flag is set; reads only atomics,
    // so any thread may ask while another one starts or stops the app.
    bool IsRunning() const { return m_monitorStarted && m_running; }
    // Set when the manager stopped the app for the shutdown while it was
    // enabled, cleared when it is enabled or disabled again: the project
    // keeps such an app enabled.
    std::atomic<bool> m_stoppedWhileEnabled{false};

    // The call a program command describes: parameter "Name" names the
    // function, "Param_<name>" gives each parameter's value as text. Throws
    // the configuration's ParameterNotFoundException without "Name",
    // FunctionNotDefined, ParameterMissing or ParameterInvalidType. A value
    // that does not parse is logged and takes its type's default.
    std::shared_ptr<tarvikapp::AppFunction>
    AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const;
    // Records the call under a free call id and queues it to the app; returns
    // the id. The callback is invoked at most once, from the thread that
    // reports the end, and only while the caller still holds the call. Throws
    // std::runtime_error when no app connection is open.
    CallId StartAppFunction(std::shared_ptr<tarvikapp::AppFunction const> function, AppFunctionCallback callback);
    // True while the call of that id is recorded and its caller holds it.
    bool IsAppFunctionRunning(CallId id);
    // The id the next call gets; ids are never reused.
    CallId CreateUniqueCallId();
    // The app's answers for one call, and the end of all calls. The id is
    // the app's at its full width: one that matches no record is ignored.
    void FunctionIsDone(CallId id);
    void FunctionIsFailed(CallId id, std::string const& reason);
    void AbortRunningFunctions();

    // The text of the app's tkapp.xml; throws std::runtime_error "Could not
    // read app configuration file \"<path>\"" when it cannot be read.
    std::string GetConfigurationXml() const;
    // The app's user-interface document as it is now, empty without one.
    std::string GetXmlUIDefinition() const;
    // Calls the function for every stored user-interface element, under the app's lock.
    void ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& function) const;
    // Applies a change that carries a state or a visibility to the stored
    // element of that name; a change with neither, or for an element the app
    // does not have, is logged and changes nothing.
    void SaveUIChange(tarvikapp::AppUIElement const& change);
    // Stores an element as changed now, with the element as its last update.
    void AddUIElement(tarvikapp::AppUIElement const& element);
    // The saved element of the name, made from the document on first use;
    // the caller holds the user-interface lock. Throws std::runtime_error
    // for an empty name or one the document does not have.
    UIElement& GetCurrentUIState(std::string const& name);
    UIElement GetAppUIElementFromXML(std::string const& name) const;
    // Locks the user-interface state (recursive).
    std::unique_lock<std::recursive_mutex> LockUI() const { return std::unique_lock(m_uiMutex); }
    // An action stream of the app opens or ends; its id is unique for the process.
    void ConnectStream(uint64_t stream);
    void DisconnectStream(uint64_t stream);
    // The queued events this stream does not have yet, marked as delivered to
    // it; events every connected stream has, or whose call ended, leave the queue.
    std::vector<tarvikapp::Event> TakeEventsFor(uint64_t stream);
    // The saved elements' last updates newer than the stream's map, which is moved on.
    void AddUpdatedUIElements(tarvikapp::Event& event, LastSentMap& lastSent) const;
    // The current states of the requested elements that have a saved state.
    void AddRequestedUIElements(tarvikapp::Event& event, LastSentMap const& lastSent,
                                tarvikapp::AppAction const& action) const;
    // Enters the saved element's state change time into the map (the stream's own change).
    void MarkUIElementSent(std::string const& name, LastSentMap& lastSent) const;
    // Sets the user-interface document (before the app is started).
    void SetUiState(UiXmlState state);
    // Keeps the lowest interface version the app declared.
    void UpdateAPIVersion(int major, int minor, int patch);
    // True when the app declared no API version or none above 15.1.1.
    bool IsAPIVersionCompatible() const;
    std::optional<std::tuple<int, int, int>> GetAPIVersion() const;

    // The pieces of the output of one executable: complete lines (trimmed at
    // the right) and the rest after the last line feed.
    static std::pair<std::deque<std::string>, std::string> SplitLines(std::string const& text);
    // Reads one chunk from the pipe and logs its complete lines.
    void LogOutput(int pipe, std::string const& executable, std::string& remainder, Logging::LogLevel level) const;

    std::string m_name;
    std::string m_vendor;
    std::string m_version;
    std::map<std::filesystem::path, Process> m_processes;
    std::filesystem::path m_folder;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_splitScreen{false};
    // The app service's port its executables are started with (-1: none,
    // they get 5000); the manager sets it before starting the app, so the
    // monitor never reaches for the manager.
    std::atomic<int> m_servicePort{-1};
    // Set once the controller's shutdown has begun: the monitor starts no
    // executable again, whatever ended it.
    std::atomic<bool> m_noMoreStarts{false};
    // The functions of the app's description, by name, with default values.
    std::map<std::string, std::unique_ptr<tarvikapp::AppFunction const>> m_functions;
    // Open app connections that receive queued calls.
    std::atomic<int> m_connectedStreams{0};
    UiXmlState m_uiState;
    // The restart delays' clock.
    std::function<Clock::time_point()> m_now{[] { return Clock::now(); }};
    // Passes the monitor made (tests wait on it).
    std::atomic<uint64_t> m_monitorPasses{0};

    // Calls waiting for delivery to the app's streams.
    std::deque<std::unique_ptr<EventCounter>> m_events;
    std::mutex m_functionsMutex; // guards m_events and the running calls

private:
    struct RunningAppFunction {
        std::weak_ptr<tarvikapp::AppFunction const> function;
        AppFunctionCallback callback;
    };

    void Monitor();
    // One step for one executable; true when its child is alive.
    bool Supervise(std::filesystem::path const& path, Process& process);
    void StartProcess(std::filesystem::path const& path, Process& process);
    void EndProcesses();

    // The caller of the record still holds the call; drops stale records.
    // Needs m_functionsMutex.
    bool IsRunningLocked(CallId id);
    // Drops the events every connected stream has or whose call ended. Needs m_functionsMutex.
    void CleanEventsLocked();
    void Finish(CallId id, AppFunctionResult result, std::string const& message);

    // Serialises Start and Stop; the only lock under which m_monitorThread is touched.
    std::mutex m_monitorMutex;
    std::thread m_monitorThread;
    // Set once m_monitorThread holds the monitor, cleared after it was joined.
    std::atomic<bool> m_monitorStarted{false};
    std::map<CallId, RunningAppFunction> m_runningFunctions;
    CallId m_nextCallId{0};       // the id of the next call; under m_functionsMutex
    std::set<uint64_t> m_streams; // the connected action streams, under m_functionsMutex
    mutable std::mutex m_apiVersionMutex;
    std::optional<std::tuple<int, int, int>> m_apiVersion;
    mutable std::recursive_mutex m_uiMutex; // guards m_uiElements and the document
    std::map<std::string, UIElement> m_uiElements;
};

} // namespace Tarvik::Apps
