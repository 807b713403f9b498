#pragma once
// App calls without an app manager, for the tests of the App command: apps by
// name, each with the parameter names of its functions. A prepared call takes
// each parameter's "Param_<name>" text as it is; started calls are recorded
// with their end callbacks, and the test ends them. Installed for the life of
// the object.

#include "programs/AppCalls.h"
#include "programs/ProgramMemory.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Programs::Test {

class FakeAppCalls : public AppCalls {
public:
    class FakeCall : public Call {
    public:
        std::string FunctionName() const override { return function; }
        std::vector<std::pair<std::string, std::string>> ParameterTexts() const override { return parameters; }

        std::string function;
        std::vector<std::pair<std::string, std::string>> parameters;
    };

    class FakeApp : public App {
    public:
        bool IsRunning() const override { return running; }
        std::shared_ptr<Call const>
        PrepareCall(std::shared_ptr<Configuration::Configuration> const& element) const override {
            std::string const name = element->GetParameter<std::string>("Name");
            auto const function = functions.find(name);
            if (function == functions.end()) {
                throw FunctionNotDefined("no function " + name);
            }
            auto call = std::make_shared<FakeCall>();
            call->function = name;
            for (std::string const& parameter : function->second) {
                if (!element->HasParameter("Param_" + parameter)) {
                    throw ParameterMissing(parameter, "no value for " + parameter);
                }
                call->parameters.emplace_back(parameter, element->GetParameter<std::string>("Param_" + parameter));
            }
            return call;
        }
        void StartCall(std::shared_ptr<Call const> const& call, CallEnded ended) override {
            if (!refusal.empty()) {
                throw std::runtime_error(refusal);
            }
            started.push_back({call, std::move(ended)});
        }
        // Ends started call `index` as an app would: only while its caller
        // still holds it.
        void End(std::size_t index, Result result, std::string const& message = "") {
            auto& [call, ended] = started.at(index);
            if (!call.expired()) {
                ended(result, message);
            }
        }

        bool running{true};
        std::map<std::string, std::vector<std::string>> functions; // function name: parameter names
        std::string refusal;                                       // StartCall throws it when set
        std::vector<std::pair<std::weak_ptr<Call const>, CallEnded>> started;
    };

    FakeAppCalls() {
        InstallAppCalls(std::shared_ptr<AppCalls>(this, [](AppCalls*) {}));
    }
    ~FakeAppCalls() override {
        if (InstalledAppCalls().get() == this) {
            InstallAppCalls(nullptr);
        }
    }
    FakeAppCalls(FakeAppCalls const&) = delete;
    FakeAppCalls& operator=(FakeAppCalls const&) = delete;

    std::shared_ptr<App> FindApp(std::string const& name) const override {
        auto const app = apps.find(name);
        return app != apps.end() ? app->second : nullptr;
    }
    void TakeVariableWrites(ProgramMemory& memory) override {
        for (auto const& [name, number] : writes) {
            memory.SetVariableSingle(name, number, true, false);
        }
        writes.clear();
    }

    // Adds a running app with the functions and returns it.
    FakeApp& Add(std::string const& name, std::map<std::string, std::vector<std::string>> functions) {
        auto app = std::make_shared<FakeApp>();
        app->functions = std::move(functions);
        apps[name] = app;
        return *app;
    }

    std::map<std::string, std::shared_ptr<FakeApp>> apps;
    std::map<std::string, double> writes; // queued number writes of the apps
};

} // namespace Tarvik::Programs::Test
