#pragma once
// Calls a function of an app. The call is prepared once, when the program is
// read, from the element's attributes and the app's function definition; each
// time the program reaches the command the call is started and the program
// waits on it until the app reports it done (the app's variable writes are
// then taken into the store), failed or aborted; the last two stop the
// program. The apps are reached through the installed app calls.

#include "programs/AppCalls.h"
#include "programs/commands/Command.h"

#include <atomic>
#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandApp : public LogicCommand {
public:
    static constexpr int StatusIdle = 1;
    static constexpr int StatusStarted = 2;
    static constexpr int StatusDone = 3;
    static constexpr int StatusAborted = 4;
    static constexpr int StatusFailed = 5;

    // The progress of one call, shared with the call's result callback. The
    // callback writes the message first and then the status (release); the
    // control cycle reads the status (acquire) and the message only after a
    // final status.
    struct State {
        std::atomic<int> m_Status{StatusIdle};
        std::string m_Message;
    };

    CommandApp();

    // Forgets a call still running from an earlier run: its answer then goes
    // to a state nobody reads.
    void Init() override;
    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_AppName;
    std::shared_ptr<AppCalls::Call const> m_Function; // the prepared call; empty until read
    std::shared_ptr<State> m_State;                   // of the current call

private:
    std::string FunctionName() const;
    [[noreturn]] void ThrowEnded(char const* what, std::string const& message) const;
};

} // namespace Tarvik::Programs
