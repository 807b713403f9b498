// The entry unit of the Tarvik program: the process-wide objects that exist
// before main runs (the console reader already reads standard input then)
// and the signal handlers; the start-up and the main loop are the
// controller's.

#include "app/ProgramEntry.h"

#include "app/Controller.h"
#include "app/KeyboardInput.h"
#include "foundation/Log.h"
#include "peripherals/Display4DS.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

float jogValues[DataTypes::RobotState::JointCount]{};
std::atomic<bool> flagStop{false};
Tarvik::Display4DS disp;
// The console reader's thread is detached and may still be inside the object
// while the process exits, so the object is never destroyed.
KeyboardInput& keys = *new KeyboardInput;

namespace {

// Written by the signal handlers, read by the main loop's stop path.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

} // namespace

// The handlers only record the signal; the main loop logs it and runs the
// shutdown on the main thread.
void SIGINT_Handler(int) {
    receivedSignal.store(SIGINT);
    flagStop.store(true);
}

void SIGTERM_Handler(int) {
    receivedSignal.store(SIGTERM);
    flagStop.store(true);
}

namespace Tarvik {

int RunProgram(int argc, char* argv[], std::function<void(RobotMaster&)> prepareRobotMaster) {
    // A peer that closes its socket while we write to it must not end the controller.
    std::signal(SIGPIPE, SIG_IGN);

    Controller controller({jogValues, flagStop, receivedSignal, disp, keys});
    controller.SetRobotMasterPreparation(std::move(prepareRobotMaster));
    int const status = controller.Main(argc, argv, [] {
        if (std::signal(SIGINT, SIGINT_Handler) == SIG_ERR) {
            Log::addError("Could not install SIGINT signal handler");
        }
        if (std::signal(SIGTERM, SIGTERM_Handler) == SIG_ERR) {
            Log::addError("Could not install SIGTERM signal handler");
        }
    });
    if (status != 0) {
        // After an exception the control cycle, the servers and the console
        // reader still run: end without the static destructors they would race with.
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

} // namespace Tarvik
