#include "apps/App.h"

#include "apps/AppConversions.h"

#include "foundation/Log.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <tuple>

namespace Tarvik::Apps {

App::App(std::string name, std::string version, std::filesystem::path folder)
    : m_name(std::move(name)), m_version(std::move(version)), m_folder(std::move(folder)) {}

void App::Start() { m_running = true; }

void App::Stop() { m_running = false; }

namespace {

bool ReadWholeFile(std::filesystem::path const& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

} // namespace

std::string App::GetConfigurationXml() const {
    std::filesystem::path const path = m_folder / "tkapp.xml";
    std::string text;
    if (!ReadWholeFile(path, text)) {
        throw std::runtime_error("Could not read app configuration file \"" + path.string() + "\"");
    }
    return text;
}

std::string App::GetXmlUIDefinition() const {
    std::string text;
    ReadWholeFile(m_folder / "ui.xml", text);
    return text;
}

void App::ForEachSavedUIElement(std::function<void(std::string const&, UIElement const&)> const& function) const {
    std::lock_guard lock(m_uiMutex);
    for (auto const& [name, element] : m_uiElements) {
        function(name, element);
    }
}

void App::SaveUIChange(tarvikapp::AppUIElement const& change) {
    std::lock_guard lock(m_uiMutex);
    if (!HasUIState(change) && !change.has_is_visible()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Received empty ui change (element \"%s\")!  app: \"%s\"", change.element_name(),
                                     m_name);
        return;
    }
    auto const found = m_uiElements.find(change.element_name());
    if (found == m_uiElements.end()) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not update UI element \"%s\" for app \"%s\"",
                                     change.element_name(), m_name);
        return;
    }
    found->second.ApplyUpdate(change, m_clock());
}

void App::AddUIElement(tarvikapp::AppUIElement const& element) {
    std::lock_guard lock(m_uiMutex);
    UIElement stored;
    stored.ApplyUpdate(element, m_clock());
    stored.current.set_element_name(element.element_name());
    m_uiElements[element.element_name()] = stored;
}

bool App::IsAPIVersionCompatible() const {
    return !m_apiVersionReported || std::make_tuple(m_apiMajor, m_apiMinor, m_apiPatch) <= std::make_tuple(15, 1, 1);
}

std::shared_ptr<tarvikapp::AppFunction>
App::AppFunctionInstanceFromConfig(std::shared_ptr<Configuration::Configuration> config) const {
    std::string const name = config->GetParameter<std::string>("Name");
    auto const definition = m_functions.find(name);
    if (definition == m_functions.end()) {
        throw FunctionNotDefined(name, m_name);
    }
    auto call = std::make_shared<tarvikapp::AppFunction>(definition->second);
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

int App::StartAppFunction(std::shared_ptr<tarvikapp::AppFunction const> function, AppFunctionCallback callback) {
    if (m_connectedStreams == 0) {
        throw std::runtime_error("app \"" + m_name + "\" is not connected");
    }
    tarvikapp::AppFunction queued = *function;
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
