#pragma once
// The request half of an orderly stop. A thread that must not be held up by
// the stop sequence, or whose own work the sequence needs (the control cycle,
// the servers, the console reader, the PLC interface), records a request here;
// the main loop takes it and carries out the sequence (app/Shutdown.h).

namespace Tarvik::Shutdown {

// What a recorded request asks for.
enum class Request : int {
    None = 0,
    Software = 1, // end the process with exit code 0
    PowerOff = 2,
    Reboot = 3,
};

// Records a request for the main loop and returns at once; the first
// request stays until it is taken. Safe on any thread, also in a signal
// handler and before main.
void RequestShutdown(Request request);
// The recorded request, which stays recorded.
Request PendingRequest();
// Takes the recorded request and clears it.
Request TakeRequest();

// Ends the process at once with the exit code, after flushing the standard
// output streams, without running static destructors (threads that nothing
// stopped may still use those objects). The stop sequence's default exit.
[[noreturn]] void ExitProcess(int code);

} // namespace Tarvik::Shutdown
