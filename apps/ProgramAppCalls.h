#pragma once
// The app manager's side of the App program command: the program's app calls
// reach the apps of the process-wide app manager (AppManager::Instance() at
// each call), and a prepared call is the function record the app queues.

#include "apps/tarvikapp.pb.h"

#include "programs/AppCalls.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Apps {

class ProgramAppCalls : public Programs::AppCalls {
public:
    // The call of one function, as the app prepared it from the element.
    class FunctionCall : public Programs::AppCalls::Call {
    public:
        explicit FunctionCall(tarvikapp::AppFunction function_) : function(std::move(function_)) {}
        std::string FunctionName() const override { return function.name(); }
        // The values as Utils::grpc_to_string writes them.
        std::vector<std::pair<std::string, std::string>> ParameterTexts() const override;

        tarvikapp::AppFunction const function;
    };

    std::shared_ptr<Programs::AppCalls::App> FindApp(std::string const& name) const override;
    void TakeVariableWrites(Programs::ProgramMemory& memory) override;
};

// Installs the app manager's calls for the App program command.
void InstallProgramAppCalls();

} // namespace Tarvik::Apps
