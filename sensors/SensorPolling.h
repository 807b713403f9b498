#pragma once
// The network loop that the contour and point-cloud clients share: connect,
// send "REQUEST", collect the reply and hand it over, reconnect after a
// silence of more than four seconds or a closed connection.
//
// A reply is complete when its end token arrived, when a wait of 100 ms
// passed without more bytes, or when the buffer is full; only a complete
// reply is handed over, so a reply split over several reads is parsed once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Tarvik::Sensors {

// Wall-clock seconds; tests replace it to pass silences without waiting.
using SecondsClock = std::function<int64_t()>;
SecondsClock WallClockSeconds();

struct PollingSettings {
    std::string name;
    std::string host;
    int port{0};
    std::string endToken;      // "2DEND" or "3DEND"
    bool contourMessages{true}; // the contour client's log lines; else the point-cloud client's
    SecondsClock clock;
};

constexpr std::size_t ReceiveBufferSize = 245760;

// Runs until `running` is cleared; clears it when it leaves.
void RunPollingLoop(PollingSettings const& settings, std::atomic<bool>& running,
                    std::function<void(char const*, std::size_t)> const& onReply);

// Sleeps up to `ms` milliseconds, in short steps, leaving early once `running` is cleared.
void PauseWhileRunning(std::atomic<bool> const& running, int ms);

} // namespace Tarvik::Sensors
