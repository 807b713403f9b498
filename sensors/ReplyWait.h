#pragma once
// The reply wait of the polling sensor clients: after each request up to ten
// waits of 100 ms for the answer. A reply can arrive in several parts, so the
// bytes are gathered until its end token came, the buffer is full or a wait
// passed silent after some bytes; only then is it handed on whole.

#include "foundation/ITcpClient.h"
#include "sensors/StopSignal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace Tarvik::Sensors {

enum class ReplyWaitResult {
    Reply,   // a reply was handed to the parser
    NoReply, // the waits passed without data
    Closed,  // the connection ended (peer closed or failed)
};

struct ReplyWaitTiming {
    std::chrono::milliseconds wait{100};  // one wait for data
    std::chrono::milliseconds pause{100}; // after a reply and after an empty wait
    int waits{10};
};

// `maximum` bounds the gathered reply (a full buffer is handed on as it is).
ReplyWaitResult AwaitReply(ITcpClient& client, std::string_view endToken, std::size_t maximum,
                           std::function<void(std::string const&)> const& parse, StopSignal& stop,
                           std::atomic<bool> const& running, ReplyWaitTiming const& timing = {});

} // namespace Tarvik::Sensors
