#pragma once
// The connection loop of the clients that ask a box on the platform for its
// readings with a request line: connect (after a failure, wait five seconds
// or until stopped and try again), then send the request and wait for the
// reply (ReplyWait.h) again and again until the box stays silent for more
// than four seconds, the connection closes or the client is stopped.

#include "foundation/TcpClient.h"
#include "sensors/StopSignal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tarvik::Sensors {

struct RequestLoop {
    struct Server {
        std::string address;
        int port{0};
    };
    // The address of each connection attempt.
    std::function<Server()> server;
    // After a successful connection (may be empty).
    std::function<void()> connected;
    // Before each request; false ends the connection (may be empty).
    std::function<bool(TcpClient&)> beforeRequest;
    // The request line of each pass.
    std::function<std::string()> request;
    std::string_view endToken;
    std::size_t replySize{0};
    std::function<void(std::string const&)> parse;
    // Whole seconds; a reply refreshes the silence limit.
    std::function<int64_t()> clock;
};

// Runs while `running`; `connected` tells whether a connection stands.
void RunRequestLoop(RequestLoop const& loop, std::atomic<bool>& running, std::atomic<bool>& connected,
                    StopSignal& stop);

} // namespace Tarvik::Sensors
