/*
 * Gathers one reply from a TCP client, in as many parts as it comes, and hands it to the parser in
 * a single call.
 */
#include "sensors/ReplyWait.h"

#include <vector>

namespace Tarvik::Sensors {

ReplyWaitResult AwaitReply(ITcpClient& client, std::string_view endToken, std::size_t maximum,
                           std::function<void(std::string const&)> const& parse, StopSignal& stop,
                           std::atomic<bool> const& running, ReplyWaitTiming const& timing) {
    std::string reply;
    std::vector<char> buffer(maximum);
    auto handOn = [&] {
        parse(reply);
        stop.WaitFor(timing.pause);
        return ReplyWaitResult::Reply;
    };
    // A pass that receives data also uses up one wait, but has no pause after it. With the default
    // timing, ten silent passes take about two seconds.
    for (int wait = 0; wait < timing.waits && running; ++wait) {
        if (!client.IsConnected()) {
            return ReplyWaitResult::Closed;
        }
        if (client.DataAvailable(timing.wait)) {
            int const count = client.receive(buffer.data(), static_cast<unsigned>(maximum - reply.size()), 0);
            if (count <= 0) {
                // The peer closed or the receive failed: the client has
                // disconnected; the caller connects again at once.
                return ReplyWaitResult::Closed;
            }
            reply.append(buffer.data(), static_cast<std::size_t>(count));
            // The search covers all gathered bytes, so an end token split over two parts is found.
            // Handing on a full buffer also keeps the size of the next receive above zero.
            if (reply.find(endToken) != std::string::npos || reply.size() >= maximum) {
                return handOn();
            }
            continue;
        }
        if (!reply.empty()) {
            return handOn(); // the rest did not come: what came is the reply
        }
        if (stop.WaitFor(timing.pause)) {
            break;
        }
    }
    if (!reply.empty()) {
        return handOn();
    }
    return ReplyWaitResult::NoReply;
}

} // namespace Tarvik::Sensors
