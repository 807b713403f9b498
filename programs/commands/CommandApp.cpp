/*
 * Runs a function of an installed app as one program step, without blocking the control cycle.
 * Reading the element prepares the call; the first evaluation starts it, and later ones poll until
 * the app has answered. The callback and the command share a State object, in which the callback
 * stores the message and then the status. Done leads to the first successor, while an abort or a
 * failure becomes an exception.
 */
#include "programs/commands/CommandApp.h"
#include "foundation/StringUtils.h"

#include "programs/ProgramMemory.h"

#include "foundation/Configuration.h"
#include "foundation/Log.h"

#include <stdexcept>

namespace Tarvik::Programs {

namespace {

std::string Quoted(std::string const& text) { return "\"" + text + "\""; }

} // namespace

// A state exists from construction on, so EvaluateLogic can use m_State without a null check.
CommandApp::CommandApp() : m_State(std::make_shared<State>()) { m_Name = "CommandApp"; }

// Replaces the state instead of resetting it: the callback of a call still under way keeps the old
// object alive and writes there, so its late answer does not reach the restarted command.
void CommandApp::Init() { m_State = std::make_shared<State>(); }

std::string CommandApp::FunctionName() const {
    return m_Function != nullptr ? m_Function->FunctionName() : std::string();
}

std::string CommandApp::ToString() const {
    return "CommandApp - App: \"" + m_AppName + "\", Function \"" + FunctionName() +
           "\" - Pre: " + std::to_string(m_Predecessor) + " - Succ: " + std::to_string(m_Successor[0]);
}

// Absent basic parameters are logged and leave the command invalid; the later failures are logged
// and thrown as std::runtime_error.
void CommandApp::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    using Configuration::Configuration;
    // Cleared first, so that every early return or exception leaves the command invalid.
    m_Valid = false;
    auto const config = Configuration::InitFromXML(element, 0);
    int nr = 0;
    std::string function;
    try {
        nr = config->GetParameter<int>("Nr");
        function = config->GetParameter<std::string>("Name");
        m_AppName = config->GetParameter<std::string>("App");
    } catch (Configuration::ParameterNotFoundException const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "IPO: Could not read app command: %s", e.what());
        return;
    }
    if (m_AppName.empty()) {
        Log::addError("Could not read CommandApp program entry, no app specified");
        throw std::runtime_error("Could not load app function: no app defined");
    }
    if (function.empty()) {
        Log::addError("Could not read CommandApp program entry, no function specified");
        throw std::runtime_error("Could not load app function: no function defined");
    }
    // No installed app interface and an unknown app end in the same refusal.
    auto const calls = InstalledAppCalls();
    auto const app = calls != nullptr ? calls->FindApp(m_AppName) : nullptr;
    if (app == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not read command app, app %s is not installed or enabled", m_AppName);
        throw std::runtime_error("App " + Quoted(m_AppName) + " is not installed");
    }

    // When PrepareCall throws, the assignment does not happen; without the reset, a function from
    // an earlier read would remain.
    m_Function.reset();
    // The app layer's own exception types are turned into std::runtime_error here, with texts that
    // name the app and the parameter or function, so callers need not know those types.
    try {
        m_Function = app->PrepareCall(config);
    } catch (Configuration::ParameterNotFoundException const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not read command app program entry for app '%s': No parameter '%s' was "
                                     "found!",
                                     m_AppName, e.GetParameterName());
        throw std::runtime_error("Parameter " + Quoted(e.GetParameterName()) + " of app " + Quoted(m_AppName) +
                                 " is missing in program command");
    } catch (AppCalls::ParameterMissing const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not read command app program entry for app '%s': %s", m_AppName, e.what());
        throw std::runtime_error("Parameter " + Quoted(e.GetParameterName()) + " of app " + Quoted(m_AppName) +
                                 " is missing in program command or has wrong type");
    } catch (AppCalls::FunctionNotDefined const&) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not read command app program entry for app '%s': No function definition "
                                     "with name '%s'!",
                                     m_AppName, function);
        throw std::runtime_error("App " + Quoted(m_AppName) + " has no function named " + Quoted(function));
    }

    // A null function returned without an exception counts as a failure too.
    m_Valid = m_Function != nullptr;
    if (!m_Valid) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Could not read command app program entry for app '%s': could not load function "
                                     "'%s'",
                                     m_AppName, function);
        throw std::runtime_error("Could not load app function '" + function + "' of app '" + m_AppName + "'");
    }
    if (!quiet) {
        std::string line = "   Nr. " + std::to_string(nr) + ": App function \"" + function + "\"";
        for (auto const& [name, value] : m_Function->ParameterTexts()) {
            line += " " + name + "=" + value;
        }
        Log::addInfo(StringUtils::EscapeControlCharacters(line)); // names and values of the program
    }
}

