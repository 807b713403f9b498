#include "apps/App.h"

#include "foundation/Log.h"

#include <exception>

namespace Tarvik::Apps {

App::App(std::string name, std::string version, std::filesystem::path folder)
    : m_name(std::move(name)), m_version(std::move(version)), m_folder(std::move(folder)) {}

void App::Start() { m_running = true; }

void App::Stop() { m_running = false; }

std::shared_ptr<AppFunction>
App::AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const {
    std::string const name = config->GetParameter<std::string>("Name");
    auto const definition = m_functions.find(name);
    if (definition == m_functions.end()) {
        throw FunctionNotDefined(name, m_name);
    }
    auto call = std::make_shared<AppFunction>(definition->second);
    call->set_call_id(0);
    for (AppFunctionParameter& parameter : *call->mutable_parameters()) {
        using P = AppFunctionParameter;
        auto const kind = parameter.value_case();
        auto const warn = [&] {
            Log::instance()->addInternal(Logging::LogLevel::WARN,
                                         "Could not parse parameter '%s' for function '%s' of app '%s': Using "
                                         "default value",
                                         parameter.name(), name, m_name);
        };
        if (kind == P::kVector3Value || kind == P::kCartesianValue || kind == P::VALUE_NOT_SET) {
            warn();
            throw ParameterInvalidType(parameter.name(), Utils::type_to_string(parameter));
        }
        std::string const key = "Param_" + parameter.name();
        if (!config->HasParameter(key)) {
            throw ParameterMissing(parameter.name(), Utils::type_to_string(parameter));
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

bool App::IsRunningLocked(int id) {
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

bool App::IsAppFunctionRunning(int id) {
    std::lock_guard lock(m_functionsMutex);
    return IsRunningLocked(id);
}

int App::StartAppFunction(std::shared_ptr<AppFunction const> function, AppFunctionCallback callback) {
    if (m_connectedStreams == 0) {
        throw std::runtime_error("app \"" + m_name + "\" is not connected");
    }
    AppFunction queued = *function;
    std::lock_guard lock(m_functionsMutex);
    int id = 0;
    while (IsRunningLocked(id)) {
        ++id;
    }
    queued.set_call_id(id);
    m_runningFunctions[id] = RunningAppFunction{function, std::move(callback)};
    m_events.push_back(std::move(queued));
    return id;
}

void App::Finish(int id, AppFunctionResult result, std::string const& message) {
    std::lock_guard lock(m_functionsMutex);
    auto const found = m_runningFunctions.find(id);
    if (found == m_runningFunctions.end()) {
        return;
    }
    if (!found->second.function.expired()) {
        found->second.callback(result, message);
    }
    m_runningFunctions.erase(found);
}

void App::FunctionIsDone(int id) { Finish(id, DONE, ""); }

void App::FunctionIsFailed(int id, std::string const& reason) { Finish(id, FAILED, reason); }

void App::AbortRunningFunctions() {
    std::lock_guard lock(m_functionsMutex);
    for (auto const& entry : m_runningFunctions) {
        if (!entry.second.function.expired()) {
            entry.second.callback(ABORTED, "");
        }
    }
    m_runningFunctions.clear();
}

} // namespace Tarvik::Apps
