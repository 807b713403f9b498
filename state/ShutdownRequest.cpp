#include "state/ShutdownRequest.h"

#include "foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace Tarvik::Shutdown {
namespace {

// Constant-initialised, so that a request made during static initialisation
// or from a signal handler finds it ready.
std::atomic<int> s_Request{static_cast<int>(Request::None)};
static_assert(std::atomic<int>::is_always_lock_free, "requests are recorded from signal handlers");

} // namespace

void RequestShutdown(Request request) {
    if (request == Request::None) {
        return;
    }
    int expected = static_cast<int>(Request::None);
    s_Request.compare_exchange_strong(expected, static_cast<int>(request));
}

Request PendingRequest() { return static_cast<Request>(s_Request.load()); }

Request TakeRequest() { return static_cast<Request>(s_Request.exchange(static_cast<int>(Request::None))); }

void ExitProcess(int code) {
    Log::instance()->Flush();
    std::cout.flush();
    std::cerr.flush();
    // Only the output streams: flushing every stream would wait for the lock
    // of standard input, which the console reader holds while it waits for a line.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace Tarvik::Shutdown