// Builds, for example, app "Grip" function "Close" failed: no part. With an empty message the text
// points to the log instead.
void CommandApp::ThrowEnded(char const* what, std::string const& message) const {
    std::string text = "app " + Quoted(m_AppName) + " function " + Quoted(FunctionName()) + " " + what;
    text += message.empty() ? ", check the log for more information" : ": " + message;
    throw std::runtime_error(text);
}

// Finished states are handled before the app is looked up, so an answer that has already arrived
// still counts when the app has since stopped or been removed.
int CommandApp::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    auto const calls = InstalledAppCalls();
    // The acquire pairs with the release in the callback: once a final status is seen, m_Message
    // is complete and can be read without a lock.
    int const status = m_State->m_Status.load(std::memory_order_acquire);
    if (status == StatusAborted || status == StatusFailed) {
        // Back to idle before throwing, so that a later evaluation starts a new call instead of
        // reporting the old result again.
        m_State->m_Status.store(StatusIdle, std::memory_order_relaxed);
        ThrowEnded(status == StatusAborted ? "got aborted" : "failed", m_State->m_Message);
    }
    if (status == StatusDone) {
        m_State->m_Status.store(StatusIdle, std::memory_order_relaxed);
        if (m_Memory == nullptr) {
            Log::addError("ERROR in CMD: memory not initialized!");
            throw std::logic_error("Command: memory not initialized");
        }
        if (calls != nullptr) {
            // Done before the successor is returned, so the next command is not evaluated ahead of
            // it.
            calls->TakeVariableWrites(*m_Memory);
        }
        return m_Successor[0];
    }
    if (m_Function == nullptr) {
        Log::addError("App command has no function defined!");
        return ResultSameCommand;
    }
    // Looked up at each evaluation, also while a call is pending: if the app disappears or stops,
    // the step ends with an exception instead of waiting for an answer that may not come.
    auto const app = calls != nullptr ? calls->FindApp(m_AppName) : nullptr;
    if (app == nullptr) {
        throw std::runtime_error("app " + Quoted(m_AppName) + " is not installed");
    }
    if (!app->IsRunning()) {
        throw std::runtime_error("app " + Quoted(m_AppName) + " is not running");
    }
    if (status == StatusIdle) {
        // Every call has its own state, so that the answer of an earlier call
        // still under way cannot complete this one.
        auto callState = std::make_shared<State>();
        // Set before StartCall, because the callback could answer before StartCall returns;
        // setting it afterwards would overwrite that answer and the command would wait forever.
        callState->m_Status.store(StatusStarted, std::memory_order_relaxed);
        m_State = callState;
        // The lambda captures the state by shared pointer and not the command, so it stays valid
        // even if the command is gone when the answer arrives.
        app->StartCall(m_Function, [callState](AppCalls::Result result, std::string const& message) {
            // Starts as failed, so a result matching none of the cases does not count as success.
            int next = StatusFailed;
            switch (result) {
            case AppCalls::Result::Done:
                next = StatusDone;
                break;
            case AppCalls::Result::Aborted:
                next = StatusAborted;
                break;
            case AppCalls::Result::Failed:
                next = StatusFailed;
                break;
            }
            // The message must be written before the status: the release store below publishes it
            // to the thread that polls.
            callState->m_Message = message;
            callState->m_Status.store(next, std::memory_order_release);
        });
    }
    // Also the result of the cycle that starts the call, so an answer is acted on at the next
    // evaluation at the earliest.
    return ResultSameCommand;
}

} // namespace Tarvik::Programs
