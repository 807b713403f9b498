#pragma once
// The operator's command vocabulary. The console, the serial operator display
// and the PC clients all give commands as one triple (code, integer
// parameter, float value); the main loop executes at most one per pass
// through this table, on the main thread.

#include "foundation/RobotState.h"

#include <functional>

namespace Tarvik {

class RobotMaster;

struct OperatorCommand {
    int code{0};       // 0: no command
    int parameter{0};  // joint or output index, or a sub-command
    float value{0.0f}; // override in percent
    // Told once the main loop has carried the command out (true) or failed
    // to (false); empty for a source that waits for nothing.
    std::function<void(bool)> done{};
};

// What the commands reach besides the robot master. An empty hook is skipped.
struct OperatorCommandHooks {
    std::function<void()> resetJogValues;      // every jog input and the summed jog vector to zero
    std::function<void()> queueProjectWrite;   // the project file is rewritten by the debounced writer
    std::function<void()> shutdownApplication; // software shutdown; does not return in the running system
    std::function<void()> shutdownSystem;      // shutdown sequence, then power off
};

class OperatorCommands {
public:
    static constexpr int FirstCode = 2;
    static constexpr int LastCode = 102;

    OperatorCommands(RobotMaster& robotMaster, OperatorCommandHooks hooks);

    // Runs one command against `state`, the main loop's copy of the robot
    // state. Codes without an entry do nothing, not even the jog reset.
    // Exceptions of the called components are passed on.
    void Execute(OperatorCommand const& command, DataTypes::RobotState const& state);

    // The name of the user frame that taught linear moves are recorded in.
    static constexpr char const* TeachFrameName = "#base";

private:
    RobotMaster& m_RobotMaster;
    OperatorCommandHooks m_Hooks;
};

} // namespace Tarvik
