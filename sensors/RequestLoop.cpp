/*
 * Keeps a request-and-reply connection to one server alive until running is cleared. Each way out
 * of the inner loop leads to the same disconnect, after which the outer loop connects anew without
 * a pause; only a failed connect waits.
 */
#include "sensors/RequestLoop.h"

#include "sensors/ReplyWait.h"

#include <chrono>

namespace Tarvik::Sensors {

using namespace std::chrono_literals;

void RunRequestLoop(RequestLoop const& loop, std::atomic<bool>& running, std::atomic<bool>& connected,
                    StopSignal& stop) {
    while (running) {
        // Asked again for each attempt, so a changed address takes effect with the next
        // connection.
        RequestLoop::Server const server = loop.server();
        TcpClient client;
        if (!client.Connect(server.address, server.port)) {
            for (int i = 0; i < 50 && running; ++i) {
                if (stop.WaitFor(100ms)) {
                    break;
                }
            }
            client.Disconnect();
            connected = false;
            continue;
        }
        if (loop.connected) {
            loop.connected();
        }
        connected = true;
        int64_t lastReply = loop.clock();
        while (running && connected) {
            // The clock counts whole seconds: with the last reply at 100, a request is still sent
            // at 104 but not at 105. A new connection starts with the full limit.
            if (loop.clock() - lastReply > 4) {
                break;
            }
            if (loop.beforeRequest && !loop.beforeRequest(client)) {
                break;
            }
            if (!client.Send(loop.request())) {
                break;
            }
            ReplyWaitResult const result = AwaitReply(
                client, loop.endToken, loop.replySize,
                [&](std::string const& reply) {
                    loop.parse(reply);
                    lastReply = loop.clock();
                },
                stop, running);
            if (result == ReplyWaitResult::Closed) {
                break;
            }
        }
        client.Disconnect();
        connected = false;
    }
}

} // namespace Tarvik::Sensors
