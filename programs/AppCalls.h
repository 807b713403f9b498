#pragma once
// What the App program command needs of the installed apps: an app by name,
// whether it runs, the call of one of its functions prepared from the
// command's element, the start of that call with a callback for its end, and
// the apps' variable writes taken into the store. The apps implement it; the
// program installs it at start-up. While none is installed, no app is.
//
// Threads: calls are prepared on the loader's thread, started and the
// writes taken on the control cycle; a call's end is reported on the thread
// that receives the app's answer.

#include "foundation/Configuration.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Programs {

class ProgramMemory;

class AppCalls {
public:
    // How a started call ended.
    enum class Result : int {
        Done,    // the app reported the call done; empty message
        Aborted, // the call was ended because the app stopped; empty message
        Failed,  // the app reported the call failed, with its reason
    };
    using CallEnded = std::function<void(Result, std::string const& message)>;

    // The element names a function the app does not define.
    class FunctionNotDefined : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // The element gives no value, or none of a type it can give, for a
    // parameter of the function.
    class ParameterMissing : public std::runtime_error {
    public:
        ParameterMissing(std::string parameter, std::string const& message)
            : std::runtime_error(message), m_Parameter(std::move(parameter)) {}
        std::string const& GetParameterName() const { return m_Parameter; }

    private:
        std::string m_Parameter;
    };

    // A prepared call of one app function.
    class Call {
    public:
        virtual ~Call() = default;
        virtual std::string FunctionName() const = 0;
        // Each parameter's name and its value as program text, in the
        // function's order.
        virtual std::vector<std::pair<std::string, std::string>> ParameterTexts() const = 0;
    };

    // One installed app.
    class App {
    public:
        virtual ~App() = default;
        virtual bool IsRunning() const = 0;
        // The call the command's element describes: "Name" names the
        // function, "Param_<name>" gives each parameter's value as text.
        // Throws the configuration's ParameterNotFoundException without
        // "Name", FunctionNotDefined or ParameterMissing.
        virtual std::shared_ptr<Call const>
        PrepareCall(std::shared_ptr<Configuration::Configuration> const& element) const = 0;
        // Starts a call this app or another of the same calls prepared.
        // `ended` is called at most once, and only while the caller still
        // holds the call. Throws std::runtime_error when the app cannot take
        // the call.
        virtual void StartCall(std::shared_ptr<Call const> const& call, CallEnded ended) = 0;
    };

    virtual ~AppCalls() = default;
    // The installed app of that name; null when there is none.
    virtual std::shared_ptr<App> FindApp(std::string const& name) const = 0;
    // Applies the apps' queued variable writes to the store.
    virtual void TakeVariableWrites(ProgramMemory& memory) = 0;
};

// Installs the app calls of the process (null removes them).
void InstallAppCalls(std::shared_ptr<AppCalls> calls);
// The installed app calls; null while none are installed.
std::shared_ptr<AppCalls> InstalledAppCalls();

} // namespace Tarvik::Programs
