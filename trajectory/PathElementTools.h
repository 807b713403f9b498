#pragma once
// Small helpers shared by the main path elements' sources.

#include "foundation/Log.h"

#include <string>

namespace Tarvik::Programs::Detail {

template <typename... Args>
void Debug(std::string const& format, Args const&... args) {
    Log::instance()->addInternal(Logging::LogLevel::DEBUG, format, args...);
}

inline void DebugEmptyLine() { Log::instance()->addInternal(Logging::LogLevel::DEBUG, std::string()); }

template <typename... Args>
void Error(std::string const& format, Args const&... args) {
    Log::instance()->addInternal(Logging::LogLevel::ERROR, format, args...);
}

// The time a channel needs for distance at its constant speed, ms. A channel
// without a speed gets no estimate: it must not become the element's longest
// channel with an infinite time. Its profile refuses it if it has to move.
inline float EstimateMs(float distance, float speed) {
    if (distance == 0.0f || !(speed > 0.0f)) {
        return 0.0f;
    }
    return distance * 1000.0f / speed;
}

} // namespace Tarvik::Programs::Detail
