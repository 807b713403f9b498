#pragma once
// One installed app. An app is enabled exactly while its run flag is set.
// This build has no app processes yet: starting an app only sets the flag.
// Programs call the app's functions; each call is recorded with its caller's
// result callback until the app reports it done or failed, or it is aborted.

#include "apps/AppUIElement.h"
#include "apps/tarvikapp.pb.h"

#include "foundation/Configuration.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Tarvik::Apps {

class App {
public:
    enum AppFunctionResult : int {
        DONE = 0,    // the app reported the call done; empty message
        ABORTED = 1, // the call was ended because the app stopped; empty message
        FAILED = 2,  // the app reported the call failed, with its reason
    };
    using AppFunctionCallback = std::function<void(AppFunctionResult, std::string const&)>;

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

    App(std::string name, std::string version, std::filesystem::path folder);

    // Sets the run flag (the app's processes are supervised once they exist).
    void Start();
    // Clears the run flag.
    void Stop();
    bool IsRunning() const { return m_running; }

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
    int StartAppFunction(std::shared_ptr<tarvikapp::AppFunction const> function, AppFunctionCallback callback);
    // True while the call of that id is recorded and its caller holds it.
    bool IsAppFunctionRunning(int id);
    // The app's answers for one call, and the end of all calls.
    void FunctionIsDone(int id);
    void FunctionIsFailed(int id, std::string const& reason);
    void AbortRunningFunctions();

    // The text of the app's tkapp.xml; throws std::runtime_error "Could not
    // read app configuration file \"<path>\"" when it cannot be read.
    std::string GetConfigurationXml() const;
    // The app's user-interface document (ui.xml), empty without one.
    std::string GetXmlUIDefinition() const;
    // Calls the function for every stored user-interface element, under the app's lock.
    void ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& function) const;
    // Applies a change that carries a state or a visibility to the stored
    // element of that name; a change with neither, or for an element the app
    // does not have, is logged and changes nothing.
    void SaveUIChange(tarvikapp::AppUIElement const& change);
    // Stores an element of the app's user interface (as read from its document).
    void AddUIElement(tarvikapp::AppUIElement const& element);
    // True when the app reported no API version or one up to 15.1.1.
    bool IsAPIVersionCompatible() const;

    // One executable of the app.
    struct Process {
        bool running{false};
        bool executablePresent{false}; // the executable existed when the app was loaded
    };

    std::string m_name;
    std::string m_version;
    std::filesystem::path m_folder;
    bool m_splitScreen{false};
    std::atomic<bool> m_running{false};
    // The functions of the app's description, by name, with default values.
    std::map<std::string, tarvikapp::AppFunction> m_functions;
    // Open app connections that receive queued calls.
    std::atomic<int> m_connectedStreams{0};
    // The app's executables by path.
    std::map<std::filesystem::path, Process> m_processes;
    // The API version the app reported (all 0 while none was reported).
    int m_apiMajor{0};
    int m_apiMinor{0};
    int m_apiPatch{0};
    bool m_apiVersionReported{false};
    // Time stamps of element changes, steady-clock ns.
    std::function<int64_t()> m_clock{[] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }};

    // Calls waiting for delivery to the app, with their call ids.
    std::deque<tarvikapp::AppFunction> m_events;
    std::mutex m_functionsMutex; // guards m_events and the running calls

private:
    struct RunningAppFunction {
        std::weak_ptr<tarvikapp::AppFunction const> function;
        AppFunctionCallback callback;
    };

    // The caller of the record still holds the call; drops stale records.
    // Needs m_functionsMutex.
    bool IsRunningLocked(int id);
    void Finish(int id, AppFunctionResult result, std::string const& message);

    std::map<int, RunningAppFunction> m_runningFunctions;
    mutable std::recursive_mutex m_uiMutex; // guards m_uiElements
    std::map<std::string, UIElement> m_uiElements;
};

} // namespace Tarvik::Apps
