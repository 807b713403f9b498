#pragma once
// Starting and ending the one thread of a sensor that runs a loop until it
// is stopped. Its pauses wait on the sensor's stop request, so a stop ends
// them at once.

#include "sensors/StopSignal.h"

#include <atomic>
#include <thread>
#include <utility>

namespace Tarvik::Sensors {

// Starts `loop` on `thread` unless the sensor runs: a loop that ended (after
// a stop, or by itself) is joined first, the stop request is withdrawn and
// `running` is set before the thread starts.
template <typename Loop>
void StartSensorLoop(std::thread& thread, std::atomic<bool>& running, StopSignal& stop, Loop&& loop) {
    if (running) {
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
    stop.Reset();
    running = true;
    thread = std::thread(std::forward<Loop>(loop));
}

// As StartSensorLoop for a loop that sets `running` itself and `ended` when
// it leaves: a thread that has not ended yet is left alone.
template <typename Loop>
void StartSelfRunningSensorLoop(std::thread& thread, std::atomic<bool> const& running, std::atomic<bool>& ended,
                                StopSignal& stop, Loop&& loop) {
    if (running) {
        return;
    }
    if (thread.joinable()) {
        if (!ended) {
            return;
        }
        thread.join();
    }
    stop.Reset();
    ended = false;
    thread = std::thread(std::forward<Loop>(loop));
}

// Clears `running`, raises the stop request and waits for the thread.
inline void StopSensorLoop(std::thread& thread, std::atomic<bool>& running, StopSignal& stop) {
    running = false;
    stop.Raise();
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace Tarvik::Sensors
