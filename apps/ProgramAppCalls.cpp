/*
 * Translates between the program side's app call interface and the apps of the manager. FindApp
 * wraps an app in an adapter, the adapter's PrepareCall turns a configuration element into a
 * function record, and StartCall passes that record to the app and converts its result for the
 * program's callback. TakeVariableWrites goes the other way and lets the manager apply queued
 * variable writes to the program's memory. InstallProgramAppCalls has to run before programs can
 * reach any of this.
 */
#include "apps/ProgramAppCalls.h"

#include "apps/App.h"
#include "apps/AppConversions.h"
#include "apps/AppManager.h"

#include "foundation/Log.h"

#include <stdexcept>
#include <utility>

namespace Tarvik::Apps {

namespace {

using Programs::AppCalls;

// One app of the manager as the App command sees it.
class CallableApp : public AppCalls::App {
public:
    explicit CallableApp(std::shared_ptr<Apps::App> app_) : app(std::move(app_)) {}

    bool IsRunning() const override { return app->IsRunning(); }

    // Exceptions of the app about missing parameters or functions are rethrown as the interface's
    // own types, so the program side need not know the app classes. Other exceptions pass through
    // unchanged, and null means the app gave no function.
    std::shared_ptr<AppCalls::Call const>
    PrepareCall(std::shared_ptr<Configuration::Configuration> const& element) const override {
        std::shared_ptr<tarvikapp::AppFunction> function;
        try {
            function = app->AppFunctionInstanceFromConfig(element);
        } catch (Apps::App::ParameterMissing const& e) {
            throw AppCalls::ParameterMissing(e.GetParameterName(), e.what());
        } catch (Apps::App::FunctionNotDefined const& e) {
            throw AppCalls::FunctionNotDefined(e.what());
        }
        if (function == nullptr) {
            return nullptr;
        }
        return std::make_shared<ProgramAppCalls::FunctionCall const>(std::move(*function));
    }

    void StartCall(std::shared_ptr<AppCalls::Call const> const& call, AppCalls::CallEnded ended) override {
        // The cast accepts only calls made by PrepareCall's type. A null call also yields null
        // here and ends in the same logic error.
        auto const* prepared = dynamic_cast<ProgramAppCalls::FunctionCall const*>(call.get());
        if (prepared == nullptr) {
            throw std::logic_error("app call not prepared by an app");
        }
        // The record shares the call's life: the app answers only while the
        // caller holds the call.
        std::shared_ptr<tarvikapp::AppFunction const> const function(call, &prepared->function);
        app->StartAppFunction(
            function, [ended = std::move(ended)](Apps::App::AppFunctionResult result, std::string const& message) {
                // Starting from Failed means that a result value this switch does not know is
                // logged and still reported, so the program is not left waiting for an answer.
                AppCalls::Result outcome = AppCalls::Result::Failed;
                switch (result) {
                case Apps::App::DONE:
                    outcome = AppCalls::Result::Done;
                    break;
                case Apps::App::ABORTED:
                    outcome = AppCalls::Result::Aborted;
                    break;
                case Apps::App::FAILED:
                    outcome = AppCalls::Result::Failed;
                    break;
                default:
                    Log::addError("Unknown app function result type");
                    break;
                }
                ended(outcome, message);
            });
    }

    // Shared ownership keeps the app object alive for as long as the program holds this adapter.
    std::shared_ptr<Apps::App> const app;
};

} // namespace

// Parameters keep the order of the record, and repeated names stay as separate entries, which a
// map would merge.
std::vector<std::pair<std::string, std::string>> ProgramAppCalls::FunctionCall::ParameterTexts() const {
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto const& parameter : function.parameters()) {
        texts.emplace_back(parameter.name(), Utils::grpc_to_string(parameter));
    }
    return texts;
}

// Each successful lookup makes a new adapter, so two results for the same name are different
// objects around the same app. An unknown name gives null.
std::shared_ptr<AppCalls::App> ProgramAppCalls::FindApp(std::string const& name) const {
    std::shared_ptr<Apps::App> app = AppManager::Instance()->GetApp(name);
    if (app == nullptr) {
        return nullptr;
    }
    return std::make_shared<CallableApp>(std::move(app));
}

// Applies the writes in the calling thread, which waits if a request is just queuing a variable.
void ProgramAppCalls::TakeVariableWrites(Programs::ProgramMemory& memory) {
    AppManager::Instance()->UpdateProgramMemory(memory);
}

void InstallProgramAppCalls() { Programs::InstallAppCalls(std::make_shared<ProgramAppCalls>()); }

} // namespace Tarvik::Apps
